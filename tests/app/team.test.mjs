// The team tab in the real window under Xvfb, against the local network (quillstone-devnet):
// staff sign-in shows the "Équipe" section, the tab lists the three team instances with their
// pings and pack states, a team launch runs the demo game to its end and the last sync becomes
// "à l'instant"; a plain player's token gets the core's refusal even from an altered page; the
// section goes with the sign-out. Run by ctest with QS_LAUNCHER_BIN and QS_DEVNET_BIN set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launcherOnLocalNetwork, waitFor } from './harness.mjs';

let session = null;
let driver = null;
let root = null;

before(async () => {
  session = await launcherOnLocalNetwork('qs-team-');
  ({ driver, root } = session);
});

after(async () => {
  if (session) await session.close();
});

const js = (body, ...args) => driver.executeScript(body, ...args);
const textOf = (id) => js('return document.getElementById(arguments[0]).textContent', id);
const shot = (name) => session.shot(name);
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
