// The five dialogs: shown with display flex, hidden with display none. While one is shown the
// rest of the window is inert, focus moves into the top dialog, Tab stays inside it, and on
// closing focus goes back to where it was. Escape closes the first shown of, in order, the week
// calendar, the news reader, the settings, the second-factor step and the login dialog.
import { $ } from './etat.js';

export const DIALOG_IDS = ['modal-login', 'modal-2fa', 'settings-modal', 'news-overlay', 'calendar-overlay'];
const ESCAPE_ORDER = ['calendar-overlay', 'news-overlay', 'settings-modal', 'modal-2fa', 'modal-login'];

const closers = new Map();
const stack = []; // shown dialogs, last opened on top, each with the element to focus again

export const dialogShown = (id) => {
  const d = $(id).style.display;
  return d !== '' && d !== 'none';
};

// `close` is what Escape runs for that dialog (it may do more than hide it).
export function registerDialog(id, close) {
  closers.set(id, close);
}

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), iframe, [tabindex]:not([tabindex="-1"])';

function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) => !el.closest('[hidden]') && el.getClientRects().length > 0);
}

// Only the top dialog takes input; the window behind it and the dialogs under it are inert.
function applyInert() {
  const top = stack.length ? stack[stack.length - 1].id : null;
  const shell = document.querySelector('.shell');
  if (shell) shell.inert = top !== null;
  for (const id of DIALOG_IDS) $(id).inert = id !== top && dialogShown(id);
}

export function showDialog(id, focusTarget = null) {
  const el = $(id);
  if (!dialogShown(id)) {
    const back = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    stack.push({ id, back });
  }
  el.style.display = 'flex';
  applyInert();
  const target = focusTarget || focusables(el)[0] || el.querySelector('[role="dialog"]');
  if (target && typeof target.focus === 'function') target.focus();
}

export function hideDialog(id) {
  const el = $(id);
  const wasShown = dialogShown(id);
  el.style.display = 'none';
  const at = stack.findIndex((s) => s.id === id);
  const entry = at >= 0 ? stack.splice(at, 1)[0] : null;
  applyInert();
  if (!wasShown || !entry) return;
  // Focus goes back where it was, unless it was inside a dialog that is closed by now.
  const back = entry.back;
  const top = stack.length ? $(stack[stack.length - 1].id) : null;
  if (back && back.isConnected && !back.closest('[inert]') && (!top || top.contains(back))) back.focus();
  else if (top) (focusables(top)[0] || top).focus();
}

export function setupDialogs() {
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      const id = ESCAPE_ORDER.find(dialogShown);
      if (id) (closers.get(id) || (() => hideDialog(id)))();
      return;
    }
    if (e.key !== 'Tab' || !stack.length) return;
    const dialog = $(stack[stack.length - 1].id);
    const items = focusables(dialog);
    if (!items.length) {
      e.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const inside = dialog.contains(document.activeElement);
    if (e.shiftKey && (!inside || document.activeElement === first)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (!inside || document.activeElement === last)) {
      e.preventDefault();
      first.focus();
    }
  });
}
