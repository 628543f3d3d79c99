// The launcher's pages in the real window under Xvfb, driven through WebKitWebDriver, against the
// local simulated network (quillstone-devnet): sign in with the second-factor account, press Play
// on summit, follow the progress panel, let the demo game run and exit, and find "JOUER" again.
// Run by ctest with QS_LAUNCHER_BIN and QS_DEVNET_BIN set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launcherOnLocalNetwork, sleep, waitFor } from './harness.mjs';

let session = null;
let driver = null;
let root = null;

before(async () => {
  // The site answers its article list in the {data: [...]} shape here (the views test reads the
  // plain array).
  session = await launcherOnLocalNetwork('qs-pages-play-', { devnetArgs: ['--posts-data'] });
  ({ driver, root } = session);
});

after(async () => {
  if (session) await session.close();
});

const js = (body, ...args) => driver.executeScript(body, ...args);
const textOf = (id) => js('return document.getElementById(arguments[0]).textContent', id);
const shown = (id) => js('return document.getElementById(arguments[0]).style.display === "flex"', id);
const shot = (name) => session.shot(name);
// Types into a field the way the page reads it, then runs the page's own submit path.
const fill = (id, value) =>
  js('const f = document.getElementById(arguments[0]); f.value = arguments[1]; f.dispatchEvent(new Event("input"));', id, value);

test('the page starts on the game view with the network live', async () => {
  assert.equal(await textOf('crumb-current'), 'The Summit');
  assert.equal(await textOf('btn-play-label'), 'INSTALLER');
  await waitFor(async () => /en ligne|hors ligne/.test(await textOf('status-text-line')), 'a server status');
  await waitFor(async () => (await textOf('launcher-version')).startsWith('Launcher Quillstone · version '), 'version');
  await waitFor(async () => (await js('const e = document.querySelector("#game-news .news-title"); return e && e.textContent')) === 'Notes de patch 3.2',
    'the latest articles in the news column');
  await shot('pages-start');
});

// Whether the core answers the sign-in command at all (it is refused by name when absent).
const coreSignsIn = async () =>
  !(await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.require('electron').ipcRenderer.invoke('login-azuriom', { pseudo: '', password: '' })
      .then(() => done(false), (e) => done(/commande inconnue/.test(String(e))));`));

test('signing in with the second-factor account', async (t) => {
  if (!(await coreSignsIn())) {
    t.skip('the core has no login_azuriom command yet');
    return;
  }
  await js('document.getElementById("profile-pill").click()');
  assert.equal(await shown('modal-login'), true);
  await fill('pseudo', 'double');
  await fill('password', 'motdepasse');
  await js('document.getElementById("btn-login").click()');
  await waitFor(async () => (await shown('modal-2fa')) || (await textOf('login-msg')) !== 'Connexion en cours…', 'the first answer');
  assert.equal(await shown('modal-2fa'), true, 'login message: ' + (await textOf('login-msg')));
  await fill('code2fa', '123456');
  await js('document.querySelector("#modal-2fa [data-action=submit-2fa]").click()');
  await waitFor(async () => !(await shown('modal-login')), 'the dialogs to close');
  assert.equal(await shown('modal-2fa'), false);
  assert.equal(await textOf('profile-name'), 'double');
  assert.equal(await js('return localStorage.getItem("azuriom_token_summit") !== null'), true);
});

test('Play on summit installs, runs the demo game and comes back to JOUER', async () => {
  if ((await textOf('profile-name')) === 'Se connecter') {
    // No sign-in available: a stored session stands in (the site check keeps it when it cannot ask).
    await js(`localStorage.setItem('azuriom_token_summit', 'jeton-demo');
      localStorage.setItem('azuriom_profile_summit', JSON.stringify({ username: 'double', accessToken: 'jeton-demo' }));
      location.reload();`);
    await sleep(500);
    await waitFor(() => js('return document.readyState === "complete"'), 'page reload');
    await waitFor(async () => (await textOf('profile-name')) === 'double', 'the restored session');
  }
  await js('document.getElementById("btn-play").click()');
  assert.equal(await js('return document.getElementById("progress-container").hidden'), false);
  const steps = new Set();
  const texts = new Set();
  let shotTaken = false;
  await waitFor(
    async () => {
      const s = await js(`return { step: (document.querySelector('#progress-container .step.active') || {}).dataset?.step || null,
        text: document.getElementById('status-text').textContent, launching: isLaunching,
        error: document.getElementById('progress-container').classList.contains('error') }`);
      if (s.step) steps.add(s.step);
      texts.add(s.text);
      if (!shotTaken && s.step === 'files' && /Téléchargement \(/.test(s.text)) {
        shotTaken = true;
        await shot('pages-launch-progress');
      }
      if (s.error) throw new Error('launch failed: ' + s.text);
      return !s.launching;
    },
    'the end of the launch',
    180000,
  );
  assert.ok(steps.has('java') && steps.has('files'), [...steps].join(', '));
  assert.ok([...texts].some((t) => /java/i.test(t)), [...texts].join(' | '));
  // The label follows the installed state, which the page asks for again once the launch has ended.
  await waitFor(async () => (await textOf('btn-play-label')) === 'JOUER', 'JOUER after the launch');
  assert.equal(await js('return document.getElementById("btn-play").offsetParent !== null'), true);
  assert.equal(await js('return document.getElementById("progress-container").hidden'), true);
  await waitFor(async () => /Installé/.test(await textOf('play-meta')), 'the installed pill');
  await shot('pages-after-play');
});

test('a network page shown in the window gets no bridge, and even with the token runs no command', async () => {
  // The run's token, taken the way a script of the launcher's own page could take it (the shell
  // script copies it into each message), to show that the page check does not rest on the token.
  const token = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const assign = Object.assign;
    let seen = null;
    Object.assign = function (target, ...rest) {
      if (target && typeof target.token === 'string') seen = target.token;
      return assign.call(this, target, ...rest);
    };
    window.__QUILLSTONE_SHELL__.invoke('get_launcher_version', {}).finally(() => {
      Object.assign = assign;
      done(seen);
    });`);
  assert.equal(typeof token, 'string');
  // The launcher's own page is answered with that token.
  const own = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.quillstone.postMessage({ kind: 'invoke', command: 'get_launcher_version',
      args: {}, token: arguments[0] }).then((v) => done(typeof v), (e) => done(String(e.message || e)));`, token);
  assert.equal(own, 'string');

  // The network's site is kept inside the window by the navigation rule.
  await js(`location.href = 'https://quillstone.example/news/notes-de-patch-3-0';`);
  await waitFor(async () => (await driver.getCurrentUrl()).startsWith('https://quillstone.example/'), 'the site page');
  await waitFor(() => js('return document.readyState === "complete"'), 'the site page to load');
  const folder = path.join(root, 'data', '.minecraft_cadence');
  const result = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillstone;
    const out = { shell: typeof window.__QUILLSTONE_SHELL__, require: typeof window.require };
    if (!h) return done({ ...out, posted: 'no handler' });
    h.postMessage({ kind: 'invoke', command: 'open_game_folder', args: { instanceId: 'cadence' },
                    token: arguments[0] })
      .then(() => done({ ...out, posted: 'ran' }), (e) => done({ ...out, posted: String(e.message || e) }));`, token);
  assert.deepEqual(result, { shell: 'undefined', require: 'undefined', posted: 'accès refusé' });
  await sleep(300);
  assert.equal(fs.existsSync(folder), false, 'open_game_folder ran for the site page');
});
