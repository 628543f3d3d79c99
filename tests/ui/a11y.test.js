// Accessibility of the main page in Chromium: axe-core (WCAG 2.x A and AA rules) on every view and
// dialog, and the keyboard and screen-reader behaviour of the dialogs and controls.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openPage, closeBrowser } = require('./support');
const team = require('./team-fixture');

after(closeBrowser);

const AXE = require.resolve('axe-core/axe.min.js');
const REPORT = path.join(process.env.QS_SCREENSHOTS_DIR || path.resolve(__dirname, '../../build/ui-screenshots'), 'axe-report.txt');
const ACCOUNT = { success: true, username: 'Aurore', role: 'Membre', accessToken: 'jeton-a' };
const signedIn = {
  azuriom_token_summit: ACCOUNT.accessToken,
  azuriom_profile_summit: JSON.stringify(ACCOUNT),
};
const flex = (id) => `document.getElementById('${id}').style.display = 'flex'`;
// The site's article list, with tags, summaries and pictures, for the views that show articles.
const withArticles = (u) => {
  if (!u.startsWith('https://quillstone.example/api/posts')) return undefined;
  const day = 86400000;
  return {
    body: [1, 2, 3, 4].map((i) => ({
      id: i,
      title: `Article ${i}`,
      slug: i === 1 ? 'notes-de-patch-4-0' : `article-${i}`,
      published_at: new Date(Date.now() - i * day).toISOString(),
      tags: i === 3 ? [] : [{ name: 'Summit' }],
      description: `<p>Résumé de l'article ${i}, assez long pour être coupé au bout de quatre-vingt-dix caractères.</p>`,
    })),
  };
};

// Each state of the page, reached as a player would (or, for the calendar overlay whose widget is
// not part of these pages, shown directly).
const STATES = [
  { name: 'vue du jeu (The Summit)', setup: async () => {} },
  { name: 'vue du jeu (Cadence, bientôt)', setup: async (p) => p.click('.rail [data-tab="cadence"]') },
  { name: 'bibliothèque', setup: async (p) => p.click('.rail [data-tab="accueil"]') },
  {
    name: 'bibliothèque avec articles et nouveautés',
    site: withArticles,
    setup: async (p) => {
      await p.click('.rail [data-tab="accueil"]');
      await p.waitForSelector('.article-card');
      await p.waitForSelector('.card-pill.news');
    },
  },
  {
    name: 'vue du jeu avec articles (Skyreach)',
    site: withArticles,
    setup: async (p) => {
      await p.click('.rail [data-tab="skyreach"]');
      await p.waitForSelector('#game-news .news-new:not([hidden])');
    },
  },
  { name: 'boutique', setup: async (p) => p.click('.rail [data-tab="boutique"]') },
  {
    name: 'boutique avec offres',
    replies: `() => ({ 'get-shop-feed': { success: true, feed: { version: 1, goal: 40, games: [{ game: 'bramble', categories: [
      { name: 'Éclair', limited: true, ends_at: new Date(Date.now() + 3600e3).toISOString(),
        packages: [{ name: 'Booster extended', description: 'Cinq cartes.', price: 5.99, discount: 40, original_price_text: '9,99 €' }] },
      { name: 'Grades', packages: [{ name: 'Ticket', price: 0 }, { name: '1000 coins', price: 4.99 }] }] }] } } })`,
    setup: async (p) => {
      await p.click('.rail [data-tab="boutique"]');
      await p.waitForSelector('.offer');
    },
  },
  { name: 'lancement en cours', storage: signedIn, setup: async (p) => p.click('#btn-play') },
  { name: 'dialogue de connexion', setup: async (p) => p.click('#profile-pill') },
  {
    name: 'double authentification',
    replies: `() => ({ 'login-azuriom': { success: false, requires2FA: true } })`,
    setup: async (p) => {
      await p.click('#profile-pill');
      await p.click('#btn-login');
      await p.waitForFunction(() => document.getElementById('modal-2fa').style.display === 'flex');
    },
  },
  {
    name: 'paramètres',
    replies: `() => ({ 'get-optional-mods': { mods: [{ name: 'Sodium', type: 'OPTIONAL_ON' }, { name: 'Shaders', type: 'OPTIONAL_OFF' }] } })`,
    setup: async (p) => {
      await p.click('#settings-btn');
      await p.waitForSelector('.mod-row');
    },
  },
  {
    name: 'onglet Instance Dev',
    storage: team.signedIn(team.STAFF),
    replies: team.FIXTURE,
    setup: async (p) => {
      await p.waitForFunction(() => !document.getElementById('rail-equipe').hidden);
      await p.click('#btn-dev');
      await p.waitForSelector('#dev-servers .dev-server');
      await p.click('#dev-log-toggle');
    },
  },
  { name: 'lecteur d’actualités', setup: async (p) => p.evaluate(flex('news-overlay')) },
  { name: 'calendrier de la semaine', setup: async (p) => p.evaluate(flex('calendar-overlay')) },
];

