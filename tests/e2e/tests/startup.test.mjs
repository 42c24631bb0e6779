// The program starts: the page loads under its content-security policy, calls reach the
// dispatcher and come back as values or plain error texts, the close request reaches the
// page, local files load through the asset URL within the data directory only, and nothing
// is served to a caller without the run's token.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { OUTCOME_MS, launchBrowser, post, startServer, watchPage, within } from '../harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const PNG = readFileSync(join(here, '..', '..', '..', 'ui', 'public', 'favicon.png'));

// Counts the bridge's event streams that the browser reports open. The host subscribes a
// stream before it sends its first bytes, so an open stream gets every event sent after it.
async function countOpenEventStreams(page) {
  await page.addInitScript(() => {
    window.__eventStreamsOpen = 0;
    const Native = window.EventSource;
    window.EventSource = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('open', () => { window.__eventStreamsOpen += 1; });
      }
    };
  });
}

describe('page and bridge over the loopback host', () => {
  let server;
  let browser;
  let page;
  let log;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    await countOpenEventStreams(page);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('loads the page under the policy without a violation', async () => {
    const response = await page.goto(server.url, { waitUntil: 'load' });
    assert.equal(response.status(), 200);
    const policy = response.headers()['content-security-policy'];
    assert.ok(policy, 'the page is sent with a content-security policy');
    const directives = Object.fromEntries(
      policy.split(';').map((d) => d.trim().split(/\s+/)).map(([name, ...sources]) => [name, sources]),
    );
    assert.deepEqual(Object.keys(directives), ['default-src', 'connect-src', 'img-src', 'style-src', 'script-src']);
    assert.deepEqual(directives['script-src'], ["'self'"]);
    assert.ok(directives['style-src'].includes("'unsafe-inline'"));

    // The root component mounted: the module script ran under script-src 'self'.
    await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0);
    assert.equal(await page.title(), 'Tavrin CBT Client');
    await page.waitForFunction(() => window.__TAVRIN_PAGE_BRIDGE__ !== undefined);

    const violations = await page.evaluate(() => window.__cspViolations);
    assert.deepEqual(violations, []);
    const refused = log.console.filter((l) => /Content Security Policy|Refused to/i.test(l));
    assert.deepEqual(refused, []);
    assert.deepEqual(log.errors, []);

    // And the policy is really in force: an inline script injected now does not run.
    const injected = await page.evaluate(async () => {
      window.__inlineRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.append(s);
      await new Promise((r) => setTimeout(r, 100));
      return { ran: window.__inlineRan, violations: window.__cspViolations };
    });
    assert.equal(injected.ran, false);
    assert.deepEqual(injected.violations, ['script-src-elem inline']);
  });

  it('lets the page reach the local machine but no server outside the policy', async () => {
    const outcome = await page.evaluate(async (port) => {
      const before = window.__cspViolations.length;
      const attempt = (url) =>
        fetch(url, { mode: 'no-cors', cache: 'no-store' }).then(
          () => 'answered',
          () => 'refused',
        );
      const local = await attempt(`http://localhost:${port}/favicon.png`);
      const lan = await attempt('http://192.168.1.20:8000/api/cbt/health');
      const plainHttpService = await attempt('http://tavrin.app/api/cbt/health');
      const image = await new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('failed');
        img.src = `http://localhost:${port}/favicon.png`; // any http(s) image address is allowed
      });
      return { local, lan, plainHttpService, image, violations: window.__cspViolations.slice(before) };
    }, server.port);
    assert.equal(outcome.local, 'answered');
    assert.equal(outcome.image, 'loaded');
    assert.equal(outcome.lan, 'refused');
    assert.equal(outcome.plainHttpService, 'refused');
    assert.deepEqual(outcome.violations, [
      'connect-src http://192.168.1.20:8000/api/cbt/health',
      'connect-src http://tavrin.app/api/cbt/health',
    ]);
  });

  it('invoke resolves with the command value and rejects with the exact error text', async () => {
    const outcome = await page.evaluate(async () => {
      const bridge = window.__TAVRIN_PAGE_BRIDGE__;
      const settle = (p) =>
        p.then(
          (value) => ({ value }),
          (error) => ({ error, type: typeof error }),
        );
      return {
        exists: await settle(bridge.invoke('local_file_exists', { filename: 'nothing-here.json' })),
        notFound: await settle(bridge.invoke('nope', {})),
        wrongType: await settle(bridge.invoke('local_file_exists', { filename: 5 })),
        missing: await settle(bridge.invoke('local_file_exists', {})),
      };
    });
    assert.deepEqual(outcome.exists, { value: false });
    assert.deepEqual(outcome.notFound, { error: 'Command nope not found', type: 'string' });
    assert.deepEqual(outcome.wrongType, {
      error: 'invalid args `filename` for command `local_file_exists`: invalid type: integer `5`, expected a string',
      type: 'string',
    });
    assert.equal(outcome.missing.type, 'string');
    assert.match(outcome.missing.error, /^invalid args `filename` for command `local_file_exists`: /);
  });

  it('loads a file of the data directory through its asset URL and refuses one outside', async () => {
    const inside = join(server.appDir, 'storage', 'students', 'photo 1.png');
    mkdirSync(dirname(inside), { recursive: true });
    writeFileSync(inside, PNG);
    const outside = join(server.root, 'outside', 'secret.png');
    mkdirSync(dirname(outside), { recursive: true });
    writeFileSync(outside, PNG);

    const result = await page.evaluate(
      async ({ inside, outside }) => {
        const bridge = window.__TAVRIN_PAGE_BRIDGE__;
        const loadImage = (src) =>
          new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve({ loaded: true, width: img.naturalWidth });
            img.onerror = () => resolve({ loaded: false });
            img.src = src;
          });
        const fetchStatus = async (src) => {
          const r = await fetch(src);
          return { status: r.status, length: (await r.arrayBuffer()).byteLength };
        };
        const insideUrl = bridge.toAssetUrl(inside);
        const outsideUrl = bridge.toAssetUrl(outside);
        return {
          insideUrl,
          image: await loadImage(insideUrl),
          insideFetch: await fetchStatus(insideUrl),
          outsideImage: await loadImage(outsideUrl),
          outsideFetch: await fetchStatus(outsideUrl),
        };
      },
      { inside, outside },
    );
    assert.deepEqual(result.image, { loaded: true, width: 32 }, result.insideUrl);
    assert.deepEqual(result.insideFetch, { status: 200, length: PNG.length });
    assert.deepEqual(result.outsideImage, { loaded: false });
    assert.deepEqual(result.outsideFetch, { status: 403, length: 0 });
  });

  it('a photo stored through the file commands shows through the path they answer', async () => {
    const result = await page.evaluate(async (base64) => {
      const bridge = window.__TAVRIN_PAGE_BRIDGE__;
      await bridge.invoke('write_local_binary_file', { filename: 'students/77.jpg', base64Content: base64 });
      const path = await bridge.invoke('get_local_file_path', { filename: 'students/77.jpg' });
      const shown = await new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth);
        img.onerror = () => resolve(0);
        img.src = bridge.toAssetUrl(path);
      });
      return { path, shown };
    }, PNG.toString('base64'));
    assert.ok(result.path.startsWith(server.appDir + '/'), result.path);
    assert.equal(result.shown, 32);
  });

  it('refuses every bridge call without the run token', async () => {
    const noToken = await post(server, '/__bridge/invoke/local_file_exists', {
      token: null,
      body: '{"filename":"x"}',
    });
    assert.equal(noToken.status, 401);
    const wrongToken = await post(server, '/__bridge/invoke/local_file_exists', {
      token: '0'.repeat(64),
      body: '{"filename":"x"}',
    });
    assert.equal(wrongToken.status, 401);
    // exit_app without the token must not end the program.
    assert.equal((await post(server, '/__bridge/invoke/exit_app', { token: null })).status, 401);
    assert.equal((await post(server, '/__bridge/close-request', { token: null })).status, 401);

    const events = await fetch(`${server.origin}/__bridge/events`);
    assert.equal(events.status, 401);
    await events.body?.cancel();
    const asset = await fetch(`${server.origin}/__asset${server.appDir}/tavrin_cbt.db`);
    assert.equal(asset.status, 401);
    await asset.arrayBuffer();

    // Still serving with the right token; a body that is not JSON is a 400.
    const ok = await post(server, '/__bridge/invoke/local_file_exists', { body: '{"filename":"x"}' });
    assert.deepEqual(ok, { status: 200, text: 'false', rejected: false });
    assert.equal((await post(server, '/__bridge/invoke/local_file_exists', { body: '{oops' })).status, 400);
    // A command's refusal is an answer of the bridge, not a failed request.
    const notFound = await post(server, '/__bridge/invoke/nope');
    assert.deepEqual(notFound, { status: 200, text: '"Command nope not found"', rejected: true });
  });

  it('a close request reaches the page, and the page ends the program with exit code 0', async () => {
    await page.evaluate(() => {
      window.__closeRequests = [];
      window.__TAVRIN_PAGE_BRIDGE__.listen('app-close-requested', (payload) => window.__closeRequests.push(payload));
    });
    await page.waitForFunction(() => window.__eventStreamsOpen > 0);
    const answer = await post(server, '/__bridge/close-request');
    assert.equal(answer.status, 204);
    await page.waitForFunction(() => window.__closeRequests.length > 0);
    assert.deepEqual(await page.evaluate(() => window.__closeRequests), [null]);

    // The root component answers the close request with exit_app.
    const { code, signal } = await within(OUTCOME_MS, server.exited, 'program exit after the close request');
    assert.equal(signal, null);
    assert.equal(code, 0);
  });
});

describe('a listener that is removed again', () => {
  let server;
  let browser;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    await countOpenEventStreams(browser.page);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('no longer receives close requests, while another listener still does', async () => {
    const { page } = browser;
    // The root component ends the program on this request as well; every listener is called
    // from the same event before its exit_app call can land.
    await page.goto(server.url, { waitUntil: 'load' });
    await page.waitForFunction(() => window.__TAVRIN_PAGE_BRIDGE__ !== undefined);
    await page.evaluate(() => {
      const bridge = window.__TAVRIN_PAGE_BRIDGE__;
      window.__seen = { removed: 0, kept: 0 };
      const off = bridge.listen('app-close-requested', () => window.__seen.removed++);
      bridge.listen('app-close-requested', () => window.__seen.kept++);
      off();
    });
    await page.waitForFunction(() => window.__eventStreamsOpen > 0);
    assert.equal((await post(server, '/__bridge/close-request')).status, 204);
    await page.waitForFunction(() => window.__seen.kept > 0);
    assert.deepEqual(await page.evaluate(() => window.__seen), { removed: 0, kept: 1 });
  });
});
