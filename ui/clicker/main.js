// Glimmerfold's page: builds the lists, restores options and the save, runs the logic every 100 ms
// and the display loop on animation frames, and turns the rules' results into pictures, motion and
// sound. The rules themselves live in regles.js.
import * as R from './regles.js';
import { formatNumber, formatDuration } from './format.js';
import { ART } from './art.js';
import { openStorage } from './stockage.js';
import { createEffects, createFloaters } from './effets.js';
import { createSound } from './sons.js';

const $ = (id) => document.getElementById(id);
const now = () => Date.now();
const random = () => Math.random();

// ---------------------------------------------------------------- writes only on change

function setText(el, text) {
  if (el.__text !== text) {
    el.textContent = text;
    el.__text = text;
  }
}
function setStyle(el, prop, value) {
  const key = '__s_' + prop;
  if (el[key] !== value) {
    el.style[prop] = value;
    el[key] = value;
  }
}
function setClass(el, cls, on) {
  const key = '__c_' + cls;
  if (el[key] !== on) {
    el.classList.toggle(cls, on);
    el[key] = on;
  }
}
function setDisabled(el, off) {
  if (el.__dis !== off) {
    el.disabled = off;
    el.__dis = off;
  }
}
function setHidden(el, hidden) {
  if (el.__hid !== hidden) {
    el.hidden = hidden;
    el.__hid = hidden;
  }
}
// Bars move by steps of 1/256 of their length (under a pixel on these cards), so a slowly
// filling bar repaints a few times a second at most.
const setBar = (el, f) => setStyle(el, 'transform', `scaleX(${(Math.round(Math.max(0, Math.min(1, f)) * 256) / 256).toFixed(4)})`);

// ---------------------------------------------------------------- options

const OPT_DEFAULTS = { sound: true, volume: 0.7, music: false, shake: true, flash: true, reduced: 'auto', numbers: 'short' };
let opts = { ...OPT_DEFAULTS };
let store = null;
const systemReduced = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : { matches: false };
const reduced = () => (opts.reduced === 'auto' ? systemReduced.matches : opts.reduced === 'on');
const fmt = (n) => formatNumber(n, opts.numbers);

function loadOptions() {
  let o = null;
  try {
    o = JSON.parse(store.get('rae_opts') || 'null');
  } catch {
    o = null;
  }
  opts = { ...OPT_DEFAULTS };
  if (o && typeof o === 'object') {
    for (const k of Object.keys(OPT_DEFAULTS)) if (typeof o[k] === typeof OPT_DEFAULTS[k]) opts[k] = o[k];
  }
  opts.volume = Math.min(1, Math.max(0, opts.volume));
  if (!['auto', 'on', 'off'].includes(opts.reduced)) opts.reduced = 'auto';
  if (!['short', 'full'].includes(opts.numbers)) opts.numbers = 'short';
}
const saveOptions = () => store.set('rae_opts', JSON.stringify(opts));

// ---------------------------------------------------------------- game state

let g = null;
const sound = createSound();
let fx = null;
let floaters = null;
let mode = 1;
let board = 'week';
let tabName = 'gardiens';
let lastRank = 0;
const view = { bank: 0, bump: 0, prodBump: 0, comboBump: 0, trauma: 0, flash: 0, hitStop: 0, lastRefuse: 0 };
const layout = { w: 0, h: 0, pika: { x: 0, y: 0 }, counter: { x: 0, y: 0 } };

function save() {
  if (!g) return;
  g.s.seen = now();
  store.set('rae_mockup2c', JSON.stringify(g.s));
}
function srvRecord() {
  try {
    const r = JSON.parse(store.get('rae_srv') || 'null');
    return r && typeof r === 'object' ? r : null;
  } catch {
    return null;
  }
}
const setSrv = (record) => store.set('rae_srv', JSON.stringify(record));

// ---------------------------------------------------------------- messages

let bannerTimer = 0;
function banner(text) {
  const el = $('banner');
  el.textContent = text;
  setHidden(el, false);
  clearTimeout(bannerTimer);
  bannerTimer = setTimeout(() => setHidden(el, true), 2800);
}
let toastTimer = 0;
function toast(text, bad = false) {
  const el = $('toast');
  el.textContent = text;
  el.classList.toggle('bad', bad);
  setHidden(el, false);
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => setHidden(el, true), 2600);
}
function refuse(el, text) {
  toast(text, true);
  sound.play('deny');
  if (el) {
    el.classList.remove('shake-x');
    void el.offsetWidth; // restart the animation (an event handler, not a frame)
    el.classList.add('shake-x');
  }
}
const achQueue = [];
let achShowing = false;
function nextAchievement() {
  const el = $('ach-toast');
  const a = achQueue.shift();
  if (!a) {
    achShowing = false;
    setHidden(el, true);
    return;
  }
  achShowing = true;
  el.textContent = '🏅 Succès : ' + a.name + ' (+0,5 % de production)';
  setHidden(el, false);
  sound.play('achievement');
  setTimeout(nextAchievement, achQueue.length ? 1800 : 3800);
}

// ---------------------------------------------------------------- modal, options panel

let modalOpen = false;
function openModal(title, text, actions) {
  $('modal-title').textContent = title;
  $('modal-text').textContent = text;
  const box = $('modal-actions');
  box.textContent = '';
  for (const [label, fn] of actions) {
    const b = document.createElement('button');
    b.className = 'btn';
    b.type = 'button';
    b.textContent = label;
    b.addEventListener('click', () => {
      closeModal();
      if (fn) fn();
    });
    box.appendChild(b);
  }
  $('modal').hidden = false;
  modalOpen = true;
  sound.play('open');
  box.lastChild?.focus();
}
function closeModal() {
  $('modal').hidden = true;
  modalOpen = false;
  sound.play('close');
}
function openOptions(open) {
  $('options').hidden = !open;
  sound.play(open ? 'open' : 'close');
  if (open) $('opt-sound').focus();
}
function showOptions() {
  $('opt-sound').checked = opts.sound;
  $('opt-volume').value = String(opts.volume);
  $('opt-music').checked = opts.music;
  $('opt-shake').checked = opts.shake;
  $('opt-flash').checked = opts.flash;
  $('opt-reduced').value = opts.reduced;
  $('opt-numbers').value = opts.numbers;
}
function applyOptions() {
  document.documentElement.classList.toggle('reduced', reduced());
  sound.setEnabled(opts.sound);
  sound.setVolume(opts.volume);
  sound.setMusic(opts.music);
}

// ---------------------------------------------------------------- building the lists

