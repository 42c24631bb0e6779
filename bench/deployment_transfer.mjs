// How long the page takes from its call to the inspection's answer for a signed deployment
// package of 5, 20 and 86 MB, through the loopback host in Chromium with the real page's
// bridge (the bytes travel as bytes beside the JSON arguments), against the native baseline
// of the same run: the package file read from disk and inspected natively
// (build/bench/inspect_package_file). The window's figures come from
// bench/dispatch_startup_xvfb.py --transfer.
//
//   node bench/deployment_transfer.mjs [--mb N] [--runs R] [--numbers]
// --mb measures one size only; --numbers also times the old road (an array of numbers in the
// JSON text) for comparison. Needs the program, make_deployment_package and
// inspect_package_file built (TAVRIN_BIN points at another build's program) and the e2e packages.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { BINARY, launchBrowser, startServer } from '../tests/e2e/harness.mjs';
import { numberArg } from './bench_support.mjs';

const build = resolve(dirname(BINARY), '..');
const MAKE = join(build, 'tests', 'support', 'make_deployment_package');
const BASELINE = join(build, 'bench', 'inspect_package_file');
const sizes = process.argv.includes('--mb') ? [numberArg('--mb', 86)] : [5, 20, 86];
const runs = numberArg('--runs', 3);
const withNumbers = process.argv.includes('--numbers');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const server = await startServer();
const browser = await launchBrowser();
const rows = [];
try {
  const page = browser.page;
  await page.goto(server.url);
  await page.waitForFunction(() => window.__TAVRIN_PAGE_BRIDGE__ !== undefined);
  for (const mb of sizes) {
    // Inside the data directory, so that the page can load it through the asset URL.
    mkdirSync(join(server.appDir, 'bench'), { recursive: true });
    const file = join(server.appDir, 'bench', `package-${mb}.tavrin`);
    execFileSync(MAKE, [file, '--mb', String(mb)]);
    const native = Number(/median_ms (\d+)/.exec(execFileSync(BASELINE, [file, String(runs)], { encoding: 'utf8' }))[1]);
    const result = await page.evaluate(async ({ path, runs: n, numbers }) => {
      const bridge = window.__TAVRIN_PAGE_BRIDGE__;
      const bytes = new Uint8Array(await (await fetch(bridge.toAssetUrl(path))).arrayBuffer());
      const time = async (args) => {
        const t0 = performance.now();
        const answer = await bridge.invoke('db_inspect_deployment_package', args);
        if (!answer?.is_valid) throw new Error(`not inspected: ${JSON.stringify(answer)}`);
        return performance.now() - t0;
      };
      const bytesMs = [];
      for (let i = 0; i < n; i += 1) bytesMs.push(await time({ zipBytes: bytes, password: null }));
      // The old road only where its JSON text stays within what a string can hold.
      const numbersMs = numbers && bytes.byteLength < 40e6 ? [await time({ zipBytes: Array.from(bytes), password: null })] : [NaN];
      return { size: bytes.byteLength, bytesMs, numbersMs };
    }, { path: file, runs, numbers: withNumbers });
    const loopback = median(result.bytesMs);
    rows.push({ mb, size: result.size, native, loopback, numbers: result.numbersMs[0] });
    console.log(`${mb} MB (${(result.size / 1e6).toFixed(1)} MB): loopback host ${result.bytesMs.map(Math.round).join(', ')} ms`
      + ` (median ${Math.round(loopback)}); native read+inspect ${native} ms; ratio ${(loopback / native).toFixed(2)}x`
      + (withNumbers ? `; as an array of numbers ${Math.round(result.numbersMs[0])} ms` : ''));
    rmSync(file, { force: true });
  }
} finally {
  await browser.close();
  await server.stop();
}
console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
const worst = rows.find((r) => r.mb === 86);
if (worst) console.log(`86 MB target (within 3 s and 4x native): ${worst.loopback <= 3000 && worst.loopback <= 4 * worst.native ? 'met' : 'NOT met'}`);
