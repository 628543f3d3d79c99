// The game view and its play zone: drawing a game, the play button and pills, install
// information, and a launch followed from Play to its end (progress, errors, play time, recovery
// of a lost end event, a launch still running when the page loads).
import { $, etat, store, ipcRenderer, devHook } from './etat.js';
import { serversInfo, PLAYABLE } from './catalogue.js';
import { formatSize, formatPlaytime, relativeDay, stepForText, clampPercent } from './outils.js';
import { registerView, markRail, onServerChanged, changerOnglet, redrawLibraryIfShown, callView } from './navigation.js';
import { openUrl, siteAddress } from './adresses.js';
import { openLoginModal } from './compte.js';
import { pauseMusic, resumeMusic } from './sons.js';
import { scheduleGlass } from './fond.js';

const ERROR_KEPT_MS = 7000;
const PLAYTIME_MIN_MS = 60000;
const RECOVERY_AFTER_MS = 3000;
// Which instance the running launch is for, kept across a reload of the page.
const LAUNCH_KEY = 'launch_instance';

export function drawGameView() {
  const s = serversInfo[etat.currentServerId];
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
  img.src = s.logoShadow;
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
  callView('game', 'drawStatus');
  callView('game', 'drawEvents');
  callView('game', 'drawNews');
  scheduleGlass();
}

export function playState(id) {
  if (serversInfo[id].soon) return 'soon';
  const info = etat.installInfo[id];
  return info && info.installed === false ? 'install' : 'play';
}

