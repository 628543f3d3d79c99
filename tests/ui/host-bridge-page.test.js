// The host bridge in Chromium with a stand-in shell object: which presses start a window drag,
// and the news <webview> turned into a sandboxed frame.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { chromium } = require('playwright-core');

const BRIDGE = path.resolve(__dirname, '../../ui/host-bridge.js');
const ORIGIN = 'http://launcher.test/';
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

let browser = null;
after(async () => {
  if (browser) await browser.close();
});

const PAGE = `<!doctype html><html><head>
<link rel="stylesheet" href="data:text/css,.topbar%7B-webkit-app-region%3Adrag%7D">
<style>
  body { margin: 0; font: 14px sans-serif; }
  .topbar { -webkit-app-region: drag; height: 60px; display: flex; gap: 8px; align-items: center; }
  .topbar button { -webkit-app-region: no-drag; }
  .pill { -webkit-app-region: no-drag; padding: 4px; }
  .pill .grip { -webkit-app-region: drag; }
  .both { -webkit-app-region: drag; }
  .both { -webkit-app-region: no-drag; }
  .plain { height: 40px; }
  @media (min-width: 10px) { .rail { -webkit-app-region: drag; height: 60px; } }
</style></head><body>
<div class="topbar" id="topbar">
  <span id="crumb">Quillstone</span>
  <button id="close"><span id="close-icon">x</span></button>
  <div class="pill" id="pill"><span id="pill-text">profil</span><span class="grip" id="grip">::</span></div>
  <span class="topbar both" id="both">both</span>
</div>
<div class="rail" id="rail">rail</div>
<div class="plain" id="plain">plain</div>
<webview id="news-frame" class="news-frame wide" src="https://quillstone.example/news/lancement"></webview>
<webview id="second"></webview>
<script src="host-bridge.js"></script>
</body></html>`;

async function openPage(body = PAGE) {
  if (!browser) {
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  }
  const context = await browser.newContext({ viewport: { width: 800, height: 400 } });
  await context.route(/^https?:\/\//, (route) => {
    const url = route.request().url();
    if (url === ORIGIN + 'index.html') return route.fulfill({ contentType: 'text/html', body });
    if (url === ORIGIN + 'host-bridge.js') return route.fulfill({ contentType: 'text/javascript', path: BRIDGE });
    return route.fulfill({ contentType: 'text/html', body: '<p>article</p>' });
  });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__drags = 0;
    window.__QUILLSTONE_SHELL__ = {
      invoke: () => Promise.resolve(null),
      listen: () => Promise.resolve(() => {}),
      startDragging: () => {
        window.__drags += 1;
        return Promise.resolve();
      },
    };
  });
  await page.goto(ORIGIN + 'index.html');
  return { page, context };
}

const drags = (page) => page.evaluate(() => window.__drags);

async function pressOn(page, id, options = {}) {
  const box = await page.locator('#' + id).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down(options);
  await page.mouse.up(options);
}

test('a single primary press on a drag handle starts a drag; the nearest rule decides', async () => {
  const { page, context } = await openPage();
  try {
    const cases = [
      ['crumb', 1, 'inside the top bar'],
      ['close', 0, 'a button of the top bar is no-drag'],
      ['close-icon', 0, 'inside that button: the button is the nearest rule'],
      ['pill-text', 0, 'no-drag container'],
      ['grip', 1, 'drag element inside a no-drag container'],
      ['both', 0, 'no-drag wins over drag on the same element'],
      ['rail', 1, 'rule inside a media query'],
      ['plain', 0, 'no rule at all'],
    ];
    for (const [id, expected, why] of cases) {
      const before = await drags(page);
      await pressOn(page, id);
      assert.equal((await drags(page)) - before, expected, `${id}: ${why}`);
    }
    let before = await drags(page);
    await pressOn(page, 'crumb', { button: 'right' });
    assert.equal((await drags(page)) - before, 0, 'secondary button');
    before = await drags(page);
    await page.locator('#crumb').dblclick();
    assert.equal((await drags(page)) - before, 1, 'a double click drags once, on its first press');
  } finally {
    await context.close();
  }
});

test('no window-drag property stays active in the readable style sheets', async () => {
  const { page, context } = await openPage();
  try {
    const left = await page.evaluate(() => {
      const out = [];
      const walk = (rules) => {
        for (const r of rules) {
          if (r.style && /app-region/.test(r.style.cssText)) out.push(r.selectorText);
          if (r.cssRules) walk(r.cssRules);
        }
      };
      for (const sheet of document.styleSheets) {
        try {
          walk(sheet.cssRules);
        } catch (e) {
          // unreadable sheet (another origin): the bridge skips it too
        }
      }
      return out;
    });
    assert.deepEqual(left, []);
  } finally {
    await context.close();
  }
});

test('the first news <webview> becomes a sandboxed iframe in place', async () => {
  const { page, context } = await openPage();
  try {
    const frame = await page.evaluate(() => {
      const f = document.getElementById('news-frame');
      return {
        tag: f.tagName,
        className: f.className,
        src: f.getAttribute('src'),
        sandbox: f.getAttribute('sandbox'),
        referrer: f.getAttribute('referrerpolicy'),
        before: f.previousElementSibling.id,
        webviews: document.querySelectorAll('webview').length,
      };
    });
    assert.deepEqual(frame, {
      tag: 'IFRAME',
      className: 'news-frame wide',
      src: 'https://quillstone.example/news/lancement',
      sandbox: 'allow-scripts allow-popups',
      referrer: 'no-referrer',
      before: 'plain',
      webviews: 1,
    });
    // The article gets an opaque origin: no way into the launcher's storage.
    const origin = await page.frames()[1].evaluate(() => window.origin);
    assert.equal(origin, 'null');
  } finally {
    await context.close();
  }
});

test('a frame left hidden for the main script is shown once the page has loaded if that script never runs', async () => {
  const page404 = `<!doctype html><html><head><style>.demarrage .shell { display: none; }</style></head>
<body class="demarrage"><div class="shell" id="shell">cadre</div>
<script src="host-bridge.js"></script><script type="module" src="absent.js"></script></body></html>`;
  const { page, context } = await openPage(page404);
  try {
    await page.waitForFunction(() => document.readyState === 'complete');
    assert.equal(await page.locator('#shell').isVisible(), true);
  } finally {
    await context.close();
  }
});
