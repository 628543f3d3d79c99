// The team tab in Chromium with the recording fake shell: access per token, the drawn rules
// (status, tags, meta line, ages, pack panel, access chips), choosing, refreshes, the ping timer
// and the team launch with its progress and errors.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { closeBrowser, screenshot, withPage } = require('./support');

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

const logLines = (page) =>
  page.$$eval('#dev-log li', (lis) => lis.map((li) => li.querySelector('.dev-log-when').textContent + ' | ' + li.querySelector('.dev-log-text').textContent));
// Day, short month, hour and minute in the page's local time, as the panel writes them.
const MONTHS = ['janv.', 'févr.', 'mars', 'avr.', 'mai', 'juin', 'juil.', 'août', 'sept.', 'oct.', 'nov.', 'déc.'];
const when = (ms) => {
  const d = new Date(ms);
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
};

test('pack panel: newest first, the "État" line, "Pack publié", folding at 3 lines', () =>
  withPage({ storage: signedIn(STAFF), replies: FIXTURE, clockAt: NOW }, async (t) => {
    await openTeamTab(t);
    const p = t.page;
    const H = 3600000;
    // Published: the publication line (publieLe) and the last sync of this PC join the journal.
    await infosWith(p, `(s) => { s[0].derniereSynchroMs = ${NOW - 30 * 60000}; s[0].installe = true; }`);
    await reopen(t);
    assert.deepEqual(await logLines(p), [
      `${when(NOW - 30 * 60000)} | Dernière synchro sur ce PC`,
      `${when(NOW - H)} | Pack publié (42 mods)`,
      `${when(NOW - 5 * H)} | Entrée 8`,
    ]);
    assert.equal(await text(p, '#dev-log-toggle'), 'Journal ›');
    await p.click('#dev-log-toggle');
    const all = await logLines(p);
    assert.equal(all.length, 10);
    assert.equal(all[9], `${when(NOW - 12 * H)} | Entrée 1`);
    assert.equal(await text(p, '#dev-log-toggle'), 'Réduire ‹');
    assert.equal(await p.getAttribute('#dev-log-toggle', 'aria-expanded'), 'true');
    await p.click('#dev-log-toggle');
    assert.equal((await logLines(p)).length, 3);

    const cases = [
      {
        name: 'not published: the message on an "État" line',
        patch: "(s) => { Object.assign(s[0], { pack: 'non-publie', resume: null, jouable: false, message: 'Pack non publié : demande.' }); }",
        lines: ['État | Pack non publié : demande.'],
      },
      { name: 'no pack', patch: "(s) => { s[0].pack = 'aucun'; s[0].resume = null; }", lines: ['État | Jeu vanilla : rien à synchroniser'] },
      {
        name: 'published without any line',
        patch: '(s) => { s[0].resume.journal = []; s[0].resume.publieLe = null; }',
        lines: ['État | Pack publié'],
      },
      {
        name: 'unreachable after a sync: state on top of the dated line',
        patch: `(s) => { Object.assign(s[0], { pack: 'injoignable', resume: null, installe: true, message: 'Serveur de fichiers injoignable.', derniereSynchroMs: ${NOW - H} }); }`,
        lines: ['État | Serveur de fichiers injoignable.', `${when(NOW - H)} | Dernière synchro sur ce PC`],
      },
      {
        name: 'exactly three lines: no toggle',
        patch: `(s) => { s[0].resume.journal = s[0].resume.journal.slice(0, 2); s[0].resume.publieLe = null; s[0].resume.journal.push({ ms: -1, texte: 'invalide' }, { ms: ${NOW}, texte: '   ' }); s[0].derniereSynchroMs = ${NOW - 2 * H}; }`,
        lines: [`${when(NOW - 2 * H)} | Dernière synchro sur ce PC`, `${when(NOW - 11 * H)} | Entrée 2`, `${when(NOW - 12 * H)} | Entrée 1`],
      },
    ];
    for (const c of cases) {
      await infosWith(p, c.patch);
      await reopen(t);
      assert.deepEqual(await logLines(p), c.lines, c.name);
      assert.equal(await p.locator('#dev-log-toggle').isVisible(), false, c.name);
    }
  }));

