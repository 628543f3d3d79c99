// The mini-game page in its sandboxed frame of the launcher page (Chromium, fake shell, fake
// clock): strokes through the gate, the sleep, golden balls, the evolution cinematic, the offline
// return, options kept across a reload, and a storage that throws.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeBrowser, screenshot } = require('./support');

test.after(closeBrowser);

const T0 = new Date('2026-12-14T09:00:00Z').getTime();

// Opens the launcher page, puts the game in its frame and waits until it has started; the clock is
// then paused so each test moves it by hand.
async function openGame(options = {}) {
  const h = await openPage(options);
  await h.context.clock.install({ time: T0 });
  await h.goto();
  await h.page.evaluate(() => {
    const f = document.getElementById('clicker-frame');
    f.setAttribute('src', './clicker.html');
    for (const v of document.querySelectorAll('.views > .view')) v.classList.remove('active');
    document.getElementById('tab-clicker').classList.add('active');
  });
  let frame = null;
  for (let k = 0; k < 100 && !frame; k++) {
    frame = h.page.frames().find((f) => f.url().endsWith('/clicker.html'));
    if (!frame) await h.page.waitForTimeout(50);
  }
  await frame.waitForFunction(() => document.documentElement.dataset.ready, null, { timeout: 10000 });
  const now = await frame.evaluate(() => Date.now());
  await h.context.clock.pauseAt(now + 1000);
  const run = (ms) => h.context.clock.runFor(ms);
  const game = (fn, arg) => frame.evaluate(fn, arg);
  const text = (sel) => frame.locator(sel).innerText();
  return { ...h, frame, run, game, text };
}

test('a stroke through the gate gains the click value; synthetic events gain nothing', async () => {
  const h = await openGame();
  try {
    assert.equal(await h.game(() => window.__glimmer.storeMode()), 'relay');
    const box = await h.frame.locator('#pika').boundingBox(); // in the window's coordinates
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    for (let k = 0; k < 5; k++) {
      await h.page.mouse.click(x, y);
      await h.run(180 + k * 13);
    }
    const after = await h.game(() => ({ e: window.__glimmer.game().s.e, clicks: window.__glimmer.game().s.clicks }));
    assert.equal(after.clicks, 5);
    assert.ok(after.e >= 5 && after.e <= 25, String(after.e)); // 1 each, ×5 when critical
    await h.run(1000);
    // Clicks are worth a little more than 1 once the first achievement is in: one decimal below 10.
    assert.match(await h.text('#bank'), after.e < 10 && !Number.isInteger(after.e) ? /^\d,\d$/ : /^\d+$/);
    assert.equal(await h.text('#clicks-val'), '5');
    // A script dispatching presses or Space is not the player.
    await h.game(() => {
      document.getElementById('pika').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }));
      document.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    });
    await h.run(800);
    assert.equal(await h.game(() => window.__glimmer.game().s.clicks), 5);
    // Space from the keyboard strokes too.
    await h.frame.locator('body').press(' ');
    assert.equal(await h.game(() => window.__glimmer.game().s.clicks), 6);
  } finally {
    await h.close();
  }
});

test('regular strokes 25 ms apart put Pikachu to sleep with the banner, and he earns nothing asleep', async () => {
  const h = await openGame();
  try {
    await h.frame.locator('#pika').focus();
    // The first press opens the run; thirty intervals of 25 ms follow.
    for (let k = 0; k < 31; k++) {
      await h.page.keyboard.press('Enter');
      await h.run(25);
    }
    assert.equal(await h.text('#banner'), "Pikachu s'endort : des clics trop réguliers ne rapportent rien pendant 20 s.");
    assert.equal(await h.text('#combo-status'), 'Pikachu dort : clique à la main !');
    const before = await h.game(() => ({ ...window.__glimmer.game().s }));
    assert.equal(before.sus, 1);
    await h.run(1000);
    await h.page.keyboard.press('Enter');
    await h.run(100);
    assert.equal(await h.game(() => window.__glimmer.game().s.clicks), before.clicks);
    assert.match(await h.frame.locator('.floater:not([hidden])').last().innerText(), /^Zzz… \(endormi\)$/);
    await screenshot(h.page, 'clicker-asleep');
  } finally {
    await h.close();
  }
});

