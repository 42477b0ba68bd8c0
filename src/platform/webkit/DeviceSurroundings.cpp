#include "platform/webkit/DeviceSurroundings.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/foundation/Value.h"
#include "platform/uikit/Device.h"

namespace lumora::webkit {
namespace {

// Runs in the page's own script world at the start of every document, in every
// frame, before the page's scripts. `S` holds what native code knows; a later
// "lumoradevicechange" event on the window (dispatched by native code with the web
// view's own token, which the page cannot read, and never seen by the page's
// listeners) replaces it.
//
// Touch: a press, drag and release of the primary button becomes what a finger
// gives on the phone. The pointer's own mouse and pointer events are kept from the
// page's listeners (their default actions, such as focus and selection, stay) and
// replaced by: pointerover, pointerdown, touchstart; pointermove, touchmove;
// pointerup, pointerout, touchend; then, for a tap that no touch listener
// cancelled, mousemove, mousedown and mouseup, after which the pointer's own click
// goes through. A drag, or a cancelled touch, gets neither mouse events nor click.
constexpr const char* kScript = R"JS((function (S) {
  'use strict';
  var key = Symbol.for('lumora.device');
  if (window[key]) return;
  Object.defineProperty(window, key, { value: true });

  function getter(target, name, get) {
    try { Object.defineProperty(target, name, { get: get, configurable: true, enumerable: true }); } catch (e) {}
  }
  getter(Navigator.prototype, 'platform', function () { return 'iPhone'; });
  getter(Navigator.prototype, 'maxTouchPoints', function () { return 5; });
  getter(Screen.prototype, 'width', function () { return S.width; });
  getter(Screen.prototype, 'height', function () { return S.height; });
  getter(Screen.prototype, 'availWidth', function () { return S.width; });
  getter(Screen.prototype, 'availHeight', function () { return S.height; });
  getter(window, 'devicePixelRatio', function () { return S.scale; });
  getter(window, 'orientation', function () { return S.angle; });

  // screen.orientation
  var orientation = new EventTarget();
  var onchange = null;
  Object.defineProperties(orientation, {
    type: { get: function () { return S.type; }, enumerable: true },
    angle: { get: function () { return (S.angle + 360) % 360; }, enumerable: true },
    onchange: { get: function () { return onchange; }, set: function (f) { onchange = typeof f === 'function' ? f : null; }, enumerable: true },
    lock: { value: function () { return Promise.reject(new DOMException('Screen orientation locking is not supported', 'NotSupportedError')); } },
    unlock: { value: function () {} }
  });
  getter(Screen.prototype, 'orientation', function () { return orientation; });

  // Handler properties (ontouchstart...) where the engine has none.
  function handlerProperty(proto, type) {
    if (!proto || ('on' + type) in proto) return;
    var slots = new WeakMap();
    Object.defineProperty(proto, 'on' + type, {
      configurable: true, enumerable: true,
      get: function () { var h = slots.get(this); return h ? h.fn : null; },
      set: function (fn) {
        var h = slots.get(this);
        if (h) this.removeEventListener(type, h.listener);
        slots.delete(this);
        if (typeof fn !== 'function') return;
        h = { fn: fn, listener: function (e) { if (fn.call(this, e) === false) e.preventDefault(); } };
        slots.set(this, h);
        this.addEventListener(type, h.listener);
      }
    });
  }
  ['touchstart', 'touchmove', 'touchend', 'touchcancel'].forEach(function (type) {
    handlerProperty(Window.prototype, type);
    handlerProperty(Document.prototype, type);
    handlerProperty(HTMLElement.prototype, type);
    handlerProperty(typeof SVGElement === 'function' ? SVGElement.prototype : null, type);
  });
  orientation.addEventListener('change', function (e) { if (onchange) onchange.call(orientation, e); });

