// The launcher's status ping against minecraft-protocol's server, a maintained implementation of
// the game's network protocol, on loopback: the answer, the player count, and a handshake the
// server accepts (protocol -1, status intent) whatever the version it runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import mc from 'minecraft-protocol';

const PROBE = process.env.QS_PING_PROBE;
const run = promisify(execFile);

async function server(options) {
  const s = mc.createServer({ 'online-mode': false, host: '127.0.0.1', port: 0, ...options });
  await new Promise((resolve) => s.on('listening', resolve));
  return s;
}

const ping = async (host, port, connectPort) =>
  JSON.parse((await run(PROBE, connectPort ? [host, String(port), '127.0.0.1', String(connectPort)] : [host, String(port)])).stdout);

test('a real server answers the status exchange with its player count', async () => {
  const cases = [
    { version: '1.21.1', players: 0 },
    { version: '1.20.4', players: 0 },
  ];
  for (const c of cases) {
    const s = await server({ version: c.version, motd: 'Brambleton', maxPlayers: 50 });
    const port = s.socketServer.address().port;
    try {
      const handshakes = [];
      s.on('connection', (client) => client.on('set_protocol', (p) => handshakes.push(p)));
      const r = await ping('127.0.0.1', port);
      assert.equal(r.enLigne, true, c.version);
      assert.equal(r.joueurs, c.players, c.version);
      assert.ok(Number.isInteger(r.ms) && r.ms >= 0);
      assert.deepEqual(handshakes.map((h) => [h.protocolVersion, h.serverHost, h.serverPort, h.nextState]),
        [[-1, '127.0.0.1', port, 1]]);
    } finally {
      s.close();
    }
  }
});

test('the handshake names the configured host, not the address connected to', async () => {
  const s = await server({ version: '1.21.1' });
  const port = s.socketServer.address().port;
  try {
    const hosts = [];
    s.on('connection', (client) => client.on('set_protocol', (p) => hosts.push([p.serverHost, p.serverPort])));
    const r = await ping('dev.brambleton.example', 7100, port);
    assert.equal(r.enLigne, true);
    assert.deepEqual(hosts, [['dev.brambleton.example', 7100]]);
  } finally {
    s.close();
  }
});

test('a server that stopped listening is offline', async () => {
  const s = await server({ version: '1.21.1' });
  const port = s.socketServer.address().port;
  s.close();
  await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(await ping('127.0.0.1', port), { enLigne: false, ms: null, joueurs: null });
});
