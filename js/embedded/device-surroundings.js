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
(function (S, expose) {
  'use strict';
  // What needs no page: the rewriting of media and insets, and the finger's events.
  // (pointer: coarse), (hover: none) and their any- forms, in matchMedia and in
  // style sheets: each such feature becomes a test that always holds, or never.
  var pointerFeature = /\(\s*(any-)?(pointer|hover)\s*(?::\s*([a-z-]+)\s*)?\)/gi;
  function phoneMedia(text) {
    return text.replace(pointerFeature, function (m, any, name, value) {
      name = name.toLowerCase(); value = value && value.toLowerCase();
      var holds = name === 'pointer' ? (value === undefined || value === 'coarse') : value === 'none';
      return holds ? '(min-width: 0px)' : '(min-width: 100000000px)';
    });
  }
  // The safe-area insets in style text.
  var SIDE = /^safe-area-inset-(top|right|bottom|left)$/;
  var INSET = 'safe-area-inset-';
  // The index of the first comma outside parentheses and strings, or -1.
  function topComma(text) {
    var depth = 0, quote = '';
    for (var i = 0; i < text.length; i++) {
      var c = text.charAt(i);
      if (quote) { if (c === '\\') i++; else if (c === quote) quote = ''; }
      else if (c === '"' || c === "'") quote = c;
      else if (c === '(') depth++;
      else if (c === ')') depth--;
      else if (c === ',' && !depth) return i;
    }
    return -1;
  }
  // `text` with each env(safe-area-inset-SIDE[, fallback]) replaced by the inset.
  function withInsets(text, insets) {
    var out = '', from = 0, at = 0, lower = text.toLowerCase();
    while ((at = lower.indexOf('env(', at)) >= 0) {
      if (at > 0 && /[\w\\-]/.test(text.charAt(at - 1))) { at += 4; continue; }
      var depth = 1, quote = '', i = at + 4;
      for (; i < text.length && depth; i++) {
        var c = text.charAt(i);
        if (quote) { if (c === '\\') i++; else if (c === quote) quote = ''; }
        else if (c === '"' || c === "'") quote = c;
        else if (c === '(') depth++;
        else if (c === ')') depth--;
      }
      if (depth) break;
      var inner = text.slice(at + 4, i - 1), comma = topComma(inner);
      var side = SIDE.exec((comma < 0 ? inner : inner.slice(0, comma)).trim());
      out += text.slice(from, at) + (side ? (+insets[side[1]] || 0) + 'px' : text.slice(at, at + 4) + withInsets(inner, insets) + ')');
      from = at = i;
    }
    return out + text.slice(from);
  }
  // `text` (a style sheet's) with its relative URLs made absolute against `base`.
  function absoluteURLs(text, base) {
    function absolute(url) {
      if (/^(#|[a-z][a-z0-9+.-]*:)/i.test(url)) return url;
      try { return new URL(url, base).href; } catch (e) { return url; }
    }
    return text.replace(/url\(\s*(['"]?)([^'")]*)\1\s*\)/gi, function (m, q, url) {
      return 'url(' + q + absolute(url) + q + ')';
    }).replace(/@import\s+(['"])([^'"]*)\1/gi, function (m, q, url) { return '@import ' + q + absolute(url) + q; });
  }
  // The pointer as a finger: the press, drag and release of the primary button
  // become the events a finger gives (see the top of this file). `fire` dispatches
  // them: fire.pointer(type, target, e, id, buttons), fire.touch(type, target, e, id,
  // ended), which answers whether a listener cancelled the touch, and
  // fire.mouse(type, target, e, buttons). The pointer's own events `e` give the place.
  function finger(fire) {
    var nextId = 2, press = null, blockClick = false;
    return {
      // The primary button goes down on `target` (the document when no node is there).
      down: function (e, target) {
        blockClick = false;
        press = { id: nextId++, target: target, x: e.clientX, y: e.clientY, moved: false, cancelled: false };
        fire.pointer('pointerover', target, e, press.id, 1);
        fire.pointer('pointerdown', target, e, press.id, 1);
        press.cancelled = fire.touch('touchstart', target, e, press.id, false);
      },
      move: function (e) {
        if (!press) return;
        if (Math.abs(e.clientX - press.x) > 10 || Math.abs(e.clientY - press.y) > 10) press.moved = true;
        fire.pointer('pointermove', press.target, e, press.id, 1);
        if (fire.touch('touchmove', press.target, e, press.id, false)) press.cancelled = true;
      },
      // The primary button comes up over `under` (null when no node is there).
      up: function (e, under) {
        if (!press) return;
        var p = press;
        press = null;
        fire.pointer('pointerup', p.target, e, p.id, 0);
        fire.pointer('pointerout', p.target, e, p.id, 0);
        if (fire.touch('touchend', p.target, e, p.id, true)) p.cancelled = true;
        if (p.moved || p.cancelled) { blockClick = true; return; }
        under = under || p.target;
        fire.mouse('mousemove', under, e, 0);
        fire.mouse('mousedown', under, e, 1);
        fire.mouse('mouseup', under, e, 0);
      },
      // Whether the pointer's own click or dblclick is kept from the page: a click
      // after a drag or a cancelled touch, and every dblclick.
      swallows: function (type) {
        if (type === 'click' && !blockClick) return false;
        if (type === 'click') blockClick = false;
        return true;
      }
    };
  }
  // The tests in node (tests/bridge) take these and go no further; a page never
  // passes a second argument.
  if (expose) return expose({ phoneMedia: phoneMedia, withInsets: withInsets, absoluteURLs: absoluteURLs,
    finger: finger });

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

  var nativeMatchMedia = window.matchMedia;
  if (nativeMatchMedia) {
    window.matchMedia = function matchMedia(query) {
      var text = String(query);
      var rewritten = phoneMedia(text);
      var list = nativeMatchMedia.call(window, rewritten);
      if (rewritten !== text) { try { Object.defineProperty(list, 'media', { value: text }); } catch (e) {} }
      return list;
    };
  }

  // Style sheets and inline styles, through the CSSOM: WebKitGTK gives
  // env(safe-area-inset-*) no value but 0 and takes pointer and hover media from the
  // desktop. A declaration block that uses a safe-area inset is set again with the
  // inset in px, while the page asked for viewport-fit=cover (the phone gives
  // other pages 0); a media list that names pointer or hover is set to phoneMedia's
  // text. The page's own text is kept to start again from (new insets, or the
  // page's own change). Sheets of another origin cannot be read and are left alone.

  var coverInsets = null;          // S.insets while the page asked for viewport-fit=cover
  // rule or element -> { text: the page's own, given: the text we set, applied: as it reads since }
  var envKept = new WeakMap();
  var mediaKept = new WeakMap();   // media list -> { text: the page's own, applied: ours }
  // The page's last viewport meta (the top document's: the phone lays out the
  // whole page by it) asks for viewport-fit=cover.
  function viewportFitCover() {
    var doc = document;
    try { if (window.top !== window && window.top.document) doc = window.top.document; } catch (e) {}
    var metas = doc.querySelectorAll('meta[name="viewport" i]');
    if (!metas.length) return false;
    var fit = '';
    String(metas[metas.length - 1].getAttribute('content') || '').split(/[,;]/).forEach(function (pair) {
      var eq = pair.indexOf('=');
      if (eq > 0 && pair.slice(0, eq).trim().toLowerCase() === 'viewport-fit') fit = pair.slice(eq + 1).trim().toLowerCase();
    });
    return fit === 'cover';
  }
  // `key` (a rule or an element) has the declarations `style`, whose text now is
  // `current`; `read` gives the text after a change.
  function fixStyle(key, style, current, read) {
    var kept = envKept.get(key);
    if (!kept || current !== kept.applied) {
      if (current.indexOf(INSET) < 0) { if (kept) envKept.delete(key); return; }
      kept = { text: current, given: current, applied: current };
      envKept.set(key, kept);
    }
    var next = coverInsets ? withInsets(kept.text, coverInsets) : kept.text;
    if (next === kept.given) return;
    style.cssText = next;
    kept.given = next;
    kept.applied = read();  // as the engine writes it again
  }
  function fixInline(element) {
    if (!element.getAttribute || !element.style) return;
    var text = element.getAttribute('style');
    if (text === null) { envKept.delete(element); return; }
    fixStyle(element, element.style, text, function () { return element.getAttribute('style') || ''; });
  }
  function fixInlineBelow(node) {
    if (!coverInsets || node.nodeType !== 1) return;
    fixInline(node);
    node.querySelectorAll('[style*="' + INSET + '"]').forEach(fixInline);
  }
  function fixMedia(list) {
    if (!list) return;
    var now = list.mediaText, kept = mediaKept.get(list);
    if ((kept && kept.applied === now) || !/pointer|hover/i.test(now)) return;
    var next = phoneMedia(now);
    if (next === now) return;
    list.mediaText = next;
    mediaKept.set(list, { text: now, applied: list.mediaText });
  }
  // A <link>'s own media attribute: WebKitGTK loads a sheet whose media do not
  // hold at a low priority, without holding back the page's scripts, so the
  // attribute itself is rewritten as soon as the element is seen (its sheet then
  // loads as the phone would load it).
  var linkKept = new WeakMap();  // link -> { text: the page's own, applied: ours }
  function fixLink(link) {
    var now = link.getAttribute('media'), kept = linkKept.get(link);
    if (now === null || (kept && kept.applied === now) || !/pointer|hover/i.test(now)) return;
    var next = phoneMedia(now);
    if (next === now) return;
    linkKept.set(link, { text: now, applied: next });
    link.setAttribute('media', next);
  }
  function fixLinksBelow(node) {
    if (node.localName === 'link') fixLink(node);
    else if (node.firstElementChild) node.querySelectorAll('link[media]').forEach(fixLink);
  }
  function fixRules(owner) {
    var rules;
    try { rules = owner.cssRules; } catch (e) { copyFileSheet(owner); return; }  // another origin's sheet
    for (var i = 0; rules && i < rules.length; i++) fixRule(rules[i]);
  }
  // A page loaded from files cannot read its own linked sheets (each file is an
  // origin of its own). Native code hands over the text of a sheet inside the folder
  // the page may read; when it asks for the insets or for pointer or hover, a <style>
  // copy (its URLs made absolute) takes the link's place in the cascade, right after
  // it, and the link's own sheet is switched off. The copy is then kept like any
  // other sheet.
  var sheetText = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumoraSheetText;
  var copies = new WeakMap();  // link -> { sheet: the link's sheet, style: its copy }
  var copied = [];             // the links that have a copy
  // Copies asked for and not yet answered, and who waits for them: the bridge module
  // holds "deviceready" until the page's own sheets have their copies, as a phone's page
  // has its insets from its first style (at most a second, should an answer not come).
  var copiesAsked = 0;
  var copyWaiters = [];
  function copiesSettled() {
    if (copiesAsked > 0) return;
    var waiters = copyWaiters;
    copyWaiters = [];
    waiters.forEach(function (waiter) { waiter(); });
  }
  if (sheetText) {
    Object.defineProperty(window, '__lumoraWhenSheetsCopied', {
      value: function (callback) {
        if (copiesAsked === 0 || typeof callback !== 'function') return false;
        var called = false;
        var once = function () { if (!called) { called = true; callback(); } };
        copyWaiters.push(once);
        setTimeout(once, 1000);
        return true;
      },
    });
  }
  // A copy follows its link: it goes with the link or the link's sheet, and is switched
  // off while the link is.
  function followLinks() {
    copied = copied.filter(function (link) {
      var kept = copies.get(link);
      if (!kept || !kept.style) return false;
      if (!link.isConnected || link.sheet !== kept.sheet) {
        kept.style.remove();
        copies.delete(link);
        return false;
      }
      if (!kept.style.isConnected) {  // taken out by the page: the link's own sheet again
        kept.sheet.disabled = false;
        return false;
      }
      kept.style.disabled = !!link.disabled;
      if (kept.sheet && !kept.sheet.disabled) kept.sheet.disabled = true;
      var media = link.getAttribute('media');
      if (media === null) kept.style.removeAttribute('media');
      else if (kept.style.getAttribute('media') !== media) kept.style.setAttribute('media', media);
      return true;
    });
  }
  function copyFileSheet(sheet) {
    var link = sheet && sheet.ownerNode;
    if (!sheetText || !link || link.localName !== 'link' || !/^file:/i.test(link.href)) return;
    var kept = copies.get(link);
    if (kept && kept.sheet === sheet) return;
    if (kept && kept.style) { kept.style.remove(); copied.splice(copied.indexOf(link), 1); }
    kept = { sheet: sheet, style: null };
    copies.set(link, kept);
    var href = link.href;
    copiesAsked++;
    var answered = function () { copiesAsked--; copiesSettled(); };
    sheetText.postMessage(href).then(function (text) {
      try { copy(text); } finally { answered(); }
    }, answered);
    function copy(text) {
      if (typeof text !== 'string' || copies.get(link) !== kept || link.sheet !== sheet || !link.isConnected) return;
      if (text.indexOf(INSET) < 0 && !/pointer|hover/i.test(text)) return;
      var style = document.createElement('style');
      style.textContent = absoluteURLs(text, href);
      var media = link.getAttribute('media');
      if (media !== null) style.setAttribute('media', media);
      kept.style = style;
      link.after(style);
      sheet.disabled = true;
      copied.push(link);
      fixSheet(style.sheet);
    }
  }
  function fixRule(rule) {
    if (!rule) return;
    try {
      var isImport = typeof CSSImportRule === 'function' && rule instanceof CSSImportRule;
      if (isImport || (typeof CSSMediaRule === 'function' && rule instanceof CSSMediaRule)) fixMedia(rule.media);
      if (rule.style && typeof rule.style.cssText === 'string') {
        fixStyle(rule, rule.style, rule.style.cssText, function () { return rule.style.cssText; });
      }
      if (isImport) fixSheet(rule.styleSheet);
      else if (rule.cssRules) fixRules(rule);
    } catch (e) {}
  }
  function fixSheet(sheet) {
    if (!sheet) return;
    seen.add(sheet);
    try { if (!sheet.ownerRule) fixMedia(sheet.media); } catch (e) {}
    fixRules(sheet);
  }

  // The documents and shadow roots whose sheets are looked at.
  var seen = new WeakSet();
  var roots = [document];
  function eachRoot(fn) {
    roots = roots.filter(function (r) { return !r.deref || r.deref(); });
    roots.forEach(function (r) { fn(r.deref ? r.deref() : r); });
  }
  function eachSheet(root, fn) {
    var i, list = root.styleSheets;
    for (i = 0; list && i < list.length; i++) fn(list[i]);
    list = root.adoptedStyleSheets;
    for (i = 0; list && i < list.length; i++) fn(list[i]);
  }
  function scanNew() {
    eachRoot(function (root) { eachSheet(root, function (sheet) { if (!seen.has(sheet)) fixSheet(sheet); }); });
  }
  // Everything again from the page's own text: the insets or viewport-fit changed.
  function restyleAll() {
    eachRoot(function (root) {
      eachSheet(root, fixSheet);
      root.querySelectorAll('[style]').forEach(function (element) {
        if (coverInsets || envKept.has(element)) fixInline(element);
      });
    });
  }
  function sameInsets(a, b) {
    return a === b || (!!a && !!b && a.top === b.top && a.left === b.left && a.bottom === b.bottom && a.right === b.right);
  }
  function observed() {
    return { childList: true, subtree: true, attributes: true,
      attributeFilter: coverInsets ? ['style', 'media', 'content', 'name', 'href', 'disabled']
                                   : ['media', 'content', 'name', 'href', 'disabled'] };
  }
  var observer = new MutationObserver(handle);
  // The page's viewport meta or our insets may have changed.
  function update() {
    var next = S.insets && viewportFitCover() ? S.insets : null;
    if (sameInsets(next, coverInsets)) return;
    var watchStyle = !!next !== !!coverInsets;
    coverInsets = next;
    if (watchStyle) eachRoot(function (root) { observer.observe(root, observed()); });
    restyleAll();
  }
  function handle(records) {
    var scan = false, meta = false;
    records.forEach(function (r) {
      var target = r.target;
      if (r.type === 'attributes') {
        if (r.attributeName === 'style') fixInline(target);
        else if (target.localName === 'meta') meta = true;
        else if (r.attributeName === 'media' && target.localName === 'link') fixLink(target);
        else if (r.attributeName === 'media' && target.sheet) fixMedia(target.sheet.media);
        return;  // a link's href, disabled or media: its copy follows below
      }
      if (target.localName === 'style') scan = true;  // its text changed: a new sheet
      var i, node;
      for (i = 0; i < r.addedNodes.length; i++) {
        node = r.addedNodes[i];
        if (node.nodeType !== 1) continue;
        if (node.localName === 'meta') meta = true;
        else if (node.localName === 'style' || node.localName === 'link') scan = true;
        else if (node.firstElementChild && node.querySelector('meta,style,link')) meta = scan = true;
        fixLinksBelow(node);
        fixInlineBelow(node);
      }
      for (i = 0; i < r.removedNodes.length; i++) if (r.removedNodes[i].localName === 'meta') meta = true;
    });
    if (copied.length) followLinks();
    if (meta) update();
    if (scan) scanNew();
  }
  // Whatever the observer holds, before a read of computed values.
  function flush() {
    try {
      var records = observer.takeRecords();
      if (records.length) handle(records);
      if (document.readyState !== 'complete') scanNew();
    } catch (e) {}
  }
  try {
    observer.observe(document, observed());
    // Style sheets come in as their elements finish loading (also their @imports).
    document.addEventListener('load', function (e) {
      var t = e.target;
      if (t && (t.localName === 'link' || t.localName === 'style')) { try { fixSheet(t.sheet); } catch (x) {} }
    }, true);
    document.addEventListener('DOMContentLoaded', function () { flush(); update(); scanNew(); }, true);
    window.addEventListener('load', function () { flush(); scanNew(); }, true);
    var nativeComputedStyle = window.getComputedStyle;
    window.getComputedStyle = function getComputedStyle(element, pseudoElement) {
      flush();
      return nativeComputedStyle.apply(window, arguments);
    };
    // Shadow roots, their sheets and the sheets made by script.
    function after(proto, name, then) {
      var original = proto && proto[name];
      if (typeof original !== 'function') return;
      Object.defineProperty(proto, name, { configurable: true, writable: true, value: function () {
        var result = original.apply(this, arguments);
        try { then(this, result); } catch (e) {}
        return result;
      } });
    }
    after(Element.prototype, 'attachShadow', function (host, root) {
      roots.push(typeof WeakRef === 'function' ? new WeakRef(root) : root);
      observer.observe(root, observed());
    });
    after(CSSStyleSheet.prototype, 'insertRule', function (sheet, index) { fixRule(sheet.cssRules[index]); });
    if (typeof CSSGroupingRule === 'function') {
      after(CSSGroupingRule.prototype, 'insertRule', function (group, index) { fixRule(group.cssRules[index]); });
    }
    after(CSSStyleSheet.prototype, 'replaceSync', function (sheet) { fixSheet(sheet); });
    after(CSSStyleSheet.prototype, 'replace', function (sheet, promise) {
      if (promise && promise.then) promise.then(function () { fixSheet(sheet); }, function () {});
    });
    [Document.prototype, typeof ShadowRoot === 'function' ? ShadowRoot.prototype : null].forEach(function (proto) {
      var d = proto && Object.getOwnPropertyDescriptor(proto, 'adoptedStyleSheets');
      if (!d || !d.set) return;
      Object.defineProperty(proto, 'adoptedStyleSheets', { configurable: true, enumerable: d.enumerable, get: d.get,
        set: function (sheets) { d.set.call(this, sheets); try { scanNew(); } catch (e) {} } });
    });
  } catch (e) {}

  // The pointer as a finger.
  var stopped = ['mousedown', 'mousemove', 'mouseup', 'mouseover', 'mouseout', 'mouseenter', 'mouseleave',
    'pointerdown', 'pointermove', 'pointerup', 'pointerover', 'pointerout', 'pointerenter', 'pointerleave',
    'pointercancel', 'gotpointercapture', 'lostpointercapture'];
  function touchAt(e, id, target) {
    var init = { identifier: id, target: target, clientX: e.clientX, clientY: e.clientY,
      pageX: e.clientX + window.scrollX, pageY: e.clientY + window.scrollY, screenX: e.clientX, screenY: e.clientY,
      radiusX: 11.5, radiusY: 11.5, rotationAngle: 0, force: 1 };
    try { return new TouchClass(init); } catch (x) { return init; }
  }
  var pointerFinger = finger({
    touch: function (type, target, e, id, ended) {
      var touch = touchAt(e, id, target), now = ended ? [] : [touch];
      var ev = new TouchEventClass(type, { bubbles: true, cancelable: true, composed: true, view: window,
        touches: now, targetTouches: now, changedTouches: [touch] });
      target.dispatchEvent(ev);
      return ev.defaultPrevented;
    },
    pointer: function (type, target, e, id, buttons) {
      var ev = new PointerEvent(type, { bubbles: type !== 'pointerenter' && type !== 'pointerleave',
        cancelable: type === 'pointerdown' || type === 'pointermove' || type === 'pointerup' || type === 'pointerover' || type === 'pointerout',
        composed: true, view: window, pointerId: id, pointerType: 'touch', isPrimary: true,
        clientX: e.clientX, clientY: e.clientY, screenX: e.clientX, screenY: e.clientY,
        width: 23, height: 23, pressure: buttons ? 0.5 : 0, button: type === 'pointermove' ? -1 : 0, buttons: buttons });
      target.dispatchEvent(ev);
    },
    mouse: function (type, target, e, buttons) {
      target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, composed: true, view: window,
        clientX: e.clientX, clientY: e.clientY, screenX: e.clientX, screenY: e.clientY, button: 0, buttons: buttons,
        detail: type === 'mousemove' ? 0 : 1 }));
    }
  });
  function own(e) { return e.isTrusted; }
  stopped.forEach(function (type) {
    window.addEventListener(type, function (e) {
      if (!own(e)) return;
      e.stopImmediatePropagation();
      if (type === 'mousedown' && e.button === 0) pointerFinger.down(e, e.target instanceof Node ? e.target : document);
      else if (type === 'mousemove') pointerFinger.move(e);
      else if (type === 'mouseup' && e.button === 0) pointerFinger.up(e, e.target instanceof Node ? e.target : null);
    }, true);
  });
  ['click', 'dblclick'].forEach(function (type) {
    window.addEventListener(type, function (e) {
      if (!own(e) || !pointerFinger.swallows(type)) return;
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
    try { update(); } catch (x) {}
    if (!turned) return;
    window.dispatchEvent(new Event('orientationchange'));
    orientation.dispatchEvent(new Event('change'));
  }, true);
})
