// Entry module of the main page: wires the page modules under js/ together and runs the start-up
// in order once the document is parsed. The team tab's dev.js (a classic script deferred after
// this module) reads the names published on `window` by js/partage.js.
import { $, etat } from './js/etat.js';
import { setupDialogs } from './js/dialogues.js';
import { registerView, callView, onGameChanged, markRail, changerOnglet, onServerChanged, setupNavigation } from './js/navigation.js';
import { setupBackground, scheduleGlass } from './js/fond.js';
import { setupSounds } from './js/sons.js';
import { refreshStatuses, refreshDiscord, refreshNews, checkStatusOf, drawStatusLine, catchUpAfterHidden, STATUS_EVERY_MS, DISCORD_EVERY_MS, NEWS_EVERY_MS } from './js/statut.js';
import { drawGameView, refreshInstallInfo, restoreRunningLaunch, setupGameView, listenToCore } from './js/jeu.js';
import { setupSettings, setupRam, loadModsChoices, loadOptionalMods, loadLauncherVersion } from './js/reglages.js';
import { setupLogin, restoreStoredAccounts, verifySessions, drawProfile, openLoginModal, handleProfileClick, closeLoginModal, close2FA, submit2FA } from './js/compte.js';
import { calendarLoad, eventsReady, drawEventsPanel, setupCalendar, closeCalendar } from './js/calendrier.js';
import { drawGameNews, setupNews, closeNewsPopup } from './js/nouvelles.js';
import { setupLibrary } from './js/bibliotheque.js';
import { setupShop, refreshShop } from './js/boutique.js';
import { publish } from './js/partage.js';
import { setupMiniGameStorage } from './js/minijeu.js';
import { setupUpdateNotice } from './js/miseajour.js';

publish({
  changerOnglet,
  onServerChanged,
  handleProfileClick,
  closeLoginModal,
  close2FA,
  submit2FA,
  closeNewsPopup,
  closeCalendar,
  openLoginModal,
});

registerView('game', { drawStatus: drawStatusLine, drawEvents: drawEventsPanel, drawNews: drawGameNews });
onGameChanged(checkStatusOf);

function start() {
  document.body.classList.remove('demarrage');
  // Form state may be restored by the web view on reload: low-spec is never remembered.
  $('low-spec-check').checked = false;
  setupDialogs();
  setupNavigation();
  setupMiniGameStorage();
  setupSounds();
  setupBackground();
  setupGameView();
  setupSettings();
  setupLogin();
  setupCalendar();
  setupNews();
  setupLibrary();
  setupShop();
  document.addEventListener('visibilitychange', catchUpAfterHidden);

  restoreStoredAccounts();
  verifySessions();

  drawGameView();
  markRail(etat.currentServerId);
  drawProfile();
  callView('accueil', 'drawDailyCard');

  refreshStatuses();
  setInterval(refreshStatuses, STATUS_EVERY_MS);
  refreshDiscord();
  setInterval(refreshDiscord, DISCORD_EVERY_MS);

  refreshInstallInfo();
  restoreRunningLaunch();

  refreshNews(false);
  setInterval(() => refreshNews(true), NEWS_EVERY_MS);

  refreshShop();
  loadLauncherVersion();

  setupRam().then(() => {
    loadModsChoices();
    loadOptionalMods();
  });

  calendarLoad.then(() => {
    if (eventsReady()) {
      drawEventsPanel();
    } else {
      drawGameNews(); // the panel will not come: the news column takes its room back
    }
  });
  scheduleGlass();
}

listenToCore();
setupUpdateNotice();

// A module runs once the document is parsed but before DOMContentLoaded, which the start-up
// waits for (so the deferred dev.js has run and published DevInstance by then).
if (document.readyState === 'complete') start();
else document.addEventListener('DOMContentLoaded', start, { once: true });
