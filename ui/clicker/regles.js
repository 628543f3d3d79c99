// Glimmerfold's game rules: data, numbers and state changes, with no page, timer or storage in
// them. The clock (`now()`, milliseconds) and the random source (`random()`, [0, 1)) are given by
// the caller, so the page passes the real ones and the tests pass fixed ones.

export const VERSION = '3.0.0-beta.3';

export const GUARDIANS = [
  { id: 'magikarp', name: 'Magicarpe', cost: 15, ps: 0.1, desc: 'Saute partout, fait jaillir quelques gouttes d\'étincelles.' },
  { id: 'diglett', name: 'Taupiqueur', cost: 100, ps: 1, desc: 'Creuse des galeries et remonte des pépites chargées.' },
  { id: 'eevee', name: 'Évoli', cost: 1100, ps: 8, desc: 'Curieux de tout, il attire les étincelles égarées.' },
  { id: 'bulbasaur', name: 'Bulbizarre', cost: 12000, ps: 47, desc: 'Son bulbe stocke la lumière du jour du ranch.' },
  { id: 'noctowl', name: 'Noarfang', cost: 130000, ps: 260, desc: 'Veille la nuit et ramasse ce que les autres oublient.' },
  { id: 'pelipper', name: 'Bekipan', cost: 1.4e6, ps: 1400, desc: 'Livre des sacs d\'étincelles depuis la côte.' },
  { id: 'mimikyu', name: 'Mimiqui', cost: 2e7, ps: 7800, desc: 'Sous son déguisement, une petite usine à étincelles.' },
  { id: 'lucario', name: 'Lucario', cost: 3.3e8, ps: 44000, desc: 'Canalise l\'aura du ranch. Débloque les pouvoirs.' },
  { id: 'snorlax', name: 'Ronflex', cost: 5.1e9, ps: 260000, desc: 'Produit même en dormant. Surtout en dormant.' },
  { id: 'alakazam', name: 'Alakazam', cost: 7.5e10, ps: 1.6e6, desc: 'Plie les cuillères et les lois de la production.' },
  { id: 'arcanine', name: 'Arcanin', cost: 1e12, ps: 1e7, desc: 'Court si vite qu\'il laisse une traînée d\'étincelles.' },
  { id: 'gyarados', name: 'Léviator', cost: 1.4e13, ps: 6.5e7, desc: 'Un Magicarpe qui a très bien tourné.' },
  { id: 'dragonite', name: 'Dracolosse', cost: 1.7e14, ps: 4.3e8, desc: 'Fait le tour du monde en une nuit, les poches pleines.' },
  { id: 'metagross', name: 'Métalosse', cost: 2.1e15, ps: 2.9e9, desc: 'Quatre cerveaux, une seule idée : produire.' },
  { id: 'tyranitar', name: 'Tyranocif', cost: 2.6e16, ps: 2.1e10, desc: 'Chaque pas fait trembler un filon d\'étincelles.' },
  { id: 'mew', name: 'Mew', cost: 3.1e17, ps: 1.5e11, desc: 'On dit qu\'il contient toutes les étincelles du monde.' },
];
export const N = GUARDIANS.length;

export const TIERS = [1, 5, 25, 50, 100, 150, 200];
export const TIER_C = [10, 50, 500, 5e4, 5e6, 5e8, 5e10];
export const TIER_NAMES = ['Friandise', 'Séance de sport', 'Sac à dos garni', "Médaille d'or", 'Maîtrise', 'Légende du ranch', 'Perfection'];
const STROKE_COSTS = [100, 500, 1e4, 1e5, 1e7, 1e9, 1e11, 1e13];
const STROKE_NAMES = ['Caresse douce', "Gants d'éleveur", 'Baies sucrées', 'Écharpe du ranch', 'Aura dorée', 'Étincelle pure', 'Arc-en-ciel', 'Caresse cosmique'];
const SYN_COSTS = [5e5, 5e7, 5e9, 5e11, 5e13];
const SYN_SHARES = [0.005, 0.005, 0.01, 0.015, 0.025];
const SYN_NAMES = ['Synergie I', 'Synergie II', 'Synergie III', 'Synergie IV', 'Synergie V'];
const BADGE_AT = [50, 150, 300, 500, 800];
const BADGE_COSTS = [2e6, 8e8, 3e11, 1e14, 5e16];
const BADGE_NAMES = ['Insigne Roche', 'Insigne Cascade', 'Insigne Foudre', 'Insigne Prisme', 'Insigne Arc-en-ciel'];

function buildUpgrades() {
  const list = [];
  GUARDIANS.forEach((g, i) => {
    TIERS.forEach((need, t) => {
      list.push({ id: `g${i}_${t}`, kind: 'tier', g: i, need, cost: g.cost * TIER_C[t], name: `${g.name} : ${TIER_NAMES[t]}`,
        desc: `Production des ${g.name} ×2.` });
    });
  });
  STROKE_COSTS.forEach((cost, k) => list.push({ id: 'c' + k, kind: 'stroke', cost, name: STROKE_NAMES[k], desc: 'Valeur des caresses ×2.' }));
  SYN_COSTS.forEach((cost, k) => list.push({ id: 'p' + k, kind: 'syn', share: SYN_SHARES[k], cost, name: SYN_NAMES[k],
    desc: `Chaque caresse ajoute ${String(SYN_SHARES[k] * 100).replace('.', ',')} % de la production par seconde.` }));
  BADGE_COSTS.forEach((cost, k) => list.push({ id: 'm' + k, kind: 'badge', need: BADGE_AT[k], cost, name: BADGE_NAMES[k], desc: 'Production +5 %.' }));
  return list.sort((a, b) => a.cost - b.cost);
}
export const UPGRADES = buildUpgrades();
export const UPGRADE_BY_ID = new Map(UPGRADES.map((u) => [u.id, u]));