const shopRows = [];
const achCells = [];
const perkRows = [];
const powerRows = [];
function build() {
  const shop = $('shop');
  R.GUARDIANS.forEach((gd, i) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'g-row';
    b.dataset.g = String(i);
    b.innerHTML = '<img alt=""><div><div class="name"></div><div class="cost"></div></div><div class="owned"></div>';
    b.querySelector('img').src = ART[gd.id];
    shop.appendChild(b);
    shopRows.push({ b, name: b.querySelector('.name'), cost: b.querySelector('.cost'), owned: b.querySelector('.owned') });
  });
  const grid = $('ach-grid');
  for (const a of R.ACHIEVEMENTS) {
    const c = document.createElement('div');
    c.className = 'ach';
    c.tabIndex = 0;
    c.dataset.ach = a.id;
    c.textContent = '?';
    grid.appendChild(c);
    achCells.push(c);
  }
  const perks = $('perks');
  for (const p of R.PERKS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'perk';
    b.dataset.perk = p.id;
    b.innerHTML = '<span></span><b></b>';
    b.firstChild.textContent = p.name;
    b.lastChild.textContent = p.cost + ' 💎';
    perks.appendChild(b);
    perkRows.push(b);
  }
  const powers = $('powers');
  R.POWERS.forEach((p, k) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'power';
    b.dataset.power = String(k);
    b.innerHTML = '<span></span><b></b>';
    b.firstChild.textContent = p.name;
    b.lastChild.textContent = p.cost + ' ⚡';
    powers.appendChild(b);
    powerRows.push(b);
  });
  const slots = $('parasites');
  for (let k = 0; k < 8; k++) {
    const a = (k / 8) * Math.PI * 2 - Math.PI / 2;
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'parasite';
    b.dataset.slot = String(k);
    b.hidden = true;
    b.setAttribute('aria-label', 'Nosferapti : éclate-le');
    b.style.left = `calc(50% + ${Math.round(Math.cos(a) * 120)}px)`;
    b.style.top = `calc(42% + ${Math.round(Math.sin(a) * 96)}px)`;
    const img = document.createElement('img');
    img.src = ART.zubat;
    img.alt = '';
    b.appendChild(img);
    slots.appendChild(b);
  }
  $('pika-img').src = ART.pikachu;
}

// ---------------------------------------------------------------- displays

function refreshTop() {
  const s = g.s;
  const ps = R.perSecond(g);
  setText($('prod'), 'Production : ' + fmt(ps) + ' /s');
  setText($('shard-val'), fmt(s.earned - s.spent));
  setText($('clicks-val'), fmt(s.clicks));
  setText($('lump-val'), String(s.lump.n) + (R.candyRipe(s, now()) ? ' ✨' : ''));
  const sleeping = R.sleeping(g);
  setClass($('pika'), 'asleep', sleeping);
  // Steady production moves the counter from here, one write per tick at most; larger jumps
  // (strokes, catches, purchases) are eased by the display loop. An idle page thus runs no frames.
  const diff = s.e - view.bank;
  if (diff !== 0) {
    if (!rafId && diff > 0 && diff <= ps * 0.15 + 1e-9) {
      view.bank = s.e;
      setText($('bank'), fmt(view.bank));
    } else wake();
  }
}

function refreshShop() {
  const s = g.s;
  shopRows.forEach((row, i) => {
    const shown = R.guardianShown(s, i);
    const gd = R.GUARDIANS[i];
    const k = R.buyQuantity(s, i, mode);
    const cost = R.costOf(s, i, k);
    setText(row.name, shown ? gd.name + (k > 1 ? ' ×' + k : '') : '???');
    setText(row.cost, shown ? fmt(cost) + ' ⚡' : '');
    setClass(row.cost, 'dear', cost > s.e);
    setText(row.owned, s.owned[i] ? String(s.owned[i]) : '');
    setClass(row.b, 'hidden-g', !shown);
    setDisabled(row.b, !shown);
  });
  const ups = R.shownUpgrades(s);
  const key = ups.map((u) => u.id).join(',');
  const grid = $('ups-grid');
  if (grid.__key !== key) {
    grid.__key = key;
    grid.textContent = '';
    for (const u of ups) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'up';
      b.dataset.up = u.id;
      if (u.kind === 'tier') {
        const img = document.createElement('img');
        img.src = ART[R.GUARDIANS[u.g].id];
        img.alt = '';
        b.appendChild(img);
      } else b.textContent = { stroke: '👆', syn: '∞', badge: '🏅' }[u.kind];
      b.setAttribute('aria-label', u.name);
      grid.appendChild(b);
    }
  }
  let affordable = 0;
  for (const b of grid.children) {
    const ok = R.UPGRADE_BY_ID.get(b.dataset.up).cost <= s.e;
    if (ok) affordable++;
    setClass(b, 'ok', ok);
    setClass(b, 'dear', !ok);
  }
  setText($('ups-count'), ups.length ? `${ups.length} disponible${ups.length > 1 ? 's' : ''} · ${affordable} à portée` : 'Aucune amélioration disponible');
  setDisabled($('buy-all'), affordable === 0);
}

function refreshCards() {
  const s = g.s;
  R.refreshKeys(g);
  const d = s.day;
  setText($('daily-text'), d.claimed ? 'Défi réussi ! Reviens demain.' : `Produire ${fmt(d.goal)} ⚡ aujourd'hui : ${Math.floor((Math.min(d.made, d.goal) / d.goal) * 100)} %`);
  setBar($('daily-bar'), d.goal ? d.made / d.goal : 0);
  setDisabled($('daily-btn'), d.claimed || d.made < d.goal);
  setClass($('daily-btn'), 'ready', !d.claimed && d.made >= d.goal);
  const total = R.shardsTotal(s);
  const offer = total - s.earned;
  const nextAt = (s.earned + 1) ** 3 * R.C.EVO_UNIT;
  const life = s.life + R.pendingParasites(s);
  setText($('evo-text'), offer >= 1 ? `Évoluer maintenant : +${offer} 💎 éclat${offer > 1 ? 's' : ''}` : `Prochain éclat à ${fmt(nextAt)} ⚡ produites au total`);
  setBar($('evo-bar'), offer >= 1 ? 1 : life / nextAt);
  setDisabled($('evo-btn'), offer < 1);
  setClass($('evo-btn'), 'ready', offer >= 1);
}

function refreshSlow() {
  const s = g.s;
  const fresh = R.checkAchievements(s);
  if (fresh.length) {
    achQueue.push(...fresh);
    if (!achShowing) nextAchievement();
    if (tabName !== 'succes') setClass(document.querySelector('[data-tab="succes"]'), 'has-news', true);
  }
  setClass(document.querySelector('[data-tab="eclats"]'), 'has-news', tabName !== 'eclats' && R.perkAffordable(s));
  // ranch
  const ranch = $('ranch');
  const key = s.owned.map((n) => (n > 0 ? 1 : 0)).join('');
  if (ranch.__key !== key) {
    ranch.__key = key;
    ranch.textContent = '';
    s.owned.forEach((n, i) => {
      if (!n) return;
      const d = document.createElement('div');
      d.className = 'ranch-item';
      d.dataset.g = String(i);
      d.innerHTML = '<img alt=""><b></b>';
      d.firstChild.src = ART[R.GUARDIANS[i].id];
      ranch.appendChild(d);
    });
  }
  for (const d of ranch.children) {
    const i = Number(d.dataset.g);
    setText(d.lastChild, String(s.owned[i]));
    setClass(d, 'hot', R.guardianMult(s, i) >= 2);
  }
  // achievements
  let got = 0;
  achCells.forEach((c, k) => {
    const on = s.ach[R.ACHIEVEMENTS[k].id] === true;
    if (on) got++;
    setClass(c, 'got', on);
    setText(c, on ? '🏅' : '?');
  });
  setText($('ach-count'), `${got} / ${R.ACHIEVEMENTS.length} succès · +${String((got * 0.5).toFixed(1)).replace('.', ',')} % de production`);
  // perks
  setText($('perk-head'), `${s.earned - s.spent} 💎 à dépenser · ${s.earned} gagnés au total (+${s.earned * 3} % de production)`);
  for (const b of perkRows) {
    const p = R.PERKS.find((x) => x.id === b.dataset.perk);
    setClass(b, 'got', s.pu[p.id] === true);
    setDisabled(b, s.pu[p.id] === true);
  }
  // powers
  const unlocked = R.powersUnlocked(s);
  setText($('powers-lock'), unlocked ? '' : 'Les pouvoirs se débloquent avec le premier Lucario ou la première évolution.');
  const max = R.manaMax(s);
  setText($('mana-text'), `Énergie ${Math.floor(s.mana)} / ${max}`);
  setBar($('mana-bar'), s.mana / max);
  powerRows.forEach((b, k) => setDisabled(b, !unlocked || s.mana < R.POWERS[k].cost));
  refreshDragon();
  refreshStats();
  refreshBonuses();
  if (tooltipTarget) showTooltip(tooltipTarget);
}