  // Touch and TouchEvent where the engine cannot make them itself (it may have the
  // interfaces without their constructors).
  var TouchClass = null, TouchEventClass = null;
  try {
    var probe = new window.Touch({ identifier: 0, target: document });
    new window.TouchEvent('touchstart', { touches: [probe] });
    TouchClass = window.Touch;
    TouchEventClass = window.TouchEvent;
  } catch (e) {}
  if (!TouchClass) {
    TouchClass = function Touch(init) {
      if (!init || !init.target) throw new TypeError("Failed to construct 'Touch': a target is required");
      var self = this;
      ['identifier', 'clientX', 'clientY', 'pageX', 'pageY', 'screenX', 'screenY', 'radiusX', 'radiusY',
       'rotationAngle', 'force'].forEach(function (k) { self[k] = +init[k] || 0; });
      this.target = init.target;
    };
    Object.defineProperty(window, 'Touch', { value: TouchClass, configurable: true, writable: true });
  }
  var ownTouchEvent = !TouchEventClass;
  if (ownTouchEvent) {
    TouchEventClass = class TouchEvent extends UIEvent {
      constructor(type, init) {
        init = init || {};
        super(type, init);
        var list = function (a) { a = Array.prototype.slice.call(a || []); a.item = function (i) { return a[i] || null; }; return a; };
        var touches = list(init.touches), targetTouches = list(init.targetTouches), changedTouches = list(init.changedTouches);
        Object.defineProperties(this, {
          touches: { get: function () { return touches; } },
          targetTouches: { get: function () { return targetTouches; } },
          changedTouches: { get: function () { return changedTouches; } },
          altKey: { value: !!init.altKey }, ctrlKey: { value: !!init.ctrlKey },
          metaKey: { value: !!init.metaKey }, shiftKey: { value: !!init.shiftKey }
        });
      }
    };
    Object.defineProperty(window, 'TouchEvent', { value: TouchEventClass, configurable: true, writable: true });
  }

  // (pointer: coarse), (hover: none) and their any- forms in matchMedia.
  var nativeMatchMedia = window.matchMedia;
  if (nativeMatchMedia) {
    var feature = /\(\s*(any-)?(pointer|hover)\s*(?::\s*([a-z-]+)\s*)?\)/gi;
    window.matchMedia = function matchMedia(query) {
      var text = String(query);
      var rewritten = text.replace(feature, function (m, any, name, value) {
        name = name.toLowerCase(); value = value && value.toLowerCase();
        var holds = name === 'pointer' ? (value === undefined || value === 'coarse') : value === 'none';
        return holds ? '(min-width: 0px)' : '(min-width: 100000000px)';
      });
      var list = nativeMatchMedia.call(window, rewritten);
      if (rewritten !== text) { try { Object.defineProperty(list, 'media', { value: text }); } catch (e) {} }
      return list;
    };
  }

  // The pointer as a finger.
  var nextId = 2, press = null, blockClick = false;
  var stopped = ['mousedown', 'mousemove', 'mouseup', 'mouseover', 'mouseout', 'mouseenter', 'mouseleave',
    'pointerdown', 'pointermove', 'pointerup', 'pointerover', 'pointerout', 'pointerenter', 'pointerleave',
    'pointercancel', 'gotpointercapture', 'lostpointercapture'];
  function touchAt(e, id, target) {
    var init = { identifier: id, target: target, clientX: e.clientX, clientY: e.clientY,
      pageX: e.clientX + window.scrollX, pageY: e.clientY + window.scrollY, screenX: e.clientX, screenY: e.clientY,
      radiusX: 11.5, radiusY: 11.5, rotationAngle: 0, force: 1 };
    try { return new TouchClass(init); } catch (x) { return init; }
  }
  function fireTouch(type, target, touch, ended) {
    var now = ended ? [] : [touch];
    var ev = new TouchEventClass(type, { bubbles: true, cancelable: true, composed: true, view: window,
      touches: now, targetTouches: now, changedTouches: [touch] });
    target.dispatchEvent(ev);
    return ev.defaultPrevented;
  }
  function firePointer(type, target, e, id, buttons) {
    var ev = new PointerEvent(type, { bubbles: type !== 'pointerenter' && type !== 'pointerleave',
      cancelable: type === 'pointerdown' || type === 'pointermove' || type === 'pointerup' || type === 'pointerover' || type === 'pointerout',
      composed: true, view: window, pointerId: id, pointerType: 'touch', isPrimary: true,
      clientX: e.clientX, clientY: e.clientY, screenX: e.clientX, screenY: e.clientY,
      width: 23, height: 23, pressure: buttons ? 0.5 : 0, button: type === 'pointermove' ? -1 : 0, buttons: buttons });
    target.dispatchEvent(ev);
  }
  function fireMouse(type, target, e, buttons) {
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, composed: true, view: window,
      clientX: e.clientX, clientY: e.clientY, screenX: e.clientX, screenY: e.clientY, button: 0, buttons: buttons,
      detail: type === 'mousemove' ? 0 : 1 }));
  }
  function own(e) { return e.isTrusted; }
  stopped.forEach(function (type) {
    window.addEventListener(type, function (e) {
      if (!own(e)) return;
      e.stopImmediatePropagation();
      if (type === 'mousedown' && e.button === 0) {
        blockClick = false;
        var target = e.target instanceof Node ? e.target : document;
        press = { id: nextId++, target: target, x: e.clientX, y: e.clientY, moved: false, cancelled: false };
        firePointer('pointerover', target, e, press.id, 1);
        firePointer('pointerdown', target, e, press.id, 1);
        press.cancelled = fireTouch('touchstart', target, touchAt(e, press.id, target), false);
      } else if (type === 'mousemove' && press) {
        if (Math.abs(e.clientX - press.x) > 10 || Math.abs(e.clientY - press.y) > 10) press.moved = true;
        firePointer('pointermove', press.target, e, press.id, 1);
        if (fireTouch('touchmove', press.target, touchAt(e, press.id, press.target), false)) press.cancelled = true;
      } else if (type === 'mouseup' && press && e.button === 0) {
        var p = press;
        press = null;
        firePointer('pointerup', p.target, e, p.id, 0);
        firePointer('pointerout', p.target, e, p.id, 0);
        if (fireTouch('touchend', p.target, touchAt(e, p.id, p.target), true)) p.cancelled = true;
        if (p.moved || p.cancelled) { blockClick = true; return; }
        var under = e.target instanceof Node ? e.target : p.target;
        fireMouse('mousemove', under, e, 0);
        fireMouse('mousedown', under, e, 1);
        fireMouse('mouseup', under, e, 0);
      }
    }, true);
  });
  ['click', 'dblclick'].forEach(function (type) {
    window.addEventListener(type, function (e) {
      if (!own(e) || (type === 'click' && !blockClick)) return;
      blockClick = type === 'click' ? false : blockClick;
      e.stopImmediatePropagation();
      e.preventDefault();
    }, true);
  });

  // Changes from native code: new values, and the orientation events when it turned.
  window.addEventListener('lumoradevicechange', function (e) {
    if (!e.detail || e.detail.token !== S.token) return;
    e.stopImmediatePropagation();
    var next = e.detail, turned = next.angle !== S.angle;
    S = next;
    for (var i = 0; i < window.frames.length; i++) {
      try { window.frames[i].dispatchEvent(new window.frames[i].CustomEvent('lumoradevicechange', { detail: next })); } catch (x) {}
    }
    if (!turned) return;
    window.dispatchEvent(new Event('orientationchange'));
    orientation.dispatchEvent(new Event('change'));
  }, true);
}))JS";

