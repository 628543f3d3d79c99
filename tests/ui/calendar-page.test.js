// The events calendar component alone in Chromium, on a bare page as the network's web site would
// host it: the week table with live states, the tooltip (placement, keyboard, Escape), the bottom
// sheet on a narrow window, poster mode, the day view's live update, and what it costs while idle.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeBrowser, screenshot } = require('./support');

test.after(closeBrowser);

const PAGE = `<!doctype html><html lang="fr"><head><meta charset="utf-8">
<link rel="stylesheet" href="assets/evenements/bcal.css">
<style>body{margin:0;padding:24px;background:#0d1220;font-family:sans-serif}</style></head>
<body><div id="cal"></div>
<script>
  window.__timers = { interval: 0, delays: [], raf: 0 };
  const si = window.setInterval;
  window.setInterval = function (...a) { window.__timers.interval++; window.__timers.delays.push(a[1]); return si.apply(this, a); };
  const raf = window.requestAnimationFrame;
  window.requestAnimationFrame = function (...a) { window.__timers.raf++; return raf.apply(this, a); };
</script>
<script src="assets/evenements/bcal.js"></script></body></html>`;

async function withCalendar(t, { width = 1366, height = 768 } = {}, fn) {
  const h = await openPage();
  const requests = [];
  try {
    await h.page.setViewportSize({ width, height });
    h.page.on('request', (r) => requests.push(r.url()));
    await h.context.route('**/bcal-page.html', (route) =>
      route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: PAGE }));
    await h.page.goto(h.base + 'bcal-page.html');
    await h.page.evaluate(async () => {
      window.__data = await (await fetch('assets/evenements/calendrier.json')).json();
    });
    await fn(h.page, requests);
  } finally {
    await h.close();
  }
}

// Mounts with a controllable clock: window.__now is a wall-clock time in the calendar's zone.
const mount = (page, now, options = {}) =>
  page.evaluate(([n, o]) => {
    window.__now = n;
    window.__summaries = [];
    window.__view = BrambletonCalendrier.monter(document.getElementById('cal'), window.__data, {
      ...o,
      cheminImages: 'assets/evenements/img/',
      maintenant: () => window.__now,
      surMaj: (r) => window.__summaries.push(r && BrambletonCalendrier.texteResume(r, { court: true, brut: true })),
    });
  }, [now, options]);

const chips = (page) =>
  page.$$eval('.bcal-card', (cards) => cards.map((c) => {
    const s = c.querySelector('.bcal-state');
    return { name: c.querySelector('.bcal-name').textContent, time: c.querySelector('.bcal-time').textContent,
      chip: s.hidden ? '' : s.textContent, passee: c.classList.contains('bcal-passee') };
  }));

