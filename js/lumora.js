/*
 * Lumora's script-side bridge module. Load it first in the page.
 *
 *   lumora.exec(success, fail, service, action, args)
 *     sends the command entry [callbackId, service, action, args] to native code;
 *     results come back through lumora.require('lumora/exec').nativeCallback(...).
 *     Lumora's message handler lives in a script world of its own, out of the
 *     page's reach: each message goes as the detail of a "lumora-bridge-message"
 *     event dispatched on this document, which Lumora's script in that world
 *     forwards when the document may use the bridge (the app's own pages and the
 *     origins the app names). A page whose world has
 *     window.webkit.messageHandlers.lumora itself posts there instead.
 *   lumora.require(id) / lumora.define(id, factory)
 *     a tiny module system for the bridge and the plugins' script wrappers.
 *   lumora.fireDocumentEvent(name, data, flag) / lumora.fireWindowEvent(name, data)
 *   "deviceready" is fired on the document once the page has loaded and every
 *     hold taken with lumora.holdDeviceReady(name) has been released; listeners
 *     added after it fired are still called (at the next turn).
 *
 * Byte buffers: an ArrayBuffer (or typed array) argument travels as
 * {"LMRType": "ArrayBuffer", "data": base64}; a result in that form arrives as an
 * ArrayBuffer, and a {"LMRType": "MultiPart", "messages": [...]} result calls the
 * callback with one argument per message. A result {"LMRType": "ArrayBuffer",
 * "url": URL} carries its bytes apart: they are fetched from the URL (once) and the
 * callback gets them as an ArrayBuffer; results and native calls that come
 * meanwhile wait, so that callbacks still run in the order native code sent them.
 */
