// The mini-game's rules with a hand-moved clock and a scripted random source.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

let R;
let F;
test.before(async () => {
  R = await import(pathToFileURL(path.resolve(__dirname, '../../ui/clicker/regles.js')).href);
  F = await import(pathToFileURL(path.resolve(__dirname, '../../ui/clicker/format.js')).href);
});

const T0 = Date.UTC(2026, 11, 14, 10, 0, 0); // a Monday morning
// A game on a clock that only moves when told, with a random source that replays `rolls` and then
// answers 0.5.
function game({ state, rolls = [], at = T0 } = {}) {
  const clock = { t: at };
  const queue = rolls.slice();
  const g = R.createGame({ now: () => clock.t, random: () => (queue.length ? queue.shift() : 0.5), state });
  return { g, clock, roll: (...v) => queue.push(...v) };
}
const near = (a, b, rel = 1e-9) => assert.ok(Math.abs(a - b) <= Math.abs(b) * rel + 1e-9, `${a} ≠ ${b}`);

test('guardian prices: ten Magicarpe from none, growth, discounts and the "Max" mode', () => {
  const s = R.freshState(T0);
  assert.equal(R.costOf(s, 0, 10), Math.ceil((15 * (1.15 ** 10 - 1)) / 0.15));
  assert.equal(R.costOf(s, 0, 1), 15);
  s.owned[1] = 3;
  assert.equal(R.costOf(s, 1, 1), Math.ceil(100 * 1.15 ** 3));
  s.pu.friend = true;
  assert.equal(R.costOf(s, 1, 1), Math.ceil(100 * 1.15 ** 3 * 0.95));
  s.dr = { lvl: 6, aura: 4 };
  assert.equal(R.costOf(s, 1, 1), Math.ceil(100 * 1.15 ** 3 * 0.95 * 0.97));

  const cases = [
    { bank: 0, want: 1 }, // nothing affordable: still one (refused at purchase)
    { bank: 15, want: 1 },
    { bank: R.costOf(R.freshState(T0), 0, 10), want: 10 },
    { bank: R.costOf(R.freshState(T0), 0, 10) - 1, want: 9 },
    { bank: 1e300, want: 500 },
  ];
  for (const c of cases) {
    const st = R.freshState(T0);
    st.e = c.bank;
    assert.equal(R.buyQuantity(st, 0, 'max'), c.want, `bank ${c.bank}`);
    assert.equal(R.buyQuantity(st, 0, 10), 10);
  }
  const { g } = game();
  assert.ok(R.buyGuardian(g, 0, 'max').refused, 'one Magicarpe too dear is refused');
  g.s.e = 100;
  assert.deepEqual(R.buyGuardian(g, 0, 1), { k: 1, cost: 15 });
  assert.equal(g.s.e, 85);
});

test('production and click value multiply the bonuses the way the rules say', () => {
  const { g } = game();
  const s = g.s;
  s.owned[1] = 10; // 10 /s bare
  s.ups.g1_0 = true;
  s.ups.g1_1 = true; // ×4
  s.lvl[1] = 5; // ×1.1
  s.earned = 10; // ×1.3
  s.ach = { a: true, b: true }; // ×1.01
  s.ups.m0 = true; // ×1.05
  s.pu.boost = true; // ×1.1
  s.dr = { lvl: 3, aura: 1 }; // ×1.05
  const global = 1.3 * 1.01 * 1.05 * 1.1 * 1.05;
  near(R.baseProduction(g), 10 * 4 * 1.1 * global);
  s.wr = [{ slot: 0, ate: 0 }, { slot: 3, ate: 0 }];
  near(R.perSecond(g), 10 * 4 * 1.1 * global * 0.9);
  s.wr = [];
  // Clicks: ×2 per stroke upgrade, ×2 with the perk, plus the synergy share of base production.
  s.ups.c0 = true;
  s.ups.c1 = true;
  s.pu.click = true;
  s.ups.p0 = true;
  s.ups.p2 = true;
  const base = R.baseProduction(g);
  near(R.clickValue(g), 8 * 1.3 * 1.01 + base * 0.015);
  s.dr.aura = 2;
  const base2 = R.baseProduction(g);
  near(R.clickValue(g), (8 * 1.3 * 1.01 + base2 * 0.015) * 1.2);
  // A spotlight on a guardian counts in base production; a frenzy only in the per-second value.
  R.addBonus(g, { kind: 'spot', target: 1, prod: 10, dur: 1000 });
  near(R.baseProduction(g), base2 * 10);
  R.addBonus(g, { kind: 'frenzy', prod: 7, dur: 1000 });
  near(R.perSecond(g), base2 * 70);
});

