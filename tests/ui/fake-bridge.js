// Stands in for the host bridge in page tests: the same `require('electron')` surface, backed by a
// recorder instead of the native shell. Replies come from `window.__FAKE_REPLIES__` (set by a test's
// init script) over the defaults below; a function reply receives the arguments, and a thrown error
// becomes a rejected call. `__fake.emit(event, payload)` delivers a core event to the page.
(function () {
  'use strict';
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const calls = [];
  const listeners = {};
  const replies = Object.assign(
    {
      'get-site-url': 'https://quillstone.example',
      'get-install-info': { installed: true, sizeBytes: 0 },
      'get-system-ram': { total: 16, max: 14, min: 3 },
      'get-optional-mods': { success: true, mods: [] },
      'get-launch-state': { launching: false, last: null },
      'get-launcher-version': '3.0.0-test',
      'get-shop-feed': { success: false, error: 'Boutique indisponible' },
      'verify-token': { success: false },
      'login-azuriom': { success: false, error: 'Identifiants invalides' },
    },
    window.__FAKE_REPLIES__ || {},
  );
  function reply(channel, arg) {
    const r = replies[channel];
    if (typeof r === 'function') return r(arg);
    return clone(r === undefined ? null : r);
  }
  const ipcRenderer = {
    invoke(channel, arg) {
      calls.push({ kind: 'invoke', channel, arg: clone(arg) });
      try {
        return Promise.resolve(reply(channel, arg));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    send(channel, arg) {
      calls.push({ kind: 'send', channel, arg: clone(arg) });
    },
    on(channel, callback) {
      (listeners[channel] = listeners[channel] || []).push(callback);
    },
  };
  const shell = {
    openExternal(url) {
      calls.push({ kind: 'send', channel: 'open-external', arg: { url } });
    },
  };
  window.require = (module) => {
    if (module === 'electron') return { ipcRenderer, shell };
    throw new Error('Module inconnu : ' + module);
  };
  window.__fake = {
    calls,
    replies,
    emit(event, payload) {
      for (const cb of listeners[event] || []) cb({}, clone(payload));
    },
    count(channel) {
      return calls.filter((c) => c.channel === channel).length;
    },
  };
})();
