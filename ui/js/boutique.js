// The shop view: a live copy of the site's offers from the core's shop feed. The last good feed is
// kept in local storage and shown at once at start; a new feed is asked for at most every 5
// minutes (30 s after a failure). Built sections are kept per segment while they are valid, so
// coming back to the shop shows the same nodes (no image reload); one countdown timer runs, only
// while the shop is shown.
import { $, etat, store, ipcRenderer } from './etat.js';
import { serversInfo } from './catalogue.js';
import { openUrl, siteAddress, trustedUrl } from './adresses.js';
import { registerView, callView } from './navigation.js';
import {
  SHOP_EVERY_MS,
  SHOP_RETRY_MS,
  feedValid,
  gameEntry,
  planSections,
  formatGoal,
  goalFill,
  priceText,
  oldPriceText,
  ribbons,
  offerImage,
  localArt,
  countdownText,
} from './offres.js';

const CACHE_KEY = 'shop_feed_cache';
const TICK_MS = 1000;

const shop = {
  feed: null,
  // The feed as JSON text, to recognise an answer that changes nothing.
  feedText: '',
  // When the next request may be sent (5 minutes after an attempt, 30 s after a failure).
  nextAttemptAt: 0,
  inFlight: false,
  // Per segment: { feed, nodes, validUntil, countdowns: [{ el, end }], byCategory }.
  built: {},
  // What the sections area holds now: the built entry, or a message.
  showing: null,
  countdowns: [],
  timer: 0,
};

export const currentFeed = () => shop.feed;
const shopShown = () => $('tab-boutique').classList.contains('active');

function readCache() {
  try {
    const cached = JSON.parse(store.get(CACHE_KEY, 'null'));
    if (cached && typeof cached === 'object' && feedValid(cached.feed)) {
      const at = Number(cached.fetchedAt);
      return { feed: cached.feed, fetchedAt: Number.isFinite(at) ? at : 0 };
    }
  } catch {
    /* an unreadable cache is no cache */
  }
  return null;
}

// At start: a valid cached feed is shown at once and counts as the last attempt (a date in the
// future, from a clock set back, counts as now).
function loadCache() {
  const cached = readCache();
  if (!cached) return;
  shop.feed = cached.feed;
  shop.feedText = JSON.stringify(cached.feed);
  shop.nextAttemptAt = Math.min(cached.fetchedAt, Date.now()) + SHOP_EVERY_MS;
}

export function refreshShop() {
  const now = Date.now();
  if (shop.inFlight || now < shop.nextAttemptAt) return;
  shop.inFlight = true;
  shop.nextAttemptAt = now + SHOP_EVERY_MS;
  const failed = (why) => {
    console.warn('[boutique]', why);
    shop.nextAttemptAt = Date.now() + SHOP_RETRY_MS;
  };
  const pending = ipcRenderer
    .invoke('get-shop-feed')
    .then((r) => {
      if (r && r.success === true && feedValid(r.feed)) {
        // An answer equal to the feed in hand keeps that object: the sections built from it stay
        // valid, so the shop is not rebuilt and no picture is asked for again.
        const textValue = JSON.stringify(r.feed);
        if (textValue !== shop.feedText) {
          shop.feed = r.feed;
          shop.feedText = textValue;
        }
        store.set(CACHE_KEY, JSON.stringify({ fetchedAt: Date.now(), feed: shop.feed }));
      } else {
        failed(r && typeof r.error === 'string' ? r.error : 'flux invalide');
      }
    })
    .catch((e) => failed(e && e.message ? e.message : e));
  // Shown first when there is nothing else to show.
  if (shopShown() && !shop.feed) drawShop();
  pending.finally(() => {
    shop.inFlight = false;
    if (shopShown()) drawShop();
    callView('accueil', 'drawDailyCard');
  });
}

// ---------------------------------------------------------------------------------------------
// Countdowns

export function stopCountdowns() {
  clearInterval(shop.timer);
  shop.timer = 0;
}

