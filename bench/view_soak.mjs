// Memory of the real window over a long session of switching views: the PSS of the launcher and
// of every process under it (web process, network process, sandbox helpers) after 5 s on the game
// view, then while the window goes round the library, the shop (both segments), the two game
// views, the settings dialog and the article reader, one step every STEP_SECONDS, for SOAK_MINUTES.
//
//   xvfb-run -a -s "-screen 0 1366x768x24" node bench/view_soak.mjs [launcher binary] [devnet binary]
//
// With the local network's binary (quillstone-devnet) the views show its news, shop feed and
// article pages; without it they show what the launcher shows offline (no reader then).
// Printed: a sample every SAMPLE_SECONDS (total and per process), then the growth of the total
// over the session against the first sample (5 s on the game view, nothing visited yet) and against
// the end of the first round (every view visited once: what is left is what repeated visits keep).
// Beside it, before it, the bare web view of bench/bare_webview (sandbox on, a one-line page) is
// measured after the same 5 s, for the launcher-to-bare ratio.
//
//   SOAK_MINUTES (default 10), STEP_SECONDS (default 2), SAMPLE_SECONDS (default 30),
//   SOAK_SKIP=<regular expression>: leave out the steps whose names match (to find which view
//   keeps memory), e.g. SOAK_SKIP='reader|settings',
//   BARE_WEBVIEW=<binary> (default build/dev/bench/bare_webview; "none" to skip it)
//
// The window is driven through WebKitWebDriver (Debian's webkit2gtk-driver) with the launcher's
// --automation switch; selenium-webdriver comes from tests/app (npm ci there first).
//
// Measured on the development machine (2 shared cores, loaded by other builds, Xvfb, software
// drawing), debug build, December 2026, with the local network, 10 minutes:
//   web view without a memory cache: 231 MiB after 5 s, 755 MiB at the end (web process 120 to
//     645 MiB, linear: each wallpaper switch decoded the picture again and kept the copy)
//   with the memory cache for a few local files: 268 MiB after 5 s, 366 MiB at the end (web
//     process 131 to 253 MiB, in steps that fall back now and then: 36 % over the session)
//   with the rail and event pictures at their shown size and a 4 MB floor for JavaScript's full
//     collections: 198 MiB after 5 s, 328 MiB at the end (web process 89 to 218 MiB, linear, about
//     0.43 MiB a step; other WebKit programs were running, hence the lower start): what each
//     step keeps is not JavaScript garbage (bench/view_switch_memory.mjs takes it apart)
// PSS shares libraries with whatever else runs, so the launcher's own figure moves by ~20 MiB
// when other WebKit programs start or end; the web process's figure is the one to follow.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { openWindow, sleep, startLocalNetwork } from '../tests/app/harness.mjs';
import { comm, processOf, pssKiB, tree, withBareView } from './proc.mjs';

const BIN = path.resolve(process.argv[2] || 'build/dev/src/quillstone-launcher');
const DEVNET = process.argv[3] ? path.resolve(process.argv[3]) : null;
const BARE =
  process.env.BARE_WEBVIEW === 'none' ? null : path.resolve(process.env.BARE_WEBVIEW || 'build/dev/bench/bare_webview');
const MINUTES = Number(process.env.SOAK_MINUTES || 10);
const STEP = Number(process.env.STEP_SECONDS || 2);
const SAMPLE = Number(process.env.SAMPLE_SECONDS || 30);

const mib = (kib) => (kib / 1024).toFixed(1);
const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-soak-'));

// PSS of a process tree, in total and by process name (several helpers may share a name).
function memory(root) {
  const byName = {};
  let total = 0;
  for (const pid of tree(root)) {
    let name;
    try {
      name = comm(pid);
    } catch {
      continue; // ended meanwhile
    }
    const kib = pssKiB(pid);
    total += kib;
    byName[name] = (byName[name] || 0) + kib;
  }
  return { total, byName };
}

const measureBare = () => withBareView(BARE, path.join(dataDir, 'bare'), {}, 5000, (pid) => memory(pid).total);

const bare = BARE ? await measureBare() : null;

let devnet = null;
const netEnv = {};
if (DEVNET) {
  const net = await startLocalNetwork(DEVNET, path.join(dataDir, 'net'));
  devnet = net.proc;
  netEnv.QUILLSTONE_DEVNET = net.config;
}