function refreshDragon() {
  const s = g.s;
  const el = $('dragon');
  const next = R.DRAGON[s.dr.lvl];
  const key = `${s.dr.lvl}:${next ? s.e >= next.cost : ''}`;
  if (el.__key !== key) {
    el.__key = key;
    el.textContent = '';
    const img = document.createElement('img');
    img.src = s.dr.lvl >= 4 ? ART.dragonite : ART.dratini;
    img.alt = '';
    const info = document.createElement('div');
    const title = document.createElement('div');
    title.textContent = s.dr.lvl ? `Niveau ${s.dr.lvl} : ${R.DRAGON[s.dr.lvl - 1].name}` : "Pas encore de dragon";
    info.appendChild(title);
    if (next) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn';
      b.id = 'dragon-buy';
      b.textContent = `${next.name} : ${fmt(next.cost)} ⚡` + (next.sacrifice >= 0 ? ` + 50 ${R.GUARDIANS[next.sacrifice].name}` : '');
      info.appendChild(b);
    }
    el.append(img, info);
    const auras = $('auras');
    auras.textContent = '';
    R.AURAS.forEach((a, i) => {
      if (!R.auraAllowed(s, i)) return;
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'aura-btn' + (s.dr.aura === i ? ' on' : '');
      b.dataset.aura = String(i);
      b.innerHTML = '<span></span><span class="small"></span>';
      b.firstChild.textContent = a.name;
      b.lastChild.textContent = a.desc;
      auras.appendChild(b);
    });
  }
}

function refreshStats() {
  if (tabName !== 'stats') return;
  const s = g.s;
  const rows = [
    ['Temps de jeu', formatDuration(s.secs * 1000)],
    ['Production', fmt(R.perSecond(g)) + ' /s'],
    ['Record de production', fmt(s.maxPs) + ' /s'],
    ['Produit cette partie', fmt(s.run)],
    ['Produit au total', fmt(s.life)],
    ['Caresses', fmt(s.clicks)],
    ['Valeur d\'une caresse', fmt(R.clickValue(g))],
    ['Caresses comptées (10 s)', String(R.clickRate(g).toFixed(1)).replace('.', ',') + ' /s'],
    ['Caresses ignorées', fmt(g.gate.ignored)],
    ['Meilleur combo', String(s.maxCombo)],
    ['Pokéballs dorées', fmt(s.golds)],
    ['Nosferapti éclatés', fmt(s.wrPopped)],
    ['Pouvoirs lancés', fmt(s.spells)],
    ['Évolutions', String(s.evos)],
    ['Bonbons rares récoltés', String(s.lump.got)],
    ['Plus longue absence', formatDuration(s.awayMax * 1000)],
    ['Alertes', String(s.sus)],
    ['Version', R.VERSION],
  ];
  const dl = $('stats');
  if (dl.children.length !== rows.length * 2) {
    dl.textContent = '';
    for (let k = 0; k < rows.length; k++) dl.append(document.createElement('dt'), document.createElement('dd'));
  }
  rows.forEach(([k, v], j) => {
    setText(dl.children[j * 2], k);
    setText(dl.children[j * 2 + 1], v);
  });
}

function refreshBonuses() {
  const el = $('bonuses');
  const t = now();
  const list = [...g.bonuses.values()].map((b) => `${b.name} · ${Math.ceil((b.end - t) / 1000)} s`);
  const key = list.join('|');
  if (el.__key === key) return;
  el.__key = key;
  el.textContent = '';
  for (const text of list) {
    const d = document.createElement('span');
    d.className = 'bonus';
    d.textContent = text;
    el.appendChild(d);
  }
}

function refreshRanking() {
  const s = g.s;
  const t = now();
  const rows = R.ranking(s, t, 'week');
  const me = rows.find((r) => r.me);
  if (lastRank && me.rank < lastRank) {
    const passed = rows[me.rank]; // the one just below now
    if (passed) banner('Tu dépasses ' + passed.name + ' ! Tu passes n°' + me.rank + ' cette semaine.');
  }
  lastRank = me.rank;
  if (!s.rankBest || me.rank < s.rankBest) s.rankBest = me.rank;
  setText($('rank-val'), 'n°' + me.rank);
  if (tabName === 'classement') drawBoard();
}
function drawBoard() {
  const s = g.s;
  const rows = R.ranking(s, now(), board);
  const list = $('rank-list');
  const key = rows.map((r) => r.name + r.value).join();
  if (list.__key !== key) {
    list.__key = key;
    list.textContent = '';
    for (const r of rows) {
      const li = document.createElement('li');
      li.className = r.me ? 'me' : '';
      li.textContent = `${r.name} · ${board === 'week' ? fmt(r.value) + ' ⚡' : board === 'shards' ? r.value + ' 💎' : r.value + ' 🏅'}`;
      list.appendChild(li);
    }
  }
  const warn = $('rank-warn');
  setHidden(warn, s.sus === 0);
  setText(warn, `${s.sus} alerte${s.sus > 1 ? 's' : ''} : la récompense de la semaine est retenue pour vérification.`);
}

const NEWS = [
  { text: 'Le ranch se réveille : les Magicarpe font des ronds dans l\'eau.' },
  { text: 'Rumeur : une Pokéball dorée aurait été vue près de la clôture.' },
  { text: 'Conseil : varie le rythme, Pikachu déteste les métronomes.' },
  { text: 'Les Taupiqueur ont creusé un tunnel jusqu\'au village voisin.', when: (s) => s.owned[1] > 0 },
  { text: 'Évoli hésite encore entre cinq carrières.', when: (s) => s.owned[2] > 0 },
  { text: 'Bulbizarre réclame plus de soleil sur le ranch.', when: (s) => s.owned[3] > 0 },
  { text: 'Noarfang a encore veillé toute la nuit.', when: (s) => s.owned[4] > 0 },
  { text: 'Bekipan livre un colis mystérieux… plein d\'étincelles.', when: (s) => s.owned[5] > 0 },
  { text: 'Personne n\'ose regarder sous le déguisement de Mimiqui.', when: (s) => s.owned[6] > 0 },
  { text: 'Lucario médite : de l\'énergie se concentre pour tes pouvoirs.', when: (s) => s.owned[7] > 0 },
  { text: 'Ronflex bloque le chemin. Personne ne s\'en plaint, il produit.', when: (s) => s.owned[8] > 0 },
  { text: 'Un Nosferapti rôde : éclate-le pour récupérer ce qu\'il a mangé.', when: (s) => s.wr.length > 0 },
  { text: 'Le dragon du ranch grandit à vue d\'œil.', when: (s) => s.dr.lvl > 0 },
  { text: 'Astuce : les bonbons rares mûrissent même quand tu n\'es pas là.' },
  { text: 'Le classement de la semaine repart à zéro le lundi.' },
  { text: 'Mew a été aperçu… ou était-ce un reflet ?', when: (s) => s.owned[15] > 0 },
];
let newsIndex = 0;
function nextNews() {
  const pool = NEWS.filter((n) => !n.when || n.when(g.s));
  newsIndex = (newsIndex + 1) % pool.length;
  setText($('news'), pool[newsIndex].text);
}