export const PERKS = [
  { id: 'start', name: 'Œuf porte-bonheur', cost: 1, desc: 'Chaque nouvelle partie commence avec 1 000 étincelles et un Magicarpe.' },
  { id: 'radar1', name: 'Radar à Pokéballs', cost: 1, desc: 'Les Pokéballs dorées viennent 25 % plus souvent.' },
  { id: 'long', name: 'Souffle long', cost: 2, desc: 'Les bonus des Pokéballs dorées durent 50 % plus longtemps.' },
  { id: 'click', name: 'Doigts électriques', cost: 3, desc: 'Caresses ×2.' },
  { id: 'nap', name: 'Siesta', cost: 3, desc: "Production hors ligne jusqu'à 16 h au lieu de 8 h." },
  { id: 'lump', name: 'Bonbon express', cost: 4, desc: 'Les bonbons rares mûrissent deux fois plus vite.' },
  { id: 'radar2', name: 'Radar longue portée', cost: 5, req: 'radar1', desc: 'Encore 25 % plus souvent, et les grosses Pokéballs restent 50 % plus longtemps.' },
  { id: 'hamac', name: 'Hamac douillet', cost: 6, req: 'nap', desc: 'Rendement hors ligne de 80 % au lieu de 60 %.' },
  { id: 'friend', name: "Prix d'ami", cost: 8, desc: 'Les gardiens coûtent 5 % de moins.' },
  { id: 'boost', name: "Coup d'accélérateur", cost: 10, desc: 'Production +10 %.' },
  { id: 'vet', name: 'Vétérans', cost: 12, req: 'start', desc: 'Chaque nouvelle partie commence avec 10 Magicarpe, 5 Taupiqueur et 1 Évoli.' },
  { id: 'chroma', name: 'Œil chromatique', cost: 20, req: 'radar2', desc: 'La pluie de Pokéballs deux fois plus probable.' },
];

export const DRAGON = [
  { name: 'Œuf de Draco', cost: 1e7, sacrifice: -1 },
  { name: 'Minidraco', cost: 1e9, sacrifice: 0 },
  { name: 'Minidraco costaud', cost: 5e10, sacrifice: 1 },
  { name: 'Petit Dracolosse', cost: 2e12, sacrifice: 2 },
  { name: 'Dracolosse', cost: 1e14, sacrifice: 3 },
  { name: 'Dracolosse doré', cost: 5e15, sacrifice: 4 },
];
export const AURAS = [
  { name: 'Souffle doré', desc: 'Pokéballs dorées 10 % plus fréquentes.' },
  { name: 'Écailles rubis', desc: 'Production +5 %.' },
  { name: 'Griffes vives', desc: 'Caresses +20 %.' },
  { name: 'Ailes de nuit', desc: 'Rendement hors ligne +20 points.' },
  { name: 'Cœur de dragon', desc: 'Gardiens 3 % moins chers.' },
];
export const POWERS = [
  { id: 'bolt', name: 'Éclair de ranch', cost: 4, desc: 'Gagne 15 % de la banque (au plus 10 min de production).' },
  { id: 'call', name: 'Appel de Pokéball', cost: 6, desc: 'Fait apparaître une grosse Pokéball dorée… ou un Nosferapti.' },
  { id: 'berry', name: 'Cure de baies', cost: 9, desc: 'Production ×2 pendant 25 s.' },
];

export const C = {
  GROWTH: 1.15,
  OFFLINE_YIELD: 0.6,
  EVO_UNIT: 1e9,
  DAY: 86400000,
  CANDY: 3600000,
  CRIT: 0.06,
  CRIT_X: 5,
  HEAT_GAIN: 0.04,
  HEAT_DECAY: 0.12,
  AURA_MS: 6000,
  AURA_X: 2,
  COMBO_GAP: 450,
  MAX_PARASITES: 8,
  SLEEP_MS: 20000,
  BUCKET: 12,
  REFILL_MS: 100,
  MAX_BUY: 500,
};

// ---------------------------------------------------------------- state

export function freshState(now) {
  return {
    e: 0, run: 0, life: 0, clicks: 0,
    owned: new Array(N).fill(0), lvl: new Array(N).fill(0),
    ups: {}, ach: {}, earned: 0, spent: 0, pu: {}, evos: 0,
    lump: { n: 0, t: 0, got: 0 },
    seen: now, dayOff: 0,
    day: { k: '', made: 0, claimed: false, goal: 50000 },
    week: { k: '', made: 0, clk: 0 },
    sus: 0, wr: [], wrPopped: 0, mana: 10, spells: 0,
    dr: { lvl: 0, aura: -1 }, golds: 0, secs: 0, maxPs: 0, maxCombo: 0, rankBest: 0, awayMax: 0,
  };
}

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

const OPEN = new Set(['ups', 'ach', 'pu']); // sets of ids: every stored key is kept (checked below)
const FLAGS = new Set(['rain', 'dayDone', 'twoBonuses', 'syncOk']);

function mergeInto(fresh, stored, open = false) {
  for (const [k, v] of Object.entries(stored)) {
    if (k === '__proto__' || k === 'constructor' || k === 'prototype') continue;
    const f = Object.hasOwn(fresh, k) ? fresh[k] : undefined;
    if (f === undefined) {
      if (open || FLAGS.has(k)) fresh[k] = v;
    } else if (Array.isArray(f)) {
      if (Array.isArray(v)) fresh[k] = v.slice();
    } else if (isObj(f)) {
      if (isObj(v)) mergeInto(f, v, OPEN.has(k));
    } else if (typeof f === typeof v && (typeof v !== 'number' || Number.isFinite(v))) {
      fresh[k] = v;
    }
  }
}

