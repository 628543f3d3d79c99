// « Créer un rapport pour le staff » in the settings dialog, in Chromium with the recording fake
// shell: the button shows the work in progress, then the result or the error, in a status line
// that screen readers announce.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { closeBrowser, screenshot, withPage } = require('./support');

after(closeBrowser);

const state = (page) =>
  page.evaluate(() => {
    const b = document.getElementById('btn-report');
    const m = document.getElementById('report-msg');
    return { label: b.textContent, busy: b.getAttribute('aria-busy'), disabled: b.disabled, msg: m.textContent, kind: m.className };
  });

test('the report is asked for once, shows its progress, then where it was written', () =>
  withPage(
    {
      // The core's answer waits until the test lets it go, so the page's progress can be seen.
      replies: `() => ({ 'create-report': () => new Promise((resolve) => { window.__finishReport = () =>
        resolve({ success: true, name: 'rapport-quillstone-2026-12-14-101500.zip', folder: '~/Téléchargements' }); }) })`,
    },
    async (t) => {
      await t.goto();
      await t.page.click('#settings-btn');
      const button = t.page.getByRole('button', { name: 'Créer un rapport pour le staff' });
      await button.click();
      assert.deepEqual(await state(t.page), {
        label: 'Création du rapport…', busy: 'true', disabled: true, msg: 'Création du rapport…', kind: '',
      });
      await button.click({ force: true }).catch(() => {});  // a second click while busy asks nothing
      assert.equal((await t.calls('create-report')).length, 1);
      await t.page.evaluate(() => window.__finishReport());
      await t.page.waitForFunction(() => document.getElementById('btn-report').getAttribute('aria-busy') === null);
      assert.deepEqual(await state(t.page), {
        label: 'Créer un rapport pour le staff', busy: null, disabled: false,
        msg: 'Rapport créé : rapport-quillstone-2026-12-14-101500.zip, dans ~/Téléchargements. Envoie-le au staff.',
        kind: 'fait',
      });
      assert.equal(await t.page.getAttribute('#report-msg', 'role'), 'status');
      await screenshot(t.page, 'rapport-staff');
    },
  ));

test('a report that cannot be made says why, and the button can be pressed again', async () => {
  for (const [reply, expected] of [
    [`{ success: false, error: 'Rapport impossible : pas assez d’espace libre pour le rapport dans ~/Téléchargements' }`,
      'Rapport impossible : pas assez d’espace libre pour le rapport dans ~/Téléchargements'],
    [`(() => { throw new Error('commande absente'); })`, 'Rapport impossible.'],
  ]) {
    await withPage({ replies: `() => ({ 'create-report': ${reply} })` }, async (t) => {
      await t.goto();
      await t.page.click('#settings-btn');
      await t.page.click('#btn-report');
      await t.page.waitForFunction(() => document.getElementById('report-msg').className === 'erreur');
      const s = await state(t.page);
      assert.equal(s.msg, expected);
      assert.equal(s.disabled, false);
      assert.equal(s.label, 'Créer un rapport pour le staff');
    });
  }
});
