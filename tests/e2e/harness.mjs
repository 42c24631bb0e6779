// Drives the real program through its loopback host and the real page in Debian's Chromium.
// Every server gets a fresh data directory (XDG_DATA_HOME and HOME in a temporary folder) and
// every browser a fresh profile, so tests never see each other's terminal or storage.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));

export const BINARY = resolve(
  process.env.TAVRIN_BIN || join(here, '..', '..', 'build', 'app', 'tavrin-cbt-client'),
);
export const CHROMIUM = process.env.TAVRIN_CHROMIUM || '/usr/bin/chromium';
export const APP_IDENTIFIER = 'com.tavrin.cbtclient';

/**
 * The limit for every wait on an outcome: a durable write (a file and its folder flushed) can
 * take many seconds on a busy disk, and a machine running other builds can stall the program,
 * the browser and this test alike. A passing run never waits this long; a wait that gives up
 * earlier fails a correct program. Playwright's own waits use it as their default, so a test
 * names a shorter limit only where the shortness is what it tests.
 */
export const OUTCOME_MS = 120000;

const SERVING = /^serving (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9A-Za-z]+)\s*$/;

/**
 * Starts `tavrin-cbt-client --serve` and waits for its `serving …` line.
 * Answers { url, origin, port, token, root, dataHome, appDir, process, output, exited, stop }.
 */
export async function startServer({ timeoutMs = OUTCOME_MS, extraArgs = [], env = {} } = {}) {
  if (!existsSync(BINARY)) throw new Error(`the program is not built: ${BINARY} (set TAVRIN_BIN)`);
  const root = mkdtempSync(join(tmpdir(), 'tavrin-e2e-'));
  return serve({ root, args: ['--serve', ...extraArgs], env, timeoutMs });
}

/**
 * Starts the program again on the data directory and port of an earlier run (stopping that
 * run first when it still runs), so that the page keeps its origin and with it the browser
 * storage of the same profile.
 */
export async function restartServer(previous, { timeoutMs = OUTCOME_MS } = {}) {
  if (previous.process.exitCode === null && previous.process.signalCode === null) {
    previous.process.kill('SIGTERM');
    await previous.exited;
  }
  return serve({ root: previous.root, args: ['--serve', '--port', String(previous.port)], env: {}, timeoutMs });
}

async function serve({ root, args, env, timeoutMs }) {
  const dataHome = join(root, 'data');
  const home = join(root, 'home');
  const child = spawn(BINARY, args, {
    env: {
      ...process.env,
      XDG_DATA_HOME: dataHome,
      HOME: home,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });

  const output = { stdout: '', stderr: '' };
  const exited = new Promise((resolveExit) => {
    child.on('exit', (code, signal) => resolveExit({ code, signal }));
    child.on('error', (err) => resolveExit({ code: null, signal: null, error: err }));
  });
  child.stderr.on('data', (d) => {
    output.stderr += d;
  });

  const serving = await new Promise((resolveLine, rejectLine) => {
    let buffered = '';
    const timer = setTimeout(
      () => rejectLine(new Error(`no "serving" line within ${timeoutMs} ms\n${describe(output)}`)),
      timeoutMs,
    );
    child.stdout.on('data', (d) => {
      output.stdout += d;
      buffered += d;
      let nl;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, nl);
        buffered = buffered.slice(nl + 1);
        const m = SERVING.exec(line);
        if (m) {
          clearTimeout(timer);
          resolveLine({ url: line.slice('serving '.length).trim(), origin: m[1], port: Number(m[2]), token: m[3] });
        }
      }
    });
    exited.then(({ code, signal, error }) => {
      clearTimeout(timer);
      rejectLine(
        new Error(`server ended before serving (code ${code}, signal ${signal}${error ? `, ${error.message}` : ''})\n${describe(output)}`),
      );
    });
  });

  async function stop() {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(root, { recursive: true, force: true });
  }

  return {
    ...serving,
    root,
    dataHome,
    appDir: join(dataHome, APP_IDENTIFIER),
    process: child,
    output,
    exited,
    stop,
  };
}

function describe(output) {
  return `--- stdout ---\n${output.stdout}\n--- stderr ---\n${output.stderr}`;
}

/**
 * Headless Chromium with a new, empty profile. Answers { context, page, close }.
 * The administrator's collection PIN reminder starts dismissed (as after "Remind Me Later"),
 * so that it does not cover the workspace of tests about something else; `pinReminder: true`
 * keeps it.
 */