test('access chips and the access fact follow the grant; tags take Cobblemon in second place', () =>
  withPage({ storage: signedIn(STAFF), replies: FIXTURE, clockAt: NOW }, async (t) => {
    await openTeamTab(t);
    const p = t.page;
    const chips = () => p.$$eval('#dev-roles .dev-role', (cs) => cs.map((c) => c.textContent + (c.classList.contains('lit') ? '*' : '')));
    const grants = [
      { acces: { role: 'FONDATEUR', via: 'role', testeurs: 0 }, chips: ['Fondateur*', 'Admin dev', 'Aucun testeur invité'], fact: 'Fondateur' },
      { acces: { role: 'ADMIN DEV', via: 'role', testeurs: 1 }, chips: ['Fondateur', 'Admin dev*', '+ 1 testeur'], fact: 'Admin dev' },
      { acces: { role: 'MEMBRE', via: 'testeur', testeurs: 3 }, chips: ['Fondateur', 'Admin dev', '+ 3 testeurs*'], fact: 'Testeur invité' },
    ];
    for (const g of grants) {
      await infosWith(p, `(s, r) => { Object.assign(r.acces, ${JSON.stringify(g.acces)}); }`);
      await reopen(t);
      assert.deepEqual(await chips(), g.chips, g.fact);
      assert.equal(await text(p, '#dev-facts .dev-fact:last-child dd'), g.fact);
    }

    const tags = () => p.$$eval('#dev-tags .chip', (cs) => cs.map((c) => c.textContent + (c.classList.contains('accent') ? '*' : '')));
    const cases = [
      { name: 'inserted second', patch: '() => {}', tags: ['Fabric 1.21.1', 'Cobblemon 1.8.4', 'Java 21', 'Pré-version*'] },
      { name: 'a tag already names it (any case)', patch: "(s) => { s[0].etiquettes = ['Fabric', 'COBBLEMON bêta']; }", tags: ['Fabric', 'COBBLEMON bêta*'] },
      { name: 'one tag only', patch: "(s) => { s[0].etiquettes = ['Fabric']; }", tags: ['Fabric', 'Cobblemon 1.8.4*'] },
      { name: 'no Cobblemon in the pack', patch: '(s) => { s[0].resume.cobblemon = null; }', tags: ['Fabric 1.21.1', 'Java 21', 'Pré-version*'] },
    ];
    for (const c of cases) {
      await infosWith(p, c.patch);
      await reopen(t);
      assert.deepEqual(await tags(), c.tags, c.name);
    }
  }));

test('signing in as staff shows the section; signing out hides it and leaves the tab', () =>
  withPage({ replies: `() => ({ ...(${FIXTURE})(), 'login-azuriom': ${JSON.stringify(STAFF)} })`, clockAt: NOW }, async (t) => {
    await t.goto();
    const p = t.page;
    assert.equal(await sectionShown(p), false);
    await p.evaluate(() => window.changerOnglet('dev'));
    assert.equal(await devShown(p), false, 'no access: the tab does not open');
    await p.click('#profile-pill');
    await p.fill('#pseudo', 'admindev');
    await p.fill('#password', 'motdepasse');
    await p.click('#btn-login');
    await p.waitForFunction(() => !document.getElementById('rail-equipe').hidden);
    assert.deepEqual((await t.calls('dev-acces')).map((c) => c.arg), [{ token: 'jeton-staff' }]);
    await p.click('#btn-dev');
    assert.equal(await devShown(p), true);

    p.once('dialog', (d) => d.accept());
    await p.click('#profile-pill');
    await p.waitForFunction(() => document.getElementById('rail-equipe').hidden);
    assert.equal(await devShown(p), false);
    assert.equal(await text(p, '#crumb-current'), 'Bibliothèque');
    assert.equal(await p.evaluate(() => window.DevInstance.accessible()), false);
    await p.evaluate(() => window.changerOnglet('clicker'));
    assert.equal(await p.evaluate(() => document.getElementById('tab-clicker').classList.contains('active')), false);
  }));

