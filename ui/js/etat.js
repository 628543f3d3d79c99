// Page state: the one state object, the host objects of the bridge, local storage, the toast and
// the team tab's hooks. Every other module reads and writes the state through `etat`.

const electron = window.require('electron');
export const ipcRenderer = electron.ipcRenderer;
export const shell = electron.shell;

export const $ = (id) => document.getElementById(id);

export const etat = {
  currentServerId: 'summit',
  currentShopSegment: 'summit',
  accounts: {},
  installInfo: {},
  selectedRam: 4,
  optionalModsChoices: {},
  // Launch flags, shared with the team tab.
  isLaunching: false,
  launchEndHandled: false,
  launchedServerId: null,
  launchStartedAt: 0,
  // The instance the running launch was asked for, and a number that changes with every launch,
  // so a late answer about an earlier launch is recognised.
  launchInstance: null,
  launchSerial: 0,
};

// Local storage: values are strings; a missing key or an unusable storage reads as the default.
export const store = {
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

let toastTimer = 0;
export function toast(text) {
  const el = $('toast');
  el.textContent = text;
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove('show'), 2600);
}

// The team tab script (dev.js), when present, as `window.DevInstance`.
export const devInstance = () => window.DevInstance || null;
export function devHook(name, ...args) {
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

export const ATTENDS = 'Attends la fin du lancement en cours';
