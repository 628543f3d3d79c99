// Shared fixture of the page tests: a tiny static server for ui/ (the host bridge replaced by the
// recording fake), Debian's Chromium driven by playwright-core, and stubs for the public web
// services the page calls (server status, Discord invite count).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { chromium } = require('playwright-core');

const UI_DIR = path.resolve(__dirname, '../../ui');
const FAKE_BRIDGE = path.join(__dirname, 'fake-bridge.js');
const SHOTS_DIR = process.env.QS_SCREENSHOTS_DIR || path.resolve(__dirname, '../../build/ui-screenshots');
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json', '.png': 'image/png', '.jpg': 'image/jpeg', '.svg': 'image/svg+xml',
  '.otf': 'font/otf', '.mp3': 'audio/mpeg', '.webp': 'image/webp',
};

function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    let rel = decodeURIComponent(url.pathname);
    if (rel === '/') rel = '/index.html';
    const file = rel === '/host-bridge.js' ? FAKE_BRIDGE : path.join(UI_DIR, path.normalize(rel));
    if (file !== FAKE_BRIDGE && !file.startsWith(UI_DIR + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (err, body) => {
      if (err) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
      res.end(body);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, base: `http://127.0.0.1:${server.address().port}/` }));
  });
}

const FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
];

// One browser per test file; playwright-core starts it with --user-data-dir on a new temporary
// profile folder and removes that folder when the browser closes.
let browser = null;
async function getBrowser() {
  if (!browser) browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
  return browser;
}
async function closeBrowser() {
  if (browser) await browser.close();
  browser = null;
}

// One browser context per test (fresh local storage); `net` counts the public-service requests.
async function openPage({ replies, storage, init, status, discord } = {}) {
  const context = await (await getBrowser()).newContext({
    viewport: { width: 1366, height: 768 },
    locale: 'fr-FR',
  });
  const net = { status: [], discord: [] };
  await context.route(/^https?:\/\//, (route) => {
    const u = route.request().url();
    if (u.startsWith('http://127.0.0.1')) return route.continue();
    if (u.startsWith('https://api.mcstatus.io/')) {
      net.status.push(u);
      const body = status ? status(u) : { online: true, players: { online: 12 } };
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
    }
    if (u.startsWith('https://discord.com/')) {
      net.discord.push(u);
      const body = discord || { approximate_presence_count: 1234, approximate_member_count: 5678 };
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
    }
    return route.fulfill({ status: 404, body: '' });
  });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('[page error]', e.message));
  if (storage) {
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  if (replies) await page.addInitScript({ content: `window.__FAKE_REPLIES__ = (${replies})();` });
  if (init) await page.addInitScript({ content: `(${init})();` });
  const { server, base } = await startServer();
  return {
    page,
    context,
    net,
    base,
    async goto() {
      await page.goto(base + 'index.html');
      await page.waitForFunction(() => document.getElementById('btn-play-label').textContent !== '');
    },
    calls: (channel) => page.evaluate((c) => window.__fake.calls.filter((x) => x.channel === c), channel),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]),
    async close() {
      await context.close();
      server.close();
    },
  };
}

async function screenshot(page, name) {
  fs.mkdirSync(SHOTS_DIR, { recursive: true });
  const file = path.join(SHOTS_DIR, name + '.png');
  await page.screenshot({ path: file });
  return file;
}

module.exports = { openPage, closeBrowser, screenshot, UI_DIR };