test('an answer for the previous account is dropped after an account switch', () =>
  withPage(
    {
      storage: signedIn(STAFF),
      replies: `() => ({ ...(${FIXTURE})(), 'login-azuriom': ${JSON.stringify(PLAYER)},
        'dev-acces': (a) => new Promise((resolve) => (window.__pending = window.__pending || []).push({ token: a.token, resolve })) })`,
      clockAt: NOW,
    },
    async (t) => {
      await t.goto();
      const p = t.page;
      await p.waitForFunction(() => (window.__pending || []).length === 1);
      // Sign-out then sign-in as a plain player while the staff answer is still on its way.
      p.once('dialog', (d) => d.accept());
      await p.click('#profile-pill');
      await p.click('#profile-pill');
      await p.fill('#pseudo', 'joueur');
      await p.fill('#password', 'motdepasse');
      await p.click('#btn-login');
      await p.waitForFunction(() => window.__pending.length === 2);
      assert.equal(await p.evaluate(() => window.__pending[1].token), 'jeton-joueur');
      await p.evaluate(() => window.__pending[1].resolve({ allowed: false, reason: "Accès réservé à l'équipe.", transitoire: false }));
      await p.evaluate(() =>
        window.__pending[0].resolve({ allowed: true, pseudo: 'admindev', role: 'ADMIN DEV', via: 'role', catalogue: [{ id: 'dev-summit', nom: 'x' }] }),
      );
      await settle(p);
      assert.equal(await sectionShown(p), false);
      assert.equal(await p.evaluate(() => window.DevInstance.accessible()), false);
      assert.equal((await t.calls('dev-infos')).length, 0);
    },
  ));

test('a passing refusal is asked again after 30 s; one request per token otherwise', () =>
  withPage(
    {
      storage: signedIn(STAFF),
      replies: `() => {
        const base = (${FIXTURE})();
        let n = 0;
        return { ...base, 'dev-acces': (a) => (++n === 1 ? { allowed: false, reason: 'Site inaccessible, vérifie ta connexion.', transitoire: true } : base['dev-acces'](a)) };
      }`,
      clockAt: NOW,
    },
    async (t) => {
      await t.goto();
      const p = t.page;
      await settle(p);
      assert.equal(await p.evaluate(() => window.__fake.count('dev-acces')), 1);
      assert.equal(await sectionShown(p), false);
      // Game changes redraw the profile with the same token: no new request.
      await p.click('.rail [data-tab="skyreach"]');
      await p.clock.runFor(29000);
      assert.equal(await p.evaluate(() => window.__fake.count('dev-acces')), 1);
      await p.clock.runFor(1000);
      await settle(p);
      assert.equal(await p.evaluate(() => window.__fake.count('dev-acces')), 2);
      assert.equal(await sectionShown(p), true);
      await p.clock.runFor(60000);
      assert.equal(await p.evaluate(() => window.__fake.count('dev-acces')), 2);
    },
  ));

test('a stored choice missing from the catalogue falls back to dev-summit; a known one is kept', async () => {
  for (const [stored, want] of [['dev-ancien', 'dev-summit'], ['dev-skyreach', 'dev-skyreach']]) {
    await withPage({ storage: { ...signedIn(STAFF), dev_serveur: stored }, replies: FIXTURE, clockAt: NOW }, async (t) => {
      await openTeamTab(t);
      assert.equal(await t.page.$eval('#dev-servers [aria-pressed="true"]', (b) => b.dataset.devId), want, stored);
      assert.equal(await t.page.evaluate(() => localStorage.getItem('dev_serveur')), want);
    });
  }
});

