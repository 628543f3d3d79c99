// The team tab in Chromium with the recording fake shell: access per token, the drawn rules
// (status, tags, meta line, ages, pack panel, access chips), choosing, refreshes, the ping timer
// and the team launch with its progress and errors.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeBrowser, screenshot } = require('./support');

after(closeBrowser);

const { NOW, STAFF, PLAYER, signedIn, FIXTURE } = require('./team-fixture');

const text = (page, sel) => page.locator(sel).textContent();
const sectionShown = (page) => page.evaluate(() => !document.getElementById('rail-equipe').hidden);
const devShown = (page) => page.evaluate(() => document.getElementById('tab-dev').classList.contains('active'));
// Replaces part of the fake core's answers from inside the page (functions as source text).
const answer = (page, channel, fn) => page.evaluate(([c, src]) => (window.__fake.replies[c] = (0, eval)(src)), [channel, fn]);
// dev-infos answer with its servers changed by `patch` (source text of a function of the list).
const infosWith = (page, patch) =>
  page.evaluate((src) => {
    if (!window.__infos) window.__infos = window.__fake.replies['dev-infos'];
    const base = window.__infos;
    const change = (0, eval)(src);
    window.__fake.replies['dev-infos'] = (a) => {
      const r = base(a);
      change(r.serveurs, r);
      return r;
    };
  }, patch);
// Lets the fake core's answers (promise jobs) land; the page's clock may stand still.
const settle = (page) => page.evaluate(() => new Promise((r) => queueMicrotask(r)));

async function withPage(options, body) {
  const t = await openPage(options);
  try {
    await body(t);
  } finally {
    await t.close();
  }
}

async function openTeamTab(t) {
  await t.goto();
  await t.page.waitForFunction(() => !document.getElementById('rail-equipe').hidden);
  await t.page.click('#btn-dev');
  await t.page.waitForFunction(() => document.querySelectorAll('#dev-servers .dev-server').length === 3);
  await t.page.waitForFunction(() => !/Vérification/.test(document.getElementById('dev-s-text').textContent));
}

test('a staff account sees the team tab with its servers, pings, pack states and access', () =>
  withPage({ storage: signedIn(STAFF), replies: FIXTURE, clockAt: NOW }, async (t) => {
    await openTeamTab(t);
    const p = t.page;
    assert.equal(await text(p, '#crumb-current'), 'Instance Dev');
    assert.equal(await p.evaluate(() => document.documentElement.style.getPropertyValue('--accent')), '#2fe0b0');
    assert.deepEqual(
      await p.$$eval('#dev-servers .dev-server', (bs) =>
        bs.map((b) => [b.querySelector('.dev-server-name').textContent, b.querySelector('.dev-server-addr').textContent,
          b.querySelector('.dev-server-ping').textContent, b.getAttribute('aria-pressed')])),
      [
        ['The Summit dev', 'dev.brambleton.example:7100', '12 ms', 'true'],
        ['The Summit 1.8.4', 'dev.brambleton.example:7111', 'hors ligne', 'false'],
        ['Skyreach dev', 'play.skyreach.example:25565', '8 ms', 'false'],
      ],
    );
    assert.equal(await text(p, '#dev-s-text'), '2 serveurs dev joignables');
    assert.equal(await text(p, '#dev-play-label'), 'JOUER · The Summit dev');
    assert.equal(await p.locator('#dev-play').isDisabled(), false);
    assert.deepEqual(await p.$$eval('#dev-tags .chip', (cs) => cs.map((c) => c.textContent)), ['Fabric 1.21.1', 'Cobblemon 1.8.4', 'Java 21', 'Pré-version']);
    assert.equal(await text(p, '#dev-meta'), '.dev-summit · 42 mods · 300 Mo · à installer');
    assert.equal(await text(p, '#dev-ping'), 'en ligne · 3 joueurs');
    assert.deepEqual(
      await p.$$eval('#dev-facts .dev-fact', (rows) => rows.map((r) => r.querySelector('dt').textContent + '=' + r.querySelector('dd').textContent)),
      ['Minecraft=1.21.1', 'Java=Java 21 (Temurin)', 'Dossier de jeu=.dev-summit', 'Connexion directe=dev.brambleton.example:7100', 'Accès=Admin dev'],
    );
    assert.deepEqual(await p.$$eval('#dev-roles .dev-role', (cs) => cs.map((c) => c.textContent + (c.classList.contains('lit') ? '*' : ''))), [
      'Fondateur', 'Admin dev*', '+ 1 testeur',
    ]);
    await screenshot(p, 'team-tab');
  }));

// Leaves the tab and comes back: the opening asks the core again for pack states and pings.
async function reopen(t) {
  const before = (await t.calls('dev-infos')).length;
  await t.page.click('.rail [data-tab="accueil"]');
  await t.page.click('#btn-dev');
  await t.page.waitForFunction((n) => window.__fake.count('dev-infos') > n, before);
  await settle(t.page);
}
const metaText = (page) => text(page, '#dev-meta .dev-meta-text');
const pill = (page) => page.evaluate(() => (document.querySelector('#dev-meta .dev-pill') || {}).textContent || null);

