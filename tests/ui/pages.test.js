// Behaviour of the main page in Chromium, with the recording fake shell standing in for the core.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { closeBrowser, screenshot, withPage } = require('./support');

after(closeBrowser);

const ACCOUNT = { success: true, username: 'Aurore', role: 'Membre', accessToken: 'jeton-a' };
const signedIn = (ids = ['summit']) => {
  const entries = {};
  for (const id of ids) {
    entries['azuriom_token_' + id] = ACCOUNT.accessToken;
    entries['azuriom_profile_' + id] = JSON.stringify(ACCOUNT);
  }
  return entries;
};
const text = (page, sel) => page.locator(sel).textContent();
const shown = (page, id) => page.evaluate((i) => document.getElementById(i).style.display === 'flex', id);
const store = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const activeStep = (page) =>
  page.evaluate(() => {
    const el = document.querySelector('#progress-container .step.active');
    return el ? el.dataset.step : null;
  });

test('switching game during a launch is refused with a toast and returns to the launching game', () =>
  withPage({ storage: signedIn() }, async (t) => {
    await t.goto();
    await t.page.click('#btn-play');
    assert.equal((await t.calls('launch-game')).length, 1);

    await t.page.click('.rail [data-tab="skyreach"]');
    assert.equal(await text(t.page, '#toast'), 'Attends la fin du lancement en cours');
    assert.equal(await text(t.page, '#crumb-current'), 'The Summit');
    assert.ok(await t.page.locator('.rail [data-tab="summit"]').evaluate((e) => e.classList.contains('active')));
    const changes = await t.calls('change-instance');
    assert.ok(!changes.some((c) => c.arg === 'skyreach'), 'no instance change asked during the launch');
    assert.equal(await t.page.locator('#progress-container').isVisible(), true);

    // The library stays reachable; coming back finds the launch still running.
    await t.page.click('.rail [data-tab="accueil"]');
    assert.equal(await text(t.page, '#crumb-current'), 'Bibliothèque');
    await t.page.click('.rail [data-tab="summit"]');
    assert.equal(await t.page.locator('#progress-container').isVisible(), true);
    assert.equal(await t.page.locator('#btn-play').isVisible(), false);
  }));

test('the coming-soon game opens with a disabled play button and launches nothing', () =>
  withPage({ storage: signedIn(['summit', 'skyreach', 'cadence']) }, async (t) => {
    await t.goto();
    await t.page.click('.rail [data-tab="cadence"]');
    assert.equal(await text(t.page, '#crumb-current'), 'Cadence');
    assert.equal(await text(t.page, '#btn-play-label'), 'BIENTÔT');
    assert.equal(await t.page.locator('#btn-play').isDisabled(), true);
    assert.equal(await t.page.locator('#settings-btn').isDisabled(), true);
    assert.equal(await t.page.locator('#lowspec-row').isVisible(), false);
    assert.equal(await text(t.page, '#status-text-line'), 'Ouverture prochainement');
    await t.page.locator('#btn-play').dispatchEvent('click');
    assert.equal((await t.calls('launch-game')).length, 0);
    // A click inside a coming-soon card never navigates.
    await t.page.evaluate(() => {
      const card = document.createElement('div');
      card.className = 'game-card soon';
      card.dataset.tab = 'cadence';
      card.id = 'carte';
      document.getElementById('home-games').append(card);
    });
    await t.page.click('.rail [data-tab="summit"]');
    await t.page.evaluate(() => document.getElementById('carte').click());
    assert.equal(await text(t.page, '#crumb-current'), 'The Summit');
  }));

test('Play without an account opens the login dialog and sends nothing', () =>
  withPage({}, async (t) => {
    await t.goto();
    assert.equal(await text(t.page, '#profile-name'), 'Se connecter');
    await t.page.click('#btn-play');
    assert.equal(await shown(t.page, 'modal-login'), true);
    assert.equal(await text(t.page, '#login-modal-title'), 'Connexion');
    assert.equal(await t.page.evaluate(() => document.activeElement.id), 'pseudo');
    assert.equal((await t.calls('launch-game')).length, 0);
    await t.page.keyboard.press('Escape');
    assert.equal(await shown(t.page, 'modal-login'), false);
  }));

