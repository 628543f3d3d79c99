// Main page script: the window frame, navigation, the game view with its play zone, the settings
// dialog, sign-in and the profile pill. The library, shop and team views plug in through the hooks
// named below; `dev.js` (loaded after this file) reads the shared names declared with `let`/`const`
// at the top level and calls the functions published on `window`.
'use strict';

const { ipcRenderer, shell } = require('electron');

// Addresses of the network and of the public services the page calls itself. They mirror the
// build's network configuration (cmake/network.cmake); keep both in step.
const RESEAU = {
  domaines: ['quillstone.example', 'brambleton.example', 'skyreach.example'],
  siteParDefaut: 'https://quillstone.example',
  studio: 'https://quillstone.example',
  discord: 'https://discord.gg/brambleton',
  tiktok: 'https://www.tiktok.com/@brambleton',
  inviteDiscord: 'brambleton',
  apiDiscord: 'https://discord.com/api/v10',
  statut: 'https://api.mcstatus.io',
};

const serversInfo = {
  summit: {
    name: 'The Summit',
    fullName: 'Brambleton : The Summit',
    siteKey: 'brambleton',
    ip: 'summit.brambleton.example',
    logo: 'assets/logo_summit.png',
    bg: 'assets/wallpaper_summit.jpg',
    bgBlur: 'assets/blur/wallpaper_summit.jpg',
    accent: '#4aa3f5',
    tags: ['Pokémon', 'Fabric 1.21.1', 'Saison The Summit'],
    evenements: true,
    desc: 'Découvre notre nouvelle expérience : une aventure Cobblemon modifiée et enrichie pour un gameplay unique en 1.21.1 !',
    promo: {
      title: 'Boutique The Summit',
      text: 'Packs, DerazaRazid et offres de saison, livrés en jeu en quelques secondes.',
    },
    soon: false,
  },
  skyreach: {
    name: 'Skyreach',
    fullName: 'Skyreach OneBlock',
    siteKey: 'skyreach',
    ip: 'play.skyreach.example',
    logo: 'assets/skyreach-logo-web.png',
    bg: 'assets/bg_skyreach_island.jpg',
    bgBlur: 'assets/blur/bg_skyreach_island.jpg',
    accent: '#ff9a3d',
    tags: ['OneBlock', 'Minecraft 26.2', 'Survie'],
    evenements: false,
    desc: 'Un seul bloc, des possibilités infinies. Mine ton bloc, débloque de nouvelles phases et bâtis ton empire au-dessus du vide.',
    promo: { title: 'Boutique Skyreach', text: 'Grades et bonus pour faire grandir ton île plus vite.' },
    soon: false,
  },
  cadence: {
    name: 'Cadence',
    fullName: 'Brambleton : Cadence',
    siteKey: 'brambleton',
    ip: 'cadence.brambleton.example',
    logo: 'assets/logo_cadence.png',
    bg: 'assets/wallpaper_cadence.jpg',
    bgBlur: 'assets/blur/wallpaper_cadence.jpg',
    accent: '#8e4bff',
    tags: ['Événementiel', 'Bientôt'],
    evenements: false,
    desc: 'Le prochain serveur événementiel ouvrira bientôt ses portes. Prépare-toi à de nouvelles aventures !',
    promo: { title: 'En attendant…', text: 'Soutiens Brambleton et vote chaque jour pour le serveur.' },
    soon: true,
  },
};
const GAME_IDS = Object.keys(serversInfo);
const PLAYABLE = ['summit', 'skyreach'];

const ATTENDS = 'Attends la fin du lancement en cours';
const STATUS_EVERY_MS = 60000;
const DISCORD_EVERY_MS = 300000;
const NEWS_EVERY_MS = 300000;
const STATUS_REUSE_MS = 30000;
const FETCH_TIMEOUT_MS = 15000;
const ERROR_KEPT_MS = 7000;
const PLAYTIME_MIN_MS = 60000;
const RECOVERY_AFTER_MS = 3000;

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------------------------
// Local storage (values are strings; a missing key or an unusable storage reads as the default)

const store = {
  get(key, fallback = null) {
    try {
      const v = localStorage.getItem(key);
      return v === null ? fallback : v;
    } catch {
      return fallback;
    }
  },
  set(key, value) {
    try {
      localStorage.setItem(key, String(value));
    } catch {
      /* storage full or refused: the value lives in memory only */
    }
  },
  remove(key) {
    try {
      localStorage.removeItem(key);
    } catch {
      /* nothing to forget */
    }
  },
};

const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// ---------------------------------------------------------------------------------------------
// Page state shared with dev.js

let currentServerId = 'summit';
let currentShopSegment = 'summit';
const accounts = {};
const installInfo = {};
let selectedRam = 4;
let optionalModsChoices = {};
let isLaunching = false;
let launchEndHandled = false;
let launchedServerId = null;
let launchStartedAt = 0;
let currentPseudo = '';
let currentPassword = '';

const bgm = $('bgm');
const hoverSound = $('sfx-hover');

const devInstance = () => window.DevInstance || null;
function devHook(name, ...args) {
  const d = devInstance();
  if (d && typeof d[name] === 'function') {
    try {
      return d[name](...args);
    } catch (e) {
      console.error('[dev]', name, e);
    }
  }
  return undefined;
}

// ---------------------------------------------------------------------------------------------
// Addresses

