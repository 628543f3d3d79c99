// The settings dialog: memory for the game, the optional mods of the current game, the news
// badges switch (its effect belongs to the news views), the game folder and the version line.
import { $, etat, store, ipcRenderer, toast } from './etat.js';
import { hasOwn } from './outils.js';
import { showDialog, hideDialog, registerDialog } from './dialogues.js';
import { registerAction, onGameChanged, callView } from './navigation.js';

export const openSettings = () => showDialog('settings-modal');
export const closeSettings = () => hideDialog('settings-modal');

// The slider's filled part follows its value (drawn by the style sheet from --fill); assistive
// technologies read the value as "N Go".
function paintRamSlider() {
  const slider = $('ram-slider');
  const min = Number(slider.min);
  const span = Number(slider.max) - min;
  const pct = span > 0 ? ((Number(slider.value) - min) / span) * 100 : 100;
  slider.style.setProperty('--fill', pct + '%');
  slider.setAttribute('aria-valuetext', slider.value + ' Go');
}

export function setupRam() {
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
      etat.selectedRam = value;
      $('ram-value').textContent = value + ' Go';
      paintRamSlider();
    })
    .catch(() => {});
}

export function loadModsChoices() {
  try {
    const parsed = JSON.parse(store.get('optional_mods_by_server', '{}'));
    etat.optionalModsChoices = {};
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      for (const [id, map] of Object.entries(parsed)) {
        if (!map || typeof map !== 'object' || Array.isArray(map)) continue;
        const clean = {};
        for (const [name, on] of Object.entries(map)) if (typeof on === 'boolean') clean[name] = on;
        etat.optionalModsChoices[id] = clean;
      }
    }
  } catch {
    etat.optionalModsChoices = {};
  }
}

export function loadOptionalMods() {
  const id = etat.currentServerId;
  const list = $('optional-mods');
  list.classList.remove('error');
  list.textContent = 'Chargement…';
  ipcRenderer
    .invoke('get-optional-mods', id)
    .then((r) => {
      if (id !== etat.currentServerId) return;
      const mods = (r && Array.isArray(r.mods) ? r.mods : []).filter((m) => m && typeof m.name === 'string' && m.name !== '');
      if (mods.length === 0) {
        list.textContent = 'Aucun mod optionnel pour ce serveur.';
        return;
      }
      const choices = etat.optionalModsChoices[id] || {};
      list.replaceChildren(
        ...mods.map((m) => {
          const row = document.createElement('label');
          row.className = 'mod-row';
          const box = document.createElement('input');
          box.type = 'checkbox';
          box.checked = hasOwn(choices, m.name) ? choices[m.name] === true : m.type === 'OPTIONAL_ON';
          box.addEventListener('change', () => {
            if (!hasOwn(etat.optionalModsChoices, id)) etat.optionalModsChoices[id] = {};
            etat.optionalModsChoices[id][m.name] = box.checked;
            store.set('optional_mods_by_server', JSON.stringify(etat.optionalModsChoices));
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
      if (id !== etat.currentServerId) return;
      list.classList.add('error');
      list.textContent = 'Erreur de chargement.';
    });
}

export function loadLauncherVersion() {
  ipcRenderer
    .invoke('get-launcher-version')
    .then((v) => {
      if (typeof v === 'string' && v !== '') $('launcher-version').textContent = 'Launcher Quillstone · version ' + v;
    })
    .catch(() => {});
}

// « Créer un rapport pour le staff »: the core writes the zip into the Downloads folder and shows
// it; the line under the button says what happened, for everyone and for screen readers.
function createReport() {
  const button = $('btn-report');
  const msg = $('report-msg');
  if (button.getAttribute('aria-busy') === 'true') return;
  button.setAttribute('aria-busy', 'true');
  button.disabled = true;
  button.textContent = 'Création du rapport…';
  msg.className = '';
  msg.textContent = 'Création du rapport…';
  ipcRenderer
    .invoke('create-report')
    .then(
      (r) => {
        if (r && r.success && typeof r.name === 'string') {
          msg.className = 'fait';
          msg.textContent = 'Rapport créé : ' + r.name + (typeof r.folder === 'string' ? ', dans ' + r.folder : '') + '. Envoie-le au staff.';
        } else {
          msg.className = 'erreur';
          msg.textContent = r && typeof r.error === 'string' ? r.error : 'Rapport impossible.';
        }
      },
      () => {
        msg.className = 'erreur';
        msg.textContent = 'Rapport impossible.';
      },
    )
    .finally(() => {
      button.removeAttribute('aria-busy');
      button.disabled = false;
      button.textContent = 'Créer un rapport pour le staff';
    });
}

export function setupSettings() {
  $('btn-report').addEventListener('click', createReport);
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
    etat.selectedRam = Number(e.target.value);
    $('ram-value').textContent = etat.selectedRam + ' Go';
    paintRamSlider();
    store.set('allocated_ram', etat.selectedRam);
  });
  paintRamSlider();
  $('news-badges-toggle').checked = store.get('news_badges_off') !== 'true';
  $('news-badges-toggle').addEventListener('change', (e) => {
    store.set('news_badges_off', e.target.checked ? 'false' : 'true');
    callView('nouvelles', 'badgesChanged');
  });
  // The folder of the game on screen, whatever instance the core selected last.
  registerAction('open-game-folder', () => ipcRenderer.send('open-game-folder', { instanceId: etat.currentServerId }));
  registerDialog('settings-modal', closeSettings);
  onGameChanged(loadOptionalMods);
}