// A stored save (text or object) over the fresh state: missing or mistyped fields keep the fresh
// values, and the guardian lists always have sixteen numeric entries.
export function loadState(stored, now) {
  const s = freshState(now);
  let obj = stored;
  if (typeof stored === 'string') {
    try {
      obj = JSON.parse(stored);
    } catch {
      obj = null;
    }
  }
  if (!isObj(obj)) return s;
  mergeInto(s, obj);
  for (const key of ['owned', 'lvl']) {
    const list = s[key];
    s[key] = Array.from({ length: N }, (_, i) => Math.max(0, Math.floor(num(list[i], 0))));
  }
  s.wr = s.wr.filter((p) => isObj(p) && Number.isInteger(p.slot) && p.slot >= 0 && p.slot < 8).slice(0, 8)
    .map((p) => ({ slot: p.slot, ate: num(p.ate, 0) }));
  for (const key of ['ups', 'ach', 'pu']) {
    for (const k of Object.keys(s[key])) if (s[key][k] !== true) delete s[key][k];
  }
  return s;
}

// ---------------------------------------------------------------- values

export const hasPerk = (s, id) => s.pu[id] === true;
const auraIs = (s, i) => s.dr.lvl >= 2 && s.dr.aura === i;
export const countAch = (s) => Object.keys(s.ach).length;
export const shardBonus = (s) => 1 + 0.03 * s.earned;
export const achBonus = (s) => 1 + 0.005 * countAch(s);
export const badgesBought = (s) => BADGE_COSTS.reduce((n, _, k) => n + (s.ups['m' + k] ? 1 : 0), 0);
export const totalOwned = (s) => s.owned.reduce((a, b) => a + b, 0);

export function globalMult(s) {
  return shardBonus(s) * achBonus(s) * 1.05 ** badgesBought(s) * (hasPerk(s, 'boost') ? 1.1 : 1) * (auraIs(s, 1) ? 1.05 : 1);
}
export function tiersBought(s, i) {
  let n = 0;
  for (let t = 0; t < TIERS.length; t++) if (s.ups[`g${i}_${t}`]) n++;
  return n;
}
export const guardianMult = (s, i) => 2 ** tiersBought(s, i) * (1 + 0.02 * s.lvl[i]);

// Active bonuses: { kind, target (guardian index or -1), prod, click, end, name }.
function spotlight(g, i) {
  let f = 1;
  for (const b of g.bonuses.values()) if (b.target === i) f *= b.prod;
  return f;
}
export function bonusProdFactor(g) {
  let f = 1;
  for (const b of g.bonuses.values()) if (b.target < 0) f *= b.prod;
  return f;
}
export function bonusClickFactor(g) {
  let f = 1;
  for (const b of g.bonuses.values()) f *= b.click;
  return f;
}
export function guardianPs(g, i) {
  const s = g.s;
  return s.owned[i] * GUARDIANS[i].ps * guardianMult(s, i) * spotlight(g, i) * globalMult(s);
}
export function baseProduction(g) {
  let p = 0;
  for (let i = 0; i < N; i++) if (g.s.owned[i] > 0) p += guardianPs(g, i);
  return p;
}
export const perSecond = (g) => baseProduction(g) * bonusProdFactor(g) * (1 - 0.05 * g.s.wr.length);

export function strokeMult(s) {
  let m = hasPerk(s, 'click') ? 2 : 1;
  for (let k = 0; k < STROKE_COSTS.length; k++) if (s.ups['c' + k]) m *= 2;
  return m;
}
export function synergyShare(s) {
  let sh = 0;
  for (let k = 0; k < SYN_COSTS.length; k++) if (s.ups['p' + k]) sh += SYN_SHARES[k];
  return sh;
}
// The click without passing bonuses (what the server check allows per click).
export const bareClick = (g) => strokeMult(g.s) * shardBonus(g.s) * achBonus(g.s) + baseProduction(g) * synergyShare(g.s);
export function clickValue(g) {
  return bareClick(g) * bonusProdFactor(g) * bonusClickFactor(g) * (auraOn(g) ? C.AURA_X : 1) * (auraIs(g.s, 2) ? 1.2 : 1);
}