test('week table: Monday to Sunday from today, live states, tooltip placement and keyboard', async (t) => {
  await withCalendar(t, {}, async (page, requests) => {
    await mount(page, '2026-12-15T12:35'); // a Tuesday, during the 12:30 candy rain (3 min: over at 12:33)
    const heads = await page.$$eval('.bcal-head', (hs) => hs.map((h) => h.textContent));
    assert.deepEqual(heads, ['Lundi21 déc.', "Mardiaujourd'hui", 'Mercredi16 déc.', 'Jeudi17 déc.',
      'Vendredi18 déc.', 'Samedi19 déc.', 'Dimanche20 déc.']);
    const cards = await chips(page);
    assert.equal(cards.length, 28);
    const withChip = cards.filter((c) => c.chip);
    assert.deepEqual(withChip.map((c) => [c.name, c.chip]), [
      ['Pluie de Super Bonbons', 'Terminé'], ['Ruée vers les minerais', 'Prochain']]);

    // 17:02: the mining rush runs; nothing is "Prochain" while something runs
    await page.evaluate(() => { window.__now = '2026-12-15T17:02'; window.__view.maj(); });
    assert.deepEqual((await chips(page)).filter((c) => c.chip).map((c) => [c.name, c.chip]), [
      ['Pluie de Super Bonbons', 'Terminé'], ['Ruée vers les minerais', 'En cours']]);
    assert.equal((await page.evaluate(() => window.__summaries.at(-1))), 'Minage · encore 13\u00a0min');
    await screenshot(page, 'calendar-week-1366');

    // hover: the tooltip sits 12 px right of the card, centred on it; the last column flips it left
    const place = async (selector) => {
      const card = page.locator(selector);
      await card.hover();
      const tip = page.locator('.bcal-tip');
      await tip.waitFor({ state: 'visible' });
      const [c, b] = [await card.boundingBox(), await tip.boundingBox()];
      return { c, b, text: await tip.innerText() };
    };
    const first = await place('.bcal-cell[data-jour="2"] .bcal-card >> nth=1');
    assert.equal(Math.round(first.b.x - (first.c.x + first.c.width)), 12);
    assert.ok(Math.abs((first.b.y + first.b.height / 2) - (first.c.y + first.c.height / 2)) <= 1);
    assert.match(first.text, /Mardi 15 déc\. · 17\u00a0h–17\u00a0h\u00a015 · 15\u00a0min/);
    assert.match(first.text, /Minerais possibles : Charbon, Fer, Cuivre, Or, Redstone, Lapis-lazuli…/);
    assert.match(first.text, /En cours : rejoins le spawn !/);
    const last = await place('.bcal-cell[data-jour="7"] .bcal-card >> nth=0');
    assert.equal(Math.round(last.c.x - (last.b.x + last.b.width)), 12);
    assert.match(last.text, /Annonce dans le HUD 15, 5 et 1 min avant le début\./);
    const done = await place('.bcal-cell[data-jour="2"] .bcal-card >> nth=0');
    assert.match(done.text, /Terminé · revient mardi prochain à 12\u00a0h\u00a030\./);
    await screenshot(page, 'calendar-tooltip');

    // keyboard: focus shows it, Escape hides it
    await page.mouse.move(0, 0);
    await page.locator('.bcal-card').first().focus();
    await page.locator('.bcal-tip').waitFor({ state: 'visible' });
    await page.keyboard.press('Escape');
    await page.locator('.bcal-tip').waitFor({ state: 'hidden' });
    assert.equal(await page.locator('.bcal-tip').count(), 1, 'one tooltip per page');

    // idle cost: one 30 s timer for the view (its live update) and no frame loop; pictures only from our own folder
    assert.deepEqual(await page.evaluate(() => window.__timers), { interval: 1, delays: [30000], raf: 0 });
    const pictures = requests.filter((u) => u.endsWith('.webp'));
    assert.ok(pictures.length >= 1 && pictures.every((u) => u.includes('/assets/evenements/img/')), pictures.join());
  });
});

test('narrow window: day tabs and a bottom sheet with "Fermer" that gives focus back', async (t) => {
  await withCalendar(t, { width: 600, height: 800 }, async (page) => {
    await mount(page, '2026-12-14T09:00');
    const visibleCells = () => page.$$eval('.bcal-cell', (cs) => cs.filter((c) => c.offsetParent).map((c) => c.dataset.jour));
    assert.deepEqual([...new Set(await visibleCells())], ['1']);
    const tabs = await page.$$eval('.bcal-tab', (ts) => ts.map((x) => x.textContent));
    assert.deepEqual(tabs, ['Lun.Auj.', 'Mar.15', 'Mer.16', 'Jeu.17', 'Ven.18', 'Sam.19', 'Dim.20']);
    // Past midnight the table is drawn again and today's tab follows the date.
    await page.evaluate(() => { window.__now = '2026-12-15T00:01'; window.__view.maj(); });
    assert.deepEqual([...new Set(await visibleCells())], ['2']);
    assert.equal(await page.$eval('.bcal-tab[aria-selected="true"]', (x) => x.textContent), 'Mar.Auj.');
    await page.locator('.bcal-tab').nth(4).click();
    assert.deepEqual([...new Set(await visibleCells())], ['5']);
    // A day the reader chose stays chosen across midnight.
    await page.evaluate(() => { window.__now = '2026-12-16T00:01'; window.__view.maj(); });
    assert.deepEqual([...new Set(await visibleCells())], ['5']);

    const card = page.locator('.bcal-cell[data-jour="5"] .bcal-card').first();
    await card.hover();
    assert.equal(await page.locator('.bcal-tip').isVisible(), false, 'no hover tooltip in sheet mode');
    await card.click();
    const sheet = page.locator('.bcal-tip.bcal-sheet');
    await sheet.waitFor({ state: 'visible' });
    const box = await sheet.boundingBox();
    assert.equal(Math.round(box.y + box.height), 800, 'the sheet sits on the bottom edge');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Fermer');
    await screenshot(page, 'calendar-week-600-sheet');
    await page.keyboard.press('Enter');
    await sheet.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('bcal-card')), true);
  });
});