test('launch-game carries the memory, the low-spec switch and only the mods the player touched', () =>
  withPage(
    {
      storage: signedIn(),
      replies: `() => ({ 'get-optional-mods': (id) => ({ success: true, mods: id === 'summit' ? [
        { name: 'Iris', type: 'OPTIONAL_ON' },
        { name: 'Distant Horizons', type: 'OPTIONAL_OFF' },
        { name: 'Sodium Extra', type: 'OPTIONAL_OFF' } ] : [] }) })`,
    },
    async (t) => {
      await t.goto();
      await t.page.click('#settings-btn');
      const rows = t.page.locator('#optional-mods .mod-row');
      await rows.first().waitFor();
      assert.deepEqual(await rows.locator('.mod-tag').allTextContents(), ['Recommandé', 'Optionnel', 'Optionnel']);
      assert.deepEqual(
        await rows.locator('input').evaluateAll((boxes) => boxes.map((b) => b.checked)),
        [true, false, false],
      );
      await rows.nth(0).locator('input').uncheck();
      await rows.nth(2).locator('input').check();
      await t.page.locator('#ram-slider').fill('6');
      assert.equal(await text(t.page, '#ram-value'), '6 Go');
      assert.equal(await store(t.page, 'allocated_ram'), '6');
      await t.page.click('#settings-save');
      assert.equal(await shown(t.page, 'settings-modal'), false);
      assert.equal(await text(t.page, '#toast'), 'Paramètres enregistrés');

      await t.page.locator('#low-spec-check').check();
      await t.page.click('#btn-play');
      const [launch] = await t.calls('launch-game');
      assert.deepEqual(launch.arg, {
        instanceId: 'summit',
        username: 'Aurore',
        ram: 6,
        lowSpec: true,
        optionalMods: { Iris: false, 'Sodium Extra': true },
      });
      assert.deepEqual(JSON.parse(await store(t.page, 'optional_mods_by_server')), {
        summit: { Iris: false, 'Sodium Extra': true },
      });
      assert.equal(await text(t.page, '#status-text'), 'Vérification des fichiers…');
      assert.equal(await activeStep(t.page), 'files');

      // A game without optional mods says so.
      await t.page.evaluate(() => window.__fake.emit('game-closed', { error: null }));
      await t.page.click('.rail [data-tab="skyreach"]');
      assert.equal(await text(t.page, '#optional-mods'), 'Aucun mod optionnel pour ce serveur.');
    },
  ));

test('progress steps follow the status text', () =>
  withPage({ storage: signedIn(), replies: `() => ({ 'get-install-info': { installed: false, sizeBytes: 2576980378 } })` }, async (t) => {
    await t.goto();
    assert.deepEqual(await t.page.locator('#play-meta .meta-pill').allTextContents(), ['2,4 Go à télécharger']);
    assert.equal(await text(t.page, '#btn-play-label'), 'INSTALLER');

    // Progress from the self-update while idle still shows the panel.
    await t.emit('download-progress', { type: 'Mise à jour du launcher', percent: 30 });
    assert.equal(await t.page.locator('#progress-container').isVisible(), true);
    assert.equal(await activeStep(t.page), null);

    await t.page.click('#btn-play');
    assert.equal(await text(t.page, '#status-text'), "Préparation de l'installation…");
    const cases = [
      ['Téléchargement (3/120) : foo.jar', 2.5, 'files', '3 %'],
      ['Extraction Java...', 40, 'java', '40 %'],
      ['Vérification des fichiers...', 60, 'files', '60 %'],
      ['Démarrage du jeu', 100, 'launch', '100 %'],
      ['Téléchargement Java', 150, 'java', '100 %'],
      ['Mods PRÊTS', -4, 'files', '0 %'],
      ['Lancement de Minecraft', null, 'launch', '0 %'],
    ];
    for (const [type, percent, step, pct] of cases) {
      await t.emit('download-progress', { type, percent });
      assert.equal(await activeStep(t.page), step, type);
      assert.equal(await text(t.page, '#status-text'), type);
      assert.equal(await text(t.page, '#progress-pct'), pct, type);
    }
    const done = await t.page.evaluate(() =>
      [...document.querySelectorAll('#progress-container .step.done')].map((e) => e.dataset.step),
    );
    assert.deepEqual(done, ['java', 'files']);
  }));

