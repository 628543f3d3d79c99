// Live indicators: the game servers' status (rail dots, the game view's status line, library
// cards) and the Discord member count. While the document is hidden no refresh touches the
// network; each marks itself stale and runs once when the document is shown again.
import { RESEAU } from './reseau.js';
import { $, etat } from './etat.js';
import { serversInfo, PLAYABLE } from './catalogue.js';
import { callView, redrawLibraryIfShown } from './navigation.js';

export const STATUS_EVERY_MS = 60000;
export const DISCORD_EVERY_MS = 300000;
export const NEWS_EVERY_MS = 300000;
const STATUS_REUSE_MS = 30000;
const FETCH_TIMEOUT_MS = 15000;

export const statuses = {};
const stale = { status: false, discord: false, news: false };
let newsReadAt = 0;

export function fetchJson(url, timeoutMs = FETCH_TIMEOUT_MS) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), timeoutMs);
  return fetch(url, { signal: ctl.signal, cache: 'no-store', credentials: 'omit', referrerPolicy: 'no-referrer' })
    .then((r) => {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.json();
    })
    .finally(() => clearTimeout(timer));
}

function probe(id) {
  const url = `${RESEAU.statut}/v2/status/java/${serversInfo[id].ip}?t=${Date.now()}`;
  return fetchJson(url)
    .then((j) =>
      j && j.online === true
        ? { online: true, players: Number(j.players && j.players.online) || 0, time: Date.now() }
        : { online: false, time: Date.now() },
    )
    .catch(() => ({ online: false, time: Date.now() }))
    .then((st) => {
      statuses[id] = st;
      const dot = document.querySelector(`[data-dot="${id}"]`);
      if (dot) {
        dot.classList.toggle('online', st.online);
        dot.classList.toggle('offline', !st.online);
      }
      if (id === etat.currentServerId) drawStatusLine();
      return st;
    });
}

export function refreshStatuses() {
  if (document.hidden) {
    stale.status = true;
    return;
  }
  Promise.all(PLAYABLE.map(probe)).then(redrawLibraryIfShown);
}

export function checkStatusOf(id) {
  const st = statuses[id];
  if (serversInfo[id].soon || (st && Date.now() - st.time < STATUS_REUSE_MS)) drawStatusLine();
  else probe(id);
}

function statusText(id) {
  if (serversInfo[id].soon) return { text: 'Ouverture prochainement', cls: 'soon' };
  const st = statuses[id];
  if (!st) return { text: 'Vérification du réseau…', cls: '' };
  if (st.online) return { text: `${st.players} joueur${st.players >= 2 ? 's' : ''} en ligne`, cls: 'online' };
  return { text: 'Serveur hors ligne', cls: 'offline' };
}

export function drawStatusLine() {
  const { text, cls } = statusText(etat.currentServerId);
  $('status-text-line').textContent = text;
  $('status-line').className = 'status-line' + (cls ? ' ' + cls : '');
}

let discordGone = false;
export function refreshDiscord() {
  if (discordGone) return;
  if (document.hidden) {
    stale.discord = true;
    return;
  }
  const url = `${RESEAU.apiDiscord}/invites/${encodeURIComponent(RESEAU.inviteDiscord)}?with_counts=true`;
  fetchJson(url)
    .then((j) => {
      const online = Number(j && j.approximate_presence_count);
      if (!Number.isFinite(online) || online === 0) return;
      $('discord-online').textContent = online.toLocaleString('fr-FR');
      const members = Number(j.approximate_member_count) || 0;
      $('discord-chip').title = `${members.toLocaleString('fr-FR')} membres sur le Discord Brambleton`;
    })
    .catch(() => {
      discordGone = true;
      $('discord-chip').hidden = true;
    });
}

// The article list belongs to the news views; this only decides when it is read.
export function refreshNews(force) {
  if (document.hidden) {
    stale.news = true;
    return;
  }
  newsReadAt = Date.now();
  callView('nouvelles', 'load', force);
}

export function catchUpAfterHidden() {
  if (document.hidden) return;
  if (stale.status) {
    stale.status = false;
    refreshStatuses();
  }
  if (stale.discord) {
    stale.discord = false;
    refreshDiscord();
  }
  if (stale.news || Date.now() - newsReadAt > NEWS_EVERY_MS) {
    stale.news = false;
    refreshNews(true);
  }
}
