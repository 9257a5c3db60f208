// Behaviour of the launcher page in Chromium, under the application's security policy, with the
// shell's command bridge replaced by a recorder.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { calls, disabledStates, openPage, startBrowser, startServer, statusText } from './harness.mjs';

const OFFLINE = 'Internetga ulanib, qayta urinib ko\u2018ring.';
const NO_TEXT = 'Ilovani qayta ochib ko\u2018ring.';
const SIGN_IN = 'Google yoki SSO bilan brauzerda kirish ';
const OPEN_MEETING = 'Uchrashuvni brauzerda ochish ';
const JOINING = 'Uchrashuvga ulanilmoqda\u2026';
const OPENING = 'Sahifa ochilmoqda\u2026';
const IN_BROWSER = 'Bu kompyuterda uchrashuvlar brauzerda ochiladi.';
const OPENED_IN_BROWSER = (code) => `${code} uchrashuvi brauzerda ochildi.`;
const QUIET = 'rgb(86, 101, 126)';
const FAILURE = 'rgb(166, 40, 35)';
const DONE = 'rgb(20, 108, 60)';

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

async function open(options) {
  return openPage(browser, server.url, options);
}

const press = {
  join: (page) => page.getByRole('button', { name: 'Uchrashuvga qo\u2018shilish' }).click(),
  enter: (page) => page.locator('#room').press('Enter'),
  account: (page) => page.locator('#account').click(),
  browser: (page) => page.locator('#browser').click(),
};

// The text typed into the field (by keyboard, as a user would), then the control used.
async function typeAndPress(page, text, control) {
  if (text) await page.locator('#room').pressSequentially(text);
  await press[control](page);
}

