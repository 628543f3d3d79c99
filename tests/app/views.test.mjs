// Library, news and shop views in the real window against the local network (quillstone-devnet):
// the shop's sections and an offer that ends while shown, article cards, live pills, the reader,
// image requests while switching views, and the same views with the site down.
// Run by ctest with QS_LAUNCHER_BIN and QS_DEVNET_BIN set. The local network appends every
// picture request it receives to images.log in its folder: that log, and the web view's own
// resource timing entries, tell which pictures were asked for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { openWindow, sleep, startLocalNetwork, waitFor } from './harness.mjs';

const BIN = process.env.QS_LAUNCHER_BIN;
const DEVNET = process.env.QS_DEVNET_BIN;
const SHOTS = process.env.QS_SCREENSHOTS_DIR || path.join(os.tmpdir(), 'quillstone-app-screenshots');

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-views-'));
const running = [];

async function startNetwork(name, args = []) {
  const dir = path.join(root, name);
  running.push({ proc: (await startLocalNetwork(DEVNET, dir, args)).proc });
  return dir;
}

async function startWindow(netDir, name) {
  const w = await openWindow({
    binary: BIN,
    env: {
      ...process.env,
      QUILLSTONE_DEVNET: path.join(netDir, 'devnet.json'),
      QUILLSTONE_DATA_DIR: path.join(root, name),
      QUILLSTONE_NO_DISCORD: '1',
    },
    scriptTimeout: 20000,
  });
  running.push(w);
  return w.driver;
}

async function stopAll() {
  for (const r of running.splice(0).reverse()) {
    if (r.driver) await r.driver.quit().catch(() => {});
    if (r.driverProcess) r.driverProcess.kill('SIGTERM');
    if (r.proc) r.proc.kill('SIGTERM');
  }
}

let netDir = null;
let driver = null;
before(async () => {
  netDir = await startNetwork('net');
  driver = await startWindow(netDir, 'data');
});
after(async () => {
  await stopAll();
  fs.rmSync(root, { recursive: true, force: true });
});

