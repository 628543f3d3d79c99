// Cost of the events calendar's daily draw: a year of programmes (365 days) computed from a fresh
// calendar, and the same year again from the memo, in node. Median of the runs.
//
//   node bench/calendar_bench.mjs [runs]
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';

const require = createRequire(import.meta.url);
const B = require('../ui/assets/evenements/bcal.js');
const data = require('../ui/assets/evenements/calendrier.json');
const runs = Number(process.argv[2] || 21);
const first = B._jourDeDate(new Date().toISOString().slice(0, 10));

const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const cold = [];
const warm = [];
for (let r = 0; r < runs; r++) {
  const cal = B.creer(data);
  let t = performance.now();
  for (let d = 0; d < 365; d++) cal.programme(first + d);
  cold.push(performance.now() - t);
  t = performance.now();
  for (let d = 0; d < 365; d++) cal.programme(first + d);
  warm.push(performance.now() - t);
}
console.log(`365 days, fresh calendar: ${median(cold).toFixed(2)} ms (median of ${runs})`);
console.log(`365 days, memoised:       ${median(warm).toFixed(3)} ms`);
