/*
 * Lines to the native log, service "Console".
 *
 *   plugins.Console.log(message)                native line "message"
 *   plugins.Console.logLevel(level, message)    native line "LEVEL: message"
 *   plugins.Console.info / warn / error(message)
 *
 * The native side sends no result.
 */
(function (global) {
  'use strict';

  var SERVICE = 'Console';

  function logLevel(level, message) {
    global.lumora.exec(null, null, SERVICE, 'logLevel', [String(level), String(message)]);
  }

  global.plugins = global.plugins || {};
  global.plugins.Console = {
    logLevel: logLevel,
    log: function (message) { logLevel('LOG', message); },
    info: function (message) { logLevel('INFO', message); },
    warn: function (message) { logLevel('WARN', message); },
    error: function (message) { logLevel('ERROR', message); },
  };
})(typeof window !== 'undefined' ? window : globalThis);
