// The loopback host under peers that do not play by its rules: connections that never finish
// their request must not keep the page's own calls waiting, and bytes the page uploaded for a
// call it never made are let go when the page goes away.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { OUTCOME_MS, launchBrowser, startServer, until, within } from '../harness.mjs';

const PART = 4 * 1024 * 1024;

// A peer without the token that opens a request and sends its head one byte every two
// seconds, connecting again whenever the host ends the connection, until stopped.
function slowSenders(port, count) {
  let stopped = false;
  let connected = 0;
  const sockets = new Set();
  const head = 'POST /__bridge/invoke/db_get_config HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}';
  function open() {
    if (stopped) return;
    const socket = net.connect(port, '127.0.0.1');
    sockets.add(socket);
    let at = 0;
    let timer = null;
    socket.on('connect', () => {
      connected += 1;
      socket.write(head[at++]);
      timer = setInterval(() => {
        if (at < head.length) socket.write(head[at++]);
      }, 2000);
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      clearInterval(timer);
      sockets.delete(socket);
      open();
    });
  }
  for (let i = 0; i < count; i += 1) open();
  return {
    connected: () => connected,
    stop() {
      stopped = true;
      for (const s of sockets) s.destroy();
    },
  };
}

async function putPart(server, id, total, bytes) {
  const response = await fetch(`${server.origin}/__bridge/bytes/${id}/0`, {
    method: 'POST',
    headers: { 'X-Bridge-Token': server.token, 'X-Bridge-Total': String(total), 'Content-Type': 'application/octet-stream' },
    body: bytes,
  });
  return { status: response.status, text: await response.text() };
}

describe('the loopback host and peers that do not finish their requests', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    page = browser.page;
    await page.goto(server.url);
    await page.waitForFunction(() => window.__TAVRIN_PAGE_BRIDGE__ !== undefined);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it("answers the page's calls while sixteen slow senders without a token hold connections", async () => {
    const senders = slowSenders(server.port, 16);
    try {
      await until('sixteen slow senders connected', () => senders.connected() >= 16);
      // Over a few of the senders' byte intervals, call after call; none waits on them. (Before,
      // the senders held every worker and the first call got no answer while they trickled.)
      const start = Date.now();
      let calls = 0;
      while (Date.now() - start < 7000) {
        const value = await within(
          5000,
          page.evaluate(() => window.__TAVRIN_PAGE_BRIDGE__.invoke('db_get_config', {})),
          'a call of the page while slow senders are connected',
        );
        assert.notEqual(value, undefined);
        calls += 1;
      }
      assert.ok(calls >= 2, `only ${calls} calls in seven seconds`);
    } finally {
      senders.stop();
    }
  });

  it('drops the upload of a call that never came when the page is reloaded', async () => {
    const ids = new Set();
    let callSent = false;
    const onRequest = (request) => {
      const m = /\/__bridge\/bytes\/([0-9a-f]{32})\//.exec(request.url());
      if (m) ids.add(m[1]);
      if (request.url().includes('/__bridge/invoke/db_inspect_deployment_package')) callSent = true;
    };
    page.on('request', onRequest);
    // The call is held in the browser: its uploads are on the host, unnamed.
    await page.route('**/__bridge/invoke/db_inspect_deployment_package', () => {});
    await page.evaluate((size) => {
      window.__TAVRIN_PAGE_BRIDGE__.invoke('db_inspect_deployment_package', { zipBytes: new Uint8Array(size) }).catch(() => {});
    }, PART + 7);
    await until('the upload is sent and its call is waiting', () => ids.size === 1 && callSent);
    const [id] = ids;
    // A part for another total is refused while the upload is held, and taken once it is gone.
    const probe = new Uint8Array(PART);
    const held = await putPart(server, id, PART, probe);
    assert.equal(held.status, 400, held.text);

    // The held call stays held (letting it go would hand it the upload): the reload abandons it.
    page.off('request', onRequest);
    await page.reload();
    await page.waitForFunction(() => window.__TAVRIN_PAGE_BRIDGE__ !== undefined);
    await until('the host let the upload go', async () => (await putPart(server, id, PART, probe)).status === 204, {
      ms: OUTCOME_MS,
    });
    await page.unroute('**/__bridge/invoke/db_inspect_deployment_package');
    const drop = await fetch(`${server.origin}/__bridge/bytes/${id}`, { method: 'DELETE', headers: { 'X-Bridge-Token': server.token } });
    assert.equal(drop.status, 204);
  });
});
