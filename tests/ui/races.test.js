// Session and launch races in the main page, one case each, in Chromium. The fake shell holds the
// replies a case wants to control (`hold` below) until the case releases them, so each race is
// played in the order that used to go wrong.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeBrowser } = require('./support');

after(closeBrowser);

const A = { success: true, username: 'Aurore', role: 'Membre', accessToken: 'jeton-a' };
const B = { success: true, username: 'Bastien', role: 'Membre', accessToken: 'jeton-b' };
const session = (account, ids = ['summit', 'skyreach', 'cadence']) => {
  const entries = {};
  for (const id of ids) {
    entries['azuriom_token_' + id] = account.accessToken;
    entries['azuriom_profile_' + id] = JSON.stringify(account);
  }
  return entries;
};

// Replies of the named commands wait in window.__held[channel] until released.
const hold = (channels, others = '{}') => `() => {
  window.__held = {};
  const replies = ${others};
  for (const c of ${JSON.stringify(channels)}) {
    replies[c] = (arg) => new Promise((resolve) => (window.__held[c] = window.__held[c] || []).push({ arg, resolve }));
  }
  return replies;
}`;
const waitHeld = (page, channel, n = 1) =>
  page.waitForFunction(([c, k]) => (window.__held[c] || []).length >= k, [channel, n]);
const release = (page, channel, value) =>
  page.evaluate(([c, v]) => window.__held[c].shift().resolve(v), [channel, value]);
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 50)));

const text = (page, sel) => page.locator(sel).textContent();
const stored = (page) =>
  page.evaluate(() => Object.fromEntries(Object.keys(localStorage).filter((k) => k.startsWith('azuriom_')).map((k) => [k, localStorage.getItem(k)])));

// Signs out of the restored account, then in as `reply`.
async function switchAccount(page, reply) {
  page.once('dialog', (d) => d.accept());
  await page.click('#profile-pill');
  await page.click('#profile-pill');
  await page.fill('#pseudo', reply.username);
  await page.fill('#password', 'secret');
  await page.click('#btn-login');
  await page.waitForFunction((n) => document.getElementById('profile-name').textContent === n, reply.username);
}

