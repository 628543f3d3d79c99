// Storage relay of the mini-game frame. The game page runs sandboxed in an opaque origin where
// local storage is refused; it asks this page to read and write its three values, and nothing
// else: only messages from the game frame's own window are answered, only those keys are touched,
// and a value must be text of reasonable size.

const KIND = 'glimmerfold-storage';
const KEYS = ['rae_mockup2c', 'rae_opts', 'rae_srv'];
const MAX_VALUE = 1 << 20;

export function setupMiniGameStorage() {
  window.addEventListener('message', (ev) => {
    const frame = document.getElementById('clicker-frame');
    if (!frame || !frame.contentWindow || ev.source !== frame.contentWindow) return;
    const m = ev.data;
    if (!m || typeof m !== 'object' || m.kind !== KIND) return;
    if (m.op === 'load') {
      const values = {};
      for (const k of KEYS) {
        try {
          values[k] = localStorage.getItem(k);
        } catch {
          values[k] = null;
        }
      }
      frame.contentWindow.postMessage({ kind: KIND, op: 'values', values }, '*');
    } else if (m.op === 'set' && KEYS.includes(m.key) && typeof m.value === 'string' && m.value.length <= MAX_VALUE) {
      try {
        localStorage.setItem(m.key, m.value);
      } catch {
        /* the game keeps its copy in memory */
      }
    }
  });
}