let siteUrl = RESEAU.siteParDefaut;
const siteUrlReady = ipcRenderer
  .invoke('get-site-url')
  .then((u) => {
    if (typeof u === 'string' && /^https:\/\//i.test(u)) siteUrl = u.replace(/\/+$/, '');
  })
  .catch(() => {});

const siteAddress = (path) => siteUrl + path;

// An address taken from site data is used only when it is https (or http when allowed), carries no
// credentials and points at one of the network's own domains; otherwise the caller's fallback.
function trustedUrl(address, fallback, allowHttp = false) {
  try {
    const u = new URL(String(address));
    const okScheme = u.protocol === 'https:' || (allowHttp && u.protocol === 'http:');
    if (!okScheme || u.username || u.password) return fallback;
    const host = u.hostname.toLowerCase();
    if (!RESEAU.domaines.some((d) => host === d || host.endsWith('.' + d))) return fallback;
    return u.href;
  } catch {
    return fallback;
  }
}

function openUrl(address) {
  if (typeof address === 'string' && /^https:\/\//i.test(address)) shell.openExternal(address);
}

// ---------------------------------------------------------------------------------------------
// Toast

let toastTimer = 0;
function toast(text) {
  const el = $('toast');
  el.textContent = text;
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove('show'), 2600);
}

// ---------------------------------------------------------------------------------------------
// Formatting

function formatSize(bytes) {
  const b = Number(bytes);
  if (!Number.isFinite(b) || b <= 0) return '';
  const gib = 1024 ** 3;
  if (b < gib) return `${Math.max(1, Math.round(b / 1024 ** 2))} Mo`;
  return `${(b / gib).toFixed(1).replace('.', ',')} Go`;
}

function formatPlaytime(ms) {
  const minutes = Math.floor(Math.max(0, Number(ms) || 0) / 60000);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, '0')}`;
}

// Whole days between the local midnights of `then` and `now`.
function relativeDay(then, now = Date.now()) {
  const midnight = (t) => {
    const d = new Date(t);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  };
  const days = Math.round((midnight(now) - midnight(then)) / 86400000);
  if (days <= 0) return "aujourd'hui";
  if (days === 1) return 'hier';
  return `il y a ${days} jours`;
}

// The progress step named by a status text; null leaves the steps as they are.
function stepForText(type, launching) {
  const t = String(type || '').toLowerCase();
  if (t.includes('java')) return 'java';
  if (t.includes('fichiers') || t.includes('téléchargement (') || t.includes('prêt')) return 'files';
  return launching ? 'launch' : null;
}

function clampPercent(p) {
  if (typeof p !== 'number' || !Number.isFinite(p)) return 0;
  return Math.min(100, Math.max(0, p));
}

// CSS ease-in-out (cubic Bézier 0.42, 0, 0.58, 1) at x, solved for the curve parameter by bisection.
function easeInOut(x) {
  const bez = (s, p1, p2) => 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 20; i++) {
    const mid = (lo + hi) / 2;
    if (bez(mid, 0.42, 0.58) < x) lo = mid;
    else hi = mid;
  }
  const s = (lo + hi) / 2;
  return bez(s, 0, 1);
}

// Background zoom at `elapsedMs`: 1.03 → 1.09 over 30 s and back, in steps of 0.001.
function zoomAt(elapsedMs) {
  const t = (elapsedMs / 1000) % 60;
  const phase = t < 30 ? t / 30 : (60 - t) / 30;
  return Math.round((1.03 + 0.06 * easeInOut(phase)) * 1000) / 1000;
}

// ---------------------------------------------------------------------------------------------
// Hooks of the library, news and shop views (drawn by their own code when present)

const vues = {
  drawLibrary() {},
  drawShop() {},
  refreshShopFeed() {},
  stopShopCountdowns() {},
  loadNews() {},
  drawDailyCard() {},
};
const libraryShown = () => $('tab-accueil').classList.contains('active');

// ---------------------------------------------------------------------------------------------
// Navigation

function markRail(tab) {
  for (const b of document.querySelectorAll('.rail [data-tab]')) {
    b.classList.toggle('active', b.dataset.tab === tab);
  }
}

function showView(id) {
  for (const v of document.querySelectorAll('.views > .view')) v.classList.toggle('active', v.id === id);
  applyZoom(true);
  scheduleGlass();
}

function changerOnglet(tab) {
  const dev = devInstance();
  const known = tab === 'accueil' || tab === 'boutique' || tab === 'clicker' || tab === 'dev' || hasOwn(serversInfo, tab);
  if (!known) return;
  if ((tab === 'clicker' || tab === 'dev') && !(dev && devHook('accessible'))) return;
  if (dev) {
    if (isLaunching) {
      const teamLaunch = !!devHook('enLancement');
      if (teamLaunch && tab !== 'dev') {
        toast(ATTENDS);
        tab = 'dev';
      } else if (!teamLaunch && tab === 'dev') {
        toast(ATTENDS);
        return;
      }
    }
    if (tab !== 'dev') devHook('quitter');
  }

  if (tab === 'clicker') {
    markRail('clicker');
    vues.stopShopCountdowns();
    const frame = $('clicker-frame');
    if (frame.getAttribute('src') === 'about:blank') frame.setAttribute('src', './clicker.html');
    showView('tab-clicker');
    $('crumb-current').textContent = 'Mini-jeux (bêta)';
    return;
  }

  markRail(tab);
  if (tab !== 'boutique') vues.stopShopCountdowns();

  if (tab === 'dev') {
    for (const v of document.querySelectorAll('.views > .view')) v.classList.remove('active');
    devHook('ouvrir');
    applyZoom(true);
    return;
  }
  if (tab === 'accueil' || tab === 'boutique') {
    showView(tab === 'accueil' ? 'tab-accueil' : 'tab-boutique');
    $('crumb-current').textContent = tab === 'accueil' ? 'Bibliothèque' : 'Boutique';
    if (tab === 'accueil') vues.drawLibrary();
    else {
      vues.drawShop();
      vues.refreshShopFeed();
    }
    return;
  }

  showView('tab-game');
  if (isLaunching && tab !== currentServerId) {
    markRail(currentServerId);
    drawGameView();
    toast(ATTENDS);
    return;
  }
  ipcRenderer.send('change-instance', tab);
  currentServerId = tab;
  drawGameView();
  onServerChanged(tab);
}

function onServerChanged(id) {
  drawProfile();
  checkStatusOf(id);
  loadOptionalMods();
}

// ---------------------------------------------------------------------------------------------
// Game view

function drawGameView() {
  const s = serversInfo[currentServerId];
  const root = document.documentElement.style;
  root.setProperty('--accent', s.accent);
  root.setProperty('--bg', `url("${s.bg}")`);
  root.setProperty('--bg-blur', `url("${s.bgBlur}")`);
  $('crumb-current').textContent = s.name;

  const title = $('game-title');
  title.replaceChildren();
  const img = document.createElement('img');
  img.alt = s.fullName;
  img.addEventListener('error', () => {
    const h = document.createElement('h1');
    h.textContent = s.name;
    img.replaceWith(h);
  });
  img.src = s.logo;
  title.append(img);

  const tags = $('game-tags');
  tags.replaceChildren(
    ...s.tags.map((t, i) => {
      const c = document.createElement('span');
      c.className = i === s.tags.length - 1 ? 'chip accent' : 'chip';
      c.textContent = t;
      return c;
    }),
  );
  $('game-desc').textContent = s.desc;
  $('promo-title').textContent = s.promo.title;
  $('promo-text').textContent = s.promo.text;
  $('settings-sub').textContent = 'Réglages de ' + s.name;

  drawPlayButton();
  drawStatusLine();
  drawEventsPanel();
  drawGameNews();
  scheduleGlass();
}

function playState(id) {
  if (serversInfo[id].soon) return 'soon';
  const info = installInfo[id];
  return info && info.installed === false ? 'install' : 'play';
}

function playPills(id) {
  const pills = [];
  const state = playState(id);
  const info = installInfo[id];
  if (state === 'play' && info && info.installed) pills.push({ text: 'Installé', ok: true });
  if (state === 'install') {
    const size = formatSize(info && info.sizeBytes);
    pills.push({ text: size ? `${size} à télécharger` : 'À installer' });
  }
  const played = Number(store.get('playtime_' + id, '0')) || 0;
  if (played > 0) pills.push({ text: `${formatPlaytime(played)} de jeu` });
  const last = Number(store.get('last_played_' + id, '0')) || 0;
  if (last > 0) pills.push({ text: 'Dernière partie ' + relativeDay(last) });
  return pills;
}

const PLAY_LABELS = { play: 'JOUER', install: 'INSTALLER', soon: 'BIENTÔT' };

function drawPlayButton() {
  const id = currentServerId;
  const state = playState(id);
  const btn = $('btn-play');
  btn.dataset.state = state;
  $('btn-play-label').textContent = PLAY_LABELS[state];
  btn.disabled = state === 'soon';
  $('settings-btn').disabled = state === 'soon';
  $('lowspec-row').hidden = state === 'soon';
  $('play-meta').replaceChildren(
    ...playPills(id).map((p) => {
      const el = document.createElement('span');
      el.className = p.ok ? 'meta-pill ok' : 'meta-pill';
      el.textContent = p.text;
      return el;
    }),
  );
}

function refreshInstallInfo() {
  return Promise.all(
    PLAYABLE.map((id) =>
      ipcRenderer
        .invoke('get-install-info', id)
        .then((r) => {
          if (r && typeof r === 'object') {
            installInfo[id] = { installed: r.installed === true, sizeBytes: Number(r.sizeBytes) || 0 };
          }
        })
        .catch(() => {}),
    ),
  ).then(() => {
    drawPlayButton();
    if (libraryShown()) vues.drawLibrary();
  });
}

// Fallback articles of the game view's news column; the article feed replaces them when it is read.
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

function drawGameNews() {
  const s = serversInfo[currentServerId];
  const count = s.evenements && eventsReady() ? 2 : 3;
  const rows = FALLBACK_NEWS[currentServerId].slice(0, count).map(([title, tag]) => {
    const row = document.createElement('button');
    row.className = 'news-row sfx-btn';
    row.addEventListener('click', () => openUrl(siteAddress('/')));
    const img = document.createElement('img');
    img.src = s.bg;
    img.alt = '';
    const txt = document.createElement('div');
    const t = document.createElement('div');
    t.className = 'news-tag';
    t.textContent = tag;
    const h = document.createElement('div');
    h.className = 'news-title';
    h.textContent = title;
    txt.append(t, h);
    row.append(img, txt);
    return row;
  });
  $('game-news').replaceChildren(...rows);
}

// ---------------------------------------------------------------------------------------------
// Server status and Discord count

const statuses = {};
const stale = { status: false, discord: false, news: false };
let newsReadAt = 0;

function fetchJson(url, timeoutMs) {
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
  return fetchJson(url, FETCH_TIMEOUT_MS)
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
      if (id === currentServerId) drawStatusLine();
      return st;
    });
}

function refreshStatuses() {
  if (document.hidden) {
    stale.status = true;
    return;
  }
  Promise.all(PLAYABLE.map(probe)).then(() => {
    if (libraryShown()) vues.drawLibrary();
  });
}

function checkStatusOf(id) {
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

function drawStatusLine() {
  const { text, cls } = statusText(currentServerId);
  $('status-text-line').textContent = text;
  $('status-line').className = 'status-line' + (cls ? ' ' + cls : '');
}

let discordGone = false;
function refreshDiscord() {
  if (discordGone) return;
  if (document.hidden) {
    stale.discord = true;
    return;
  }
  const url = `${RESEAU.apiDiscord}/invites/${encodeURIComponent(RESEAU.inviteDiscord)}?with_counts=true`;
  fetchJson(url, FETCH_TIMEOUT_MS)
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

function refreshNews(force) {
  if (document.hidden) {
    stale.news = true;
    return;
  }
  newsReadAt = Date.now();
  vues.loadNews(force);
}

// While hidden the refreshes mark themselves stale; showing the window runs each stale one once.
function catchUpAfterHidden() {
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

// ---------------------------------------------------------------------------------------------
// Sounds and music

function tryPlay(audio) {
  try {
    const p = audio.play();
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch {
    /* playback refused: stay silent */
  }
}
const musicOn = () => store.get('music_muted') !== 'true';

function applyMusic() {
  const on = musicOn();
  $('quick-sound-btn').classList.toggle('muted', !on);
  $('music-toggle').checked = on;
  if (on && !isLaunching) tryPlay(bgm);
  else bgm.pause();
}

function setupSounds() {
  bgm.volume = 0.02;
  hoverSound.volume = 0.2;
  document.addEventListener('mouseover', (e) => {
    const el = e.target instanceof Element ? e.target.closest('.sfx-btn') : null;
    if (!el || (e.relatedTarget instanceof Node && el.contains(e.relatedTarget))) return;
    try {
      hoverSound.currentTime = 0;
    } catch {
      /* not loaded yet */
    }
    tryPlay(hoverSound);
  });
  // Autoplay may need a gesture: the first click anywhere starts the music when it is on.
  document.addEventListener(
    'click',
    () => {
      if (musicOn() && !isLaunching) tryPlay(bgm);
    },
    { once: true, capture: true },
  );
  $('quick-sound-btn').addEventListener('click', () => {
    store.set('music_muted', musicOn() ? 'true' : 'false');
    applyMusic();
  });
  $('music-toggle').addEventListener('change', (e) => {
    store.set('music_muted', e.target.checked ? 'false' : 'true');
    applyMusic();
  });
  applyMusic();
}

// ---------------------------------------------------------------------------------------------
// Animated background: one clock at half the display rate, stopped while idle

const DIALOG_IDS = ['modal-login', 'modal-2fa', 'settings-modal', 'news-overlay', 'calendar-overlay'];
const reducedMotion = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
const particles = [];
const clock = { raf: 0, last: 0, elapsed: 0, frame: 0, zoom: 0, height: 0 };

function setupBackground() {
  if (!reducedMotion) {
    const layer = $('particles');
    for (let i = 0; i < 18; i++) {
      const el = document.createElement('div');
      el.className = 'particle';
      const size = 4 + Math.random() * 6;
      el.style.width = el.style.height = size.toFixed(1) + 'px';
      el.style.left = (Math.random() * 100).toFixed(2) + '%';
      layer.append(el);
      particles.push({ el, cycle: 14 + Math.random() * 12, offset: Math.random() * 20 });
    }
  }
  for (const id of DIALOG_IDS) {
    new MutationObserver(evaluateIdle).observe($(id), { attributes: true, attributeFilter: ['style'] });
  }
  window.addEventListener('focus', evaluateIdle);
  window.addEventListener('blur', evaluateIdle);
  document.addEventListener('visibilitychange', evaluateIdle);
  window.addEventListener('resize', () => {
    clock.height = 0;
    scheduleGlass();
  });
  applyZoom(true);
  evaluateIdle();
}

const dialogShown = (id) => {
  const d = $(id).style.display;
  return d !== '' && d !== 'none';
};

function evaluateIdle() {
  const modal = DIALOG_IDS.some(dialogShown);
  const idle = modal || document.hidden || !document.hasFocus();
  const root = document.documentElement.classList;
  root.toggle('is-idle', idle);
  root.toggle('is-modal', modal);
  if (idle || reducedMotion) stopClock();
  else startClock();
}

function startClock() {
  if (clock.raf) return;
  clock.last = 0;
  clock.raf = requestAnimationFrame(tick);
}

function stopClock() {
  if (clock.raf) cancelAnimationFrame(clock.raf);
  clock.raf = 0;
}

function tick(ts) {
  clock.raf = requestAnimationFrame(tick);
  const dt = clock.last ? Math.min(ts - clock.last, 100) : 0;
  clock.last = ts;
  clock.elapsed += Math.max(0, dt);
  clock.frame++;
  if (clock.frame % 2 === 0) drawScene();
}

function drawScene() {
  if (!clock.height) clock.height = $('particles').clientHeight || 704;
  const secs = clock.elapsed / 1000;
  for (const p of particles) {
    const q = ((secs + p.offset) % p.cycle) / p.cycle;
    const y = ((105 - 115 * q) / 100) * clock.height;
    let o = 0.75;
    if (q < 0.1) o = (q / 0.1) * 0.75;
    else if (q > 0.85) o = ((1 - q) / 0.15) * 0.75;
    p.el.style.transform = `translate3d(0, ${y.toFixed(1)}px, 0) rotate(${(180 * q).toFixed(1)}deg)`;
    p.el.style.opacity = o.toFixed(3);
  }
  applyZoom(false);
}

// The zoom goes on the visible game or team view only, and only when its rounded value changes.
function applyZoom(force) {
  const z = zoomAt(clock.elapsed);
  if (!force && z === clock.zoom) return;
  clock.zoom = z;
  const view = document.querySelector('#tab-game.active, #tab-dev.active');
  if (view) view.style.setProperty('--zoom', String(z));
}

// Glass panels paint the blurred wallpaper at the view's size, shifted by their own offset.
let glassQueued = false;
function scheduleGlass() {
  if (glassQueued) return;
  glassQueued = true;
  requestAnimationFrame(() => {
    glassQueued = false;
    alignGlass();
  });
}
function alignGlass() {
  const view = document.querySelector('.views > .view.active');
  if (!view) return;
  const vr = view.getBoundingClientRect();
  for (const g of view.querySelectorAll('.glass')) {
    const r = g.getBoundingClientRect();
    g.style.setProperty('--gx', `${r.left - vr.left}px`);
    g.style.setProperty('--gy', `${r.top - vr.top}px`);
    g.style.setProperty('--vw', `${vr.width}px`);
    g.style.setProperty('--vh', `${vr.height}px`);
  }
}

// ---------------------------------------------------------------------------------------------
// Dialog helpers

const showDialog = (id) => {
  $(id).style.display = 'flex';
};
const hideDialog = (id) => {
  $(id).style.display = 'none';
};

function openSettings() {
  showDialog('settings-modal');
}
function closeSettings() {
  hideDialog('settings-modal');
}

function closeNewsPopup() {
  hideDialog('news-overlay');
  const frame = $('news-frame');
  if (frame) frame.setAttribute('src', 'about:blank');
}

// ---------------------------------------------------------------------------------------------
// Play zone and launch

function setSteps(step) {
  const order = ['java', 'files', 'launch'];
  const at = order.indexOf(step);
  for (const el of document.querySelectorAll('#progress-container .step')) {
    const i = order.indexOf(el.dataset.step);
    el.classList.toggle('done', i < at);
    el.classList.toggle('active', i === at);
  }
}

function setProgress(percent, text) {
  $('progress-fill').style.width = percent + '%';
  $('progress-pct').textContent = Math.round(percent) + ' %';
  if (text !== undefined) $('status-text').textContent = text;
}

function clearErrorStyle() {
  $('progress-container').classList.remove('error');
}

function startLaunch() {
  const btn = $('btn-play');
  if (btn.disabled || isLaunching) return;
  const id = currentServerId;
  const account = accounts[id];
  if (!account) {
    openLoginModal();
    return;
  }
  isLaunching = true;
  launchEndHandled = false;
  launchedServerId = id;
  launchStartedAt = Date.now();

  $('play-zone').classList.add('launching');
  clearErrorStyle();
  $('progress-container').hidden = false;
  setProgress(0, playState(id) === 'install' ? "Préparation de l'installation…" : 'Vérification des fichiers…');
  setSteps('files');
  bgm.pause();

  const mods = optionalModsChoices[id] && typeof optionalModsChoices[id] === 'object' ? optionalModsChoices[id] : {};
  ipcRenderer.send('launch-game', {
    instanceId: id,
    username: String(account.username ?? ''),
    ram: selectedRam,
    lowSpec: $('low-spec-check').checked,
    optionalMods: { ...mods },
  });
  scheduleGlass();
}

function onProgress(payload) {
  const type = payload && typeof payload.type === 'string' ? payload.type : '';
  clearErrorStyle();
  if (!isLaunching) $('progress-container').hidden = false;
  const step = stepForText(type, isLaunching);
  if (step) setSteps(step);
  const pct = clampPercent(payload ? payload.percent : undefined);
  setProgress(pct, type);
  devHook('surProgression', type, pct);
  scheduleGlass();
}

function resetPlayZone() {
  isLaunching = false;
  $('play-zone').classList.remove('launching');
  $('progress-container').hidden = true;
  clearErrorStyle();
  if (musicOn()) tryPlay(bgm);
  devHook('surReinit');
  scheduleGlass();
}

// The end of a launch is handled once, whichever of the event and the state request comes first.
function handleLaunchEnd(error) {
  if (launchEndHandled || !isLaunching) return;
  launchEndHandled = true;
  const id = launchedServerId;
  const started = launchStartedAt;
  if (error) {
    const box = $('progress-container');
    box.hidden = false;
    box.classList.add('error');
    $('status-text').textContent = String(error);
    $('progress-fill').style.width = '100%';
    $('progress-pct').textContent = '';
    devHook('surErreur', String(error));
    setTimeout(resetPlayZone, ERROR_KEPT_MS);
  } else {
    const now = Date.now();
    if (id && started && now - started > PLAYTIME_MIN_MS) {
      const before = Number(store.get('playtime_' + id, '0')) || 0;
      store.set('playtime_' + id, before + (now - started));
      store.set('last_played_' + id, now);
    }
    resetPlayZone();
  }
  launchedServerId = null;
  launchStartedAt = 0;
  refreshInstallInfo();
}

// The window is hidden while the game runs; if its end event was lost, the launch state tells.
function recoverLaunch() {
  if (!isLaunching || launchEndHandled || Date.now() - launchStartedAt < RECOVERY_AFTER_MS) return;
  const startedAt = launchStartedAt;
  ipcRenderer
    .invoke('get-launch-state')
    .then((st) => {
      if (!st || st.launching !== false || launchEndHandled) return;
      const last = st.last;
      const ours = last && typeof last.endedAt === 'number' && last.endedAt >= startedAt;
      handleLaunchEnd(ours && last.error ? String(last.error) : null);
    })
    .catch(() => {});
}

// A page loaded while the core is still running a launch (a reload) follows that launch to its
// end. Its start is unknown here, so it does not count as play time.
function restoreRunningLaunch() {
  ipcRenderer
    .invoke('get-launch-state')
    .then((st) => {
      if (!st || st.launching !== true || isLaunching) return;
      isLaunching = true;
      launchEndHandled = false;
      launchedServerId = null;
      launchStartedAt = Date.now();
      $('play-zone').classList.add('launching');
      clearErrorStyle();
      $('progress-container').hidden = false;
      bgm.pause();
      scheduleGlass();
    })
    .catch(() => {});
}

// ---------------------------------------------------------------------------------------------
// Settings: memory, optional mods, version

// The slider's filled part follows its value (drawn by the style sheet from --fill).
function paintRamSlider() {
  const slider = $('ram-slider');
  const min = Number(slider.min);
  const span = Number(slider.max) - min;
  const pct = span > 0 ? ((Number(slider.value) - min) / span) * 100 : 100;
  slider.style.setProperty('--fill', pct + '%');
}

function setupRam() {
  return ipcRenderer
    .invoke('get-system-ram')
    .then((r) => {
      const min = Math.floor(Number(r && r.min));
      const max = Math.floor(Number(r && r.max));
      const total = Math.floor(Number(r && r.total));
      if (!Number.isFinite(min) || !Number.isFinite(max) || max < min) return;
      const stored = store.get('allocated_ram');
      let value = stored !== null && /^\d+$/.test(stored) && Number(stored) > 0 ? Number(stored) : Math.floor((Number.isFinite(total) ? total : 0) / 2);
      value = Math.min(max, Math.max(min, value));
      const slider = $('ram-slider');
      slider.min = String(min);
      slider.max = String(max);
      slider.value = String(value);
      selectedRam = value;
      $('ram-value').textContent = value + ' Go';
      paintRamSlider();
    })
    .catch(() => {});
}

function loadModsChoices() {
  try {
    const parsed = JSON.parse(store.get('optional_mods_by_server', '{}'));
    optionalModsChoices = {};
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      for (const [id, map] of Object.entries(parsed)) {
        if (!map || typeof map !== 'object' || Array.isArray(map)) continue;
        const clean = {};
        for (const [name, on] of Object.entries(map)) if (typeof on === 'boolean') clean[name] = on;
        optionalModsChoices[id] = clean;
      }
    }
  } catch {
    optionalModsChoices = {};
  }
}

function loadOptionalMods() {
  const id = currentServerId;
  const list = $('optional-mods');
  list.classList.remove('error');
  list.textContent = 'Chargement…';
  ipcRenderer
    .invoke('get-optional-mods', id)
    .then((r) => {
      if (id !== currentServerId) return;
      const mods = (r && Array.isArray(r.mods) ? r.mods : []).filter(
        (m) => m && typeof m.name === 'string' && m.name !== '',
      );
      if (mods.length === 0) {
        list.textContent = 'Aucun mod optionnel pour ce serveur.';
        return;
      }
      const choices = optionalModsChoices[id] || {};
      list.replaceChildren(
        ...mods.map((m) => {
          const row = document.createElement('label');
          row.className = 'mod-row';
          const box = document.createElement('input');
          box.type = 'checkbox';
          box.checked = hasOwn(choices, m.name) ? choices[m.name] === true : m.type === 'OPTIONAL_ON';
          box.addEventListener('change', () => {
            if (!hasOwn(optionalModsChoices, id)) optionalModsChoices[id] = {};
            optionalModsChoices[id][m.name] = box.checked;
            store.set('optional_mods_by_server', JSON.stringify(optionalModsChoices));
          });
          const name = document.createElement('span');
          name.className = 'mod-name';
          name.textContent = m.name;
          const tag = document.createElement('span');
          tag.className = m.type === 'OPTIONAL_ON' ? 'mod-tag reco' : 'mod-tag';
          tag.textContent = m.type === 'OPTIONAL_ON' ? 'Recommandé' : 'Optionnel';
          row.append(box, name, tag);
          return row;
        }),
      );
    })
    .catch(() => {
      if (id !== currentServerId) return;
      list.classList.add('error');
      list.textContent = 'Erreur de chargement.';
    });
}

function setupSettings() {
  $('settings-btn').addEventListener('click', () => {
    if (!$('settings-btn').disabled) openSettings();
  });
  $('rail-settings').addEventListener('click', openSettings);
  $('settings-close').addEventListener('click', closeSettings);
  $('settings-save').addEventListener('click', () => {
    closeSettings();
    toast('Paramètres enregistrés');
  });
  $('ram-slider').addEventListener('input', (e) => {
    selectedRam = Number(e.target.value);
    $('ram-value').textContent = selectedRam + ' Go';
    paintRamSlider();
    store.set('allocated_ram', selectedRam);
  });
  $('news-badges-toggle').checked = store.get('news_badges_off') !== 'true';
  $('news-badges-toggle').addEventListener('change', (e) => {
    store.set('news_badges_off', e.target.checked ? 'false' : 'true');
  });
}

// ---------------------------------------------------------------------------------------------
// Login, session and profile

function sessionKeys(id) {
  return ['azuriom_token_' + id, 'azuriom_profile_' + id];
}
function storeSession(id, account) {
  const [tokenKey, profileKey] = sessionKeys(id);
  if (typeof account.accessToken === 'string' && account.accessToken !== '') store.set(tokenKey, account.accessToken);
  store.set(profileKey, JSON.stringify(account));
}
function forgetSession(id) {
  delete accounts[id];
  for (const k of sessionKeys(id)) store.remove(k);
}

function openLoginModal() {
  $('login-modal-title').textContent = 'Connexion';
  $('login-msg').textContent = '';
  $('password').value = '';
  showDialog('modal-login');
  $('pseudo').focus();
}
function closeLoginModal() {
  hideDialog('modal-login');
}
function close2FA() {
  hideDialog('modal-2fa');
  $('login-msg').textContent = '';
}

function submitLogin() {
  currentPseudo = $('pseudo').value;
  currentPassword = $('password').value;
  $('login-msg').textContent = 'Connexion en cours…';
  ipcRenderer
    .invoke('login-azuriom', { pseudo: currentPseudo, password: currentPassword })
    .then(handleLoginReply, () => handleLoginReply(null));
}

function submit2FA() {
  const code = $('code2fa').value.trim();
  if (code === '') {
    $('a2f-msg').textContent = 'Entre un code.';
    return;
  }
  $('a2f-msg').textContent = 'Vérification…';
  ipcRenderer
    .invoke('login-azuriom', { pseudo: currentPseudo, password: currentPassword, code2fa: code })
    .then(handleLoginReply, () => handleLoginReply(null));
}

function handleLoginReply(r) {
  if (r && r.success === true) {
    const remember = $('rememberMe').checked;
    for (const id of GAME_IDS) {
      accounts[id] = r;
      if (remember) storeSession(id, r);
      else for (const k of sessionKeys(id)) store.remove(k);
    }
    // The typed password is only needed to resend it with a second-factor code.
    currentPassword = '';
    $('password').value = '';
    $('code2fa').value = '';
    drawProfile();
    hideDialog('modal-2fa');
    $('login-msg').textContent = '';
    closeLoginModal();
    toast('Connecté en tant que ' + r.username);
    return;
  }
  if (r && r.requires2FA === true) {
    $('a2f-msg').textContent = '';
    showDialog('modal-2fa');
    $('code2fa').focus();
    return;
  }
  const error = r && typeof r.error === 'string' && r.error !== '' ? r.error : null;
  $('login-msg').textContent = error || 'Identifiants invalides';
  $('a2f-msg').textContent = error || 'Erreur de connexion';
}

function restoreStoredAccounts() {
  for (const id of GAME_IDS) {
    const [tokenKey, profileKey] = sessionKeys(id);
    const token = store.get(tokenKey);
    const profile = store.get(profileKey);
    if (!token || !profile) continue;
    try {
      const p = JSON.parse(profile);
      if (p && typeof p === 'object' && !Array.isArray(p)) accounts[id] = p;
    } catch {
      /* unreadable profile: skipped */
    }
  }
}

// Every stored token is checked once against the site (identical tokens share one request).
async function verifySessions() {
  await siteUrlReady;
  const asked = new Map();
  const stored = [];
  for (const id of GAME_IDS) {
    const token = store.get(sessionKeys(id)[0]);
    if (!token) continue;
    stored.push([id, token]);
    if (!asked.has(token)) {
      asked.set(
        token,
        ipcRenderer.invoke('verify-token', { token }).catch(() => ({ success: false })),
      );
    }
  }
  let verified = null;
  let expired = false;
  for (const [id, token] of stored) {
    const r = await asked.get(token);
    if (r && r.success === true) {
      accounts[id] = r;
      storeSession(id, r);
      if (!verified) verified = r;
    } else if (r && r.invalid === true) {
      forgetSession(id);
      expired = true;
    }
  }
  if (verified) {
    const withToken = new Set(stored.map(([id]) => id));
    for (const id of GAME_IDS) {
      if (withToken.has(id)) continue;
      accounts[id] = verified;
      storeSession(id, verified);
    }
  }
  drawProfile();
  if (expired && !verified) toast('Ta session a expiré, reconnecte-toi');
}

function drawProfile() {
  const account = accounts[currentServerId] || null;
  const pill = $('profile-pill');
  const role = $('profile-role');
  const avatar = $('profile-avatar');
  pill.classList.toggle('guest', !account);
  if (account) {
    const name = String(account.username ?? '');
    role.hidden = !account.role;
    role.textContent = account.role ? String(account.role) : '';
    role.style.background = typeof account.roleColor === 'string' && /^#[0-9a-f]{3,8}$/i.test(account.roleColor) ? account.roleColor : '';
    if (typeof account.avatar === 'string' && /^https:\/\//i.test(account.avatar)) {
      avatar.src = account.avatar;
      avatar.hidden = false;
    } else {
      avatar.removeAttribute('src');
      avatar.hidden = true;
    }
    $('profile-name').textContent = name;
    pill.title = 'Se déconnecter';
    $('welcome-title').textContent = 'Content de te revoir, ' + name;
  } else {
    role.hidden = true;
    role.textContent = '';
    avatar.removeAttribute('src');
    avatar.hidden = true;
    $('profile-name').textContent = 'Se connecter';
    pill.title = 'Se connecter avec ton compte Quillstone';
    $('welcome-title').textContent = 'Bienvenue sur Quillstone';
  }
  devHook('surProfil', account);
}

function handleProfileClick() {
  if (!accounts[currentServerId]) {
    openLoginModal();
    return;
  }
  if (!window.confirm('Voulez-vous vous déconnecter de votre compte ?')) return;
  for (const id of GAME_IDS) forgetSession(id);
  drawProfile();
}

function setupLogin() {
  // An avatar that cannot be loaded leaves the default silhouette.
  $('profile-avatar').addEventListener('error', () => {
    $('profile-avatar').hidden = true;
  });
  const domain = (() => {
    try {
      return new URL(RESEAU.studio).hostname;
    } catch {
      return RESEAU.studio;
    }
  })();
  $('login-sub').textContent = 'Utilise ton compte ' + domain + ', le même pour tous les jeux.';
  $('btn-login').addEventListener('click', submitLogin);
  for (const id of ['pseudo', 'password']) {
    $(id).addEventListener('keydown', (e) => {
      if (e.key === 'Enter') submitLogin();
    });
  }
  $('code2fa').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') submit2FA();
  });
  $('password-eye').addEventListener('click', () => {
    const field = $('password');
    const show = field.type === 'password';
    field.type = show ? 'text' : 'password';
    $('password-eye').classList.toggle('shown', show);
  });
  $('link-register').addEventListener('click', () => openUrl(siteAddress('/user/register')));
  $('link-reset').addEventListener('click', () => openUrl(siteAddress('/user/password/reset')));
}

// ---------------------------------------------------------------------------------------------
// Events calendar panel (the calendar widget draws it when its script is present)

let calendarData = null;
let calendarDay = null;
let calendarWeek = null;
const calendarLoad = fetch('assets/evenements/calendrier.json')
  .then((r) => {
    if (!r.ok) throw new Error('HTTP ' + r.status);
    return r.json();
  })
  .then((data) => {
    calendarData = data;
  })
  .catch((e) => {
    console.error('Calendrier des événements illisible :', e && e.message ? e.message : e);
  });

const eventsReady = () => !!(calendarData && window.BrambletonCalendrier);

function drawEventsPanel() {
  const panel = $('events-panel');
  const show = serversInfo[currentServerId].evenements && eventsReady();
  panel.hidden = !show;
  if (!show) return;
  if (calendarDay) {
    calendarDay.maj();
    return;
  }
  try {
    calendarDay = window.BrambletonCalendrier.monter($('events-today'), calendarData, {
      vue: 'jour',
      cheminImages: 'assets/evenements/img/',
      surMaj: (resume) => {
        const line = $('events-next');
        line.replaceChildren();
        if (!resume) return;
        const b = document.createElement('b');
        b.textContent = resume.etat === 'encours' ? 'En cours' : 'Prochain';
        const text = document.createElement('span');
        // texteResume escapes its result for markup; it is placed as text, so decode entities first.
        const tmp = new DOMParser().parseFromString(window.BrambletonCalendrier.texteResume(resume, { court: true }), 'text/html');
        text.textContent = ' ' + tmp.documentElement.textContent;
        line.append(b, text);
        line.classList.toggle('en-cours', resume.etat === 'encours');
        line.title = line.textContent;
      },
    });
  } catch (e) {
    console.error('[calendrier]', e);
    panel.hidden = true;
  }
}

function openCalendar() {
  if (!eventsReady()) return;
  const times = [...new Set((calendarData.creneaux || []).map((c) => c.heure))].sort();
  const cal = window.BrambletonCalendrier;
  const labels = times.map((t) => {
    const [h, m] = String(t).split(':').map(Number);
    return cal.heureLisible(h * 60 + m);
  });
  const joined = labels.length > 1 ? labels.slice(0, -1).join(', ') + ' et ' + labels[labels.length - 1] : labels.join('');
  $('calendar-sub').textContent =
    'Tous les jours à ' + joined + ' · heure de Paris · survole une affiche pour la règle et les lots';
  showDialog('calendar-overlay');
  if (!calendarWeek) {
    try {
      calendarWeek = cal.monter($('calendar-week'), calendarData, { vue: 'semaine', mode: 'direct', cheminImages: 'assets/evenements/img/' });
    } catch (e) {
      console.error('[calendrier]', e);
    }
  }
}

function closeCalendar() {
  if (calendarWeek && typeof calendarWeek.cacher === 'function') calendarWeek.cacher();
  hideDialog('calendar-overlay');
}

// ---------------------------------------------------------------------------------------------
// Clicks, keys

const LIENS = {
  studio: () => RESEAU.studio,
  discord: () => RESEAU.discord,
  'discord-invite': () => RESEAU.discord,
  tiktok: () => RESEAU.tiktok,
};

function setupClicks() {
  for (const el of document.querySelectorAll('[data-lien]')) {
    const make = LIENS[el.dataset.lien];
    if (make) el.dataset.url = make();
  }
  const logo = document.querySelector('.rail-logo');
  if (logo) logo.title = new URL(RESEAU.studio).hostname;

  document.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const tabEl = t.closest('[data-tab]');
    if (tabEl) {
      if (!tabEl.closest('.game-card.soon')) changerOnglet(tabEl.dataset.tab);
      return;
    }
    const urlEl = t.closest('[data-url]');
    if (urlEl) openUrl(urlEl.dataset.url);
  });

  const actions = {
    profile: handleProfileClick,
    'window-minimize': () => ipcRenderer.send('window-minimize'),
    'window-close': () => ipcRenderer.send('window-close'),
    'close-login': closeLoginModal,
    'close-2fa': close2FA,
    'submit-2fa': submit2FA,
    'open-game-folder': () => ipcRenderer.send('open-game-folder'),
    'close-news': closeNewsPopup,
    'close-calendar': closeCalendar,
  };
  document.addEventListener('click', (e) => {
    const el = e.target instanceof Element ? e.target.closest('[data-action]') : null;
    if (el && hasOwn(actions, el.dataset.action)) actions[el.dataset.action]();
  });

  $('btn-play').addEventListener('click', startLaunch);
  $('news-site-btn').addEventListener('click', () => openUrl(siteAddress('/')));
  $('events-week-btn').addEventListener('click', openCalendar);
  $('promo-shop').addEventListener('click', () => {
    currentShopSegment = serversInfo[currentServerId].soon ? 'summit' : currentServerId;
    changerOnglet('boutique');
  });
  $('promo-vote').addEventListener('click', () =>
    openUrl(siteAddress('/vote?jeu=' + encodeURIComponent(serversInfo[currentServerId].siteKey))),
  );

  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (dialogShown('calendar-overlay')) closeCalendar();
    else if (dialogShown('news-overlay')) closeNewsPopup();
    else if (dialogShown('settings-modal')) closeSettings();
    else if (dialogShown('modal-2fa')) close2FA();
    else if (dialogShown('modal-login')) closeLoginModal();
  });

  window.addEventListener('focus', recoverLaunch);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) return;
    recoverLaunch();
    catchUpAfterHidden();
  });
}

// ---------------------------------------------------------------------------------------------
// Events from the core

ipcRenderer.on('download-progress', (_e, payload) => onProgress(payload));
ipcRenderer.on('game-closed', (_e, payload) => {
  const error = payload && typeof payload.error === 'string' && payload.error !== '' ? payload.error : null;
  handleLaunchEnd(error);
});

// ---------------------------------------------------------------------------------------------
// Start-up

function start() {
  // Form state may be restored by the web view on reload: low-spec is never remembered.
  $('low-spec-check').checked = false;
  $('rememberMe').checked = true;
  setupSounds();
  setupBackground();
  setupClicks();
  setupSettings();
  setupLogin();

  restoreStoredAccounts();
  verifySessions();

  drawGameView();
  markRail(currentServerId);
  drawProfile();
  vues.drawDailyCard();

  refreshStatuses();
  setInterval(refreshStatuses, STATUS_EVERY_MS);
  refreshDiscord();
  setInterval(refreshDiscord, DISCORD_EVERY_MS);

  refreshInstallInfo();
  restoreRunningLaunch();

  refreshNews(false);
  setInterval(() => refreshNews(true), NEWS_EVERY_MS);

  vues.refreshShopFeed();

  ipcRenderer
    .invoke('get-launcher-version')
    .then((v) => {
      if (typeof v === 'string' && v !== '') $('launcher-version').textContent = 'Launcher Quillstone · version ' + v;
    })
    .catch(() => {});

  setupRam().then(() => {
    loadModsChoices();
    loadOptionalMods();
  });

  calendarLoad.then(() => {
    if (eventsReady()) {
      drawEventsPanel();
      drawGameNews();
    }
  });
  if (typeof ResizeObserver === 'function') {
    const ro = new ResizeObserver(scheduleGlass);
    for (const el of document.querySelectorAll('.glass')) ro.observe(el);
  }
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();

// Published for the other page scripts.
Object.assign(window, {
  changerOnglet,
  onServerChanged,
  handleProfileClick,
  closeLoginModal,
  close2FA,
  submit2FA,
  closeNewsPopup,
  closeCalendar,
  openLoginModal,
  toast,
});
