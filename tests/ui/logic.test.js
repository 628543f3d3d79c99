// Pure helpers of the page modules, imported as they are (no browser needed).
'use strict';
const { test, before } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { UI_DIR } = require('./support');

let helpers = null;
before(async () => {
  helpers = await import(pathToFileURL(path.join(UI_DIR, 'js', 'outils.js')).href);
});
const fn = (name) => helpers[name];

test('sizes are written in Mo below 1 GiB and in Go with a decimal comma above', () => {
  const formatSize = fn('formatSize');
  for (const [bytes, expected] of [
    [0, ''],
    [undefined, ''],
    [-5, ''],
    [1000, '1 Mo'],
    [300 * 1024 ** 2, '300 Mo'],
    [1024 ** 3 - 1, '1024 Mo'],
    [1024 ** 3, '1,0 Go'],
    [2.4 * 1024 ** 3, '2,4 Go'],
  ]) {
    assert.equal(formatSize(bytes), expected, String(bytes));
  }
});

test('play time reads in minutes, then hours and two-digit minutes', () => {
  const formatPlaytime = fn('formatPlaytime');
  for (const [ms, expected] of [
    [59999, '0 min'],
    [61000, '1 min'],
    [59 * 60000, '59 min'],
    [60 * 60000, '1 h 00'],
    [185 * 60000 + 59000, '3 h 05'],
  ]) {
    assert.equal(formatPlaytime(ms), expected, String(ms));
  }
});

test('the last game is dated between local midnights', () => {
  const relativeDay = fn('relativeDay');
  const now = new Date(2026, 2, 10, 0, 30).getTime();
  for (const [then, expected] of [
    [new Date(2026, 2, 10, 0, 5), "aujourd'hui"],
    [new Date(2026, 2, 11, 9, 0), "aujourd'hui"],
    [new Date(2026, 2, 9, 23, 55), 'hier'],
    [new Date(2026, 2, 7, 1, 0), 'il y a 3 jours'],
  ]) {
    assert.equal(relativeDay(then.getTime(), now), expected, then.toString());
  }
});

test('the progress step comes from the status text', () => {
  const stepForText = fn('stepForText');
  for (const [type, launching, expected] of [
    ['Téléchargement (3/120) : foo.jar', true, 'files'],
    ['Extraction Java...', true, 'java'],
    ['JAVA 21 prêt', true, 'java'],
    ['Fichiers vérifiés', true, 'files'],
    ['Tout est prêt', true, 'files'],
    ['Téléchargement Java', true, 'java'],
    ['Téléchargement des bibliothèques', true, 'launch'],
    ['Démarrage', false, null],
    [undefined, true, 'launch'],
  ]) {
    assert.equal(stepForText(type, launching), expected, String(type));
  }
});

test('the background zoom eases between 1.03 and 1.09 over a 60 s period', () => {
  const zoomAt = fn('zoomAt');
  assert.equal(zoomAt(0), 1.03);
  assert.equal(zoomAt(15000), 1.06);
  assert.equal(zoomAt(30000), 1.09);
  assert.equal(zoomAt(60000), 1.03);
  assert.equal(zoomAt(45000), zoomAt(15000));
  // Ease-in-out: slow at the ends, fast in the middle.
  assert.ok(zoomAt(3000) - zoomAt(0) < zoomAt(16500) - zoomAt(13500));
  for (let t = 0; t <= 60000; t += 777) {
    const z = zoomAt(t);
    assert.equal(Math.round(z * 1000) / 1000, z);
  }
});

test('only https addresses of the network, without credentials, are trusted', () => {
  const domains = ['quillstone.example', 'brambleton.example', 'skyreach.example'];
  const trustedUrl = (address, fallback, allowHttp) => fn('trustedUrlAmong')(domains, address, fallback, allowHttp);
  for (const [address, allowHttp, expected] of [
    ['https://quillstone.example/shop', false, 'https://quillstone.example/shop'],
    ['https://boutique.brambleton.example/a?b=1', false, 'https://boutique.brambleton.example/a?b=1'],
    ['HTTPS://Skyreach.Example/x', false, 'https://skyreach.example/x'],
    ['http://quillstone.example/img.png', false, 'repli'],
    ['http://quillstone.example/img.png', true, 'http://quillstone.example/img.png'],
    ['https://evilquillstone.example/', false, 'repli'],
    ['https://quillstone.example.evil.test/', false, 'repli'],
    ['https://user:pw@quillstone.example/', false, 'repli'],
    ['javascript:alert(1)', true, 'repli'],
    ['/relative/path', false, 'repli'],
    [null, false, 'repli'],
  ]) {
    assert.equal(trustedUrl(address, 'repli', allowHttp), expected, String(address));
  }
});

