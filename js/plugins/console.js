/*
 * Script wrapper of the native log (service "Console", class LMRLogger):
 *
 *   lumora.require('lumora/plugins/console').log('hello');          // native line "hello"
 *   lumora.require('lumora/plugins/console').logLevel('WARN', 'x');  // native line "WARN: x"
 *
 * The native side sends no result.
 */
(function (global) {
  'use strict';
  var lumora = global.lumora;
  if (!lumora || !lumora.define) return;
  lumora.define('lumora/plugins/console', function (require, exports) {
    function send(level, message) {
      lumora.exec(null, null, 'Console', 'logLevel', [String(level), String(message)]);
    }
    exports.logLevel = send;
    exports.log = function (message) { send('LOG', message); };
    exports.info = function (message) { send('INFO', message); };
    exports.warn = function (message) { send('WARN', message); };
    exports.error = function (message) { send('ERROR', message); };
  });
})(typeof window !== 'undefined' ? window : globalThis);
