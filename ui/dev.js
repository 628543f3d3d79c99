// The team tab ("Instance Dev"): staff and invited testers pick a team instance, see the state of
// its pack and of its game server, and play it. A classic script run after the page modules; it
// reads the names they publish on `window` (js/partage.js) and offers `window.DevInstance` to
// the navigation, the profile display and the launch handlers.
//
// The tab only displays what the core decides: access, pack states and whether an instance may
// be played all come from the core, which checks the token again before any team launch.
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);

  const ACCENT = '#2fe0b0';
  const DEFAULT_ID = 'dev-summit';
  const STORE_KEY = 'dev_serveur';
  const PING_EVERY_MS = 60000;
  const RETRY_AFTER_MS = 30000;
  const LOG_LINES_FOLDED = 3;

  const ICONS = {
    'dev-summit': 'assets/logo_summit.png',
    'dev-summit184': 'assets/logo_summit.png',
    'dev-skyreach': 'assets/skyreach-logo-web.png',
  };
  const ICON_DEFAULT = 'assets/logo_summit.png';
  const JAVA_NAMES = { java21: 'Java 21 (Temurin)', java25: 'Java 25 (Temurin)' };
  const ROLE_NAMES = { FONDATEUR: 'Fondateur', 'ADMIN DEV': 'Admin dev' };
  const REFUSALS = ["Accès réservé à l'équipe.", 'Session expirée : reconnecte-toi.'];
  const PILLS = { 'non-publie': 'Pack non publié', refuse: 'Accès refusé', injoignable: 'Serveur de fichiers injoignable' };
  const MONTHS = ['janv.', 'févr.', 'mars', 'avr.', 'mai', 'juin', 'juil.', 'août', 'sept.', 'oct.', 'nov.', 'déc.'];

  const state = {
    token: null,
    acces: null,
    serveurs: [],
    pings: {},
    choisi: DEFAULT_ID,
    actif: false,
    enLancement: false,
    journalOuvert: false,
    minuteur: 0,
    erreur: null,
    // The pending retry of a passing refusal, and whether this tab moved the core's selected
    // instance (the game views take it back when the tab is left).
    relance: 0,
    instanceTouchee: false,
  };
  {
    const stored = window.store.get(STORE_KEY, DEFAULT_ID);
    state.choisi = typeof stored === 'string' && stored !== '' ? stored : DEFAULT_ID;
  }

  // ---------------------------------------------------------------------------------------------
  // Small rules

  const hasOwn = (o, k) => o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const text = (v) => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
  const count = (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.floor(v) : 0);
  const timeMs = (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null);
  const plural = (n, one, many) => n + ' ' + (n > 1 ? many : one);
  // A refused command reaches the page as its text (the shell) or as an Error (elsewhere).
  const errorText = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));

  const currentAccount = () => {
    const accounts = window.accounts || {};
    const id = window.currentServerId;
    return (hasOwn(accounts, id) && accounts[id]) || null;
  };
  const tokenOf = (account) =>
    account && typeof account.accessToken === 'string' && account.accessToken !== '' ? account.accessToken : null;

  const address = (s) => {
    const host = text(s.ip);
    const port = text(s.port);
    return host === '' ? '' : port === '' ? host : host + ':' + port;
  };

  // "à l'instant", then whole minutes, hours and days, truncated.
  function age(ms, now) {
    const d = Math.max(0, now - ms);
    if (d < 60000) return "à l'instant";
    if (d < 3600000) return 'il y a ' + Math.floor(d / 60000) + ' min';
    if (d < 86400000) return 'il y a ' + Math.floor(d / 3600000) + ' h';
    return 'il y a ' + Math.floor(d / 86400000) + ' j';
  }

  // Day, short month, hour and minute, in local time ("13 déc. 04:26").
  function dateLine(ms) {
    const d = new Date(ms);
    const two = (n) => String(n).padStart(2, '0');
    return d.getDate() + ' ' + MONTHS[d.getMonth()] + ' ' + two(d.getHours()) + ':' + two(d.getMinutes());
  }

  const chosen = () => state.serveurs.find((s) => s.id === state.choisi) || null;
  const anyLaunch = () => state.enLancement || window.isLaunching === true;

  function tagsOf(s) {
    const tags = Array.isArray(s.etiquettes) ? s.etiquettes.filter((t) => typeof t === 'string' && t !== '') : [];
    const resume = s.pack === 'publie' && isObject(s.resume) ? s.resume : null;
    const cobblemon = resume && typeof resume.cobblemon === 'string' && resume.cobblemon !== '' ? resume.cobblemon : null;
    if (cobblemon && !tags.some((t) => /cobblemon/i.test(t))) tags.splice(1, 0, 'Cobblemon ' + cobblemon);
    return tags;
  }

  function metaOf(s, now) {
    const pieces = [];
    if (text(s.dossier) !== '') pieces.push(text(s.dossier));
    const resume = isObject(s.resume) ? s.resume : null;
    if (s.pack === 'publie' && resume) {
      const mods = count(resume.mods);
      if (mods > 0) pieces.push(plural(mods, 'mod', 'mods'));
      const size = count(resume.tailleOctets);
      if (size > 0 && typeof window.formatSize === 'function') pieces.push(window.formatSize(size));
    }
    if (s.pack === 'aucun') pieces.push('jeu sans mods');
    const synced = timeMs(s.derniereSynchroMs);
    if (synced !== null) pieces.push('synchro ' + age(synced, now));
    else if (typeof s.pack === 'string' && s.pack !== 'non-publie') pieces.push(s.installe === true ? 'synchro inconnue' : 'à installer');
    return { line: pieces.join(' · '), pill: hasOwn(PILLS, s.pack) ? PILLS[s.pack] : null };
  }

  // The pack panel's lines: dated lines newest first, under a first "État" line when the pack
  // state has something to say.
  function logLines(s) {
    const dated = [];
    const resume = s.pack === 'publie' && isObject(s.resume) ? s.resume : null;
    if (resume && Array.isArray(resume.journal)) {
      for (const entry of resume.journal) {
        if (!isObject(entry) || timeMs(entry.ms) === null || typeof entry.texte !== 'string' || entry.texte.trim() === '') continue;
        dated.push({ ms: entry.ms, texte: entry.texte });
      }
    }
    if (resume && timeMs(resume.publieLe) !== null) {
      dated.push({ ms: resume.publieLe, texte: 'Pack publié (' + plural(count(resume.mods), 'mod', 'mods') + ')' });
    }
    const synced = timeMs(s.derniereSynchroMs);
    if (synced !== null) dated.push({ ms: synced, texte: 'Dernière synchro sur ce PC' });
    // Newest first; equal times keep their order.
    const lines = dated.map((l, i) => ({ ...l, i })).sort((a, b) => b.ms - a.ms || a.i - b.i);
    let etat = null;
    if (s.pack === 'non-publie' || s.pack === 'refuse' || s.pack === 'injoignable') etat = text(s.message) || PILLS[s.pack];
    else if (s.pack === 'aucun') etat = 'Jeu vanilla : rien à synchroniser';
    else if (s.pack === 'publie' && lines.length === 0) etat = 'Pack publié';
    else if (typeof s.pack !== 'string' && lines.length === 0) etat = 'Vérification du pack…';
    if (etat !== null) lines.unshift({ etat: true, texte: etat });
    return lines;
  }

  // ---------------------------------------------------------------------------------------------
  // Drawing

  function el(tag, className, content) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (content !== undefined) e.textContent = content;
    return e;
  }

  function drawTopStatus() {
    const list = state.serveurs;
    const answered = list.length > 0 && list.every((s) => hasOwn(state.pings, s.id) && isObject(state.pings[s.id]));
    const dot = $('dev-s-dot');
    dot.className = 'dev-dot';
    if (!answered) {
      $('dev-s-text').textContent = 'Vérification des serveurs dev…';
      return;
    }
    const online = list.filter((s) => state.pings[s.id].enLigne === true).length;
    if (online === 0) {
      $('dev-s-text').textContent = 'Aucun serveur dev joignable';
      dot.classList.add('offline');
    } else {
      $('dev-s-text').textContent = online + (online > 1 ? ' serveurs dev joignables' : ' serveur dev joignable');
      dot.classList.add('online');
    }
  }

  function pingOf(id) {
    const p = hasOwn(state.pings, id) && isObject(state.pings[id]) ? state.pings[id] : null;
    if (!p) return { state: 'attente', label: '…' };
    if (p.enLigne !== true) return { state: 'offline', label: 'hors ligne' };
    const ms = timeMs(p.ms);
    return { state: 'online', label: ms === null ? 'en ligne' : Math.round(ms) + ' ms', joueurs: timeMs(p.joueurs) };
  }

  function drawServers() {
    const box = $('dev-servers');
    box.replaceChildren(
      ...state.serveurs.map((s) => {
        const on = s.id === state.choisi;
        const b = el('button', on ? 'dev-server sfx-btn chosen' : 'dev-server sfx-btn');
        b.type = 'button';
        b.dataset.devId = s.id;
        b.setAttribute('aria-pressed', on ? 'true' : 'false');
        const radio = el('span', 'dev-radio');
        radio.setAttribute('aria-hidden', 'true');
        const icon = el('img', 'dev-server-icon');
        icon.alt = '';
        icon.src = hasOwn(ICONS, s.id) ? ICONS[s.id] : ICON_DEFAULT;
        const names = el('span', 'dev-server-names');
        names.append(el('span', 'dev-server-name', text(s.nom)), el('span', 'dev-server-sub', text(s.sousTitre)));
        const foot = el('span', 'dev-server-foot');
        const ping = pingOf(s.id);
        const pingEl = el('span', 'dev-server-ping ' + ping.state);
        pingEl.append(el('span', 'dev-dot ' + ping.state), el('span', '', ping.label));
        foot.append(el('span', 'dev-server-addr', address(s)), pingEl);
        b.append(radio, icon, names, foot);
        return b;
      }),
    );
  }

  function drawChosen(now) {
    const s = chosen();
    const play = $('dev-play');
    $('dev-logo').src = s && hasOwn(ICONS, s.id) ? ICONS[s.id] : ICON_DEFAULT;
    $('dev-name').textContent = s ? text(s.nom) : 'Aucune instance';
    $('dev-sub').textContent = s ? text(s.sousTitre) : '';
    const tags = s ? tagsOf(s) : [];
    $('dev-tags').replaceChildren(...tags.map((t, i) => el('span', i === tags.length - 1 ? 'chip accent' : 'chip', t)));

    $('dev-play-label').textContent = s ? 'JOUER · ' + text(s.nom) : 'JOUER';
    play.disabled = !s || s.jouable === false || anyLaunch();
    if (s && s.jouable === false && text(s.message) !== '') play.title = text(s.message);
    else play.removeAttribute('title');
    $('dev-folder').disabled = !s;
    $('dev-settings').disabled = !s || anyLaunch();

    const meta = $('dev-meta');
    meta.replaceChildren();
    if (s) {
      const m = metaOf(s, now);
      const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      svg.setAttribute('viewBox', '0 0 24 24');
      svg.setAttribute('aria-hidden', 'true');
      const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
      path.setAttribute('d', 'M3 6.5A1.5 1.5 0 0 1 4.5 5h4.8l2 2.2h8.2A1.5 1.5 0 0 1 21 8.7v9.8a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z');
      svg.append(path);
      meta.append(svg, el('span', 'dev-meta-text', m.line));
      if (m.pill) meta.append(el('span', 'dev-pill warn', m.pill));
    }

    drawServerPanel(s);
    drawLog(s);
    drawRoles();
  }

  function drawServerPanel(s) {
    const pill = $('dev-ping');
    const facts = $('dev-facts');
    facts.replaceChildren();
    if (!s) {
      pill.className = 'dev-ping-pill';
      pill.textContent = '…';
      return;
    }
    const ping = pingOf(s.id);
    pill.className = 'dev-ping-pill ' + ping.state;
    if (ping.state === 'online') {
      pill.textContent = 'en ligne' + (ping.joueurs !== null && ping.joueurs !== undefined ? ' · ' + plural(Math.floor(ping.joueurs), 'joueur', 'joueurs') : '');
    } else {
      pill.textContent = ping.label;
    }
    const acces = state.acces || {};
    let accesText = '';
    if (acces.via === 'testeur') accesText = 'Testeur invité';
    else if (acces.via === 'role') accesText = hasOwn(ROLE_NAMES, acces.role) ? ROLE_NAMES[acces.role] : text(acces.role);
    const java = text(s.java);
    const rows = [
      ['Minecraft', text(s.version)],
      ['Java', hasOwn(JAVA_NAMES, java) ? JAVA_NAMES[java] : java],
      ['Dossier de jeu', text(s.dossier)],
      ['Connexion directe', address(s)],
      ['Accès', accesText],
    ];
    for (const [label, value] of rows) {
      const row = el('div', 'dev-fact');
      row.append(el('dt', '', label), el('dd', '', value));
      facts.append(row);
    }
  }

  function drawLog(s) {
    const list = $('dev-log');
    const toggle = $('dev-log-toggle');
    const lines = s ? logLines(s) : [];
    const shown = state.journalOuvert ? lines : lines.slice(0, LOG_LINES_FOLDED);
    list.replaceChildren(
      ...shown.map((l) => {
        const li = el('li', l.etat ? 'dev-log-line etat' : 'dev-log-line');
        li.append(el('span', 'dev-log-when', l.etat ? 'État' : dateLine(l.ms)), el('span', 'dev-log-text', l.texte));
        return li;
      }),
    );
    toggle.hidden = lines.length <= LOG_LINES_FOLDED;
    toggle.textContent = state.journalOuvert ? 'Réduire ‹' : 'Journal ›';
    toggle.setAttribute('aria-expanded', state.journalOuvert ? 'true' : 'false');
  }

  function drawRoles() {
    const acces = state.acces || {};
    const testeurs = typeof acces.testeurs === 'number' && Number.isFinite(acces.testeurs) ? count(acces.testeurs) : null;
    const chips = [
      { label: 'Fondateur', lit: acces.via === 'role' && acces.role === 'FONDATEUR' },
      { label: 'Admin dev', lit: acces.via === 'role' && acces.role === 'ADMIN DEV' },
      {
        label: testeurs === null ? 'Testeurs invités' : testeurs > 0 ? '+ ' + plural(testeurs, 'testeur', 'testeurs') : 'Aucun testeur invité',
        lit: acces.via === 'testeur',
      },
    ];
    $('dev-roles').replaceChildren(
      ...chips.map((c) => {
        const chip = el('span', c.lit ? 'dev-role lit' : 'dev-role', c.label);
        if (c.lit) chip.setAttribute('aria-current', 'true');
        return chip;
      }),
    );
  }

  function draw() {
    const now = Date.now();
    drawServers();
    drawTopStatus();
    drawChosen(now);
  }
  const redrawIfShown = () => {
    if (state.actif) draw();
  };

  // ---------------------------------------------------------------------------------------------
  // Access, refresh and ping

  function showSection() {
    $('rail-equipe').hidden = !state.acces;
  }

  // Access withdrawn or never given: the section goes, and so does a team-only tab on screen.
  function leaveTeamTabs() {
    const onTeamTab = state.actif || $('tab-clicker').classList.contains('active');
    if (onTeamTab && typeof window.changerOnglet === 'function') window.changerOnglet('accueil');
  }

  function withdraw() {
    state.acces = null;
    showSection();
    leaveTeamTabs();
  }

  const validServers = (list) => (Array.isArray(list) ? list.filter((s) => isObject(s) && typeof s.id === 'string' && s.id !== '') : []);

  function surProfil(account) {
    const token = tokenOf(account);
    if (token === state.token) return; // one request per token
    state.token = token;
    state.acces = null;
    state.serveurs = [];
    state.pings = {};
    state.erreur = null;
    clearTimeout(state.relance);
    state.relance = 0;
    showSection();
    leaveTeamTabs();
    if (!token) return;
    window.ipcRenderer
      .invoke('dev-acces', { token })
      .then((r) => {
        if (state.token !== token) return; // an answer for an earlier account
        if (isObject(r) && r.allowed === true) {
          state.acces = r;
          state.serveurs = validServers(r.catalogue);
          if (!state.serveurs.some((s) => s.id === state.choisi)) {
            state.choisi = DEFAULT_ID;
            window.store.set(STORE_KEY, DEFAULT_ID);
          }
        } else if (isObject(r) && r.transitoire === true) {
          state.relance = setTimeout(() => {
            state.relance = 0;
            if (state.token !== token) return;
            state.token = null;
            surProfil(currentAccount());
          }, RETRY_AFTER_MS);
        }
        showSection();
        if (!state.acces) {
          leaveTeamTabs();
          return;
        }
        if (state.actif) {
          draw();
          refresh();
          ping();
        }
      })
      .catch(() => {
        if (state.token !== token) return;
        withdraw();
      });
  }

  function refresh() {
    const token = state.token;
    if (!token) return Promise.resolve();
    return window.ipcRenderer
      .invoke('dev-infos', { token })
      .then((r) => {
        if (state.token !== token || !isObject(r)) return;
        if (Array.isArray(r.serveurs)) state.serveurs = validServers(r.serveurs);
        if (isObject(r.acces) && state.acces) state.acces = { ...state.acces, ...r.acces };
        state.erreur = null;
        redrawIfShown();
      })
      .catch((e) => {
        if (state.token !== token) return;
        const message = errorText(e);
        if (REFUSALS.includes(message)) {
          withdraw();
          return;
        }
        state.erreur = message; // the last data stay on screen
        redrawIfShown();
      });
  }

  function ping() {
    const token = state.token;
    if (!token) return Promise.resolve();
    return window.ipcRenderer
      .invoke('dev-ping', { token })
      .then((r) => {
        if (state.token !== token || !isObject(r)) return;
        state.pings = r;
        redrawIfShown();
      })
      .catch(() => {});
  }

  function startTimer() {
    clearInterval(state.minuteur);
    state.minuteur = setInterval(() => {
      if (!document.hidden) ping();
    }, PING_EVERY_MS);
  }
  function stopTimer() {
    clearInterval(state.minuteur);
    state.minuteur = 0;
  }

  // ---------------------------------------------------------------------------------------------
  // Opening and leaving

  function ouvrir() {
    state.actif = true;
    for (const v of document.querySelectorAll('.views > .view')) v.classList.toggle('active', v.id === 'tab-dev');
    $('crumb-current').textContent = 'Instance Dev';
    document.documentElement.style.setProperty('--accent', ACCENT);
    draw();
    refresh();
    ping();
    startTimer();
  }

  function quitter() {
    if (!state.actif) return;
    state.actif = false;
    stopTimer();
    const games = window.serversInfo || {};
    const game = hasOwn(games, window.currentServerId) ? games[window.currentServerId] : null;
    if (game) document.documentElement.style.setProperty('--accent', game.accent);
    // The settings dialog and the core's selected instance go back to the current game.
    if (state.instanceTouchee && game) {
      state.instanceTouchee = false;
      window.ipcRenderer.send('change-instance', window.currentServerId);
      $('settings-sub').textContent = 'Réglages de ' + game.name;
      if (typeof window.onServerChanged === 'function') window.onServerChanged(window.currentServerId);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Choosing, buttons and the launch

  function choisir(id) {
    if (anyLaunch() || id === state.choisi || !state.serveurs.some((s) => s.id === id)) return;
    state.choisi = id;
    window.store.set(STORE_KEY, id);
    state.journalOuvert = false;
    window.ipcRenderer.send('change-instance', id);
    state.instanceTouchee = true;
    draw();
  }

  function ouvrirDossier() {
    const s = chosen();
    if (s) window.ipcRenderer.send('open-game-folder', { instanceId: s.id });
  }

  function ouvrirReglages() {
    const s = chosen();
    if (!s || anyLaunch()) return;
    window.ipcRenderer.send('change-instance', s.id);
    state.instanceTouchee = true;
    // The page's own settings button opens the dialog (focus, inert background, Escape).
    $('rail-settings').click();
    $('settings-sub').textContent = 'Réglages de ' + text(s.nom);
    // Team packs have no optional mods.
    const mods = $('optional-mods');
    mods.classList.remove('error');
    mods.textContent = 'Aucun mod optionnel pour ce serveur.';
  }

  function setSteps(step) {
    const order = ['java', 'files', 'launch'];
    const at = order.indexOf(step);
    for (const e of document.querySelectorAll('#dev-progress .step')) {
      const i = order.indexOf(e.dataset.step);
      e.classList.toggle('done', i < at);
      e.classList.toggle('active', i === at);
    }
  }

  function setProgress(percent, status) {
    $('dev-fill').style.width = percent + '%';
    $('dev-bar').setAttribute('aria-valuenow', String(Math.round(percent)));
    $('dev-pct').textContent = Math.round(percent) + ' %';
    $('dev-status').textContent = status;
  }

  function lancer() {
    const s = chosen();
    if (!s || s.jouable === false || anyLaunch()) return;
    const account = currentAccount();
    if (!account) {
      if (typeof window.openLoginModal === 'function') window.openLoginModal();
      return;
    }
    state.enLancement = true;
    // The main page's launch flags: one launch at a time, and a team launch counts no play time.
    window.isLaunching = true;
    window.launchEndHandled = false;
    window.launchedServerId = null;
    window.launchStartedAt = Date.now();

    const box = $('dev-progress');
    box.classList.remove('error');
    box.hidden = false;
    setProgress(0, s.installe === true ? 'Vérification des fichiers…' : "Préparation de l'installation…");
    setSteps('files');
    try {
      if (window.bgm) window.bgm.pause();
    } catch {
      /* no music to pause */
    }
    window.ipcRenderer.send('launch-game', {
      instanceId: s.id,
      username: text(account.username),
      ram: window.selectedRam,
      lowSpec: false,
      optionalMods: {},
      accessToken: tokenOf(account) || '',
    });
    draw();
  }

  function stepFor(type) {
    const t = String(type || '').toLowerCase();
    if (t.includes('java')) return 'java';
    if (t.includes('fichiers') || t.includes('prêt') || t.includes('téléchargement (')) return 'files';
    return 'launch';
  }

  function surProgression(type, percent) {
    if (!state.enLancement) return;
    const box = $('dev-progress');
    box.classList.remove('error');
    box.hidden = false;
    const pct = typeof percent === 'number' && Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
    setSteps(stepFor(type));
    setProgress(pct, String(type || ''));
  }

  function surErreur(message) {
    if (!state.enLancement) return;
    const box = $('dev-progress');
    box.hidden = false;
    box.classList.add('error');
    $('dev-status').textContent = String(message);
    $('dev-fill').style.width = '100%';
    $('dev-pct').textContent = '';
  }

  function surReinit() {
    if (!state.enLancement) return;
    state.enLancement = false;
    const box = $('dev-progress');
    box.hidden = true;
    box.classList.remove('error');
    if (state.actif) {
      draw();
      refresh();
    }
  }

  // ---------------------------------------------------------------------------------------------

  $('dev-servers').addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('[data-dev-id]') : null;
    if (b) choisir(b.dataset.devId);
  });
  $('dev-play').addEventListener('click', lancer);
  $('dev-folder').addEventListener('click', ouvrirDossier);
  $('dev-settings').addEventListener('click', ouvrirReglages);
  $('dev-log-toggle').addEventListener('click', () => {
    state.journalOuvert = !state.journalOuvert;
    drawLog(chosen());
  });

  window.DevInstance = Object.freeze({
    accessible: () => !!state.acces,
    enLancement: () => state.enLancement,
    surProfil,
    ouvrir,
    quitter,
    surProgression,
    surErreur,
    surReinit,
  });
})();