const js = (body, ...args) => driver.executeScript(body, ...args);
const texts = (sel) => js('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)', sel);
const click = (sel) => js('document.querySelector(arguments[0]).click()', sel);
const shot = async (name) => {
  fs.mkdirSync(SHOTS, { recursive: true });
  fs.writeFileSync(path.join(SHOTS, name + '.png'), Buffer.from(await driver.takeScreenshot(), 'base64'));
};
const imageLog = (dir = netDir) => {
  try {
    return fs.readFileSync(path.join(dir, 'images.log'), 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
};
// The web view's own log of loaded resources.
const resourceLog = () => js("return performance.getEntriesByType('resource').map((e) => e.name)");

test('the shop shows the feed\'s sections; the flash offer drops when it ends, the untrusted pictures are never asked for', async () => {
  await click('.rail [data-tab="boutique"]');
  await waitFor(async () => (await texts('.shop-section-head h3')).includes('Offre éclair'), 'the shop sections', 20000);
  assert.deepEqual(await texts('.shop-section-head h3'), ['Ticket du jour', 'Offre éclair', 'Grades', 'Packs']);
  const names = await texts('.offer-name');
  assert.ok(!names.includes('Pack premium'), 'the ended offer is not shown');
  assert.equal(names.length, 8, names.join(', '));
  assert.match((await texts('.countdown'))[0], /^Fin dans 00 h 00 min \d\d s$/);
  await waitFor(async () => (await js('return [...document.querySelectorAll(".offer-art img")].every((i) => i.complete)')), 'pictures');
  await shot('vues-boutique');

  await waitFor(async () => !(await texts('.shop-section-head h3')).includes('Offre éclair'), 'the flash offer to end', 60000);
  assert.deepEqual(await texts('.shop-section-head h3'), ['Ticket du jour', 'Grades', 'Packs']);
  await click('[data-segment="skyreach"]');
  assert.deepEqual(await texts('.shop-section-head h3'), ['Grades Skyreach', 'Îles du week-end']);
  assert.deepEqual(await texts('.offer-price'), ['5,00\u00a0€', '12,00\u00a0€ 14,12\u00a0€', '1 200 gemmes', 'Gratuit']);
  await click('[data-segment="summit"]');

  const outside = (u) => u.includes('elsewhere.invalid');
  assert.deepEqual(imageLog().filter(outside), []);
  assert.deepEqual((await resourceLog()).filter(outside), []);
});

test('the library shows three article cards and the live status pills', async () => {
  await click('.rail [data-tab="accueil"]');
  await waitFor(async () => (await texts('.article-card')).length === 3, 'three article cards', 20000);
  await waitFor(async () => (await texts('.game-card .card-pill.status')).join('|') === '7 en ligne|7 en ligne|Bientôt', 'live pills', 20000);
  assert.deepEqual(await texts('.article-title'), ['Notes de patch 3.2', 'Tournoi Cobblemon du samedi', "La saison d'hiver arrive sur The Summit"]);
  assert.deepEqual(await texts('.article-tag'), ['Quillstone · Notes de patch', 'Quillstone · Événement', 'Quillstone · Summit']);
  await sleep(300);
  await shot('vues-bibliotheque');
});

test('an article opens in the reader and Escape closes it, blanking the frame', async () => {
  await click('.article-card:nth-child(2)');
  const frame = () => js('return document.getElementById("news-frame").getAttribute("src")');
  // The article's own address is outside the network: its page on the site is opened instead.
  assert.equal(await frame(), 'https://quillstone.example/news/tournoi-cobblemon-samedi');
  assert.equal(await js('return document.getElementById("news-frame").tagName'), 'IFRAME');
  assert.equal(await js('return document.getElementById("news-overlay").style.display'), 'flex');
  await sleep(1500);
  await shot('vues-lecteur');
  await driver.findElement(By.css('body')).sendKeys(Key.ESCAPE);
  await waitFor(async () => (await js('return document.getElementById("news-overlay").style.display')) === 'none', 'the reader to close');
  assert.equal(await frame(), 'about:blank');
});

test('a game view shows the latest articles in its news column', async () => {
  await click('.rail [data-tab="skyreach"]');
  await waitFor(async () => (await texts('#game-news .news-title')).length === 3, 'the news column');
  assert.deepEqual(await texts('#game-news .news-title'), ['Notes de patch 3.2', 'Tournoi Cobblemon du samedi', "La saison d'hiver arrive sur The Summit"]);
  await sleep(300);
  await shot('vues-colonne-actualites');
});

test('20 switches between library, shop and game views ask for no picture again', async () => {
  const views = ['accueil', 'boutique', 'summit', 'skyreach'];
  for (const v of views) {
    await click(`.rail [data-tab="${v}"]`);
    await sleep(400);
  }
  const before = imageLog().length;
  const resourcesBefore = (await resourceLog()).length;
  const kept = await js('const s = document.querySelector(".shop-section"); s.dataset.kept = "1"; return true');
  assert.equal(kept, true);
  for (let i = 0; i < 20; i++) {
    await click(`.rail [data-tab="${views[i % views.length]}"]`);
    await sleep(150);
  }
  const after = imageLog().length;
  const resourcesAfter = (await resourceLog()).length;
  console.log(`image requests at the local network over 20 switches: ${after - before}; ` +
    `web view resource entries: ${resourcesAfter - resourcesBefore}`);
  assert.equal(after - before, 0);
  assert.equal(await js('return document.querySelector(".shop-section").dataset.kept'), '1', 'shop sections reused');
});

test('with the site down: the news message, the fallback articles, the shop message, no dialog', async () => {
  await stopAll();
  netDir = await startNetwork('net-down', ['--fault', 'site-down']);
  driver = await startWindow(netDir, 'data-down');
  await waitFor(async () => (await texts('#game-news .news-title')).length > 0, 'the news column');
  assert.deepEqual(await texts('#game-news .news-title'), ['Bienvenue sur The Summit', 'Les offres de saison sont en boutique']);
  await click('.rail [data-tab="accueil"]');
  await waitFor(async () => (await texts('#home-news-list'))[0] === 'Impossible de charger les actualités.', 'the news message', 20000);
  await click('.rail [data-tab="boutique"]');
  await waitFor(async () => (await texts('.shop-message p'))[0] === 'Boutique indisponible, ouvre-la sur le site.', 'the shop message', 20000);
  const dialogs = await js(`return ['modal-login', 'modal-2fa', 'settings-modal', 'news-overlay', 'calendar-overlay']
    .filter((id) => document.getElementById(id).style.display === 'flex')`);
  assert.deepEqual(dialogs, []);
  await shot('vues-site-indisponible');
});
