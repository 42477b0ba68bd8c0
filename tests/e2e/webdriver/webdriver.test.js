// A WebDriver client (selenium-webdriver) drives a Lumora app through WebKitWebDriver:
// the session starts on the app's own page with its plugins live, the client reads and
// changes the page, calls a plugin through lumora.exec, takes a screenshot, reaches the
// in-app browser's window, and `lumora sim` plays the device (a push, a call, the network)
// while the session runs. Ending the session quits the app cleanly with its data kept.
//
// Environment: LUMORA_PROGRAM (the lumora program), LUMORA_SOURCE_DIR (the checkout, for
// scripts/setup-webdriver-client), LUMORA_WEBDRIVER_CLIENT (optional: the client's folder).
// Needs a display; exits 77 (skipped) without WebKitWebDriver, node's client or a display.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { createRequire } = require('node:module');

const SKIP = 77;
function skip(reason) {
  console.log(`skipped: ${reason}`);
  process.exit(SKIP);
}

const lumora = process.env.LUMORA_PROGRAM;
if (!lumora || !fs.existsSync(lumora)) skip('LUMORA_PROGRAM does not name the lumora program');
if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) skip('no display');
const driverProgram = spawnSync('sh', ['-c', 'command -v WebKitWebDriver']).stdout.toString().trim();
if (!driverProgram) skip('WebKitWebDriver is not installed (Debian package webkit2gtk-driver)');

function clientFolder() {
  if (process.env.LUMORA_WEBDRIVER_CLIENT) return process.env.LUMORA_WEBDRIVER_CLIENT;
  const script = path.join(process.env.LUMORA_SOURCE_DIR || '', 'scripts', 'setup-webdriver-client');
  const run = spawnSync('bash', [script], { encoding: 'utf8' });
  return run.status === 0 ? run.stdout.trim() : '';
}
let webdriver;
try {
  webdriver = createRequire(path.join(clientFolder(), 'node_modules', 'x.js'))('selenium-webdriver');
} catch (e) {
  skip(`the WebDriver client cannot be loaded (scripts/setup-webdriver-client): ${e.message}`);
}
const { Builder, By, until } = webdriver;

const ID = 'org.lumora.e2e.webdriver';
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-webdriver-'));
const runtime = path.join(dir, 'run');
fs.mkdirSync(runtime, { mode: 0o700 });
const data = path.join(dir, 'data');
const app = path.join(dir, 'App');
// GTK's accessibility would ask for a session bus, which Xvfb does not bring.
const env = { ...process.env, XDG_RUNTIME_DIR: runtime, GTK_A11Y: 'none' };

// The app: a button and a field that answer on the page, the pushes, calls and notes
// the device brings, and a second page to navigate to.
const PAGE = `
<main>
  <button id="tap" type="button">Tap</button>
  <input id="name" autocomplete="off">
  <p id="answer"></p>
  <ul id="events"></ul>
  <a id="next" href="second.html">Next</a>
</main>
<script>
  function shown(text) {
    var item = document.createElement('li');
    item.textContent = text;
    document.getElementById('events').appendChild(item);
  }
  document.getElementById('tap').addEventListener('click', function () {
    document.getElementById('answer').textContent = 'Hello, ' + (document.getElementById('name').value || 'nobody');
  });
  document.addEventListener('deviceready', function () {
    var fail = function (e) { shown('fail:' + e); };
    window.deviceIsReady = true;
    FirebasePlugin.onMessageReceived(function (m) { shown('push:' + m.id + ':' + (m.body || '')); }, fail);
    plugins.CallObserver.on('incoming', function (state) { shown('call:' + state); }, fail);
    FirebasePlugin.listenToFirestoreCollection(function (event) {
      if (!event.documents) return;
      Object.keys(event.documents).forEach(function (id) { shown('note:' + event.documents[id].snapshot.text); });
    }, fail, 'notes');
  });
</script>`;