export function playPills(id) {
  const pills = [];
  const state = playState(id);
  const info = etat.installInfo[id];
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

export function drawPlayButton() {
  const id = etat.currentServerId;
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

export function refreshInstallInfo() {
  return Promise.all(
    PLAYABLE.map((id) =>
      ipcRenderer
        .invoke('get-install-info', id)
        .then((r) => {
          if (r && typeof r === 'object') {
            etat.installInfo[id] = { installed: r.installed === true, sizeBytes: Number(r.sizeBytes) || 0 };
          }
        })
        .catch(() => {}),
    ),
  ).then(() => {
    drawPlayButton();
    redrawLibraryIfShown();
  });
}

// ---------------------------------------------------------------------------------------------
// Progress panel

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
  $('progress-bar').setAttribute('aria-valuenow', String(Math.round(percent)));
  $('progress-pct').textContent = Math.round(percent) + ' %';
  if (text !== undefined) $('status-text').textContent = text;
}

function clearErrorStyle() {
  $('progress-container').classList.remove('error');
}

function showLaunching() {
  $('play-zone').classList.add('launching');
  clearErrorStyle();
  $('progress-container').hidden = false;
  pauseMusic();
  scheduleGlass();
}

function rememberLaunch(instanceId) {
  try {
    if (instanceId) sessionStorage.setItem(LAUNCH_KEY, instanceId);
    else sessionStorage.removeItem(LAUNCH_KEY);
  } catch {
    /* the launch is then followed without knowing its instance */
  }
}
function rememberedLaunch() {
  try {
    return sessionStorage.getItem(LAUNCH_KEY);
  } catch {
    return null;
  }
}

export function startLaunch() {
  const btn = $('btn-play');
  if (btn.disabled || etat.isLaunching) return;
  const id = etat.currentServerId;
  const account = etat.accounts[id];
  if (!account) {
    openLoginModal();
    return;
  }
  etat.isLaunching = true;
  etat.launchEndHandled = false;
  etat.launchedServerId = id;
  etat.launchStartedAt = Date.now();
  etat.launchInstance = id;
  etat.launchSerial += 1;
  rememberLaunch(id);

  showLaunching();
  setProgress(0, playState(id) === 'install' ? "Préparation de l'installation…" : 'Vérification des fichiers…');
  setSteps('files');

  const mods = etat.optionalModsChoices[id] && typeof etat.optionalModsChoices[id] === 'object' ? etat.optionalModsChoices[id] : {};
  ipcRenderer.send('launch-game', {
    instanceId: id,
    username: String(account.username ?? ''),
    ram: etat.selectedRam,
    lowSpec: $('low-spec-check').checked,
    optionalMods: { ...mods },
  });
}

export function onProgress(payload) {
  const type = payload && typeof payload.type === 'string' ? payload.type : '';
  clearErrorStyle();
  if (!etat.isLaunching) $('progress-container').hidden = false;
  const step = stepForText(type, etat.isLaunching);
  if (step) setSteps(step);
  const pct = clampPercent(payload ? payload.percent : undefined);
  setProgress(pct, type);
  devHook('surProgression', type, pct);
  scheduleGlass();
}

function resetPlayZone() {
  etat.isLaunching = false;
  $('play-zone').classList.remove('launching');
  $('progress-container').hidden = true;
  clearErrorStyle();
  resumeMusic();
  devHook('surReinit');
  scheduleGlass();
}

// The end of a launch is handled once, whichever of the event and the state request comes first.
export function handleLaunchEnd(error) {
  if (etat.launchEndHandled || !etat.isLaunching) return;
  etat.launchEndHandled = true;
  const id = etat.launchedServerId;
  const started = etat.launchStartedAt;
  if (error) {
    const box = $('progress-container');
    box.hidden = false;
    box.classList.add('error');
    $('status-text').textContent = String(error);
    $('progress-fill').style.width = '100%';
    $('progress-pct').textContent = '';
    devHook('surErreur', String(error));
    // The error stays a while; a newer launch started meanwhile keeps its own play zone.
    const serial = etat.launchSerial;
    setTimeout(() => {
      if (etat.launchSerial === serial) resetPlayZone();
    }, ERROR_KEPT_MS);
  } else {
    const now = Date.now();
    if (id && started && now - started > PLAYTIME_MIN_MS) {
      const before = Number(store.get('playtime_' + id, '0')) || 0;
      store.set('playtime_' + id, before + (now - started));
      store.set('last_played_' + id, now);
    }
    resetPlayZone();
  }
  etat.launchedServerId = null;
  etat.launchStartedAt = 0;
  etat.launchInstance = null;
  rememberLaunch(null);
  refreshInstallInfo();
}

// The window is hidden while the game runs; if its end event was lost, the launch state tells.
// The answer counts only for the launch it was asked about.
export function recoverLaunch() {
  if (!etat.isLaunching || etat.launchEndHandled || Date.now() - etat.launchStartedAt < RECOVERY_AFTER_MS) return;
  const startedAt = etat.launchStartedAt;
  const serial = etat.launchSerial;
  ipcRenderer
    .invoke('get-launch-state')
    .then((st) => {
      if (!st || st.launching !== false) return;
      if (etat.launchSerial !== serial || !etat.isLaunching || etat.launchEndHandled) return;
      const last = st.last;
      const ours = last && typeof last.endedAt === 'number' && last.endedAt >= startedAt;
      handleLaunchEnd(ours && last.error ? String(last.error) : null);
    })
    .catch(() => {});
}

// A page loaded while the core is still running a launch (a reload) follows that launch to its
// end, on the view of the game it was started for. Its start is unknown here, so it does not
// count as play time.
export function restoreRunningLaunch() {
  ipcRenderer
    .invoke('get-launch-state')
    .then((st) => {
      if (!st || st.launching !== true || etat.isLaunching) return;
      const instance = rememberedLaunch();
      etat.isLaunching = true;
      etat.launchEndHandled = false;
      etat.launchedServerId = null;
      etat.launchStartedAt = Date.now();
      etat.launchInstance = instance;
      etat.launchSerial += 1;
      if (instance && serversInfo[instance] && instance !== etat.currentServerId) {
        etat.currentServerId = instance;
        markRail(instance);
        drawGameView();
        onServerChanged(instance);
      }
      showLaunching();
    })
    .catch(() => {});
}

// The core's launch events, listened to from the moment the page modules run.
export function listenToCore() {
  ipcRenderer.on('download-progress', (_e, payload) => onProgress(payload));
  ipcRenderer.on('game-closed', (_e, payload) => {
    const error = payload && typeof payload.error === 'string' && payload.error !== '' ? payload.error : null;
    handleLaunchEnd(error);
  });
}

export function setupGameView() {
  registerView('game', { draw: drawGameView });
  $('btn-play').addEventListener('click', startLaunch);
  $('promo-shop').addEventListener('click', () => {
    etat.currentShopSegment = serversInfo[etat.currentServerId].soon ? 'summit' : etat.currentServerId;
    changerOnglet('boutique');
  });
  $('promo-vote').addEventListener('click', () =>
    openUrl(siteAddress('/vote?jeu=' + encodeURIComponent(serversInfo[etat.currentServerId].siteKey))),
  );
  window.addEventListener('focus', recoverLaunch);
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) recoverLaunch();
  });
}
