// Settings left by the previous launcher generation, taken over by the real window: the session
// and the memory setting reach the page's storage before its scripts run, the file goes once the
// page has them, and a second start offers nothing. The site is out of reach here, so a stored
// session is kept as it stands (the page keeps a session it cannot check).
// Run by ctest with QS_LAUNCHER_BIN set.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openWindow, sleep, waitFor } from './harness.mjs';

const BIN = process.env.QS_LAUNCHER_BIN;
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-migration-'));
const dataDir = path.join(root, 'data');
const file = path.join(dataDir, 'migration-electron.json');
const journal = () => fs.readFileSync(path.join(dataDir, 'logs', 'launcher.log'), 'utf8');
const env = { ...process.env, QUILLSTONE_DATA_DIR: dataDir, QUILLSTONE_NO_DISCORD: '1' };

let open = null;
async function start() {
  // One window at a time: a driver left open would keep this test file running for ever.
  await stop();
  open = await openWindow({ binary: BIN, env });
  return open.driver;
}
async function stop() {
  if (!open) return;
  await open.driver.quit().catch(() => {});
  open.driverProcess.kill('SIGTERM');
  open = null;
}
after(async () => {
  await stop();
  fs.rmSync(root, { recursive: true, force: true });
});

const profile = { success: true, username: 'Aurélie', role: 'Joueur', roleColor: '#3b82f6', accessToken: 'jeton-ancien' };

test('a stored session and memory setting are taken over once, and the file goes', async () => {
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(file, JSON.stringify({
    format: 1,
    ecritLe: Date.now() - 3 * 24 * 3600 * 1000,
    valeurs: {
      azuriom_token_summit: 'jeton-ancien',
      azuriom_profile_summit: JSON.stringify(profile),
      allocated_ram: 3,
      theme: 'sombre',
    },
  }));
  let driver = await start();
  const text = (id) => driver.executeScript('return document.getElementById(arguments[0]).textContent', id);
  await waitFor(async () => (await text('profile-name')) === 'Aurélie', 'the migrated profile');
  await waitFor(async () => (await driver.executeScript('return document.getElementById("ram-slider").value')) === '3',
    'the migrated memory');
  assert.equal(await text('ram-value'), '3 Go');
  await waitFor(() => !fs.existsSync(file), 'the file to be deleted');
  const seen = await driver.executeScript(`return {
    global: '__QUILLSTONE_MIGRATION__' in window,
    done: localStorage.getItem('migration_electron_done'),
    theme: localStorage.getItem('theme'),
    token: localStorage.getItem('azuriom_token_summit'),
  }`);
  assert.deepEqual({ ...seen, done: /^\d{13}$/.test(seen.done) }, { global: false, done: true, theme: null, token: 'jeton-ancien' });
  const lines = journal();
  assert.match(lines, /\[INFO\] Migration Electron : 3 valeur\(s\) à reprendre\n/);
  assert.match(lines, /\[INFO\] Migration Electron : reprise terminée, fichier supprimé\n/);
  assert.doesNotMatch(lines, /jeton-ancien/);
  const doneAt = seen.done;
  await stop();

  // Second start: nothing offered, the stored values stay as they were.
  driver = await start();
  await waitFor(async () => (await driver.executeScript('return document.getElementById("profile-name").textContent')) === 'Aurélie',
    'the kept profile');
  assert.equal(await driver.executeScript('return "__QUILLSTONE_MIGRATION__" in window'), false);
  assert.equal(await driver.executeScript('return localStorage.getItem("migration_electron_done")'), doneAt);
  assert.equal(journal().match(/Migration Electron/g).length, 2);
  await stop();
});

// The web view keeps local-storage writes in an open transaction for half a second. The launcher
// and all its web view's processes killed the moment the file is gone (as when the session
// closes) must still leave the values stored, so that the next start finds the session.
test('values taken over are kept when the launcher and its web view are killed as the file goes', async () => {
  fs.rmSync(dataDir, { recursive: true, force: true });
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(file, JSON.stringify({
    format: 1,
    ecritLe: Date.now() - 24 * 3600 * 1000,
    valeurs: { azuriom_token_summit: 'jeton-tardif', allocated_ram: 5 },
  }));
  // The window on its own (no session bus to hand over through), in a process group of its own
  // so that the web view's processes can be waited for.
  const plain = { ...env };
  delete plain.DBUS_SESSION_BUS_ADDRESS;
  const launcher = spawn(BIN, [], { env: plain, stdio: 'ignore', detached: true });
  const exited = new Promise((resolve) => launcher.on('exit', resolve));
  // Polled every few milliseconds: well within the half second the writes may wait.
  const end = Date.now() + 60000;
  while (fs.existsSync(file) && Date.now() < end) await sleep(2);
  process.kill(-launcher.pid, 'SIGKILL');
  await exited;
  assert.equal(fs.existsSync(file), false, 'the file was not deleted');
  const groupAlive = () => {
    try {
      process.kill(-launcher.pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  await waitFor(() => !groupAlive(), "the web view's processes to end", 30000);

  const driver = await start();
  const stored = await driver.executeScript(`return {
    token: localStorage.getItem('azuriom_token_summit'),
    ram: localStorage.getItem('allocated_ram'),
    done: localStorage.getItem('migration_electron_done') !== null,
  }`);
  assert.deepEqual(stored, { token: 'jeton-tardif', ram: '5', done: true });
  await stop();
});
