// Runs the shell's page-side API script (path in argv[2]) against a stand-in bridge and checks
// what a page sees. Prints "ok" when every check holds.
'use strict';
const assert = require('assert');
const fs = require('fs');

const script = fs.readFileSync(process.argv[2], 'utf8');
const requests = [];
const answers = {
  'open_meet': { ok: true, text: 'null' },
  'refused': { ok: false, text: '"Ruxsat berilmagan"' },
  'plugin:deep-link|get_current': { ok: true, text: '["zoqmeet://meeting/1"]' },
  'plugin:event|listen': { ok: true, text: 'null' },
  'plugin:event|unlisten': { ok: false, text: '"plugin:event|unlisten not allowed"' },
};
const page = {
  fetch: async (address, init) => {
    requests.push({ address, method: init.method, body: init.body });
    const answer = answers[decodeURIComponent(address.split('/').pop())];
    return { ok: answer.ok, text: async () => answer.text };
  },
};
new Function('window', script)(page);
// Replacing fetch after the script ran does not reroute the bridge.
page.fetch = () => { throw new Error('page fetch used'); };

(async () => {
  const shell = page.__shell;
  assert.ok(Object.isFrozen(shell));
  assert.strictEqual(Object.getOwnPropertyDescriptor(page, '__shell').writable, false);
  assert.throws(() => { 'use strict'; page.__shell = {}; });

  assert.strictEqual(await shell.invoke('open_meet', { action: 'join', value: '1' }), null);
  assert.deepStrictEqual(requests[0], {
    address: 'bridge://localhost/open_meet', method: 'POST', body: '{"action":"join","value":"1"}',
  });
  await assert.rejects(shell.invoke('refused', {}), (error) => error === 'Ruxsat berilmagan');
  assert.deepStrictEqual(await shell.deepLink.getCurrent(), ['zoqmeet://meeting/1']);
  assert.strictEqual(requests[2].address, 'bridge://localhost/plugin%3Adeep-link%7Cget_current');

  const seen = [];
  const unlisten = await shell.listen('deep-link://new-url', (event) => seen.push(event.payload));
  const unlistenSecond = await shell.listen('deep-link://new-url', (event) => seen.push(['second', ...event.payload]));
  assert.strictEqual(requests.filter((r) => r.address.endsWith('plugin%3Aevent%7Clisten')).length, 1);
  shell.__dispatch('deep-link://new-url', ['zoqmeet://a']);
  unlisten();
  shell.__dispatch('deep-link://new-url', ['zoqmeet://b']);
  unlistenSecond();  // the refused unlisten call is swallowed
  shell.__dispatch('deep-link://new-url', ['zoqmeet://c']);
  shell.__dispatch('other', ['ignored']);
  await new Promise((resolve) => setTimeout(resolve, 10));
  assert.deepStrictEqual(seen, [['zoqmeet://a'], ['second', 'zoqmeet://a'], ['second', 'zoqmeet://b']]);
  console.log('ok');
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