export const discount = (s) => (hasPerk(s, 'friend') ? 0.95 : 1) * (auraIs(s, 4) ? 0.97 : 1);
export function costOf(s, i, k, from = s.owned[i]) {
  if (k <= 0) return 0;
  return Math.ceil(((GUARDIANS[i].cost * C.GROWTH ** from * (C.GROWTH ** k - 1)) / 0.15) * discount(s));
}
// The quantity bought by a mode (1, 10, 100 or 'max'): "Max" is the most the bank pays, at most
// 500 and at least 1 (a single one that is too dear is then refused at purchase).
export function buyQuantity(s, i, mode) {
  if (mode !== 'max') return mode;
  let lo = 1;
  let hi = C.MAX_BUY;
  if (costOf(s, i, 1) > s.e) return 1;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (costOf(s, i, mid) <= s.e) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export function guardianShown(s, i) {
  return i === 0 || s.owned[i] > 0 || s.e >= 0.6 * GUARDIANS[i].cost || s.owned[i - 1] > 0 || s.life >= GUARDIANS[i].cost;
}
export function upgradeShown(s, u) {
  if (s.ups[u.id]) return false;
  if (u.kind === 'tier') return s.owned[u.g] >= u.need;
  if (u.kind === 'badge') return totalOwned(s) >= u.need;
  return s.run >= 0.25 * u.cost || s.e >= 0.5 * u.cost;
}
export const shownUpgrades = (s) => UPGRADES.filter((u) => upgradeShown(s, u));

// ---------------------------------------------------------------- the game

export function createGame({ now, random, state }) {
  const t = now();
  const g = {
    now,
    random,
    s: state || freshState(t),
    bonuses: new Map(),
    heat: 0,
    auraEnd: 0,
    combo: 0,
    lastClick: -Infinity,
    gate: { tokens: C.BUCKET, last: t, intervals: [], sleepUntil: 0, ignored: 0, counted: [] },
    big: null, // the big golden ball on screen: { id, end }
    smalls: [], // small balls: { id, end }
    rainLeft: [], // times at which the next rain balls appear
    nextBig: t + 14000,
    ballId: 0,
    events: [], // what the page should show: { type, ... }
  };
  if (!g.s.lump.t) g.s.lump.t = t;
  return g;
}

const emit = (g, type, data = {}) => g.events.push({ type, ...data });
export const auraOn = (g) => g.now() < g.auraEnd;
export const sleeping = (g) => g.now() < g.gate.sleepUntil;

export function dayKey(s, now) {
  return Math.floor(now / C.DAY) + s.dayOff;
}
export function weekKey(s, now) {
  return Math.floor((now / C.DAY + s.dayOff + 3) / 7);
}
export function refreshKeys(g) {
  const s = g.s;
  const t = g.now();
  const dk = String(dayKey(s, t));
  if (s.day.k !== dk) {
    s.day = { k: dk, made: 0, claimed: false, goal: Math.max(50000, Math.round((baseProduction(g) * 1800) / 1000) * 1000) };
  }
  const wk = String(weekKey(s, t));
  if (s.week.k !== wk) s.week = { k: wk, made: 0, clk: 0 };
}
export function gain(g, amount, fromClick = false) {
  if (!(amount > 0) || !Number.isFinite(amount)) return 0;
  refreshKeys(g);
  const s = g.s;
  s.e += amount;
  s.run += amount;
  s.life += amount;
  s.day.made += amount;
  s.week.made += amount;
  if (fromClick) s.week.clk += amount;
  return amount;
}
export function weeklyScore(s) {
  const passive = s.week.made - s.week.clk;
  return passive + Math.min(s.week.clk, passive * 0.5 + 50000);
}

// The anti-autoclicker gate: returns null when the click may count, else the refusal
// ('synthetic', 'sleep', 'asleep' for the click that started a sleep, 'breath').
export function gate(g, trusted) {
  const gt = g.gate;
  const t = g.now();
  if (!trusted) return 'synthetic';
  if (t < gt.sleepUntil) return 'sleep';
  const interval = t - gt.last;
  if (interval >= 1000) gt.intervals.length = 0;
  else {
    gt.intervals.push(interval);
    if (gt.intervals.length > 40) gt.intervals.shift();
  }
  if (gt.intervals.length >= 30) {
    const n = gt.intervals.length;
    const mean = gt.intervals.reduce((a, b) => a + b, 0) / n;
    const sd = Math.sqrt(gt.intervals.reduce((a, b) => a + (b - mean) ** 2, 0) / n);
    if (mean < 55 || (sd < 6 && mean < 300)) {
      gt.last = t;
      gt.sleepUntil = t + C.SLEEP_MS;
      gt.intervals.length = 0;
      g.s.sus += 1;
      emit(g, 'banner', { text: "Pikachu s'endort : des clics trop réguliers ne rapportent rien pendant 20 s." });
      return 'asleep';
    }
  }
  if (!takeToken(gt, t)) {
    gt.ignored += 1;
    return 'breath';
  }
  gt.counted.push(t);
  while (gt.counted.length && gt.counted[0] <= t - 10000) gt.counted.shift();
  return null;
}
// The token bucket: refills by one token per 100 ms since the last click, up to 12.
export function takeToken(gt, t) {
  gt.tokens = Math.min(C.BUCKET, gt.tokens + Math.max(0, t - gt.last) / C.REFILL_MS);
  gt.last = t;
  if (gt.tokens < 1) return false;
  gt.tokens -= 1;
  return true;
}
// Tokens the bucket would hold now (it refills lazily, at the next click).
export const tokensNow = (g) => Math.min(C.BUCKET, g.gate.tokens + Math.max(0, g.now() - g.gate.last) / C.REFILL_MS);
export function clickRate(g) {
  const t = g.now();
  return g.gate.counted.filter((c) => c > t - 10000).length / 10;
}

// A stroke of Pikachu. Returns { refused } or { value, crit, combo, auraStarted }.
export function click(g, trusted = true) {
  const refused = gate(g, trusted);
  if (refused) return { refused };
  const s = g.s;
  const t = g.now();
  g.combo = t - g.lastClick < C.COMBO_GAP ? g.combo + 1 : 1;
  g.lastClick = t;
  if (g.combo > s.maxCombo) s.maxCombo = g.combo;
  let auraStarted = false;
  if (!auraOn(g)) {
    g.heat += C.HEAT_GAIN;
    if (g.heat >= 1 - 1e-9) {
      g.heat = 0;
      g.auraEnd = t + C.AURA_MS;
      auraStarted = true;
      emit(g, 'banner', { text: 'AURA : clics ×2 !' });
    }
  }
  const crit = g.random() < C.CRIT;
  const value = clickValue(g) * (crit ? C.CRIT_X : 1);
  gain(g, value, true);
  s.clicks += 1;
  return { value, crit, combo: g.combo, auraStarted };
}

// ---------------------------------------------------------------- golden balls and bonuses

export function goldenDelay(s, r) {
  const speed = 1 + (hasPerk(s, 'radar1') ? 0.25 : 0) + (hasPerk(s, 'radar2') ? 0.25 : 0) + (auraIs(s, 0) ? 0.1 : 0);
  return ((40 + r * 50) * 1000) / speed;
}
export function spawnBig(g) {
  if (g.big) return null;
  const t = g.now();
  g.big = { id: ++g.ballId, big: true, end: t + (hasPerk(g.s, 'radar2') ? 18000 : 12000) };
  emit(g, 'ball', { ball: g.big });
  return g.big;
}
export function spawnSmall(g) {
  const ball = { id: ++g.ballId, big: false, end: g.now() + 4500 };
  g.smalls.push(ball);
  emit(g, 'ball', { ball });
  return ball;
}
function bigGone(g) {
  g.big = null;
  g.nextBig = g.now() + goldenDelay(g.s, g.random());
}
export function addBonus(g, b) {
  const dur = b.dur * (hasPerk(g.s, 'long') && b.golden ? 1.5 : 1);
  const bonus = { kind: b.kind, target: b.target ?? -1, prod: b.prod ?? 1, click: b.click ?? 1, name: b.name, dur, end: g.now() + dur };
  g.bonuses.set(`${bonus.kind}:${bonus.target}`, bonus);
  let independent = 0;
  for (const x of g.bonuses.values()) if (x.target < 0) independent++;
  if (independent >= 2) g.s.twoBonuses = true;
  return bonus;
}
// Catching a ball (by id). Returns the effect: { kind, amount?, bonus? } or null when gone.
export function catchBall(g, id) {
  const s = g.s;
  const small = g.smalls.findIndex((b) => b.id === id);
  if (small >= 0) {
    g.smalls.splice(small, 1);
    s.golds += 1;
    const amount = gain(g, baseProduction(g) * bonusProdFactor(g) * 45 + 13);
    return { kind: 'small', amount };
  }
  if (!g.big || g.big.id !== id) return null;
  const r = g.random();
  bigGone(g);
  s.golds += 1;
  const rainP = hasPerk(s, 'chroma') ? 0.16 : 0.08;
  if (r < rainP) {
    const t = g.now();
    g.rainLeft = Array.from({ length: 12 }, (_, k) => t + 250 + k * 240);
    s.rain = true;
    emit(g, 'banner', { text: 'PLUIE DE POKÉBALLS ! Attrape-les toutes !' });
    return { kind: 'rain' };
  }
  const r2 = (r - rainP) / (1 - rainP);
  const none = totalOwned(s) === 0;
  if (r2 < 0.4) return { kind: 'frenzy', bonus: addBonus(g, { kind: 'frenzy', prod: 7, dur: 45000, name: 'Frénésie ×7', golden: true }) };
  if (r2 < (none ? 0.8 : 0.62)) {
    const amount = gain(g, Math.min(s.e * 0.15, baseProduction(g) * 900) + 13);
    return { kind: 'lucky', amount, name: 'Coup de chance' };
  }
  if (r2 < 0.8) return { kind: 'clickfrenzy', bonus: addBonus(g, { kind: 'click', click: 777, dur: 13000, name: 'Frénésie de clics ×777', golden: true }) };
  const owned = [];
  for (let i = 0; i < N; i++) if (s.owned[i] > 0) owned.push(i);
  const i = owned[Math.floor(g.random() * owned.length)];
  return { kind: 'spotlight', bonus: addBonus(g, { kind: 'spot', target: i, prod: 10, dur: 25000, name: `${GUARDIANS[i].name} ×10`, golden: true }) };
}

// ---------------------------------------------------------------- parasites, powers, dragon, candies

export function spawnParasite(g) {
  const used = new Set(g.s.wr.map((p) => p.slot));
  const free = [];
  for (let k = 0; k < 8; k++) if (!used.has(k)) free.push(k);
  if (!free.length) return null;
  const p = { slot: free[Math.floor(g.random() * free.length)], ate: 0 };
  g.s.wr.push(p);
  emit(g, 'parasite', { slot: p.slot });
  return p;
}
export function popParasite(g, slot) {
  const k = g.s.wr.findIndex((p) => p.slot === slot);
  if (k < 0) return 0;
  const [p] = g.s.wr.splice(k, 1);
  g.s.wrPopped += 1;
  return gain(g, p.ate * 1.1);
}
export const pendingParasites = (s) => s.wr.reduce((a, p) => a + p.ate * 1.1, 0);

export const powersUnlocked = (s) => s.owned[7] > 0 || s.evos > 0;
export const manaMax = (s) => 10 + 2 * s.owned[7] + (s.dr.lvl >= 1 ? 2 : 0);
export function cast(g, k) {
  const s = g.s;
  const p = POWERS[k];
  if (!p || !powersUnlocked(s)) return { refused: 'Pouvoirs verrouillés : il faut un Lucario ou une évolution.' };
  if (s.mana < p.cost) return { refused: "Pas assez d'énergie." };
  if (p.id === 'call' && g.big) return { refused: 'Une Pokéball dorée est déjà là.' };
  s.mana -= p.cost;
  s.spells += 1;
  if (p.id === 'bolt') return { amount: gain(g, Math.min(s.e * 0.15, perSecond(g) * 600) + 13) };
  if (p.id === 'call') {
    if (s.wr.length < C.MAX_PARASITES && g.random() < 0.15) return { parasite: spawnParasite(g) };
    return { ball: spawnBig(g) };
  }
  return { bonus: addBonus(g, { kind: 'berry', prod: 2, dur: 25000, name: 'Cure de baies ×2' }) };
}

export function buyDragon(g) {
  const s = g.s;
  const d = DRAGON[s.dr.lvl];
  if (!d) return { refused: 'Le dragon est au maximum.' };
  if (s.e < d.cost) return { refused: "Pas assez d'étincelles." };
  if (d.sacrifice >= 0 && s.owned[d.sacrifice] < 50) return { refused: `Il faut sacrifier 50 ${GUARDIANS[d.sacrifice].name}.` };
  s.e -= d.cost;
  if (d.sacrifice >= 0) s.owned[d.sacrifice] -= 50;
  s.dr.lvl += 1;
  if (s.dr.lvl >= 2 && s.dr.aura < 0) s.dr.aura = 0;
  return { level: s.dr.lvl };
}
export const auraAllowed = (s, i) => i >= 0 && i < AURAS.length && s.dr.lvl >= i + 2;
export function chooseAura(s, i) {
  if (!auraAllowed(s, i)) return false;
  s.dr.aura = i;
  return true;
}

export const candyPeriod = (s) => (hasPerk(s, 'lump') ? C.CANDY / 2 : C.CANDY);
export const candyRipe = (s, now) => now - s.lump.t >= candyPeriod(s);
export function harvestCandy(s, now) {
  if (!candyRipe(s, now)) {
    const min = Math.ceil((candyPeriod(s) - (now - s.lump.t)) / 60000);
    return { refused: 'Le bonbon rare n\'est pas mûr : encore ' + min + ' min.' };
  }
  s.lump.n += 1;
  s.lump.got += 1;
  s.lump.t = now;
  return { n: s.lump.n };
}
export function levelUp(s, i) {
  const need = s.lvl[i] + 1;
  if (s.lump.n < need) return { refused: `Il faut ${need} bonbon${need > 1 ? 's' : ''} rare${need > 1 ? 's' : ''}.` };
  s.lump.n -= need;
  s.lvl[i] += 1;
  return { level: s.lvl[i] };
}

// ---------------------------------------------------------------- purchases

export function buyGuardian(g, i, mode) {
  const s = g.s;
  const k = buyQuantity(s, i, mode);
  const cost = costOf(s, i, k);
  if (cost > s.e) return { refused: "Pas assez d'étincelles." };
  s.e -= cost;
  s.owned[i] += k;
  return { k, cost };
}
export function buyUpgrade(g, id) {
  const s = g.s;
  const u = UPGRADE_BY_ID.get(id);
  if (!u || !upgradeShown(s, u)) return { refused: 'Amélioration indisponible.' };
  if (s.e < u.cost) return { refused: "Pas assez d'étincelles." };
  s.e -= u.cost;
  s.ups[id] = true;
  return { upgrade: u };
}
export function buyAll(g) {
  const bought = [];
  for (const u of shownUpgrades(g.s)) {
    if (u.cost <= g.s.e) {
      buyUpgrade(g, u.id);
      bought.push(u.id);
    }
  }
  return bought;
}
export function buyPerk(s, id) {
  const p = PERKS.find((x) => x.id === id);
  if (!p || s.pu[id]) return { refused: 'Déjà acquis.' };
  if (p.req && !s.pu[p.req]) return { refused: `Il faut d'abord « ${PERKS.find((x) => x.id === p.req).name} ».` };
  if (s.earned - s.spent < p.cost) return { refused: "Pas assez d'éclats." };
  s.spent += p.cost;
  s.pu[id] = true;
  return { perk: p };
}
export const perkAffordable = (s) => PERKS.some((p) => !s.pu[p.id] && (!p.req || s.pu[p.req]) && s.earned - s.spent >= p.cost);

// ---------------------------------------------------------------- evolution, offline

export function shardsTotal(s) {
  const x = (s.life + pendingParasites(s)) / C.EVO_UNIT;
  if (!(x > 0)) return 0;
  const n = Math.floor(Math.cbrt(x));
  return (n + 1) ** 3 <= x ? n + 1 : n; // cbrt may land just under an exact cube
}
export const shardsOffered = (s) => Math.max(0, shardsTotal(s) - s.earned);

export function startRun(s) {
  s.e = 0;
  s.run = 0;
  s.owned = new Array(N).fill(0);
  for (const u of UPGRADES) delete s.ups[u.id];
  if (hasPerk(s, 'start')) {
    s.e = 1000;
    s.owned[0] = 1;
  }
  if (hasPerk(s, 'vet')) {
    s.owned[0] = Math.max(s.owned[0], 10);
    s.owned[1] = 5;
    s.owned[2] = 1;
  }
}
export function evolve(g) {
  const s = g.s;
  for (const p of s.wr.slice()) popParasite(g, p.slot);
  const shards = shardsOffered(s);
  if (shards < 1) return { refused: "Pas encore assez d'étincelles pour évoluer." };
  s.earned += shards;
  s.evos += 1;
  startRun(s);
  g.bonuses.clear();
  g.auraEnd = 0;
  g.heat = 0;
  // The page takes the big ball off the screen: it counts as gone, so the next keeps its usual delay.
  if (g.big) bigGone(g);
  return { shards };
}

export function offlineGain(g, now) {
  const s = g.s;
  if (!(s.life > 0)) return null;
  const elapsed = Math.max(0, (now - s.seen) / 1000);
  s.awayMax = Math.max(s.awayMax, elapsed);
  const seconds = Math.min(elapsed, (hasPerk(s, 'nap') ? 16 : 8) * 3600);
  const rate = (hasPerk(s, 'hamac') ? 0.8 : C.OFFLINE_YIELD) + (auraIs(s, 3) ? 0.2 : 0);
  const amount = baseProduction(g) * seconds * rate;
  if (elapsed < 60 || amount < 1) return null;
  gain(g, amount);
  return { seconds, elapsed, amount, rate };
}

// ---------------------------------------------------------------- logic tick

// One logic step of dt seconds (at most 5). Returns nothing; what changed for the page is in
// g.events.
export function tick(g, dtIn) {
  const dt = Math.min(5, Math.max(0, dtIn));
  const s = g.s;
  const t = g.now();
  for (const [k, b] of g.bonuses) if (b.end <= t) g.bonuses.delete(k);
  const ps = perSecond(g);
  gain(g, ps * dt);
  if (s.wr.length) {
    const eat = baseProduction(g) * bonusProdFactor(g) * 0.05 * dt;
    for (const p of s.wr) p.ate += eat;
  }
  if (s.life > 10000 && s.wr.length < C.MAX_PARASITES && g.random() < dt / 150) spawnParasite(g);
  const max = manaMax(s);
  s.mana = Math.min(max, s.mana + (max / 360) * dt);
  g.heat = Math.max(0, g.heat - C.HEAT_DECAY * dt);
  if (g.auraEnd && t >= g.auraEnd) {
    g.auraEnd = 0;
    emit(g, 'auraEnd');
  }
  s.secs += dt;
  if (ps > s.maxPs) s.maxPs = ps;
  if (g.big && g.big.end <= t) {
    emit(g, 'ballGone', { id: g.big.id });
    bigGone(g);
  }
  g.smalls = g.smalls.filter((b) => {
    if (b.end > t) return true;
    emit(g, 'ballGone', { id: b.id });
    return false;
  });
  if (!g.big && t >= g.nextBig) spawnBig(g);
  while (g.rainLeft.length && g.rainLeft[0] <= t) {
    g.rainLeft.shift();
    spawnSmall(g);
  }
}

// ---------------------------------------------------------------- achievements

function buildAchievements() {
  const list = [];
  const add = (id, name, desc, test) => list.push({ id, name, desc, test });
  [1, 1e3, 1e5, 1e7, 1e9, 1e11, 1e13, 1e15, 1e17, 1e19].forEach((v, k) =>
    add('life' + k, `Récolte ${k + 1}`, `Produire ${v} étincelles au total.`, (s) => s.life >= v));
  for (let k = 0; k < 12; k++) add('ps' + k, `Débit ${k + 1}`, `Atteindre ${10 ** k} étincelles par seconde.`, (s) => s.maxPs >= 10 ** k);
  [1, 100, 1e3, 1e4, 5e4, 2.5e5, 1e6].forEach((v, k) => add('clk' + k, `Caresses ${k + 1}`, `Caresser Pikachu ${v} fois.`, (s) => s.clicks >= v));
  GUARDIANS.forEach((gd, i) => [1, 10, 50, 100].forEach((v) =>
    add(`own${i}_${v}`, `${gd.name} ×${v}`, `Posséder ${v} ${gd.name}.`, (s) => s.owned[i] >= v)));
  [1, 7, 27, 77, 777].forEach((v) => add('gold' + v, `Chasseur doré ${v}`, `Attraper ${v} Pokéballs dorées.`, (s) => s.golds >= v));
  [1, 3, 10].forEach((v) => add('evo' + v, `Évolution ${v}`, `Évoluer ${v} fois.`, (s) => s.evos >= v));
  [1, 10, 50, 100].forEach((v) => add('up' + v, `Améliorations ${v}`, `Acheter ${v} améliorations.`,
    (s) => Object.keys(s.ups).length >= v));
  [30, 80].forEach((v) => add('combo' + v, `Combo ${v}`, `Enchaîner ${v} caresses.`, (s) => s.maxCombo >= v));
  add('all', 'Ranch complet', 'Posséder un gardien de chaque espèce.', (s) => s.owned.every((n) => n > 0));
  add('two', 'Double bonus', 'Avoir deux bonus globaux en même temps.', (s) => s.twoBonuses === true);
  add('rain', 'Sous la pluie', 'Vivre une pluie de Pokéballs.', (s) => s.rain === true);
  add('candy', 'Gourmand', 'Récolter un bonbon rare.', (s) => s.lump.got >= 1);
  add('lvl10', 'Entraîneur dévoué', 'Monter un gardien au niveau 10.', (s) => s.lvl.some((l) => l >= 10));
  add('away', 'Longue sieste', "S'absenter 8 h.", (s) => s.awayMax >= 8 * 3600);
  add('top10', 'Top 10', 'Entrer dans le top 10 de la semaine.', (s) => s.rankBest > 0 && s.rankBest <= 10);
  add('top1', 'Numéro 1', 'Finir premier de la semaine.', (s) => s.rankBest === 1);
  add('daily', 'Défi relevé', 'Réussir un défi du jour.', (s) => s.dayDone === true);
  [10, 50, 200].forEach((v) => add('pop' + v, `Chasse aux Nosferapti ${v}`, `Éclater ${v} Nosferapti.`, (s) => s.wrPopped >= v));
  [1, 25, 100].forEach((v) => add('spell' + v, `Pouvoirs ${v}`, `Lancer ${v} pouvoirs.`, (s) => s.spells >= v));
  [1, 4, 6].forEach((v) => add('dragon' + v, `Dragon ${v}`, `Monter le dragon au niveau ${v}.`, (s) => s.dr.lvl >= v));
  add('sync10', 'Joueur fiable', '10 synchronisations acceptées par le serveur.', (s) => (s.syncOk || 0) >= 10);
  return list;
}
export const ACHIEVEMENTS = buildAchievements();
// Unlocks what is now reached; returns the newly unlocked achievements.
export function checkAchievements(s) {
  const fresh = [];
  for (const a of ACHIEVEMENTS) {
    if (!s.ach[a.id] && a.test(s)) {
      s.ach[a.id] = true;
      fresh.push(a);
    }
  }
  return fresh;
}

// ---------------------------------------------------------------- daily challenge

export function claimDaily(g) {
  refreshKeys(g);
  const d = g.s.day;
  if (d.claimed) return { refused: 'Défi déjà récupéré aujourd\'hui.' };
  if (d.made < d.goal) return { refused: 'Défi pas encore atteint.' };
  d.claimed = true;
  g.s.dayDone = true;
  return { text: 'Défi réussi : ticket Zerov envoyé !' };
}

// ---------------------------------------------------------------- simulated server

const clone = (v) => JSON.parse(JSON.stringify(v));
export function snapshot(s, now) {
  return { t: now, st: clone(s) };
}
// What a game server would check between two saves. Returns null when plausible, else the reason.
export function syncRefusal(record, s, now) {
  const old = loadState(record.st, now);
  const dt = Math.min(16 * 3600, Math.max(1, (now - record.t) / 1000));
  for (const id of Object.keys(s.ups)) if (!UPGRADE_BY_ID.has(id)) return 'amélioration inconnue';
  const newClicks = s.clicks - old.clicks;
  const allowed = 1.05 * (10 * dt + 12);
  if (newClicks > allowed) return 'trop de clics pour le temps écoulé';
  if (s.earned > old.earned && s.evos === old.evos) return 'éclats gagnés sans évolution';
  if (s.lump.got - old.lump.got > dt / 1800 + 1) return 'trop de bonbons rares récoltés';
  const bare = (st) => ({ s: st, bonuses: new Map(), now: () => now });
  const p = Math.max(baseProduction(bare(old)), baseProduction(bare(s)));
  const c = Math.max(bareClick(bare(old)), bareClick(bare(s)));
  const golds = Math.max(0, s.golds - old.golds);
  // Powers: no more casts than the energy held at the snapshot plus its refill allow, each worth at
  // most a bolt: 600 s of production at p × 70 (as for time), doubled by a berry cure.
  const maxMana = Math.max(manaMax(old), manaMax(s));
  const castable = powersUnlocked(old) || powersUnlocked(s)
    ? (Math.min(Math.max(0, old.mana), maxMana) + (maxMana * dt) / 360) / Math.min(...POWERS.map((x) => x.cost))
    : 0;
  const casts = Math.min(Math.max(0, s.spells - old.spells), castable);
  const plausible = dt * p * 70 + Math.min(Math.max(0, newClicks), allowed) * c * 777 * 7 * 2 * 5 +
    (golds + 1) * (p * 900 * 7 + 13) + casts * (p * 600 * 70 * 2 + 13) + 0.2 * old.e * (1 + dt / 40);
  if (s.life - old.life > 1.02 * plausible + 100) return 'production impossible pour le temps écoulé';
  let spent = 0;
  for (let i = 0; i < N; i++) if (s.owned[i] > old.owned[i]) spent += 0.9 * costOf(s, i, s.owned[i] - old.owned[i], old.owned[i]);
  for (const id of Object.keys(s.ups)) if (!old.ups[id]) spent += UPGRADE_BY_ID.get(id).cost;
  if (s.e > old.e + plausible - spent + 100) return 'banque impossible après les achats';
  if (s.e < -1) return 'banque négative';
  return null;
}
// Runs the simulated sync. On refusal the state is restored from the snapshot (keeping the alert
// count, plus one); returns { ok, reason, state, record }.
export function serverSync(record, s, now) {
  if (!record || !isObj(record) || typeof record.t !== 'number') {
    return { ok: true, state: s, record: snapshot(s, now) };
  }
  const reason = syncRefusal(record, s, now);
  if (reason) {
    const back = loadState(record.st, now);
    back.sus = s.sus + 1;
    back.seen = now;
    return { ok: false, reason, state: back, record: { t: record.t, st: clone(back) } };
  }
  s.syncOk = (s.syncOk || 0) + 1;
  return { ok: true, state: s, record: snapshot(s, now) };
}

// ---------------------------------------------------------------- weekly ranking

// The published Mulberry32 generator.
export function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let z = a;
    z = Math.imul(z ^ (z >>> 15), z | 1);
    z ^= z + Math.imul(z ^ (z >>> 7), z | 61);
    return ((z ^ (z >>> 14)) >>> 0) / 4294967296;
  };
}

