// What every context of lumora-functions (src/functions-runner) starts with: module,
// exports, require with the wrappers of firebase-functions, timers, and the call entry
// point.

(function (global) {
  'use strict';
  var codes = ['ok', 'cancelled', 'unknown', 'invalid-argument', 'deadline-exceeded', 'not-found',
    'already-exists', 'permission-denied', 'resource-exhausted', 'failed-precondition', 'aborted',
    'out-of-range', 'unimplemented', 'internal', 'unavailable', 'data-loss', 'unauthenticated'];
  function HttpsError(code, message, details) {
    if (codes.indexOf(code) < 0) throw new Error('Unknown error code: ' + code + '.');
    var error = new Error(message);
    Object.setPrototypeOf(error, HttpsError.prototype);
    error.code = code;
    error.details = details;
    return error;
  }
  HttpsError.prototype = Object.create(Error.prototype);
  HttpsError.prototype.constructor = HttpsError;
  HttpsError.prototype.name = 'HttpsError';

  function withForm(handler, form) {
    if (typeof handler !== 'function') throw new TypeError('onCall needs a function');
    var callable = function (data, context) { return handler(data, context); };
    callable.__lumoraForm = form;
    callable.__lumoraHandler = handler;
    return callable;
  }
  var logger = {};
  ['log', 'info', 'debug', 'warn', 'error', 'write'].forEach(function (name) { logger[name] = function () {}; });
  var v2https = {
    onCall: function (options, handler) { return withForm(typeof options === 'function' ? options : handler, 'request'); },
    HttpsError: HttpsError,
  };
  var v1 = {
    https: { onCall: function (handler) { return withForm(handler, 'data'); }, HttpsError: HttpsError },
    logger: logger,
    region: function () { return v1; },
    runWith: function () { return v1; },
  };
  var modules = {
    'firebase-functions': v1, 'firebase-functions/v1': v1, 'firebase-functions/v1/https': v1.https,
    'firebase-functions/v2': { https: v2https, logger: logger }, 'firebase-functions/v2/https': v2https,
    'firebase-functions/https': v2https, 'firebase-functions/logger': logger,
  };
  global.module = { exports: {} };
  global.exports = global.module.exports;
  global.require = function (name) {
    if (Object.prototype.hasOwnProperty.call(modules, name)) return modules[name];
    throw new Error("Cannot find module '" + name + "'");
  };

  var timers = [], nextTimer = 1;
  global.setTimeout = function (fn, ms) {
    var args = Array.prototype.slice.call(arguments, 2);
    var id = nextTimer++;
    timers.push({ id: id, due: Date.now() + Math.max(0, +ms || 0), fn: fn, args: args });
    return id;
  };
  global.clearTimeout = function (id) { timers = timers.filter(function (t) { return t.id !== id; }); };
  global.__lumoraNextTimer = function () {
    if (!timers.length) return -1;
    var due = Math.min.apply(null, timers.map(function (t) { return t.due; }));
    return Math.max(0, due - Date.now());
  };
  global.__lumoraRunTimers = function () {
    var now = Date.now();
    var ready = timers.filter(function (t) { return t.due <= now; }).sort(function (a, b) { return a.due - b.due || a.id - b.id; });
    timers = timers.filter(function (t) { return t.due > now; });
    ready.forEach(function (t) { t.fn.apply(null, t.args); });
  };
  global.console = global.console || { log: function () {}, info: function () {}, warn: function () {}, error: function () {} };

  function statusOf(code) { return code.toUpperCase().replace(/-/g, '_'); }
  function errorOf(e) {
    if (e && typeof e === 'object' && typeof e.code === 'string' && codes.indexOf(e.code) >= 0 && e.code !== 'ok') {
      var error = { status: statusOf(e.code), message: String(e.message === undefined ? '' : e.message) };
      if (e.details !== undefined) error.details = e.details;
      return error;
    }
    return { status: 'INTERNAL', message: 'INTERNAL' };
  }
  function answer(outcome, value) {
    try {
      outcome.json = JSON.stringify(value);
    } catch (e) {
      outcome.json = JSON.stringify({ error: { status: 'INTERNAL', message: 'INTERNAL' } });
    }
    outcome.done = true;
  }
  // One call: starts it and answers its time limit in seconds; the outcome is read
  // from __lumoraOutcome once it is done.
  global.__lumoraCall = function (line) {
    var outcome = global.__lumoraOutcome = { done: false, json: '' };
    var request = JSON.parse(line);
    var name = String(request.name);
    var exported = global.module.exports;
    var fn = Object.prototype.hasOwnProperty.call(exported, name) ? exported[name] : undefined;
    if (typeof fn !== 'function') {
      answer(outcome, { error: { status: 'NOT_FOUND', message: 'NOT_FOUND' } });
      return request.limit;
    }
    try {
      var data = request.data === undefined ? null : request.data;
      var auth = request.auth === null ? undefined : request.auth;
      var value = fn.__lumoraForm === 'request'
        ? fn.__lumoraHandler({ data: data, auth: auth })
        : (fn.__lumoraHandler || fn)(data, { auth: auth });
      Promise.resolve(value).then(function (result) {
        answer(outcome, { result: result === undefined ? null : result });
      }, function (e) {
        answer(outcome, { error: errorOf(e) });
      });
    } catch (e) {
      answer(outcome, { error: errorOf(e) });
    }
    return request.limit;
  };
})(this);