// ---------------------------------------------------------------- tooltip

let tooltipTarget = null;
function tipFor(el) {
  const s = g.s;
  if (el.dataset.g !== undefined && el.classList.contains('g-row')) {
    const i = Number(el.dataset.g);
    if (!R.guardianShown(s, i)) return '???\nContinue à produire pour le découvrir.';
    const gd = R.GUARDIANS[i];
    const each = R.guardianPs(g, i) / Math.max(1, s.owned[i]);
    return `<b>${gd.name}</b> (niveau ${s.lvl[i]})\n${gd.desc}\nChacun produit ${fmt(s.owned[i] ? each : gd.ps * R.guardianMult(s, i) * R.globalMult(s))} /s · en tout ${fmt(R.guardianPs(g, i))} /s` +
      (s.lump.n > s.lvl[i] ? `\nClic droit : niveau suivant pour ${s.lvl[i] + 1} bonbon${s.lvl[i] ? 's' : ''} rare${s.lvl[i] ? 's' : ''}` : '');
  }
  if (el.dataset.g !== undefined) return `<b>${R.GUARDIANS[el.dataset.g].name}</b> ×${s.owned[el.dataset.g]} · multiplicateur ×${fmt(R.guardianMult(s, Number(el.dataset.g)))}`;
  if (el.dataset.up) {
    const u = R.UPGRADE_BY_ID.get(el.dataset.up);
    return `<b>${u.name}</b>\n${u.desc}\nPrix : ${fmt(u.cost)} ⚡`;
  }
  if (el.dataset.ach) {
    const a = R.ACHIEVEMENTS.find((x) => x.id === el.dataset.ach);
    return s.ach[a.id] ? `<b>${a.name}</b>\n${a.desc}` : `<b>???</b>\n${a.desc}`;
  }
  if (el.dataset.perk) {
    const p = R.PERKS.find((x) => x.id === el.dataset.perk);
    return `<b>${p.name}</b>\n${p.desc}` + (p.req ? `\nIl faut : ${R.PERKS.find((x) => x.id === p.req).name}` : '');
  }
  if (el.dataset.power) return `<b>${R.POWERS[el.dataset.power].name}</b>\n${R.POWERS[el.dataset.power].desc}`;
  if (el.dataset.tip) {
    if (el.id === 'lumpChip') {
      const left = Math.max(0, R.candyPeriod(s) - (now() - s.lump.t));
      return `Bonbons rares : ${s.lump.n}\n${left ? 'Prochain dans ' + formatDuration(left) : 'Un bonbon est mûr : clique pour le récolter'}`;
    }
    return el.dataset.tip;
  }
  return null;
}
const escapeHtml = (t) => t.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
function showTooltip(el) {
  const text = tipFor(el);
  const tip = $('tooltip');
  if (!text) return hideTooltip();
  tooltipTarget = el;
  // Only our own markup (<b>) is kept; every value is escaped first.
  const html = escapeHtml(text).replace(/&lt;b&gt;/g, '<b>').replace(/&lt;\/b&gt;/g, '</b>');
  if (tip.__html !== html) {
    tip.innerHTML = html;
    tip.__html = html;
  }
  setHidden(tip, false);
  // Placed from the element's box, read in the event or in the 0.5 s refresh, not in a frame.
  const r = el.getBoundingClientRect();
  const left = Math.min(window.innerWidth - 290, Math.max(6, r.right + 8 > window.innerWidth - 290 ? r.left - 290 : r.right + 8));
  const top = Math.min(window.innerHeight - 90, Math.max(6, r.top));
  setStyle(tip, 'transform', `translate(${Math.round(left)}px, ${Math.round(top)}px)`);
}
function hideTooltip() {
  tooltipTarget = null;
  setHidden($('tooltip'), true);
}

// ---------------------------------------------------------------- actions

function strokeAt(trusted, x, y) {
  if (cine || modalOpen) return;
  sound.unlock();
  const out = R.click(g, trusted);
  const t = now();
  if (out.refused) {
    if (t - view.lastRefuse >= 700) {
      view.lastRefuse = t;
      floaters.show(x, y - 40, out.refused === 'breath' ? 'Pikachu s\'essouffle…' : 'Zzz… (endormi)', 'refuse');
    }
    drainEvents();
    wake();
    return;
  }
  spring.kick(out.crit ? 0.24 : 0.13, Math.min(0.06, out.combo * 0.003));
  view.bump = 1;
  view.comboBump = 1;
  floaters.show(x + (Math.random() - 0.5) * 40, y - 60, '+' + fmt(out.value), out.crit ? 'crit' : '');
  fx.burst(x, y, out.crit ? 26 : 7, { colors: out.crit ? [3, 5, 0] : [0, 1], speed: out.crit ? 380 : 240 });
  sound.play('click', { combo: out.combo, crit: out.crit });
  if (out.crit) {
    hitStop(4);
    addTrauma(0.35);
    for (let k = 0; k < 2; k++) fx.bolt(x, y, x + (Math.random() - 0.5) * 300, y - 120 - Math.random() * 120);
  }
  if (out.auraStarted) {
    sound.play('aura');
    fx.ring(x, y, '#ff7ad9', 160);
    flash(0.25);
  }
  drainEvents();
  wake();
}

function hitStop(frames) {
  view.hitStop = Math.max(view.hitStop, frames * 16.7);
}
function addTrauma(v) {
  if (!opts.shake || reduced()) return;
  view.trauma = Math.min(1, view.trauma + v);
}
function flash(v) {
  if (!opts.flash || reduced()) return;
  view.flash = Math.max(view.flash, v);
}

function buyGuardianRow(row) {
  const i = Number(row.dataset.g);
  const out = R.buyGuardian(g, i, mode);
  if (out.refused) return refuse(row, out.refused);
  sound.play('buy');
  const r = row.getBoundingClientRect();
  fx.burst(r.left + 22, r.top + r.height / 2, 10, { colors: [0, 6], speed: 160 });
  if ([1, 10, 25, 50, 100, 150, 200].includes(g.s.owned[i])) sound.play('milestone');
  refreshShop();
  refreshTop();
}

function doEvolve() {
  const offer = R.shardsOffered(g.s);
  if (offer < 1) return refuse($('evo-btn'), "Pas encore assez d'étincelles pour évoluer.");
  openModal('Évoluer ?', `Tu repars de zéro (banque, gardiens, améliorations) et gagnes ${offer} 💎 éclat${offer > 1 ? 's' : ''} : +${offer * 3} % de production pour toujours.`, [
    ['Annuler', null],
    ['Évoluer', () => {
      const out = R.evolve(g);
      if (out.refused) return refuse($('evo-btn'), out.refused);
      setSrv(R.snapshot(g.s, now()));
      save();
      for (const b of $('balls').querySelectorAll('.ball')) b.remove();
      startCinematic(out.shards);
      refreshAll();
    }],
  ]);
}