test('an end reported twice (state request, then a late event) is handled once', () =>
  withPage(
    {
      storage: signedIn(),
      replies: `() => ({ 'get-launch-state': () => ({ launching: false, last: { error: 'Java introuvable.', endedAt: Date.now() } }) })`,
    },
    async (t) => {
      await t.page.clock.install();
      await t.goto();
      // The page asks once at start whether a launch is running; count the requests after that.
      const asked = async () => (await t.calls('get-launch-state')).length - 1;
      await t.page.waitForFunction(() => window.__fake.count('get-launch-state') === 1);
      await t.page.click('#btn-play');
      // Too early: the window regaining focus within 3 s asks nothing.
      await t.page.evaluate(() => window.dispatchEvent(new Event('focus')));
      assert.equal(await asked(), 0);

      await t.page.clock.fastForward(4000);
      await t.page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await t.page.waitForFunction(() => document.getElementById('status-text').textContent === 'Java introuvable.');
      // From here on the page's time moves only when the test moves it.
      await t.page.clock.pauseAt((await t.page.evaluate(() => Date.now())) + 1000);
      await t.emit('game-closed', { error: null });
      assert.equal(await text(t.page, '#status-text'), 'Java introuvable.');
      assert.ok(await t.page.locator('#progress-container').evaluate((e) => e.classList.contains('error')));
      assert.equal(await text(t.page, '#progress-pct'), '');
      await t.page.evaluate(() => window.dispatchEvent(new Event('focus')));
      assert.equal(await asked(), 1);

      // The error stays 7 s, then the play zone comes back.
      await t.page.clock.fastForward(5000);
      assert.equal(await t.page.locator('#btn-play').isVisible(), false);
      await t.page.clock.fastForward(1500);
      assert.equal(await t.page.locator('#btn-play').isVisible(), true);
      assert.equal(await t.page.locator('#progress-container').isVisible(), false);
      assert.equal(await store(t.page, 'playtime_summit'), null);

      // Event first this time: the later state answer is not even asked for.
      await t.page.click('#btn-play');
      await t.page.clock.fastForward(5000);
      await t.emit('game-closed', { error: null });
      await t.page.evaluate(() => window.dispatchEvent(new Event('focus')));
      assert.equal(await asked(), 1);
      assert.equal(await t.page.locator('#btn-play').isVisible(), true);
    },
  ));

test('a page loaded during a running launch follows it to its end without counting play time', () =>
  withPage(
    {
      storage: signedIn(),
      replies: `() => { let running = true; return { 'get-launch-state': () => ({ launching: running, last: null }) }; }`,
    },
    async (t) => {
      await t.page.clock.install();
      await t.goto();
      await t.page.waitForFunction(() => !document.getElementById('progress-container').hidden);
      assert.equal(await t.page.locator('#btn-play').isVisible(), false);
      await t.emit('download-progress', { type: 'Lancement de Minecraft', percent: 100 });
      assert.equal(await activeStep(t.page), 'launch');
      await t.page.clock.fastForward(120000);
      await t.emit('game-closed', { error: null });
      assert.equal(await t.page.locator('#btn-play').isVisible(), true);
      assert.equal(await store(t.page, 'playtime_summit'), null);
    },
  ));

test('only sessions longer than a minute count as play time', () =>
  withPage({ storage: signedIn() }, async (t) => {
    await t.page.clock.install({ time: new Date('2026-03-02T15:00:00') });
    await t.goto();
    await t.page.clock.pauseAt(new Date('2026-03-02T15:01:00'));
    for (const [duration, expected] of [
      [59000, null],
      [61000, '61000'],
    ]) {
      await t.page.click('#btn-play');
      await t.page.clock.fastForward(duration);
      await t.emit('game-closed', { error: null });
      assert.equal(await store(t.page, 'playtime_summit'), expected, `${duration} ms`);
    }
    const endedAt = await t.page.evaluate(() => Date.now());
    assert.equal(await store(t.page, 'last_played_summit'), String(endedAt));
    await t.page.waitForFunction(() => document.querySelectorAll('#play-meta .meta-pill').length === 3);
    assert.deepEqual(await t.page.locator('#play-meta .meta-pill').allTextContents(), [
      'Installé',
      '1 min de jeu',
      "Dernière partie aujourd'hui",
    ]);
  }));

