// How long the page takes to hand a deployment package to the native side through the
// loopback host, as the deployment manager does it: the file's bytes as an array of numbers in
// the command's JSON body. Measured in Chromium with the real page's bridge, on a package of
// random bytes (the native side answers at once that it is no ZIP, after hashing it), against
// the same bytes as one opaque string of the same length (the transport alone).
//
//   node bench/deployment_transfer.mjs [--mb N]      (default 86)
// Needs the program built (build/app/tavrin-cbt-client, or TAVRIN_BIN) and the e2e packages.
import { launchBrowser, startServer } from '../tests/e2e/harness.mjs';

const i = process.argv.indexOf('--mb');
const mb = i === -1 ? 86 : Number(process.argv[i + 1]);

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = browser.page;
  await page.goto(server.url);
  await page.waitForFunction(() => window.__TAVRIN_PAGE_BRIDGE__ !== undefined);
  const result = await page.evaluate(async (size) => {
    const bytes = new Uint8Array(size);
    for (let at = 0; at < size; at += 65536) crypto.getRandomValues(bytes.subarray(at, Math.min(size, at + 65536)));
    const bridge = window.__TAVRIN_PAGE_BRIDGE__;
    const runs = [];
    for (let run = 0; run < 3; run += 1) {
      const t0 = performance.now();
      let answer = '';
      try {
        await bridge.invoke('db_inspect_deployment_package', { zipBytes: Array.from(bytes), password: null });
      } catch (error) {
        answer = String(error);
      }
      const t1 = performance.now();
      const opaque = 'x'.repeat(size);
      const t2 = performance.now();
      try {
        await bridge.invoke('db_get_current_deployment', { padding: opaque });
      } catch { /* the answer does not matter */ }
      const t3 = performance.now();
      runs.push({ arrayMs: Math.round(t1 - t0), stringMs: Math.round(t3 - t2), answer: answer.slice(0, 60) });
    }
    return runs;
  }, mb * 1024 * 1024);
  for (const r of result) {
    console.log(`${mb} MB as a byte array: ${r.arrayMs} ms (answer: ${r.answer}); same size as one string: ${r.stringMs} ms`);
  }
} finally {
  await browser.close();
  await server.stop();
}
