// The site's articles in the page: the article list (read from the site, shared by every caller,
// redrawn only when it changed), the game view's news column, the unread counts with the rail
// badges, and the article reader overlay.
import { $, etat, store } from './etat.js';
import { serversInfo, PLAYABLE } from './catalogue.js';
import { openUrl, siteAddress, siteUrlReady, trustedUrl } from './adresses.js';
import { showDialog, hideDialog, registerDialog } from './dialogues.js';
import { registerAction, registerView, onViewShown, redrawLibraryIfShown } from './navigation.js';
import { eventsExpected } from './calendrier.js';
import {
  readArticles,
  articleSignature,
  articleTag,
  articleTitle,
  articleAddress,
  articleImage,
  unreadCount,
  isNewArticle,
  seenMark,
  badgeText,
} from './articles.js';

export const NEWS_TIMEOUT_MS = 15000;

const FALLBACK_NEWS = {
  summit: [
    ['Bienvenue sur The Summit', 'Lancement'],
    ['Les offres de saison sont en boutique', 'Boutique'],
  ],
  skyreach: [
    ['Ouverture officielle', 'Annonce'],
    ['Le OneBlock, comment ça marche ?', 'Guide'],
    ['Grades Skyreach', 'Boutique'],
  ],
  cadence: [['Prochainement', 'Info']],
};

// The article cache: the sorted list (null until a first answer), when it was read, its signature,
// whether the last attempt without any list failed, and the request in flight.
const news = { list: null, fetchedAt: 0, signature: null, failed: false, inFlight: null };

export const articles = () => news.list;
export const newsFailed = () => news.failed && !news.list;

export const badgesOff = () => store.get('news_badges_off') === 'true';
const seenOf = (id) => store.get('news_seen_' + id, '0');

async function fetchArticles() {
  await siteUrlReady;
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), NEWS_TIMEOUT_MS);
  try {
    const r = await fetch(siteAddress('/api/posts'), {
      signal: ctl.signal,
      cache: 'no-store',
      credentials: 'omit',
      referrerPolicy: 'no-referrer',
      headers: { Accept: 'application/json' },
    });
    if (!r.ok) throw new Error('API indisponible');
    const list = readArticles(await r.json());
    if (!list) throw new Error('API indisponible');
    return list;
  } finally {
    clearTimeout(timer);
  }
}

// Reads the article list when there is none yet or when `force` is set; a caller arriving while a
// request is in flight waits for that one. A failure keeps what was known.
export function loadArticles(force = false) {
  if (news.inFlight) return news.inFlight;
  if (news.list && !force) return Promise.resolve(news.list);
  news.inFlight = fetchArticles()
    .then((list) => {
      news.fetchedAt = Date.now();
      news.failed = false;
      const signature = articleSignature(list);
      if (signature === news.signature) return news.list;
      news.list = list;
      news.signature = signature;
      redrawNews();
      return list;
    })
    .catch((e) => {
      console.warn('[actualités]', e && e.message ? e.message : e);
      if (!news.list && !news.failed) {
        news.failed = true;
        redrawNews();
      }
      return news.list;
    })
    .finally(() => {
      news.inFlight = null;
    });
  return news.inFlight;
}

const gameViewShown = () => $('tab-game').classList.contains('active');

function redrawNews() {
  redrawLibraryIfShown();
  if (gameViewShown()) drawGameNews();
  drawBadges();
}

// ---------------------------------------------------------------------------------------------
// Unread counts and badges

export const unreadOf = (id) => unreadCount({ badgesOff: badgesOff(), articles: news.list, seen: seenOf(id) });

export function markSeen(id) {
  const mark = seenMark(news.list);
  if (mark === null || serversInfo[id].soon) return;
  if (Number(seenOf(id)) !== mark) store.set('news_seen_' + id, mark);
}

export function drawBadges() {
  const shownGame = gameViewShown() ? etat.currentServerId : null;
  for (const id of PLAYABLE) {
    const el = document.querySelector(`[data-new="${id}"]`);
    if (!el) continue;
    const count = unreadOf(id);
    el.hidden = count === 0 || id === shownGame;
    el.textContent = count === 0 ? '' : badgeText(count);
    if (count === 0) el.removeAttribute('aria-label');
    else el.setAttribute('aria-label', count === 1 ? '1 nouveauté' : `${badgeText(count)} nouveautés`);
  }
}

