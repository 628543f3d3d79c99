// The site address in force, the trusted-address check bound to the network's domains, and the
// opening of web addresses in the user's browser.
import { RESEAU } from './reseau.js';
import { ipcRenderer, shell } from './etat.js';
import { trustedUrlAmong } from './outils.js';

let siteUrl = RESEAU.siteParDefaut.replace(/\/+$/, '');

// Asked once at load; a reply that is not an https address keeps the default.
export const siteUrlReady = ipcRenderer
  .invoke('get-site-url')
  .then((u) => {
    if (typeof u === 'string' && /^https:\/\//i.test(u)) siteUrl = u.replace(/\/+$/, '');
  })
  .catch(() => {});

export const siteAddress = (path) => siteUrl + path;

export const trustedUrl = (address, fallback, allowHttp = false) =>
  trustedUrlAmong(RESEAU.domaines, address, fallback, allowHttp);

export function openUrl(address) {
  if (typeof address === 'string' && /^https:\/\//i.test(address)) shell.openExternal(address);
}
