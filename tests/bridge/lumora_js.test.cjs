// Tests of js/lumora.js in node, against a stand-in page (run by test_script_module.cpp).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const source = fs.readFileSync(path.join(__dirname, '..', '..', 'js', 'lumora.js'), 'utf8');

// A fresh page with the module loaded; `withHandler` false leaves out the WebKit message handler.
// `bridgeListening` true stands for Lumora's script in its own world: it takes every
// "lumora-bridge-message" event on the document (cancelling it) and posts its detail.
function loadPage({ withHandler = true, readyState = 'loading', bridgeListening = false } = {}) {
  const document = new EventTarget();
  document.readyState = readyState;
  const posted = []; // entries as native code reads them
  const bodies = []; // message bodies as posted
  const logs = [];
  const window = {
    document,
    Event,
    console: { log: (line) => logs.push(String(line)) },
    webkit: withHandler ? { messageHandlers: { lumora: { postMessage: (m) => {
      bodies.push(m);
      posted.push(typeof m === 'string' ? JSON.parse(m) : m);
    } } } } : undefined,
  };
  window.CustomEvent = CustomEvent;
  if (bridgeListening) {
    document.addEventListener('lumora-bridge-message', (event) => {
      event.preventDefault();
      if (event.detail === null || event.detail === undefined) return; // asks whether the bridge listens
      bodies.push(event.detail);
      posted.push(typeof event.detail === 'string' ? JSON.parse(event.detail) : event.detail);
    });
  }
  new Function('window', source)(window);
  return { window, document, lumora: window.lumora, exec: window.lumora.require('lumora/exec'), posted, bodies, logs };
}

const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

test('exec posts one command entry and routes results to its callbacks', () => {
  const page = loadPage();
  const got = [];
  const id = page.lumora.exec((m) => got.push(['ok', m]), (e) => got.push(['fail', e]), 'Device', 'getInfo', [1, 'a']);
  assert.deepStrictEqual(page.posted, [[id, 'Device', 'getInfo', [1, 'a']]]);
  assert.match(id, /^Device[0-9]+$/);

  page.exec.nativeCallback(id, 1, { model: 'x' }, 0, 0);
  assert.deepStrictEqual(got, [['ok', { model: 'x' }]]);
  assert.strictEqual(page.exec.hasCallback(id), false);
  page.exec.nativeCallback(id, 1, 'late', 0, 0); // nobody waits any more
  assert.strictEqual(got.length, 1);

  const id2 = page.lumora.exec(null, (e) => got.push(['fail', e]), 'Device', 'x', []);
  page.exec.nativeCallback(id2, 9, { code: 3 }, 0, 0);
  assert.deepStrictEqual(got[1], ['fail', { code: 3 }]);

  page.lumora.exec(null, null, 'Fire', 'forget');
  assert.deepStrictEqual(page.posted[2], [null, 'Fire', 'forget', []]);
  // Entries cross as JSON text; what JSON cannot write goes as the entry itself.
  assert.ok(page.bodies.every((body) => typeof body === 'string'));
  const cyclic = {};
  cyclic.self = cyclic;
  page.lumora.exec(null, null, 'Fire', 'cycle', [cyclic]);
  assert.strictEqual(page.bodies[3][3][0], cyclic);
});

test('keep-callback leaves the callbacks registered for a stream', () => {
  const page = loadPage();
  const got = [];
  const id = page.lumora.exec((m) => got.push(m), null, 'Call', 'on', []);
  page.exec.nativeCallback(id, 0, null, 1, 0); // no result yet, keep
  page.exec.nativeCallback(id, 1, 'dialing', 1, 0);
  page.exec.nativeCallback(id, 1, 'connected', 1, 0);
  assert.strictEqual(page.exec.hasCallback(id), true);
  page.exec.nativeCallback(id, 1, 'disconnected', 0, 0);
  assert.deepStrictEqual(got, ['dialing', 'connected', 'disconnected']);
  assert.strictEqual(page.exec.hasCallback(id), false);
});

