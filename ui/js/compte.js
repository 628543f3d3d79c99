// Sign-in with its second-factor step, the stored sessions and their check at start, the profile
// pill and signing out. One account serves every game; the page keeps a copy per game id.
import { RESEAU } from './reseau.js';
import { $, etat, store, ipcRenderer, toast, devHook } from './etat.js';
import { GAME_IDS } from './catalogue.js';
import { siteUrlReady, siteAddress, openUrl } from './adresses.js';
import { hostOf } from './outils.js';
import { showDialog, hideDialog, registerDialog } from './dialogues.js';
import { registerAction, onGameChanged } from './navigation.js';

// The credentials typed last, in memory only, so the second-factor step can resend them.
let currentPseudo = '';
let currentPassword = '';
// One request in flight per form: a repeated Enter does not send the same credentials twice.
const busy = { login: false, a2f: false };

const tokenKey = (id) => 'azuriom_token_' + id;
const profileKey = (id) => 'azuriom_profile_' + id;

// The token and the profile are stored together or not at all: a reply without a token would
// otherwise pair an older token with a newer profile.
function storeSession(id, account) {
  if (typeof account.accessToken === 'string' && account.accessToken !== '') {
    store.set(tokenKey(id), account.accessToken);
    store.set(profileKey(id), JSON.stringify(account));
  } else {
    store.remove(tokenKey(id));
    store.remove(profileKey(id));
  }
}
function forgetSession(id) {
  delete etat.accounts[id];
  store.remove(tokenKey(id));
  store.remove(profileKey(id));
}

export function openLoginModal() {
  $('login-modal-title').textContent = 'Connexion';
  $('login-msg').textContent = '';
  $('password').value = '';
  showDialog('modal-login', $('pseudo'));
}
export function closeLoginModal() {
  hideDialog('modal-login');
}
export function close2FA() {
  hideDialog('modal-2fa');
  $('login-msg').textContent = '';
}

function submitLogin() {
  if (busy.login) return;
  busy.login = true;
  currentPseudo = $('pseudo').value;
  currentPassword = $('password').value;
  $('login-msg').textContent = 'Connexion en cours…';
  $('btn-login').setAttribute('aria-busy', 'true');
  ipcRenderer
    .invoke('login-azuriom', { pseudo: currentPseudo, password: currentPassword })
    .catch(() => null)
    .then((r) => {
      busy.login = false;
      $('btn-login').removeAttribute('aria-busy');
      handleLoginReply(r);
    });
}

export function submit2FA() {
  if (busy.a2f) return;
  const code = $('code2fa').value.trim();
  if (code === '') {
    $('a2f-msg').textContent = 'Entre un code.';
    return;
  }
  busy.a2f = true;
  $('a2f-msg').textContent = 'Vérification…';
  ipcRenderer
    .invoke('login-azuriom', { pseudo: currentPseudo, password: currentPassword, code2fa: code })
    .catch(() => null)
    .then((r) => {
      busy.a2f = false;
      handleLoginReply(r);
    });
}

