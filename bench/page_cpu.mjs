// CPU cost of the main page in the real window: the web process's CPU time per second of wall
// time over 20 s on the game view with the background animating, then 20 s with a dialog open
// (the page's idle state), with the UI process's share over the same seconds (it receives each
// painted update and draws it into the window), and the memory (PSS) of the launcher and every
// process under it.
//
//   xvfb-run -a -s "-screen 0 1366x768x24" node bench/page_cpu.mjs [launcher binary] [devnet binary]
//
// With the local network's binary, the window runs against it and a third phase measures the shop
// shown with one countdown running (Skyreach's segment of the local feed): the median of the
// per-second CPU shares over the window.
//
// Beside it, in the same run and before it, the bare web view of bench/bare_webview (GTK 3, one web
// view, hardware acceleration off, sandbox on, a one-line page) is measured the same way: its web
// process's CPU share over the same number of seconds and the PSS of it and its processes after
// them; the launcher-to-bare memory ratio is printed. Then the bare view again, moving 18 squares
// the way the background moves its particles (BARE_PARTICLES): the least this web view pays for
// that motion, beside the launcher's own figure. The CPU figures count animation frames too:
// on a loaded machine the web process may not get the time for every frame, so the cost of one
// frame (CPU milliseconds per frame) says more than the share alone. What each phase repaints
// comes from the window's own trace (QUILLSTONE_DRAW_TRACE: logs/redraws.txt in the data folder,
// the rectangles of every redraw) and
// does not depend on the machine's load: redraws per second and pixels per redraw.
//
//   KEEP_TRACE=<file> keeps a copy of the redraw trace (each line: time, rectangles, pixels, then
//   every rectangle as x,y,width,height).
//
//   BARE_WEBVIEW=<binary> (default build/dev/bench/bare_webview; "none" to skip it)
//
// The window is driven through WebKitWebDriver (Debian's webkit2gtk-driver) with the launcher's
// --automation switch; selenium-webdriver comes from tests/app (npm ci there first).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { openWindow, sleep, startLocalNetwork } from '../tests/app/harness.mjs';
import { TICKS, comm, cpuShares as sharesOver, cpuTicks, pssKiB, tree, withBareView } from './proc.mjs';

const BIN = path.resolve(process.argv[2] || 'build/dev/src/quillstone-launcher');
const BARE = process.env.BARE_WEBVIEW === 'none' ? null : path.resolve(process.env.BARE_WEBVIEW || 'build/dev/bench/bare_webview');
const SECONDS = Number(process.env.SECONDS_PER_PHASE || 20);

// CPU shares of several processes over the same phase, in the order given.
const cpuShares = (pids) => sharesOver(pids, SECONDS);

// CPU share of each second over the phase; the median says what a steady second costs.
async function cpuMedian(pid) {
  const shares = [];
  for (let i = 0; i < SECONDS; i++) {
    const t0 = cpuTicks(pid);
    const w0 = process.hrtime.bigint();
    await sleep(1000);
    shares.push((100 * (cpuTicks(pid) - t0)) / TICKS / (Number(process.hrtime.bigint() - w0) / 1e9));
  }
  shares.sort((a, b) => a - b);
  return shares[Math.floor(shares.length / 2)];
}

const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-pagecpu-'));

// The bare web view: started, given the same settling time, measured, ended.
const measureBare = (extraEnv = {}) =>
  withBareView(BARE, path.join(dataDir, 'bare'), extraEnv, 3000, async (pid) => {
    const web = tree(pid).find((p) => comm(p).startsWith('WebKitWebProces'));
    if (!web) throw new Error('no web process under the bare web view');
    const [cpu, ui] = await cpuShares([web, pid]);
    const pss = tree(pid).reduce((sum, p) => sum + pssKiB(p), 0);
    return { cpu, ui, pss };
  });
const bare = BARE ? await measureBare() : null;
// The same bare view moving 18 squares as the particles move: what the motion alone costs here.
const bareMotion = BARE ? await measureBare({ BARE_PARTICLES: '18' }) : null;
const DEVNET = process.argv[3] ? path.resolve(process.argv[3]) : null;
let devnet = null;
const netEnv = {};
if (DEVNET) {
  const net = await startLocalNetwork(DEVNET, path.join(dataDir, 'net'));
  devnet = net.proc;
  netEnv.QUILLSTONE_DEVNET = net.config;
}
const drawTrace = path.join(dataDir, 'data', 'logs', 'redraws.txt');
// Redraws since the trace began: [time ms, rectangles, pixels] each.
const draws = () =>
  fs.existsSync(drawTrace)
    ? fs.readFileSync(drawTrace, 'utf8').trim().split('\n').filter(Boolean).map((l) => l.split(' ').map(Number))
    : [];