test('a first login through the second-factor step closes both dialogs', () =>
  withPage(
    {
      replies: `() => ({ 'login-azuriom': (a) => a.code2fa === '123456'
        ? { success: true, username: 'Aurore', role: 'Membre', accessToken: 'jeton-2fa', avatar: 'https://minotar.net/helm/Aurore/64.png' }
        : { success: false, requires2FA: true } })`,
    },
    async (t) => {
      await t.goto();
      await t.page.click('#profile-pill');
      await t.page.fill('#pseudo', 'aurore@example.org');
      await t.page.fill('#password', 'correct horse');
      await t.page.press('#password', 'Enter');
      await t.page.waitForFunction(() => document.getElementById('modal-2fa').style.display === 'flex');
      assert.equal(await t.page.evaluate(() => document.activeElement.id), 'code2fa');

      await t.page.click('#modal-2fa [data-action="submit-2fa"]');
      assert.equal(await text(t.page, '#a2f-msg'), 'Entre un code.');
      assert.equal((await t.calls('login-azuriom')).length, 1);

      await t.page.fill('#code2fa', '123456');
      await t.page.press('#code2fa', 'Enter');
      await t.page.waitForFunction(() => document.getElementById('modal-login').style.display === 'none');
      assert.equal(await shown(t.page, 'modal-2fa'), false);
      assert.equal(await text(t.page, '#toast'), 'Connecté en tant que Aurore');
      assert.equal(await text(t.page, '#profile-name'), 'Aurore');
      assert.equal(await t.page.getAttribute('#profile-pill', 'title'), 'Se déconnecter');
      assert.equal(await text(t.page, '#welcome-title'), 'Content de te revoir, Aurore');
      const logins = await t.calls('login-azuriom');
      assert.deepEqual(logins[1].arg, { pseudo: 'aurore@example.org', password: 'correct horse', code2fa: '123456' });
      for (const id of ['summit', 'skyreach', 'cadence']) {
        assert.equal(await store(t.page, 'azuriom_token_' + id), 'jeton-2fa');
      }
    },
  ));

test('a failed login shows the site error, or a default text', () =>
  withPage(
    { replies: `() => ({ 'login-azuriom': (a) => a.pseudo === 'x' ? { success: false } : { success: false, error: 'Compte suspendu.' } })` },
    async (t) => {
      await t.goto();
      await t.page.click('#profile-pill');
      for (const [pseudo, message] of [
        ['x', 'Identifiants invalides'],
        ['y', 'Compte suspendu.'],
      ]) {
        await t.page.fill('#pseudo', pseudo);
        await t.page.click('#btn-login');
        await t.page.waitForFunction((m) => document.getElementById('login-msg').textContent === m, message);
      }
      assert.equal(await shown(t.page, 'modal-login'), true);
    },
  ));

test('with remember-me off the account lives until the page closes', () =>
  withPage({ replies: `() => ({ 'login-azuriom': { success: true, username: 'Aurore', accessToken: 'jeton-m' } })` }, async (t) => {
    await t.goto();
    await t.page.click('#profile-pill');
    await t.page.fill('#pseudo', 'Aurore');
    await t.page.fill('#password', 'secret');
    await t.page.locator('#rememberMe').uncheck();
    await t.page.click('#btn-login');
    await t.page.waitForFunction(() => document.getElementById('profile-name').textContent === 'Aurore');
    await t.page.click('.rail [data-tab="skyreach"]');
    assert.equal(await text(t.page, '#profile-name'), 'Aurore');
    const stored = await t.page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('azuriom_')));
    assert.deepEqual(stored, []);

    await t.goto();
    assert.equal(await text(t.page, '#profile-name'), 'Se connecter');
  }));

test('games sharing one stored token are verified with one request', () =>
  withPage(
    {
      storage: signedIn(['summit', 'skyreach']),
      replies: `() => ({ 'verify-token': { success: true, username: 'Aurore2', accessToken: 'jeton-neuf' } })`,
    },
    async (t) => {
      await t.goto();
      await t.page.waitForFunction(() => document.getElementById('profile-name').textContent === 'Aurore2');
      const asked = await t.calls('verify-token');
      assert.deepEqual(asked.map((c) => c.arg), [{ token: 'jeton-a' }]);
      // The game without a stored session receives the verified one.
      assert.equal(await store(t.page, 'azuriom_token_cadence'), 'jeton-neuf');
      assert.equal(JSON.parse(await store(t.page, 'azuriom_profile_skyreach')).username, 'Aurore2');
    },
  ));