test('callback ids use only characters native code accepts', () => {
  const page = loadPage();
  const id = page.lumora.exec(() => {}, null, "we'ird name", 'a', []);
  assert.match(id, /^[A-Za-z0-9._-]+$/);
});

test('byte buffers travel both ways and multipart results spread over the arguments', () => {
  const page = loadPage();
  const bytes = new Uint8Array([0, 1, 2, 255]);
  page.lumora.exec(null, null, 'File', 'write', [bytes.buffer, bytes.subarray(1, 3), 'text']);
  assert.deepStrictEqual(page.posted[0][3], [
    { LMRType: 'ArrayBuffer', data: 'AAEC/w==' },
    { LMRType: 'ArrayBuffer', data: 'AQI=' },
    'text',
  ]);

  const got = [];
  const id = page.lumora.exec((...args) => got.push(args), null, 'File', 'read', []);
  page.exec.nativeCallback(id, 1, { LMRType: 'ArrayBuffer', data: 'AAEC' }, 1, 0);
  assert.ok(got[0][0] instanceof ArrayBuffer);
  assert.deepStrictEqual([...new Uint8Array(got[0][0])], [0, 1, 2]);

  page.exec.nativeCallback(id, 1, { LMRType: 'MultiPart', messages: [{ LMRType: 'ArrayBuffer', data: '' }, 'x', 5] }, 0, 0);
  const [buffer, x, five] = got[1];
  assert.ok(buffer instanceof ArrayBuffer);
  assert.strictEqual(buffer.byteLength, 0);
  assert.deepStrictEqual([x, five], ['x', 5]);

  for (const text of ['', 'AA==', 'AAE=', 'AAEC', '/w==']) {
    assert.strictEqual(page.exec.toBase64(page.exec.fromBase64(text)), text);
  }
  assert.strictEqual(page.exec.fromBase64('AA EC'), null);
});

test('bytes sent apart are fetched once; what native code sends meanwhile waits its turn', async () => {
  const page = loadPage();
  const fetches = {}; // url -> settle function
  const fetched = [];
  page.window.fetch = (url) => new Promise((resolve, reject) => {
    fetched.push(url);
    fetches[url] = (bytes) => (bytes === undefined ? reject(new Error('gone'))
      : resolve({ ok: bytes !== null, arrayBuffer: async () => new Uint8Array(bytes).buffer }));
  });
  const ref = (name) => ({ LMRType: 'ArrayBuffer', url: 'lmrbytes://localhost/' + name });
  const got = [];
  const read = (name) => page.lumora.exec((m) => got.push([name, m]), (e) => got.push([name, 'fail', e]), 'File', 'r', []);
  const a = read('a'), b = read('b'), d = read('d'), e = read('e');

  page.exec.nativeCallback(a, 1, ref('A'), 0, 0);
  page.exec.nativeCallback(b, 9, { code: 1 }, 0, 0);
  page.exec.nativeEvalAndFetch(() => got.push(['event']));
  page.exec.nativeCallback(d, 1, ref('D'), 0, 0);
  page.exec.nativeCallback('Gone1', 1, ref('G'), 0, 0); // no callback: fetched all the same
  page.exec.nativeCallback(e, 1, ref('E'), 0, 0);
  assert.deepStrictEqual(fetched, ['A', 'D', 'G', 'E'].map((n) => 'lmrbytes://localhost/' + n));
  assert.deepStrictEqual(got, []);

  fetches['lmrbytes://localhost/D']([0, 255, 0]);
  await nextTurn();
  assert.deepStrictEqual(got, []); // behind A
  fetches['lmrbytes://localhost/A']([]);
  fetches['lmrbytes://localhost/G']([1]);
  fetches['lmrbytes://localhost/E'](null); // not found: the message stays as it came
  await nextTurn();
  assert.deepStrictEqual(got.map((g) => g[0]), ['a', 'b', 'event', 'd', 'e']);
  assert.ok(got[0][1] instanceof ArrayBuffer && got[0][1].byteLength === 0);
  assert.deepStrictEqual(got[1], ['b', 'fail', { code: 1 }]);
  assert.deepStrictEqual([...new Uint8Array(got[3][1])], [0, 255, 0]);
  assert.deepStrictEqual(got[4][1], ref('E'));

  // Nothing waits any more: results go straight to their callbacks again.
  const f = read('f');
  page.exec.nativeCallback(f, 1, 'now', 0, 0);
  assert.deepStrictEqual(got[5], ['f', 'now']);
});

