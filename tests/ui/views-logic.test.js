// Rules of the library, news and shop views that need no browser: articles (order, tag, address,
// summary, unread counts) and offers (sections, prices, ribbons, pictures, countdowns).
'use strict';
const { test, before } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { JSDOM } = require('jsdom');
const { UI_DIR } = require('./support');

let A = null;
let O = null;
let trusted = null;
before(async () => {
  A = await import(pathToFileURL(path.join(UI_DIR, 'js', 'articles.js')).href);
  O = await import(pathToFileURL(path.join(UI_DIR, 'js', 'offres.js')).href);
  const { trustedUrlAmong } = await import(pathToFileURL(path.join(UI_DIR, 'js', 'outils.js')).href);
  trusted = (u, fallback, allowHttp) => trustedUrlAmong(['quillstone.example', 'brambleton.example', 'skyreach.example'], u, fallback, allowHttp);
});

const site = (p) => 'https://quillstone.example' + p;
const { DOMParser } = new JSDOM('').window;
const htmlToText = (html) => A.visibleText(new DOMParser().parseFromString(html, 'text/html').body);
const NBSP = '\u00a0';
const NNBSP = '\u202f';

test('article list: both reply shapes, newest first, missing dates last, other replies refused', () => {
  const list = [
    { id: 1, published_at: '2026-01-01T10:00:00Z' },
    { id: 2 },
    { id: 3, published_at: '2026-03-01T10:00:00Z' },
    'pas un article',
    { id: 4, published_at: 'n’importe quoi' },
    { id: 5, published_at: '2026-02-01T10:00:00+01:00' },
  ];
  const ids = (l) => l.map((a) => a.id);
  assert.deepEqual(ids(A.readArticles(list)), [3, 5, 1, 2, 4]);
  assert.deepEqual(ids(A.readArticles({ data: list })), [3, 5, 1, 2, 4]);
  for (const bad of [null, 'x', { data: 'x' }, { articles: [] }, 42]) assert.equal(A.readArticles(bad), null, JSON.stringify(bad));
  // The signature sees id, date and title only.
  const a = [{ id: 1, title: 'T', published_at: 'd', description: 'un' }];
  assert.equal(A.articleSignature(a), A.articleSignature([{ ...a[0], description: 'deux' }]));
  assert.notEqual(A.articleSignature(a), A.articleSignature([{ ...a[0], title: 'T2' }]));
});

test('article tag, address and picture', () => {
  const cases = [
    // [article, tag, address, image]
    [{ slug: 'notes-de-patch-3-2', tags: [{ name: 'Summit' }], url: 'https://quillstone.example/news/x' }, 'Notes de patch', 'https://quillstone.example/news/x', 'BG'],
    [{ slug: 'notes-de-patch', tags: [{ name: 'Summit' }] }, 'Summit', site('/news/notes-de-patch'), 'BG'],
    [{ slug: 'a b/é', tags: [] }, 'Actu', site('/news/a%20b%2F%C3%A9'), 'BG'],
    [{ slug: 's', tags: [{ name: '  ' }], url: 'https://elsewhere.invalid/news/s' }, 'Actu', site('/news/s'), 'BG'],
    [{ slug: 's', url: 'http://quillstone.example/news/s', image: 'https://cdn.quillstone.example/i.png' }, 'Actu', site('/news/s'), 'https://cdn.quillstone.example/i.png'],
    [{ slug: 's', url: 'https://user:pw@quillstone.example/', image: 'https://elsewhere.invalid/i.png' }, 'Actu', site('/news/s'), 'BG'],
    [{ tags: [{}], image: 'http://quillstone.example/i.png' }, 'Actu', site('/'), 'BG'],
  ];
  for (const [a, tag, address, image] of cases) {
    assert.equal(A.articleTag(a), tag, JSON.stringify(a));
    assert.equal(A.articleAddress(a, trusted, site), address, JSON.stringify(a));
    assert.equal(A.articleImage(a, trusted, 'BG'), image, JSON.stringify(a));
  }
});