function applyCatch(out, x, y) {
  if (!out) return;
  sound.play('catch');
  hitStop(3);
  addTrauma(0.25);
  fx.burst(x, y, 40, { colors: [0, 1, 5], speed: 320 });
  fx.ring(x, y, '#ffd54f', 110);
  if (out.amount) {
    floaters.show(x, y - 30, '+' + fmt(out.amount) + ' ⚡', 'big');
    for (let k = 0; k < 3; k++) fx.comet(x, y, layout.counter.x, layout.counter.y, 0, () => (view.bump = 1));
  }
  if (out.kind === 'frenzy' || out.kind === 'clickfrenzy' || out.kind === 'spotlight') {
    banner(out.bonus.name + ' pendant ' + Math.round(out.bonus.dur / 1000) + ' s !');
    sound.play('frenzyOn');
    flash(0.3);
  } else if (out.kind === 'lucky') banner('Coup de chance : +' + fmt(out.amount) + ' ⚡');
  refreshBonuses();
  refreshTop();
}

function placeBall(ball) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'ball ' + (ball.big ? 'big' : 'small');
  b.dataset.ball = String(ball.id);
  b.setAttribute('aria-label', 'Pokéball dorée : attrape-la');
  if (ball.big) {
    b.style.left = Math.round(12 + Math.random() * 76) + '%';
    b.style.top = Math.round(10 + Math.random() * 70) + '%';
    $('balls').appendChild(b);
  } else {
    b.style.left = Math.round(6 + Math.random() * 88) + 'vw';
    b.style.top = Math.round(12 + Math.random() * 76) + 'vh';
    document.body.appendChild(b);
  }
  sound.play('goldIn');
}

// What the rules asked to show.
function drainEvents() {
  for (const e of g.events.splice(0)) {
    if (e.type === 'banner') banner(e.text);
    else if (e.type === 'ball') placeBall(e.ball);
    else if (e.type === 'ballGone') {
      const b = document.querySelector(`[data-ball="${e.id}"]`);
      if (b) {
        b.remove();
        sound.play('miss');
      }
    } else if (e.type === 'parasite') sound.play('parasite');
    else if (e.type === 'auraEnd') sound.play('auraEnd');
  }
  // parasites on their slots
  const used = new Set(g.s.wr.map((p) => p.slot));
  for (const b of $('parasites').children) setHidden(b, !used.has(Number(b.dataset.slot)));
}

// ---------------------------------------------------------------- springs

// Pikachu's scale x, scale y and vertical offset follow damped springs integrated at 1/240 s.
const spring = {
  sx: 1, sy: 1, oy: 0, vx: 0, vy: 0, vo: 0, acc: 0, hover: false, last: '',
  kick(squash, extra) {
    const a = squash + extra;
    this.sx += a;
    this.sy -= a;
    this.oy += a * 40;
  },
  step(dt) {
    const h = 1 / 240;
    this.acc += dt;
    const target = this.hover ? 1.035 : 1;
    while (this.acc >= h) {
      this.acc -= h;
      this.vx += (380 * (target - this.sx) - 15 * this.vx) * h;
      this.vy += (380 * (target - this.sy) - 15 * this.vy) * h;
      this.vo += (260 * (0 - this.oy) - 18 * this.vo) * h;
      this.sx += this.vx * h;
      this.sy += this.vy * h;
      this.oy += this.vo * h;
    }
  },
  resting() {
    const target = this.hover ? 1.035 : 1;
    return Math.abs(this.sx - target) < 5e-4 && Math.abs(this.sy - target) < 5e-4 && Math.abs(this.oy) < 0.05 &&
      Math.abs(this.vx) + Math.abs(this.vy) < 1e-2 && Math.abs(this.vo) < 0.1;
  },
};

// ---------------------------------------------------------------- cinematic

let cine = null;
function startCinematic(shards) {
  const dur = reduced() ? 2000 : 3800;
  cine = { t: 0, dur, shards, stage: 0, start: now() };
  $('cine-img').src = ART.pikachu;
  setStyle($('cine-img'), 'filter', 'none');
  setStyle($('cine-title'), 'opacity', '0');
  setStyle($('cine-line'), 'opacity', '0');
  $('cine-title').textContent = '';
  $('cine-line').textContent = '';
  $('cine').hidden = false;
  sound.play('evoRise');
  wake();
}
function cineFrame(dt) {
  const c = cine;
  c.t += dt * 1000;
  const k = c.dur / 3800; // the short version keeps the same beats, faster
  const t = c.t / k;
  const el = $('cine').firstElementChild;
  const cx = layout.w / 2;
  const cy = layout.h / 2 - 40;
  if (t < 1700) {
    const grow = 1 + (t / 1700) * 0.5;
    setStyle(el, 'transform', `scale(${grow.toFixed(3)})`);
    const blink = Math.floor(t / 250) % 2 === 1;
    setStyle($('cine-img'), 'filter', blink ? 'brightness(0) invert(1)' : 'none');
    if (c.stage === 0 && t > 200) {
      c.stage = 1;
      fx.implode(cx, cy, 120);
    }
  } else if (t < 2000) {
    if (c.stage < 2) {
      c.stage = 2;
      $('cine-img').src = ART.raichu;
      setStyle($('cine-img'), 'filter', 'brightness(0) invert(1)');
    }
  } else if (c.stage < 3) {
    c.stage = 3;
    setStyle($('cine-img'), 'filter', 'none');
    setStyle(el, 'transform', 'scale(1.25)');
    fx.burst(cx, cy, 260, { colors: [0, 1, 2, 3, 4, 5, 6], speed: 520, life: 1.3 });
    for (let r = 0; r < 3; r++) fx.ring(cx, cy, ['#ffd54f', '#8fe9ff', '#ff7ad9'][r], 180 + r * 90, 0.7 + r * 0.2);
    for (let b = 0; b < 8; b++) {
      const a = (b / 8) * Math.PI * 2;
      fx.bolt(cx, cy, cx + Math.cos(a) * 320, cy + Math.sin(a) * 240);
    }
    flash(0.9);
    addTrauma(0.8);
    sound.play('evoImpact');
    $('cine-title').textContent = 'Raichu !';
    const pct = c.shards * 3;
    $('cine-line').textContent = '+' + c.shards + ' 💎 éclat' + (c.shards > 1 ? 's' : '') + ' · +' + pct + ' % de production pour toujours';
  }
  if (c.stage >= 3) {
    const f = Math.min(1, (t - 2000) / 400);
    setStyle($('cine-title'), 'opacity', f.toFixed(2));
    setStyle($('cine-line'), 'opacity', f.toFixed(2));
  }
  if (c.t >= c.dur) endCinematic();
}
function endCinematic() {
  if (!cine) return;
  const shards = cine.shards;
  cine = null;
  $('cine').hidden = true;
  banner('Pikachu a évolué : +' + shards + ' 💎 à dépenser dans l\'onglet Éclats');
  selectTab('eclats');
}
const cineSkippable = () => cine && now() - cine.start >= 150;

// ---------------------------------------------------------------- display loop