export async function launchBrowser({ pinReminder = false } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'tavrin-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  if (!pinReminder) {
    await context.addInitScript(() => {
      try { sessionStorage.setItem('collection_pin_reminder_dismissed', '1'); } catch { /* no storage */ }
    });
  }
  context.setDefaultTimeout(OUTCOME_MS);
  context.setDefaultNavigationTimeout(OUTCOME_MS);
  const page = context.pages()[0] || (await context.newPage());
  async function close() {
    await context.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  }
  return { context, page, close };
}

/**
 * Records what the page reports: console messages, uncaught errors and content-security
 * policy violations (through the securitypolicyviolation event, registered before any page
 * script runs).
 */
export async function watchPage(page) {
  const log = { console: [], errors: [] };
  page.on('console', (m) => log.console.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => log.errors.push(String(e)));
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  return log;
}

/**
 * POST to a bridge path from the test itself (not from the page). `rejected`: the command
 * refused the call (a 200 answer marked so, its body the error text as a JSON string).
 */
export async function post(server, path, { token = server.token, body = '{}' } = {}) {
  const headers = { 'Content-Type': 'application/json' };
  if (token !== null) headers['X-Bridge-Token'] = token;
  const response = await fetch(`${server.origin}${path}`, { method: 'POST', headers, body });
  const rejected = response.headers.get('X-Bridge-Outcome') === 'rejected';
  return { status: response.status, text: await response.text(), rejected };
}

/** A command called from the test itself that must succeed: its value (throws on anything else). */
export async function invokeOk(server, command, args = {}) {
  const answer = await post(server, `/__bridge/invoke/${command}`, { body: JSON.stringify(args) });
  if (answer.status !== 200 || answer.rejected) throw new Error(`${command}: ${answer.status} ${answer.text}`);
  return answer.text === '' ? null : JSON.parse(answer.text);
}

/** The tool that writes a signed deployment package (tests/support), beside the program's build. */
export const PACKAGE_TOOL = resolve(
  process.env.TAVRIN_PACKAGE_TOOL || join(dirname(BINARY), '..', 'tests', 'support', 'make_deployment_package'),
);

/**
 * Writes a signed deployment package of about `mb` megabytes (a school with a photo per
 * student and staff member) to `file`; `signingKey` must be the program's. `photoRecords`
 * names the first student's photo that many times (a malformed package whose entries overlap);
 * `emptyEntries` adds that many empty entries, `endRecordCopies` writes that many copies of the
 * end record as the archive's comment, `nestedPhotos` adds that many photos nested 1,900 folders deep.
 */
export function makeDeploymentPackage(file, {
  mb, schoolId, schoolName, version = 1, password, signingKey, photoRecords, emptyEntries, endRecordCopies, nestedPhotos,
}) {
  const args = [file, '--mb', String(mb), '--school-id', String(schoolId), '--school-name', schoolName, '--version', String(version)];
  if (password) args.push('--password', password);
  if (photoRecords) args.push('--photo-records', String(photoRecords));
  if (emptyEntries) args.push('--empty-entries', String(emptyEntries));
  if (endRecordCopies) args.push('--end-record-copies', String(endRecordCopies));
  if (nestedPhotos) args.push('--nested-photos', String(nestedPhotos));
  execFileSync(PACKAGE_TOOL, args, { env: { ...process.env, TAVRIN_SIGNING_KEY: signingKey } });
  return file;
}

/**
 * Points the page at a (fake) school server before any page script runs; `uploadTimeoutMs`
 * replaces the page's result-upload time-out.
 */
export async function useSchoolServer(page, url, { uploadTimeoutMs } = {}) {
  await page.addInitScript(([address, ms]) => {
    localStorage.setItem('tavrin_dev_api_url', address);
    if (ms) localStorage.setItem('tavrin_dev_sync_timeout_ms', String(ms));
  }, [url, uploadTimeoutMs ?? null]);
}

/** Fills the sign-in form and presses Sign In (filling waits for the form); callers wait for their landing. */
export async function submitSignIn(page, identifier, password) {
  await page.locator('#identifier').fill(identifier);
  await page.locator('#password').fill(password);
  await page.getByRole('button', { name: 'Sign In' }).click();
}

/** Waits for a promise or fails after `ms` with `what` in the message. */
export function within(ms, promise, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

/**
 * Asks `check` until it answers something truthy and answers that, or fails after `ms` with
 * `what` and the last answer in the message.
 */
export async function until(what, check, { ms = OUTCOME_MS, every = 100 } = {}) {
  const end = Date.now() + ms;
  for (;;) {
    const last = await check();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what} (last: ${JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, every));
  }
}
