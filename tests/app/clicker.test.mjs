// The team's mini-game in the real window under Xvfb, against the local network: a staff account
// opens the tab, strokes Pikachu with the pointer and with Space, buys a guardian and sees the
// counter move; the save reaches the launcher page's storage; screenshots of the main view, the
// evolution cinematic and the options panel. Run by ctest with QS_LAUNCHER_BIN and QS_DEVNET_BIN.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { launcherOnLocalNetwork, waitFor, sleep } from './harness.mjs';

let session = null;
let driver = null;

before(async () => {
  session = await launcherOnLocalNetwork('qs-clicker-');
  ({ driver } = session);
});

after(async () => {
  if (session) await session.close();
});

const js = (body, ...args) => driver.executeScript(body, ...args);
const shot = (name) => session.shot(name);
const fill = (id, value) =>
  js('const f = document.getElementById(arguments[0]); f.value = arguments[1]; f.dispatchEvent(new Event("input"));', id, value);
const game = (expr) => js(`return (() => { const g = window.__glimmer.game(); return ${expr}; })()`);
const human = () => sleep(170 + Math.floor(Math.random() * 120)); // 3.4 to 5.9 strokes a second

test('a staff account opens the mini-game tab and plays it', async () => {
  assert.equal(await js('return document.getElementById("btn-clicker").offsetParent === null'), true, 'hidden before sign-in');
  await js('document.getElementById("profile-pill").click()');
  await fill('pseudo', 'admindev');
  await fill('password', 'motdepasse');
  await js('document.getElementById("btn-login").click()');
  await waitFor(async () => !(await js('return document.getElementById("rail-equipe").hidden')), 'the team section', 20000);
  await js('document.getElementById("btn-clicker").click()');
  assert.equal(await js('return document.getElementById("crumb-current").textContent'), 'Mini-jeux (bêta)');

  await driver.switchTo().frame(await driver.findElement({ id: 'clicker-frame' }));
  await waitFor(() => js('return document.documentElement.dataset.ready || null'), 'the game to start', 20000);
  assert.equal(await js('return document.documentElement.dataset.ready'), 'relay');
  assert.equal(await js('return document.getElementById("bank").textContent'), '0');

  // Pointer strokes, then Space from the keyboard, at a human pace.
  const pika = await driver.findElement({ id: 'pika' });
  for (let k = 0; k < 6; k++) {
    await pika.click();
    await human();
  }
  assert.equal(await game('g.s.clicks'), 6);
  for (let k = 0; k < 12; k++) {
    await driver.actions().sendKeys(Key.SPACE).perform();
    await human();
  }
  assert.equal(await game('g.s.clicks'), 18);
  const bank = await game('g.s.e');
  assert.ok(bank >= 18, String(bank));
  await waitFor(async () => (await js('return document.getElementById("bank").textContent')) === String(Math.floor(bank)), 'the counter');

  // Buy a Magicarpe: the bank drops by 15 and the ranch starts producing.
  await driver.findElement({ css: '.g-row[data-g="0"]' }).click();
  assert.equal(await game('g.s.owned[0]'), 1);
  const after = await game('g.s.e');
  assert.ok(after >= bank - 15 && after < bank - 14, String(after)); // plus what it made since
  await waitFor(async () => /^Production : 0,1 \/s$/.test(await js('return document.getElementById("prod").textContent')), 'the production line');
  const shown = await js('return document.getElementById("bank").textContent');
  await waitFor(async () => (await game('g.s.e')) >= bank - 15 + 1, 'a spark of production', 20000);
  await waitFor(async () => (await js('return document.getElementById("bank").textContent')) !== shown, 'the counter to move');
  await shot('clicker-main');

  // The save reaches the launcher page's local storage (the game saves every few seconds).
  await driver.switchTo().defaultContent();
  await waitFor(async () => JSON.parse(await js('return localStorage.getItem("rae_mockup2c")'))?.owned?.[0] === 1,
    'the save in the launcher page', 60000);
  const stored = JSON.parse(await js('return localStorage.getItem("rae_mockup2c")'));
  assert.equal(stored.clicks, 18);
  assert.equal(stored.owned[0], 1);
});

test('the evolution cinematic and the options panel', async () => {
  await driver.switchTo().frame(await driver.findElement({ id: 'clicker-frame' }));
  await js('window.__glimmer.game().s.life = 8e9');
  await sleep(700);
  await driver.findElement({ id: 'evo-btn' }).click();
  await driver.findElement({ css: '#modal-actions .btn:last-child' }).click();
  await waitFor(async () => (await js('return document.getElementById("cine-title").textContent')) === 'Raichu !', 'the title', 30000);
  await sleep(300); // the title fades in
  await shot('clicker-cinematic');
  await waitFor(async () => await js('return document.getElementById("cine").hidden'), 'the end of the cinematic', 30000);
  assert.equal(await game('g.s.earned'), 2);
  assert.equal(await js('return document.getElementById("pane-eclats").classList.contains("active")'), true);

  await driver.findElement({ id: 'btn-options' }).click();
  await driver.findElement({ id: 'opt-flash' }).click();
  await shot('clicker-options');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  assert.equal(await js('return document.getElementById("options").hidden'), true);
  await driver.switchTo().defaultContent();
  assert.equal(JSON.parse(await js('return localStorage.getItem("rae_opts")')).flash, false);
});