let rafId = 0;
let lastFrame = 0;
// The test tools' frame meter: intervals between frames and the time the page's own work took.
const fpsMeter = { on: false, frames: [], work: [], last: 0 };
function wake() {
  if (!rafId) {
    lastFrame = performance.now();
    rafId = requestAnimationFrame(frame);
  }
}
function frame(ts) {
  rafId = 0;
  const workStart = performance.now();
  const raw = Math.min(50, Math.max(0, ts - lastFrame));
  lastFrame = ts;
  if (fpsMeter.on) {
    fpsMeter.frames.push(raw);
    if (fpsMeter.frames.length > 2000) fpsMeter.frames.shift();
  }
  let dtMs = raw;
  if (view.hitStop > 0) {
    view.hitStop -= raw;
    dtMs = 0; // motion freezes
  }
  const dt = dtMs / 1000;
  let busy = false;

  // bank counter easing
  const target = g.s.e;
  const f = Math.min(1, (raw / 1000) * 14);
  view.bank += (target - view.bank) * f;
  if (Math.abs(target - view.bank) < 0.5 || Math.abs(target - view.bank) <= Math.abs(target) * 1e-5) view.bank = target;
  else busy = true;
  setText($('bank'), fmt(view.bank));

  // bumps
  view.bump = Math.max(0, view.bump - dt * 7);
  view.prodBump = Math.max(0, view.prodBump - dt * 5);
  view.comboBump = Math.max(0, view.comboBump - dt * 8);
  setStyle($('bank'), 'transform', view.bump > 0.001 ? `scale(${(1 + view.bump * 0.08).toFixed(3)})` : 'none');
  setStyle($('prod'), 'transform', view.prodBump > 0.001 ? `scale(${(1 + view.prodBump * 0.06).toFixed(3)})` : 'none');
  setStyle($('combo-n'), 'transform', view.comboBump > 0.001 ? `scale(${(1 + view.comboBump * 0.25).toFixed(3)})` : 'none');
  if (view.bump > 0 || view.prodBump > 0 || view.comboBump > 0) busy = true;

  // combo, heat and aura
  const t = now();
  if (g.combo && t - g.lastClick >= R.C.COMBO_GAP) g.combo = 0;
  setText($('combo-n'), '×' + g.combo);
  const auraLeft = g.auraEnd - t;
  const bar = $('combo-bar');
  setClass(bar, 'aura', auraLeft > 0);
  setBar(bar, auraLeft > 0 ? auraLeft / R.C.AURA_MS : g.heat);
  let status;
  if (auraLeft > 0) status = 'AURA : clics ×2 · ' + Math.ceil(auraLeft / 1000) + ' s';
  else if (R.sleeping(g)) status = 'Pikachu dort : clique à la main !';
  else if (R.tokensNow(g) < 3) status = "Pikachu s'essouffle : ralentis un peu";
  else if (g.heat > 0.005) status = 'Charge de l\'aura : ' + Math.round(g.heat * 100) + ' %';
  else status = "Clique vite : l'aura double tes clics";
  setText($('combo-status'), status);
  // Frames continue while a status can change by itself (combo, aura, heat, sleep, tokens).
  if (g.combo || auraLeft > 0 || g.heat > 0.005 || R.sleeping(g) || R.tokensNow(g) < 3) busy = true;

  // Pikachu's spring
  if (dt > 0) spring.step(dt);
  const tr = spring.resting() ? 'none' : `translateY(${spring.oy.toFixed(1)}px) scale(${spring.sx.toFixed(3)}, ${spring.sy.toFixed(3)})`;
  setStyle($('pika'), 'transform', tr);
  if (tr !== 'none') busy = true;

  // effects
  if (dt > 0 || !fx.alive()) {
    if (fx.frame(dt)) busy = true;
  } else busy = true;
  if (floaters.frame(dt, reduced())) busy = true;

  // shake and flash
  view.trauma = Math.max(0, view.trauma - dt * 1.7);
  const amt = view.trauma * view.trauma;
  if (amt > 0.0005) {
    const s = ts / 1000;
    setStyle($('app'), 'transform', `translate(${(16 * amt * Math.sin(s * 37)).toFixed(1)}px, ${(12 * amt * Math.sin(s * 29 + 1)).toFixed(1)}px) rotate(${(1.4 * amt * Math.sin(s * 23 + 2)).toFixed(2)}deg)`);
    busy = true;
  } else setStyle($('app'), 'transform', 'none');
  view.flash = Math.max(0, view.flash - dt * 3);
  setStyle($('flash'), 'opacity', view.flash > 0.01 ? view.flash.toFixed(2) : '0');
  if (view.flash > 0.01) busy = true;

  if (cine) {
    cineFrame(raw / 1000);
    busy = true;
  }
  if (view.hitStop > 0 || fpsMeter.on) busy = true;
  if (fpsMeter.on && ts - fpsMeter.last > 500) {
    fpsMeter.last = ts;
    const r = frameReport();
    setText($('fps'), `${r.fps.toFixed(0)} img/s · intervalle médian ${r.median.toFixed(1)} ms · travail médian ${r.work.toFixed(1)} ms · ${fx.count()} particules`);
  }
  if (busy) rafId = requestAnimationFrame(frame);
  if (fpsMeter.on) {
    fpsMeter.work.push(performance.now() - workStart);
    if (fpsMeter.work.length > 2000) fpsMeter.work.shift();
  }
}
function frameReport() {
  const f = fpsMeter.frames.slice(1).sort((a, b) => a - b);
  const w = fpsMeter.work.slice().sort((a, b) => a - b);
  const total = f.reduce((a, b) => a + b, 0);
  const at = (list, q) => list[Math.min(list.length - 1, Math.floor(list.length * q))] || 0;
  return { frames: f.length, fps: total ? (f.length * 1000) / total : 0, median: at(f, 0.5), p95: at(f, 0.95), work: at(w, 0.5), workP95: at(w, 0.95) };
}

// ---------------------------------------------------------------- logic loop

let lastTick = 0;
let clocks = { shop: 0, slow: 0, rank: 0, sync: 0, news: 0, save: 0 };
function logic() {
  const t = now();
  const dt = Math.min(5, Math.max(0, (t - lastTick) / 1000));
  lastTick = t;
  const hadBonuses = g.bonuses.size;
  const oldPs = R.perSecond(g);
  R.tick(g, dt);
  if (hadBonuses && !g.bonuses.size) sound.play('frenzyOff');
  if (R.perSecond(g) !== oldPs) {
    view.prodBump = 1;
    wake();
  }
  drainEvents();
  refreshTop();
  if (t - clocks.shop >= 200) {
    clocks.shop = t;
    refreshShop();
    refreshCards();
  }
  if (t - clocks.slow >= 500) {
    clocks.slow = t;
    refreshSlow();
  }
  if (t - clocks.rank >= 2000) {
    clocks.rank = t;
    refreshRanking();
  }
  if (t - clocks.news >= 8500) {
    clocks.news = t;
    nextNews();
  }
  if (t - clocks.save >= 5000) {
    clocks.save = t;
    save();
  }
  if (t - clocks.sync >= 60000) {
    clocks.sync = t;
    sync();
  }
}
function sync() {
  const out = R.serverSync(srvRecord(), g.s, now());
  setSrv(out.record);
  if (!out.ok) {
    g.s = out.state;
    view.bank = g.s.e;
    toast('Serveur : état impossible, retour à la dernière sauvegarde valide. (' + out.reason + ')', true);
    sound.play('deny');
    save();
    refreshAll();
  }
}
function refreshAll() {
  refreshTop();
  refreshShop();
  refreshCards();
  refreshSlow();
  refreshRanking();
  drainEvents();
  wake();
}