test('a golden ball caught gives each effect by the drawn number', async () => {
  const cases = [
    { r: 0.01, banner: 'PLUIE DE POKÉBALLS ! Attrape-les toutes !', smalls: 12 },
    { r: 0.2, bonus: /^Frénésie ×7 · 45 s$/ },
    { r: 0.6, banner: /^Coup de chance : \+/ },
    { r: 0.72, bonus: /^Frénésie de clics ×777 · 13 s$/ },
    { r: 0.95, bonus: /^Évoli ×10 · 25 s$/ },
  ];
  const h = await openGame();
  try {
    for (const c of cases) {
      await h.game((r) => {
        const g = window.__glimmer.game();
        g.bonuses.clear();
        g.s.owned[2] = 2;
        g.s.e = 1000;
        g.random = () => r; // the draw, then the guardian (the only one owned)
        window.__glimmer.tool('gold');
      }, c.r);
      await h.run(200);
      await h.frame.locator('.ball.big').click();
      await h.run(300);
      if (c.banner) {
        const b = await h.text('#banner');
        if (c.banner instanceof RegExp) assert.match(b, c.banner);
        else assert.equal(b, c.banner);
      }
      if (c.bonus) assert.match(await h.text('#bonuses'), c.bonus);
      if (c.smalls) {
        await h.run(250 + 12 * 240);
        assert.equal(await h.frame.locator('.ball.small').count(), c.smalls);
        const first = await h.game(() => window.__glimmer.game().s.e);
        // The balls land at random places and may overlap: the last one placed lies on top.
        await h.frame.locator('.ball.small').last().click();
        assert.ok((await h.game(() => window.__glimmer.game().s.e)) > first);
        await h.run(5000); // the rest fly away
        assert.equal(await h.frame.locator('.ball.small').count(), 0);
      }
    }
    assert.equal(await h.game(() => window.__glimmer.game().s.golds), 6);
  } finally {
    await h.close();
  }
});

test('an evolution plays its cinematic, Escape ends it and the shard tab opens', async () => {
  const h = await openGame();
  try {
    await h.game(() => {
      const g = window.__glimmer.game();
      g.s.life = 8e9;
      g.s.e = 5e6;
      g.s.owned[3] = 10;
      g.nextBig = Date.now(); // a big golden ball due now comes at the next logic step
    });
    await h.run(600);
    assert.equal(await h.frame.locator('.ball.big').count(), 1);
    await h.frame.locator('#evo-btn').click();
    assert.equal(await h.text('#modal-title'), 'Évoluer ?');
    await h.frame.getByRole('button', { name: 'Évoluer', exact: true }).last().click();
    assert.equal(await h.frame.locator('#cine').isVisible(), true);
    await h.page.keyboard.press('Escape'); // too early: within 150 ms
    assert.equal(await h.frame.locator('#cine').isVisible(), true);
    await h.run(2100);
    assert.equal(await h.text('#cine-title'), 'Raichu !');
    assert.equal(await h.text('#cine-line'), '+2 💎 éclats · +6 % de production pour toujours');
    await screenshot(h.page, 'clicker-cinematic');
    await h.page.keyboard.press('Escape');
    assert.equal(await h.frame.locator('#cine').isVisible(), false);
    assert.equal(await h.text('#banner'), "Pikachu a évolué : +2 💎 à dépenser dans l'onglet Éclats");
    assert.equal(await h.frame.locator('#pane-eclats').isVisible(), true);
    // The golden ball on screen went with the old run; the next one keeps its usual delay.
    await h.run(1000);
    assert.equal(await h.frame.locator('.ball.big').count(), 0);
    const wait = await h.game(() => window.__glimmer.game().nextBig - Date.now());
    assert.ok(wait >= 40000 - 4000 && wait <= 90000, String(wait));
    const s = await h.game(() => window.__glimmer.game().s);
    assert.deepEqual([s.earned, s.evos, s.e, s.owned[3]], [2, 1, 0, 0]);
    // The evolution is the new reference of the simulated server: no refusal at the next sync.
    await h.game(() => window.__glimmer.sync());
    assert.equal(await h.game(() => window.__glimmer.game().s.earned), 2);
  } finally {
    await h.close();
  }
});

