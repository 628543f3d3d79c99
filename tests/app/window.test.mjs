// The real launcher window under Xvfb, driven through WebKitWebDriver: the embedded page, its
// security policy, the bridge in both directions, what frames may not do, links, and closing.
// Run by ctest with QS_LAUNCHER_BIN set; addresses and folders the launcher opens go through GIO
// to a recording handler declared in a private XDG configuration.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { openWindow, waitFor } from './harness.mjs';

const BIN = process.env.QS_LAUNCHER_BIN;
const SHOTS = process.env.QS_SCREENSHOTS_DIR || path.join(os.tmpdir(), 'quillstone-app-screenshots');
const VERSION = spawnSync(BIN, ['--version'], { encoding: 'utf8' }).stdout.trim();

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-window-'));
const dataDir = path.join(root, 'data');
const opened = path.join(root, 'opened.txt');
const exitFile = path.join(root, 'exit-code');
const journal = () => {
  try {
    return fs.readFileSync(path.join(dataDir, 'logs', 'launcher.log'), 'utf8');
  } catch {
    return '';
  }
};
const openedLines = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').trim().split('\n') : []);

function write(file, text, mode) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text, { mode });
}

// A private XDG world: the default handler of web addresses and folders records what it gets.
function privateDesktop() {
  const recorder = path.join(root, 'record-open');
  write(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, 0o755);
  write(path.join(root, 'xdg-data', 'applications', 'qs-record.desktop'),
    `[Desktop Entry]\nType=Application\nName=Record\nExec=${recorder} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n');
  write(path.join(root, 'xdg-config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=qs-record.desktop\n' +
    'x-scheme-handler/https=qs-record.desktop\ninode/directory=qs-record.desktop\n');
  return {
    ...process.env,
    QUILLSTONE_DATA_DIR: dataDir,
    QUILLSTONE_NO_DISCORD: '1',
    XDG_DATA_HOME: path.join(root, 'xdg-data'),
    XDG_CONFIG_HOME: path.join(root, 'xdg-config'),
  };
}

let driverProcess = null;
let driver = null;

before(async () => {
  const env = privateDesktop();
  // The driver starts the launcher through this wrapper, which keeps its exit code.
  const wrapper = path.join(root, 'launcher');
  write(wrapper, `#!/bin/sh\n'${BIN}' "$@"\necho $? > '${exitFile}'\n`, 0o755);
  ({ driver, driverProcess } = await openWindow({ binary: wrapper, env }));
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
  if (driverProcess) driverProcess.kill('SIGTERM');
  fs.rmSync(root, { recursive: true, force: true });
});

