// StatusBar: shows and hides the status bar, chooses its text style, lets the page
// extend under it and colours the strip behind it.
//
//   StatusBar.isVisible                   whether the status bar shows
//   StatusBar.overlaysWebView(bool)       the page starts at the top, under the status bar
//   StatusBar.styleDefault() / styleLightContent() / styleBlackTranslucent() / styleBlackOpaque()
//   StatusBar.backgroundColorByName(name)     "red", "black", ...
//   StatusBar.backgroundColorByHexString(hex) "#RRGGBB"
//   StatusBar.hide() / StatusBar.show()
//
// A tap on the status bar fires the window event "statusTap". Once the bridge is
// ready the wrapper starts listening with the native "_ready" action.
(function () {
  'use strict';
  var SERVICE = 'StatusBar';

  function exec(action, args, success) {
    lumora.exec(success || null, null, SERVICE, action, args || []);
  }

  var StatusBar = {
    isVisible: true,
    overlaysWebView: function (doOverlay) { exec('overlaysWebView', [doOverlay]); },
    styleDefault: function () { exec('styleDefault'); },
    styleLightContent: function () { exec('styleLightContent'); },
    styleBlackTranslucent: function () { exec('styleBlackTranslucent'); },
    styleBlackOpaque: function () { exec('styleBlackOpaque'); },
    backgroundColorByName: function (colorName) { exec('backgroundColorByName', [colorName]); },
    backgroundColorByHexString: function (hexString) { exec('backgroundColorByHexString', [hexString]); },
    hide: function () { exec('hide'); StatusBar.isVisible = false; },
    show: function () { exec('show'); StatusBar.isVisible = true; }
  };

  function onEvent(event) {
    if (event && typeof event === 'object' && event.type === 'tap') {
      window.dispatchEvent(new Event('statusTap'));
    } else if (typeof event === 'boolean') {
      StatusBar.isVisible = event;
    }
  }

  document.addEventListener('deviceready', function () { exec('_ready', [], onEvent); }, false);

  window.StatusBar = StatusBar;
})();