// ---------------------------------------------------------------------------------------------
// Game view column

function newsRow({ image, fallbackImage, tag, title, onOpen }) {
  const row = document.createElement('button');
  row.className = 'news-row sfx-btn';
  row.addEventListener('click', onOpen);
  const img = document.createElement('img');
  img.alt = '';
  img.decoding = 'async';
  if (image !== fallbackImage) img.addEventListener('error', () => (img.src = fallbackImage), { once: true });
  img.src = image;
  const txt = document.createElement('div');
  txt.className = 'news-text';
  const t = document.createElement('div');
  t.className = 'news-tag';
  t.textContent = tag;
  const badge = document.createElement('span');
  badge.className = 'news-new';
  badge.textContent = 'NOUVEAU';
  badge.hidden = true;
  t.append(' ', badge);
  const h = document.createElement('div');
  h.className = 'news-title';
  h.textContent = title;
  txt.append(t, h);
  row.append(img, txt);
  return { row, badge };
}

// Rows are kept per article and game while the list is unchanged: the web view's memory cache is
// small, so a new picture element could ask the site for its picture again at a later visit.
const rowsByArticle = new WeakMap();
function articleRow(a, id) {
  let perGame = rowsByArticle.get(a);
  if (!perGame) rowsByArticle.set(a, (perGame = new Map()));
  if (!perGame.has(id)) {
    const s = serversInfo[id];
    perGame.set(
      id,
      newsRow({
        image: articleImage(a, trustedUrl, s.thumb),
        fallbackImage: s.thumb,
        tag: articleTag(a),
        title: articleTitle(a),
        onOpen: () => openArticle(articleAddress(a, trustedUrl, siteAddress)),
      }),
    );
  }
  return perGame.get(id);
}
const fallbackRows = {};

export function drawGameNews() {
  const id = etat.currentServerId;
  const s = serversInfo[id];
  const count = s.evenements && eventsExpected() ? 2 : 3;
  const list = s.soon ? null : news.list;
  let rows;
  if (list && list.length) {
    const seen = seenOf(id);
    const showNew = !badgesOff();
    rows = list.slice(0, count).map((a, i) => {
      const { row, badge } = articleRow(a, id);
      badge.hidden = !(showNew && isNewArticle(a, i, seen));
      return row;
    });
  } else {
    fallbackRows[id] =
      fallbackRows[id] ||
      FALLBACK_NEWS[id].map(
        ([title, tag]) => newsRow({ image: s.thumb, fallbackImage: s.thumb, tag, title, onOpen: () => openUrl(siteAddress('/')) }).row,
      );
    rows = fallbackRows[id].slice(0, count);
    // No list yet: ask for one; the answer redraws whatever game is shown by then.
    if (!s.soon && !news.list) loadArticles(false);
  }
  $('game-news').replaceChildren(...rows);
  if (!s.soon && gameViewShown()) {
    markSeen(id);
    drawBadges();
    redrawLibraryIfShown();
  }
}

// ---------------------------------------------------------------------------------------------
// Reader

export function openArticle(address) {
  if (typeof address !== 'string' || !/^https:\/\//i.test(address)) return;
  $('news-frame').setAttribute('src', address);
  showDialog('news-overlay');
}

export function closeNewsPopup() {
  hideDialog('news-overlay');
  const frame = $('news-frame');
  if (frame) frame.setAttribute('src', 'about:blank');
}

export function setupNews() {
  $('news-site-btn').addEventListener('click', () => openUrl(siteAddress('/')));
  registerDialog('news-overlay', closeNewsPopup);
  registerAction('close-news', closeNewsPopup);
  registerView('nouvelles', {
    load: (force) => loadArticles(force),
    badgesChanged: () => {
      drawBadges();
      if (gameViewShown()) drawGameNews();
      redrawLibraryIfShown();
    },
  });
  onViewShown(drawBadges);
}