test('what is shown: guardians after "???" and upgrades by their thresholds', () => {
  const s = R.freshState(T0);
  assert.deepEqual([0, 1, 2].map((i) => R.guardianShown(s, i)), [true, false, false]);
  s.e = 60;
  assert.equal(R.guardianShown(s, 1), true, '60 % of its price in the bank');
  s.e = 0;
  s.owned[1] = 1;
  assert.equal(R.guardianShown(s, 2), true, 'the previous one owned');
  s.life = 12000;
  assert.equal(R.guardianShown(s, 3), true, 'lifetime production reached its price');

  const f = R.freshState(T0);
  const shown = (id) => R.upgradeShown(f, R.UPGRADE_BY_ID.get(id));
  assert.equal(shown('g0_0'), false);
  f.owned[0] = 1;
  assert.equal(shown('g0_0'), true);
  assert.equal(shown('g0_1'), false);
  f.owned[0] = 49;
  assert.equal(shown('m0'), false);
  f.owned[1] = 1;
  assert.equal(shown('m0'), true, 'badge at 50 guardians in total');
  assert.equal(shown('c0'), false);
  f.run = 25;
  assert.equal(shown('c0'), true, '25 % of the cost produced this run');
  f.run = 0;
  f.e = 250;
  assert.equal(shown('c1'), true, '50 % of the cost in the bank');
  f.ups.c1 = true;
  assert.equal(shown('c1'), false, 'bought');
  // "Tout acheter" takes the cheapest first while the bank pays.
  const { g } = game({ state: f });
  f.e = 115;
  f.owned = new Array(16).fill(0);
  f.owned[0] = 1;
  f.ups = {};
  assert.deepEqual(R.buyAll(g), ['c0']);
  assert.equal(f.e, 15);
});

test('the gate: machine-regular and too fast clicking sleeps, humans are never limited', () => {
  const runs = [
    { name: '30 clicks 25 ms apart', gaps: Array(30).fill(25), sleepsAt: 30 },
    { name: '30 clicks 200 ms apart, perfectly regular', gaps: Array(30).fill(200), sleepsAt: 30 },
    { name: 'jittered 40/s', gaps: Array.from({ length: 30 }, (_, k) => 10 + ((k * 7) % 31)), sleepsAt: 30 },
  ];
  for (const r of runs) {
    const { g, clock } = game();
    let slept = 0;
    r.gaps.forEach((gap, k) => {
      clock.t += gap;
      const out = R.click(g);
      if (out.refused === 'asleep') slept = k + 1;
    });
    assert.equal(slept, r.sleepsAt, r.name);
    assert.equal(g.s.sus, 1, r.name);
    assert.equal(g.events.at(-1).text, "Pikachu s'endort : des clics trop réguliers ne rapportent rien pendant 20 s.");
    clock.t += 19900;
    assert.equal(R.click(g).refused, 'sleep', r.name);
    clock.t += 200;
    assert.equal(R.click(g).refused, undefined, `${r.name}: awake after 20 s`);
  }
  // Humans at 3 to 8 clicks a second with natural jitter: every click counts, for a minute.
  for (const rate of [3, 5, 8]) {
    const { g, clock } = game();
    let refused = 0;
    for (let k = 0; k < rate * 60; k++) {
      clock.t += 1000 / rate + ((k * 37) % 23) - 11; // ±11 ms
      if (R.click(g).refused) refused++;
    }
    assert.equal(refused, 0, `${rate}/s`);
    assert.equal(g.s.clicks, rate * 60);
  }
  // Synthetic events never count, and do not touch the bucket.
  const { g } = game();
  assert.equal(R.click(g, false).refused, 'synthetic');
  assert.equal(g.s.clicks, 0);
});

test('the token bucket lets about 10 clicks a second through at 40 a second', () => {
  const gt = { tokens: 12, last: 0 };
  let counted = 0;
  for (let t = 25; t <= 10000; t += 25) if (R.takeToken(gt, t)) counted++;
  // 12 at first, then 10 a second.
  assert.ok(counted >= 100 && counted <= 113, String(counted));
  // At 40/s through the whole gate the regularity check stops it first.
  const { g, clock } = game();
  let ok = 0;
  for (let k = 0; k < 40; k++) {
    clock.t += 25;
    if (!R.click(g).refused) ok++;
  }
  assert.ok(ok <= 20, String(ok));
});