describe('requests to open_meet', () => {
  // `after`: the status line once the call succeeded; the window is then on its way to a service
  // page, except for a meeting handed to the system browser, where the page stays: a join that
  // went there names the meeting as the command understood it, and a bare "browser" to a join
  // says that meetings open in the browser on this computer.
  const joinedInBrowser = (meeting) => ({ opened: 'browser', meeting });
  const cases = [
    { text: '987654321', control: 'join', action: 'join', value: '987654321', answer: joinedInBrowser('987-654-321'), after: OPENED_IN_BROWSER('987-654-321') },
    { text: ' https://meet.zoq.uz/meeting/team_sync?x=1 ', control: 'enter', action: 'join', value: 'https://meet.zoq.uz/meeting/team_sync?x=1', answer: joinedInBrowser('team_sync'), after: OPENED_IN_BROWSER('team_sync') },
    // The page names only what has the form of a meeting code; anything else gets the rule.
    { text: '987654321', control: 'join', action: 'join', value: '987654321', answer: joinedInBrowser('<b>x</b> 1'), after: IN_BROWSER },
    { text: '987654321', control: 'join', action: 'join', value: '987654321', answer: joinedInBrowser(42), after: IN_BROWSER },
    { text: '987654321', control: 'join', action: 'join', value: '987654321', answer: { opened: 'window' }, after: JOINING },
    { text: '987654321', control: 'join', action: 'join', value: '987654321', answer: 'browser', after: IN_BROWSER },
    { text: '  123-456-789  ', control: 'join', action: 'join', value: '123-456-789', after: JOINING },
    { text: '  123-456-789  ', control: 'enter', action: 'join', value: '123-456-789', after: JOINING },
    { text: ' https://meet.zoq.uz/meeting/123-456-789 ', control: 'join', action: 'join', value: 'https://meet.zoq.uz/meeting/123-456-789', after: JOINING },
    { text: '   ', control: 'join', action: 'join', value: '', after: JOINING },
    { text: '987654321', control: 'account', action: 'account', value: '', after: OPENING },
    { text: '', control: 'account', action: 'account', value: '', after: OPENING },
    { text: '', control: 'browser', action: 'browser', value: '', after: OPENING },
    { text: '\t987654321 ', control: 'browser', action: 'browser', value: '987654321', answer: 'browser', after: '' },
  ];
  for (const { text, control, action, value, answer = null, after: shownAfter } of cases) {
    test(`${JSON.stringify(text)} then ${control} sends ${action} ${JSON.stringify(value)}, answered ${JSON.stringify(answer)}`, async () => {
      const { page, context, problems } = await open();
      await page.evaluate((a) => (window.__bridge.answer = { resolve: a }), answer);
      await typeAndPress(page, text, control);
      await page.waitForFunction(() => window.__bridge.calls.length > 0);
      assert.deepEqual(await calls(page), [{ command: 'open_meet', args: { action, value } }]);
      // Success: buttons back, field unchanged, and where the window goes, that it is on its way.
      await page.waitForFunction(() => ![...document.querySelectorAll('button')].some((b) => b.disabled));
      assert.equal(await statusText(page), shownAfter);
      assert.equal(await page.locator('#room').inputValue(), text);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  test('join with an empty field is stopped by the form check and makes no call', async () => {
    const { page, context } = await open();
    for (const control of ['join', 'enter']) await press[control](page);
    await page.waitForTimeout(200);
    assert.deepEqual(await calls(page), []);
    assert.equal(await page.locator('#room').evaluate((input) => input.validity.valueMissing), true);
    await context.close();
  });
});

describe('where meetings open on this computer', () => {
  const status = (page) =>
    page.locator('[role="status"]').evaluate((line) => [line.textContent, getComputedStyle(line).color]);

  // A meeting link opened elsewhere brings the launcher up with a notice in its query.
  const notices = [
    { query: '?notice=meeting-in-browser&meeting=987-654-321', shown: [OPENED_IN_BROWSER('987-654-321'), DONE], afterEdit: [IN_BROWSER, QUIET] },
    { query: '?notice=meeting-in-browser&meeting=a%20b', shown: [IN_BROWSER, QUIET], afterEdit: [IN_BROWSER, QUIET] },
    { query: '?notice=meeting-in-browser&meeting=' + 'x'.repeat(129), shown: [IN_BROWSER, QUIET], afterEdit: [IN_BROWSER, QUIET] },
    { query: '?notice=meeting-in-browser', shown: [IN_BROWSER, QUIET], afterEdit: [IN_BROWSER, QUIET] },
    { query: '?notice=meetings-in-browser', shown: [IN_BROWSER, QUIET], afterEdit: [IN_BROWSER, QUIET] },
    { query: '?notice=browser-failed', shown: ['Brauzer ochilmadi.', FAILURE], afterEdit: ['', FAILURE] },
    { query: '?notice=toString', shown: ['', FAILURE], afterEdit: ['', FAILURE] },
    { query: '?notice=', shown: ['', FAILURE], afterEdit: ['', FAILURE] },
  ];
  for (const { query, shown, afterEdit } of notices) {
    test(`the launcher opened with ${query} shows ${JSON.stringify(shown[0])}`, async () => {
      const { page, context, problems } = await openPage(browser, server.url + 'index.html' + query);
      assert.deepEqual(await status(page), shown);
      await page.locator('#room').pressSequentially('1');
      assert.deepEqual(await status(page), afterEdit);
      assert.deepEqual(await calls(page), []);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  test('a join that went to the browser is told plainly, then leaves the rule, and the next request clears it', async () => {
    const { page, context } = await open();
    await page.evaluate(() => (window.__bridge.answer = { resolve: { opened: 'browser', meeting: '987-654-321' } }));
    await typeAndPress(page, '987654321', 'join');
    const said = OPENED_IN_BROWSER('987-654-321');
    await page.waitForFunction((text) => document.querySelector('[role="status"]').textContent === text, said);
    assert.deepEqual(await status(page), [said, DONE]);
    // Not the lead line's quiet grey: its own colour, and bolder.
    assert.equal(await page.locator('[role="status"]').evaluate((line) => getComputedStyle(line).fontWeight), '600');
    assert.deepEqual(await disabledStates(page), [false, false, false]);
    // The user moves on: the rule about meetings stays for later.
    await page.locator('#room').press('End');
    await page.locator('#room').press('Backspace');
    assert.deepEqual(await status(page), [IN_BROWSER, QUIET]);
    await page.locator('#room').press('1');
    assert.deepEqual(await status(page), [IN_BROWSER, QUIET]);
    await page.evaluate(() => (window.__bridge.answer = { resolve: null }));
    await press.account(page);
    await page.waitForFunction((text) => document.querySelector('[role="status"]').textContent === text, OPENING);
    await context.close();
  });
});

describe('offline', () => {
  for (const control of ['join', 'account', 'browser']) {
    test(`${control} shows the offline message, makes no call and leaves the buttons enabled`, async () => {
      const { page, context } = await open();
      await page.locator('#room').fill('123-456-789');
      await context.setOffline(true);
      assert.equal(await page.evaluate(() => navigator.onLine), false);
      await page.evaluate(() => {
        // Any change of the buttons' state during the click would show up here.
        window.__toggles = 0;
        new MutationObserver((records) => (window.__toggles += records.length)).observe(document.body, {
          subtree: true,
          attributeFilter: ['disabled'],
        });
      });
      await press[control](page);
      assert.equal(await statusText(page), OFFLINE);
      assert.deepEqual(await calls(page), []);
      assert.deepEqual(await disabledStates(page), [false, false, false]);
      assert.equal(await page.evaluate(() => window.__toggles), 0);
      // Back online, the same button goes through.
      await context.setOffline(false);
      await press[control](page);
      await page.waitForFunction(() => window.__bridge.calls.length === 1);
      assert.equal((await calls(page))[0].args.action, control);
      await context.close();
    });
  }
});

describe('busy state and outcome', () => {
  const outcomes = [
    { name: 'success', answer: { resolve: null }, shown: JOINING },
    { name: 'a text failure', answer: { reject: 'Ruxsat berilmagan' }, shown: 'Ruxsat berilmagan' },
    { name: 'a text failure with odd spacing', answer: { reject: '  Xato\u02bb  ' }, shown: '  Xato\u02bb  ' },
    { name: 'an empty text failure', answer: { reject: '' }, shown: '' },
    { name: 'an object failure', answer: { reject: { message: 'Ruxsat berilmagan' } }, shown: NO_TEXT },
    { name: 'a number failure', answer: { reject: 42 }, shown: NO_TEXT },
    { name: 'a null failure', answer: { reject: null }, shown: NO_TEXT },
  ];
  for (const { name, answer, shown } of outcomes) {
    test(`buttons are disabled while the call runs, then ${name} shows ${JSON.stringify(shown)}`, async () => {
      const { page, context } = await open();
      // An earlier message that the new request must clear.
      await page.evaluate(() => (window.__bridge.answer = { reject: 'eski xabar' }));
      await press.account(page);
      await page.waitForFunction(() => document.querySelector('[role="status"]').textContent === 'eski xabar');

      await page.evaluate(() => (window.__bridge.answer = null));
      await page.locator('#room').fill(' 123-456-789 ');
      await press.join(page);
      await page.waitForFunction(() => window.__bridge.pending.length === 1);
      assert.deepEqual(await disabledStates(page), [true, true, true]);
      assert.equal(await statusText(page), '');
      const looks = await page.locator('#account').evaluate((b) => [getComputedStyle(b).opacity, getComputedStyle(b).cursor]);
      assert.deepEqual(looks, ['0.6', 'wait']);

      // While busy, Enter in the field and clicks start nothing more.
      await press.enter(page);
      await page.locator('#browser').click({ force: true });
      await page.waitForTimeout(100);
      assert.equal((await calls(page)).length, 2);

      await page.evaluate((a) => window.__bridge.release(a), answer);
      await page.waitForFunction(() => !document.querySelector('button').disabled);
      assert.deepEqual(await disabledStates(page), [false, false, false]);
      assert.equal(await statusText(page), shown);
      assert.equal(await page.locator('#room').inputValue(), ' 123-456-789 ');
      await context.close();
    });
  }

  test('a bridge that is missing counts as a failure without a text', async () => {
    const { page, context } = await open();
    await page.evaluate(() => delete window.__shell);
    await press.account(page);
    await page.waitForFunction(() => document.querySelector('[role="status"]').textContent !== '');
    assert.equal(await statusText(page), NO_TEXT);
    assert.deepEqual(await disabledStates(page), [false, false, false]);
    await context.close();
  });
});

describe('while the window is on its way to a service page', () => {
  const colour = (page) => page.locator('[role="status"]').evaluate((line) => getComputedStyle(line).color);
  const marker = (page) =>
    page.locator('[role="status"]').evaluate((line) => getComputedStyle(line, '::before').content);

  test('the join stays announced, in the quiet colour, until the page is left', async () => {
    const { page, context, problems } = await open();
    await typeAndPress(page, '123-456-789', 'join');
    await page.waitForFunction((text) => document.querySelector('[role="status"]').textContent === text, JOINING);
    assert.equal(await colour(page), 'rgb(86, 101, 126)');
    assert.equal(await marker(page), '""');
    assert.deepEqual(await disabledStates(page), [false, false, false]);
    // Editing the field does not hide that the join is under way.
    await page.locator('#room').press('Backspace');
    assert.equal(await statusText(page), JOINING);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a second attempt is sent and announced again, and a failure then shows as such', async () => {
    const { page, context } = await open();
    await typeAndPress(page, '123-456-789', 'join');
    await page.waitForFunction((text) => document.querySelector('[role="status"]').textContent === text, JOINING);
    await page.locator('#room').fill('987-654-321');
    await page.evaluate(() => (window.__bridge.answer = null));
    await press.join(page);
    await page.waitForFunction(() => window.__bridge.pending.length === 1);
    assert.equal(await statusText(page), '');  // cleared while the new call runs, as any request
    assert.deepEqual((await calls(page)).map((c) => c.args.value), ['123-456-789', '987-654-321']);
    await page.evaluate(() => window.__bridge.release({ reject: 'Ruxsat berilmagan' }));
    await page.waitForFunction(() => document.querySelector('[role="status"]').textContent === 'Ruxsat berilmagan');
    assert.equal(await colour(page), 'rgb(166, 40, 35)');
    assert.equal(await marker(page), 'none');
    await context.close();
  });

  test('the page restored from the history shows nothing under way', async () => {
    const { page, context } = await open();
    await press.account(page);
    await page.waitForFunction((text) => document.querySelector('[role="status"]').textContent === text, OPENING);
    await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })));
    assert.equal(await statusText(page), '');
    assert.equal(await colour(page), 'rgb(166, 40, 35)');
    await context.close();
  });
});

describe('keyboard focus', () => {
  const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

  test('typing right after the page appears lands in the field', async () => {
    const { page, context } = await open();
    assert.equal(await focused(page), 'room');
    await page.keyboard.type('987654321');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__bridge.calls.length === 1);
    assert.deepEqual(await calls(page), [{ command: 'open_meet', args: { action: 'join', value: '987654321' } }]);
    await context.close();
  });

  test('the field takes the keys again when the launcher is shown again, not when the window merely gets the focus back', async () => {
    const { page, context } = await open();
    await page.locator('#account').focus();
    await page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
    assert.equal(await focused(page), 'account');
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    assert.equal(await focused(page), 'room');
    // Nothing focused (the user clicked the picture panel): the window's focus returns it to the field.
    await page.evaluate(() => document.activeElement.blur());
    assert.equal(await focused(page), 'BODY');
    await page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
    assert.equal(await focused(page), 'room');
    // Back from the history.
    await page.locator('#browser').focus();
    await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })));
    assert.equal(await focused(page), 'room');
    await context.close();
  });

  test('a page opened with a notice still has the field focused', async () => {
    const { page, context } = await openPage(browser, server.url + 'index.html?notice=meeting-in-browser&meeting=987-654-321');
    assert.equal(await focused(page), 'room');
    await context.close();
  });
});

