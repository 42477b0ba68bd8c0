// The admin API of firebase-admin that the app's functions may use: custom tokens,
// made by the app (signed with the project's service key) through __lumoraAdmin, which
// the runner defines before this script runs and this script takes away again.
(function (global) {
  'use strict';
  var ask = global.__lumoraAdmin;
  delete global.__lumoraAdmin;
  function call(request) {
    return new Promise(function (resolve, reject) {
      var answer = JSON.parse(ask(JSON.stringify(request)));
      if (answer.error) {
        var error = new Error(answer.error.message);
        error.code = answer.error.code;
        reject(error);
      } else {
        resolve(answer.result);
      }
    });
  }
  var auth = {
    createCustomToken: function (uid, claims) {
      return call({ call: 'createCustomToken', uid: uid, claims: claims === undefined ? null : claims });
    },
  };
  var admin = { apps: [], auth: function () { return auth; } };
  admin.initializeApp = function () { if (!admin.apps.length) admin.apps.push({ name: '[DEFAULT]' }); return admin.apps[0]; };
  var modules = {
    'firebase-admin': admin,
    'firebase-admin/app': { initializeApp: admin.initializeApp, getApps: function () { return admin.apps; } },
    'firebase-admin/auth': { getAuth: function () { return auth; } },
  };
  var base = global.require;
  global.require = function (name) {
    if (Object.prototype.hasOwnProperty.call(modules, name)) return modules[name];
    return base(name);
  };
})(this);