const { driver, driverProcess } = await openWindow({
  binary: BIN,
  env: { ...process.env, ...netEnv, QUILLSTONE_DATA_DIR: path.join(dataDir, 'data'), QUILLSTONE_NO_DISCORD: '1' },
  scriptTimeout: 20000,
});
const js = (body, ...args) => driver.executeScript(body, ...args);
const click = (sel) => js('const e = document.querySelector(arguments[0]); if (e) e.click(); return !!e', sel);
const ESCAPE = '\uE00C'; // WebDriver's code for the Escape key
const escape = () => driver.findElement({ css: 'body' }).sendKeys(ESCAPE);

// One round of the session; each step is followed by STEP seconds on what it shows.
const round = [
  ['library', () => click('.rail [data-tab="accueil"]')],
  ['shop', () => click('.rail [data-tab="boutique"]')],
  ['shop, Skyreach', () => click('[data-segment="skyreach"]')],
  ['shop, The Summit', () => click('[data-segment="summit"]')],
  ['Skyreach', () => click('.rail [data-tab="skyreach"]')],
  ['The Summit', () => click('.rail [data-tab="summit"]')],
  ['settings', () => click('#rail-settings')],
  ['settings closed', escape],
  ['library for the reader', () => click('.rail [data-tab="accueil"]')],
  ['article reader', () => click('.article-card:nth-child(2)')],
  ['reader closed', escape],
  ['The Summit', () => click('.rail [data-tab="summit"]')],
].filter(([name]) => !process.env.SOAK_SKIP || !new RegExp(process.env.SOAK_SKIP).test(name));

try {
  const launcher = processOf(BIN, driverProcess.pid);
  await sleep(5000);
  const samples = [{ at: 0, ...memory(launcher) }];
  const start = Date.now();
  const end = start + MINUTES * 60000;
  let nextSample = start + SAMPLE * 1000;
  let afterFirstRound = null;
  let steps = 0;
  let rounds = 0;
  while (Date.now() < end) {
    for (const [, step] of round) {
      await step();
      steps++;
      await sleep(STEP * 1000);
      if (Date.now() >= nextSample) {
        samples.push({ at: (Date.now() - start) / 1000, ...memory(launcher) });
        nextSample += SAMPLE * 1000;
      }
      if (Date.now() >= end) break;
    }
    rounds++;
    if (!afterFirstRound) afterFirstRound = { at: (Date.now() - start) / 1000, ...memory(launcher) };
  }
  const last = { at: (Date.now() - start) / 1000, ...memory(launcher) };
  samples.push(last);

  const names = [...new Set(samples.flatMap((s) => Object.keys(s.byName)))].filter((n) =>
    samples.some((s) => (s.byName[n] || 0) > 2048),
  );
  console.log(`time (s)  total PSS (MiB)  ${names.join('  ')}`);
  for (const s of samples) {
    console.log(
      `${s.at.toFixed(0).padStart(8)}  ${mib(s.total).padStart(15)}  ${names.map((n) => mib(s.byName[n] || 0).padStart(n.length)).join('  ')}`,
    );
  }
  const growth = (from) => ((100 * (last.total - from.total)) / from.total).toFixed(1);
  const peak = Math.max(...samples.map((s) => s.total));
  console.log(`${steps} steps (${rounds} rounds begun, ${round.length} steps each), one every ${STEP} s, over ${(last.at / 60).toFixed(1)} min`);
  console.log(`PSS after 5 s on the game view: ${mib(samples[0].total)} MiB; after the first round: ${mib(afterFirstRound.total)} MiB; at the end: ${mib(last.total)} MiB; peak ${mib(peak)} MiB`);
  console.log(`growth over the session: ${growth(samples[0])} % against 5 s on the game view, ${growth(afterFirstRound)} % against the end of the first round`);
  if (bare) {
    console.log(`bare web view after 5 s: ${mib(bare)} MiB; ratio launcher / bare web view: ${(samples[0].total / bare).toFixed(2)}× after 5 s, ${(last.total / bare).toFixed(2)}× at the end`);
  }
} finally {
  await driver.quit().catch(() => {});
  driverProcess.kill('SIGTERM');
  if (devnet) devnet.kill('SIGTERM');
  fs.rmSync(dataDir, { recursive: true, force: true });
}