describe('field', () => {
  test('the browser button names what it will do and keeps its arrow', async () => {
    const { page, context } = await open();
    const room = page.locator('#room');
    const label = () =>
      page.locator('#browser').evaluate((b) => [...b.childNodes].map((n) => (n.nodeType === 3 ? n.nodeValue : n.outerHTML)));
    const arrow = '<span aria-hidden="true">\u2197</span>';
    assert.deepEqual(await label(), [SIGN_IN, arrow]);
    const steps = [
      { act: () => room.press('x'), text: OPEN_MEETING },
      { act: () => room.press('Backspace'), text: SIGN_IN },
      { act: () => room.pressSequentially('   '), text: SIGN_IN },
      { act: () => room.press('7'), text: OPEN_MEETING },
      { act: () => room.fill(''), text: SIGN_IN },
    ];
    for (const { act, text } of steps) {
      await act();
      assert.deepEqual(await label(), [text, arrow]);
    }
    await context.close();
  });

  test('typing clears the message on the status line', async () => {
    const { page, context } = await open();
    await page.evaluate(() => (window.__bridge.answer = { reject: 'Ruxsat berilmagan' }));
    await press.account(page);
    await page.waitForFunction(() => document.querySelector('[role="status"]').textContent !== '');
    await page.locator('#room').press('1');
    assert.equal(await statusText(page), '');
    await context.close();
  });

  const pastes = [
    { name: 'plain text', text: '9'.repeat(3000), length: 2048 },
    { name: 'text of exactly the limit', text: 'a'.repeat(2048), length: 2048 },
    { name: 'astral characters (two UTF-16 units each)', text: '\u{1F600}'.repeat(1500), length: 2048 },
  ];
  for (const { name, text, length } of pastes) {
    test(`a pasted ${name} is cut at 2048 UTF-16 units`, async () => {
      const { page, context } = await open();
      await page.locator('#room').focus();
      await page.keyboard.insertText(text);
      const value = await page.locator('#room').inputValue();
      assert.equal(value.length, length);
      assert.equal(value, text.slice(0, length));
      await context.close();
    });
  }
});