const cases = [
  {
    name: 'a sign-out during the session check is not undone by its late success',
    options: { storage: session(A), replies: hold(['verify-token']) },
    async run({ page }) {
      await waitHeld(page, 'verify-token');
      page.once('dialog', (d) => d.accept());
      await page.click('#profile-pill');
      assert.equal(await text(page, '#profile-name'), 'Se connecter');
      await release(page, 'verify-token', A);
      await settle(page);
      assert.equal(await text(page, '#profile-name'), 'Se connecter');
      assert.deepEqual(await stored(page), {});
    },
  },
  {
    name: "a sign-in as B during the check is not overwritten by A's success",
    options: { storage: session(A), replies: hold(['verify-token'], `{ 'login-azuriom': ${JSON.stringify(B)} }`) },
    async run({ page, calls }) {
      await waitHeld(page, 'verify-token');
      await switchAccount(page, B);
      await release(page, 'verify-token', A);
      await settle(page);
      assert.equal(await text(page, '#profile-name'), 'Bastien');
      assert.equal((await stored(page)).azuriom_token_summit, 'jeton-b');
      // Play then goes out under B's name.
      await page.click('#btn-play');
      assert.equal((await calls('launch-game'))[0].arg.username, 'Bastien');
    },
  },
  {
    name: "a sign-in as B during the check is not wiped by A's \"invalid\"",
    options: { storage: session(A), replies: hold(['verify-token'], `{ 'login-azuriom': ${JSON.stringify(B)} }`) },
    async run({ page }) {
      await waitHeld(page, 'verify-token');
      await switchAccount(page, B);
      await release(page, 'verify-token', { success: false, invalid: true });
      await settle(page);
      assert.equal(await text(page, '#profile-name'), 'Bastien');
      assert.equal((await stored(page)).azuriom_profile_skyreach, JSON.stringify(B));
      assert.notEqual(await text(page, '#toast'), 'Ta session a expiré, reconnecte-toi');
    },
  },
  {
    name: 'a verified account without a token is stored neither half',
    options: { storage: session(A), replies: `() => ({ 'verify-token': { success: true, username: 'Aurore', role: 'Membre' } })` },
    async run({ page, calls }) {
      await page.waitForFunction(() => window.__fake.count('verify-token') === 1);
      await settle(page);
      assert.deepEqual(await stored(page), {});
      // The account stays usable for this session.
      assert.equal(await text(page, '#profile-name'), 'Aurore');
      assert.equal((await calls('verify-token')).length, 1);
    },
  },
  {
    name: 'repeated Enter in the sign-in and second-factor forms sends one request at a time',
    options: { replies: hold(['login-azuriom']) },
    async run({ page, calls }) {
      await page.click('#profile-pill');
      await page.fill('#pseudo', 'double');
      await page.fill('#password', 'secret');
      for (let i = 0; i < 3; i++) await page.press('#password', 'Enter');
      await page.click('#btn-login');
      assert.equal((await calls('login-azuriom')).length, 1);
      await release(page, 'login-azuriom', { success: false, requires2FA: true });
      await page.waitForFunction(() => document.getElementById('modal-2fa').style.display === 'flex');
      await page.fill('#code2fa', '123456');
      for (let i = 0; i < 3; i++) await page.press('#code2fa', 'Enter');
      assert.equal((await calls('login-azuriom')).length, 2);
      await release(page, 'login-azuriom', { success: false, error: 'Code invalide' });
      await page.waitForFunction(() => document.getElementById('a2f-msg').textContent === 'Code invalide');
      // Once answered, the form sends again.
      await page.press('#code2fa', 'Enter');
      assert.equal((await calls('login-azuriom')).length, 3);
    },
  },
  {
    name: "a launch-state answer about an earlier launch does not end the newer one",
    options: {
      storage: session(A),
      replies: hold(['get-launch-state']),
      clock: true,
    },
    async run({ page, emit }) {
      await waitHeld(page, 'get-launch-state');
      await release(page, 'get-launch-state', { launching: false, last: null }); // the start-up question
      await page.click('#btn-play');
      await page.clock.fastForward(4000);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await waitHeld(page, 'get-launch-state');
      // The first launch ends by its event, and a second one starts before the answer arrives.
      await emit('game-closed', { error: null });
      await page.click('#btn-play');
      const endedAt = await page.evaluate(() => Date.now());
      await release(page, 'get-launch-state', { launching: false, last: { error: 'Java introuvable.', endedAt } });
      await settle(page);
      assert.equal(await page.locator('#progress-container').isVisible(), true);
      assert.notEqual(await text(page, '#status-text'), 'Java introuvable.');
      assert.equal(await page.evaluate(() => window.isLaunching), true);
    },
  },
  {
    name: '"Dossier du jeu" names the game on screen',
    options: { storage: session(A) },
    async run({ page, calls }) {
      await page.click('.rail [data-tab="skyreach"]');
      await page.click('#settings-btn');
      await page.click('[data-action="open-game-folder"]');
      assert.deepEqual((await calls('open-game-folder')).map((c) => c.arg), [{ instanceId: 'skyreach' }]);
    },
  },
  {
    name: "a page reloaded during a launch follows the launch's own game",
    options: {
      storage: session(A),
      replies: `() => ({ 'get-launch-state': () => ({ launching: sessionStorage.getItem('running') === '1', last: null }) })`,
    },
    async run({ page, emit }) {
      await page.click('.rail [data-tab="skyreach"]');
      await page.click('#btn-play');
      await page.evaluate(() => sessionStorage.setItem('running', '1'));
      await page.reload();
      await page.waitForFunction(() => !document.getElementById('progress-container').hidden);
      assert.equal(await text(page, '#crumb-current'), 'Skyreach');
      assert.ok(await page.locator('.rail [data-tab="skyreach"]').evaluate((e) => e.classList.contains('active')));
      // Other games stay closed while it runs; its end brings the play button back.
      await page.click('.rail [data-tab="summit"]');
      assert.equal(await text(page, '#crumb-current'), 'Skyreach');
      await page.evaluate(() => sessionStorage.removeItem('running'));
      await emit('game-closed', { error: null });
      assert.equal(await page.locator('#btn-play').isVisible(), true);
    },
  },
];

for (const c of cases) {
  test(c.name, async () => {
    const t = await openPage(c.options);
    try {
      if (c.options.clock) await t.page.clock.install();
      await t.goto();
      await c.run(t);
    } finally {
      await t.close();
    }
  });
}
