// The notice of a launcher update the player must install by other means, in Chromium with the
// recording fake shell.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { closeBrowser, screenshot, withPage } = require('./support');

after(closeBrowser);

const notice = (page) =>
  page.evaluate(() => {
    const box = document.getElementById('update-notice');
    return box.hidden ? null : document.getElementById('update-notice-text').textContent;
  });
const PACKAGED =
  'Nouvelle version du launcher disponible : 3.1.0. Installe-la avec le gestionnaire de paquets de ton système.';
const BY_HAND =
  'Nouvelle version du launcher disponible : 3.2.0-beta.1. Ce dossier ne permet pas la mise à jour automatique : installe-la à la main.';

const STRAY =
  'Nouvelle version du launcher disponible : 3.2.0. Le dossier du launcher contient « bin/other-tool », qui ne vient pas de lui : retire-le ou installe la mise à jour à la main.';

test('the core’s event shows the notice with the version; once closed it stays closed', () =>
  withPage({}, async (t) => {
    await t.goto();
    assert.equal(await notice(t.page), null);
    assert.equal((await t.calls('get-update-notice')).length, 1);
    await t.emit('launcher-update-notice', { version: '3.1.0', packaged: true });
    assert.equal(await notice(t.page), PACKAGED);
    await screenshot(t.page, 'update-notice');
    await t.page.click('#update-notice-close');
    assert.equal(await notice(t.page), null);
    await t.emit('launcher-update-notice', { version: '3.1.0', packaged: true });
    assert.equal(await notice(t.page), null);
  }));

test('a page loaded after the core told it asks, and shows what it is told', async () => {
  for (const [reply, expected] of [
    [{ version: '3.2.0-beta.1', packaged: false }, BY_HAND],
    [{ version: '3.2.0', packaged: false, entry: 'bin/other-tool' }, STRAY],
    [null, null],
    [{ version: '', packaged: true }, null],
    [{ packaged: true }, null],
  ]) {
    await withPage({ replies: `() => ({ 'get-update-notice': ${JSON.stringify(reply)} })` }, async (t) => {
      await t.goto();
      await t.page.waitForFunction(() => window.__fake.count('get-update-notice') === 1);
      assert.equal(await notice(t.page), expected, JSON.stringify(reply));
    });
  }
});
