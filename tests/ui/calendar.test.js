// The events calendar component without a page: the daily draw against java.util.Random itself
// (a Java program run by the test), the states and the one-line summary at chosen times, the text
// functions, and the reference time in other time zones and across daylight-saving changes.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const BCAL_PATH = path.resolve(__dirname, '../../ui/assets/evenements/bcal.js');
const B = require(BCAL_PATH);
const SHIPPED = require('../../ui/assets/evenements/calendrier.json');
const MIXED = require('./calendar/mixed-calendar.json');
const ORACLE = path.join(__dirname, 'calendar', 'CalendarOracle.java');

const NB = '\u00a0';

// The oracle's input: the slots and events in a line format Java reads without a JSON library.
function plan(data, from, to) {
  const lines = data.creneaux.map((c, i) =>
    `S ${i} ${c.heure} ${c.jours.length ? c.jours.join(',') : '-'} ${c.evenements.join(' ')}`);
  for (const [id, ev] of Object.entries(data.evenements)) {
    const vs = (ev.variantes || []).map((v) => `${v.id}:${Math.trunc(v.poids)}`);
    lines.push(`E ${id} ${Math.trunc(ev.poids)} ${vs.join(' ')}`.trim());
  }
  lines.push(`R ${from} ${to}`);
  return lines.join('\n') + '\n';
}

function fromComponent(data, from, to) {
  const cal = B.creer(data);
  const out = [];
  for (let day = from; day <= to; day++) {
    const items = cal.programme(day).map((o) =>
      `${o.heure}=${o.id}${o.variante ? '/' + o.variante.id + (o.force ? '!' : '') : ''}`);
    out.push([day, ...items].join(' '));
  }
  return out;
}

test('the daily programme agrees with java.util.Random on every day compared', () => {
  const today = B._jourDeDate(new Date().toISOString().slice(0, 10));
  const ranges = [[0, 3649], [today - 400, today + 400]];
  const differences = [];
  let compared = 0;
  for (const [name, data] of [['shipped', SHIPPED], ['mixed', MIXED]]) {
    for (const [from, to] of ranges) {
      const java = execFileSync('java', [ORACLE], { input: plan(data, from, to), encoding: 'utf8', maxBuffer: 1 << 26 })
        .trimEnd().split('\n');
      const js = fromComponent(data, from, to);
      assert.equal(java.length, to - from + 1);
      for (let i = 0; i < java.length; i++) {
        compared++;
        if (java[i] !== js[i]) differences.push({ data: name, java: java[i], js: js[i] });
      }
    }
  }
  assert.deepEqual(differences.slice(0, 10), []);
  assert.ok(compared >= 2 * 3650);
});

test('generator: the first values of known seeds are java.util.Random\'s', () => {
  // new Random(seed).nextDouble() three times, as printed by the JDK; the seed is a signed long
  const cases = [
    [42n, [0.7275636800328681, 0.6832234717598454, 0.30871945533265976]],
    [0n, [0.730967787376657, 0.24053641567148587, 0.6374174253501083]],
    [-1n, [0.26894263088050496, 0.012269981921235296, 0.6620844841121951]],
    [-(2n ** 63n), [0.730967787376657, 0.24053641567148587, 0.6374174253501083]],
    [20436275163n, [0.24336202055442346, 0.7734639629758823, 0.9135333392063965]],
  ];
  for (const [seed, expected] of cases) {
    const rng = new B._JavaRandom(seed);
    assert.deepEqual(expected.map(() => rng.nextDouble()), expected, `seed ${seed}`);
  }
});

