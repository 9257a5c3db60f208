// Shared pieces of the launcher page tests: a static server for desktop-ui/ that sends the same
// Content-Security-Policy as the application, Debian's Chromium, and a stand-in for the shell's
// command bridge that records every call and answers as the test says.
import { createHash } from 'node:crypto';
import { readdir, readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const pageDir = path.resolve(here, '../../desktop-ui');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.webp': 'image/webp',
};

// As the Linux shell sends it: the hash of every script file of the folder, and the one bridge
// endpoint this platform serves.
export async function policy() {
  const scripts = (await readdir(pageDir)).filter((name) => name.endsWith('.js')).sort();
  const hashes = [];
  for (const name of scripts) {
    const script = await readFile(path.join(pageDir, name));
    hashes.push(`'sha256-${createHash('sha256').update(script).digest('base64')}'`);
  }
  return [
    "default-src 'self'",
    'connect-src bridge://localhost',
    "img-src 'self' data:",
    "style-src 'self'",
    `script-src 'self' ${hashes.join(' ')}`,
    "object-src 'none'",
    "base-uri 'none'",
  ].join('; ');
}

// Serves desktop-ui/ on 127.0.0.1 at a free port. Paths that name no file get index.html, as in
// the application. `extra` maps further paths to HTML texts (pages built from index.html).
export async function startServer(extra = {}) {
  const server = createServer(async (req, res) => {
    try {
      const name = new URL(req.url, 'http://x').pathname;
      let body = extra[name];
      let type = types['.html'];
      if (body === undefined) {
        const file = path.join(pageDir, path.normalize(name));
        const known = file.startsWith(pageDir + path.sep) && types[path.extname(file)];
        body = known ? await readFile(file).catch(() => null) : null;
        if (body) type = types[path.extname(file)];
        else body = await readFile(path.join(pageDir, 'index.html'));
      }
      const headers = { 'content-type': type, 'cache-control': 'no-store' };
      if (type === types['.html']) headers['content-security-policy'] = await policy();
      res.writeHead(200, headers).end(body);
    } catch (error) {
      res.writeHead(500).end(String(error));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Debian's Chromium; playwright gives every launch a new, empty temporary profile.
export function startBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
    ],
  });
}

// The shell's bridge as the page sees it. Calls are kept in window.__bridge.calls. Each call is
// answered at once by window.__bridge.answer ({resolve: value} or {reject: value}); when `answer`
// is null the call stays pending until the test calls window.__bridge.release(answer).
function installBridge() {
  const bridge = { calls: [], answer: { resolve: null }, pending: [], violations: [] };
  bridge.settle = (entry, answer) => ('reject' in answer ? entry.reject(answer.reject) : entry.resolve(answer.resolve));
  bridge.release = (answer) => {
    for (const entry of bridge.pending.splice(0)) bridge.settle(entry, answer);
  };
  window.__bridge = bridge;
  window.__shell = {
    invoke(command, args) {
      bridge.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      return new Promise((resolve, reject) => {
        const entry = { resolve, reject };
        if (bridge.answer) bridge.settle(entry, bridge.answer);
        else bridge.pending.push(entry);
      });
    },
  };
  document.addEventListener('securitypolicyviolation', (event) => {
    bridge.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
}

// Opens the page in a new context; returns the page and what went wrong on it so far.
export async function openPage(browser, url, { contextOptions = {}, beforeLoad } = {}) {
  const context = await browser.newContext({
    viewport: { width: 940, height: 620 },
    locale: 'uz-UZ',
    timezoneId: 'Asia/Tashkent',
    ...contextOptions,
  });
  // A page that never reaches the awaited state fails its test in seconds, not minutes.
  context.setDefaultTimeout(5000);
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  page.on('requestfailed', (request) => problems.push(`requestfailed: ${request.url()}`));
  await page.addInitScript(installBridge);
  if (beforeLoad) await beforeLoad(page, context);
  await page.goto(url);
  await page.waitForFunction(() => document.querySelector('time').textContent !== '');
  return { page, context, problems };
}

export const calls = (page) => page.evaluate(() => window.__bridge.calls);
export const statusText = (page) => page.locator('[role="status"]').textContent();
export const disabledStates = (page) =>
  page.evaluate(() => [...document.querySelectorAll('button')].map((button) => button.disabled));
