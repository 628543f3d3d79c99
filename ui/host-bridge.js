// Gives the page scripts the host objects they were written against (require('electron'):
// ipcRenderer and shell) on top of the window's script API, and makes three one-time page
// adjustments: settings handed over from the previous launcher, the news <webview> turned into
// a sandboxed <iframe>, and window-drag regions handled by script instead of CSS.
(function () {
  'use strict';

  var SHELL_GLOBAL = '__QUILLSTONE_SHELL__';
  var api = window[SHELL_GLOBAL];
  if (!api || typeof api.invoke !== 'function' || typeof api.listen !== 'function') {
    console.error('[bridge] objet global ' + SHELL_GLOBAL + ' absent : rien n\'est installé');
    return;
  }

  // "get-site-url" → "get_site_url"
  function commandName(channel) {
    return String(channel).replace(/-/g, '_');
  }

  // No argument → {}; a plain object → as it stands; anything else → { arg: value }.
  function commandArgs(arg) {
    if (arg === undefined) return {};
    if (arg !== null && typeof arg === 'object' && !Array.isArray(arg)) return arg;
    return { arg: arg };
  }

  var ipcRenderer = {
    invoke: function (channel, arg) {
      return api.invoke(commandName(channel), commandArgs(arg));
    },
    send: function (channel, arg) {
      var pending;
      try {
        pending = api.invoke(commandName(channel), commandArgs(arg));
      } catch (err) {
        console.error('[ipc]', channel, err);
        return;
      }
      Promise.resolve(pending).catch(function (err) { console.error('[ipc]', channel, err); });
    },
    on: function (channel, callback) {
      api.listen(String(channel), function (event) {
        callback({}, event ? event.payload : undefined);
      });
    },
  };

  var shell = {
    openExternal: function (url) {
      ipcRenderer.send('open-external', { url: url });
    },
  };

  window.require = function (module) {
    if (module === 'electron') return { ipcRenderer: ipcRenderer, shell: shell };
    throw new Error('module introuvable : ' + module);
  };

  // --- Settings handed over by the previous launcher generation (once per installation) ---
  try {
    var offered = window.__QUILLSTONE_MIGRATION__;
    if (offered && typeof offered === 'object' && localStorage.getItem('migration_electron_done') === null) {
      var count = 0;
      Object.keys(offered).forEach(function (key) {
        if (localStorage.getItem(key) === null) {
          localStorage.setItem(key, String(offered[key]));
          count += 1;
        }
      });
      localStorage.setItem('migration_electron_done', String(Date.now()));
      // The web view writes local storage to disk half a second after a change. The file goes
      // once that has happened: a launcher ended together with its web view's processes (the
      // session closing) would otherwise lose the values with the file already deleted.
      setTimeout(function () {
        ipcRenderer.invoke('clear-migration').catch(function (err) {
          console.error('[migration]', err);
        });
      }, 1500);
      console.info('[migration] ' + count + ' valeur(s) reprise(s) depuis Electron');
    }
  } catch (err) {
    console.error('[migration]', err);
  }
  try {
    delete window.__QUILLSTONE_MIGRATION__;
  } catch (err) {
    console.error('[migration]', err);
  }

  // --- The page's frame waits for the main script to draw the first view (class "demarrage" on
  // the body); should that script never run, the frame is shown anyway once the page has loaded.
  window.addEventListener('load', function () {
    if (document.body) document.body.classList.remove('demarrage');
  }, { once: true });

  // --- The news <webview> becomes a sandboxed <iframe> (the article gets an opaque origin) ---
  var webview = document.querySelector('webview');
  if (webview) {
    var frame = document.createElement('iframe');
    if (webview.id) frame.id = webview.id;
    frame.className = webview.className;
    if (webview.title) frame.title = webview.title;
    frame.setAttribute('src', webview.getAttribute('src') || 'about:blank');
    frame.setAttribute('referrerpolicy', 'no-referrer');
    frame.setAttribute('sandbox', 'allow-scripts allow-popups');
    webview.parentNode.replaceChild(frame, webview);
  }

  // --- Window dragging ---
  // Regions styled -webkit-app-region are collected once, the property is removed from the
  // style sheets, and a mouse-down on a drag handle asks the window to start a drag.
  var dragSelectors = [];
  var noDragSelectors = [];

  function regionOf(rule) {
    var style = rule.style;
    if (!style) return '';
    var value = style.getPropertyValue('-webkit-app-region') || style.webkitAppRegion || '';
    return String(value).trim();
  }

  function collectRules(rules) {
    if (!rules) return;
    for (var i = 0; i < rules.length; i += 1) {
      var rule = rules[i];
      var region = regionOf(rule);
      if ((region === 'drag' || region === 'no-drag') && rule.selectorText &&
          keepSelector(rule.selectorText, region)) {
        rule.style.removeProperty('-webkit-app-region');
      }
      var nested = null;
      try {
        nested = rule.cssRules;
      } catch (err) {
        nested = null;
      }
      if (nested && nested.length) collectRules(nested);
    }
  }

  // Adds a rule's selector to its list when the document can query it; false otherwise.
  function keepSelector(selector, region) {
    try {
      document.querySelector(selector);
    } catch (err) {
      return false;  // a selector the engine cannot query keeps its property
    }
    (region === 'drag' ? dragSelectors : noDragSelectors).push(selector);
    return true;
  }

  // Engines without the property (WebKitGTK) drop it while parsing, so the rules are read from
  // the style sheet's own text instead; nothing of it is active in the rendered sheets then.
  function scanCssText(text) {
    var src = text.replace(/\/\*[\s\S]*?\*\//g, '');
    (function block(part) {
      var i = 0;
      while (i < part.length) {
        var open = part.indexOf('{', i);
        if (open < 0) return;
        var depth = 1;
        var j = open + 1;
        while (j < part.length && depth > 0) {
          if (part[j] === '{') depth += 1;
          else if (part[j] === '}') depth -= 1;
          j += 1;
        }
        var prelude = part.slice(i, open).trim();
        var body = part.slice(open + 1, j - 1);
        i = j;
        if (prelude.charAt(0) === '@' || body.indexOf('{') >= 0) {
          block(body);  // grouping rules: media queries, supports, layers
          continue;
        }
        var found = null;
        var re = /(?:^|;)\s*-webkit-app-region\s*:\s*(no-drag|drag)\s*(?:!important\s*)?(?=;|$)/gi;
        for (var m = re.exec(body); m; m = re.exec(body)) found = m[1].toLowerCase();
        if (found) keepSelector(prelude, found);
      }
    })(src);
  }

  function collectFromText() {
    var styles = document.querySelectorAll('style');
    for (var i = 0; i < styles.length; i += 1) scanCssText(styles[i].textContent || '');
    var links = document.querySelectorAll('link[rel~="stylesheet"][href]');
    for (var k = 0; k < links.length; k += 1) {
      try {
        if (links[k].sheet) void links[k].sheet.cssRules;  // another site's sheet: skipped
      } catch (err) {
        continue;
      }
      if (typeof fetch !== 'function') continue;
      fetch(links[k].href)
        .then(function (r) { return r.ok ? r.text() : ''; })
        .then(scanCssText)
        .catch(function () {});
    }
  }

  function collectDragRegions() {
    var sheets = document.styleSheets;
    var engineKnowsRegions = typeof CSS !== 'undefined' && typeof CSS.supports === 'function' &&
      CSS.supports('-webkit-app-region', 'drag');
    if (!engineKnowsRegions) {
      collectFromText();
      return;
    }
    for (var i = 0; i < sheets.length; i += 1) {
      var rules = null;
      try {
        rules = sheets[i].cssRules;
      } catch (err) {
        continue;  // another site's sheet: unreadable, skipped
      }
      collectRules(rules);
    }
  }

  function matchesAny(element, selectors) {
    for (var i = 0; i < selectors.length; i += 1) {
      try {
        if (element.matches(selectors[i])) return true;
      } catch (err) {
        // ignored: checked when collected
      }
    }
    return false;
  }

  // The nearest element with a rule decides; no-drag wins over drag on the same element.
  function isDragHandle(target) {
    for (var el = target; el && el.nodeType === 1; el = el.parentElement) {
      if (matchesAny(el, noDragSelectors)) return false;
      if (matchesAny(el, dragSelectors)) return true;
    }
    return false;
  }

  document.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || event.detail !== 1) return;
    var target = event.target && event.target.nodeType === 1 ? event.target : event.target && event.target.parentElement;
    if (!isDragHandle(target)) return;
    event.preventDefault();
    var pending;
    try {
      pending = api.startDragging();
    } catch (err) {
      console.error('[glisse]', err);
      return;
    }
    Promise.resolve(pending).catch(function (err) { console.error('[glisse]', err); });
  }, true);

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', collectDragRegions);
  } else {
    collectDragRegions();
  }
})();