test('a refused token signs out with a toast; an unreachable site keeps the player', async () => {
  const cases = [
    { reply: { success: false, invalid: true }, name: 'Se connecter', toast: 'Ta session a expiré, reconnecte-toi', kept: false },
    { reply: { success: false }, name: 'Aurore', toast: '', kept: true },
  ];
  for (const c of cases) {
    await withPage(
      { storage: signedIn(), replies: `() => ({ 'verify-token': ${JSON.stringify(c.reply)} })` },
      async (t) => {
        await t.goto();
        await t.page.waitForFunction(() => window.__fake.count('verify-token') === 1);
        await t.page.waitForFunction((n) => document.getElementById('profile-name').textContent === n, c.name);
        assert.equal(await text(t.page, '#toast'), c.toast);
        assert.equal((await store(t.page, 'azuriom_token_summit')) !== null, c.kept);
        assert.equal((await store(t.page, 'azuriom_profile_summit')) !== null, c.kept);
      },
    );
  }
});

test('the memory slider starts from the stored value or half the machine, within bounds', async () => {
  const cases = [
    [null, '8'],
    ['12', '12'],
    ['20', '14'],
    ['abc', '8'],
    ['0', '8'],
  ];
  for (const [stored, expected] of cases) {
    await withPage({ storage: stored === null ? {} : { allocated_ram: stored } }, async (t) => {
      await t.goto();
      await t.page.waitForFunction(() => document.getElementById('ram-slider').max === '14');
      assert.equal(await t.page.inputValue('#ram-slider'), expected, `stored ${stored}`);
      assert.equal(await text(t.page, '#ram-value'), expected + ' Go');
      assert.equal(await t.page.getAttribute('#ram-slider', 'min'), '3');
    });
  }
});

test('while the window is hidden no status or Discord request is sent, then one catch-up runs', () =>
  withPage(
    {
      init: `() => {
        let hidden = false;
        Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
        Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
        window.__setHidden = (h) => { hidden = h; document.dispatchEvent(new Event('visibilitychange')); };
      }`,
    },
    async (t) => {
      await t.page.clock.install();
      await t.goto();
      await t.page.waitForFunction(() => document.getElementById('discord-online').textContent !== '…');
      assert.equal(t.net.status.length, 2);
      assert.equal(t.net.discord.length, 1);
      assert.equal(await text(t.page, '#discord-online'), (1234).toLocaleString('fr-FR'));
      assert.equal(await t.page.getAttribute('#discord-chip', 'title'), (5678).toLocaleString('fr-FR') + ' membres sur le Discord Brambleton');

      await t.page.evaluate(() => window.__setHidden(true));
      await t.page.clock.runFor(11 * 60 * 1000);
      assert.equal(t.net.status.length, 2);
      assert.equal(t.net.discord.length, 1);

      await t.page.evaluate(() => window.__setHidden(false));
      await t.page.waitForFunction(() => document.querySelector('[data-dot="skyreach"]').classList.contains('online'));
      await t.page.waitForTimeout(200);
      assert.equal(t.net.status.length, 4);
      assert.equal(t.net.discord.length, 1 + 1);
      assert.match(t.net.status[2], /\/v2\/status\/java\/[a-z.]+\?t=\d+$/);
    },
  ));

test('a game view reuses a status younger than 30 s and probes an older one', () =>
  withPage({ status: (u) => (u.includes('skyreach') ? { online: false } : { online: true, players: { online: 1 } }) }, async (t) => {
    await t.page.clock.install();
    await t.goto();
    await t.page.waitForFunction(() => document.getElementById('status-text-line').textContent === '1 joueur en ligne');
    assert.equal(t.net.status.length, 2);
    await t.page.clock.fastForward(10000);
    await t.page.click('.rail [data-tab="skyreach"]');
    assert.equal(await text(t.page, '#status-text-line'), 'Serveur hors ligne');
    assert.equal(t.net.status.length, 2);
    await t.page.clock.fastForward(25000);
    await t.page.click('.rail [data-tab="summit"]');
    await t.page.waitForTimeout(200);
    assert.equal(t.net.status.length, 3);
    assert.ok(t.net.status[2].includes('summit'));
  }));