test("the aura's start and end each play their cue", async () => {
  const h = await openGame();
  try {
    await h.game(() => {
      const snd = window.__glimmer.sound();
      const play = snd.play;
      window.__played = [];
      snd.play = (name, o) => {
        window.__played.push(name);
        return play(name, o);
      };
      window.__glimmer.game().heat = 0.99;
    });
    const played = (name) => h.game((n) => window.__played.filter((x) => x === n).length, name);
    await h.frame.locator('#pika').click();
    await h.run(300);
    assert.match(await h.text('#combo-status'), /^AURA : clics ×2 · \d s$/);
    assert.deepEqual([await played('aura'), await played('auraEnd')], [1, 0]);
    await h.run(6000);
    assert.doesNotMatch(await h.text('#combo-status'), /^AURA/);
    assert.deepEqual([await played('aura'), await played('auraEnd')], [1, 1]);
  } finally {
    await h.close();
  }
});

test('coming back after 20 h shows the offline dialog with 8 h at 60 %', async () => {
  const save = { e: 0, life: 100, owned: [0, 10], seen: T0 - 20 * 3600 * 1000 };
  const h = await openGame({ storage: { rae_mockup2c: JSON.stringify(save) } });
  try {
    assert.equal(await h.text('#modal-title'), 'Bon retour !');
    const amount = 10 * 8 * 3600 * 0.6; // 10 Taupiqueur at 1 /s
    const e = await h.game(() => window.__glimmer.game().s.e);
    assert.ok(e >= amount && e < amount + 30, String(e)); // plus the seconds played since
    assert.match(await h.text('#modal-text'), /172\u00a0k ⚡ : 8 h 00 comptées à 60 %\.$/);
    await h.frame.locator('#modal-actions button').click();
    assert.equal(await h.frame.locator('#modal').isVisible(), false);
  } finally {
    await h.close();
  }
});

test('options are saved through the launcher page and restored after a reload', async () => {
  const h = await openGame();
  try {
    await h.frame.locator('#btn-options').click();
    await h.frame.locator('#opt-numbers').selectOption('full');
    await h.frame.locator('#opt-shake').uncheck();
    await h.page.keyboard.press('Escape');
    assert.equal(await h.frame.locator('#options').isVisible(), false);
    const stored = JSON.parse(await h.page.evaluate(() => localStorage.getItem('rae_opts')));
    assert.equal(stored.numbers, 'full');
    assert.equal(stored.shake, false);
    await h.game(() => {
      window.__glimmer.game().s.e = 1234567;
    });
    await h.run(6000); // the periodic save
    await h.frame.evaluate(() => location.reload());
    await h.run(100);
    const frame = h.page.frames().find((f) => f.url().endsWith('/clicker.html'));
    await frame.waitForFunction(() => document.documentElement.dataset.ready, null, { timeout: 10000 });
    await h.run(1000);
    assert.equal(await frame.locator('#bank').innerText(), '1\u202f234\u202f567');
    await frame.locator('#btn-options').click();
    assert.equal(await frame.locator('#opt-numbers').inputValue(), 'full');
    assert.equal(await frame.locator('#opt-shake').isChecked(), false);
    assert.equal(await frame.locator('#opt-sound').isChecked(), true);
    await screenshot(h.page, 'clicker-options');
  } finally {
    await h.close();
  }
});

test('a storage that throws leaves the game playable from memory', async () => {
  const h = await openGame({
    init: () => {
      if (window !== window.top) return;
      for (const m of ['getItem', 'setItem']) {
        Storage.prototype[m] = function () {
          throw new DOMException('refusé', 'SecurityError');
        };
      }
    },
  });
  try {
    assert.equal(await h.frame.evaluate(() => document.documentElement.dataset.ready), 'relay');
    await h.frame.locator('#pika').click();
    await h.run(300);
    assert.equal(await h.game(() => window.__glimmer.game().s.clicks), 1);
    await h.run(6000); // a save that fails quietly
    await h.frame.locator('#btn-options').click();
    await h.frame.locator('#opt-music').check();
    assert.equal(await h.frame.locator('#opt-music').isChecked(), true);
    assert.equal(await h.frame.locator('#pika').isVisible(), true);
  } finally {
    await h.close();
  }
});
