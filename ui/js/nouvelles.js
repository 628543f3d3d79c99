// News in the game view: the article column (the fallback articles until the article list is
// read) and the article reader overlay.
import { $, etat } from './etat.js';
import { serversInfo } from './catalogue.js';
import { openUrl, siteAddress } from './adresses.js';
import { hideDialog, registerDialog } from './dialogues.js';
import { registerAction } from './navigation.js';
import { eventsReady } from './calendrier.js';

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

export function drawGameNews() {
  const s = serversInfo[etat.currentServerId];
  const count = s.evenements && eventsReady() ? 2 : 3;
  const rows = FALLBACK_NEWS[etat.currentServerId].slice(0, count).map(([title, tag]) => {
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

export function closeNewsPopup() {
  hideDialog('news-overlay');
  const frame = $('news-frame');
  if (frame) frame.setAttribute('src', 'about:blank');
}

export function setupNews() {
  $('news-site-btn').addEventListener('click', () => openUrl(siteAddress('/')));
  registerDialog('news-overlay', closeNewsPopup);
  registerAction('close-news', closeNewsPopup);
}