// Runs `body` (the text of an async function taking no argument) in the page; returns its value.
const inPage = (body) =>
  driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    (async () => { ${body} })().then(done, (e) => done({ thrown: String(e && e.message || e) }));`);

test('the window opens the embedded entry page; embedded files are served with type and policy', async () => {
  assert.equal(await driver.getCurrentUrl(), 'app://localhost/index.html');
  assert.equal(await driver.executeScript('return window.isSecureContext'), true);
  const served = await inPage(`
    const head = async (p) => {
      const r = await fetch(p);
      return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy')];
    };
    return { page: await head('index.html'), css: await head('style.css'), icon: await head('icons/32x32.png'),
             missing: await head('nope/absent.js'), escaped: await head('%2E%2E/CMakeLists.txt') };`);
  assert.deepEqual(served.css.slice(0, 2), [200, 'text/css; charset=utf-8']);
  assert.deepEqual(served.icon.slice(0, 2), [200, 'image/png']);
  assert.equal(served.missing[0], 404);
  assert.equal(served.escaped[0], 404);
  assert.match(served.page[2], /^default-src 'self'; script-src 'self';/);
  assert.match(served.page[2], /frame-src 'self' https:\/\/quillstone\.example https:\/\/\*\.quillstone\.example /);
  // Any other document shown in a frame gets an opaque origin.
  assert.match(served.css[2], /^default-src 'self' app:; script-src 'self' app:;.*; sandbox allow-scripts allow-popups$/);
  assert.match(served.missing[2], /; sandbox allow-scripts allow-popups$/);
});

test('an inline script is blocked by the page security policy', async () => {
  const result = await inPage(`
    const violation = new Promise((resolve) => document.addEventListener('securitypolicyviolation',
      (e) => resolve(e.violatedDirective), { once: true }));
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(s);
    // The report comes once the engine gets to it; the bound only keeps a missing one from hanging.
    const violated = await Promise.race([violation, new Promise((r) => setTimeout(() => r(null), 20000))]);
    return { ran: window.__inlineRan === true, violated };`);
  assert.equal(result.ran, false);
  assert.match(String(result.violated), /^script-src/);
});

test('commands round-trip through the bridge; refusals reject with their text', async () => {
  const result = await inPage(`
    const { ipcRenderer } = window.require('electron');
    const text = (p) => p.then((v) => ({ v }), (e) => ({ e: String(e) }));
    return {
      version: await text(ipcRenderer.invoke('get-launcher-version')),
      unknown: await text(ipcRenderer.invoke('no-such-command')),
      malformed: await text(ipcRenderer.invoke('change-instance', { arg: 3 })),
      state: await text(ipcRenderer.invoke('get-launch-state')),
    };`);
  assert.deepEqual(result.version, { v: VERSION });
  assert.deepEqual(result.unknown, { e: 'commande inconnue : no_such_command' });
  assert.match(result.malformed.e, /change_instance/);
  assert.deepEqual(result.state, { v: { launching: false, last: null } });
});

test('events emitted by the core reach page listeners, in the order they were sent', async () => {
  // A launch that cannot get far (no network here): some progress, then always "game-closed".
  const seen = await inPage(`
    const { ipcRenderer } = window.require('electron');
    const seen = [];
    ipcRenderer.on('download-progress', (_e, p) => seen.push(['download-progress', p]));
    const closed = new Promise((resolve) => ipcRenderer.on('game-closed', (_e, p) => {
      seen.push(['game-closed', p]);
      resolve();
    }));
    ipcRenderer.send('launch-game', { instanceId: 'inconnu', username: 'Test', ram: 4,
                                      lowSpec: false, optionalMods: {} });
    await closed;
    await new Promise((r) => setTimeout(r, 300));
    return seen;`);
  const last = seen.at(-1);
  assert.equal(last[0], 'game-closed', JSON.stringify(seen));
  assert.equal(typeof last[1].error, 'string');
  assert.ok(last[1].error.length > 0);
  assert.equal(seen.filter(([name]) => name === 'game-closed').length, 1);
  for (const [name, payload] of seen.slice(0, -1)) {
    assert.equal(name, 'download-progress');
    assert.equal(typeof payload.type, 'string');
  }
});

test('after a reload, the new page gets the core events emitted from then on, once', async (t) => {
  await inPage(`window.require('electron').ipcRenderer.send('launch-game', { instanceId: 'summit',
    username: 'Test', ram: 4, lowSpec: false, optionalMods: {} });`);
  await driver.navigate().refresh();
  await waitFor(() => driver.executeScript('return document.readyState === "complete"'), 'reload');
  const result = await inPage(`
    const { ipcRenderer } = window.require('electron');
    const closed = [];
    ipcRenderer.on('game-closed', (_e, p) => closed.push(p));
    if (!(await ipcRenderer.invoke('get-launch-state')).launching) return { inconclusive: true };
    for (let i = 0; i < 600 && (await ipcRenderer.invoke('get-launch-state')).launching; i += 1) {
      await new Promise((r) => setTimeout(r, 100));
    }
    await new Promise((r) => setTimeout(r, 500));
    return { closed };`);
  if (result.inconclusive) return t.skip('the launch ended before the page was reloaded');
  assert.equal(result.closed.length, 1);
  assert.equal(typeof result.closed[0].error, 'string');
});

test('no frame can call a command: not through the handler, nor through the parent\'s objects', async () => {
  // Frames of the launcher's own documents (a page of the scheme that is not the entry page, an
  // error page of the scheme) with and without a sandbox attribute, and the entry page itself.
  await driver.executeScript(`
    const frames = [['app://localhost/style.css', null], ['app://localhost/absent.html', null],
                    ['app://localhost/style.css', 'allow-scripts allow-same-origin'],
                    ['app://localhost/index.html', null]];
    frames.forEach(([src, sandbox], i) => {
      const f = document.createElement('iframe');
      f.className = 'probe-frame';
      f.id = 'probe-frame-' + i;
      if (sandbox) f.setAttribute('sandbox', sandbox);
      f.src = src;
      document.body.appendChild(f);
    });`);
  await waitFor(() => driver.executeScript(`return [...document.querySelectorAll('iframe.probe-frame')]
    .every((f) => f.contentDocument === null || f.contentDocument.readyState === 'complete')
    && !!document.getElementById('probe-frame-3').contentDocument?.getElementById('btn-play-label');`),
  'the probe frames to load', 60000);
  // The entry page in a frame has no bridge, so none of the launcher's code runs there.
  assert.deepEqual(await driver.executeScript(`const w = document.getElementById('probe-frame-3').contentWindow;
    return [typeof w.require, typeof w.__QUILLSTONE_SHELL__, w.document.getElementById('btn-play-label').textContent];`),
  ['undefined', 'undefined', 'JOUER']);
  const frames = await driver.findElements(By.css('iframe.probe-frame'));
  for (const frame of frames.slice(0, 3)) {
    await driver.switchTo().frame(frame);
    await waitFor(() => driver.executeScript('return document.readyState === "complete"'), 'frame');
    const result = await inPage(`
      const attempt = async (fn) => {
        try { await fn(); return 'ran'; } catch (e) { return String(e && e.name || e); }
      };
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillstone;
      return {
        shellHere: typeof window.__QUILLSTONE_SHELL__,
        parentShell: await attempt(() => parent.__QUILLSTONE_SHELL__.invoke('open_external',
          { url: 'https://example.com/frame-parent-shell' })),
        parentRequire: await attempt(() => parent.require('electron').ipcRenderer.invoke('open-external',
          { url: 'https://example.com/frame-parent-require' })),
        topShell: await attempt(() => top.__QUILLSTONE_SHELL__.invoke('open_external',
          { url: 'https://example.com/frame-top-shell' })),
        posted: h ? await h.postMessage({ kind: 'invoke', command: 'open_external', token: '0'.repeat(64),
          args: { url: 'https://example.com/frame-post' } }).then(() => 'ran', (e) => String(e && e.message || e))
          : 'no handler',
      };`);
    await driver.switchTo().defaultContent();
    assert.equal(result.shellHere, 'undefined');
    // The frame's document has an opaque origin: the parent's objects are out of its reach.
    assert.equal(result.parentShell, 'SecurityError', JSON.stringify(result));
    assert.equal(result.parentRequire, 'SecurityError', JSON.stringify(result));
    assert.equal(result.topShell, 'SecurityError', JSON.stringify(result));
    // Every frame can post to the handler; without the top frame's token it is refused.
    assert.ok(result.posted === 'accès refusé' || result.posted === 'no handler', JSON.stringify(result));
  }
  await driver.executeScript('document.querySelectorAll("iframe.probe-frame").forEach((f) => f.remove())');
  // None of those commands ran (the opener records every address it is given).
  await new Promise((r) => setTimeout(r, 500));
  assert.ok(!openedLines().some((l) => l.includes('/frame-')), openedLines().join(' | '));
});

test('outside links go to the browser, other schemes are refused, the page stays', async () => {
  await driver.executeScript(`
    for (const [id, href] of [['probe-http', 'http://example.com/page'],
                              ['probe-mail', 'mailto:contact@quillstone.example']]) {
      const a = document.createElement('a');
      a.id = id; a.href = href; a.textContent = id;
      a.style = 'position:fixed;left:400px;top:' + (id === 'probe-http' ? 300 : 340) + 'px;z-index:99999';
      document.body.appendChild(a);
    }`);
  await driver.findElement(By.id('probe-http')).click();
  await driver.findElement(By.id('probe-mail')).click();
  await inPage(`window.require('electron').shell.openExternal('HTTPS://Example.com/Boutique');`);
  await inPage(`window.require('electron').shell.openExternal('javascript:alert(1)');`);
  await inPage(`await window.require('electron').ipcRenderer.invoke('open-game-folder');`);
  await waitFor(() => openedLines().length >= 3, 'the recording handler');
  assert.equal(await driver.getCurrentUrl(), 'app://localhost/index.html');
  assert.match(journal(), /\[INFO\] Lien externe ouvert dans le navigateur : example\.com\n/);
  assert.match(journal(), /\[WARN\] Navigation refusée : mailto:\/\/\n/);
  const lines = openedLines();
  assert.ok(lines.includes('http://example.com/page'), lines.join(' | '));
  assert.ok(lines.includes('HTTPS://Example.com/Boutique'), lines.join(' | '));
  assert.ok(lines.some((l) => l.replace(/^file:\/\//, '').startsWith(dataDir + '/')), lines.join(' | '));
  assert.ok(!lines.some((l) => l.startsWith('javascript:') || l.startsWith('mailto:')));
  await driver.executeScript('document.querySelectorAll("[id^=probe-]").forEach((a) => a.remove())');
});

// The launcher's X window, found by its title: position and size.
function windowGeometry() {
  const ids = spawnSync('xdotool', ['search', '--name', '^Quillstone Studios$'], { encoding: 'utf8' })
    .stdout.trim().split('\n').filter(Boolean);
  if (ids.length !== 1) return null;
  const out = spawnSync('xdotool', ['getwindowgeometry', '--shell', ids[0]], { encoding: 'utf8' }).stdout;
  const get = (k) => Number((out.match(new RegExp('^' + k + '=(-?\\d+)', 'm')) || [])[1]);
  return { x: get('X'), y: get('Y'), width: get('WIDTH'), height: get('HEIGHT') };
}

test('the window: its title and size, the square frame without a compositor, a drag by the top bar', async () => {
  const before = windowGeometry();
  assert.ok(before, 'one window titled "Quillstone Studios"');
  assert.equal(before.width, 1366);
  assert.equal(before.height, 768);
  assert.equal(await driver.executeScript(
    'return document.documentElement.classList.contains("no-compositor")'), true);
  // What the X server shows: without a compositor, transparent pixels would be black; the frame
  // is square, so every corner pixel is the frame's light border, not black or the dark page.
  const capture = path.join(root, 'window-x.png');
  const id = spawnSync('xdotool', ['search', '--name', '^Quillstone Studios$'], { encoding: 'utf8' }).stdout.trim();
  assert.equal(spawnSync('import', ['-window', id, capture]).status, 0);
  fs.mkdirSync(SHOTS, { recursive: true });
  fs.copyFileSync(capture, path.join(SHOTS, 'window-no-compositor.png'));
  const corners = [[0, 0], [before.width - 1, 0], [0, before.height - 1], [before.width - 1, before.height - 1]];
  for (const [x, y] of corners) {
    const rgb = spawnSync('convert', [capture, '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:'],
      { encoding: 'utf8' }).stdout.trim().split(',').map(Number);
    assert.ok(rgb.length === 3 && rgb[0] + rgb[1] + rgb[2] > 90, `pixel ${x},${y} is ${rgb}`);
  }
  const xdo = (...a) => spawnSync('xdotool', a.map(String));
  // A drag asked for after the press was released does nothing: the window does not follow the
  // pointer. (The click lands on the empty sky of the game view.)
  await driver.executeScript(`window.__clickSeen = false;
    document.addEventListener('click', () => { window.__clickSeen = true; }, { capture: true, once: true });`);
  xdo('mousemove', before.x + 700, before.y + 150);
  xdo('click', 1);
  // The page sees the click only after the window has had the release.
  await waitFor(() => driver.executeScript('return window.__clickSeen === true'), 'the page to see the click', 30000);
  await inPage(`await window.__QUILLSTONE_SHELL__.startDragging();`);
  xdo('mousemove', before.x + 300, before.y + 30);
  xdo('mousemove', before.x + 500, before.y + 200);
  await new Promise((res) => setTimeout(res, 300));
  assert.deepEqual(windowGeometry(), before);
  // A real press on the breadcrumb of the top bar, moved by (120, 60), then released.
  const r = await driver.executeScript(`const b = document.querySelector('.crumb, .breadcrumb, .topbar')
    .getBoundingClientRect(); return { x: b.left + 12, y: b.top + b.height / 2 };`);
  const sx = Math.round(before.x + r.x);
  const sy = Math.round(before.y + r.y);
  await driver.executeScript(`window.__pressSeen = false;
    document.addEventListener('mousedown', () => { window.__pressSeen = true; }, { capture: true, once: true });`);
  xdo('mousemove', sx, sy);
  xdo('mousedown', 1);
  // The page asks for the drag from its press handler, while the button is held; then the
  // request crosses to the window, which the pause leaves room for.
  await waitFor(() => driver.executeScript('return window.__pressSeen === true'), 'the page to see the press', 30000);
  await new Promise((res) => setTimeout(res, 1500));
  for (let i = 1; i <= 6; i += 1) {
    xdo('mousemove', sx + 20 * i, sy + 10 * i);
    await new Promise((res) => setTimeout(res, 50));
  }
  xdo('mouseup', 1);
  const after = await waitFor(() => {
    const g = windowGeometry();
    return g && g.x !== before.x ? g : null;
  }, 'the window to move', 5000);
  assert.deepEqual([after.x - before.x, after.y - before.y], [120, 60]);
});

test('a screenshot of the window is saved', async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  const png = Buffer.from(await driver.takeScreenshot(), 'base64');
  fs.writeFileSync(path.join(SHOTS, 'window.png'), png);
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.ok(png.length > 10000);
});

test('the close button ends the process with exit code 0', async () => {
  const button = await driver.findElement(By.css('button.win-close'));
  await button.click().catch(() => {}); // the window may be gone before the click is answered
  const code = await waitFor(() => fs.existsSync(exitFile) && fs.readFileSync(exitFile, 'utf8').trim(), 'exit');
  assert.equal(code, '0');
  driver = (await driver.quit().catch(() => {}), null);
});

test('without a display the launcher says so, journals the start-up failure and exits 1 without a crash', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-nodisplay-'));
  const env = { ...process.env, QUILLSTONE_DATA_DIR: dir, QUILLSTONE_NO_DISCORD: '1' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(BIN, [], { env, encoding: 'utf8', timeout: 30000 });
  const log = fs.readFileSync(path.join(dir, 'logs', 'launcher.log'), 'utf8');
  fs.rmSync(dir, { recursive: true, force: true });
  assert.equal(run.signal, null);
  assert.equal(run.status, 1);
  assert.match(run.stderr, /erreur au démarrage de Quillstone Studios : affichage indisponible/);
  assert.match(log, /\[ERROR\] Panique : erreur au démarrage de Quillstone Studios : affichage indisponible\n/);
});
