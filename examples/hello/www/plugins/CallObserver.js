/*
 * Call-state events, service "CallObserver".
 *
 *   plugins.CallObserver.on(state, callback, fail)
 *     state is "dialing", "incoming", "connected" or "disconnected"; callback
 *     receives the state name every time it occurs, until another `on` for the
 *     same state replaces it.
 */
(function (global) {
  'use strict';

  var SERVICE = 'CallObserver';

  var CallObserver = {
    STATES: ['dialing', 'incoming', 'connected', 'disconnected'],
    on: function (state, callback, fail) {
      global.lumora.exec(callback, fail, SERVICE, 'on', [state]);
    },
  };

  global.plugins = global.plugins || {};
  global.plugins.CallObserver = CallObserver;
})(typeof window !== 'undefined' ? window : globalThis);
