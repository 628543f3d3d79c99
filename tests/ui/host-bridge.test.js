// The host bridge's pure logic under jsdom: the old ipcRenderer/shell surface mapped onto the
// window's script API, and the one-time take-over of the previous launcher's settings.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const BRIDGE = fs.readFileSync(path.resolve(__dirname, '../../ui/host-bridge.js'), 'utf8');

// A window with a recording stand-in for the shell's script API, the bridge run in it.
function load({ migration, storage = {}, shell = true, reject, html } = {}) {
  const dom = new JSDOM(html || '<!doctype html><html><body></body></html>', {
    url: 'http://localhost/index.html',
    runScripts: 'outside-only',
  });
  const win = dom.window;
  const logs = { error: [], info: [] };
  win.console.error = (...a) => logs.error.push(a.map(String).join(' '));
  win.console.info = (...a) => logs.info.push(a.map(String).join(' '));
  for (const [k, v] of Object.entries(storage)) win.localStorage.setItem(k, v);
  const calls = [];
  const listeners = {};
  if (shell) {
    win.__QUILLSTONE_SHELL__ = {
      invoke(command, args) {
        calls.push({ command, args });
        if (reject && reject[command]) return Promise.reject(reject[command]);
        return Promise.resolve({ echoed: command });
      },
      listen(event, handler) {
        (listeners[event] = listeners[event] || []).push(handler);
        return Promise.resolve(() => {});
      },
      startDragging() {
        calls.push({ command: 'start-dragging' });
        return Promise.resolve();
      },
    };
  }
  if (migration !== undefined) win.__QUILLSTONE_MIGRATION__ = migration;
  win.eval(BRIDGE);
  const fire = (event, payload) => (listeners[event] || []).forEach((h) => h({ event, payload }));
  return { win, calls, logs, fire };
}

// Objects made inside the window have that window's prototypes; compare their JSON form.
const plain = (v) => JSON.parse(JSON.stringify(v));
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
// Waits (bounded) until `done()` holds.
async function until(done) {
  for (let i = 0; i < 600 && !done(); i++) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(done(), 'never happened');
}

test('channel names and arguments map onto native commands', async () => {
  const { win, calls } = load();
  const { ipcRenderer } = win.require('electron');
  const cases = [
    [['get-install-info', 'summit'], 'get_install_info', { arg: 'summit' }],
    [['get-shop-feed'], 'get_shop_feed', {}],
    [['verify-token', { token: 'abc' }], 'verify_token', { token: 'abc' }],
    [['change-instance', ['a', 'b']], 'change_instance', { arg: ['a', 'b'] }],
    [['launch-game', null], 'launch_game', { arg: null }],
    [['x-y-z', 3], 'x_y_z', { arg: 3 }],
    [['open-game-folder', false], 'open_game_folder', { arg: false }],
  ];
  for (const [args, command, expected] of cases) {
    calls.length = 0;
    const reply = await ipcRenderer.invoke(...args);
    assert.deepEqual(plain(calls), [{ command, args: expected }], args.join(' '));
    assert.deepEqual(plain(reply), { echoed: command });
  }
  const obj = { token: 't' };
  calls.length = 0;
  await ipcRenderer.invoke('verify-token', obj);
  assert.equal(calls[0].args, obj, 'a plain object is passed as it stands');
});

test('invoke passes a rejection on; send and openExternal only log it', async () => {
  const { win, calls, logs } = load({ reject: { get_site_url: 'refusé', open_external: 'non' } });
  const { ipcRenderer, shell } = win.require('electron');
  await assert.rejects(ipcRenderer.invoke('get-site-url'), (e) => e === 'refusé');
  assert.equal(ipcRenderer.send('get-site-url'), undefined);
  shell.openExternal('https://quillstone.example/boutique');
  await settle();
  assert.deepEqual(plain(calls.at(-1)), { command: 'open_external', args: { url: 'https://quillstone.example/boutique' } });
  assert.deepEqual(logs.error, ['[ipc] get-site-url refusé', '[ipc] open-external non']);
});

test('on() hands the payload, not the event object, to the callback', () => {
  const { win, fire } = load();
  const { ipcRenderer } = win.require('electron');
  const seen = [];
  ipcRenderer.on('game-closed', (...a) => seen.push(a));
  ipcRenderer.on('download-progress', (...a) => seen.push(a));
  fire('game-closed', { error: null });
  fire('download-progress', { type: 'Téléchargement Java', percent: 40 });
  assert.deepEqual(JSON.parse(JSON.stringify(seen)), [
    [{}, { error: null }],
    [{}, { type: 'Téléchargement Java', percent: 40 }],
  ]);
});