test('article summary: first field with text, HTML reduced to text, cut at exactly 90 characters', () => {
  const long = 'é'.repeat(95);
  const cases = [
    [{ description: '<p>Bonjour <b>à tous</b></p>', content: 'x' }, 'Bonjour à tous'],
    [{ description: '', short_content: '  <p> </p> ', content: '<h2>Titre</h2>\n<p>corps</p>' }, 'Titre corps'],
    [{ description: `<p>${long}</p>` }, 'é'.repeat(90) + '…'],
    [{ description: 'x'.repeat(90) }, 'x'.repeat(90)],
    [{ description: '<p><script>alert(1)</script><style>p{}</style><img src=x onerror=alert(2)>ok</p>' }, 'ok'],
    // Blocks and line breaks separate words; inline marks do not.
    [{ description: '<h2>Neige et glace</h2><p>Nouveaux biomes <em>gelés</em></p>' }, 'Neige et glace Nouveaux biomes gelés'],
    [{ description: '<ul><li>Correctifs</li><li>Performances</li></ul>fin' }, 'Correctifs Performances fin'],
    [{ description: 'ligne<br>suivante<br/>et <b>-40</b>&nbsp;%, Pok<i>é</i>mon' }, 'ligne suivante et -40 %, Pokémon'],
    [{ description: null, short_content: 5 }, ''],
  ];
  for (const [a, expected] of cases) assert.equal(A.articleSummary(a, htmlToText), expected, JSON.stringify(a));

  // Nesting as deep as the site likes (a chain of 200 000 blocks, built by hand: jsdom's own
  // parser recurses) is read without running out of stack.
  const root = { nodeType: 1, nodeName: 'BODY', firstChild: null, nextSibling: null, parentNode: null };
  let at = root;
  for (let i = 0; i < 200000; i++) {
    const div = { nodeType: 1, nodeName: 'DIV', firstChild: null, nextSibling: null, parentNode: at };
    at.firstChild = div;
    at = div;
  }
  at.firstChild = { nodeType: 3, nodeValue: 'profond', firstChild: null, nextSibling: null, parentNode: at };
  assert.equal(A.visibleText(root).trim(), 'profond');
});

test('unread counts and NOUVEAU marks', () => {
  const list = A.readArticles([
    { id: 3, published_at: '2026-03-01T00:00:00Z' },
    { id: 2, published_at: '2026-02-01T00:00:00Z' },
    { id: 1, published_at: '2026-01-01T00:00:00Z' },
  ]);
  const t = (d) => String(Date.parse(d));
  const many = A.readArticles(Array.from({ length: 12 }, (_, i) => ({ id: i, published_at: `2026-01-${String(i + 2).padStart(2, '0')}T00:00:00Z` })));
  const cases = [
    // [what, input, count, badge]
    ['badges off', { badgesOff: true, articles: list, seen: '0' }, 0],
    ['no list known', { badgesOff: false, articles: null, seen: '0' }, 0],
    ['never seen, articles', { badgesOff: false, articles: list, seen: null }, 1],
    ['never seen, no article', { badgesOff: false, articles: [], seen: '0' }, 0],
    ['seen up to the second', { badgesOff: false, articles: list, seen: t('2026-02-01T00:00:00Z') }, 1],
    ['seen the newest', { badgesOff: false, articles: list, seen: t('2026-03-01T00:00:00Z') }, 0],
    ['seen long ago, twelve newer', { badgesOff: false, articles: many, seen: t('2025-01-01T00:00:00Z') }, 12],
    ['unreadable mark', { badgesOff: false, articles: list, seen: 'abc' }, 1],
  ];
  for (const [what, input, count] of cases) assert.equal(A.unreadCount(input), count, what);
  assert.deepEqual([9, 10, 12, 1].map(A.badgeText), ['9', '9+', '9+', '1']);
  // Never seen: only the newest row is new; otherwise those newer than the mark.
  assert.deepEqual(list.map((a, i) => A.isNewArticle(a, i, '0')), [true, false, false]);
  assert.deepEqual(list.map((a, i) => A.isNewArticle(a, i, t('2026-01-15T00:00:00Z'))), [true, true, false]);
  // Marking seen stores the newest time; a list without any date still counts as seen.
  assert.equal(A.seenMark(list), Date.parse('2026-03-01T00:00:00Z'));
  const undated = A.readArticles([{ id: 1 }, { id: 2 }]);
  assert.equal(A.seenMark(undated), 1);
  assert.equal(A.unreadCount({ badgesOff: false, articles: undated, seen: String(A.seenMark(undated)) }), 0);
  assert.equal(A.seenMark([]), null);
});