function handleLoginReply(r) {
  if (r && r.success === true) {
    const remember = $('rememberMe').checked;
    for (const id of GAME_IDS) {
      etat.accounts[id] = r;
      if (remember) storeSession(id, r);
      else {
        store.remove(tokenKey(id));
        store.remove(profileKey(id));
      }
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
    showDialog('modal-2fa', $('code2fa'));
    return;
  }
  const error = r && typeof r.error === 'string' && r.error !== '' ? r.error : null;
  $('login-msg').textContent = error || 'Identifiants invalides';
  $('a2f-msg').textContent = error || 'Erreur de connexion';
}

export function restoreStoredAccounts() {
  for (const id of GAME_IDS) {
    const token = store.get(tokenKey(id));
    const profile = store.get(profileKey(id));
    if (!token || !profile) continue;
    try {
      const p = JSON.parse(profile);
      if (p && typeof p === 'object' && !Array.isArray(p)) etat.accounts[id] = p;
    } catch {
      /* unreadable profile: skipped */
    }
  }
}

// Every stored token is checked once against the site (identical tokens share one request). An
// answer is applied to a game only while that game still stores the token it was asked for: a
// sign-out or another sign-in during the check wins over the late answer.
export async function verifySessions() {
  await siteUrlReady;
  const asked = new Map();
  const stored = [];
  for (const id of GAME_IDS) {
    const token = store.get(tokenKey(id));
    if (!token) continue;
    stored.push([id, token]);
    if (!asked.has(token)) {
      asked.set(token, ipcRenderer.invoke('verify-token', { token }).catch(() => ({ success: false })));
    }
  }
  let verified = null;
  let expired = false;
  for (const [id, token] of stored) {
    const r = await asked.get(token);
    if (store.get(tokenKey(id)) !== token) continue;
    if (r && r.success === true) {
      etat.accounts[id] = r;
      storeSession(id, r);
      // The session as now stored (the site may hand out a fresh token).
      if (!verified) verified = { account: r, token: store.get(tokenKey(id)) };
    } else if (r && r.invalid === true) {
      forgetSession(id);
      expired = true;
    }
  }
  if (verified) {
    const withToken = new Set(stored.map(([id]) => id));
    const stillSignedIn = verified.token !== null && GAME_IDS.some((id) => store.get(tokenKey(id)) === verified.token);
    for (const id of GAME_IDS) {
      // Games that had no session get the verified one, unless a sign-in or a sign-out happened
      // meanwhile (a session now stored, or the verified one gone).
      if (withToken.has(id) || !stillSignedIn || store.get(tokenKey(id)) !== null || etat.accounts[id]) continue;
      etat.accounts[id] = verified.account;
      storeSession(id, verified.account);
    }
  }
  drawProfile();
  if (expired && !verified) toast('Ta session a expiré, reconnecte-toi');
}

export function drawProfile() {
  const account = etat.accounts[etat.currentServerId] || null;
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

export function handleProfileClick() {
  if (!etat.accounts[etat.currentServerId]) {
    openLoginModal();
    return;
  }
  if (!window.confirm('Voulez-vous vous déconnecter de votre compte ?')) return;
  for (const id of GAME_IDS) forgetSession(id);
  drawProfile();
}

function setPasswordShown(show) {
  $('password').type = show ? 'text' : 'password';
  const eye = $('password-eye');
  eye.classList.toggle('shown', show);
  eye.title = show ? 'Masquer le mot de passe' : 'Afficher le mot de passe';
  eye.setAttribute('aria-pressed', show ? 'true' : 'false');
}

export function setupLogin() {
  $('rememberMe').checked = true;
  // An avatar that cannot be loaded leaves the default silhouette.
  $('profile-avatar').addEventListener('error', () => {
    $('profile-avatar').hidden = true;
  });
  $('login-sub').textContent = 'Utilise ton compte ' + hostOf(RESEAU.studio) + ', le même pour tous les jeux.';
  $('btn-login').addEventListener('click', submitLogin);
  for (const id of ['pseudo', 'password']) {
    $(id).addEventListener('keydown', (e) => {
      if (e.key === 'Enter') submitLogin();
    });
  }
  $('code2fa').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') submit2FA();
  });
  setPasswordShown(false);
  $('password-eye').addEventListener('click', () => setPasswordShown($('password').type === 'password'));
  $('link-register').addEventListener('click', () => openUrl(siteAddress('/user/register')));
  $('link-reset').addEventListener('click', () => openUrl(siteAddress('/user/password/reset')));

  registerDialog('modal-login', closeLoginModal);
  registerDialog('modal-2fa', close2FA);
  registerAction('profile', handleProfileClick);
  registerAction('close-login', closeLoginModal);
  registerAction('close-2fa', close2FA);
  registerAction('submit-2fa', submit2FA);
  onGameChanged(drawProfile);
}