test('bytes whose fetch is refused are asked for by message and still arrive in order', async () => {
  for (const withHandler of [true, false]) {
    const page = loadPage({ withHandler });
    page.window.fetch = () => Promise.reject(new TypeError('refused by the page\'s policy'));
    const ref = (name) => ({ LMRType: 'ArrayBuffer', url: 'lmrbytes://localhost/' + name });
    const got = [];
    const read = (name) => page.lumora.exec((m) => got.push([name, m]), null, 'File', 'r', []);
    const a = read('a'), b = read('b'), c = read('c');
    page.exec.nativeCallback(a, 1, ref('A'), 0, 0);
    page.exec.nativeCallback(b, 1, ref('B'), 0, 0);
    page.exec.nativeCallback(c, 1, 'plain', 0, 0);
    await nextTurn();
    if (!withHandler) {
      // Nobody to ask: the messages stay as they came, in order.
      assert.deepStrictEqual(got, [['a', ref('A')], ['b', ref('B')], ['c', 'plain']]);
      continue;
    }
    assert.deepStrictEqual(page.bodies.slice(-2), [{ LMRBytes: ref('A').url }, { LMRBytes: ref('B').url }]);
    page.exec.nativeBytes(ref('B').url, null); // native code had none: stays as it came
    page.exec.nativeBytes('lmrbytes://localhost/unknown', 'AA==');
    assert.deepStrictEqual(got, []); // behind A
    page.exec.nativeBytes(ref('A').url, 'AP8=');
    assert.deepStrictEqual(got.map((g) => g[0]), ['a', 'b', 'c']);
    assert.deepStrictEqual([...new Uint8Array(got[0][1])], [0, 255]);
    assert.deepStrictEqual(got[1][1], ref('B'));
    page.exec.nativeBytes(ref('A').url, 'AP8='); // answered once
    assert.strictEqual(got.length, 3);
  }
});

test('without a message handler commands wait for nativeFetchMessages; evaluations fetch them too', () => {
  const page = loadPage({ withHandler: false });
  assert.strictEqual(page.exec.nativeFetchMessages(), '');
  page.lumora.exec(null, null, 'A', 'one', []);
  assert.deepStrictEqual(JSON.parse(page.exec.nativeFetchMessages()), [[null, 'A', 'one', []]]);
  assert.strictEqual(page.exec.nativeFetchMessages(), '');

  const batch = page.exec.nativeEvalAndFetch(() => page.lumora.exec(null, null, 'B', 'two', []));
  assert.deepStrictEqual(JSON.parse(batch), [[null, 'B', 'two', []]]);
  assert.throws(() => page.exec.nativeEvalAndFetch(() => { throw new Error('boom'); }), /boom/);
});

test('without a handler in its own world the page sends through the bridge event, in order', async () => {
  const page = loadPage({ withHandler: false, bridgeListening: true });
  const id = page.lumora.exec(() => {}, null, 'A', 'one', [1]);
  page.lumora.exec(null, null, 'B', 'two', []);
  assert.deepStrictEqual(page.posted, [[id, 'A', 'one', [1]], [null, 'B', 'two', []]]);
  assert.ok(page.bodies.every((body) => typeof body === 'string'));
  assert.strictEqual(page.exec.nativeFetchMessages(), '');
  // Commands issued while native code calls in still go back as its answer.
  const batch = page.exec.nativeCallback(id, 1, 'x', 0, 0) + page.exec.nativeEvalAndFetch(() => page.lumora.exec(null, null, 'C', 'three', []));
  assert.deepStrictEqual(JSON.parse(batch), [[null, 'C', 'three', []]]);
  assert.strictEqual(page.posted.length, 2);

  // A document nobody takes the event on (no bridge for it) keeps its commands for nativeFetchMessages.
  const alone = loadPage({ withHandler: false });
  alone.lumora.exec(null, null, 'D', 'four', []);
  assert.deepStrictEqual(alone.posted, []);
  assert.deepStrictEqual(JSON.parse(alone.exec.nativeFetchMessages()), [[null, 'D', 'four', []]]);
});

