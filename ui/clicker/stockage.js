// The game's three stored values ("rae_mockup2c", "rae_opts", "rae_srv"). The page runs in a
// sandboxed frame with an opaque origin, where local storage throws; the launcher page that holds
// the frame keeps them in its own local storage and relays them by message. Every access is in a
// try block and a copy lives in memory, so a storage that fails leaves the game playable for the
// session.

export const KEYS = ['rae_mockup2c', 'rae_opts', 'rae_srv'];
const KIND = 'glimmerfold-storage';

function ownStorage() {
  try {
    const ls = window.localStorage;
    ls.getItem(KEYS[0]);
    return ls;
  } catch {
    return null;
  }
}

function relayLoad(timeoutMs) {
  return new Promise((resolve) => {
    let done = false;
    const finish = (values) => {
      if (done) return;
      done = true;
      window.removeEventListener('message', onMessage);
      resolve(values);
    };
    const onMessage = (ev) => {
      if (ev.source !== window.parent) return;
      const m = ev.data;
      if (!m || m.kind !== KIND || m.op !== 'values' || typeof m.values !== 'object' || m.values === null) return;
      finish(m.values);
    };
    window.addEventListener('message', onMessage);
    try {
      window.parent.postMessage({ kind: KIND, op: 'load' }, '*');
    } catch {
      finish(null);
    }
    setTimeout(() => finish(null), timeoutMs);
  });
}

// Resolves to { get(key), set(key, text), mode } once the stored values are known.
export async function openStorage({ timeoutMs = 1500 } = {}) {
  const memory = new Map();
  const own = ownStorage();
  let mode = 'memory';
  let write = () => {};
  if (own) {
    mode = 'local';
    for (const k of KEYS) {
      try {
        const v = own.getItem(k);
        if (v !== null) memory.set(k, v);
      } catch {
        /* memory only for this key */
      }
    }
    write = (k, v) => {
      try {
        own.setItem(k, v);
      } catch {
        /* kept in memory */
      }
    };
  } else if (window.parent !== window) {
    const values = await relayLoad(timeoutMs);
    if (values) {
      mode = 'relay';
      for (const k of KEYS) if (typeof values[k] === 'string') memory.set(k, values[k]);
      write = (k, v) => {
        try {
          window.parent.postMessage({ kind: KIND, op: 'set', key: k, value: v }, '*');
        } catch {
          /* kept in memory */
        }
      };
    }
  }
  return {
    mode,
    get: (k) => (memory.has(k) ? memory.get(k) : null),
    set(k, v) {
      if (!KEYS.includes(k) || typeof v !== 'string') return;
      if (memory.get(k) === v) return;
      memory.set(k, v);
      write(k, v);
    },
  };
}
