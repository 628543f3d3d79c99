// A newer launcher that the launcher cannot install itself (installed by the system's package
// manager, or from a folder where it cannot replace itself, or its own folder holding something
// that did not come with it, which the notice names): a small notice with the version,
// which the player may close. The core says so once per start, by an event or, for a page that
// loaded after it, in answer to get-update-notice.
import { $, ipcRenderer } from './etat.js';

export function noticeText(notice) {
  if (!notice || typeof notice.version !== 'string' || notice.version === '') return null;
  // The launcher's own folder holding something that did not come with it (named by the core).
  const entry = typeof notice.entry === 'string' && notice.entry !== ''
    ? (notice.entry.length > 120 ? `${notice.entry.slice(0, 120)}…` : notice.entry)
    : null;
  const how = notice.packaged === true
    ? 'Installe-la avec le gestionnaire de paquets de ton système.'
    : entry
      ? `Le dossier du launcher contient « ${entry} », qui ne vient pas de lui : retire-le ou installe la mise à jour à la main.`
      : 'Ce dossier ne permet pas la mise à jour automatique : installe-la à la main.';
  return `Nouvelle version du launcher disponible : ${notice.version}. ${how}`;
}

function show(notice) {
  const text = noticeText(notice);
  const box = $('update-notice');
  if (!text || !box || box.dataset.closed === '1') return;
  $('update-notice-text').textContent = text;
  box.hidden = false;
}

export function setupUpdateNotice() {
  ipcRenderer.on('launcher-update-notice', (_e, payload) => show(payload));
  $('update-notice-close').addEventListener('click', () => {
    $('update-notice').hidden = true;
    $('update-notice').dataset.closed = '1';
  });
  ipcRenderer
    .invoke('get-update-notice')
    .then(show)
    .catch(() => {});
}