test('clicks: combo, heat into the aura, critical hits', () => {
  const { g, clock, roll } = game();
  roll(0.9, 0.9, 0.01); // no crit, no crit, crit
  clock.t += 1500;
  assert.deepEqual(R.click(g), { value: 1, crit: false, combo: 1, auraStarted: false });
  clock.t += 300;
  assert.equal(R.click(g).combo, 2);
  clock.t += 300;
  const crit = R.click(g);
  assert.equal(crit.crit, true);
  assert.equal(crit.value, 5);
  clock.t += 500;
  assert.equal(R.click(g).combo, 1, 'a gap of 450 ms or more restarts the combo');
  assert.equal(g.s.maxCombo, 3);
  // Heat: 25 clicks without decay start the aura; clicks are then worth double.
  const h = game();
  let started = -1;
  for (let k = 0; k < 25; k++) {
    h.clock.t += 210 + (k % 3) * 17;
    R.tick(h.g, 0); // no decay between clicks
    if (R.click(h.g).auraStarted) started = k + 1;
  }
  assert.equal(started, 25);
  assert.ok(h.g.events.some((e) => e.text === 'AURA : clics ×2 !'));
  h.clock.t += 300;
  assert.equal(R.click(h.g).value, 2);
  h.clock.t += 6000;
  assert.equal(R.auraOn(h.g), false);
  // Heat decays by 0.12 a second.
  h.g.heat = 0.5;
  R.tick(h.g, 2);
  near(h.g.heat, 0.26);
});

test("the aura's end is announced once, and not when an evolution cuts it", () => {
  const ends = (g) => g.events.filter((e) => e.type === 'auraEnd').length;
  const { g, clock } = game();
  g.heat = 0.99;
  clock.t += 1000;
  assert.equal(R.click(g).auraStarted, true);
  clock.t += R.C.AURA_MS - 100;
  R.tick(g, 0.1);
  assert.equal(ends(g), 0, 'still on');
  clock.t += 100;
  R.tick(g, 0.1);
  assert.equal(R.auraOn(g), false);
  assert.equal(ends(g), 1);
  clock.t += 100;
  R.tick(g, 0.1);
  assert.equal(ends(g), 1, 'once');

  const cut = game();
  cut.g.s.life = 8e9;
  cut.g.heat = 0.99;
  cut.clock.t += 1000;
  R.click(cut.g);
  assert.deepEqual(R.evolve(cut.g), { shards: 2 });
  cut.clock.t += R.C.AURA_MS;
  R.tick(cut.g, 0.1);
  assert.equal(ends(cut.g), 0);
});

test('weekly score keeps a clicks-only player to 50 000 plus half the passive part', () => {
  const cases = [
    { made: 1e6, clk: 1e6, want: 50000 },
    { made: 30000, clk: 30000, want: 30000 },
    { made: 1e6 + 2e5, clk: 1e6, want: 2e5 + 1e5 + 50000 },
    { made: 5e5, clk: 0, want: 5e5 },
  ];
  for (const c of cases) {
    const s = R.freshState(T0);
    s.week = { k: 'x', made: c.made, clk: c.clk };
    assert.equal(R.weeklyScore(s), c.want, JSON.stringify(c));
  }
  // Gains refresh the day and week keys, and click gains also count as click-made.
  const { g, clock } = game();
  g.s.owned[1] = 1000;
  R.gain(g, 10, true);
  R.gain(g, 5);
  assert.deepEqual(g.s.week, { k: String(R.weekKey(g.s, clock.t)), made: 15, clk: 10 });
  assert.equal(g.s.day.goal, Math.round((R.baseProduction(g) * 1800) / 1000) * 1000);
  clock.t += 7 * R.C.DAY;
  R.gain(g, 1);
  assert.deepEqual(g.s.week.made, 1);
  // Weeks start on Monday.
  const sun = Date.UTC(2026, 11, 13, 23, 0);
  const mon = Date.UTC(2026, 11, 14, 1, 0);
  assert.equal(R.weekKey(g.s, mon) - R.weekKey(g.s, sun), 1);
});

