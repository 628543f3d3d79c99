// Starting the real launcher window under WebKitWebDriver, shared by the window tests and the
// page CPU benchmark.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Builder } from 'selenium-webdriver';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(check, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(100);
  }
}

export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export const canConnect = (port) =>
  new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.end();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });

// Starts WebKitWebDriver with `env`, opens the launcher (`binary --automation`) and waits for
// its page to load. Returns the driver and the driver's process; the caller quits and kills them.
export async function openWindow({ binary, env, scriptTimeout = 15000, loadTimeout = 15000 }) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  try {
    await waitFor(() => canConnect(port), 'WebKitWebDriver');
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'quillstone-launcher',
        'webkitgtk:browserOptions': { binary, args: ['--automation'] },
      })
      .build();
    await driver.manage().setTimeouts({ script: scriptTimeout });
    await waitFor(() => driver.executeScript('return document.readyState === "complete"'), 'page load', loadTimeout);
    return { driver, driverProcess };
  } catch (e) {
    driverProcess.kill('SIGTERM');
    throw e;
  }
}

// Starts the local simulated network `binary` in the folder `dir` (made if missing) with any extra
// `args`, and waits until it says it is ready. Returns its process and the configuration file the
// launcher reads through QUILLSTONE_DEVNET.
export async function startLocalNetwork(binary, dir, args = []) {
  fs.mkdirSync(dir, { recursive: true });
  const proc = spawn(binary, ['--dir', dir, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  try {
    await waitFor(() => /^ready /m.test(out), 'the local network', 120000);
  } catch (e) {
    proc.kill('SIGTERM');
    throw e;
  }
  return { proc, config: path.join(dir, 'devnet.json') };
}

// Starts the local simulated network (QS_DEVNET_BIN, with `devnetArgs`) in a fresh folder and the
// launcher window (QS_LAUNCHER_BIN) pointed at it, with a data folder of its own and Discord left
// out. Returns
// the driver, the folder (`root`; the data folder is root/data), `shot(name)` for a screenshot
// in QS_SCREENSHOTS_DIR, and `close()`, which stops everything and removes the folder.
export async function launcherOnLocalNetwork(prefix, { scriptTimeout = 20000, devnetArgs = [] } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  let devnet = null;
  let window = null;
  const close = async () => {
    if (window) await window.driver.quit().catch(() => {});
    if (window) window.driverProcess.kill('SIGTERM');
    if (devnet) devnet.kill('SIGTERM');
    fs.rmSync(root, { recursive: true, force: true });
  };
  try {
    const net = await startLocalNetwork(process.env.QS_DEVNET_BIN, path.join(root, 'net'), devnetArgs);
    devnet = net.proc;
    window = await openWindow({
      binary: process.env.QS_LAUNCHER_BIN,
      env: {
        ...process.env,
        QUILLSTONE_DEVNET: net.config,
        QUILLSTONE_DATA_DIR: path.join(root, 'data'),
        QUILLSTONE_NO_DISCORD: '1',
      },
      scriptTimeout,
    });
  } catch (e) {
    await close();
    throw e;
  }
  const shots = process.env.QS_SCREENSHOTS_DIR || path.join(os.tmpdir(), 'quillstone-app-screenshots');
  const shot = async (name) => {
    fs.mkdirSync(shots, { recursive: true });
    fs.writeFileSync(path.join(shots, name + '.png'), Buffer.from(await window.driver.takeScreenshot(), 'base64'));
  };
  return { root, driver: window.driver, shot, close };
}
