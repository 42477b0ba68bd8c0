// Tests of js/plugins/FirebasePlugin.js in node, on js/lumora.js and a stand-in page
// (run by test_firebase_script.cpp).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const bridge = fs.readFileSync(path.join(root, 'js', 'lumora.js'), 'utf8');
const plugin = fs.readFileSync(path.join(root, 'js', 'plugins', 'FirebasePlugin.js'), 'utf8');

function loadPage() {
  const posted = [];
  const window = {
    document: new EventTarget(),
    Event,
    console: { log: () => {}, error: () => {} },
    webkit: { messageHandlers: { lumora: { postMessage: (m) => posted.push(typeof m === 'string' ? JSON.parse(m) : m) } } },
  };
  window.document.readyState = 'loading';
  new Function('window', bridge)(window);
  new Function('window', plugin)(window);
  return { FirebasePlugin: window.FirebasePlugin, exec: window.lumora.require('lumora/exec'), posted };
}

test('a topic request reports what the messaging client made of it, not only that it was sent', () => {
  const cases = [
    { name: 'done', outcome: [1, null], heard: [['success']] },
    { name: 'failed after the immediate OK', outcome: [9, 'Invalid topic name: x!'], heard: [['error', 'Invalid topic name: x!']] },
  ];
  for (const action of ['subscribe', 'unsubscribe']) {
    for (const c of cases) {
      const page = loadPage();
      const heard = [];
      page.FirebasePlugin[action]('x!', () => heard.push(['success']), (e) => heard.push(['error', e]));
      const [id, service, sentAction, args] = page.posted[0];
      assert.deepStrictEqual([service, sentAction, args], ['FirebasePlugin', action, ['x!']]);
      page.exec.nativeCallback(id, 1, null, 1, 0); // the immediate OK, callback kept
      assert.deepStrictEqual(heard, [], `${action} ${c.name}: nothing before the outcome`);
      page.exec.nativeCallback(id, c.outcome[0], c.outcome[1], 0, 0);
      assert.deepStrictEqual(heard, c.heard, `${action} ${c.name}`);
    }
  }
});

test('fetch sends an expiration only when one is given', () => {
  const cases = [
    { call: (f, ok, ko) => f.fetch(ok, ko), args: [] },
    { call: (f) => f.fetch(), args: [] },
    { call: (f, ok, ko) => f.fetch(undefined, ok, ko), args: [] },
    { call: (f, ok, ko) => f.fetch(null, ok, ko), args: [] },
    { call: (f, ok, ko) => f.fetch(0, ok, ko), args: [0] },
    { call: (f, ok, ko) => f.fetch(3600, ok, ko), args: [3600] },
  ];
  for (const [i, c] of cases.entries()) {
    const page = loadPage();
    const heard = [];
    c.call(page.FirebasePlugin, () => heard.push('success'), () => heard.push('error'));
    const [id, service, action, args] = page.posted[0];
    assert.deepStrictEqual([service, action, args], ['FirebasePlugin', 'fetch', c.args], `case ${i}`);
    page.exec.nativeCallback(id, 9, null, 0, 0);
    assert.deepStrictEqual(heard, i === 1 ? [] : ['error'], `case ${i}: the callbacks given are the ones called`);
  }
});