test('evolution: shards by cube root, reset of the run, perks applied', () => {
  const cases = [
    { life: 8e9, total: 2 },
    { life: 8e9 - 1, total: 1 },
    { life: 27e9, total: 3 },
    { life: 0.9e9, total: 0 },
  ];
  for (const c of cases) {
    const s = R.freshState(T0);
    s.life = c.life;
    assert.equal(R.shardsTotal(s), c.total, String(c.life));
  }
  const { g } = game();
  const s = g.s;
  s.life = 7.9e9;
  s.wr = [{ slot: 1, ate: 1e8 }]; // pending 110 % counts
  assert.equal(R.shardsOffered(s), 2);
  s.e = 5000;
  s.owned[3] = 4;
  s.ups.c0 = true;
  s.pu.start = true;
  s.pu.vet = true;
  s.dr = { lvl: 2, aura: 0 };
  R.addBonus(g, { kind: 'frenzy', prod: 7, dur: 10000 });
  assert.deepEqual(R.evolve(g), { shards: 2 });
  assert.equal(s.earned, 2);
  assert.equal(s.evos, 1);
  assert.equal(s.wr.length, 0);
  assert.equal(s.wrPopped, 1);
  assert.equal(s.e, 1000);
  assert.deepEqual(s.owned.slice(0, 4), [10, 5, 1, 0]);
  assert.deepEqual(s.ups, {});
  assert.deepEqual(s.dr, { lvl: 2, aura: 0 }, 'the dragon stays');
  assert.equal(g.bonuses.size, 0);
  assert.ok(R.evolve(g).refused, 'nothing more to earn');
});

test('offline return: cap and yield by perks and the dragon', () => {
  const cases = [
    { away: 20, perks: {}, hours: 8, rate: 0.6 },
    { away: 20, perks: { nap: true }, hours: 16, rate: 0.6 },
    { away: 20, perks: { nap: true, hamac: true }, hours: 16, rate: 0.8 },
    { away: 20, perks: {}, aura: 3, hours: 8, rate: 0.8 },
    { away: 2, perks: {}, hours: 2, rate: 0.6 },
  ];
  for (const c of cases) {
    const s = R.freshState(T0 - c.away * 3600000);
    s.life = 1;
    s.owned[1] = 10;
    s.pu = c.perks;
    if (c.aura) s.dr = { lvl: 5, aura: c.aura };
    const { g } = game({ state: s });
    const base = R.baseProduction(g);
    const got = R.offlineGain(g, T0);
    assert.equal(got.seconds, c.hours * 3600, JSON.stringify(c));
    near(got.amount, base * c.hours * 3600 * c.rate);
    near(s.e, got.amount);
    assert.equal(s.awayMax, c.away * 3600);
  }
  const quiet = [
    { away: 59, life: 1, owned: 10 }, // under a minute
    { away: 3600, life: 0, owned: 10 }, // never produced
    { away: 3600, life: 1, owned: 0 }, // nothing to gain
  ];
  for (const q of quiet) {
    const s = R.freshState(T0 - q.away * 1000);
    s.life = q.life;
    s.owned[1] = q.owned;
    const { g } = game({ state: s });
    assert.equal(R.offlineGain(g, T0), null, JSON.stringify(q));
  }
});