test('dev_infos refused withdraws access and leaves the tab; other failures keep the data shown', () =>
  withPage({ storage: signedIn(STAFF), replies: FIXTURE, clockAt: NOW }, async (t) => {
    await openTeamTab(t);
    const p = t.page;
    await answer(p, 'dev-infos', "() => { throw new Error('Site inaccessible, vérifie ta connexion.'); }");
    await reopen(t);
    assert.equal(await devShown(p), true);
    assert.equal(await metaText(p), '.dev-summit · 42 mods · 300 Mo · à installer');
    await answer(p, 'dev-ping', "() => { throw new Error('Session expirée : reconnecte-toi.'); }");
    await p.clock.runFor(60000);
    assert.equal(await text(p, '#dev-s-text'), '2 serveurs dev joignables');

    await answer(p, 'dev-infos', "() => { throw new Error('Session expirée : reconnecte-toi.'); }");
    await reopen(t);
    assert.equal(await sectionShown(p), false);
    assert.equal(await devShown(p), false);
    assert.equal(await text(p, '#crumb-current'), 'Bibliothèque');
  }));

test('the ping timer runs only while the tab is shown and skips a hidden window', () =>
  withPage(
    {
      storage: signedIn(STAFF),
      replies: FIXTURE,
      clockAt: NOW,
      init: `() => {
        let hidden = false;
        Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
        window.__setHidden = (h) => { hidden = h; };
      }`,
    },
    async (t) => {
      await openTeamTab(t);
      const p = t.page;
      const pings = () => p.evaluate(() => window.__fake.count('dev-ping'));
      assert.equal(await pings(), 1);
      await p.clock.runFor(60000);
      assert.equal(await pings(), 2);
      await p.evaluate(() => window.__setHidden(true));
      await p.clock.runFor(120000);
      assert.equal(await pings(), 2);
      await p.evaluate(() => window.__setHidden(false));
      await p.clock.runFor(60000);
      assert.equal(await pings(), 3);
      await p.click('.rail [data-tab="accueil"]');
      await p.clock.runFor(180000);
      assert.equal(await pings(), 3);
    },
  ));

test('choosing a server, the folder and the settings buttons', () =>
  withPage({ storage: signedIn(STAFF), replies: FIXTURE, clockAt: NOW }, async (t) => {
    await openTeamTab(t);
    const p = t.page;
    await p.click('#dev-log-toggle');
    await p.click('#dev-servers [data-dev-id="dev-summit184"]');
    assert.equal((await t.calls('change-instance')).at(-1).arg, 'dev-summit184');
    assert.equal(await p.evaluate(() => localStorage.getItem('dev_serveur')), 'dev-summit184');
    assert.equal(await text(p, '#dev-play-label'), 'JOUER · The Summit 1.8.4');
    assert.equal(await p.locator('#dev-play').isDisabled(), true);
    assert.match(await p.getAttribute('#dev-play', 'title'), /^Pack non publié : demande/);
    assert.equal(await p.getAttribute('#dev-log-toggle', 'aria-expanded'), 'false');
    // The current one again: nothing sent.
    const sent = (await t.calls('change-instance')).length;
    await p.click('#dev-servers [data-dev-id="dev-summit184"]');
    assert.equal((await t.calls('change-instance')).length, sent);

    await p.click('#dev-folder');
    assert.deepEqual((await t.calls('open-game-folder')).at(-1).arg, { instanceId: 'dev-summit184' });
    await p.click('#dev-settings');
    assert.equal(await p.evaluate(() => document.getElementById('settings-modal').style.display), 'flex');
    assert.equal(await text(p, '#settings-sub'), 'Réglages de The Summit 1.8.4');
    assert.equal(await text(p, '#optional-mods'), 'Aucun mod optionnel pour ce serveur.');
    await p.keyboard.press('Escape');
    // Leaving for the library gives the selection and the settings back to the current game.
    await p.click('.rail [data-tab="accueil"]');
    assert.equal((await t.calls('change-instance')).at(-1).arg, 'summit');
    assert.equal(await text(p, '#settings-sub'), 'Réglages de The Summit');
    assert.equal(await p.evaluate(() => document.documentElement.style.getPropertyValue('--accent')), '#4aa3f5');
  }));

