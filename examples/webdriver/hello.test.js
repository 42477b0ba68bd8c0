// An end-to-end test of examples/hello written as any app's test would be: a WebDriver
// client (selenium-webdriver) starts the app in Lumora through WebKitWebDriver, taps the
// button and checks the page's answer, then sends a push with `lumora sim` and waits for
// the page to show it. examples/webdriver/run starts everything with one command.
//
// Environment (run sets it): WEBDRIVER_URL (the WebKitWebDriver service), LUMORA (the
// lumora program), APP (the app bundle folder).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const { Builder, By, until } = require('selenium-webdriver');

const lumora = process.env.LUMORA;
const app = process.env.APP;

// `lumora sim --app` takes the app's bundle identifier: CFBundleIdentifier in its Info.plist.
function bundleIdentifier(bundle) {
  const plist = fs.readFileSync(`${bundle}/Info.plist`, 'utf8');
  return /<key>CFBundleIdentifier<\/key>\s*<string>([^<]+)<\/string>/.exec(plist)[1];
}

// WebKitGTK 6.0 answers WebDriver's element click with "unsupported operation" (it has
// no input of its own for GTK 4): the button is then tapped from script.
async function tap(driver, element) {
  try {
    await element.click();
  } catch (e) {
    if (e.name !== 'UnsupportedOperationError') throw e;
    await driver.executeScript('arguments[0].click();', element);
  }
}

test('hello answers a tap and shows a push', async () => {
  const driver = await new Builder()
    .usingServer(process.env.WEBDRIVER_URL)
    .withCapabilities({
      browserName: 'lumora',
      'webkitgtk:browserOptions': { binary: lumora, args: ['run', app, '--automation'] },
    })
    .build();
  try {
    await driver.wait(until.elementLocated(By.css('#status.ready')), 20000);
    await tap(driver, await driver.findElement(By.id('ask')));
    const answer = await driver.findElement(By.id('answer'));
    await driver.wait(until.elementTextMatches(answer, /iPhone/), 10000);
    assert.match(await answer.getText(), /^This is an iPhone\S+ on iOS [\d.]+\.$/);

    execFileSync(lumora, ['sim', '--app', bundleIdentifier(app), 'push',
                          JSON.stringify({ id: 'hello-1', body: 'Hello from lumora sim' })]);
    const push = await driver.wait(until.elementLocated(By.css('#pushes li')), 10000);
    assert.equal(await push.getText(), 'Push: Hello from lumora sim');
  } finally {
    await driver.quit();  // the app quits with the session
  }
});