test('golden balls: timing and each effect by the drawn number', () => {
  const { g, clock } = game();
  R.tick(g, 0.1);
  assert.equal(g.big, null);
  clock.t += 14000;
  R.tick(g, 0.1);
  assert.ok(g.big, 'the first big ball 14 s after start');
  assert.equal(g.big.end, clock.t + 12000);
  clock.t += 12000;
  g.random = () => 0.5;
  R.tick(g, 0.1);
  assert.equal(g.big, null, 'gone after 12 s');
  assert.equal(g.nextBig, clock.t + 65000);
  g.s.pu = { radar1: true, radar2: true };
  g.s.dr = { lvl: 2, aura: 0 };
  near(R.goldenDelay(g.s, 0.5), 65000 / 1.6);

  const effect = (r, setup = () => {}) => {
    const t = game({ rolls: [r, 0] });
    t.g.s.owned[2] = 3;
    t.g.s.e = 1e6;
    setup(t.g.s);
    const ball = R.spawnBig(t.g);
    return { out: R.catchBall(t.g, ball.id), g: t.g };
  };
  const rain = effect(0.05);
  assert.equal(rain.out.kind, 'rain');
  assert.equal(rain.g.rainLeft.length, 12);
  assert.equal(effect(0.1).out.kind, 'frenzy', 'no rain above 0.08');
  assert.equal(effect(0.1, (s) => (s.pu.chroma = true)).out.kind, 'rain', 'chroma doubles the rain');
  const frenzy = effect(0.08 + 0.92 * 0.39).out;
  assert.deepEqual([frenzy.kind, frenzy.bonus.prod, frenzy.bonus.dur], ['frenzy', 7, 45000]);
  const long = effect(0.08 + 0.92 * 0.39, (s) => (s.pu.long = true)).out;
  assert.equal(long.bonus.dur, 67500);
  const lucky = effect(0.08 + 0.92 * 0.5);
  assert.equal(lucky.out.kind, 'lucky');
  near(lucky.out.amount, Math.min(1e6 * 0.15, R.baseProduction(lucky.g) * 900) + 13);
  assert.equal(effect(0.08 + 0.92 * 0.7).out.kind, 'clickfrenzy');
  assert.equal(effect(0.08 + 0.92 * 0.7, (s) => (s.owned[2] = 0)).out.kind, 'lucky', 'below 0.80 with no guardian');
  const spot = effect(0.08 + 0.92 * 0.9).out;
  assert.deepEqual([spot.kind, spot.bonus.target, spot.bonus.prod, spot.bonus.name], ['spotlight', 2, 10, 'Évoli ×10']);
  // A rain drops its 12 small balls every 240 ms from 250 ms; each is worth 45 s of production + 13.
  const r = game({ rolls: [0.01] });
  R.catchBall(r.g, R.spawnBig(r.g).id);
  r.clock.t += 250 + 11 * 240;
  R.tick(r.g, 0.1);
  assert.equal(r.g.smalls.length, 12);
  assert.deepEqual(R.catchBall(r.g, r.g.smalls[0].id), { kind: 'small', amount: 13 });
  // A new bonus of the same key replaces the old one.
  R.addBonus(r.g, { kind: 'frenzy', prod: 7, dur: 1000 });
  R.addBonus(r.g, { kind: 'frenzy', prod: 7, dur: 5000 });
  assert.equal(r.g.bonuses.size, 1);
});

test('an evolution takes the big golden ball away; the next one comes 40 to 90 s later', () => {
  for (const r of [0, 0.5, 0.999]) {
    const { g, clock } = game();
    g.s.life = 8e9;
    const ball = R.spawnBig(g);
    assert.ok(ball);
    g.random = () => r;
    R.evolve(g);
    assert.equal(g.big, null, `draw ${r}`);
    const delay = g.nextBig - clock.t;
    assert.equal(delay, (40 + r * 50) * 1000, `draw ${r}`);
    assert.equal(R.catchBall(g, ball.id), null, 'the old ball cannot be caught');
    clock.t += delay - 100;
    R.tick(g, 0.1);
    assert.equal(g.big, null, `draw ${r}: none before its time`);
    clock.t += 100;
    R.tick(g, 0.1);
    assert.ok(g.big, `draw ${r}: the next one on time`);
  }
});

