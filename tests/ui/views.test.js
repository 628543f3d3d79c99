// Library, news and shop views in Chromium, with the fake shell, the site's article list answered
// by the test and a controllable clock for the timing rules.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { closeBrowser, screenshot, withPage } = require('./support');

after(closeBrowser);

const T0 = Date.parse('2026-06-10T10:00:00+02:00');
const MIN = 60000;
const text = (page, sel) => page.locator(sel).textContent();
const texts = (page, sel) => page.locator(sel).allTextContents();
const store = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

const article = (id, daysAgo, extra = {}) => ({
  id,
  title: `Article ${id}`,
  slug: `article-${id}`,
  url: `https://quillstone.example/news/article-${id}`,
  published_at: new Date(T0 - daysAgo * 86400000).toISOString(),
  tags: [{ name: 'Summit' }],
  description: `<p>Résumé de l'article ${id}</p>`,
  ...extra,
});
const THREE = [article(1, 1), article(2, 2), article(3, 3)];

// The site's article list: `posts()` gives the answer of each request in turn (a value, a status
// number, or a promise of either); requests are counted.
function siteWith(posts) {
  const seen = { posts: 0 };
  const site = async (u) => {
    if (!u.startsWith('https://quillstone.example/api/posts')) return undefined;
    seen.posts += 1;
    const answer = await posts(seen.posts);
    if (answer === 'never') return new Promise(() => {});
    if (typeof answer === 'number') return { status: answer, body: {} };
    return { body: answer };
  };
  return { site, seen };
}

const settle = (t, ms = 50) => t.page.clock.runFor(ms);
// The site's answers are fulfilled by the test process, outside the page's clock: a reading that
// depends on an answer is retried, moving the page's clock a little, until it shows (or 5 s pass).
async function eventually(t, read, want, what) {
  let got;
  for (let i = 0; i < 100; i++) {
    got = await read();
    if (JSON.stringify(got) === JSON.stringify(want)) return;
    await settle(t, 20);
    await new Promise((r) => setTimeout(r, 30));
  }
  assert.deepEqual(got, want, what);
}
const feedReply = (feed) => `() => ({ 'get-shop-feed': ${JSON.stringify({ success: true, feed })} })`;

