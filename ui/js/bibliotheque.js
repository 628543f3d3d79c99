// The library view: the welcome block (resume the last game played), the daily reward card, one
// live card per game and the three latest articles of the site.
import { $, store, toast } from './etat.js';
import { serversInfo, GAME_IDS, PLAYABLE } from './catalogue.js';
import { openUrl, siteAddress, trustedUrl } from './adresses.js';
import { registerView, changerOnglet } from './navigation.js';
import { statuses } from './statut.js';
import { playState, playPills } from './jeu.js';
import { articles, newsFailed, unreadOf, openArticle } from './nouvelles.js';
import { currentFeed } from './boutique.js';
import { articleTag, articleTitle, articleAddress, articleImage, articleSummary, visibleText } from './articles.js';
import { dailyTicketAddress, localDay } from './offres.js';

const el = (tag, className, textValue) => {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (textValue !== undefined) e.textContent = textValue;
  return e;
};

// HTML from the site reduced to its text in an inert document: nothing runs, nothing loads.
function htmlToText(html) {
  return visibleText(new DOMParser().parseFromString(html, 'text/html').body);
}

// The playable game played last (ties keep the playable order, so summit first).
export function resumeTarget() {
  let best = PLAYABLE[0];
  let bestAt = Number(store.get('last_played_' + best, '0')) || 0;
  for (const id of PLAYABLE.slice(1)) {
    const at = Number(store.get('last_played_' + id, '0')) || 0;
    if (at > bestAt) {
      best = id;
      bestAt = at;
    }
  }
  return { id: best, played: bestAt > 0 };
}

function drawWelcome() {
  const { id, played } = resumeTarget();
  const btn = $('welcome-btn');
  btn.textContent = (played ? 'Reprendre ' : 'Jouer à ') + serversInfo[id].name;
  btn.dataset.target = id;
}

// ---------------------------------------------------------------------------------------------
// Daily reward

const claimedToday = () => store.get('daily_claimed') === localDay();

export function drawDailyCard() {
  const claimed = claimedToday();
  $('daily-card').classList.toggle('claimed', claimed);
  $('daily-line').textContent = claimed
    ? 'Reviens demain pour un nouveau ticket Zerov gratuit.'
    : 'Un ticket offert chaque jour sur The Summit. Récupère-le avant minuit !';
  $('daily-btn').textContent = claimed ? 'Déjà récupéré' : 'Récupérer';
}

function claimDaily() {
  openUrl(dailyTicketAddress(currentFeed(), trustedUrl, siteAddress('/shop/categories/quotpyrha')));
  if (!claimedToday()) {
    store.set('daily_claimed', localDay());
    toast("Ton ticket t'attend sur le site : valide-le à 0 €");
  }
  drawDailyCard();
}

// ---------------------------------------------------------------------------------------------
// Game cards

function statusPill(id) {
  if (serversInfo[id].soon) return { text: 'Bientôt', cls: 'soon' };
  const st = statuses[id];
  if (!st) return { text: '…', cls: '' };
  if (st.online) return { text: `${st.players} en ligne`, cls: 'online' };
  return { text: 'Hors ligne', cls: 'offline' };
}

const BUTTONS = { play: 'Jouer', install: 'Installer', soon: 'Bientôt' };

// Built once per game; each draw rewrites only the pills and the button, so the pictures stay.
const cards = {};

function gameCard(id) {
  if (cards[id]) return cards[id];
  const s = serversInfo[id];
  const card = el('article', 'game-card' + (s.soon ? ' soon' : ''));
  card.dataset.tab = id;
  card.style.setProperty('--card-accent', s.accent);
  const bg = el('img', 'game-card-bg');
  bg.alt = '';
  bg.src = s.thumb;
  const shade = el('div', 'game-card-shade');
  const pills = el('div', 'game-card-pills');
  const logo = el('img', 'game-card-logo');
  logo.alt = '';
  logo.addEventListener('error', () => logo.replaceWith(el('h3', 'game-card-name', s.name)), { once: true });
  logo.src = s.logo;
  const name = el('h3', 'game-card-name', s.name);
  const meta = el('div', 'game-card-meta');
  const btn = el('button', 'btn-primary game-card-btn sfx-btn');
  card.append(bg, shade, pills, logo, name, meta, btn);
  cards[id] = { card, pills, meta, btn };
  return cards[id];
}

function drawCard(id) {
  const s = serversInfo[id];
  const { card, pills, meta, btn } = gameCard(id);
  const st = statusPill(id);
  const top = [el('span', 'card-pill status ' + st.cls, st.text)];
  const unread = s.soon ? 0 : unreadOf(id);
  if (unread > 0) top.push(el('span', 'card-pill news', unread === 1 ? 'Nouveauté' : `${unread} nouveautés`));
  pills.replaceChildren(...top);
  meta.replaceChildren(...playPills(id).slice(0, 2).map((p) => el('span', p.ok ? 'meta-pill ok' : 'meta-pill', p.text)));
  const state = playState(id);
  btn.textContent = BUTTONS[state];
  btn.disabled = state === 'soon';
  btn.setAttribute('aria-label', `${BUTTONS[state]} : ${s.fullName}`);
  return card;
}

function drawGames() {
  const box = $('home-games');
  const list = GAME_IDS.map(drawCard);
  if (box.children.length !== list.length) box.replaceChildren(...list);
}

// ---------------------------------------------------------------------------------------------
// Latest articles

function articleCard(a) {
  const fallback = serversInfo.summit.thumb;
  const card = el('button', 'article-card sfx-btn');
  const img = el('img', 'article-img');
  img.alt = '';
  img.decoding = 'async';
  const src = articleImage(a, trustedUrl, fallback);
  if (src !== fallback) img.addEventListener('error', () => (img.src = fallback), { once: true });
  img.src = src;
  const body = el('div', 'article-body');
  body.append(el('div', 'article-tag', 'Quillstone · ' + articleTag(a)), el('h3', 'article-title', articleTitle(a)));
  const summary = articleSummary(a, htmlToText);
  if (summary) body.append(el('p', 'article-desc', summary));
  card.append(img, body);
  card.addEventListener('click', () => openArticle(articleAddress(a, trustedUrl, siteAddress)));
  return card;
}

function drawHomeNews() {
  const list = articles();
  const box = $('home-news-list');
  if (list && list.length) box.replaceChildren(...list.slice(0, 3).map(articleCard));
  else if (list || newsFailed()) box.replaceChildren(el('p', 'home-news-empty', 'Impossible de charger les actualités.'));
  else box.replaceChildren(el('p', 'home-news-empty', 'Chargement des actualités…'));
}

// Only a signature change of the article list redraws the grid; the cards and pills are cheap.
let drawnArticles;
export function drawLibrary() {
  drawWelcome();
  drawDailyCard();
  drawGames();
  const list = articles();
  const key = list ? list : newsFailed() ? 'failed' : 'loading';
  if (key !== drawnArticles) {
    drawnArticles = key;
    drawHomeNews();
  }
}

export function setupLibrary() {
  $('welcome-btn').addEventListener('click', (e) => changerOnglet(e.currentTarget.dataset.target || 'summit'));
  $('daily-btn').addEventListener('click', claimDaily);
  registerView('accueil', { draw: drawLibrary, drawDailyCard });
}
