// The team tab in the real window under Xvfb, against the local network (quillstone-devnet):
// staff sign-in shows the "Équipe" section, the tab lists the three team instances with their
// pings and pack states, a team launch runs the demo game to its end and the last sync becomes
// "à l'instant"; a plain player's token gets the core's refusal even from an altered page; the
// section goes with the sign-out. Run by ctest with QS_LAUNCHER_BIN and QS_DEVNET_BIN set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openWindow, waitFor } from './harness.mjs';

const BIN = process.env.QS_LAUNCHER_BIN;
const DEVNET = process.env.QS_DEVNET_BIN;
const SHOTS = process.env.QS_SCREENSHOTS_DIR || path.join(os.tmpdir(), 'quillstone-app-screenshots');

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-team-'));
let devnet = null;
let driverProcess = null;
let driver = null;

before(async () => {
  const netDir = path.join(root, 'net');
  fs.mkdirSync(netDir, { recursive: true });
  devnet = spawn(DEVNET, ['--dir', netDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  devnet.stdout.on('data', (d) => (out += d));
  await waitFor(() => /^ready /m.test(out), 'the local network', 120000);
  ({ driver, driverProcess } = await openWindow({
    binary: BIN,
    env: {
      ...process.env,
      QUILLSTONE_DEVNET: path.join(netDir, 'devnet.json'),
      QUILLSTONE_DATA_DIR: path.join(root, 'data'),
      QUILLSTONE_NO_DISCORD: '1',
    },
    scriptTimeout: 20000,
  }));
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
  if (driverProcess) driverProcess.kill('SIGTERM');
  if (devnet) devnet.kill('SIGTERM');
  fs.rmSync(root, { recursive: true, force: true });
});

const js = (body, ...args) => driver.executeScript(body, ...args);
const textOf = (id) => js('return document.getElementById(arguments[0]).textContent', id);
const shot = async (name) => {
  fs.mkdirSync(SHOTS, { recursive: true });
  fs.writeFileSync(path.join(SHOTS, name + '.png'), Buffer.from(await driver.takeScreenshot(), 'base64'));
};
const fill = (id, value) =>
  js('const f = document.getElementById(arguments[0]); f.value = arguments[1]; f.dispatchEvent(new Event("input"));', id, value);
const servers = () =>
  js(`return [...document.querySelectorAll('#dev-servers .dev-server')].map((b) => ({ id: b.dataset.devId,
    ping: b.querySelector('.dev-server-ping').textContent, chosen: b.getAttribute('aria-pressed') === 'true' }))`);
const meta = () => js(`return document.querySelector('#dev-meta').textContent`);
const choose = async (id) => {
  await js('document.querySelector(`#dev-servers [data-dev-id="${arguments[0]}"]`).click()', id);
};

test('staff sign-in shows the section; the tab lists the team instances with pings and pack states', async () => {
  assert.equal(await js('return document.getElementById("rail-equipe").hidden'), true);
  await js('document.getElementById("profile-pill").click()');
  await fill('pseudo', 'admindev');
  await fill('password', 'motdepasse');
  await js('document.getElementById("btn-login").click()');
  await waitFor(async () => !(await js('return document.getElementById("rail-equipe").hidden')), 'the team section', 20000);

  await js('document.getElementById("btn-dev").click()');
  assert.equal(await textOf('crumb-current'), 'Instance Dev');
  await waitFor(async () => (await textOf('dev-s-text')) !== 'Vérification des serveurs dev…', 'the pings', 20000);
  await waitFor(async () => /mods/.test(await meta()), 'the pack states', 20000);
  const list = await servers();
  assert.deepEqual(list.map((s) => s.id), ['dev-summit', 'dev-summit184', 'dev-skyreach']);
  assert.match(list[0].ping, /^\d+ ms$/);
  assert.equal(list[1].ping, 'hors ligne');
  assert.match(list[2].ping, /^\d+ ms$/);
  assert.equal(await textOf('dev-s-text'), '2 serveurs dev joignables');
  assert.equal(await textOf('dev-ping'), 'en ligne · 3 joueurs');
  assert.match(await meta(), /^\.dev-summit · \d+ mods? · .* · à installer$/);
  assert.deepEqual(await js(`return [...document.querySelectorAll('#dev-tags .chip')].map((c) => c.textContent)`),
    ['Fabric 1.21.1', 'Cobblemon 1.8.4', 'Java 21', 'Pré-version']);
  // The journal (8 entries kept of 12) with the publication line, folded to 3 lines.
  assert.equal(await textOf('dev-log-toggle'), 'Journal ›');
  assert.equal(await js(`return document.querySelectorAll('#dev-log li').length`), 3);
  await js('document.getElementById("dev-log-toggle").click()');
  const lines = await js(`return [...document.querySelectorAll('#dev-log li')].map((l) => l.textContent)`);
  assert.equal(lines.length, 9, lines.join(' | '));
  assert.ok(lines.some((l) => /Pack publié \(\d+ mods?\)$/.test(l)), lines.join(' | '));
  await js('document.getElementById("dev-log-toggle").click()');

  await choose('dev-summit184');
  assert.match(await meta(), /Pack non publié$/);
  assert.equal(await js('return document.getElementById("dev-play").disabled'), true);
  await choose('dev-skyreach');
  assert.match(await meta(), /jeu sans mods/);
  assert.equal(await textOf('dev-ping'), 'en ligne · 12 joueurs');
  await choose('dev-summit');
  assert.equal(await textOf('dev-play-label'), 'JOUER · The Summit dev');
  await shot('team-before-launch');
});

test('JOUER · The Summit dev installs and runs the demo game, then the last sync is "à l\'instant"', async () => {
  await js('document.getElementById("dev-play").click()');
  const steps = new Set();
  await waitFor(
    async () => {
      const s = await js(`return { step: (document.querySelector('#dev-progress .step.active') || {}).dataset?.step || null,
        text: document.getElementById('dev-status').textContent, running: window.DevInstance.enLancement(),
        error: document.getElementById('dev-progress').classList.contains('error') }`);
      if (s.step) steps.add(s.step);
      if (s.error) throw new Error('team launch failed: ' + s.text);
      return !s.running;
    },
    'the end of the team launch',
    240000,
  );
  assert.ok(steps.has('files') && steps.has('java'), [...steps].join(', '));
  await waitFor(async () => /synchro à l'instant$/.test(await meta()), 'the refreshed pack state', 20000);
  assert.equal(await js('return document.getElementById("dev-progress").hidden'), true);
  assert.equal(await js('return localStorage.getItem("playtime_summit")'), null);
  const log = fs.readFileSync(path.join(root, 'data', 'logs', 'launcher.log'), 'utf8');
  assert.match(log, /Instance dev dev-summit : accès accordé \(rôle\)/);
  await shot('team-after-launch');
});

test('an altered page launching a team instance with a plain player\'s token gets the refusal', async () => {
  const error = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const ipc = window.require('electron').ipcRenderer;
    document.getElementById('rail-equipe').hidden = false;
    ipc.invoke('login-azuriom', { pseudo: 'joueur', password: 'motdepasse' }).then((r) => {
      ipc.on('game-closed', (_e, p) => done(p && p.error));
      ipc.send('launch-game', { instanceId: 'dev-summit', username: 'joueur', ram: 4, lowSpec: false, optionalMods: {},
        accessToken: r.accessToken });
    }, (e) => done('login: ' + e));`);
  assert.equal(error, "Accès réservé à l'équipe.");
  const log = fs.readFileSync(path.join(root, 'data', 'logs', 'launcher.log'), 'utf8');
  assert.match(log, /\[WARN\] Instance dev dev-summit : accès refusé/);
});

test('signing out hides the section and leaves the tab', async () => {
  await js('window.confirm = () => true; document.getElementById("profile-pill").click()');
  await waitFor(async () => await js('return document.getElementById("rail-equipe").hidden'), 'the section to go');
  assert.equal(await js('return document.getElementById("tab-dev").classList.contains("active")'), false);
  assert.equal(await textOf('crumb-current'), 'Bibliothèque');
});
