/*
 * Telephone calls, service "CFCallNumber".
 *
 *   plugins.CallNumber.callNumber(success, fail, number)
 *     places a call to `number` (a text); fail receives "NoFeatureCallSupported"
 *     or "CouldNotCallPhoneNumber".
 *   plugins.CallNumber.isCallSupported(success, fail)
 *     success receives true or false.
 */
(function (global) {
  'use strict';

  var SERVICE = 'CFCallNumber';

  function exec(success, fail, action, args) {
    global.lumora.exec(success, fail, SERVICE, action, args);
  }

  var CallNumber = {
    callNumber: function (success, fail, number) {
      exec(success, fail, 'callNumber', [number]);
    },
    isCallSupported: function (success, fail) {
      exec(success, fail, 'isCallSupported', []);
    },
  };

  global.plugins = global.plugins || {};
  global.plugins.CallNumber = CallNumber;
})(typeof window !== 'undefined' ? window : globalThis);