// ---------------------------------------------------------------- tabs and keyboard

function selectTab(name) {
  tabName = name;
  for (const b of document.querySelectorAll('.tab')) {
    const on = b.dataset.tab === name;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', String(on));
    if (on) setClass(b, 'has-news', false);
  }
  for (const p of document.querySelectorAll('.pane')) p.classList.toggle('active', p.id === 'pane-' + name);
  if (name === 'classement') drawBoard();
  if (name === 'stats') refreshStats();
}

function isOtherControl(el) {
  if (!el || el === document.body || el === $('pika')) return false;
  return el.matches('button, input, select, textarea, a[href], [tabindex]');
}

function onKey(ev) {
  if (ev.ctrlKey && ev.shiftKey && (ev.key === 'B' || ev.key === 'b')) {
    ev.preventDefault();
    $('tools').hidden = !$('tools').hidden;
    return;
  }
  if (cine) {
    if ((ev.key === 'Escape' || ev.key === 'Enter' || ev.key === ' ') && cineSkippable()) {
      ev.preventDefault();
      endCinematic();
    } else if (ev.key === ' ' || ev.key === 'Enter') ev.preventDefault();
    return;
  }
  if (ev.key === 'Escape') {
    if (!$('options').hidden) openOptions(false);
    else if (modalOpen) closeModal();
    return;
  }
  if (modalOpen) return;
  const active = document.activeElement;
  if (ev.key === ' ' && !ev.repeat && !isOtherControl(active)) {
    ev.preventDefault();
    strokeAt(ev.isTrusted, layout.pika.x, layout.pika.y);
    return;
  }
  if (ev.key === 'Enter' && active === $('pika')) {
    ev.preventDefault();
    if (!ev.repeat) strokeAt(ev.isTrusted, layout.pika.x, layout.pika.y);
    return;
  }
  if ((ev.key === 'ArrowDown' || ev.key === 'ArrowUp') && active && active.classList.contains('g-row')) {
    ev.preventDefault();
    const rows = shopRows.map((r) => r.b).filter((b) => !b.disabled);
    const k = rows.indexOf(active) + (ev.key === 'ArrowDown' ? 1 : -1);
    if (rows[k]) rows[k].focus();
    return;
  }
  if ((ev.key === 'ArrowLeft' || ev.key === 'ArrowRight') && active && active.classList.contains('tab')) {
    ev.preventDefault();
    const tabs = [...document.querySelectorAll('.tab')];
    const k = (tabs.indexOf(active) + (ev.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length;
    tabs[k].focus();
    selectTab(tabs[k].dataset.tab);
    sound.play('tab');
  }
}

// ---------------------------------------------------------------- test tools

function tool(name) {
  const s = g.s;
  const t = now();
  if (name === 'gold') {
    if (!R.spawnBig(g)) toast('Une Pokéball dorée est déjà là.');
  } else if (name === 'frenzy') {
    R.addBonus(g, { kind: 'frenzy', prod: 7, dur: 45000, name: 'Frénésie ×7', golden: true });
    sound.play('frenzyOn');
  } else if (name === 'rain') {
    g.rainLeft = Array.from({ length: 12 }, (_, k) => t + 250 + k * 240);
    s.rain = true;
    banner('PLUIE DE POKÉBALLS ! Attrape-les toutes !');
  } else if (name === 'candy') s.lump.t = t - R.candyPeriod(s);
  else if (name === 'auto') autoclicker();
  else if (name === 'parasite') R.spawnParasite(g);
  else if (name === 'cheat-e') R.gain(g, 1e9);
  else if (name === 'cheat-g') s.owned[15] += 50;
  else if (name === 'week') s.dayOff += 7;
  else if (name === 'day') s.dayOff += 1;
  else if (name === 'hour') {
    s.seen = t - 3600000;
    s.lump.t -= 3600000;
    offlineReturn();
  } else if (name === 'x1000') s.e *= 1000;
  else if (name === 'reset') {
    openModal('Tout remettre à zéro ?', 'La sauvegarde de cette maquette sera effacée.', [['Annuler', null], ['Effacer', () => {
      g = R.createGame({ now, random, state: R.freshState(now()) });
      view.bank = 0;
      setSrv(R.snapshot(g.s, now()));
      save();
      refreshAll();
    }]]);
  } else if (name === 'sound') {
    sound.unlock();
    ['buy', 'upgrade', 'catch', 'frenzyOn', 'achievement', 'daily'].forEach((c, k) => setTimeout(() => sound.play(c), k * 350));
  } else if (name === 'fps') {
    fpsMeter.on = !fpsMeter.on;
    fpsMeter.frames = [];
    fpsMeter.work = [];
    if (!fpsMeter.on) setText($('fps'), '');
  } else if (name === 'stress') fx.stress();
  drainEvents();
  refreshAll();
}
// The demo of the gate: 40 regular clicks a second for 8 s.
function autoclicker() {
  let n = 0;
  const timer = setInterval(() => {
    strokeAt(true, layout.pika.x, layout.pika.y);
    if (++n >= 320) clearInterval(timer);
  }, 25);
}

function offlineReturn() {
  const out = R.offlineGain(g, now());
  if (!out) return;
  sound.play('offline');
  openModal('Bon retour !', `Pendant ton absence (${formatDuration(out.elapsed * 1000)}), le ranch a produit ${fmt(out.amount)} ⚡` +
    ` : ${formatDuration(out.seconds * 1000)} comptées à ${Math.round(out.rate * 100)} %.`, [['Récupérer', () => {
    sound.play('collect');
    fx.burst(layout.counter.x, layout.counter.y, 60, { colors: [0, 1, 6] });
    view.bump = 1;
    wake();
  }]]);
}

function copyFeedback() {
  const text = R.feedbackSummary(g, lastRank || R.myRank(g.s, now()));
  const done = () => toast('Résumé copié : colle-le dans le salon staff.');
  const fallback = () => {
    const area = document.createElement('textarea');
    area.value = text;
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try {
      ok = document.execCommand('copy');
    } catch {
      ok = false;
    }
    area.remove();
    if (ok) done();
    else openModal('Retour bêta', text + '\n\n(Copie automatique refusée : sélectionne ce texte pour le copier.)', [['Fermer', null]]);
  };
  try {
    navigator.clipboard.writeText(text).then(done, fallback);
  } catch {
    fallback();
  }
}

// ---------------------------------------------------------------- wiring

function measure() {
  layout.w = window.innerWidth;
  layout.h = window.innerHeight;
  fx.resize(layout.w, layout.h, window.devicePixelRatio || 1);
  const p = $('pika').getBoundingClientRect();
  layout.pika = { x: p.left + p.width / 2, y: p.top + p.height / 2 };
  const c = $('bank').getBoundingClientRect();
  layout.counter = { x: c.left + c.width / 2, y: c.top + c.height / 2 };
}

function wire() {
  const pika = $('pika');
  pika.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0) return;
    strokeAt(ev.isTrusted, ev.clientX, ev.clientY);
  });
  pika.addEventListener('pointerenter', () => {
    spring.hover = true;
    wake();
  });
  pika.addEventListener('pointerleave', () => {
    spring.hover = false;
    wake();
  });
  document.addEventListener('keydown', onKey);
  document.addEventListener('pointerdown', () => sound.unlock(), { capture: true });
  document.addEventListener('click', (ev) => {
    if (cine) {
      if (cineSkippable()) endCinematic();
      return;
    }
    const el = ev.target.closest('button');
    if (!el) return;
    if (el.classList.contains('g-row')) buyGuardianRow(el);
    else if (el.dataset.up) {
      const out = R.buyUpgrade(g, el.dataset.up);
      if (out.refused) refuse(el, out.refused);
      else {
        sound.play('upgrade');
        hideTooltip();
        refreshShop();
      }
    } else if (el.dataset.ball) {
      const id = Number(el.dataset.ball);
      const out = R.catchBall(g, id);
      el.remove();
      applyCatch(out, ev.clientX, ev.clientY);
    } else if (el.dataset.slot) {
      const amount = R.popParasite(g, Number(el.dataset.slot));
      sound.play('pop');
      fx.burst(ev.clientX, ev.clientY, 16, { colors: [4, 3] });
      floaters.show(ev.clientX, ev.clientY - 20, '+' + fmt(amount) + ' ⚡');
      drainEvents();
    } else if (el.dataset.mode) {
      mode = el.dataset.mode === 'max' ? 'max' : Number(el.dataset.mode);
      for (const b of document.querySelectorAll('.mode')) b.classList.toggle('active', b === el);
      sound.play('mode');
      refreshShop();
    } else if (el.dataset.tab) {
      selectTab(el.dataset.tab);
      sound.play('tab');
    } else if (el.dataset.board) {
      board = el.dataset.board;
      for (const b of document.querySelectorAll('.board')) b.classList.toggle('active', b === el);
      drawBoard();
    } else if (el.dataset.perk) {
      const out = R.buyPerk(g.s, el.dataset.perk);
      if (out.refused) refuse(el, out.refused);
      else {
        sound.play('upgrade');
        refreshSlow();
      }
    } else if (el.dataset.power) {
      const out = R.cast(g, Number(el.dataset.power));
      if (out.refused) refuse(el, out.refused);
      else {
        sound.play('aura');
        fx.bolt(layout.pika.x, 0, layout.pika.x, layout.pika.y);
        if (out.amount) floaters.show(layout.pika.x, layout.pika.y - 80, '+' + fmt(out.amount) + ' ⚡', 'big');
        drainEvents();
        refreshSlow();
      }
    } else if (el.dataset.aura) {
      R.chooseAura(g.s, Number(el.dataset.aura));
      $('dragon').__key = '';
      sound.play('toggle');
      refreshSlow();
    } else if (el.dataset.tool) tool(el.dataset.tool);
    else if (el.id === 'dragon-buy') {
      const out = R.buyDragon(g);
      if (out.refused) refuse(el, out.refused);
      else {
        sound.play('milestone');
        $('dragon').__key = '';
        refreshSlow();
      }
    } else if (el.id === 'buy-all') {
      const bought = R.buyAll(g);
      if (bought.length) sound.play('upgrade');
      refreshShop();
    } else if (el.id === 'rankChip') selectTab('classement');
    else if (el.id === 'lumpChip') {
      const out = R.harvestCandy(g.s, now());
      if (out.refused) refuse(el, out.refused);
      else {
        sound.play('candy');
        toast('Bonbon rare récolté ! Clic droit sur un gardien pour le faire monter de niveau.');
      }
      refreshTop();
    } else if (el.id === 'btn-feedback') copyFeedback();
    else if (el.id === 'btn-options') {
      showOptions();
      openOptions($('options').hidden);
    } else if (el.id === 'opt-close') openOptions(false);
    else if (el.id === 'daily-btn') {
      const out = R.claimDaily(g);
      if (out.refused) refuse(el, out.refused);
      else {
        sound.play('daily');
        banner(out.text);
      }
      refreshCards();
    } else if (el.id === 'evo-btn') doEvolve();
  });
  // Levels with rare candies: right click (or the context-menu key) on a guardian.
  $('shop').addEventListener('contextmenu', (ev) => {
    const row = ev.target.closest('.g-row');
    if (!row) return;
    ev.preventDefault();
    const out = R.levelUp(g.s, Number(row.dataset.g));
    if (out.refused) refuse(row, out.refused);
    else {
      sound.play('candy');
      toast(`${R.GUARDIANS[row.dataset.g].name} passe au niveau ${out.level} !`);
    }
  });
  const tipOn = (ev) => {
    const el = ev.target.closest('[data-g], [data-up], [data-ach], [data-perk], [data-power], [data-tip]');
    if (el) showTooltip(el);
  };
  const tipOff = (ev) => {
    if (tooltipTarget && (!ev.relatedTarget || !tooltipTarget.contains(ev.relatedTarget))) hideTooltip();
  };
  document.addEventListener('pointerover', tipOn);
  document.addEventListener('pointerout', tipOff);
  document.addEventListener('focusin', tipOn);
  document.addEventListener('focusout', tipOff);
  const opt = (id, key, read) => $(id).addEventListener('change', () => {
    opts[key] = read($(id));
    saveOptions();
    applyOptions();
    sound.play('toggle');
    refreshAll();
  });
  opt('opt-sound', 'sound', (e) => e.checked);
  opt('opt-music', 'music', (e) => e.checked);
  opt('opt-shake', 'shake', (e) => e.checked);
  opt('opt-flash', 'flash', (e) => e.checked);
  opt('opt-reduced', 'reduced', (e) => e.value);
  opt('opt-numbers', 'numbers', (e) => e.value);
  $('opt-volume').addEventListener('input', () => {
    opts.volume = Number($('opt-volume').value);
    saveOptions();
    applyOptions();
  });
  window.addEventListener('resize', measure);
  window.addEventListener('pagehide', save);
  window.addEventListener('beforeunload', save);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) save();
  });
}

