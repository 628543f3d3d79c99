// Navigation between views and the document-level click delegation. Views, actions and
// game-change steps register here through hooks; this module imports no view.
import { RESEAU } from './reseau.js';
import { $, etat, ipcRenderer, toast, devInstance, devHook, ATTENDS } from './etat.js';
import { serversInfo } from './catalogue.js';
import { openUrl } from './adresses.js';
import { hasOwn, hostOf } from './outils.js';

const views = new Map(); // name → hooks: draw(), refresh(), stopCountdowns()
const actions = new Map(); // data-action name → function
const gameChanged = []; // steps run after a game view was opened
const viewShown = []; // steps run after the visible view changed

export function registerView(name, hooks) {
  views.set(name, { ...(views.get(name) || {}), ...hooks });
}
export function registerAction(name, fn) {
  actions.set(name, fn);
}
export const onGameChanged = (fn) => gameChanged.push(fn);
export const onViewShown = (fn) => viewShown.push(fn);

export function callView(name, hook, ...args) {
  const v = views.get(name);
  if (v && typeof v[hook] === 'function') return v[hook](...args);
  return undefined;
}
const stopShopCountdowns = () => callView('boutique', 'stopCountdowns');

export const libraryShown = () => $('tab-accueil').classList.contains('active');

export function markRail(tab) {
  for (const b of document.querySelectorAll('.rail [data-tab]')) {
    const on = b.dataset.tab === tab;
    b.classList.toggle('active', on);
    if (on) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
}

export function showView(id) {
  for (const v of document.querySelectorAll('.views > .view')) v.classList.toggle('active', v.id === id);
  for (const fn of viewShown) fn();
}

export function changerOnglet(tab) {
  const dev = devInstance();
  const known = tab === 'accueil' || tab === 'boutique' || tab === 'clicker' || tab === 'dev' || hasOwn(serversInfo, tab);
  if (!known) return;
  if ((tab === 'clicker' || tab === 'dev') && !(dev && devHook('accessible'))) return;
  if (dev) {
    if (etat.isLaunching) {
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
    stopShopCountdowns();
    const frame = $('clicker-frame');
    if (frame.getAttribute('src') === 'about:blank') frame.setAttribute('src', './clicker.html');
    showView('tab-clicker');
    $('crumb-current').textContent = 'Mini-jeux (bêta)';
    return;
  }

  markRail(tab);
  if (tab !== 'boutique') stopShopCountdowns();

  if (tab === 'dev') {
    for (const v of document.querySelectorAll('.views > .view')) v.classList.remove('active');
    devHook('ouvrir');
    for (const fn of viewShown) fn();
    return;
  }
  if (tab === 'accueil' || tab === 'boutique') {
    showView(tab === 'accueil' ? 'tab-accueil' : 'tab-boutique');
    $('crumb-current').textContent = tab === 'accueil' ? 'Bibliothèque' : 'Boutique';
    if (tab === 'accueil') callView('accueil', 'draw');
    else {
      callView('boutique', 'draw');
      callView('boutique', 'refresh');
    }
    return;
  }

  showView('tab-game');
  if (etat.isLaunching && tab !== etat.currentServerId) {
    markRail(etat.currentServerId);
    callView('game', 'draw');
    toast(ATTENDS);
    return;
  }
  ipcRenderer.send('change-instance', tab);
  etat.currentServerId = tab;
  callView('game', 'draw');
  onServerChanged(tab);
}

export function onServerChanged(id) {
  for (const fn of gameChanged) fn(id);
}

// Redraws of other views asked for by shared events (install information, status rounds).
export const redrawLibraryIfShown = () => {
  if (libraryShown()) callView('accueil', 'draw');
};

const LIENS = {
  studio: () => RESEAU.studio,
  discord: () => RESEAU.discord,
  'discord-invite': () => RESEAU.discord,
  tiktok: () => RESEAU.tiktok,
};

export function setupNavigation() {
  for (const el of document.querySelectorAll('[data-lien]')) {
    const make = LIENS[el.dataset.lien];
    if (make) el.dataset.url = make();
  }
  const logo = document.querySelector('.rail-logo');
  if (logo) logo.title = hostOf(RESEAU.studio);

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
  document.addEventListener('click', (e) => {
    const el = e.target instanceof Element ? e.target.closest('[data-action]') : null;
    if (el && actions.has(el.dataset.action)) actions.get(el.dataset.action)();
  });
  registerAction('window-minimize', () => ipcRenderer.send('window-minimize'));
  registerAction('window-close', () => ipcRenderer.send('window-close'));
}
