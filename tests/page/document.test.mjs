// The launcher page's markup, texts, security policy and layout, checked in Chromium; the layout
// cases also leave screenshots in screenshots/ for a look by eye.
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { here, openPage, pageDir, startBrowser, startServer } from './harness.mjs';

const indexHtml = await readFile(path.join(pageDir, 'index.html'), 'utf8');
let server;
let browser;
before(async () => {
  server = await startServer({
    '/inline-script.html': indexHtml.replace('</body>', '<script>window.inlineRan = true;</script></body>'),
    '/inline-style.html': indexHtml.replace('<h1>', '<h1 style="color: rgb(1, 2, 3)">'),
  });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

describe('markup and texts', () => {
  test('elements, attributes and texts are the page\u2019s own, character for character', async () => {
    const { page, context } = await openPage(browser, server.url);
    const dom = await page.evaluate(() => {
      const q = (s) => document.querySelector(s);
      const attrs = (el) => Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));
      return {
        lang: document.documentElement.lang,
        head: [...document.head.children].map((el) => `${el.tagName} ${JSON.stringify(attrs(el))}`),
        title: document.title,
        bodyChildren: [...document.body.children].map((el) => el.tagName),
        brand: [...q('aside .brand').childNodes].map((n) => (n.nodeType === 3 ? n.nodeValue : `${n.tagName} ${JSON.stringify(attrs(n))}`)),
        clock: [...q('aside .clock').children].map((el) => `${el.tagName}#${el.id}:${el.textContent === '' ? 'empty' : 'filled'}`),
        section: [...q('main > section').children].map((el) => el.tagName + (el.id ? `#${el.id}` : '') + (el.className ? `.${el.className}` : '')),
        form: [...q('form').children].map((el) => el.tagName),
        formAttrs: attrs(q('form')),
        input: attrs(q('#room')),
        labelFor: q('label').htmlFor,
        texts: {
          h1: q('h1').textContent,
          lead: q('section > p').textContent,
          label: q('label').textContent,
          submit: q('form button').textContent,
          divider: q('.divider').textContent,
          account: q('#account').textContent,
          browser: q('#browser').textContent,
        },
        submitType: q('form button').type,
        arrows: [...document.querySelectorAll('button span')].map((s) => [s.parentElement.id || 'submit', s.textContent, s.getAttribute('aria-hidden')]),
        status: [q('section > p[role="status"]').getAttribute('aria-live'), q('[role="status"]').textContent],
        scripts: document.scripts.length,
        styles: [document.styleSheets.length, document.querySelectorAll('[style]').length],
      };
    });
    assert.deepEqual(dom, {
      lang: 'uz',
      head: [
        'META {"charset":"utf-8"}',
        'META {"name":"viewport","content":"width=device-width,initial-scale=1"}',
        'LINK {"rel":"stylesheet","href":"main.css"}',
        'SCRIPT {"src":"main.js","defer":""}',
        'TITLE {}',
      ],
      title: 'ZOQ Meet',
      bodyChildren: ['ASIDE', 'MAIN'],
      brand: ['IMG {"src":"mark.png","width":"44","height":"44","alt":""}', 'ZOQ Meet'],
      clock: ['TIME#:filled', 'P#date:filled'],
      section: ['H1', 'P', 'FORM', 'DIV.divider', 'BUTTON#account.secondary', 'BUTTON#browser.link', 'P'],
      form: ['LABEL', 'INPUT', 'BUTTON'],
      formAttrs: {},
      input: {
        id: 'room',
        type: 'text',
        placeholder: '123-456-789',
        autocomplete: 'off',
        spellcheck: 'false',
        maxlength: '2048',
        required: '',
        autofocus: '',
      },
      labelFor: 'room',
      texts: {
        h1: 'Xush kelibsiz!',
        lead: 'Uchrashuvga qo\u2018shiling yoki hisobingizga kiring.',
        label: 'Uchrashuv kodi yoki havolasi',
        submit: 'Uchrashuvga qo\u2018shilish \u2192',
        divider: 'yoki',
        account: 'Hisobga kirish',
        browser: 'Google yoki SSO bilan brauzerda kirish \u2197',
      },
      submitType: 'submit',
      arrows: [
        ['submit', '\u2192', 'true'],
        ['browser', '\u2197', 'true'],
      ],
      status: ['polite', ''],
      scripts: 1,
      styles: [1, 0],
    });
    await context.close();
  });

  test('the files carry no inline script or style and refer to nothing outside the page', async () => {
    const css = await readFile(path.join(pageDir, 'main.css'), 'utf8');
    const js = await readFile(path.join(pageDir, 'main.js'), 'utf8');
    assert.doesNotMatch(indexHtml, /<style|\sstyle=|\son[a-z]+=|<script(?![^>]*\ssrc=)/i);
    assert.match(css, /^[\x09\x0a\x0d\x20-\x7e]*$/, 'the style sheet is ASCII only');
    for (const text of [indexHtml, css, js]) assert.doesNotMatch(text, /https?:|\/\/[a-z]|@import/i);
  });
});

