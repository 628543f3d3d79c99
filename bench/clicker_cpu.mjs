// CPU cost of the team's mini-game in the real window (software drawing, no GPU): the web
// process's and the UI process's CPU per second of wall time, and the frame times measured in the
// page by its own frames-per-second tool, in three phases:
//   (a) idle on the guardians tab with a small ranch producing (20 s);
//   (b) a burst of strokes at a human rate, about 6 a second with jitter, with their particles (10 s);
//   (c) the particle stress test: the pool refilled to its 1 200 particles every 2 s (10 s).
//
//   xvfb-run -a -s "-screen 0 1366x768x24" node bench/clicker_cpu.mjs [launcher binary]
//
// The game frame is opened directly in the window (the team access is not what is measured here).
// selenium-webdriver comes from tests/app (npm ci there first).
//
// Measured on the development machine (2 shared cores, Xvfb, software drawing), debug build,
// December 2026:
//   (a) idle, mid-game ranch: web process 2.6 % of a core, UI process 0.5 %
//       idle, early ranch (bank under 1 000, its digits change at every 100 ms tick): 6.5 %, UI 1.8 %
//   (b) 6 strokes a second: 55 frames/s, median frame interval 16 ms (the display's rate), median
//       page work 1 ms per frame; web 43 %, UI 7 %
//   (c) 1 200 particles kept alive: 24 frames/s, median interval 40 ms, median page work 23 ms;
//       web 49 %, UI 4 %
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { openWindow, sleep, waitFor } from '../tests/app/harness.mjs';
import { comm, cpuShares, tree } from './proc.mjs';

const BIN = path.resolve(process.argv[2] || 'build/dev/src/quillstone-launcher');

const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-clickercpu-'));
const { driver, driverProcess } = await openWindow({
  binary: BIN,
  env: { ...process.env, QUILLSTONE_DATA_DIR: path.join(dataDir, 'data'), QUILLSTONE_NO_DISCORD: '1' },
});
const js = (body) => driver.executeScript(body);
try {
  await js(`const f = document.getElementById('clicker-frame'); f.setAttribute('src', './clicker.html');
    for (const v of document.querySelectorAll('.views > .view')) v.classList.remove('active');
    document.getElementById('tab-clicker').classList.add('active');
    window.dispatchEvent(new Event('focus')); // the launcher page re-checks what it animates`);
  await driver.switchTo().frame(await driver.findElement({ id: 'clicker-frame' }));
  await waitFor(() => js('return document.documentElement.dataset.ready || null'), 'the game', 20000);
  // An early ranch (a bank under 1 000 that changes its digits at every tick) for the first idle
  // measure, then a mid-game one (a bank of 250 k at a few hundred a second).
  await js(`const g = window.__glimmer.game(); g.s.owned[0] = 10; g.s.owned[1] = 5; g.s.owned[2] = 2; g.s.life = 5000; g.s.e = 500;`);
  await sleep(3000);

  const all = tree(driverProcess.pid);
  const web = all.find((p) => comm(p).startsWith('WebKitWebProces'));
  const ui = all.find((p) => comm(p).startsWith('quillstone'));
  if (!web || !ui) throw new Error('web process or launcher not found: ' + all.map(comm).join(', '));

  // The page's own frame meter (its test tools' "Images/s"): intervals between frames and the
  // page's work in each frame.
  const fpsOn = () => js(`if (!window.__glimmer.fps().on) window.__glimmer.tool('fps');`);
  const fpsOff = () => js(`const r = window.__glimmer.frameReport(); window.__glimmer.tool('fps'); return r;`);

  // (a) idle
  const [earlyWeb, earlyUi] = await cpuShares([web, ui], 20);
  await js(`const g = window.__glimmer.game(); g.s.owned[0] = 30; g.s.owned[1] = 20; g.s.owned[2] = 10; g.s.owned[3] = 5; g.s.life = 5e6; g.s.e = 2.5e5;`);
  await sleep(2000);
  const [idleWeb, idleUi] = await cpuShares([web, ui], 20);
  const particlesIdle = await js('return window.__glimmer.fx().count()');

  // (b) human-rate burst: real pointer clicks on Pikachu, 6 a second (±45 ms), for 10 s. Real
  // input matters: WebKit slows the frames of a cross-origin frame the user has not touched.
  const pika = await driver.findElement({ id: 'pika' });
  await fpsOn();
  const measuring = cpuShares([web, ui], 10);
  const end = Date.now() + 10000;
  while (Date.now() < end) {
    const t = Date.now();
    await pika.click();
    await sleep(Math.max(0, 167 + Math.round((Math.random() - 0.5) * 90) - (Date.now() - t)));
  }
  const [burstWeb, burstUi] = await measuring;
  const burst = await fpsOff();
  const counted = await js('return window.__glimmer.game().s.clicks');

  // (c) stress at the pool limit
  await sleep(3000);
  await fpsOn();
  await js(`window.__glimmer.tool('stress'); let n = 0; const t = setInterval(() => { window.__glimmer.tool('stress'); if (++n >= 4) clearInterval(t); }, 2000);`);
  const [stressWeb, stressUi] = await cpuShares([web, ui], 10);
  const stress = await fpsOff();

  const f = (v) => v.toFixed(2);
  console.log(`(a) idle on the guardians tab, early ranch (20 s): web ${f(earlyWeb)} % of a core, UI ${f(earlyUi)} %`);
  console.log(`(a) idle on the guardians tab, mid-game ranch (20 s): web ${f(idleWeb)} % of a core, UI ${f(idleUi)} %; particles alive ${particlesIdle}`);
  console.log(`(b) 6 strokes/s for 10 s (${counted} counted): web ${f(burstWeb)} %, UI ${f(burstUi)} %; ${f(burst.fps)} frames/s, median frame interval ${f(burst.median)} ms (95th ${f(burst.p95)}), median page work ${f(burst.work)} ms (95th ${f(burst.workP95)})`);
  console.log(`(c) particle stress at 1 200 (10 s): web ${f(stressWeb)} %, UI ${f(stressUi)} %; ${f(stress.fps)} frames/s, median frame interval ${f(stress.median)} ms (95th ${f(stress.p95)}), median page work ${f(stress.work)} ms (95th ${f(stress.workP95)})`);
} finally {
  await driver.quit().catch(() => {});
  driverProcess.kill('SIGTERM');
  fs.rmSync(dataDir, { recursive: true, force: true });
}
