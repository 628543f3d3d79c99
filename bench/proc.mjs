// What the window benchmarks read from /proc: a process's tree, its name, its CPU time and its
// memory (PSS), and the CPU shares of several processes over the same seconds; and the bare web
// view they compare the launcher with, started and measured the same way by each of them.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';

import { sleep, waitFor } from '../tests/app/harness.mjs';

export const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

export function children(pid) {
  const out = [];
  for (const task of fs.readdirSync(`/proc/${pid}/task`, { withFileTypes: true })) {
    try {
      const list = fs.readFileSync(`/proc/${pid}/task/${task.name}/children`, 'utf8').trim();
      if (list) out.push(...list.split(/\s+/).map(Number));
    } catch {
      /* thread ended */
    }
  }
  return out;
}
// The process and every process under it.
export const tree = (pid) => [pid, ...children(pid).flatMap(tree)];
export const comm = (pid) => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();

// The process running `binary` in the tree under `pid` (the launcher under WebKitWebDriver).
export function processOf(binary, pid) {
  const exe = (p) => {
    try {
      return fs.realpathSync(`/proc/${p}/exe`);
    } catch {
      return null;
    }
  };
  const found = tree(pid).find((p) => exe(p) === fs.realpathSync(binary));
  if (!found) throw new Error(`${binary} not found under process ${pid}`);
  return found;
}
// CPU time used so far, in clock ticks (user + system).
export const cpuTicks = (pid) => {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
};
// One field of a process's memory summary (/proc/PID/smaps_rollup) in KiB; 0 once it has ended.
function rollupKiB(pid, field) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
// Proportional set size: shared pages divided among the processes that map them.
export const pssKiB = (pid) => rollupKiB(pid, 'Pss');
// Anonymous memory: the process's own heap, scripts, decoded pictures, style and layout.
export const anonymousKiB = (pid) => rollupKiB(pid, 'Anonymous');

// CPU shares (% of one core) of several processes over the same `seconds`, in the order given.
export async function cpuShares(pids, seconds) {
  const t0 = pids.map(cpuTicks);
  const w0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - w0) / 1e9;
  return pids.map((pid, i) => (100 * (cpuTicks(pid) - t0[i])) / TICKS / wall);
}

// Starts the bare web view `binary` with `env` added, its web folders under `dataDir`, waits for its
// first paint and `settleMs` more, runs `measure(pid)` and ends it whatever happens.
export async function withBareView(binary, dataDir, env, settleMs, measure) {
  const child = spawn(binary, [], {
    env: { ...process.env, ...env, QUILLSTONE_DATA_DIR: dataDir, QUILLSTONE_STARTUP_TRACE: '1' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  try {
    await waitFor(() => /first-paint-ms/.test(err), 'the bare web view', 30000);
    await sleep(settleMs);
    return await measure(child.pid);
  } finally {
    child.kill('SIGTERM');
  }
}