function startCountdowns(list) {
  stopCountdowns();
  shop.countdowns = list;
  if (!list.length || !shopShown()) return;
  shop.timer = setInterval(tick, TICK_MS);
}

function tick() {
  if (!shopShown()) {
    stopCountdowns();
    return;
  }
  const now = Date.now();
  for (const c of shop.countdowns) {
    if (c.end - now <= 0) {
      drawShop();
      return;
    }
  }
  for (const c of shop.countdowns) c.el.textContent = countdownText(c.end - now);
}

// ---------------------------------------------------------------------------------------------
// Drawing

function messageBox(textValue) {
  const box = document.createElement('div');
  box.className = 'shop-message glass';
  const p = document.createElement('p');
  p.textContent = textValue;
  const btn = document.createElement('button');
  btn.className = 'btn-primary sfx-btn';
  btn.textContent = 'Ouvrir la boutique du site';
  btn.addEventListener('click', () => openUrl(siteAddress('/shop')));
  box.append(p, btn);
  return box;
}

function showMessage(key, make) {
  stopCountdowns();
  if (shop.showing === key) return;
  shop.showing = key;
  $('shop-body').replaceChildren(make());
}

function offerCard(entry, category, pkg, segment) {
  const s = serversInfo[segment];
  const card = document.createElement('article');
  card.className = 'offer';
  const open = () => openUrl(trustedUrl(category.url, null) || trustedUrl(entry.url, null) || siteAddress('/shop'));
  card.addEventListener('click', open);

  const art = document.createElement('div');
  art.className = 'offer-art';
  const img = document.createElement('img');
  img.alt = '';
  img.decoding = 'async';
  const picture = offerImage(pkg, segment, trustedUrl, s.thumb);
  const fit = (p) => img.classList.toggle('whole', p.whole);
  fit(picture);
  if (picture.site) {
    // The site's picture failed: the local art, once.
    img.addEventListener(
      'error',
      () => {
        const local = localArt(pkg, segment, s.thumb);
        fit(local);
        img.src = local.src;
      },
      { once: true },
    );
  }
  img.src = picture.src;
  art.append(img);
  const marks = ribbons(category, pkg);
  if (marks.length) {
    const list = document.createElement('div');
    list.className = 'offer-ribbons';
    for (const m of marks) {
      const r = document.createElement('span');
      r.className = 'ribbon' + (m === 'Gratuit' ? ' free' : m === 'Édition limitée' ? ' limited' : ' discount');
      r.textContent = m;
      list.append(r);
    }
    art.append(list);
  }

  const body = document.createElement('div');
  body.className = 'offer-body';
  const name = document.createElement('h4');
  name.className = 'offer-name';
  name.textContent = pkg.name;
  body.append(name);
  if (typeof pkg.description === 'string' && pkg.description.trim()) {
    const d = document.createElement('p');
    d.className = 'offer-desc';
    d.textContent = pkg.description;
    body.append(d);
  }
  const foot = document.createElement('div');
  foot.className = 'offer-foot';
  const price = document.createElement('span');
  price.className = 'offer-price';
  price.textContent = priceText(pkg);
  const old = oldPriceText(pkg);
  if (old !== null) {
    const s2 = document.createElement('s');
    s2.className = 'offer-old';
    s2.textContent = old;
    price.append(' ', s2);
  }
  const btn = document.createElement('button');
  btn.className = 'btn-primary offer-btn sfx-btn';
  btn.textContent = pkg.price === 0 ? 'Récupérer' : 'Acheter';
  btn.setAttribute('aria-label', `${btn.textContent} : ${pkg.name}`);
  foot.append(price, btn);
  body.append(foot);
  card.append(art, body);
  return card;
}