test('top status: waiting until every server answered, then the count of reachable ones (60 s ping)', () =>
  withPage({ storage: signedIn(STAFF), replies: FIXTURE, clockAt: NOW }, async (t) => {
    await openTeamTab(t);
    const on = { enLigne: true, ms: 5, joueurs: 0 };
    const off = { enLigne: false, ms: null, joueurs: null };
    const cases = [
      { name: 'none pinged', pings: {}, want: 'Vérification des serveurs dev…', dot: '' },
      { name: 'two of three pinged', pings: { 'dev-summit': on, 'dev-skyreach': on }, want: 'Vérification des serveurs dev…', dot: '' },
      { name: 'all pinged, 0 online', pings: { 'dev-summit': off, 'dev-summit184': off, 'dev-skyreach': off }, want: 'Aucun serveur dev joignable', dot: 'offline' },
      { name: 'all pinged, 1 online', pings: { 'dev-summit': on, 'dev-summit184': off, 'dev-skyreach': off }, want: '1 serveur dev joignable', dot: 'online' },
      { name: 'all pinged, 2 online', pings: { 'dev-summit': on, 'dev-summit184': off, 'dev-skyreach': on }, want: '2 serveurs dev joignables', dot: 'online' },
    ];
    for (const c of cases) {
      await answer(t.page, 'dev-ping', `() => (${JSON.stringify(c.pings)})`);
      const before = await t.page.evaluate(() => window.__fake.count('dev-ping'));
      await t.page.clock.runFor(60000);
      await settle(t.page);
      assert.equal(await t.page.evaluate(() => window.__fake.count('dev-ping')), before + 1, c.name);
      assert.equal(await text(t.page, '#dev-s-text'), c.want, c.name);
      assert.equal(await t.page.evaluate(() => document.getElementById('dev-s-dot').className), ('dev-dot ' + c.dot).trim(), c.name);
    }
    // A server without an answer shows "…"; the chosen one's panel says how many play.
    assert.equal(await text(t.page, '#dev-servers .dev-server:nth-child(2) .dev-server-ping'), 'hors ligne');
    assert.equal(await text(t.page, '#dev-ping'), 'en ligne · 0 joueur');
  }));

test('meta line and its pill, per pack state', () =>
  withPage({ storage: signedIn(STAFF), replies: FIXTURE, clockAt: NOW }, async (t) => {
    await openTeamTab(t);
    const cases = [
      { name: 'published, mods and size', patch: '() => {}', meta: '.dev-summit · 42 mods · 300 Mo · à installer', pill: null },
      { name: 'published, one mod, no size, installed', patch: '(s) => { s[0].installe = true; s[0].resume.mods = 1; s[0].resume.tailleOctets = 0; }', meta: '.dev-summit · 1 mod · synchro inconnue', pill: null },
      { name: 'published, no mods, 2,4 Go', patch: '(s) => { s[0].resume.mods = 0; s[0].resume.tailleOctets = 2576980378; }', meta: '.dev-summit · 2,4 Go · à installer', pill: null },
      { name: 'aucun', patch: "(s) => { s[0].pack = 'aucun'; s[0].resume = null; }", meta: '.dev-summit · jeu sans mods · à installer', pill: null },
      { name: 'injoignable, installed', patch: "(s) => { Object.assign(s[0], { pack: 'injoignable', resume: null, installe: true, jouable: true }); }", meta: '.dev-summit · synchro inconnue', pill: 'Serveur de fichiers injoignable' },
      { name: 'injoignable, not installed', patch: "(s) => { Object.assign(s[0], { pack: 'injoignable', resume: null, jouable: false, message: 'Serveur de fichiers injoignable.' }); }", meta: '.dev-summit · à installer', pill: 'Serveur de fichiers injoignable' },
      { name: 'refuse', patch: "(s) => { Object.assign(s[0], { pack: 'refuse', resume: null, jouable: false }); }", meta: '.dev-summit · à installer', pill: 'Accès refusé' },
      { name: 'non-publie', patch: "(s) => { Object.assign(s[0], { pack: 'non-publie', resume: null, jouable: false }); }", meta: '.dev-summit', pill: 'Pack non publié' },
      { name: 'non-publie, synced once', patch: `(s) => { Object.assign(s[0], { pack: 'non-publie', resume: null, jouable: false, derniereSynchroMs: ${NOW} - 7200000 }); }`, meta: '.dev-summit · synchro il y a 2 h', pill: 'Pack non publié' },
    ];
    for (const c of cases) {
      await infosWith(t.page, c.patch);
      await reopen(t);
      assert.equal(await metaText(t.page), c.meta, c.name);
      assert.equal(await pill(t.page), c.pill, c.name);
    }
  }));

test('ages of the last synchronisation at each boundary', () =>
  withPage({ storage: signedIn(STAFF), replies: FIXTURE, clockAt: NOW }, async (t) => {
    await openTeamTab(t);
    const MIN = 60000;
    const H = 60 * MIN;
    const J = 24 * H;
    const cases = [
      [0, "à l'instant"], [MIN - 1, "à l'instant"], [-5000, "à l'instant"], [MIN, 'il y a 1 min'], [H - 1, 'il y a 59 min'],
      [H, 'il y a 1 h'], [J - 1, 'il y a 23 h'], [J, 'il y a 1 j'], [40 * J + H, 'il y a 40 j'],
    ];
    for (const [delta, want] of cases) {
      await infosWith(t.page, `(s) => { s[0].derniereSynchroMs = ${NOW - delta}; s[0].installe = true; }`);
      await reopen(t);
      assert.equal(await metaText(t.page), '.dev-summit · 42 mods · 300 Mo · synchro ' + want, String(delta));
    }
  }));
