// InAppBrowser: opens a URL in a browser over the app ("_blank" or any other
// target), in the app's own web view ("_self") or in another application ("_system").
//
//   var ref = InAppBrowser.open(url, target, options)
//     options: "key=value,key=value" (location, toolbar, toolbarposition,
//     closebuttoncaption, hidden, beforeload, ...)
//   ref.addEventListener(type, listener) / ref.removeEventListener(type, listener)
//     type: "loadstart", "loadstop", "loaderror", "beforeload", "message", "exit";
//     the listener gets the event ({type, url, code, message, data}).
//   ref.executeScript({code: '...'} or {file: 'url'}, callback)  callback(results)
//   ref.insertCSS({code: '...'} or {file: 'url'}, callback)
//   ref.show() / ref.hide() / ref.close()
//   ref._loadAfterBeforeload(url)   lets a navigation held by "beforeload" proceed
//
// Opening without a URL opens nothing: the listeners of "loaderror" hear
// {type: "loaderror", url: "", message: "incorrect number of arguments"}.
(function (global) {
  'use strict';
  var SERVICE = 'InAppBrowser';
  var TYPES = ['loadstart', 'loadstop', 'loaderror', 'beforeload', 'message', 'exit'];

  function exec(success, fail, action, args) {
    return global.lumora.exec(success || null, fail || null, SERVICE, action, args || []);
  }

  function Browser() {
    var listeners = {};
    TYPES.forEach(function (type) { listeners[type] = []; });
    this._listeners = listeners;
  }

  Browser.prototype = {
    _dispatch: function (event) {
      if (!event || typeof event !== 'object' || !this._listeners[event.type]) return;
      var self = this;
      this._listeners[event.type].slice().forEach(function (listener) { listener.call(self, event); });
    },
    addEventListener: function (type, listener) {
      if (this._listeners[type] && typeof listener === 'function') this._listeners[type].push(listener);
    },
    removeEventListener: function (type, listener) {
      var list = this._listeners[type];
      if (!list) return;
      var at = list.indexOf(listener);
      if (at >= 0) list.splice(at, 1);
    },
    close: function () { exec(null, null, 'close'); },
    show: function () { exec(null, null, 'show'); },
    hide: function () { exec(null, null, 'hide'); },
    _loadAfterBeforeload: function (url) { exec(null, null, 'loadAfterBeforeload', [url]); },
    executeScript: function (details, callback) {
      if (details && details.code !== undefined) {
        exec(callback, null, 'injectScriptCode', [String(details.code)]);
      } else if (details && details.file !== undefined) {
        exec(callback, null, 'injectScriptFile', [String(details.file)]);
      } else {
        throw new Error('executeScript requires exactly one of code or file to be specified');
      }
    },
    insertCSS: function (details, callback) {
      if (details && details.code !== undefined) {
        exec(callback, null, 'injectStyleCode', [String(details.code)]);
      } else if (details && details.file !== undefined) {
        exec(callback, null, 'injectStyleFile', [String(details.file)]);
      } else {
        throw new Error('insertCSS requires exactly one of code or file to be specified');
      }
    }
  };

  var InAppBrowser = {
    open: function (url, target, options) {
      var browser = new Browser();
      var dispatch = function (event) { browser._dispatch(event); };
      // A refusal of the open itself comes as text, not as an event.
      var fail = function (event) {
        browser._dispatch(typeof event === 'string' ? { type: 'loaderror', url: '', message: event } : event);
      };
      // A missing URL stays missing (native code refuses it), rather than becoming
      // the text "undefined", a page of that name next to the app's own.
      var text = url === undefined || url === null ? null : String(url);
      // The id of the callback that carries the events.
      browser._callbackId = exec(dispatch, fail, 'open', [text, target || '_self', options || '']);
      return browser;
    }
  };

  global.InAppBrowser = InAppBrowser;
  global.plugins = global.plugins || {};
  global.plugins.InAppBrowser = InAppBrowser;
})(typeof window !== 'undefined' ? window : globalThis);