test('parasites, powers, the dragon and rare candies', () => {
  const { g, clock } = game({ rolls: [0] });
  const s = g.s;
  s.owned[1] = 100;
  s.life = 20000;
  R.tick(g, 1); // roll 0 < 1/150: one comes
  assert.equal(s.wr.length, 1);
  g.random = () => 0.99;
  const ate = R.baseProduction(g) * 0.05 * 10;
  R.tick(g, 5);
  R.tick(g, 5);
  near(s.wr[0].ate, ate);
  const bank = s.e;
  near(R.popParasite(g, s.wr[0].slot), ate * 1.1);
  near(s.e, bank + ate * 1.1);
  g.random = () => 0;
  for (let k = 0; k < 12; k++) R.tick(g, 1);
  assert.equal(s.wr.length, 8, 'at most eight');

  // Powers need a Lucario or an evolution; energy and its maximum.
  assert.ok(R.cast(g, 0).refused);
  s.owned[7] = 2;
  s.mana = 14;
  assert.equal(R.manaMax(s), 14);
  assert.ok(R.cast(g, 0).amount > 0);
  assert.equal(s.mana, 10);
  assert.ok(R.cast(g, 2).bonus);
  assert.ok(R.cast(g, 1).refused, 'not enough energy');
  s.mana = 0;
  R.tick(g, 5);
  near(s.mana, (14 / 360) * 5);

  // The dragon: sparks, then 50 guardians of a kind; the first aura comes by itself.
  const d = game().g;
  d.s.e = 1e7;
  assert.deepEqual(R.buyDragon(d), { level: 1 });
  d.s.e = 1e9;
  assert.ok(R.buyDragon(d).refused);
  d.s.owned[0] = 60;
  assert.deepEqual(R.buyDragon(d), { level: 2 });
  assert.deepEqual([d.s.owned[0], d.s.dr.aura], [10, 0]);
  assert.equal(R.chooseAura(d.s, 1), false, 'aura 1 from level 3');
  d.s.dr.lvl = 3;
  assert.equal(R.chooseAura(d.s, 1), true);

  // Candies ripen hourly (half an hour with the perk), also while away.
  const c = R.freshState(T0);
  c.lump.t = T0;
  assert.equal(R.harvestCandy(c, T0 + 45 * 60000).refused, "Le bonbon rare n'est pas mûr : encore 15 min.");
  assert.deepEqual(R.harvestCandy(c, T0 + 3600000), { n: 1 });
  c.pu.lump = true;
  assert.deepEqual(R.harvestCandy(c, T0 + 3600000 + 1800000), { n: 2 });
  assert.deepEqual(R.levelUp(c, 4), { level: 1 });
  assert.ok(R.levelUp(c, 4).refused, 'level 2 needs 2 candies');
  void clock;
});

test('the simulated sync refuses each impossible change and restores the snapshot', () => {
  const base = () => {
    const s = R.freshState(T0);
    s.owned[1] = 10;
    s.e = 1000;
    s.life = 5000;
    s.clicks = 100;
    return s;
  };
  const later = T0 + 60000; // one minute after the snapshot
  const cases = [
    { name: 'an unknown upgrade', change: (s) => (s.ups.zz = true), reason: 'amélioration inconnue' },
    { name: 'too many clicks', change: (s) => (s.clicks += 700), reason: 'trop de clics pour le temps écoulé' },
    { name: 'shards without evolution', change: (s) => (s.earned += 1), reason: 'éclats gagnés sans évolution' },
    { name: 'candies', change: (s) => (s.lump.got += 2), reason: 'trop de bonbons rares récoltés' },
    { name: 'sparks by hand', change: (s) => { s.e += 1e12; s.life += 1e12; }, reason: 'production impossible pour le temps écoulé' },
    { name: 'bank without production', change: (s) => (s.e += 1e9), reason: 'banque impossible après les achats' },
    { name: 'free guardians', change: (s) => (s.owned[8] = 20), reason: 'banque impossible après les achats' },
    { name: 'negative bank', change: (s) => (s.e = -5), reason: 'banque négative' },
    { name: 'a plausible minute', change: (s) => { s.e += 600; s.life += 600; s.clicks += 300; }, reason: null },
  ];
  for (const c of cases) {
    const s = base();
    const record = R.snapshot(s, T0);
    const next = JSON.parse(JSON.stringify(s));
    c.change(next);
    const out = R.serverSync(record, next, later);
    assert.equal(out.reason ?? null, c.reason, c.name);
    if (c.reason) {
      assert.equal(out.ok, false);
      assert.equal(out.state.e, 1000, `${c.name}: bank restored`);
      assert.equal(out.state.sus, 1);
    } else {
      assert.equal(out.record.t, later);
      assert.equal(out.state.syncOk, 1);
    }
  }
  // The page's own path: a test cheat is undone at the next sync.
  const { g, clock } = game();
  g.s.owned[0] = 5;
  let record = R.snapshot(g.s, clock.t);
  clock.t += 60000;
  R.tick(g, 5);
  let out = R.serverSync(record, g.s, clock.t);
  assert.equal(out.ok, true);
  record = out.record;
  g.s.e += 1e6; // hand-added sparks
  clock.t += 60000;
  out = R.serverSync(record, g.s, clock.t);
  assert.equal(out.ok, false);
  assert.ok(out.state.e < 100);
});

