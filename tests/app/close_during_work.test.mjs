// Closing the real window while background work runs must end the process cleanly: Play is
// pressed on a fresh data folder against the local network with slowed file transfers, and the
// window is closed while the Java runtime and the pack are still being downloaded or unpacked,
// at a different moment each time. The process must exit with status 0 every time (no crash from
// objects torn down under the workers). Run by ctest with QS_LAUNCHER_BIN and QS_DEVNET_BIN set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openWindow, sleep, startLocalNetwork, waitFor } from './harness.mjs';

const BIN = process.env.QS_LAUNCHER_BIN;
const DEVNET = process.env.QS_DEVNET_BIN;

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-close-during-work-'));
let devnet = null;

before(async () => {
  devnet = (await startLocalNetwork(DEVNET, path.join(root, 'net'), ['--fault', 'slow-files'])).proc;
});

after(() => {
  if (devnet) devnet.kill('SIGTERM');
  fs.rmSync(root, { recursive: true, force: true });
});

// True when a download or an unpacking is under way somewhere in the data folder.
function workInProgress(dir) {
  const walk = (d) => {
    let entries = [];
    try {
      entries = fs.readdirSync(d, { withFileTypes: true });
    } catch {
      return false;
    }
    return entries.some((e) =>
      /\.part$|_temp\.tar\.gz$|\.partial$/.test(e.name) || (e.isDirectory() && walk(path.join(d, e.name))));
  };
  return walk(dir);
}

// Each round closes a little later, to land in a different stage of the work.
for (const [round, delayMs] of [0, 150, 400, 900].entries()) {
  test(`closing the window ${delayMs} ms into the work ends the process with status 0 (round ${round + 1})`, async () => {
    const dir = path.join(root, `round-${round}`);
    const dataDir = path.join(dir, 'data');
    const exitFile = path.join(dir, 'exit-code');
    const wrapper = path.join(dir, 'launcher');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(wrapper, `#!/bin/sh\n'${BIN}' "$@"\necho $? > '${exitFile}'\n`, { mode: 0o755 });
    const { driver, driverProcess } = await openWindow({
      binary: wrapper,
      env: {
        ...process.env,
        QUILLSTONE_DEVNET: path.join(root, 'net', 'devnet.json'),
        QUILLSTONE_DATA_DIR: dataDir,
        QUILLSTONE_NO_DISCORD: '1',
      },
    });
    try {
      await driver.executeScript(`window.require('electron').ipcRenderer.invoke('launch-game',
        { instanceId: 'summit', username: 'Alex', ram: 4, lowSpec: false, optionalMods: {} });`);
      await waitFor(() => workInProgress(dataDir), 'a download to start', 60000);
      await sleep(delayMs);
      await driver
        .executeScript(`window.require('electron').ipcRenderer.invoke('window-close');`)
        .catch(() => {}); // the window may be gone before the call is answered
      const code = await waitFor(
        () => fs.existsSync(exitFile) && fs.readFileSync(exitFile, 'utf8').trim(),
        'the process to end',
        30000,
      );
      assert.equal(code, '0', 'exit status (128 + signal when it crashed)');
      const journal = fs.readFileSync(path.join(dataDir, 'logs', 'launcher.log'), 'utf8');
      assert.doesNotMatch(journal, /Panique/);
    } finally {
      await driver.quit().catch(() => {});
      driverProcess.kill('SIGTERM');
    }
  });
}
