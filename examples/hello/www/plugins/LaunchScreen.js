/*
 * The launch view, service "LaunchScreen".
 *
 *   plugins.LaunchScreen.show()
 *     fades the launch view in over the web content.
 *   plugins.LaunchScreen.hide()
 *     fades it out. (It hides by itself after the first page load unless the
 *     preference "AutoHideSplashScreen" is false.)
 *
 * Neither sends a result; both return at once.
 */
(function (global) {
  'use strict';

  var SERVICE = 'LaunchScreen';

  function exec(action) {
    global.lumora.exec(null, null, SERVICE, action, []);
  }

  var LaunchScreen = {
    show: function () {
      exec('show');
    },
    hide: function () {
      exec('hide');
    },
  };

  global.plugins = global.plugins || {};
  global.plugins.LaunchScreen = LaunchScreen;
})(typeof window !== 'undefined' ? window : globalThis);