function createApp() {
  execFileSync(lumora, ['create', app, '--id', ID, '--name', 'WebDriver'], { env });
  const index = path.join(app, 'www', 'index.html');
  const html = fs.readFileSync(index, 'utf8');
  fs.writeFileSync(index, html.replace('<body>', '<body>' + PAGE));
  fs.writeFileSync(path.join(app, 'www', 'second.html'),
                   '<!doctype html><title>Second</title><p id="where">second page</p><a id="back" href="index.html">Back</a>');
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Calls `probe` until it answers something truthy; its answer, or a failure after `ms`.
async function eventually(probe, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const answer = await probe();
    if (answer) return answer;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// WebKitWebDriver on a free port of the loopback, with the lines it and the programs it
// starts (the app's console) print.
class Driver {
  async start() {
    this.port = await freePort();
    this.lines = [];
    this.process = spawn(driverProgram, [`--port=${this.port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    for (const stream of [this.process.stdout, this.process.stderr]) {
      let rest = '';
      stream.on('data', (chunk) => {
        const parts = (rest + chunk.toString()).split('\n');
        rest = parts.pop();
        for (const line of parts) this.lines.push({ at: Date.now(), line });
      });
    }
    this.url = `http://127.0.0.1:${this.port}`;
    await eventually(async () => {
      try {
        return (await fetch(`${this.url}/status`)).ok;
      } catch {
        return false;
      }
    }, 'WebKitWebDriver to listen');
  }
  lineAfter(text, since) {
    return this.lines.find((l) => l.at >= since && l.line.includes(text));
  }
  transcript() {
    return this.lines.map((l) => l.line).join('\n');
  }
  stop() {
    if (this.process && this.process.exitCode === null) this.process.kill('SIGTERM');
  }
}

function capabilities() {
  return {
    browserName: 'lumora',
    'webkitgtk:browserOptions': { binary: lumora, args: ['run', app, '--data-dir', data, '--automation'] },
  };
}

function sim(...args) {
  return spawnSync(lumora, ['sim', '--app', ID, ...args], { env, encoding: 'utf8' });
}

function simOK(...args) {
  const run = sim(...args);
  assert.equal(run.status, 0, `lumora sim ${args.join(' ')}: ${run.stdout}${run.stderr}`);
  return run.stdout;
}

function appSockets() {
  const folder = path.join(runtime, 'lumora');
  return fs.existsSync(folder) ? fs.readdirSync(folder).filter((f) => f.endsWith('.sock')) : [];
}

async function eventsOf(driver) {
  return driver.executeScript(
    "return Array.prototype.map.call(document.querySelectorAll('#events li'), function (li) { return li.textContent; });");
}

// A tap: the client's own click where WebKit offers input; WebKitGTK 6.0 answers that
// with "unsupported operation", and the page is then tapped from script.
async function tap(driver, element) {
  try {
    await element.click();
    return 'input';
  } catch (e) {
    if (e.name !== 'UnsupportedOperationError') throw e;
    await driver.executeScript('arguments[0].click();', element);
    return 'script';
  }
}

// Typing: the client's keys where WebKit offers input, otherwise WebKit's editor inserts
// the text into the focused field (input events as typing gives them).
async function type(driver, element, text) {
  try {
    await element.sendKeys(text);
    return 'input';
  } catch (e) {
    if (e.name !== 'UnsupportedOperationError') throw e;
    await driver.executeScript("arguments[0].focus(); document.execCommand('insertText', false, arguments[1]);",
                               element, text);
    return 'script';
  }
}

const driver = new Driver();
after(() => {
  driver.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('a WebDriver client drives a Lumora app with the device beside it', async (t) => {
  createApp();
  await driver.start();

  // The time `lumora run` takes to reach deviceready on its own, beside the time a
  // session takes to start, in the same run (printed, not judged).
  const plain = spawn(lumora, ['run', app, '--data-dir', path.join(dir, 'plain')], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const plainStart = Date.now();
  const readyAfter = await new Promise((resolve) => {
    let out = '';
    plain.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('[log] deviceready')) resolve(Date.now() - plainStart);
    });
    plain.on('exit', () => resolve(-1));
  });
  plain.kill('SIGTERM');
  await new Promise((r) => (plain.exitCode === null ? plain.on('exit', r) : r()));
  assert.ok(readyAfter > 0, 'lumora run reached deviceready');

  const sessionStart = Date.now();
  const session = await new Builder().usingServer(driver.url).withCapabilities(capabilities()).build();
  const sessionTook = Date.now() - sessionStart;
  try {
    await t.test('the session starts on the app page with its plugins live', async () => {
      assert.equal((await session.getCapabilities()).get('browserName'), 'lumora');
      assert.equal(await session.getTitle(), 'WebDriver');
      const status = await session.wait(until.elementLocated(By.css('#status.ready')), 20000);
      assert.equal(await status.getText(), 'Ready.');
      const ready = driver.lineAfter('[log] deviceready', sessionStart);
      console.log(`timing: lumora run reached deviceready after ${readyAfter} ms; a WebDriver session started ` +
                  `after ${sessionTook} ms (its page's deviceready after ${ready ? ready.at - sessionStart : '?'} ms); ` +
                  `load ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
    });

    await t.test('find elements, tap, type, read text and attributes', async () => {
      const name = await session.findElement(By.id('name'));
      const how = await type(session, name, 'Ada');
      assert.equal(await name.getAttribute('value'), 'Ada');
      await tap(session, await session.findElement(By.css('button#tap')));
      assert.equal(await session.findElement(By.id('answer')).getText(), 'Hello, Ada');
      assert.equal(await session.findElement(By.linkText('Next')).getAttribute('href'), `file://${app}/www/second.html`);
      assert.equal((await session.findElements(By.css('#events li'))).length, 0);
      console.log(`input: ${how}`);
    });

    await t.test('script runs in the page and reaches a plugin through lumora.exec', async () => {
      assert.equal(await session.executeScript('return document.title + ":" + (1 + 2);'), 'WebDriver:3');
      const info = await session.executeAsyncScript(`
        var done = arguments[arguments.length - 1];
        lumora.exec(function (info) { done(info); }, function (e) { done({ failed: e }); }, 'Device', 'getDeviceInfo', []);`);
      assert.equal(info.failed, undefined);
      assert.equal(info.platform, 'iOS');
      assert.equal(info.model, 'iPhone12,8');
    });

    await t.test('a screenshot shows the app', async () => {
      const png = Buffer.from(await session.takeScreenshot(), 'base64');
      assert.equal(png.subarray(1, 4).toString(), 'PNG');
      const width = png.readUInt32BE(16), height = png.readUInt32BE(20);
      assert.ok(width > 100 && height > 100, `${width}x${height}`);
    });

    await t.test('lumora sim reaches the same app: a push, a call, the network', async () => {
      simOK('push', JSON.stringify({ id: 'p1', body: 'From the device' }));
      simOK('call', 'incoming', '--id', 'c1');
      simOK('network', 'offline');
      simOK('firestore', 'set', 'notes/n1', JSON.stringify({ text: 'written while offline' }));
      simOK('network', 'online');
      const events = await eventually(async () => {
        const list = await eventsOf(session);
        return ['push:p1:From the device', 'call:incoming', 'note:written while offline'].every((e) => list.includes(e)) && list;
      }, 'the push, the call and the note on the page');
      assert.ok(!events.some((e) => e.startsWith('fail:')), events.join('\n'));
    });

    await t.test('navigate within the app and back', async () => {
      await session.findElement(By.id('next')).getAttribute('href').then((href) => session.get(href));
      assert.equal(await session.findElement(By.id('where')).getText(), 'second page');
      await session.navigate().back();
      await session.wait(until.elementLocated(By.css('#status.ready')), 20000);
      assert.equal(await session.getTitle(), 'WebDriver');
    });

    await t.test("the in-app browser's window, and back", async () => {
      const appWindow = await session.getWindowHandle();
      await session.executeScript(`window.browser = InAppBrowser.open('second.html', '_blank', 'location=yes');`);
      const handles = await eventually(async () => {
        const all = await session.getAllWindowHandles();
        return all.length === 2 && all;
      }, "the in-app browser's window handle");
      const browserWindow = handles.find((h) => h !== appWindow);
      await session.switchTo().window(browserWindow);
      const where = await session.wait(until.elementLocated(By.id('where')), 20000);
      assert.equal(await where.getText(), 'second page');
      await session.switchTo().window(appWindow);
      assert.equal(await session.getTitle(), 'WebDriver');
      await session.executeScript('window.browser.close();');
      await eventually(async () => (await session.getAllWindowHandles()).length === 1, 'the in-app browser to close');
    });

    await t.test('a note written through the page is saved in the app', async () => {
      const saved = await session.executeAsyncScript(`
        var done = arguments[arguments.length - 1];
        FirebasePlugin.setDocumentInFirestoreCollection('kept', { text: 'kept' }, 'notes', false,
          function () { done('saved'); }, function (e) { done('failed:' + e); });`);
      assert.equal(saved, 'saved');
    });
  } finally {
    await session.quit();
  }

  await t.test('ending the session quits the app cleanly and keeps its data', async () => {
    // A clean end removes the app's socket for lumora sim (a killed app leaves it).
    await eventually(() => appSockets().length === 0, 'the app to quit', 20000);
    const second = await new Builder().usingServer(driver.url).withCapabilities(capabilities()).build();
    try {
      // The session may begin while the start page still loads: a script run then dies with
      // the document it ran in. Wait for the page's own sign that it is ready, as above.
      await second.wait(until.elementLocated(By.css('#status.ready')), 20000);
      const note = await second.executeAsyncScript(`
        var done = arguments[arguments.length - 1];
        function fetch() {
          FirebasePlugin.fetchDocumentInFirestoreCollection('kept', 'notes',
            function (doc) { done(doc.text); }, function (e) { done('failed:' + e); });
        }
        if (window.deviceIsReady) fetch(); else document.addEventListener('deviceready', fetch);`);
      assert.equal(note, 'kept');
    } finally {
      await second.quit();
    }
    await eventually(() => appSockets().length === 0, 'the second app to quit', 20000);
  });
});