describe('clock', () => {
  const options = { time: { hour: '2-digit', minute: '2-digit', hour12: false }, date: { weekday: 'long', day: 'numeric', month: 'long' } };

  test('shows hours and minutes and the date in uz-UZ, and updates every 10 seconds', async () => {
    const start = new Date('2026-03-05T08:07:55+05:00');
    // Time stands still except when the test moves it.
    const beforeLoad = async (p) => {
      await p.clock.install({ time: start.getTime() - 60000 });
      await p.clock.pauseAt(start);
    };
    const { page, context } = await open({ beforeLoad });
    const shown = () => page.evaluate(() => [document.querySelector('time').textContent, document.getElementById('date').textContent]);
    const expected = (at) =>
      page.evaluate(([ms, o]) => [new Date(ms).toLocaleTimeString('uz-UZ', o.time), new Date(ms).toLocaleDateString('uz-UZ', o.date)], [at, options]);

    const [time, day] = await shown();
    assert.deepEqual([time, day], await expected(start.getTime()));
    assert.match(time, /^08:07$/);
    assert.match(day, /5/);
    assert.doesNotMatch(day, /2026/);

    // 08:07:55 + 9.9 s: the timer has not run again yet; at +10 s it shows the new minute.
    await page.clock.runFor(9900);
    assert.equal((await shown())[0], time);
    await page.clock.runFor(100);
    assert.deepEqual(await shown(), await expected(start.getTime() + 10000));
    assert.match((await shown())[0], /^08:08$/);

    // Across midnight the date line follows.
    await page.clock.setSystemTime(new Date('2026-03-05T23:59:59+05:00'));
    await page.clock.runFor(10000);
    const late = await shown();
    assert.deepEqual(late, await expected(new Date('2026-03-06T00:00:09+05:00').getTime()));
    assert.match(late[0], /^00:00$/);
    await context.close();
  });
});
