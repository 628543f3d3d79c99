// What the classic scripts loaded after the page modules (the team tab's dev.js) read on
// `window`: the bridge object, the state (as getters and setters over the one state object, so
// both sides always see the same values) and the page functions they call.
import { etat, ipcRenderer, store, toast } from './etat.js';
import { serversInfo } from './catalogue.js';
import { formatSize } from './outils.js';
import { bgm } from './sons.js';

const STATE_NAMES = [
  'currentServerId',
  'selectedRam',
  'isLaunching',
  'launchEndHandled',
  'launchedServerId',
  'launchStartedAt',
];

export function publish(functions) {
  for (const name of STATE_NAMES) {
    Object.defineProperty(window, name, {
      get: () => etat[name],
      set: (v) => {
        etat[name] = v;
      },
      enumerable: true,
      configurable: false,
    });
  }
  const constants = { ipcRenderer, accounts: etat.accounts, serversInfo, store, toast, formatSize, bgm, ...functions };
  for (const [name, value] of Object.entries(constants)) {
    Object.defineProperty(window, name, { value, enumerable: true, writable: false, configurable: false });
  }
}