export const DEMO_PLAYERS = [
  'Brindille', 'Pivoine', 'Capitaine Moustache', 'Luciole', 'Gribouille', 'Noisette', 'Tonnerre78', 'Mistral',
  'Pâquerette', 'Rôdeur', 'Caramel', 'Zéphyr', 'Bouton-d\'Or', 'Cerf-Volant', 'Praline', 'Ondine', 'Grizzli',
  'Pistache', 'Plume', 'Vagabond', 'Sirocco', 'Myrtille', 'Ardoise', 'Farfadet', 'Galet', 'Cannelle', 'Tournesol',
  'Boréal', 'Ricochet', 'Lanterne',
];
export function weekFraction(s, now) {
  const days = now / C.DAY + s.dayOff + 3;
  return Math.min(1, Math.max(0, days / 7 - Math.floor(days / 7)));
}
// The boards: 'week' (weekly score), 'shards' or 'ach'. Returns the sorted rows with `me` marked.
export function ranking(s, now, board = 'week') {
  const wk = weekKey(s, now);
  const frac = weekFraction(s, now);
  const rows = DEMO_PLAYERS.map((name, i) => {
    const r = mulberry32((i + 1) * 2654435761 + wk * 97);
    const a = r();
    const b = r();
    const c = r();
    const full = Math.round(10 ** (4.5 + a * 4.5));
    const value = board === 'week' ? Math.round(full * (0.15 + 0.85 * frac)) : board === 'shards' ? Math.floor(b * 60) : Math.floor(10 + c * 120);
    return { name, value, me: false };
  });
  const mine = board === 'week' ? weeklyScore(s) : board === 'shards' ? s.earned : countAch(s);
  rows.push({ name: 'Toi', value: mine, me: true });
  rows.sort((x, y) => y.value - x.value || (x.me ? -1 : y.me ? 1 : 0));
  rows.forEach((row, k) => (row.rank = k + 1));
  return rows;
}
export const myRank = (s, now) => ranking(s, now).find((r) => r.me).rank;

// ---------------------------------------------------------------- beta feedback

export function feedbackSummary(g, rank) {
  const s = g.s;
  const h = Math.floor(s.secs / 3600);
  const m = Math.floor((s.secs % 3600) / 60);
  const n = (v) => Math.round(v).toLocaleString('fr-FR');
  return [
    `**Clicker bêta ${VERSION}**`,
    `Temps de jeu : ${h} h ${String(m).padStart(2, '0')} · production ${n(perSecond(g))} /s · total ${n(s.life)}`,
    `Évolutions ${s.evos} · éclats ${s.earned} · succès ${countAch(s)}/${ACHIEVEMENTS.length} · dragon niv. ${s.dr.lvl}`,
    `Gardiens : ${s.owned.join('/')}`,
    `Classement semaine : n°${rank} · alertes ${s.sus}`,
    'Commentaires : (ce qui t\'a plu, ce qui coince, les bugs vus)',
  ].join('\n');
}
