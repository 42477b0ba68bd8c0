// Tests in node of what the scripts in js/embedded/ do without a page (run by
// test_script_module.cpp with lumora_js.test.cjs): the device surroundings' finger
// events, media and inset rewriting. What needs a page is tested in the web view
// (tests/e2e).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const source = fs.readFileSync(path.join(__dirname, '..', '..', 'js', 'embedded', 'device-surroundings.js'), 'utf8');
let surroundings;
new Function(`return (${source}\n)`)()(undefined, (api) => { surroundings = api; });

// A finger whose events are written down as "type@target#id"; `cancel` names the touch
// types a listener cancels.
function recordedFinger(cancel = []) {
  const events = [];
  const finger = surroundings.finger({
    pointer: (type, target, e, id, buttons) => events.push(`${type}@${target}#${id}:${buttons}`),
    touch: (type, target, e, id, ended) => {
      events.push(`${type}@${target}#${id}${ended ? ':ended' : ''}`);
      return cancel.includes(type);
    },
    mouse: (type, target, e, buttons) => events.push(`${type}@${target}:${buttons}`),
  });
  return { finger, events };
}
const at = (x, y) => ({ clientX: x, clientY: y });
const pressed = ['pointerover@a#2:1', 'pointerdown@a#2:1', 'touchstart@a#2'];
const released = ['pointerup@a#2:0', 'pointerout@a#2:0', 'touchend@a#2:ended'];

test('a press and release is a tap: pointer and touch events, then mouse events and the click', () => {
  const cases = [
    { name: 'still', moves: [], under: 'b', mouseAt: 'b' },
    { name: 'moved ten points at most', moves: [at(10, 10), at(-10, 0)], under: 'b', mouseAt: 'b' },
    { name: 'released over no node', moves: [], under: null, mouseAt: 'a' },
  ];
  for (const c of cases) {
    const { finger, events } = recordedFinger();
    finger.down(at(0, 0), 'a');
    for (const m of c.moves) finger.move(m);
    finger.up(at(0, 0), c.under);
    const moved = c.moves.flatMap(() => ['pointermove@a#2:1', 'touchmove@a#2']);
    assert.deepStrictEqual(events, [...pressed, ...moved, ...released,
      `mousemove@${c.mouseAt}:0`, `mousedown@${c.mouseAt}:1`, `mouseup@${c.mouseAt}:0`], c.name);
    assert.strictEqual(finger.swallows('click'), false, c.name);
    assert.strictEqual(finger.swallows('dblclick'), true, c.name);
  }
});

test('a drag or a cancelled touch gets no mouse events, and its click is kept from the page once', () => {
  const cases = [
    { name: 'dragged', cancel: [], moves: [at(11, 0)] },
    { name: 'dragged up', cancel: [], moves: [at(0, -11), at(0, 0)] },
    { name: 'touchstart cancelled', cancel: ['touchstart'], moves: [] },
    { name: 'touchmove cancelled', cancel: ['touchmove'], moves: [at(1, 1)] },
    { name: 'touchend cancelled', cancel: ['touchend'], moves: [] },
  ];
  for (const c of cases) {
    const { finger, events } = recordedFinger(c.cancel);
    finger.down(at(0, 0), 'a');
    for (const m of c.moves) finger.move(m);
    finger.up(at(0, 0), 'b');
    assert.ok(!events.some((e) => e.startsWith('mouse')), c.name);
    assert.deepStrictEqual(events.slice(-3), released, c.name);
    assert.strictEqual(finger.swallows('click'), true, c.name);
    assert.strictEqual(finger.swallows('click'), false, `${c.name}: only the one click`);
  }
});

test('each press is a new finger, and moves or releases without a press give nothing', () => {
  const { finger, events } = recordedFinger(['touchstart']);
  finger.move(at(5, 5));
  finger.up(at(5, 5), 'a');
  assert.deepStrictEqual(events, []);
  finger.down(at(0, 0), 'a');
  finger.up(at(0, 0), 'a');
  assert.strictEqual(finger.swallows('click'), true);
  finger.down(at(0, 0), 'c');  // a new press forgets the last one's kept click
  assert.strictEqual(finger.swallows('click'), false);
  finger.up(at(0, 0), 'c');
  assert.deepStrictEqual(events.slice(6, 9), ['pointerover@c#3:1', 'pointerdown@c#3:1', 'touchstart@c#3']);
});

test('safe-area insets in style text become their values in px', () => {
  const insets = { top: 47, left: 0, bottom: 34, right: 0 };
  const cases = [
    ['padding-top: env(safe-area-inset-top)', 'padding-top: 47px'],
    ['padding: env(safe-area-inset-top) env(safe-area-inset-right) env(safe-area-inset-bottom, 9px) 1px',
      'padding: 47px 0px 34px 1px'],
    ['margin: calc(10px + env(safe-area-inset-bottom, 20px))', 'margin: calc(10px + 34px)'],
    ['top: ENV( safe-area-inset-top , ")" )', 'top: 47px'],
    ['top: env(titlebar-area-y, 1px)', 'top: env(titlebar-area-y, 1px)'],
    ['top: env(titlebar-area-y, env(safe-area-inset-top))', 'top: env(titlebar-area-y, 47px)'],
    ['content: "x"; top: myenv(safe-area-inset-top)', 'content: "x"; top: myenv(safe-area-inset-top)'],
    ['top: env(safe-area-inset-top', 'top: env(safe-area-inset-top'],
    ['top: env(safe-area-inset-top)', 'top: 0px', {}],
  ];
  for (const [text, expected, given] of cases) {
    assert.strictEqual(surroundings.withInsets(text, given || insets), expected, text);
  }
});

test('pointer and hover media read as the phone answers them', () => {
  const always = '(min-width: 0px)';
  const never = '(min-width: 100000000px)';
  const cases = [
    ['(pointer: coarse)', always],
    ['(pointer: fine)', never],
    ['(pointer)', always],
    ['(any-pointer:fine)', never],
    ['( HOVER : NONE )', always],
    ['(hover: hover)', never],
    ['(hover)', never],
    ['screen and (hover: none), not print and (any-hover: hover)', `screen and ${always}, not print and ${never}`],
    ['(min-width: 600px) and (orientation: landscape)', '(min-width: 600px) and (orientation: landscape)'],
  ];
  for (const [media, expected] of cases) assert.strictEqual(surroundings.phoneMedia(media), expected, media);
});

test('a copied style sheet keeps its URLs pointing where the file did', () => {
  const base = 'file:///app/www/css/site.css';
  const text = '@import "more.css"; a { background: url(../img/a.png) } b { background: url( "#frag" ) }' +
    ' i { src: url(data:font/woff2;base64,AAAA) } u { background: url(https://x.test/y.png) }';
  assert.strictEqual(surroundings.absoluteURLs(text, base),
    '@import "file:///app/www/css/more.css"; a { background: url(file:///app/www/img/a.png) }' +
    ' b { background: url("#frag") } i { src: url(data:font/woff2;base64,AAAA) }' +
    ' u { background: url(https://x.test/y.png) }');
});
