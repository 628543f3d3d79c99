// The events calendar in the real window: the day panel of the main game's view and the week
// overlay, drawn by WebKitGTK from the embedded files; screenshots kept for a person to look at.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openWindow, waitFor } from './harness.mjs';

const BIN = process.env.QS_LAUNCHER_BIN;
const SHOTS = process.env.QS_SCREENSHOTS_DIR || path.join(os.tmpdir(), 'quillstone-app-screenshots');
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-calendar-'));
let session = null;

after(async () => {
  if (session) {
    await session.driver.quit().catch(() => {});
    session.driverProcess.kill('SIGTERM');
  }
  fs.rmSync(root, { recursive: true, force: true });
});

async function shot(driver, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  fs.writeFileSync(path.join(SHOTS, name + '.png'), await driver.takeScreenshot(), 'base64');
}

test('the day panel and the week overlay in the real window', async () => {
  session = await openWindow({
    binary: BIN,
    env: { ...process.env, QUILLSTONE_DATA_DIR: path.join(root, 'data'), QUILLSTONE_NO_DISCORD: '1' },
  });
  const { driver } = session;
  const panel = await waitFor(() => driver.executeScript(
    "const p = document.getElementById('events-panel'); return p && !p.hidden && document.querySelectorAll('#events-today .bcal-card').length"),
  'the events panel');
  assert.equal(panel, 4, 'four events every day');
  const line = await driver.executeScript("return document.getElementById('events-next').textContent");
  assert.match(line, /^(En cours|Prochain) \S/);
  // Every picture of the day came from the embedded files, decoded, and sharp at twice the size
  // shown (a high-density screen) without being larger than the hover card needs.
  const images = await driver.executeScript(
    "return [...document.querySelectorAll('#events-today img')].map((i) => [i.currentSrc, i.naturalWidth, i.clientWidth])");
  for (const [src, width, shown] of images) {
    assert.match(src, /^app:\/\/localhost\/assets\/evenements\/img\/\w+\.webp$/);
    assert.ok(shown > 0 && width >= 2 * shown && width <= 2 * 56, `${src} decoded ${width} px wide, shown ${shown} px`);
  }
  await shot(driver, 'calendar-panel');

  await driver.executeScript("document.getElementById('events-week-btn').click()");
  await waitFor(() => driver.executeScript(
    "return document.querySelectorAll('#calendar-week .bcal-card').length === 28"), 'the week table');
  const sub = await driver.executeScript("return document.getElementById('calendar-sub').textContent");
  assert.equal(sub, 'Tous les jours à 12\u00a0h\u00a030, 17\u00a0h, 18\u00a0h\u00a030 et 21\u00a0h · heure de Paris · survole une affiche pour la règle et les lots');
  await shot(driver, 'calendar-week');
});
