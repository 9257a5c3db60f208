// The error page in Chromium, under the application's security policy: what it says for each
// reason, and where its two controls lead.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startBrowser, startServer } from './harness.mjs';

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(query) {
  const context = await browser.newContext({ viewport: { width: 940, height: 620 }, locale: 'uz-UZ' });
  context.setDefaultTimeout(5000);
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  await page.goto(`${server.url}error.html?${new URLSearchParams(query)}`);
  await page.waitForLoadState('load');
  return { page, context, problems };
}

// The visible heading and text, and whether the retry control is offered.
const shown = (page) =>
  page.evaluate(() => {
    const visible = [...document.querySelectorAll('[data-reason]')].filter((block) => block.offsetParent !== null);
    return {
      texts: visible.map((block) => [block.querySelector('h1').textContent, block.querySelector('p').textContent]),
      retry: document.getElementById('retry').offsetParent !== null,
      home: document.getElementById('home').offsetParent !== null,
    };
  });

const meeting = 'https://meet.zoq.uz/meeting/987-654-321?client=desktop&join=1';

describe('what the page says', () => {
  const reasons = [
    { reason: 'unreachable', heading: 'Xizmatga ulanib boʻlmadi' },
    { reason: 'certificate', heading: 'Xavfsiz ulanish oʻrnatilmadi' },
    { reason: 'server', heading: 'Xizmatda xatolik yuz berdi' },
    { reason: 'timeout', heading: 'Xizmat javob bermayapti' },
    { reason: 'crashed', heading: 'Sahifa ishdan chiqdi' },
    { reason: 'other', heading: 'Sahifa ochilmadi' },
    { reason: 'something-new', heading: 'Sahifa ochilmadi' },
    { reason: '', heading: 'Sahifa ochilmadi' },
  ];
  for (const { reason, heading } of reasons) {
    test(`reason ${JSON.stringify(reason)}: one message, headed ${JSON.stringify(heading)}`, async () => {
      const { page, context, problems } = await open({ reason, address: meeting });
      const { texts, retry, home } = await shown(page);
      assert.equal(texts.length, 1);
      assert.equal(texts[0][0], heading);
      assert.match(texts[0][1], /\S/);
      assert.deepEqual([retry, home], [true, true]);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  test('the texts write oʻ and gʻ with U+02BB, not an apostrophe or a quotation mark', async () => {
    const { page, context } = await open({ reason: 'other' });
    const text = await page.evaluate(() => document.body.textContent);
    assert.doesNotMatch(text, /[og]['\u2018\u2019`]/);
    assert.match(text, /o\u02bb/);
    await context.close();
  });
});

describe('the controls', () => {
  test('try again replaces the error page with the failed address', async () => {
    const target = 'http://meet.zoq.uz/meeting/987-654-321?join=1';
    const { page, context } = await open({ reason: 'unreachable', address: target });
    // A plain-http address: neither the service nor a page of the application...
    assert.equal((await shown(page)).retry, false);
    await context.close();

    // ...whereas for an address on the page's own origin, trying again goes to the launcher,
    // whatever page and query the address names.
    for (const local of [`${server.url}index.html?notice=browser-failed`, `${server.url}error.html?reason=crashed`]) {
      const second = await open({ reason: 'crashed', address: local });
      assert.equal((await shown(second.page)).retry, true);
      const entries = await second.page.evaluate(() => history.length);
      await second.page.locator('#retry').click();
      await second.page.waitForURL(`${server.url}index.html`);
      assert.equal(await second.page.evaluate(() => history.length), entries);  // replaced
      await second.context.close();
    }
  });

  const refused = ['javascript:alert(1)', 'data:text/html,x', 'file:///etc/passwd', 'not a url', ''];
  for (const address of refused) {
    test(`no retry is offered for ${JSON.stringify(address)}`, async () => {
      const { page, context } = await open({ reason: 'other', address });
      assert.equal((await shown(page)).retry, false);
      await context.close();
    });
  }

  test('an https address is offered again', async () => {
    const { page, context } = await open({ reason: 'timeout', address: meeting });
    assert.equal((await shown(page)).retry, true);
    await context.close();
  });

  test('back to the launcher loads the launcher page in place of the error page', async () => {
    const { page, context } = await open({ reason: 'server', address: meeting });
    await page.locator('#home').click();
    await page.waitForURL(`${server.url}index.html`);
    await page.waitForFunction(() => document.querySelector('h1').textContent === 'Xush kelibsiz!');
    await context.close();
  });
});