test('article list: one request shared, 15 s time-out, failures keep the cache, forced refresh and catch-up', async () => {
  let answer = () => 'never';
  const { site, seen } = siteWith((n) => answer(n));
  await withPage({ site, clockAt: T0 }, async (t) => {
    await t.goto();
    await settle(t);
    // The game column and the start-up read ask together: one request.
    assert.equal(seen.posts, 1);
    await t.page.click('.rail [data-tab="accueil"]');
    assert.equal(await text(t.page, '#home-news-list'), 'Chargement des actualités…');
    await t.page.clock.runFor(15000);
    assert.equal(await text(t.page, '#home-news-list'), 'Impossible de charger les actualités.');

    // A later read succeeds; then a forced refresh fails and the list stays.
    answer = () => THREE;
    await t.page.clock.runFor(5 * MIN);
    await eventually(t, () => seen.posts, 2);
    await eventually(t, () => texts(t.page, '.article-title'), ['Article 1', 'Article 2', 'Article 3']);
    assert.deepEqual(await texts(t.page, '.article-tag'), ['Quillstone · Summit', 'Quillstone · Summit', 'Quillstone · Summit']);
    await t.page.evaluate(() => (document.querySelector('.article-card').dataset.mark = 'kept'));
    answer = () => 503;
    await t.page.clock.runFor(5 * MIN);
    await eventually(t, () => seen.posts, 3);
    assert.deepEqual(await texts(t.page, '.article-title'), ['Article 1', 'Article 2', 'Article 3']);

    // Same signature (only a description changed): nothing is redrawn. New title: redrawn.
    answer = () => ({ data: [{ ...THREE[0], description: 'autre' }, THREE[1], THREE[2]] });
    await t.page.clock.runFor(5 * MIN);
    await eventually(t, () => seen.posts, 4);
    assert.equal(await t.page.evaluate(() => document.querySelector('.article-card').dataset.mark), 'kept');
    answer = () => [{ ...THREE[0], title: 'Nouveau titre' }, THREE[1], THREE[2]];
    await t.page.clock.runFor(5 * MIN);
    await eventually(t, () => texts(t.page, '.article-title'), ['Nouveau titre', 'Article 2', 'Article 3']);
    assert.equal(await t.page.evaluate(() => document.querySelector('.article-card').dataset.mark), undefined);

    // Hidden: no request however long; shown again past 5 minutes: one catch-up read.
    const before = seen.posts;
    const setHidden = (hidden) =>
      t.page.evaluate((h) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
    await setHidden(true);
    await t.page.clock.runFor(16 * MIN);
    assert.equal(seen.posts, before);
    await setHidden(false);
    await settle(t);
    await eventually(t, () => seen.posts, before + 1);
  });
});

test('an answer arriving after the player moved to another game is not drawn for the first one', async () => {
  let release;
  const held = new Promise((r) => (release = r));
  const { site } = siteWith(() => held);
  await withPage({ site, clockAt: T0 }, async (t) => {
    await t.goto();
    assert.deepEqual(await texts(t.page, '#game-news .news-title'), ['Bienvenue sur The Summit', 'Les offres de saison sont en boutique']);
    await t.page.click('.rail [data-tab="skyreach"]');
    release(THREE);
    await settle(t);
    await eventually(t, () => texts(t.page, '#game-news .news-title'), ['Article 1', 'Article 2', 'Article 3']);
    assert.equal(await store(t.page, 'news_seen_summit'), null);
    assert.equal(await store(t.page, 'news_seen_skyreach'), String(Date.parse(THREE[0].published_at)));
    assert.deepEqual(await texts(t.page, '#game-news .news-title'), ['Article 1', 'Article 2', 'Article 3']);
  });
});

test('unread counts: rail badges, library pills and NOUVEAU rows', async () => {
  const seenAt = (daysAgo) => String(T0 - daysAgo * 86400000);
  const twelve = Array.from({ length: 12 }, (_, i) => article(i + 1, i + 1));
  const cases = [
    {
      what: 'first start with three articles',
      posts: THREE,
      storage: {},
      rail: { summit: null, skyreach: '1' },
      pills: ['', 'Nouveauté', ''],
      fresh: ['Article 1'],
      seenSummit: seenAt(1),
    },
    {
      what: 'twelve articles newer than what was seen',
      posts: twelve,
      storage: { news_seen_summit: seenAt(2.5), news_seen_skyreach: seenAt(30) },
      rail: { summit: null, skyreach: '9+' },
      pills: ['', '12 nouveautés', ''],
      fresh: ['Article 1', 'Article 2'],
      seenSummit: seenAt(1),
    },
    {
      what: 'two newer than what was seen',
      posts: THREE,
      storage: { news_seen_summit: seenAt(3), news_seen_skyreach: seenAt(3) },
      rail: { summit: null, skyreach: '2' },
      pills: ['', '2 nouveautés', ''],
      fresh: ['Article 1', 'Article 2'],
      seenSummit: seenAt(1),
    },
    {
      what: 'badges off',
      posts: THREE,
      storage: { news_badges_off: 'true' },
      rail: { summit: null, skyreach: null },
      pills: ['', '', ''],
      fresh: [],
      seenSummit: seenAt(1),
    },
  ];
  for (const c of cases) {
    const { site } = siteWith(() => c.posts);
    await withPage({ site, storage: c.storage, clockAt: T0 }, async (t) => {
      await t.goto();
      await settle(t);
      const rail = await t.page.evaluate(() =>
        Object.fromEntries([...document.querySelectorAll('[data-new]')].map((b) => [b.dataset.new, b.hidden ? null : b.textContent])),
      );
      assert.deepEqual(rail, c.rail, c.what);
      const fresh = await t.page.$$eval('#game-news .news-row', (rows) =>
        rows.filter((r) => !r.querySelector('.news-new').hidden).map((r) => r.querySelector('.news-title').textContent),
      );
      assert.deepEqual(fresh, c.fresh, c.what);
      assert.equal(await store(t.page, 'news_seen_summit'), c.seenSummit, c.what);
      await t.page.click('.rail [data-tab="accueil"]');
      const pills = await t.page.$$eval('.game-card', (cards) => cards.map((k) => (k.querySelector('.card-pill.news') || { textContent: '' }).textContent));
      assert.deepEqual(pills, c.pills, c.what);
      // The summit badge shows again once its view is left, when it has unread articles.
      const summitBadge = await t.page.evaluate(() => document.querySelector('[data-new="summit"]').hidden);
      assert.equal(summitBadge, true, c.what + ': summit was just seen');
      if (c.what === 'first start with three articles') {
        // Opening skyreach marks it seen; switching badges off hides everything.
        await t.page.click('.rail [data-tab="skyreach"]');
        await t.page.click('.rail [data-tab="accueil"]');
        assert.equal(await t.page.locator('[data-new="skyreach"]').isHidden(), true);
        await screenshot(t.page, 'vue-bibliotheque');
      }
    });
  }
  // The settings switch turns the badges off at once.
  const { site } = siteWith(() => THREE);
  await withPage({ site, clockAt: T0 }, async (t) => {
    await t.goto();
    await settle(t);
    assert.equal(await t.page.locator('[data-new="skyreach"]').isVisible(), true);
    await t.page.click('#settings-btn');
    await t.page.locator('#news-badges-toggle').uncheck();
    assert.equal(await store(t.page, 'news_badges_off'), 'true');
    assert.equal(await t.page.locator('[data-new="skyreach"]').isHidden(), true);
    assert.equal(await t.page.locator('#game-news .news-new:visible').count(), 0);
  });
});

test('library: welcome button, live pills, article cards and the reader closed with Escape', async () => {
  const posts = [
    article(1, 1, { slug: 'notes-de-patch-4-0', url: 'https://elsewhere.invalid/n', description: `<p>${'mot '.repeat(40)}</p>`, image: 'https://elsewhere.invalid/a.png' }),
    article(2, 2, { tags: [], description: '', short_content: '<b>Court</b>', image: 'https://quillstone.example/storage/a.png' }),
    article(3, 3),
    article(4, 4),
  ];
  const { site } = siteWith(() => posts);
  await withPage({ site, clockAt: T0, storage: { last_played_summit: String(T0 - 5 * MIN), last_played_skyreach: String(T0 - MIN) } }, async (t) => {
    await t.goto();
    await t.page.click('.rail [data-tab="accueil"]');
    await settle(t);
    assert.equal(await text(t.page, '#welcome-btn'), 'Reprendre Skyreach');
    assert.deepEqual(await texts(t.page, '.game-card .card-pill.status'), ['12 en ligne', '12 en ligne', 'Bientôt']);
    assert.deepEqual(await texts(t.page, '.game-card-btn'), ['Jouer', 'Jouer', 'Bientôt']);
    assert.deepEqual(await texts(t.page, '.article-tag'), ['Quillstone · Notes de patch', 'Quillstone · Actu', 'Quillstone · Summit']);
    const desc = await texts(t.page, '.article-desc');
    assert.equal(desc[0], 'mot '.repeat(23).slice(0, 90) + '…');
    assert.equal(desc[1], 'Court');
    assert.ok(!t.net.requests.some((u) => u.includes('elsewhere.invalid')), 'no request to a host outside the network');
    assert.ok(t.net.requests.includes('https://quillstone.example/storage/a.png'));

    await t.page.click('.article-card >> nth=0');
    assert.equal(await t.page.evaluate(() => document.getElementById('news-overlay').style.display), 'flex');
    assert.equal(await t.page.getAttribute('#news-frame', 'src'), 'https://quillstone.example/news/notes-de-patch-4-0');
    await t.page.keyboard.press('Escape');
    assert.equal(await t.page.evaluate(() => document.getElementById('news-overlay').style.display), 'none');
    assert.equal(await t.page.getAttribute('#news-frame', 'src'), 'about:blank');

    await t.page.click('#welcome-btn');
    assert.equal(await text(t.page, '#crumb-current'), 'Skyreach');
  });
});

test('daily reward: claimed by local date, toast on the first click only, ticket page from the feed', async () => {
  const feed = {
    version: 1,
    games: [{ game: 'bramble', categories: [{ url: 'https://quillstone.example/shop/categories/ticket', packages: [{ name: 'Ticket', price: 0 }] }] }],
  };
  const yesterday = new Date(T0 - 86400000);
  const day = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  await withPage({ clockAt: T0, replies: feedReply(feed), storage: { daily_claimed: day(yesterday) } }, async (t) => {
    await t.goto();
    await t.page.click('.rail [data-tab="accueil"]');
    await settle(t);
    assert.equal(await text(t.page, '#daily-btn'), 'Récupérer');
    assert.equal(await text(t.page, '#daily-line'), 'Un ticket offert chaque jour sur The Summit. Récupère-le avant minuit !');
    await t.page.click('#daily-btn');
    assert.equal(await text(t.page, '#toast'), "Ton ticket t'attend sur le site : valide-le à 0 €");
    assert.equal(await store(t.page, 'daily_claimed'), day(new Date(T0)));
    assert.equal(await text(t.page, '#daily-btn'), 'Déjà récupéré');
    assert.equal(await text(t.page, '#daily-line'), 'Reviens demain pour un nouveau ticket Zerov gratuit.');
    await t.page.clock.runFor(3000);
    await t.page.click('#daily-btn');
    assert.equal(await t.page.locator('#toast').evaluate((e) => e.classList.contains('show')), false);
    const opened = (await t.calls('open-external')).map((c) => c.arg.url);
    assert.deepEqual(opened, ['https://quillstone.example/shop/categories/ticket', 'https://quillstone.example/shop/categories/ticket']);
  });
});

// ---------------------------------------------------------------------------------------------
// Shop

const SHOP_FEED = (now) => ({
  version: 1,
  goal: 67.456,
  games: [
    {
      game: 'bramble',
      url: 'https://quillstone.example/shop/categories/brambleton',
      categories: [
        { name: 'Éclair', url: 'https://quillstone.example/shop/categories/eclair', limited: true, ends_at: new Date(now + 5000).toISOString(),
          packages: [{ name: 'Booster extended', price: 5.99, price_text: '5,99 €', discount: 40, original_price_text: '9,99 €', image: 'https://quillstone.example/storage/e.png' }] },
        { name: 'Grades', url: 'https://elsewhere.invalid/grades', limited: false,
          packages: [
            { name: 'Grade Premium', price: 9.99, price_text: '9,99 €', image: 'https://elsewhere.invalid/p.png' },
            { name: 'Ticket', price: 0, price_text: 'Gratuit', image: 'https://quillstone.example/storage/t.png' },
            { price: 1 },
          ] },
        { name: 'Semaine', limited: true, ends_at: new Date(now + 3 * 86400000).toISOString(), packages: [{ name: '1000 coins', price: 4.99 }] },
      ],
    },
    { game: 'skyreach', url: 'https://skyreach.example/boutique', categories: [{ name: 'Îles', packages: [{ name: 'Île', price: 2 }] }] },
  ],
});

// Counts the page's running intervals of one second (the shop's countdown timer).
const COUNT_TIMERS = `() => {
  const live = new Set();
  const set = window.setInterval;
  const clear = window.clearInterval;
  window.setInterval = (fn, ms, ...rest) => { const id = set(fn, ms, ...rest); if (ms === 1000) live.add(id); return id; };
  window.clearInterval = (id) => { live.delete(id); return clear(id); };
  window.__secondTimers = () => live.size;
}`;

// A 1 × 1 PNG for the site's pictures.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const pictures = (u) => (u.startsWith('https://quillstone.example/storage/') ? { type: 'image/png', body: PNG } : undefined);

test('shop: sections, ribbons and prices, countdown timer only while shown, an ended offer drops without a request', async () => {
  await withPage({ clockAt: T0, replies: feedReply(SHOP_FEED(T0)), init: COUNT_TIMERS, site: pictures }, async (t) => {
    await t.goto();
    await t.page.click('.rail [data-tab="boutique"]');
    await settle(t);
    assert.deepEqual(await texts(t.page, '.shop-section-head h3'), ['Éclair', 'Grades', 'Semaine']);
    assert.deepEqual(await texts(t.page, '.countdown'), ['Fin dans 00 h 00 min 05 s', 'Fin dans 3 j 00 h 00 min 00 s']);
    assert.deepEqual(await texts(t.page, '.offer-name'), ['Booster extended', 'Grade Premium', 'Ticket', '1000 coins']);
    assert.deepEqual(await texts(t.page, '.offer-price'), ['5,99\u00a0€ 9,99\u00a0€', '9,99\u00a0€', 'Gratuit', '4,99\u00a0€']);
    assert.deepEqual(await texts(t.page, '.offer-ribbons'), ['Édition limitée-40 %', 'Gratuit', 'Édition limitée']);
    assert.deepEqual(await texts(t.page, '.offer-btn'), ['Acheter', 'Acheter', 'Récupérer', 'Acheter']);
    assert.equal(await text(t.page, '#shop-goal-value'), '67,46 %');
    const pictures = await t.page.$$eval('.offer-art img', (imgs) => imgs.map((i) => i.getAttribute('src')));
    assert.deepEqual(pictures, ['https://quillstone.example/storage/e.png', 'assets/shop/pack6.jpg', 'https://quillstone.example/storage/t.png', 'assets/shop/coin.png']);
    assert.equal(await t.page.evaluate(() => window.__secondTimers()), 1);
    await screenshot(t.page, 'vue-boutique');

    // A card of a category outside the network opens the game's shop instead.
    await t.page.click('.offer >> nth=1');
    assert.equal((await t.calls('open-external')).pop().arg.url, 'https://quillstone.example/shop/categories/brambleton');

    // Leaving stops the timer; coming back shows the same nodes, with one timer.
    await t.page.evaluate(() => (document.querySelector('.shop-section').dataset.mark = 'kept'));
    await t.page.click('.rail [data-tab="accueil"]');
    assert.equal(await t.page.evaluate(() => window.__secondTimers()), 0);
    await t.page.click('.rail [data-tab="boutique"]');
    await t.page.click('.rail [data-tab="boutique"]');
    assert.equal(await t.page.evaluate(() => window.__secondTimers()), 1);
    assert.equal(await t.page.evaluate(() => document.querySelector('.shop-section').dataset.mark), 'kept');
    const images = t.net.requests.filter((u) => u.includes('/storage/')).length;
    assert.equal(images, 2);

    const asked = (await t.calls('get-shop-feed')).length;
    await t.page.evaluate(() => (document.querySelectorAll('.shop-section')[1].dataset.mark = 'grades'));
    await t.page.clock.runFor(6000);
    assert.deepEqual(await texts(t.page, '.shop-section-head h3'), ['Grades', 'Semaine']);
    // The sections still running are the same nodes, and the remaining countdown goes on.
    assert.equal(await t.page.evaluate(() => document.querySelector('.shop-section').dataset.mark), 'grades');
    assert.match((await texts(t.page, '.countdown'))[0], /^Fin dans 2 j 23 h 59 min \d\d s$/);
    assert.equal((await t.calls('get-shop-feed')).length, asked);
    assert.equal(await t.page.evaluate(() => window.__secondTimers()), 1);
    assert.equal(t.net.requests.filter((u) => u.includes('/storage/')).length, images, 'no picture asked again');

    // Five minutes on, opening the shop asks for the feed again; an unchanged answer keeps the
    // sections as they are.
    await t.page.evaluate(() => (document.querySelector('.shop-section').dataset.mark = 'kept'));
    await t.page.clock.runFor(5 * MIN);
    await t.page.click('.rail [data-tab="accueil"]');
    await t.page.click('.rail [data-tab="boutique"]');
    await settle(t);
    assert.equal((await t.calls('get-shop-feed')).length, asked + 1);
    assert.equal(await t.page.evaluate(() => document.querySelector('.shop-section').dataset.mark), 'kept');
    assert.equal(t.net.requests.filter((u) => u.includes('/storage/')).length, images, 'no picture asked again');

    // The other segment, and the site's shop of the segment.
    await t.page.click('[data-segment="skyreach"]');
    assert.deepEqual(await texts(t.page, '.shop-section-head h3'), ['Îles']);
    assert.equal(await t.page.evaluate(() => window.__secondTimers()), 0);
    await t.page.click('#shop-site-btn');
    assert.equal((await t.calls('open-external')).pop().arg.url, 'https://skyreach.example/boutique');
    assert.ok(!t.net.requests.some((u) => u.includes('elsewhere.invalid')), 'no request to a host outside the network');
  });
});

test('shop feed pacing: cached feed at once, 5 minutes between requests, 30 s after a failure', async () => {
  const fresh = JSON.stringify({ fetchedAt: T0 - MIN, feed: SHOP_FEED(T0 - 10 * MIN) });
  // The cached feed's flash offer has ended: only the others show, at once, without a request.
  await withPage({ clockAt: T0, storage: { shop_feed_cache: fresh } }, async (t) => {
    await t.goto();
    assert.equal((await t.calls('get-shop-feed')).length, 0);
    await t.page.click('.rail [data-tab="boutique"]');
    assert.deepEqual(await texts(t.page, '.shop-section-head h3'), ['Grades', 'Semaine']);
    // 4 minutes later the cache is still young; at 5 minutes a request goes, and fails.
    await t.page.clock.runFor(3 * MIN);
    await t.page.click('.rail [data-tab="boutique"]');
    assert.equal((await t.calls('get-shop-feed')).length, 0);
    await t.page.clock.runFor(2 * MIN);
    await t.page.click('.rail [data-tab="boutique"]');
    assert.equal((await t.calls('get-shop-feed')).length, 1);
    assert.deepEqual(await texts(t.page, '.shop-section-head h3'), ['Grades', 'Semaine'], 'a failure keeps the feed shown');
    // Two more tries within 30 s send nothing; after 30 s one goes.
    await t.page.clock.runFor(10000);
    await t.page.click('.rail [data-tab="boutique"]');
    await t.page.clock.runFor(10000);
    await t.page.click('.rail [data-tab="boutique"]');
    assert.equal((await t.calls('get-shop-feed')).length, 1);
    await t.page.clock.runFor(11000);
    await t.page.click('.rail [data-tab="boutique"]');
    assert.equal((await t.calls('get-shop-feed')).length, 2);
  });

  // An old cache whose only category has ended: a request at start, failing, leaves the message.
  const ended = { version: 1, games: [{ game: 'bramble', categories: [{ name: 'Finie', limited: true, ends_at: new Date(T0 - 1000).toISOString(), packages: [{ name: 'P', price: 1 }] }] }] };
  await withPage({ clockAt: T0, storage: { shop_feed_cache: JSON.stringify({ fetchedAt: T0 - 10 * MIN, feed: ended }) } }, async (t) => {
    await t.goto();
    assert.equal((await t.calls('get-shop-feed')).length, 1);
    await t.page.click('.rail [data-tab="boutique"]');
    assert.equal(await text(t.page, '.shop-message p'), 'Aucune offre en ce moment : retrouve toute la boutique sur le site.');
    await t.page.click('.shop-message button');
    assert.equal((await t.calls('get-shop-feed')).length, 1);
    assert.equal((await t.calls('open-external')).pop().arg.url, 'https://quillstone.example/shop');
  });

  // No feed at all: loading while the request is in flight, then the unavailable message.
  const hold = `() => ({ 'get-shop-feed': () => new Promise((r) => (window.__release = r)) })`;
  await withPage({ clockAt: T0, replies: hold }, async (t) => {
    await t.goto();
    await t.page.click('.rail [data-tab="boutique"]');
    assert.equal(await text(t.page, '#shop-body'), 'Chargement de la boutique…');
    await t.page.evaluate(() => window.__release({ success: false, error: 'HTTP 502' }));
    await settle(t);
    assert.equal(await text(t.page, '.shop-message p'), 'Boutique indisponible, ouvre-la sur le site.');
    assert.equal(await t.page.locator('#shop-goal').isHidden(), true);
  });
});

test('promotion block: shop segment of the game, summit for a coming-soon game, vote page', async () => {
  await withPage({ clockAt: T0, replies: feedReply(SHOP_FEED(T0)) }, async (t) => {
    await t.goto();
    await t.page.click('.rail [data-tab="skyreach"]');
    await t.page.click('#promo-vote');
    assert.equal((await t.calls('open-external')).pop().arg.url, 'https://quillstone.example/vote?jeu=skyreach');
    await t.page.click('#promo-shop');
    assert.equal(await text(t.page, '#crumb-current'), 'Boutique');
    assert.equal(await t.page.getAttribute('[data-segment="skyreach"]', 'aria-pressed'), 'true');
    await t.page.click('.rail [data-tab="cadence"]');
    await t.page.click('#promo-shop');
    assert.equal(await t.page.getAttribute('[data-segment="summit"]', 'aria-pressed'), 'true');
  });
});