test('commands issued while native code calls in go back as its answer, in order', async () => {
  const page = loadPage();
  const next = page.lumora.exec(() => {
    page.lumora.exec(null, null, 'A', 'one', [1]);
    page.lumora.exec(null, null, 'A', 'two', [2]);
  }, null, 'S', 'first', []);
  assert.strictEqual(page.bodies.length, 1); // only the first command was posted
  const answer = page.exec.nativeCallback(next, 1, null, 0, 0);
  assert.deepStrictEqual(JSON.parse(answer), [[null, 'A', 'one', [1]], [null, 'A', 'two', [2]]]);
  assert.strictEqual(page.bodies.length, 1);
  // The answer has not left yet: a command issued now waits for the next task.
  page.lumora.exec(null, null, 'A', 'held', []);
  assert.strictEqual(page.bodies.length, 1);
  await nextTurn();
  assert.deepStrictEqual(page.posted[1], [null, 'A', 'held', []]);
  page.lumora.exec(null, null, 'A', 'after', []); // outside a native call: posted at once
  assert.deepStrictEqual(page.posted[2], [null, 'A', 'after', []]);

  // An answer stays below the size that native code decodes off its main thread: once
  // a command does not fit, what waits is posted first and the rest follows.
  const big = 'x'.repeat(5000);
  const id = page.lumora.exec(() => {
    page.lumora.exec(null, null, 'B', 'small', []);
    page.lumora.exec(null, null, 'B', 'big', [big]);
    page.lumora.exec(null, null, 'B', 'later', []);
  }, null, 'S', 'second', []);
  assert.strictEqual(page.exec.nativeCallback(id, 1, null, 0, 0), '');
  assert.deepStrictEqual(page.posted.slice(4).map((e) => e[2]), ['small', 'big', 'later']);

  // A native evaluation that throws answers nothing: what waits is posted.
  assert.throws(() => page.exec.nativeEvalAndFetch(() => {
    page.lumora.exec(null, null, 'C', 'kept', []);
    throw new Error('boom');
  }), /boom/);
  assert.deepStrictEqual(page.posted.at(-1), [null, 'C', 'kept', []]);
  // Each native call starts answering again.
  assert.deepStrictEqual(JSON.parse(page.exec.nativeEvalAndFetch(() => page.lumora.exec(null, null, 'D', 'd', []))),
                         [[null, 'D', 'd', []]]);

  // Without a handler, an entry that JSON cannot write is refused at once.
  const off = loadPage({ withHandler: false });
  const cyclic = {};
  cyclic.self = cyclic;
  assert.throws(() => off.lumora.exec(null, null, 'E', 'e', [cyclic]), TypeError);
  assert.strictEqual(off.exec.nativeFetchMessages(), '');
});

// Native code receives an answer with the reply to its call, which leaves the page once
// the task has finished (promise reactions included); messages arrive as they are
// posted. Whatever script issues must arrive in the order it was issued.
test('commands issued after a native call reach native code behind its answer', async () => {
  const page = loadPage();
  const arrived = []; // actions in the order native code receives them
  page.window.webkit.messageHandlers.lumora.postMessage = (m) => arrived.push(JSON.parse(m)[2]);
  // Runs `call` as a task of its own, as WebKit runs an evaluation; its answers (one, or
  // an array for joined calls) arrive when the task is over.
  const nativeTask = (call) => new Promise((resolve) => setTimeout(() => {
    let answers;
    setTimeout(() => {
      for (const answer of [].concat(answers)) if (answer) arrived.push(...JSON.parse(answer).map((e) => e[2]));
      resolve();
    }, 0);
    answers = call();
  }, 0));
  const send = (action, args = []) => page.lumora.exec(null, null, 'N', action, args);
  const react = (name) => {
    send('A' + name);
    (async () => { await null; send('B' + name); })().then(() => send('C' + name));
  };

  for (let round = 0; round < 3; round++) {
    const id = page.lumora.exec(() => react(round), null, 'S', 'go', []);
    arrived.length = 0;
    await nativeTask(() => page.exec.nativeCallback(id, 1, null, 0, 0));
    await nextTurn();
    assert.deepStrictEqual(arrived, ['A' + round, 'B' + round, 'C' + round]);
  }

  // Two results in one evaluation: the second's command is too large for an answer
  // and must not pass the first's answer, nor may what follows.
  const first = page.lumora.exec(() => send('one'), null, 'S', 'a', []);
  const second = page.lumora.exec(() => { send('big', ['x'.repeat(5000)]); send('two'); react('!'); }, null, 'S', 'b', []);
  arrived.length = 0;
  await nativeTask(() => [page.exec.nativeCallback(first, 1, null, 0, 0), page.exec.nativeCallback(second, 1, null, 0, 0)]);
  await nextTurn();
  assert.deepStrictEqual(arrived, ['one', 'big', 'two', 'A!', 'B!', 'C!']);
});