test('require() knows only electron', () => {
  const { win } = load();
  assert.throws(() => win.require('fs'), /fs/);
});

test('without the shell object nothing is installed and the console names the global', () => {
  const { win, logs } = load({ shell: false });
  assert.equal(win.require, undefined);
  assert.equal(logs.error.length, 1);
  assert.match(logs.error[0], /__QUILLSTONE_SHELL__/);
});

test('migration: new values are stored, existing ones kept, counted, and the global removed', async () => {
  const { win, calls, logs } = load({
    migration: { music_on: 'false', ram_summit: 8, azuriom_token_summit: 'ancien' },
    storage: { azuriom_token_summit: 'actuel' },
  });
  const ls = win.localStorage;
  assert.equal(ls.getItem('music_on'), 'false');
  assert.equal(ls.getItem('ram_summit'), '8');
  assert.equal(ls.getItem('azuriom_token_summit'), 'actuel');
  assert.match(ls.getItem('migration_electron_done'), /^\d{13}$/);
  assert.deepEqual(logs.info, ['[migration] 2 valeur(s) reprise(s) depuis Electron']);
  assert.equal('__QUILLSTONE_MIGRATION__' in win, false);
  // The file is deleted only once the web view has had time to write the values to disk.
  assert.deepEqual(calls, []);
  await until(() => calls.length > 0);
  assert.deepEqual(plain(calls), [{ command: 'clear_migration', args: {} }]);
});

test('migration already done: values ignored, nothing cleared, global still removed', () => {
  const { win, calls, logs } = load({
    migration: { music_on: 'false' },
    storage: { migration_electron_done: '1700000000000' },
  });
  assert.equal(win.localStorage.getItem('music_on'), null);
  assert.equal(win.localStorage.getItem('migration_electron_done'), '1700000000000');
  assert.deepEqual(calls, []);
  assert.deepEqual(logs.info, []);
  assert.equal('__QUILLSTONE_MIGRATION__' in win, false);
});

test('migration: a failed clear is logged and the page goes on', async () => {
  const { win, logs } = load({ migration: { a: '1' }, reject: { clear_migration: 'disque plein' } });
  await until(() => logs.error.length > 0);
  assert.deepEqual(logs.error, ['[migration] disque plein']);
  assert.equal(typeof win.require, 'function');
});

// WebKitGTK drops -webkit-app-region while parsing (as jsdom does here): the bridge reads the
// rules from the style sheet's text. Chromium, which keeps the property, is covered by the
// page tests.
test('drag handles from the style sheet text: nearest rule, no-drag first, single primary press', async () => {
  const html = `<!doctype html><html><head><style>
    /* .plain { -webkit-app-region: drag; } only a comment */
    .topbar { -webkit-app-region: drag; height: 60px }
    .topbar button { -webkit-app-region: no-drag; }
    .pill { padding: 4px; -webkit-app-region:no-drag }
    .pill .grip { -webkit-app-region: drag !important; }
    .flip { -webkit-app-region: drag; -webkit-app-region: no-drag; }
    @media (min-width: 10px) { .rail { -webkit-app-region: drag; } }
  </style></head><body>
    <div class="topbar"><span id="crumb">Q</span><button id="close"><span id="icon">x</span></button>
      <div class="pill"><span id="pill">p</span><span class="grip" id="grip">:</span></div>
      <span class="flip" id="flip">f</span></div>
    <div class="rail" id="rail">r</div><div class="plain" id="plain">p</div>
  </body></html>`;
  const { win, calls } = load({ html });
  await settle();  // the rules are collected once the document has loaded
  const press = (id, init = {}) => {
    calls.length = 0;
    const event = new win.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 1, ...init });
    win.document.getElementById(id).dispatchEvent(event);
    return { drags: calls.filter((c) => c.command === 'start-dragging').length, prevented: event.defaultPrevented };
  };
  const cases = [
    ['crumb', 1], ['close', 0], ['icon', 0], ['pill', 0], ['grip', 1], ['flip', 0], ['rail', 1], ['plain', 0],
  ];
  for (const [id, drags] of cases) {
    assert.deepEqual(press(id), { drags, prevented: drags === 1 }, id);
  }
  assert.equal(press('crumb', { detail: 2 }).drags, 0, 'second press of a double click');
  assert.equal(press('crumb', { button: 2 }).drags, 0, 'secondary button');
});