(function (global) {
  'use strict';

  if (global.lumora && global.lumora.version) return; // loaded twice: keep the first

  var definitions = {};
  var modules = {};

  function define(id, factory) {
    if (definitions[id]) throw new Error('module ' + id + ' already defined');
    definitions[id] = factory;
  }

  function require(id) {
    if (modules[id]) return modules[id].exports;
    var factory = definitions[id];
    if (!factory) throw new Error('module ' + id + ' not found');
    var module = { id: id, exports: {} };
    modules[id] = module;
    factory(require, module.exports, module);
    return module.exports;
  }

  // ---- base64 (standard alphabet, "=" fill, no line breaks) ----

  var ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  var LOOKUP = (function () {
    var table = {};
    for (var i = 0; i < ALPHABET.length; i++) table[ALPHABET.charAt(i)] = i;
    return table;
  })();

  function bytesToBase64(bytes) {
    var out = [];
    var i = 0;
    for (; i + 2 < bytes.length; i += 3) {
      var n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      out.push(ALPHABET[n >> 18] + ALPHABET[(n >> 12) & 63] + ALPHABET[(n >> 6) & 63] + ALPHABET[n & 63]);
    }
    if (i < bytes.length) {
      var two = i + 1 < bytes.length;
      var m = (bytes[i] << 16) | (two ? bytes[i + 1] << 8 : 0);
      out.push(ALPHABET[m >> 18] + ALPHABET[(m >> 12) & 63] + (two ? ALPHABET[(m >> 6) & 63] : '=') + '=');
    }
    return out.join('');
  }

  // Gives null for text that is not strict base64.
  function base64ToArrayBuffer(text) {
    if (typeof text !== 'string' || text.length % 4 !== 0) return null;
    var fill = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
    var bytes = new Uint8Array((text.length / 4) * 3 - fill);
    var o = 0;
    for (var i = 0; i < text.length; i += 4) {
      var n = 0;
      for (var k = 0; k < 4; k++) {
        var c = text.charAt(i + k);
        var v;
        if (c === '=' && i + 4 === text.length && k >= 4 - fill) v = 0;
        else if ((v = LOOKUP[c]) === undefined) return null;
        n = (n << 6) | v;
      }
      if (o < bytes.length) bytes[o++] = (n >> 16) & 255;
      if (o < bytes.length) bytes[o++] = (n >> 8) & 255;
      if (o < bytes.length) bytes[o++] = n & 255;
    }
    return bytes.buffer;
  }

  function isBinary(value) {
    return (
      (typeof ArrayBuffer !== 'undefined' && value instanceof ArrayBuffer) ||
      (typeof ArrayBuffer !== 'undefined' && ArrayBuffer.isView && ArrayBuffer.isView(value))
    );
  }

  function binaryBytes(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  }

  // ---- lumora/exec ----

  define('lumora/exec', function (require, exports) {
    var callbacks = {};
    var nextCallbackNumber = Math.floor(Math.random() * 1000000000);
    // JSON texts of entries waiting for nativeFetchMessages: all of them when there is
    // no message handler; with one, those issued while native code calls in, which go
    // back as the answer of that call instead of a message each.
    var pending = [];
    var pendingLength = 0;
    var nativeDepth = 0; // > 0 while a call from native code runs
    var postingDirectly = false; // this native call has posted: the rest of it posts too, in order
    // An answer leaves the page with the reply to its native call, once the task that
    // made it has finished, promise reactions included. Until then a posted message
    // would reach native code first, so what script issues meanwhile waits in
    // `pending` and goes out at the next task (or with the next answer). The flag
    // stays set until a flush runs: a command issued later waits one task at most.
    var answerInFlight = false;
    var flushScheduled = false;
    var pendingUnwritable = false; // `pending` holds an entry that JSON cannot write
    // Native code decodes batches of 4096 UTF-16 units and more off its main thread;
    // answers stay below that so that they are decoded at once. Native code reads the
    // limit from here (see `answerLimit`).
    var MAX_ANSWER = 4000;

    function messageHandler() {
      // The page's console lines gather until the end of the script's turn; those
      // logged before a message leave before it.
      var flushConsole = global.__lumoraFlushConsole;
      if (typeof flushConsole === 'function') flushConsole();
      if (channel === undefined) {
        // Chosen once: handlers and the bridge's script are in place before the page's
        // first script runs.
        var webkit = global.webkit;
        var direct = webkit && webkit.messageHandlers && webkit.messageHandlers.lumora;
        channel = direct ? direct : dispatchToBridge(null) ? { postMessage: dispatchToBridge } : null;
      }
      return channel;
    }

    // Fixed text: the event Lumora's script in its own world listens for (it cancels
    // every one it takes; a null detail only asks whether it listens).
    var BRIDGE_EVENT = 'lumora-bridge-message';
    var channel; // where messages go: a handler of this world, the bridge's event, or nowhere (null)

    // True when the bridge took the message.
    function dispatchToBridge(body) {
      var doc = global.document;
      var CustomEvent = global.CustomEvent;
      if (!doc || typeof doc.dispatchEvent !== 'function' || typeof CustomEvent !== 'function') return false;
      return !doc.dispatchEvent(new CustomEvent(BRIDGE_EVENT, { detail: body, cancelable: true }));
    }

    function encodeArguments(args) {
      var out = [];
      for (var i = 0; i < args.length; i++) {
        var arg = args[i];
        out.push(isBinary(arg) ? { LMRType: 'ArrayBuffer', data: bytesToBase64(binaryBytes(arg)) } : arg);
      }
      return out;
    }

    function decodeMessage(message) {
      if (message && typeof message === 'object' && message.LMRType === 'ArrayBuffer') {
        var buffer = base64ToArrayBuffer(message.data);
        return buffer === null ? message : buffer;
      }
      return message;
    }

    // The arguments the callback receives: one per message of a multipart result.
    function callbackArguments(message) {
      if (message && typeof message === 'object' && message.LMRType === 'MultiPart' && Array.isArray(message.messages)) {
        return message.messages.map(decodeMessage);
      }
      return [decodeMessage(message)];
    }

    function exec(success, fail, service, action, args) {
      args = args === undefined || args === null ? [] : args;
      if (!Array.isArray(args)) args = [args];
      var callbackId = null;
      if (typeof success === 'function' || typeof fail === 'function') {
        // Only letters, digits, ".", "_" and "-" make a callback id that native code accepts.
        callbackId = String(service).replace(/[^A-Za-z0-9._-]/g, '_').slice(0, 80) + nextCallbackNumber++;
        callbacks[callbackId] = { success: success, fail: fail };
      }
      var entry = [callbackId, String(service), String(action), encodeArguments(args)];
      // JSON text crosses to native code much faster than an array of values; what
      // JSON cannot write (a cycle, a BigInt) can still be posted as the entry itself.
      var text = null;
      var unwritable = null;
      try {
        text = JSON.stringify(entry);
      } catch (e) {
        unwritable = e;
      }
      var handler = messageHandler();
      if (!handler) {
        if (text === null) throw unwritable; // it could never be fetched
        pending.push(text);
      } else if (nativeDepth > 0 && !postingDirectly && !pendingUnwritable && text !== null &&
                 pendingLength + text.length + 1 < MAX_ANSWER) {
        pending.push(text);
        pendingLength += text.length + 1;
      } else if (answerInFlight) {
        // Behind an answer that has not left yet: wait for it.
        if (text !== null) {
          pending.push(text);
          pendingLength += text.length + 1;
        } else {
          pending.push(entry);
          pendingUnwritable = true;
        }
        scheduleFlush();
      } else {
        // What waits for an answer goes first, so that nothing overtakes it.
        if (pending.length > 0) postWaiting(handler);
        handler.postMessage(text !== null ? text : entry);
      }
      return callbackId;
    }

    // status 1 (OK) calls success; 0 (no result) calls nothing; every other status calls fail.
    function nativeCallback(callbackId, status, message, keepCallback, debug) {
      nativeDepth++;
      try {
        if (held.length > 0 || isBytesRef(message)) hold(callbackId, status, message, keepCallback);
        else deliver(callbackId, status, message, keepCallback);
      } finally {
        leaveNative();
      }
      return answer();
    }

    // ---- results whose bytes come apart ----

    // What native code sent while bytes were being fetched, in order: each entry is
    // a result ({callbackId, status, message, keepCallback}) or a call ({fn}), and
    // runs once it and everything before it is ready.
    var held = [];

    function isBytesRef(message) {
      return !!message && typeof message === 'object' && message.LMRType === 'ArrayBuffer' &&
        typeof message.url === 'string' && typeof global.fetch === 'function';
    }

    function hold(callbackId, status, message, keepCallback) {
      var item = { callbackId: callbackId, status: status, message: message, keepCallback: keepCallback,
                   ready: !isBytesRef(message) };
      held.push(item);
      if (item.ready) return;
      var url = message.url;
      // Fetched even for a callback that is gone, so that native code lets the bytes go.
      // What cannot be had stays as it came, as a byte buffer whose text cannot be read does.
      global.fetch(url).then(function (response) {
        return response.ok ? response.arrayBuffer() : null;
      }).then(function (buffer) {
        if (buffer !== null) item.message = buffer;
        bytesReady(item);
      }, function () {
        // Refused before native code saw it (a Content-Security-Policy whose connect-src
        // leaves out "lmrbytes:"): native code sends the bytes as base64 text instead.
        var handler = messageHandler();
        if (!handler) return bytesReady(item);
        asked[url] = item;
        handler.postMessage({ LMRBytes: url });
      });
    }

    // Held results whose bytes were asked for by message, by URL.
    var asked = {};

    // Native code's answer to {LMRBytes: url}: base64 text, or null when it had none.
    function nativeBytes(url, data) {
      var item = asked[url];
      if (!item) return;
      delete asked[url];
      var buffer = typeof data === 'string' ? base64ToArrayBuffer(data) : null;
      if (buffer !== null) item.message = buffer;
      bytesReady(item);
    }

    function bytesReady(item) {
      item.ready = true;
      runHeld();
    }

    function runHeld() {
      while (held.length > 0 && held[0].ready) {
        var item = held.shift();
        if (item.fn) {
          try {
            item.fn();
          } catch (e) {
            var log = global.console && global.console.log;
            if (log) log.call(global.console, 'exception nativeEvalAndFetch : ' + e);
          }
        } else {
          deliver(item.callbackId, item.status, item.message, item.keepCallback);
        }
      }
    }

    function leaveNative() {
      if (--nativeDepth === 0) postingDirectly = false;
    }

    // Posts the entries that wait, in order; the rest of the current native call posts
    // too, so that nothing overtakes them.
    function postWaiting(handler) {
      if (nativeDepth > 0) postingDirectly = true;
      var waiting = takePending();
      for (var i = 0; i < waiting.length; i++) handler.postMessage(waiting[i]);
    }

    function takePending() {
      var waiting = pending;
      pending = [];
      pendingLength = 0;
      pendingUnwritable = false;
      return waiting;
    }

    // The next task starts once the reply carrying the last answer has left.
    var flushChannel = null; // a message to ourselves is the quickest way to the next task
    function scheduleFlush() {
      if (flushScheduled) return;
      flushScheduled = true;
      if (flushChannel === null && typeof global.MessageChannel === 'function') {
        flushChannel = new global.MessageChannel();
        flushChannel.port1.onmessage = flush;
      }
      if (flushChannel) flushChannel.port2.postMessage(null);
      else setTimeout(flush, 0);
    }

    function flush() {
      flushScheduled = false;
      answerInFlight = false;
      var handler = messageHandler();
      if (handler && pending.length > 0 && nativeDepth === 0) postWaiting(handler);
    }

    // The batch that answers a native call, or '' when nothing waits or what waits
    // cannot go as an answer (it then goes out at the next task).
    function answer() {
      if (pending.length === 0 || pendingUnwritable || pendingLength >= MAX_ANSWER) return '';
      return batchOfPending();
    }

    function batchOfPending() {
      var batch = '[' + takePending().join(',') + ']';
      // Cleared by the next flush, which only a command that has to wait asks for.
      if (messageHandler()) answerInFlight = true;
      return batch;
    }

    function deliver(callbackId, status, message, keepCallback) {
      var entry = callbacks[callbackId];
      if (entry) {
        if (!keepCallback) delete callbacks[callbackId];
        var fn = status === 1 ? entry.success : status === 0 ? null : entry.fail;
        if (typeof fn === 'function') {
          try {
            fn.apply(null, callbackArguments(message));
          } catch (e) {
            var log = global.console && global.console.log;
            if (log) log.call(global.console, 'Error in ' + (status === 1 ? 'success' : 'error') + ' callback ' + callbackId + ': ' + e);
          }
        }
      }
    }

    // An exception thrown by `fn` goes on to the caller, which logs it.
    function nativeEvalAndFetch(fn) {
      if (held.length > 0) {
        // Behind results whose bytes are still coming.
        held.push({ fn: fn, ready: true });
        return answer();
      }
      nativeDepth++;
      try {
        fn();
      } catch (e) {
        // Native code gets no answer from a call that throws: what waits is posted,
        // or, behind an answer still on its way, at the next task.
        var handler = messageHandler();
        if (handler && pending.length > 0) {
          if (answerInFlight) scheduleFlush();
          else postWaiting(handler);
        }
        throw e;
      } finally {
        leaveNative();
      }
      return answer();
    }

    // Everything that waits, as one batch.
    function nativeFetchMessages() {
      if (pending.length === 0 || pendingUnwritable) return '';
      return batchOfPending();
    }

    function hasCallback(callbackId) {
      return Object.prototype.hasOwnProperty.call(callbacks, callbackId);
    }

    exports.exec = exec;
    exports.nativeCallback = nativeCallback;
    exports.nativeEvalAndFetch = nativeEvalAndFetch;
    exports.nativeFetchMessages = nativeFetchMessages;
    exports.nativeBytes = nativeBytes;
    exports.hasCallback = hasCallback;
    exports.answerLimit = MAX_ANSWER;
    exports.toBase64 = function (value) { return bytesToBase64(binaryBytes(value)); };
    exports.fromBase64 = base64ToArrayBuffer;
  });

  // ---- document events and "deviceready" ----

  var doc = global.document;

  function makeEvent(name, data) {
    var event;
    if (typeof global.Event === 'function') {
      event = new global.Event(name, { bubbles: false, cancelable: false });
    } else {
      event = doc.createEvent('Events');
      event.initEvent(name, false, false);
    }
    if (data && typeof data === 'object') {
      for (var key in data) {
        if (Object.prototype.hasOwnProperty.call(data, key)) {
          try {
            event[key] = data[key];
          } catch (e) {
            // read-only event property: keep the event's own
          }
        }
      }
    }
    return event;
  }

  // `flag` asks for delivery before returning; delivery is always synchronous here,
  // so it changes nothing, but callers pass it.
  function fireDocumentEvent(name, data, flag) {
    if (!doc) return;
    doc.dispatchEvent(makeEvent(name, data));
  }

  function fireWindowEvent(name, data) {
    if (typeof global.dispatchEvent === 'function') global.dispatchEvent(makeEvent(name, data));
  }

  var deviceReadyEvent = null;
  var holds = {};
  var holdCount = 0;
  var pageLoaded = false;

  if (doc) {
    var addListener = doc.addEventListener;
    var removeListener = doc.removeEventListener;
    // A "deviceready" listener added after the event still gets it, once, at the next turn,
    // unless it is removed first. Listeners are told apart as the document tells them apart
    // (the listener and its capture flag), so adding one twice still calls it once.
    var lateListeners = [];
    var captureOf = function (options) {
      return typeof options === 'boolean' ? options : !!(options && options.capture);
    };
    var findLate = function (listener, capture) {
      for (var i = 0; i < lateListeners.length; i++) {
        if (lateListeners[i].listener === listener && lateListeners[i].capture === capture) return i;
      }
      return -1;
    };
    var callLateListeners = function () {
      var due = lateListeners;
      lateListeners = [];
      for (var i = 0; i < due.length; i++) {
        var listener = due[i].listener;
        try {
          if (typeof listener === 'function') listener.call(doc, deviceReadyEvent);
          else if (typeof listener.handleEvent === 'function') listener.handleEvent(deviceReadyEvent);
        } catch (e) {
          setTimeout(function () { throw e; }, 0); // reported as the page's own, the rest still run
        }
      }
    };
    doc.addEventListener = function (type, listener, options) {
      addListener.apply(doc, arguments);
      if (!deviceReadyEvent || String(type).toLowerCase() !== 'deviceready' || !listener) return;
      var capture = captureOf(options);
      if (findLate(listener, capture) >= 0) return;
      lateListeners.push({ listener: listener, capture: capture });
      if (lateListeners.length === 1) setTimeout(callLateListeners, 0);
    };
    doc.removeEventListener = function (type, listener, options) {
      removeListener.apply(doc, arguments);
      if (String(type).toLowerCase() !== 'deviceready') return;
      var index = findLate(listener, captureOf(options));
      if (index >= 0) lateListeners.splice(index, 1);
    };
  }

  // The device surroundings copy the page's own linked style sheets of file pages (for
  // their insets) one message after they load; "deviceready" waits for those copies.
  var waitingForSheets = false;
  function sheetsStillCopied() {
    if (waitingForSheets) return true;
    var whenCopied = global.__lumoraWhenSheetsCopied;
    if (typeof whenCopied !== 'function') return false;
    waitingForSheets = !!whenCopied(function () {
      waitingForSheets = false;
      fireDeviceReadyIfDue();
    });
    return waitingForSheets;
  }

  function fireDeviceReadyIfDue() {
    if (deviceReadyEvent || !pageLoaded || holdCount > 0 || !doc) return;
    if (sheetsStillCopied()) return;
    deviceReadyEvent = makeEvent('deviceready');
    doc.dispatchEvent(deviceReadyEvent);
  }

  // Plugin wrappers that must finish something before the app starts hold the event.
  function holdDeviceReady(name) {
    if (deviceReadyEvent || holds[name]) return;
    holds[name] = true;
    holdCount++;
  }

  function releaseDeviceReady(name) {
    if (!holds[name]) return;
    delete holds[name];
    holdCount--;
    fireDeviceReadyIfDue();
  }

  if (doc) {
    var markLoaded = function () {
      if (pageLoaded) return;
      pageLoaded = true;
      // Wrappers loaded after this module get the current turn to take their holds.
      setTimeout(fireDeviceReadyIfDue, 0);
    };
    if (doc.readyState === 'complete' || doc.readyState === 'interactive') markLoaded();
    else addListener.call(doc, 'DOMContentLoaded', markLoaded);
  }

  var exec = require('lumora/exec');

  global.lumora = {
    version: '1.0.0',
    define: define,
    require: require,
    exec: exec.exec,
    fireDocumentEvent: fireDocumentEvent,
    fireWindowEvent: fireWindowEvent,
    holdDeviceReady: holdDeviceReady,
    releaseDeviceReady: releaseDeviceReady,
    isDeviceReady: function () { return deviceReadyEvent !== null; },
  };
})(typeof window !== 'undefined' ? window : globalThis);
