// Compares the page's generated network module with the core's configuration printed by the same
// build: node compare.mjs <reseau.js> <print_network> [expected studio domain]
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { pathToFileURL } from 'node:url';

const [modulePath, printer, expectedDomain] = process.argv.slice(2);
const { RESEAU } = await import(pathToFileURL(modulePath).href);
const core = JSON.parse(execFileSync(printer, { encoding: 'utf8' }));

assert.deepEqual([...RESEAU.domaines], core.domains);
assert.equal(RESEAU.siteParDefaut, core.default_site);
assert.equal(RESEAU.studio, 'https://' + core.domains[0]);
assert.deepEqual({ ...RESEAU.hotes }, {
  summit: core.host_summit, cadence: core.host_cadence, skyreach: core.host_skyreach, dev: core.host_dev,
});
assert.equal(RESEAU.statut, core.status_service);
assert.equal(RESEAU.tetes, core.head_images);
assert.equal(RESEAU.apiDiscord, core.discord_api);
assert.equal(RESEAU.inviteDiscord, core.discord_invite);
if (expectedDomain) assert.equal(RESEAU.domaines[0], expectedDomain);
console.log('page et cœur d’accord :', RESEAU.domaines.join(', '));