test('team launch: arguments, mirrored progress, no tab change, refresh at the end, errors shown', () =>
  withPage({ storage: signedIn(STAFF), replies: FIXTURE, clockAt: NOW }, async (t) => {
    await openTeamTab(t);
    const p = t.page;
    await p.waitForFunction(() => document.getElementById('ram-slider').value === '8');
    await p.click('#dev-play');
    assert.deepEqual((await t.calls('launch-game')).map((c) => c.arg), [
      { instanceId: 'dev-summit', username: 'admindev', ram: 8, lowSpec: false, optionalMods: {}, accessToken: 'jeton-staff' },
    ]);
    assert.equal(await p.locator('#dev-progress').isVisible(), true);
    assert.equal(await text(p, '#dev-status'), "Préparation de l'installation…");
    assert.equal(await p.$eval('#dev-progress .step.active', (e) => e.dataset.step), 'files');
    assert.equal(await p.locator('#dev-play').isDisabled(), true);

    await p.click('.rail [data-tab="summit"]');
    assert.equal(await text(p, '#toast'), 'Attends la fin du lancement en cours');
    assert.equal(await devShown(p), true);
    await p.click('#dev-servers [data-dev-id="dev-skyreach"]');
    assert.equal(await p.$eval('#dev-servers [aria-pressed="true"]', (b) => b.dataset.devId), 'dev-summit');

    const steps = [
      ['Extraction Java...', 40, 'java'],
      ['Téléchargement (3/120) : foo.jar', 55.4, 'files'],
      ['Lancement du jeu', 100, 'launch'],
    ];
    for (const [type, percent, step] of steps) {
      await t.emit('download-progress', { type, percent });
      assert.equal(await text(p, '#dev-status'), type);
      assert.equal(await text(p, '#dev-pct'), Math.round(percent) + ' %');
      assert.equal(await p.$eval('#dev-progress .step.active', (e) => e.dataset.step), step);
    }
    await infosWith(p, `(s) => { s[0].derniereSynchroMs = ${NOW}; s[0].installe = true; }`);
    const infos = (await t.calls('dev-infos')).length;
    await p.clock.runFor(90000);
    await t.emit('game-closed', { error: null });
    await settle(p);
    assert.equal(await p.locator('#dev-progress').isVisible(), false);
    assert.equal((await t.calls('dev-infos')).length, infos + 1);
    assert.equal(await metaText(p), ".dev-summit · 42 mods · 300 Mo · synchro il y a 1 min");
    assert.equal(await p.evaluate(() => localStorage.getItem('playtime_summit')), null, 'a team launch counts no play time');
    assert.equal(await p.locator('#dev-play').isDisabled(), false);

    await p.click('#dev-play');
    assert.equal(await text(p, '#dev-status'), 'Vérification des fichiers…');
    await t.emit('game-closed', { error: 'Accès réservé à l\u2019équipe.' });
    assert.equal(await text(p, '#dev-status'), 'Accès réservé à l\u2019équipe.');
    assert.equal(await p.evaluate(() => document.getElementById('dev-progress').classList.contains('error')), true);
    assert.equal(await p.evaluate(() => document.getElementById('dev-fill').style.width), '100%');
    assert.equal(await text(p, '#dev-pct'), '');
    await screenshot(p, 'team-tab-error');
    await p.clock.runFor(7000);
    await settle(p);
    assert.equal(await p.locator('#dev-progress').isVisible(), false);
    assert.equal(await p.evaluate(() => window.DevInstance.enLancement()), false);
  }));