test('offer price, struck price, ribbons and picture', () => {
  const cat = { limited: false };
  const limited = { limited: true };
  const BG = 'assets/wallpaper_summit.jpg';
  const SKY = 'assets/bg_skyreach_island.jpg';
  const cases = [
    // [segment, category, package, price, old price, ribbons, picture src, whole]
    ['summit', cat, { name: 'Grade Premium', price: 9.99, price_text: '9,99 €' }, `9,99${NBSP}€`, null, [], 'assets/shop/pack6.jpg', false],
    ['summit', cat, { name: 'Grade', price: 1234.5 }, `1${NNBSP}234,50${NBSP}€`, null, [], BG, false],
    ['summit', cat, { name: 'Gemmes', price: 10, price_text: '1 200 gemmes' }, '1 200 gemmes', null, [], BG, false],
    ['summit', cat, { name: 'Sans prix', price_text: 'Sur devis' }, 'Sur devis', null, [], BG, false],
    ['summit', cat, { name: 'Ticket', price: 0, price_text: '0,00 €' }, 'Gratuit', null, ['Gratuit'], BG, false],
    ['summit', limited, { name: 'Booster Extended', price: 5.99, price_text: '5,99 €', discount: 39.6, original_price_text: '9,99 €' },
      `5,99${NBSP}€`, `9,99${NBSP}€`, ['Édition limitée', '-40 %'], 'assets/shop/pack3.jpg', false],
    ['summit', cat, { name: 'Coffret ETB', price: 24.99, discount: 20, original_price_text: 'avant : 1 231,5 €' },
      `24,99${NBSP}€`, `1${NNBSP}231,50${NBSP}€`, ['-20 %'], 'assets/shop/pack5.jpg', false],
    ['summit', cat, { name: 'X', price: 3, discount: 10, original_price_text: '5 gemmes' }, `3,00${NBSP}€`, '5 gemmes', ['-10 %'], BG, false],
    ['summit', cat, { name: 'X', price: 3, discount: 0.4, original_price_text: '5 €' }, `3,00${NBSP}€`, null, [], BG, false],
    ['summit', cat, { name: 'X', price: 3, discount: 10, original_price_text: '' }, `3,00${NBSP}€`, null, ['-10 %'], BG, false],
    ['summit', cat, { name: 'X', price: 3, discount: '50' }, `3,00${NBSP}€`, null, [], BG, false],
    // Pictures: trusted http(s) addresses are the site's; anything else falls back to the art.
    ['summit', cat, { name: '1000 COINS', price: 1, image: 'https://quillstone.example/c.png' }, `1,00${NBSP}€`, null, [], 'https://quillstone.example/c.png', true],
    ['summit', cat, { name: '1000 coins', price: 1, image: 'https://elsewhere.invalid/c.png' }, `1,00${NBSP}€`, null, [], 'assets/shop/coin.png', true],
    ['summit', cat, { name: 'Pack structure reforged', price: 1, image: 'javascript:alert(1)' }, `1,00${NBSP}€`, null, [], 'assets/shop/pack1.jpg', false],
    ['summit', cat, { name: 'Booster reforged', price: 1, image: 'http://shop.skyreach.example/b.png' }, `1,00${NBSP}€`, null, [], 'http://shop.skyreach.example/b.png', true],
    ['skyreach', cat, { name: 'Premium coins', price: 1, image: '' }, `1,00${NBSP}€`, null, [], SKY, false],
  ];
  for (const [segment, category, pkg, price, old, marks, src, whole] of cases) {
    const what = JSON.stringify(pkg);
    assert.equal(O.priceText(pkg), price, what);
    assert.equal(O.oldPriceText(pkg), old, what);
    assert.deepEqual(O.ribbons(category, pkg), marks, what);
    const pic = O.offerImage(pkg, segment, trusted, segment === 'summit' ? BG : SKY);
    assert.equal(pic.src, src, what);
    assert.equal(pic.whole, whole, what);
  }
  assert.equal(O.formatGoal(42), '42 %');
  assert.equal(O.formatGoal(67.456), '67,46 %');
  assert.deepEqual([-5, 50, 130].map(O.goalFill), [0, 50, 100]);
});