const repaintSince = (from) => {
  const list = draws().slice(from);
  if (list.length < 2) return 'no redraw';
  const secs = (list.at(-1)[0] - list[0][0]) / 1000 || 1;
  const pixels = list.reduce((sum, d) => sum + d[2], 0);
  const rects = list.reduce((sum, d) => sum + d[1], 0);
  return `${(list.length / secs).toFixed(1)} redraws/s, ${(rects / list.length).toFixed(1)} rectangles and ${Math.round(pixels / list.length)} pixels per redraw, ${(pixels / secs / 1e6).toFixed(2)} Mpixel/s`;
};
const { driver, driverProcess } = await openWindow({
  binary: BIN,
  env: {
    ...process.env,
    ...netEnv,
    QUILLSTONE_DATA_DIR: path.join(dataDir, 'data'),
    QUILLSTONE_NO_DISCORD: '1',
    QUILLSTONE_DRAW_TRACE: '1',
  },
  loadTimeout: 15000,
});
try {
  await sleep(3000); // fonts, images, first status round

  const all = tree(driverProcess.pid);
  const web = all.find((p) => comm(p).startsWith('WebKitWebProces'));
  const launcher = all.find((p) => comm(p).startsWith('quillstone'));
  if (!web || !launcher) throw new Error('web process or launcher not found: ' + all.map(comm).join(', '));

  const state = () =>
    driver.executeScript(
      'return { focus: document.hasFocus(), idle: document.documentElement.classList.contains("is-idle"), view: document.querySelector(".view.active").id }',
    );
  // Optional page tweak before measuring (for finding where the time goes), e.g.
  // PAGE_TWEAK='document.getElementById("particles").style.display="none"'.
  if (process.env.PAGE_TWEAK) await driver.executeScript(process.env.PAGE_TWEAK);
  const before = await state();
  const frames = () => driver.executeScript('return window.__benchFrames');
  await driver.executeScript(
    'window.__benchFrames = 0; const f = () => { window.__benchFrames++; requestAnimationFrame(f); }; requestAnimationFrame(f);',
  );
  const w0 = process.hrtime.bigint();
  const f0 = await frames();
  const d0 = draws().length;
  const [animating, animatingUi] = await cpuShares([web, launcher]);
  const fps = ((await frames()) - f0) / (Number(process.hrtime.bigint() - w0) / 1e9);
  const animatingRepaint = repaintSince(d0);
  await driver.executeScript('document.getElementById("settings-modal").style.display = "flex"');
  await sleep(1000);
  const during = await state();
  const d1 = draws().length;
  const [idle, idleUi] = await cpuShares([web, launcher]);
  const idleRepaint = repaintSince(d1);
  const pss = tree(launcher).reduce((sum, p) => sum + pssKiB(p), 0);
  let shop = null;
  if (DEVNET) {
    await driver.executeScript('document.getElementById("settings-modal").style.display = "none"');
    await driver.executeScript('document.querySelector(".rail [data-tab=boutique]").click()');
    await driver.executeScript('document.querySelector("[data-segment=skyreach]").click()');
    await sleep(2000);
    const countdowns = await driver.executeScript('return document.querySelectorAll(".countdown").length');
    shop = { countdowns, median: await cpuMedian(web) };
  }

  console.log(`page state while animating: ${JSON.stringify(before)}; with the dialog: ${JSON.stringify(during)}`);
  console.log(`web process CPU, game view animating: ${animating.toFixed(2)} % of one core over ${SECONDS} s`);
  console.log(`  at ${fps.toFixed(1)} frames/s: ${((animating * 10) / fps).toFixed(2)} ms of CPU per frame, ${((animating * 60) / fps).toFixed(2)} % at 60 frames/s`);
  console.log(`  repainted: ${animatingRepaint}`);
  console.log(`web process CPU, dialog open (idle):   ${idle.toFixed(2)} % of one core over ${SECONDS} s`);
  console.log(`  repainted: ${idleRepaint}`);
  console.log(`UI process CPU, game view animating:  ${animatingUi.toFixed(2)} % of one core over ${SECONDS} s`);
  console.log(`UI process CPU, dialog open (idle):    ${idleUi.toFixed(2)} % of one core over ${SECONDS} s`);
  console.log(`memory, launcher and its processes (PSS): ${(pss / 1024).toFixed(1)} MiB`);
  if (bare) {
    console.log(`bare web view, one-line page: web process CPU ${bare.cpu.toFixed(2)} %, UI process ${bare.ui.toFixed(2)} %, PSS ${(bare.pss / 1024).toFixed(1)} MiB`);
    console.log(`ratio launcher / bare web view: PSS ${(pss / bare.pss).toFixed(2)}×`);
    console.log(`bare web view moving 18 squares like the particles: web process CPU ${bareMotion.cpu.toFixed(2)} %, UI process ${bareMotion.ui.toFixed(2)} %`);
    console.log(`ratio launcher / bare web view with the same motion: web process CPU ${(animating / bareMotion.cpu).toFixed(2)}×`);
  }
  if (shop) {
    console.log(`web process CPU, shop shown with ${shop.countdowns} countdown(s): median ${shop.median.toFixed(2)} % of one core over ${SECONDS} one-second samples`);
  }
} finally {
  if (driver) await driver.quit().catch(() => {});
  driverProcess.kill('SIGTERM');
  if (devnet) devnet.kill('SIGTERM');
  if (process.env.KEEP_TRACE && fs.existsSync(drawTrace)) fs.copyFileSync(drawTrace, process.env.KEEP_TRACE);
  fs.rmSync(dataDir, { recursive: true, force: true });
}
