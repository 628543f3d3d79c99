// Nothing a page starts is saved on the player's disk. A studio address loads inside the window;
// one that answers with an attachment starts a download, which WebKitGTK's own handling saves
// into the home folder without asking. The window refuses it and says so in the journal; in the
// news reader's sandboxed frame the engine refuses it already.
// Every connection of the web view goes through a proxy of this test (the local-network override
// of developer builds), which answers every request with an attachment.
// Run by ctest with QS_LAUNCHER_BIN set.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';
import { openWindow, waitFor, sleep } from './harness.mjs';

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-downloads-'));
const home = path.join(root, 'home');
fs.mkdirSync(home);
const key = path.join(root, 'key.pem');
const cert = path.join(root, 'cert.pem');
execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=quillstone.example',
  '-days', '1', '-keyout', key, '-out', cert], { stdio: 'ignore' });

const requested = [];
const site = http.createServer((req, res) => {
  requested.push(req.headers.host + req.url);
  res.writeHead(200, {
    'Content-Type': 'application/octet-stream',
    'Content-Disposition': 'attachment; filename="pack.zip"',
  });
  res.end('PK contenu');
});
const proxy = http.createServer((req, res) => res.writeHead(405).end());
proxy.on('connect', (req, socket) => {
  socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
  const secure = new tls.TLSSocket(socket, { isServer: true, key: fs.readFileSync(key), cert: fs.readFileSync(cert) });
  secure.on('error', () => {});
  site.emit('connection', secure);
});
await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
const config = path.join(root, 'devnet.json');
fs.writeFileSync(config, JSON.stringify({ connect: '127.0.0.1:9', proxy: `127.0.0.1:${proxy.address().port}` }));
const dataDir = path.join(root, 'data');

let open = null;
after(async () => {
  if (open) {
    await open.driver.quit().catch(() => {});
    open.driverProcess.kill('SIGTERM');
  }
  proxy.close();
  fs.rmSync(root, { recursive: true, force: true });
});

async function start() {
  open = await openWindow({
    binary: process.env.QS_LAUNCHER_BIN,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      QUILLSTONE_DEVNET: config,
      QUILLSTONE_DATA_DIR: dataDir,
      QUILLSTONE_NO_DISCORD: '1',
    },
  });
  return open.driver;
}
const savedFiles = () => fs.readdirSync(home, { recursive: true }).filter((f) => /pack\.zip/.test(f));
const journal = () => fs.readFileSync(path.join(dataDir, 'logs', 'launcher.log'), 'utf8');

// The news reader's frame is sandboxed without downloads: the engine itself refuses them there.
test('an attachment opened in the news frame is not saved', async () => {
  const driver = await start();
  await driver.executeScript(
    'document.getElementById("news-frame").src = "https://quillstone.example/articles/pack.zip"');
  await waitFor(() => requested.includes('quillstone.example/articles/pack.zip'), 'the request');
  await sleep(2000);  // room for a download to be saved, were it started
  assert.deepEqual(savedFiles(), []);
});

test('a download started by a page is refused, journalled and saved nowhere', async () => {
  const driver = open ? open.driver : await start();
  await driver.executeScript('location.href = "https://quillstone.example/telechargements/pack.zip"');
  await waitFor(() => requested.includes('quillstone.example/telechargements/pack.zip'), 'the request');
  await waitFor(() => /\[WARN\] Téléchargement refusé : quillstone\.example\n/.test(journal()), 'the journal line')
    .catch(async (e) => {
      await sleep(2000);  // room for the engine's own handling to save the file
      throw new Error(`${e.message}; home folder: ${fs.readdirSync(home).join(', ')}`);
    });
  // The window stays on its page, and no file appeared in the home folder or its downloads.
  assert.equal(await driver.getCurrentUrl(), 'app://localhost/index.html');
  assert.deepEqual(savedFiles(), []);
});