test('the simulated sync counts the powers cast since the snapshot, as far as energy allows', () => {
  // A minute with 40 Lucario (1.76 M/s, energy 90) and a bank of about 2 800 s of production: the
  // energy bar is spent on "Éclair de ranch" as soon as it allows, after an optional start.
  const minute = ({ start = () => {}, after = () => {} } = {}) => {
    const { g, clock } = game();
    const s = g.s;
    s.owned[7] = 40;
    s.e = 5e9;
    s.life = 1e10;
    s.mana = R.manaMax(s);
    const record = R.snapshot(s, clock.t);
    start(g);
    let bolts = 0;
    for (let sec = 0; sec < 60; sec++) {
      while (s.mana >= 4) {
        assert.ok(R.cast(g, 0).amount > 0);
        bolts++;
      }
      clock.t += 1000;
      R.tick(g, 1);
    }
    assert.ok(bolts >= 22, String(bolts));
    after(s);
    return R.serverSync(record, s, clock.t).reason ?? null;
  };
  const frenzyBall = (g) => {
    g.random = () => 0.08 + 0.92 * 0.2; // the draw of a "Frénésie ×7"
    assert.equal(R.catchBall(g, R.spawnBig(g).id).kind, 'frenzy');
    g.random = () => 0.5;
  };
  const cases = [
    { name: 'a full energy bar of bolts', want: null },
    { name: 'a berry cure, then bolts at double production', start: (g) => assert.ok(R.cast(g, 2).bonus), want: null },
    {
      name: 'a frenzy from a golden ball and a berry cure, then bolts',
      start: (g) => {
        frenzyBall(g);
        R.cast(g, 2);
      },
      want: null,
    },
    {
      name: 'sparks added by hand beyond what time and powers allow',
      after: (s) => {
        s.e += 1e14;
        s.life += 1e14;
      },
      want: 'production impossible pour le temps écoulé',
    },
    {
      name: 'a power count raised by hand buys no room beyond the energy there was',
      after: (s) => {
        s.spells += 1000;
        s.e += 5e13;
        s.life += 5e13;
      },
      want: 'production impossible pour le temps écoulé',
    },
    { name: 'bank raised by hand', after: (s) => (s.e += 1e14), want: 'banque impossible après les achats' },
  ];
  for (const c of cases) assert.equal(minute(c), c.want, c.name);
});

test('Mulberry32 matches the reference C generator', () => {
  // Outputs × 2^32 of the reference C implementation for these seeds.
  const ref = {
    0: [1144304738, 1416247, 958946056, 627933444],
    1: [2693262067, 11749833, 2265367787, 4213581821],
    42: [2581720956, 1925393290, 3661312704, 2876485805],
    3735928559: [4043151706, 1147597007, 3315858022, 1538288752],
  };
  for (const [seed, want] of Object.entries(ref)) {
    const next = R.mulberry32(Number(seed));
    assert.deepEqual(want.map(() => next() * 4294967296), want, seed);
  }
  // The ranking is the same for everybody in a given week and grows through it.
  const s = R.freshState(T0);
  const a = R.ranking(s, T0).filter((r) => !r.me);
  assert.deepEqual(R.ranking(s, T0).filter((r) => !r.me), a);
  assert.equal(a.length, 30);
  const end = R.ranking(s, T0 + 5 * R.C.DAY);
  const sum = (rows) => rows.filter((r) => !r.me).reduce((x, r) => x + r.value, 0);
  assert.ok(sum(end) > sum(a));
  s.week = { k: String(R.weekKey(s, T0)), made: 1e15, clk: 0 };
  assert.equal(R.myRank(s, T0), 1);
});