test('a slot draws among the events not yet drawn that day, and among all once all were drawn', () => {
  const ev = (id) => ({ id, nom: id, court: id, duree: 5, poids: 1, variantes: [] });
  const data = {
    creneaux: [
      { heure: '08:00', jours: [], evenements: ['a'] },
      { heure: '09:00', jours: [], evenements: ['a', 'b'] },
      { heure: '10:00', jours: [], evenements: ['a', 'b'] },
    ],
    evenements: { a: ev('a'), b: ev('b') },
  };
  const cal = B.creer(data);
  const seen = new Set();
  for (let day = 20000; day < 20060; day++) {
    const ids = cal.programme(day).map((o) => o.id);
    assert.equal(ids[1], 'b', `day ${day}: 'a' was drawn at 08:00, so 09:00 must be 'b'`);
    seen.add(ids[2]);
  }
  assert.deepEqual([...seen].sort(), ['a', 'b'], 'both drawn earlier: 10:00 draws among both');
});

// 2026-12-14 is a Monday; 2026-12-15 a Tuesday.
test('states, summary and short line at chosen times of the game server', () => {
  const cal = B.creer(SHIPPED);
  const at = (s) => cal.maintenant(s);
  const line = (s) => B.texteResume(cal.resume(at(s)), { court: true, brut: true });
  const states = (s) => Object.fromEntries(cal.programme(at(s).jour).map((o) => [o.heure, cal.etat(o, at(s))]));
  const cases = [
    { now: '2026-12-14T12:35', etat: 'encours', line: `Quiz · encore 5${NB}min`,
      states: { '12:30': 'encours', '17:00': 'avenir', '18:30': 'avenir', '21:00': 'avenir' } },
    { now: '2026-12-14T12:40', etat: 'avenir', line: `Récolte à 17${NB}h (dans 4${NB}h${NB}20)`,
      states: { '12:30': 'fini', '17:00': 'avenir' } },
    { now: '2026-12-14T16:59', etat: 'avenir', line: `Récolte à 17${NB}h (dans 1${NB}min)` },
    { now: '2026-12-14T21:15', etat: 'avenir', line: `Pluie demain à 12${NB}h${NB}30`, states: { '21:00': 'fini' } },
    { now: '2026-12-14T21:14', etat: 'encours', line: `Pêche · encore 1${NB}min` },
    { now: '2026-12-19T23:59', etat: 'avenir', line: `Entraînement demain à 12${NB}h${NB}30` },
  ];
  for (const c of cases) {
    const r = cal.resume(at(c.now));
    assert.equal(r.etat, c.etat, c.now);
    assert.equal(line(c.now), c.line, c.now);
    if (c.states) {
      const got = states(c.now);
      for (const [h, e] of Object.entries(c.states)) assert.equal(got[h], e, `${c.now} ${h}`);
    }
  }
  // the long form names the day and the full name, and escapes for HTML unless asked not to
  const long = B.texteResume(cal.resume(at('2026-12-14T21:15')));
  assert.equal(long, `Pluie de Super Bonbons · demain à 12${NB}h${NB}30`);
  const entr = B.texteResume(cal.resume(at('2026-12-16T12:00')));
  assert.equal(entr, `Heure de l&#39;Entraînement · aujourd&#39;hui à 12${NB}h${NB}30 (dans 30${NB}min)`);
});

test('week: Monday to Sunday, each the next such day from today, today included', () => {
  const cal = B.creer(SHIPPED);
  const week = cal.semaine(cal.maintenant('2026-12-15T10:00')); // a Tuesday
  assert.deepEqual(week.map((c) => c.date), ['2026-12-21', '2026-12-15', '2026-12-16', '2026-12-17',
    '2026-12-18', '2026-12-19', '2026-12-20']);
  assert.deepEqual(week.map((c) => c.aujourdhui), [false, true, false, false, false, false, false]);
  assert.deepEqual(week[0].occurrences.map((o) => o.id), ['quiz', 'recolte', 'largage', 'peche']);
  assert.equal(cal.programme('2026-12-21'), week[0].occurrences, 'programmes are memoised per day');
});