test('no WCAG A or AA violation on any view or dialog (axe-core)', async () => {
  const lines = [];
  const failures = [];
  for (const s of STATES) {
    const t = await openPage({ storage: s.storage, replies: s.replies, site: s.site });
    try {
      await t.goto();
      await s.setup(t.page);
      await t.page.evaluate(() => new Promise((r) => setTimeout(r, 300))); // transitions settle
      await t.page.addScriptTag({ path: AXE });
      const result = await t.page.evaluate(() =>
        window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] } }),
      );
      lines.push(`${s.name} : ${result.passes.length} règles respectées, ${result.violations.length} violation(s), ${result.incomplete.length} à vérifier à la main`);
      for (const v of result.violations) {
        const where = v.nodes.map((n) => n.target.join(' ')).join(', ');
        lines.push(`  - ${v.id} (${v.impact}) : ${where}`);
        failures.push(`${s.name}: ${v.id} at ${where}`);
      }
    } finally {
      await t.close();
    }
  }
  fs.mkdirSync(path.dirname(REPORT), { recursive: true });
  fs.writeFileSync(REPORT, lines.join('\n') + '\n');
  assert.deepEqual(failures, []);
});

const focusedId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

test('a dialog takes focus, keeps Tab inside, and gives focus back when it closes', async () => {
  const t = await openPage({});
  try {
    await t.goto();
    await t.page.focus('#profile-pill');
    await t.page.keyboard.press('Enter');
    assert.equal(await focusedId(t.page), 'pseudo');
    const dialog = t.page.locator('#modal-login [role="dialog"]');
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    assert.equal(await t.page.locator('#' + (await dialog.getAttribute('aria-labelledby'))).textContent(), 'Connexion');
    // However often Tab is pressed, focus never leaves the dialog (Play behind it is out of reach).
    for (let i = 0; i < 15; i++) {
      await t.page.keyboard.press(i % 4 === 3 ? 'Shift+Tab' : 'Tab');
      assert.ok(await t.page.evaluate(() => document.getElementById('modal-login').contains(document.activeElement)), `Tab ${i}`);
    }
    await t.page.keyboard.press('Escape');
    assert.equal(await focusedId(t.page), 'profile-pill');
    assert.equal(await t.page.evaluate(() => document.querySelector('.shell').inert), false);
  } finally {
    await t.close();
  }
});

test('controls say what they are: slider value, music state, password eye, live messages', async () => {
  const t = await openPage({});
  try {
    await t.goto();
    await t.page.click('#settings-btn');
    const slider = t.page.locator('#ram-slider');
    await t.page.waitForFunction(() => document.getElementById('ram-slider').value === '8');
    assert.equal(await slider.getAttribute('aria-valuetext'), '8 Go');
    await slider.focus();
    await t.page.keyboard.press('ArrowRight');
    assert.equal(await slider.getAttribute('aria-valuetext'), '9 Go');
    assert.equal(await t.page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'solid');
    const names = await t.page.evaluate(async () => {
      const snapshot = {};
      for (const id of ['music-toggle', 'news-badges-toggle', 'ram-slider', 'code2fa']) {
        const el = document.getElementById(id);
        const by = el.getAttribute('aria-labelledby');
        snapshot[id] = by ? document.getElementById(by).textContent : el.labels && el.labels[0] ? el.labels[0].textContent : null;
      }
      return snapshot;
    });
    assert.deepEqual(names, {
      'music-toggle': "Musique d'ambiance",
      'news-badges-toggle': 'Pastilles de nouveautés',
      'ram-slider': 'Mémoire allouée',
      code2fa: 'Code de double authentification',
    });
    assert.equal(await t.page.locator('#ram-hint').textContent(), 'Garde au moins 2 Go pour le système.');
    await t.page.keyboard.press('Escape');

    const music = t.page.locator('#quick-sound-btn');
    assert.equal(await music.getAttribute('aria-pressed'), 'true');
    await music.click();
    assert.equal(await music.getAttribute('aria-pressed'), 'false');

    await t.page.click('#profile-pill');
    const eye = t.page.locator('#password-eye');
    assert.equal(await eye.getAttribute('title'), 'Afficher le mot de passe');
    await eye.click();
    assert.equal(await eye.getAttribute('title'), 'Masquer le mot de passe');
    assert.equal(await t.page.locator('#password').getAttribute('type'), 'text');

    for (const id of ['login-msg', 'a2f-msg', 'status-text']) {
      assert.equal(await t.page.locator('#' + id).getAttribute('aria-live'), 'polite', id);
    }
    assert.equal(await t.page.locator('#progress-bar').getAttribute('role'), 'progressbar');
  } finally {
    await t.close();
  }
});