describe('security policy', () => {
  test('the page loads under the policy without a violation or an error', async () => {
    const { page, context, problems } = await openPage(browser, server.url);
    await page.waitForLoadState('networkidle');
    const state = await page.evaluate(async () => {
      const aside = getComputedStyle(document.querySelector('aside')).backgroundImage;
      const facade = new Image();
      facade.src = 'facade.webp';
      await facade.decode();
      const mark = document.querySelector('.brand img');
      return {
        violations: window.__bridge.violations,
        mark: [mark.complete, mark.naturalWidth, mark.naturalHeight],
        facade: [facade.naturalWidth, facade.naturalHeight],
        usesFacade: /facade\.webp/.test(aside),
        styled: getComputedStyle(document.querySelector('button')).backgroundColor,
      };
    });
    assert.deepEqual(state, {
      violations: [],
      mark: [true, 96, 96],
      facade: [748, 935],
      usesFacade: true,
      styled: 'rgb(20, 86, 221)',
    });
    assert.deepEqual(problems, []);
    await context.close();
  });

  const injected = [
    { path: 'inline-script.html', directive: 'script-src-elem', check: () => window.inlineRan === undefined },
    { path: 'inline-style.html', directive: 'style-src-attr', check: () => getComputedStyle(document.querySelector('h1')).color !== 'rgb(1, 2, 3)' },
  ];
  for (const { path: name, directive, check } of injected) {
    test(`an injected ${name.replace('.html', '').replace('-', ' ')} is refused`, async () => {
      const { page, context } = await openPage(browser, server.url + name);
      assert.equal(await page.evaluate(check), true);
      const violations = await page.evaluate(() => window.__bridge.violations);
      assert.ok(violations.some((v) => v.startsWith(`${directive} inline`)), violations.join(', '));
      await context.close();
    });
  }
});

describe('layout', () => {
  const shots = path.join(here, 'screenshots');
  const sizes = [
    { width: 940, height: 620, columns: 2, shot: 'wide-940x620.png' },
    { width: 741, height: 620, columns: 2 },
    { width: 740, height: 620, columns: 1 },
    { width: 600, height: 620, columns: 1, shot: 'narrow-600x620.png' },
    { width: 460, height: 520, columns: 1, shot: 'smallest-460x520.png' },
  ];
  for (const { width, height, columns, shot } of sizes) {
    test(`${width} x ${height}: ${columns === 2 ? 'picture column at 44% beside the form' : 'picture band above the form, no clock'}`, async () => {
      const { page, context } = await openPage(browser, server.url, { contextOptions: { viewport: { width, height } } });
      await page.waitForLoadState('networkidle');
      const box = await page.evaluate(() => {
        const rect = (s) => document.querySelector(s).getBoundingClientRect().toJSON();
        return {
          body: rect('body'),
          aside: rect('aside'),
          main: rect('main'),
          section: rect('section'),
          clockShown: getComputedStyle(document.querySelector('.clock')).display !== 'none',
          overflowX: document.documentElement.scrollWidth - document.documentElement.clientWidth,
        };
      });
      assert.equal(box.overflowX, 0, 'no horizontal scrolling');
      assert.ok(box.section.left >= box.main.left && box.section.right <= box.main.right + 0.5, 'the form stays inside its column');
      if (columns === 2) {
        assert.equal(box.clockShown, true);
        assert.ok(Math.abs(box.aside.width - 0.44 * box.body.width) < 1, `aside ${box.aside.width} of ${box.body.width}`);
        assert.equal(box.aside.top, box.main.top);
        assert.ok(Math.abs(box.main.left - box.aside.right) < 0.5);
        assert.ok(box.aside.height >= height, 'the picture runs the full height');
      } else {
        assert.equal(box.clockShown, false);
        assert.equal(box.aside.width, box.body.width);
        assert.ok(box.aside.bottom <= box.main.top + 0.5, 'band above the form');
        assert.ok(box.aside.height < 100, `band ${box.aside.height}px high`);
      }
      if (shot) {
        await mkdir(shots, { recursive: true });
        await page.mouse.move(0, 0);
        await page.screenshot({ path: path.join(shots, shot) });
      }
      await context.close();
    });
  }
});
