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
    const base = window.__fake.replies['dev-infos'];
    const change = (0, eval)(src);
    window.__fake.replies['dev-infos'] = (a) => {
      const r = base(a);
      change(r.serveurs, r);
      return r;
    };
  }, patch);
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));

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