test('saves: missing fields, short lists, broken text and odd values', () => {
  const cases = [
    { name: 'broken JSON', text: '{"e": 12', check: (s) => assert.equal(s.e, 0) },
    { name: 'not an object', text: '[1,2]', check: (s) => assert.equal(s.owned.length, 16) },
    { name: 'null', text: 'null', check: (s) => assert.equal(s.mana, 10) },
    {
      name: 'short lists and missing fields',
      text: JSON.stringify({ e: 50, owned: [3, 2], lvl: [1], dr: { lvl: 2 }, day: { made: 7 } }),
      check: (s) => {
        assert.equal(s.e, 50);
        assert.deepEqual(s.owned.slice(0, 3), [3, 2, 0]);
        assert.equal(s.owned.length, 16);
        assert.equal(s.lvl.length, 16);
        assert.deepEqual(s.dr, { lvl: 2, aura: -1 });
        assert.deepEqual(s.day, { k: '', made: 7, claimed: false, goal: 50000 });
        assert.deepEqual(s.lump, { n: 0, t: 0, got: 0 });
      },
    },
    {
      name: 'wrong types',
      text: JSON.stringify({ e: 'lots', owned: ['x', -4, 2.7], ups: { c0: 'yes', c1: true }, wr: [{ slot: 99 }, { slot: 2, ate: 3 }] }),
      check: (s) => {
        assert.equal(s.e, 0);
        assert.deepEqual(s.owned.slice(0, 3), [0, 0, 2]);
        assert.deepEqual(s.ups, { c1: true });
        assert.deepEqual(s.wr, [{ slot: 2, ate: 3 }]);
      },
    },
    { name: 'a prototype key', text: '{"__proto__": {"e": 5}, "clicks": 3}', check: (s) => assert.equal(s.clicks, 3) },
    { name: 'flags kept', text: '{"rain": true, "dayDone": true}', check: (s) => assert.equal(s.rain && s.dayDone, true) },
  ];
  for (const c of cases) {
    const s = R.loadState(c.text, T0);
    assert.equal(s.seen, T0, c.name);
    c.check(s);
    assert.equal(Object.getPrototypeOf(s), Object.prototype);
  }
});

test('achievements unlock once, the daily challenge once a day', () => {
  const { g, clock } = game();
  const s = g.s;
  s.life = 1e5;
  s.clicks = 100;
  s.owned.fill(1);
  const first = R.checkAchievements(s).map((a) => a.id);
  for (const id of ['life0', 'life1', 'life2', 'clk0', 'clk1', 'all', 'own15_1']) assert.ok(first.includes(id), id);
  assert.ok(!first.includes('life3'));
  assert.deepEqual(R.checkAchievements(s), []);
  near(R.achBonus(s), 1 + 0.005 * first.length);

  s.owned.fill(0);
  R.gain(g, 10);
  assert.ok(R.claimDaily(g).refused);
  R.gain(g, 50000);
  assert.deepEqual(R.claimDaily(g), { text: 'Défi réussi : ticket Zerov envoyé !' });
  assert.ok(R.claimDaily(g).refused);
  clock.t += R.C.DAY;
  R.gain(g, 1);
  assert.equal(s.day.claimed, false, 'a new day, a new challenge');
});

test('numbers: short mode with French suffixes and decimal comma, full mode with grouping', () => {
  const nb = '\u00a0';
  const g = '\u202f';
  const cases = [
    [0, '0', '0'],
    [3.14, '3,1', '3,1'],
    [7, '7', '7'],
    // Below 10, anything not whole keeps one decimal (cut, not rounded), even when it is ,0.
    [1.005, '1,0', '1,0'],
    [0.05, '0,0', '0,0'],
    [1e-9, '0,0', '0,0'],
    [0.1, '0,1', '0,1'],
    [0.96, '0,9', '0,9'],
    [2.0000001, '2,0', '2,0'],
    [9.95, '9,9', '9,9'],
    [9.999999, '9,9', '9,9'],
    [-1.005, '-1,0', '-1,0'],
    [10, '10', '10'],
    [10.05, '10', '10'],
    [12.7, '12', '12'],
    [999.9, '999', '999'],
    [1000, `1,00${nb}k`, `1${g}000`],
    [12345, `12,3${nb}k`, `12${g}345`],
    [123456, `123${nb}k`, `123${g}456`],
    [1.5e9, `1,50${nb}Md`, `1${g}500${g}000${g}000`],
    [2.5e12, `2,50${nb}Bn`, `2${g}500${g}000${g}000${g}000`],
    [4e27, `4,00${nb}Qd`, `4,00${nb}Qd`], // past 10^21 the full mode writes short
    [5e30, `5000${nb}Qd`, `5000${nb}Qd`], // the list stops at Qd
    [Infinity, '∞', '∞'],
  ];
  for (const [n, short, full] of cases) {
    assert.equal(F.formatNumber(n), short, String(n));
    assert.equal(F.formatNumber(n, 'full'), full, `${n} full`);
  }
  // Every suffix in order, one per power of 1000.
  assert.deepEqual(F.SUFFIXES.map((_, e) => F.formatNumber(1000 ** e * 2).split(nb)[1] ?? ''), F.SUFFIXES);
});
