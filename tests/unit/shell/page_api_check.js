// Runs the shell's page-side API script (path in argv[2]) against a stand-in bridge and checks
// what a page sees. Prints "ok" when every check holds.
'use strict';
const assert = require('assert');
const fs = require('fs');

const script = fs.readFileSync(process.argv[2], 'utf8');
// "http": calls are POSTs to the bridge endpoint; "web-message": text messages on the engine's
// channel, answered by messages posted back; "host-function": the same text messages given to a
// function the web process side defines, which calls back with the answer's JSON text.
const transport = process.argv[3] || 'http';
const requests = [];
const answers = {
  'open_meet': { ok: true, text: 'null' },
  'refused': { ok: false, text: '"Ruxsat berilmagan"' },
  'plugin:deep-link|get_current': { ok: true, text: '["zoqmeet://meeting/1"]' },
  'plugin:event|listen': { ok: true, text: 'null' },
  'plugin:event|unlisten': { ok: false, text: '"plugin:event|unlisten not allowed"' },
};
const listeners = [];
function messageAnswer(message) {
  assert.strictEqual(typeof message, 'string');
  const [head, ...rest] = message.split('\n');
  const [id, command] = head.split(' ');
  requests.push({ address: 'message:' + command, method: 'POST', body: rest.join('\n') });
  return { id: Number(id), answer: answers[decodeURIComponent(command)] };
}
const page = {
  fetch: async (address, init) => {
    requests.push({ address, method: init.method, body: init.body });
    const answer = answers[decodeURIComponent(address.split('/').pop())];
    return { ok: answer.ok, text: async () => answer.text };
  },
  chrome: {
    webview: {
      postMessage: (message) => {
        const { id, answer } = messageAnswer(message);
        // Answered later, as the engine delivers messages; a stray message for another call
        // first, which must change nothing.
        setTimeout(() => {
          for (const listener of listeners) {
            listener({ data: { shellCall: 999, ok: true, value: 'stray' } });
            listener({ data: { shellCall: Number(id), ok: answer.ok, value: JSON.parse(answer.text) } });
          }
        }, 1);
      },
      addEventListener: (type, listener) => { if (type === 'message') listeners.push(listener); },
    },
  },
};
if (transport === 'host-function') {
  page.__shellHostCall = (message, callback) => {
    const { id, answer } = messageAnswer(message);
    // Called back later, once; a call the host could not take is called back with nothing.
    setTimeout(() => callback(answer ? JSON.stringify({ shellCall: id, ok: answer.ok, value: JSON.parse(answer.text) })
                                     : undefined), 1);
  };
}
const address = (command) => transport === 'http'
  ? 'bridge://localhost/' + encodeURIComponent(command) : 'message:' + encodeURIComponent(command);
new Function('window', script)(page);
// Replacing fetch or the channel after the script ran does not reroute the bridge.
page.fetch = () => { throw new Error('page fetch used'); };
page.chrome = { webview: { postMessage: () => { throw new Error('page channel used'); } } };
// The host function is taken off the window: the page's own scripts never see it.
assert.strictEqual(page.__shellHostCall, undefined);

(async () => {
  const shell = page.__shell;
  assert.ok(Object.isFrozen(shell));
  assert.strictEqual(Object.getOwnPropertyDescriptor(page, '__shell').writable, false);
  assert.throws(() => { 'use strict'; page.__shell = {}; });

  assert.strictEqual(await shell.invoke('open_meet', { action: 'join', value: '1' }), null);
  assert.deepStrictEqual(requests[0], {
    address: address('open_meet'), method: 'POST', body: '{"action":"join","value":"1"}',
  });
  await assert.rejects(shell.invoke('refused', {}), (error) => error === 'Ruxsat berilmagan');
  if (transport === 'host-function') {
    await assert.rejects(shell.invoke('unanswered', {}), (error) => error === 'the command bridge did not answer');
    requests.pop();
  }
  assert.deepStrictEqual(await shell.deepLink.getCurrent(), ['zoqmeet://meeting/1']);
  assert.strictEqual(requests[2].address, address('plugin:deep-link|get_current'));

  const seen = [];
  const unlisten = await shell.listen('deep-link://new-url', (event) => seen.push(event.payload));
  const unlistenSecond = await shell.listen('deep-link://new-url', (event) => seen.push(['second', ...event.payload]));
  assert.strictEqual(requests.filter((r) => r.address === address('plugin:event|listen')).length, 1);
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