test('poster mode: no dates, no states; the tooltip speaks of every week', async (t) => {
  await withCalendar(t, {}, async (page) => {
    await mount(page, '2026-12-14T12:35', { mode: 'affiche' });
    assert.deepEqual(await page.$$eval('.bcal-head', (hs) => hs.map((h) => h.textContent)),
      ['Lundi', 'Mardi', 'Mercredi', 'Jeudi', 'Vendredi', 'Samedi', 'Dimanche']);
    assert.equal((await chips(page)).filter((c) => c.chip || c.passee).length, 0);
    assert.equal(await page.locator('.bcal-today').count(), 0);
    await page.locator('.bcal-cell[data-jour="1"] .bcal-card').first().hover();
    const text = await page.locator('.bcal-tip').innerText();
    assert.match(text, /Chaque lundi · 12\u00a0h\u00a030–12\u00a0h\u00a040 · 10\u00a0min/);
    assert.match(text, /Annonce dans le HUD 15, 5 et 1 min avant · heure de Paris\./);
  });
});

test('day view: short names, states and summary follow the clock; a new day redraws', async (t) => {
  await withCalendar(t, { width: 420 }, async (page) => {
    await mount(page, '2026-12-14T12:35', { vue: 'jour' });
    assert.deepEqual((await chips(page)).map((c) => [c.name, c.chip]),
      [['Quiz', 'En cours'], ['Récolte', ''], ['Largage', ''], ['Pêche', '']]);
    assert.equal(await page.evaluate(() => window.__summaries.at(-1)), 'Quiz · encore 5\u00a0min');
    await page.evaluate(() => { window.__now = '2026-12-14T12:40'; window.__view.maj(); });
    assert.deepEqual((await chips(page)).map((c) => c.chip), ['Terminé', 'Prochain', '', '']);
    await page.evaluate(() => { window.__now = '2026-12-14T21:20'; window.__view.maj(); });
    assert.equal(await page.evaluate(() => window.__summaries.at(-1)), 'Pluie demain à 12\u00a0h\u00a030');
    await page.evaluate(() => { window.__now = '2026-12-15T00:01'; window.__view.maj(); });
    assert.deepEqual((await chips(page)).map((c) => c.name), ['Pluie', 'Minage', 'Cache-cache', 'Capture']);
    await page.evaluate(() => window.__view.detruire());
    assert.equal(await page.locator('.bcal-card').count(), 0);
  });
});