// Sections of `entry` at `now`. Rebuilt from the same feed (a limited offer has ended), the
// sections still shown are the nodes already built for their category, so their pictures stay.
function buildSections(entry, segment, now, previous) {
  const { sections, validUntil } = planSections(entry, now);
  const reusable = previous && previous.feed === shop.feed ? previous.byCategory : new Map();
  const byCategory = new Map();
  const countdowns = [];
  const nodes = sections.map(({ category, end, packages }) => {
    const kept = reusable.get(category);
    if (kept) {
      byCategory.set(category, kept);
      if (kept.countdown) countdowns.push(kept.countdown);
      return kept.node;
    }
    const section = document.createElement('section');
    section.className = 'shop-section';
    const head = document.createElement('div');
    head.className = 'shop-section-head';
    const h = document.createElement('h3');
    h.textContent = typeof category.name === 'string' ? category.name : '';
    head.append(h);
    let countdown = null;
    if (end !== null) {
      const pill = document.createElement('span');
      pill.className = 'countdown';
      pill.textContent = countdownText(end - now);
      head.append(pill);
      countdown = { el: pill, end };
      countdowns.push(countdown);
    }
    const grid = document.createElement('div');
    grid.className = 'offer-grid';
    grid.append(...packages.map((p) => offerCard(entry, category, p, segment)));
    section.append(head, grid);
    byCategory.set(category, { node: section, countdown });
    return section;
  });
  return { feed: shop.feed, nodes, validUntil, countdowns, byCategory };
}

function drawGoal() {
  const goal = shop.feed && shop.feed.goal;
  const box = $('shop-goal');
  const show = typeof goal === 'number' && Number.isFinite(goal);
  box.hidden = !show;
  if (!show) return;
  const fill = goalFill(goal);
  $('shop-goal-fill').style.width = fill + '%';
  $('shop-goal-bar').setAttribute('aria-valuenow', String(Math.round(fill)));
  $('shop-goal-value').textContent = formatGoal(goal);
}

export function drawShop() {
  const segment = etat.currentShopSegment in serversInfo && !serversInfo[etat.currentShopSegment].soon ? etat.currentShopSegment : 'summit';
  for (const b of document.querySelectorAll('#shop [data-segment]')) b.setAttribute('aria-pressed', String(b.dataset.segment === segment));
  drawGoal();

  const entry = gameEntry(shop.feed, segment);
  if (!entry) {
    if (shop.inFlight && !shop.feed) {
      showMessage('chargement', () => {
        const p = document.createElement('p');
        p.className = 'shop-loading';
        p.textContent = 'Chargement de la boutique…';
        return p;
      });
    } else {
      showMessage('indisponible', () => messageBox('Boutique indisponible, ouvre-la sur le site.'));
    }
    return;
  }

  const now = Date.now();
  let built = shop.built[segment];
  if (!built || built.feed !== shop.feed || now >= built.validUntil) {
    built = buildSections(entry, segment, now, built);
    shop.built[segment] = built;
  }
  if (!built.nodes.length) {
    showMessage('vide', () => messageBox('Aucune offre en ce moment : retrouve toute la boutique sur le site.'));
    return;
  }
  if (shop.showing !== built) {
    shop.showing = built;
    $('shop-body').replaceChildren(...built.nodes);
  }
  for (const c of built.countdowns) c.el.textContent = countdownText(c.end - now);
  startCountdowns(built.countdowns);
}

function openSiteShop() {
  const segment = etat.currentShopSegment;
  const entry = gameEntry(shop.feed, segment);
  openUrl((entry && trustedUrl(entry.url, null)) || siteAddress('/shop/categories/' + encodeURIComponent(serversInfo[segment].siteKey)));
}

export function setupShop() {
  for (const b of document.querySelectorAll('#shop [data-segment]')) {
    b.addEventListener('click', () => {
      etat.currentShopSegment = b.dataset.segment;
      drawShop();
    });
  }
  $('shop-site-btn').addEventListener('click', openSiteShop);
  registerView('boutique', { draw: drawShop, refresh: refreshShop, stopCountdowns });
  loadCache();
}