test('muted music stays silent after the first click and the icon says so', () =>
  withPage({ storage: { music_muted: 'true' } }, async (t) => {
    await t.goto();
    await t.page.click('#tab-game .game-desc');
    assert.equal(await t.page.evaluate(() => document.getElementById('bgm').paused), true);
    assert.ok(await t.page.locator('#quick-sound-btn').evaluate((e) => e.classList.contains('muted')));
    assert.equal(await t.page.isChecked('#music-toggle'), false);
    await t.page.click('#quick-sound-btn');
    assert.equal(await store(t.page, 'music_muted'), 'false');
    assert.equal(await t.page.isChecked('#music-toggle'), true);
  }));

test('the particles move on the clock, each repainting only its own strip, and stop while a dialog is open', () =>
  withPage({}, async (t) => {
    await t.goto();
    const layer = () =>
      t.page.evaluate(() =>
        [...document.querySelectorAll('#particles .particle')].map((c) => ({
          tag: c.tagName,
          left: c.style.left,
          transform: c.style.transform,
          size: [c.width, c.height, c.style.width],
        })),
      );
    await t.page.waitForFunction(() =>
      [...document.querySelectorAll('#particles .particle')].some((c) => c.style.transform),
    );
    const first = await layer();
    assert.equal(first.length, 18);
    for (const p of first) {
      assert.equal(p.tag, 'CANVAS');
      // Whole pixels and no rotation on the element: its old and new places share their edges.
      assert.match(p.left, /^-?\d+px$/);
      assert.match(p.transform || 'translate3d(0px, 0px, 0px)', /^translate3d\(0px, -?\d+px, 0px\)$/);
      assert.ok(p.size[0] >= 7 && p.size[0] <= 17, 'room for the square turned by 45°');
    }
    // Something visible moves (particles off the view may wait); how soon depends on the machine.
    const moved = async () => (await layer()).some((p, i) => p.transform !== first[i].transform);
    for (let i = 0; i < 200 && !(await moved()); i += 1) await t.page.waitForTimeout(100);
    const later = await layer();
    assert.ok(later.some((p, i) => p.transform !== first[i].transform), 'particles moved');
    assert.deepEqual(later.map((p) => p.left), first.map((p) => p.left), 'no particle moves sideways');

    await t.page.evaluate(() => (document.getElementById('settings-modal').style.display = 'flex'));
    await t.page.waitForFunction(() => document.documentElement.classList.contains('is-idle'));
    const frozen = await layer();
    await t.page.waitForTimeout(600);
    assert.deepEqual(await layer(), frozen, 'nothing moves while the dialog is open');
    await t.page.evaluate(() => (document.getElementById('settings-modal').style.display = 'none'));
    await t.page.waitForFunction(() => !document.documentElement.classList.contains('is-idle'));
    const restarted = async () => JSON.stringify(await layer()) !== JSON.stringify(frozen);
    for (let i = 0; i < 200 && !(await restarted()); i += 1) await t.page.waitForTimeout(100);
    assert.notDeepEqual(await layer(), frozen, 'the clock starts again');
  }));

test('screenshots: game view, settings, login and a launch in progress', () =>
  withPage(
    {
      storage: signedIn(),
      replies: `() => ({ 'get-optional-mods': { success: true, mods: [
        { name: 'Iris Shaders', type: 'OPTIONAL_ON' }, { name: 'Distant Horizons', type: 'OPTIONAL_OFF' } ] } })`,
    },
    async (t) => {
      await t.goto();
      await t.page.waitForTimeout(500);
      await screenshot(t.page, 'game-view');
      await t.page.click('#settings-btn');
      await t.page.locator('#optional-mods .mod-row').first().waitFor();
      await screenshot(t.page, 'settings-dialog');
      await t.page.keyboard.press('Escape');
      await t.page.evaluate(() => window.openLoginModal());
      await screenshot(t.page, 'login-dialog');
      await t.page.keyboard.press('Escape');
      await t.page.click('#btn-play');
      await t.emit('download-progress', { type: 'Téléchargement (42/120) : cobblemon-1.6.jar', percent: 35 });
      await t.page.waitForTimeout(300);
      await screenshot(t.page, 'launch-in-progress');
    },
  ));