// In the launcher's main page (fake shell): the panel of the main game's view, its summary line,
// the week overlay, and what a broken data file does.
test('launcher: the panel shows for the main game only, mounts once and follows the clock', async () => {
  const h = await openPage();
  try {
    await h.context.clock.install({ time: new Date('2026-12-14T11:35:00Z') }); // Monday 12:35 in Paris
    await h.goto();
    const panel = h.page.locator('#events-panel');
    await panel.waitFor({ state: 'visible' });
    assert.equal(await h.page.locator('#events-next').innerText(), 'En cours Quiz · encore 5\u00a0min');
    assert.equal(await h.page.locator('#events-next').getAttribute('class'), 'events-next en-cours');
    await h.page.evaluate(() => { document.querySelector('#events-today .bcal').dataset.marque = '1'; });
    // The side panel is narrow by design, yet on a wide window its cards show the tooltip on
    // hover (beside the card, inside the window), not the bottom sheet of narrow screens.
    const dayCard = h.page.locator('#events-today .bcal-card').nth(1);
    await dayCard.hover();
    const tip = h.page.locator('.bcal-tip');
    await tip.waitFor({ state: 'visible' });
    assert.equal(await tip.getAttribute('class'), 'bcal-tip');
    const [cardBox, tipBox] = [await dayCard.boundingBox(), await tip.boundingBox()];
    assert.equal(Math.round(cardBox.x - (tipBox.x + tipBox.width)), 12, 'left of the card: no room on its right');
    assert.match(await tip.innerText(), /Lundi 14 déc\. · 17\u00a0h–17\u00a0h\u00a020 · 20\u00a0min/);
    await screenshot(h.page, 'calendar-launcher-day-tooltip');
    await h.page.mouse.move(0, 0);
    await tip.waitFor({ state: 'hidden' });

    await h.page.click('.rail [data-tab="cadence"]');
    assert.equal(await panel.isVisible(), false);
    await h.context.clock.runFor(6 * 60 * 1000); // 12:41: the quiz is over
    await h.page.click('.rail [data-tab="summit"]');
    await panel.waitFor({ state: 'visible' });
    assert.equal(await h.page.evaluate(() => document.querySelector('#events-today .bcal').dataset.marque), '1',
      'a later display updates the mounted view instead of drawing it again');
    assert.equal(await h.page.locator('#events-next').innerText(), 'Prochain Récolte à 17\u00a0h (dans 4\u00a0h\u00a019)');
    assert.deepEqual(await h.page.$$eval('#events-today .bcal-state', (s) => s.map((x) => (x.hidden ? '' : x.textContent))),
      ['Terminé', 'Prochain', '', '']);

    await h.page.click('#events-week-btn');
    await h.page.locator('#calendar-overlay').waitFor({ state: 'visible' });
    assert.equal(await h.page.locator('#calendar-sub').innerText(),
      'Tous les jours à 12\u00a0h\u00a030, 17\u00a0h, 18\u00a0h\u00a030 et 21\u00a0h · heure de Paris · survole une affiche pour la règle et les lots');
    assert.equal(await h.page.locator('#calendar-week .bcal-card').count(), 28);
    await h.page.locator('#calendar-week .bcal-card').first().hover();
    await h.page.locator('.bcal-tip').waitFor({ state: 'visible' });
    await screenshot(h.page, 'calendar-launcher-week');
    await h.page.keyboard.press('Escape'); // closes the tooltip first
    await h.page.locator('.bcal-tip').waitFor({ state: 'hidden' });
  } finally {
    await h.close();
  }
});

test('launcher: unusable calendar data is reported once and the panel stays hidden', async () => {
  for (const body of ['{"creneaux": [', '{"fuseau": "Nulle/Part", "creneaux": [], "evenements": {}}']) {
    const h = await openPage();
    try {
      const errors = [];
      h.page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
      await h.context.route('**/assets/evenements/calendrier.json', (r) =>
        r.fulfill({ status: 200, contentType: 'application/json', body }));
      await h.goto();
      // The calendar is read after the page starts; its error comes when the machine gets to it.
      const reported = () => errors.some((e) => e.startsWith('Calendrier des événements illisible :'));
      for (let i = 0; i < 200 && !reported(); i += 1) await h.page.waitForTimeout(100);
      await h.page.waitForTimeout(200);  // room for a second report, which must not come
      assert.equal(await h.page.locator('#events-panel').isVisible(), false, body);
      assert.equal(errors.filter((e) => e.startsWith('Calendrier des événements illisible :')).length, 1, errors.join('\n'));
      await h.page.click('.rail [data-tab="cadence"]');
      await h.page.click('.rail [data-tab="summit"]');
      assert.equal(await h.page.locator('#events-panel').isVisible(), false);
    } finally {
      await h.close();
    }
  }
});