test('a throwing callback is logged and does not break the bridge', () => {
  const page = loadPage();
  const id = page.lumora.exec(() => { throw new Error('bad'); }, null, 'S', 'a', []);
  assert.strictEqual(page.exec.nativeCallback(id, 1, null, 0, 0), '');
  assert.match(page.logs[0], /bad/);
});

test('document events carry their data; deviceready reaches late listeners', async () => {
  const page = loadPage();
  const seen = [];
  page.document.addEventListener('pause', (e) => seen.push([e.type, e.extra]));
  page.lumora.fireDocumentEvent('pause', { extra: 7 }, true);
  page.lumora.fireDocumentEvent('resume');
  assert.deepStrictEqual(seen, [['pause', 7]]);

  page.lumora.holdDeviceReady('device');
  page.document.addEventListener('deviceready', () => seen.push('early'));
  page.document.dispatchEvent(new Event('DOMContentLoaded'));
  await nextTurn();
  assert.strictEqual(page.lumora.isDeviceReady(), false); // still held
  page.lumora.releaseDeviceReady('device');
  assert.deepStrictEqual(seen.slice(1), ['early']);

  page.document.addEventListener('deviceready', (e) => seen.push('late ' + e.type));
  page.document.addEventListener('deviceready', { handleEvent: () => seen.push('object') });
  await nextTurn();
  assert.deepStrictEqual(seen.slice(1), ['early', 'late deviceready', 'object']);

  // Late listeners run once each, as the document counts them, and not once removed.
  const calls = { twice: 0, removed: 0, capture: 0 };
  const twice = () => calls.twice++;
  const removed = () => calls.removed++;
  const capture = () => calls.capture++;
  for (let i = 0; i < 100; i++) page.document.addEventListener('deviceready', twice);
  page.document.addEventListener('deviceready', removed);
  page.document.removeEventListener('deviceready', removed);
  page.document.addEventListener('deviceready', capture, true);
  page.document.addEventListener('deviceready', capture, { capture: true });
  page.document.addEventListener('deviceready', capture, false);
  await nextTurn();
  await nextTurn();
  assert.deepStrictEqual(calls, { twice: 1, removed: 0, capture: 2 });
});

test('a page that has already loaded still gets deviceready', async () => {
  const page = loadPage({ readyState: 'complete' });
  await nextTurn();
  assert.strictEqual(page.lumora.isDeviceReady(), true);
});

test('deviceready waits until the surroundings have copied the page\'s own style sheets', async () => {
  const page = loadPage();
  let settle = null;
  page.window.__lumoraWhenSheetsCopied = (callback) => { settle = callback; return true; };
  page.document.dispatchEvent(new Event('DOMContentLoaded'));
  await nextTurn();
  assert.strictEqual(page.lumora.isDeviceReady(), false);
  assert.strictEqual(typeof settle, 'function');
  page.window.__lumoraWhenSheetsCopied = () => false; // nothing more pending
  settle();
  assert.strictEqual(page.lumora.isDeviceReady(), true);
});