test('sections of a feed: skipped categories, ended offers and the validity limit', () => {
  const now = Date.parse('2026-06-01T12:00:00Z');
  const entry = {
    categories: [
      'pas un objet',
      { name: 'Sans liste' },
      { name: 'Finie', limited: true, ends_at: '2026-06-01T11:59:59Z', packages: [{ name: 'P' }] },
      { name: 'Sans nom', packages: [{ price: 1 }, { name: 42 }, { name: '' }] },
      { name: 'Grades', packages: [{ name: 'A' }, { price: 2 }, { name: 'B' }] },
      { name: 'Éclair', limited: true, ends_at: '2026-06-01T12:00:30Z', packages: [{ name: 'C' }] },
      { name: 'Semaine', limited: true, ends_at: '2026-06-08T12:00:00Z', packages: [{ name: 'D' }] },
      { name: 'Sans date', limited: true, packages: [{ name: 'E' }] },
    ],
  };
  const { sections, validUntil } = O.planSections(entry, now);
  assert.deepEqual(sections.map((s) => [s.category.name, s.packages.map((p) => p.name)]), [
    ['Grades', ['A', 'B']],
    ['Éclair', ['C']],
    ['Semaine', ['D']],
    ['Sans date', ['E']],
  ]);
  assert.equal(validUntil, Date.parse('2026-06-01T12:00:30Z'));
  assert.equal(O.planSections({ categories: [] }, now).validUntil, Infinity);
  assert.equal(O.planSections(null, now).sections.length, 0);
});

test('feed validity, game entries and the daily ticket page', () => {
  for (const [feed, ok] of [
    [{ version: 1, games: [] }, true],
    [{ version: '1', games: [] }, false],
    [{ version: 2, games: [] }, false],
    [{ version: 1, games: {} }, false],
    [[], false],
    [null, false],
  ]) {
    assert.equal(O.feedValid(feed), ok, JSON.stringify(feed));
  }
  const feed = (categories) => ({ version: 1, games: [{ game: 'skyreach', categories: [] }, { game: 'bramble', categories }] });
  const fallback = site('/shop/categories/quotpyrha');
  const cases = [
    [[{ url: 'https://quillstone.example/a', packages: [{ price: 1 }] }, { url: 'https://quillstone.example/b', packages: [{ price: 0 }] }], 'https://quillstone.example/b'],
    [[{ url: 'https://elsewhere.invalid/b', packages: [{ price: 0 }] }, { url: 'https://quillstone.example/c', packages: [{ price: 0 }] }], fallback],
    [[{ url: 'http://quillstone.example/b', packages: [{ price: 0 }] }], fallback],
    [[{ url: 'https://quillstone.example/b', packages: [{ price: '0' }] }], fallback],
  ];
  for (const [categories, expected] of cases) assert.equal(O.dailyTicketAddress(feed(categories), trusted, fallback), expected);
  assert.equal(O.dailyTicketAddress(null, trusted, fallback), fallback);
  assert.equal(O.gameEntry(feed([]), 'summit').game, 'bramble');
  assert.equal(O.gameEntry({ version: 1, games: [null, 3] }, 'skyreach'), null);
});

test('countdown notation', () => {
  for (const [ms, expected] of [
    [0, 'Fin dans 00 h 00 min 00 s'],
    [-5000, 'Fin dans 00 h 00 min 00 s'],
    [400, 'Fin dans 00 h 00 min 01 s'],
    [59000, 'Fin dans 00 h 00 min 59 s'],
    [3723000, 'Fin dans 01 h 02 min 03 s'],
    [2 * 86400000 + 3 * 3600000, 'Fin dans 2 j 03 h 00 min 00 s'],
  ]) {
    assert.equal(O.countdownText(ms), expected, String(ms));
  }
  assert.match(O.localDay(new Date(2026, 0, 5, 23, 59).getTime()), /^2026-01-05$/);
});