test('a frame\'s particle strips count as the rectangles of the web view\'s banded region', () => {
  const damageRects = fn('damageRects');
  const span = (top, bottom) => ({ top, bottom });
  for (const [name, spans, expected] of [
    ['nothing', [], 0],
    ['apart', [span(0, 16), span(100, 116)], 2],
    ['touching', [span(0, 16), span(16, 32)], 2],
    ['overlapping', [span(0, 16), span(8, 24)], 4], // one band alone, the shared band twice, the other alone
    ['nested', [span(0, 30), span(10, 20)], 4],
    ['same band', [span(5, 21), span(5, 21)], 2],
    ['a staircase of three', [span(0, 16), span(4, 20), span(8, 24)], 9],
  ]) {
    assert.equal(damageRects(spans), expected, name);
  }
});

test('particles split into two halves of at most ten rectangles, a crowded one waiting its turn', () => {
  const splitDamage = fn('splitDamage');
  const damageRects = fn('damageRects');
  const item = (id, top, wait = 0) => ({ p: id, span: { top, bottom: top + 18 }, wait });
  const spansOf = (half, items) => half.map((id) => items.find((x) => x.p === id).span);
  for (const [name, items] of [
    ['eighteen apart', Array.from({ length: 18 }, (_, i) => item(i, i * 40))],
    ['a chain of neighbours', [0, 10, 20, 30, 40, 50].map((top, i) => item(i, top))],
    ['given out of order', [300, 0, 210, 5, 100].map((top, i) => item(i, top))],
    ['eighteen in a third of the height', Array.from({ length: 18 }, (_, i) => item(i, (i * 37) % 250))],
  ]) {
    const halves = splitDamage(items);
    for (const half of halves) assert.ok(damageRects(spansOf(half, items)) <= 10, `${name}: ${half.length} particles in one half`);
    const placed = halves.flat();
    assert.equal(new Set(placed).size, placed.length, name + ': no particle twice');
    if (!name.startsWith('eighteen in')) assert.equal(placed.length, items.length, name + ': all drawn');
  }
  const apart = splitDamage(Array.from({ length: 18 }, (_, i) => item(i, i * 40)));
  assert.deepEqual(apart.map((h) => h.length), [9, 9], 'balanced when nothing is crowded');

  // Three on one band with room for three rectangles a half: one waits, and goes first next time.
  const crowded = [item('x', 50), item('y', 52), item('z', 54)];
  const first = splitDamage(crowded, 3);
  assert.equal(first.flat().length, 2);
  const waiting = crowded.find((x) => !first.flat().includes(x.p));
  const second = splitDamage(crowded.map((x) => (x === waiting ? { ...x, wait: 1 } : x)), 3);
  assert.ok(second.flat().includes(waiting.p), 'the waiting particle is drawn at the next scene');
  assert.deepEqual(splitDamage([]), [[], []]);

  // A pulsing dot repaints on every frame: each half keeps it a rectangle, counted with the
  // particle that crosses its band.
  const dot = { top: 20, bottom: 44 };
  const sixteen = [item(0, 25), ...Array.from({ length: 15 }, (_, i) => item(i + 1, 60 + i * 40))];
  const beside = splitDamage(sixteen, 10, [dot]);
  for (const half of beside) assert.ok(damageRects([dot, ...spansOf(half, sixteen)]) <= 10, `${half.length} particles beside the dot`);
  assert.equal(beside.flat().length, 16, 'sixteen apart still fit beside the dot');
  assert.ok(splitDamage(sixteen, 10, []).some((h) => damageRects([dot, ...spansOf(h, sixteen)]) > 10), 'without the dot counted a half could go past ten');
});

test('the particle colour is the accent mixed with white as the style sheet mixed it', () => {
  const mixWithWhite = fn('mixWithWhite');
  for (const [hex, expected] of [
    ['#4aa3f5', 'rgb(146, 200, 249)'],
    ['#FF9A3D', 'rgb(255, 194, 139)'],
    ['#fff', 'rgb(255, 255, 255)'],
    ['#000', 'rgb(102, 102, 102)'],
    ['bleu', '#ffffff'],
  ]) {
    assert.equal(mixWithWhite(hex, 0.6), expected, hex);
  }
});
