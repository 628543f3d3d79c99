// What one step of the page keeps in memory, in a minute rather than the soak's ten: the web
// process's anonymous memory (its own heap, JavaScript objects, decoded pictures, style and layout;
// unlike PSS it does not move when other WebKit programs start or end on the machine) after 5 s
// on the game view, then every 30 steps while the window switches between the two game views
// (clicks on the rail), one step every GAP milliseconds.
//
//   xvfb-run -a -s "-screen 0 1366x768x24" node bench/view_switch_memory.mjs [launcher binary]
//
//   STEPS (default 120), GAP (milliseconds, default 400),
//   STEP_SCRIPT=<JavaScript>: run this in the page at each step instead of the click, with the
//     step's parity (1 or 0) as arguments[0], to find which part of a switch keeps memory, e.g.
//     STEP_SCRIPT='document.documentElement.style.setProperty("--accent", arguments[0] ? "#f93" : "#4af")'
//     and STEP_SCRIPT='return 1' for the page left alone (what the background clock adds meanwhile).
//
// The window is driven through WebKitWebDriver with the launcher's --automation switch, as in
// view_soak.mjs (selenium-webdriver from tests/app: npm ci there first).
//
// Measured on the development machine (2 shared cores, Xvfb, debug build, December 2026), 60 steps
// 300 ms apart, growth of the web process's anonymous memory:
//   page left alone (background clock only)                      +7 to +11 MiB
//   the game view hidden and shown again (display), nothing else  +23 MiB
//   the same with visibility instead of display (renderers kept)  +11 MiB
//   the root's --bg or --bg-blur set inline to the other picture  +27 / +23 MiB
//   the same two pictures chosen by an attribute, one rule each   +7 MiB
//   the root's --accent set inline, or by an attribute             +21 MiB
// and 120 rail clicks between the two game views (400 ms apart): +63 MiB (52 to 117 MiB), the
// same with JSC_largeHeapSize at 4 MB, or the pictures chosen by attribute; with the web view's
// document-viewer cache model (no memory cache) +466 MiB in 90 clicks.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { openWindow, sleep } from '../tests/app/harness.mjs';
import { anonymousKiB, comm, processOf, tree } from './proc.mjs';

const BIN = path.resolve(process.argv[2] || 'build/dev/src/quillstone-launcher');
const STEPS = Number(process.env.STEPS || 120);
const GAP = Number(process.env.GAP || 400);
const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-switch-'));

const { driver, driverProcess } = await openWindow({
  binary: BIN,
  env: { ...process.env, QUILLSTONE_DATA_DIR: path.join(dataDir, 'data'), QUILLSTONE_NO_DISCORD: '1' },
  scriptTimeout: 20000,
});
try {
  const launcher = processOf(BIN, driverProcess.pid);
  const webProcesses = () =>
    tree(launcher).filter((p) => {
      try {
        return comm(p).startsWith('WebKitWebProces');
      } catch {
        return false;
      }
    });
  const sample = () => webProcesses().reduce((sum, p) => sum + anonymousKiB(p), 0) / 1024;
  const step = (parity) =>
    process.env.STEP_SCRIPT
      ? driver.executeScript(process.env.STEP_SCRIPT, parity)
      : driver.executeScript(
          'const e = document.querySelector(arguments[0]); if (e) e.click(); return !!e',
          parity ? '.rail [data-tab="skyreach"]' : '.rail [data-tab="summit"]',
        );

  await sleep(5000);
  const first = sample();
  console.log(`after 5 s on the game view: web process anonymous memory ${first.toFixed(1)} MiB`);
  for (let i = 1; i <= STEPS; i++) {
    await step(i % 2);
    await sleep(GAP);
    if (i % 30 === 0 || i === STEPS) console.log(`${String(i).padStart(4)} steps: ${sample().toFixed(1)} MiB`);
  }
  const last = sample();
  console.log(
    `${STEPS} steps, one every ${GAP} ms: ${(last - first).toFixed(1)} MiB more (${((1024 * (last - first)) / STEPS).toFixed(0)} KiB a step)`,
  );
} finally {
  await driver.quit().catch(() => {});
  driverProcess.kill('SIGTERM');
  fs.rmSync(dataDir, { recursive: true, force: true });
}
