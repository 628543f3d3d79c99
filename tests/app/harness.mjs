// Starting the real launcher window under WebKitWebDriver, shared by the window tests and the
// page CPU benchmark.
import { spawn } from 'node:child_process';
import net from 'node:net';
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
