/*
 * In-call test, installer and update actions, service "InAppUpdate".
 *
 *   plugins.InAppUpdate.isInCall(success, fail)             success(true|false)
 *   plugins.InAppUpdate.getInstallerPackage(success, fail)
 *     success("com.apple.AppStore" | "com.apple.TestFlight" | null)
 *   plugins.InAppUpdate.startUpdate / checkForUpdate / completeUpdate(success, fail)
 *     always fail("not supported on iOS") on this platform.
 */
(function (global) {
  'use strict';

  var SERVICE = 'InAppUpdate';

  function action(name) {
    return function (success, fail) {
      global.lumora.exec(success, fail, SERVICE, name, []);
    };
  }

  var InAppUpdate = {
    isInCall: action('isInCall'),
    getInstallerPackage: action('getInstallerPackage'),
    startUpdate: action('startUpdate'),
    checkForUpdate: action('checkForUpdate'),
    completeUpdate: action('completeUpdate'),
  };

  global.plugins = global.plugins || {};
  global.plugins.InAppUpdate = InAppUpdate;
})(typeof window !== 'undefined' ? window : globalThis);