test('text functions', () => {
  const cases = [
    [B.heureLisible(750), `12${NB}h${NB}30`], [B.heureLisible(1020), `17${NB}h`], [B.heureLisible(1445), `0${NB}h${NB}05`],
    [B.duree(5), `5${NB}min`], [B.duree(60), `1${NB}h`], [B.duree(260), `4${NB}h${NB}20`], [B.duree(0), `0${NB}min`],
    [B.quand(100, 100), "aujourd'hui"], [B.quand(101, 100), 'demain'], [B.quand(20439, 20436), 'mercredi'],
    [B.dateCourte(B._jourDeDate('2026-02-03')), `3 févr.`], [B.dateCourte(B._jourDeDate('2026-08-15')), `15 août`],
    [B.echapper(`<a href="x">l'été & co</a>`), '&lt;a href=&quot;x&quot;&gt;l&#39;été &amp; co&lt;/a&gt;'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

// The reference time is the calendar's own zone whatever the computer's: run the same instants in
// child processes set to other zones, including both daylight-saving days of 2026 in Paris.
test('time zones: the same instants give the same states and summary in every process zone', () => {
  const script = `
    const B = require(${JSON.stringify(BCAL_PATH)});
    const cal = B.creer(require(${JSON.stringify(require.resolve('../../ui/assets/evenements/calendrier.json'))}));
    const instants = JSON.parse(process.argv[1]);
    const out = instants.map((t) => {
      const n = cal.maintenant(new Date(t));
      const r = cal.resume(n);
      return { n, etats: cal.programme(n.jour).map((o) => o.heure + ':' + cal.etat(o, n)),
        ligne: B.texteResume(r, { court: true, brut: true }) };
    });
    process.stdout.write(JSON.stringify(out));`;
  const instants = [
    '2026-12-14T11:35:00Z', // Monday 12:35 in Paris (UTC+1)
    '2026-12-14T23:30:00Z', // 00:30 on Tuesday in Paris, still Monday in the Americas
    '2026-03-29T10:31:00Z', // 23-hour day: 12:31 in Paris (UTC+2 since 02:00)
    '2026-03-29T00:59:00Z', // just before the change: 01:59 in Paris
    '2026-10-25T11:31:00Z', // 25-hour day: 12:31 in Paris (UTC+1 since 03:00)
    '2026-10-25T00:30:00Z', // 02:30 in Paris, first pass (UTC+2)
    '2026-10-25T01:30:00Z', // 02:30 in Paris, second pass (UTC+1)
  ];
  const run = (tz) => JSON.parse(execFileSync(process.execPath, ['-e', script, JSON.stringify(instants)],
    { env: { ...process.env, TZ: tz }, encoding: 'utf8' }));
  const reference = run('Europe/Paris');
  assert.deepEqual(reference.map((r) => [r.n.date, r.n.minute]), [
    ['2026-12-14', 755], ['2026-12-15', 30], ['2026-03-29', 751], ['2026-03-29', 119],
    ['2026-10-25', 751], ['2026-10-25', 150], ['2026-10-25', 150],
  ]);
  assert.match(reference[2].etats.join(' '), /^12:30:encours /, 'slots keep their wall-clock time on a 23-hour day');
  assert.match(reference[4].etats.join(' '), /^12:30:encours /, 'and on a 25-hour day');
  for (const tz of ['America/Los_Angeles', 'Pacific/Kiritimati', 'UTC', 'Asia/Kolkata']) {
    assert.deepEqual(run(tz), reference, tz);
  }
});

test('data that cannot be used is refused when the calendar is made', () => {
  for (const bad of [null, [], 'x', { fuseau: 'Pas/UnFuseau', creneaux: [], evenements: {} }]) {
    assert.throws(() => B.creer(bad), undefined, JSON.stringify(bad));
  }
  // slots without a valid time or with unknown ids draw nothing rather than failing
  const cal = B.creer({ creneaux: [{ heure: '25h', evenements: ['a'] }, { heure: '10:00', evenements: ['zz'] }], evenements: {} });
  assert.deepEqual(cal.programme(20000), []);
});