async function start() {
  // All twenty pictures are ready before the first frame.
  await Promise.all(Object.values(ART).map((src) => {
    const img = new Image();
    img.src = src;
    return img.decode().catch(() => {});
  }));
  store = await openStorage();
  loadOptions();
  const t = now();
  const state = R.loadState(store.get('rae_mockup2c'), t);
  g = R.createGame({ now, random, state });
  view.bank = g.s.e;
  if (!srvRecord()) setSrv(R.snapshot(g.s, t));
  fx = createEffects($('fx'), { reduced });
  floaters = createFloaters($('floaters'));
  build();
  wire();
  measure();
  applyOptions();
  lastTick = t;
  clocks = { shop: 0, slow: 0, rank: 0, sync: t, news: t, save: t };
  nextNews();
  selectTab('gardiens');
  offlineReturn();
  refreshAll();
  setInterval(logic, 100);
  document.documentElement.dataset.ready = store.mode;
  // Hooks for the page tests and the benchmark (no effect on play).
  window.__glimmer = {
    game: () => g,
    rules: R,
    tool,
    wake,
    fps: () => fpsMeter,
    frameReport,
    fx: () => fx,
    sound: () => sound,
    storeMode: () => store.mode,
    sync,
    stroke: () => strokeAt(true, layout.pika.x, layout.pika.y), // as the autoclicker demo does
  };
}

start();