Value surroundingsValue(const DeviceSurroundings& s) {
  return Value{{"width", s.screen.width},
               {"height", s.screen.height},
               {"scale", s.scale},
               {"angle", orientationAngle(s.orientation)},
               {"type", orientationType(s.orientation)},
               {"token", s.token}};
}

}  // namespace

DeviceSurroundings DeviceSurroundings::current() {
  Device& device = Device::current();
  const ui::Screen& screen = ui::Screen::mainScreen();
  DeviceSurroundings s;
  s.phone = !device.desktopWebView();
  s.systemVersion = device.systemVersion();
  s.screen = screen.profile().size;
  s.scale = screen.scale();
  s.orientation = screen.orientation();
  return s;
}

std::string phoneUserAgent(std::string_view systemVersion) {
  std::string version(systemVersion);
  std::replace(version.begin(), version.end(), '.', '_');
  return fmt::format(fmt::runtime(kPhoneUserAgentFormat), version);
}

int orientationAngle(ui::InterfaceOrientation orientation) {
  switch (orientation) {
    case ui::InterfaceOrientation::PortraitUpsideDown: return 180;
    case ui::InterfaceOrientation::LandscapeRight: return 90;  // the device turned to its left
    case ui::InterfaceOrientation::LandscapeLeft: return -90;
    default: return 0;
  }
}

std::string orientationType(ui::InterfaceOrientation orientation) {
  switch (orientation) {
    case ui::InterfaceOrientation::PortraitUpsideDown: return "portrait-secondary";
    case ui::InterfaceOrientation::LandscapeRight: return "landscape-primary";
    case ui::InterfaceOrientation::LandscapeLeft: return "landscape-secondary";
    default: return "portrait-primary";
  }
}

std::string surroundingsScript(const DeviceSurroundings& surroundings) {
  return std::string(kScript) + "(" + surroundingsValue(surroundings).dump() + ");";
}

std::string surroundingsUpdateScript(const DeviceSurroundings& surroundings) {
  return "window.dispatchEvent(new CustomEvent('lumoradevicechange', {detail: " +
         surroundingsValue(surroundings).dump() + "}));";
}

}  // namespace lumora::webkit
