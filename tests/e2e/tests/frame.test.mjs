// First contact: a fresh terminal registers itself, staff sign in online and bring the school
// onto it, candidates sign in offline against the stored roster, a plain school file binds
// the terminal, and the page follows the school server's reachability.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, OUTCOME_MS, post, restartServer, startServer, submitSignIn, until, watchPage, within } from '../harness.mjs';
import { MESSAGES, startFakeServer } from '../fake-server/server.mjs';

async function invokeFromTest(server, command, args = {}) {
  const answer = await post(server, `/__bridge/invoke/${command}`, { body: JSON.stringify(args) });
  return { status: answer.status, rejected: answer.rejected, value: answer.text === '' ? null : JSON.parse(answer.text) };
}

async function openPage(page, server, fake) {
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.addInitScript((url) => localStorage.setItem('tavrin_dev_api_url', url), fake.url);
  await page.goto(server.url);
}

async function registerTerminal(page, label = 'Lab A - PC 04', location = 'ICT Lab A') {
  await page.getByRole('heading', { name: 'Set Up This CBT Computer' }).waitFor();
  await page.getByLabel(/TERMINAL NAME/).fill(label);
  await page.getByLabel(/LOCATION/).fill(location);
  await page.getByRole('button', { name: /Continue to Review/ }).click();
  await page.getByText('Confirm Terminal Information').waitFor();
  await page.getByRole('button', { name: 'Register This Computer' }).click();
  await page.getByRole('heading', { name: 'Terminal Ready' }).waitFor();
  await page.getByRole('button', { name: 'Launch Examination Portal' }).click();
  await page.getByRole('heading', { name: /Sign In/ }).waitFor();
}

const alertTexts = (page) => page.getByRole('alert').allInnerTexts();

async function waitForAlert(page, text) {
  await page.getByRole('alert').filter({ hasText: text }).first().waitFor();
}

// The connectivity monitor's own timing: a check every 10 s, a retry 1.5 s after the first
// failure once online, and a public probe of at most 2.5 s after every failed check. The fake
// server refuses connections when it is down, so the health call itself fails at once.
const HEARTBEAT_MS = 10000;
const RETRY_MS = 1500;
const PROBE_MS = 2500;
// Offline: the next check starts at most one period after the server stops; it fails, probes,
// retries and fails again: 10 + 2.5 + 1.5 + 2.5 = 16.5 s, inside the 17 s the terminal promises.
const OFFLINE_BOUND_MS = 17000;
assert.ok(HEARTBEAT_MS + PROBE_MS + RETRY_MS + PROBE_MS <= OFFLINE_BOUND_MS);
// Online: the next check after the server returns starts within one period and its answer turns
// the page online. A timer may fire a little late on a loaded machine; this much is allowed.
const TIMER_SLACK_MS = 250;

// Records, in the page's own clock, each change of the connectivity badge's text, so that the
// bounds are measured from the moment the page changed, not from when a poll noticed it.
async function recordBadgeChanges(page) {
  await page.addInitScript(() => {
    window.__badgeChanges = [];
    let last = null;
    const record = () => {
      const text = document.querySelector('.status-badge')?.textContent ?? null;
      if (text !== last) {
        last = text;
        window.__badgeChanges.push({ text, at: Date.now() });
      }
    };
    new MutationObserver(record).observe(document, { subtree: true, childList: true, characterData: true });
  });
}

async function badgeTurnedAt(page, text, since) {
  const handle = await page.waitForFunction(([wanted, from]) => {
    const change = (window.__badgeChanges ?? []).find((c) => c.text?.includes(wanted) && c.at >= from);
    return change ? change.at : null;
  }, [text, since]);
  return handle.jsonValue();
}

// Records, at every change of the synchronisation overlay, the figure it shows and the share of
// its track the bar covers as laid out (a transition would show here as a bar behind its figure).
async function recordOverlayBar(page) {
  await page.addInitScript(() => {
    window.__overlayBar = [];
    new MutationObserver(() => {
      const bar = document.querySelector('[role="progressbar"][aria-label="Synchronization progress"]');
      if (!bar) return;
      const filled = bar.firstElementChild.getBoundingClientRect().width / bar.getBoundingClientRect().width;
      window.__overlayBar.push({ figure: Number(bar.getAttribute('aria-valuenow')), filled: Math.round(filled * 1000) / 10 });
    }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

// Health calls the page made, with the browser's own start time of each.
function recordHealthCalls(page) {
  const calls = [];
  page.on('requestfinished', async (request) => {
    if (!request.url().includes('/api/cbt/health')) return;
    const response = await request.response();
    calls.push({ start: request.timing().startTime, status: response?.status() ?? 0 });
  });
  page.on('requestfailed', (request) => {
    if (request.url().includes('/api/cbt/health')) calls.push({ start: request.timing().startTime, status: 0 });
  });
  return calls;
}

const staffHeader = (page) => page.locator('header.desktop-header-two-row');

async function waitForStaffWorkspace(page, name) {
  await staffHeader(page).locator('.desktop-user-btn', { hasText: name }).waitFor();
}

async function signOut(page) {
  if (await staffHeader(page).count()) {
    await staffHeader(page).locator('.desktop-user-btn').click();
    // The menu item is reached by its role; a click event keeps this test independent of how
    // the header stacks its rows.
    await page.getByRole('menuitem', { name: /Log Out Session/ }).dispatchEvent('click');
  } else {
    await page.getByRole('button', { name: 'Sign Out' }).click();
  }
  await page.locator('#identifier').waitFor();
}

describe('first contact on a fresh terminal', () => {
  let fake;
  let server;
  let browser;
  let page;
  let healthCalls;
  let log;

  before(async () => {
    fake = await startFakeServer({ students: 3 });
    server = await startServer();
    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    await recordBadgeChanges(page);
    await recordOverlayBar(page);
    healthCalls = recordHealthCalls(page);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await fake?.stop();
  });

  it('registers the terminal once; after a restart the sign-in screen comes straight back', async () => {
    await openPage(page, server, fake);
    await registerTerminal(page);
    const identity = await invokeFromTest(server, 'get_terminal_identity');
    assert.deepEqual([identity.status, identity.rejected], [200, false]);
    assert.equal(identity.value.terminal_label, 'Lab A - PC 04');
    assert.equal(identity.value.terminal_location, 'ICT Lab A');
    assert.match(identity.value.terminal_uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    await page.evaluate(() => localStorage.setItem('frame_marker', 'kept'));
    server = await restartServer(server);
    await page.goto(server.url);
    await page.getByRole('heading', { name: 'Workstation Sign In' }).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Set Up This CBT Computer' }).count(), 0);
    assert.equal(await page.getByTitle('Workstation: Lab A - PC 04').count(), 1);
    assert.equal(await page.evaluate(() => localStorage.getItem('frame_marker')), 'kept');
  });

  it('an administrator signs in online and the school with its photos arrives and is stored', async () => {
    await page.getByText('Tavrin Cloud Online').waitFor();
    await submitSignIn(page, 'admin@hillcrest.test', 'admin-pass');
    await waitForStaffWorkspace(page, 'Kemi Bello');
    const bars = await page.evaluate(() => window.__overlayBar);
    assert.ok(bars.some((b) => b.figure === 100), 'the overlay reached 100 %');
    for (const { figure, filled } of bars) {
      assert.ok(Math.abs(filled - Math.min(100, Math.max(5, figure))) <= 1, `bar at ${filled} % beside ${figure} %`);
    }

    const stored = await invokeFromTest(server, 'db_get_school_data');
    const school = JSON.parse(stored.value);
    assert.equal(school.school.name, 'Hillcrest Academy');
    assert.equal(school.students.length, 3);
    for (const file of ['students/1.jpg', 'students/3.jpg', 'staff/7.jpg', 'logo/hillcrest.png']) {
      assert.ok(existsSync(join(server.appDir, 'storage', file)), `${file} cached`);
    }
    assert.ok(await page.evaluate(() => localStorage.getItem('cbt_auth_token')), 'the server token is kept');

    await signOut(page);
    await page.getByRole('heading', { name: 'Hillcrest Academy' }).waitFor();
    const logo = page.getByRole('img', { name: 'Hillcrest Academy' });
    await logo.waitFor();
    assert.match(await logo.getAttribute('src'), /\/__asset\/.*\/storage\/logo\/hillcrest\.png\?token=/);
    await page.waitForFunction(() => document.querySelector('img[alt="Hillcrest Academy"]')?.naturalWidth > 0);
    // Sign-in, pull, overlay and cached photos ran without a script error or a policy violation.
    assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
    assert.deepEqual(log.errors, []);
  });

  it('goes offline within 17 s of the server stopping; a candidate then signs in against the stored roster', async () => {
    const stoppedAt = Date.now();
    await fake.goDown();
    const offlineAt = await badgeTurnedAt(page, 'Offline Mode', stoppedAt);
    assert.ok(offlineAt - stoppedAt <= OFFLINE_BOUND_MS, `offline ${offlineAt - stoppedAt} ms after the server stopped`);

    await submitSignIn(page, 'STD/2026/001', '0000');
    await waitForAlert(page, 'Incorrect PIN');
    assert.ok((await alertTexts(page)).some((t) => t.includes('Incorrect PIN or password for candidate Ada Obi (STD/2026/001). Please verify your exam slip and try again.')));

    await submitSignIn(page, 'std/2026/001', '4821');
    await page.getByRole('main', { name: 'Candidate workspace' }).waitFor();
  });

  it('a signed-in candidate is asked before the window closes; cancel keeps it, confirm exits', async () => {
    const asked = page.waitForEvent('dialog');
    assert.equal((await post(server, '/__bridge/close-request')).status, 204);
    const dialog = await asked;
    assert.equal(dialog.type(), 'confirm');
    assert.equal(dialog.message(), '🚨 Exit CBT Terminal?\n\nIf you are currently taking an exam, your progress will be saved up to this point. You will need invigilator assistance to log back in. Are you sure you want to exit?');
    await dialog.dismiss();
    // Nothing can show that a call did not happen except giving it time to happen: the page
    // would have asked to exit right after the box closed.
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(server.process.exitCode, null, 'cancel keeps the program running');
    assert.equal((await invokeFromTest(server, 'get_terminal_identity')).rejected, false);
    await page.getByRole('main', { name: 'Candidate workspace' }).waitFor();

    page.once('dialog', (d) => d.accept());
    await post(server, '/__bridge/close-request');
    const { code } = await within(OUTCOME_MS, server.exited, 'the program exits after the confirmation');
    assert.equal(code, 0);
  });

  it('comes back online within 10 s of the server returning', async () => {
    server = await restartServer(server);
    await page.goto(server.url);
    await page.locator('#identifier').waitFor();
    await badgeTurnedAt(page, 'Offline Mode', 0);
    const comingBackAt = Date.now();
    await fake.comeBack();
    // The server is back once it listens again; a check that fell before this could not reach it.
    const backAt = Date.now();
    const onlineAt = await badgeTurnedAt(page, 'Tavrin Cloud Online', comingBackAt);
    // The first health call after the server returned started within one period, its answer
    // turned the page online, and no later answer was needed for it.
    const answered = () => healthCalls.filter((c) => c.status === 200 && c.start >= comingBackAt);
    await until('the answered health call is recorded', () => answered().length > 0);
    const [first] = answered();
    assert.ok(first.start - backAt <= HEARTBEAT_MS + TIMER_SLACK_MS, `first check ${first.start - backAt} ms after the server returned`);
    assert.ok(onlineAt >= first.start, 'online only after the check');
    assert.equal(answered().filter((c) => c.start < onlineAt).length, 1, `online ${onlineAt - backAt} ms after the server returned, on its first answer`);

    // Nobody signed in: a close request ends the program at once.
    await post(server, '/__bridge/close-request');
    assert.equal((await server.exited).code, 0);
  });
});

describe('sign-in refusals and the plain school file', () => {
  let fake;
  let server;
  let browser;
  let page;
  let fileDir;

  const schoolFile = (name, mutate = (s) => s) => {
    const path = join(fileDir, name);
    writeFileSync(path, JSON.stringify(mutate(fake.school())));
    return path;
  };

  before(async () => {
    fake = await startFakeServer({ students: 3 });
    server = await startServer();
    browser = await launchBrowser();
    page = browser.page;
    await watchPage(page);
    fileDir = mkdtempSync(join(tmpdir(), 'tavrin-frame-files-'));
    await openPage(page, server, fake);
    await registerTerminal(page, 'Refusal PC');
    await page.getByText('Tavrin Cloud Online').waitFor();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await fake?.stop();
    if (fileDir) rmSync(fileDir, { recursive: true, force: true });
  });

  it('with no school, a 401 shows the server text and an unreachable server the setup text', async () => {
    await fake.setMode('401');
    await submitSignIn(page, 'STD/2026/001', '4821');
    await waitForAlert(page, MESSAGES[401]);

    await fake.setMode('down');
    await page.getByText('Offline Mode', { exact: true }).waitFor();
    await submitSignIn(page, 'STD/2026/001', '4821');
    await waitForAlert(page, 'Workstation Not Initialized (Offline Mode):');
    // With both long warnings the card stays inside an 800-pixel-high window and its pane
    // scrolls: the import button at its foot can be brought into view and is what lies there.
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForFunction(() => window.innerHeight === 800
      && document.querySelector('.welcome-card-shell').getBoundingClientRect().bottom <= 800
      && document.documentElement.scrollHeight <= 800);
    const importButton = page.getByRole('button', { name: 'Import Package' });
    await importButton.scrollIntoViewIfNeeded();
    const box = await importButton.boundingBox();
    assert.ok(box.y + box.height <= 800, `the import button ends at ${box.y + box.height}`);
    assert.equal(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('button')?.textContent ?? null,
      { x: box.x + box.width / 2, y: box.y + box.height / 2 }), 'Import Package');
    await page.setViewportSize({ width: 1280, height: 900 });
    // Once the server answers again, the failure seen while it could not be reached is gone.
    await fake.setMode('up');
    await page.getByText('Tavrin Cloud Online').waitFor();
    await page.getByRole('alert').filter({ hasText: 'Workstation Not Initialized' }).waitFor({ state: 'detached' });
  });

  it('with no school, a server that cannot be reached while online gives the connection text', async () => {
    // The health call still answers, so the page stays online while the sign-in cannot connect.
    await fake.setMode('unreachable');
    await submitSignIn(page, 'tola@hillcrest.test', 'teach-pass');
    await waitForAlert(page, 'Connection failed: ');
    const shown = (await alertTexts(page)).find((t) => t.includes('Connection failed: '));
    const text = shown.slice(shown.indexOf('Connection failed: '));
    assert.ok(text.startsWith(`Connection failed: Cannot reach Tavrin Cloud at ${fake.url} (`), text);
    assert.ok(text.includes('). Please check your internet connection.'), text);
    assert.ok(text.endsWith("This computer has not yet been initialized with school examination data. Please verify your internet connection for first-time setup, or click 'Offline USB Import' below to load a package from a USB drive."), text);
    assert.equal(fake.count('dropped') >= 2, true, 'both sign-in paths were tried');
    await fake.setMode('up');
  });

  it('a school file dated in the future is refused with the date warning', async () => {
    await page.getByTestId('package-file-input').setInputFiles(
      schoolFile('future.json', (s) => ({ ...s, exported_at: new Date(Date.now() + 5 * 60000).toISOString() })),
    );
    await waitForAlert(page, 'Data integrity check failed: System date rollback.');
    assert.ok((await alertTexts(page)).some((t) => t.includes('A system date issue was detected. Please connect to the internet to verify the time, or contact your administrator.')));
    assert.equal((await invokeFromTest(server, 'db_get_school_data')).value ?? null, null);
  });

  it('a plain school file binds the terminal to its school', async () => {
    await page.getByTestId('package-file-input').setInputFiles(schoolFile('school.json'));
    await page.getByText('School data package imported successfully! You can now log in offline.').waitFor();
    await page.getByRole('heading', { name: 'Hillcrest Academy' }).waitFor();
    assert.equal((await page.getByRole('alert').count()), 0, 'the date warning is gone');
    // Adopted by the page only: the stored data stay as they were.
    assert.equal((await invokeFromTest(server, 'db_get_school_data')).value ?? null, null);
  });

  it('a 401 falls back to the stored roster; 403 and 422 show their texts', async () => {
    await fake.setMode('401');
    await submitSignIn(page, 'STD/2026/002', '7302');
    await page.getByRole('main', { name: 'Candidate workspace' }).waitFor();
    await signOut(page);

    await fake.setMode('403');
    await submitSignIn(page, 'tola@hillcrest.test', 'teach-pass');
    await waitForAlert(page, `Account access restricted: ${MESSAGES[403]} Please contact your school administrator.`);

    await fake.setMode('422');
    await submitSignIn(page, 'tola@hillcrest.test', 'teach-pass');
    await waitForAlert(page, `Validation error: ${MESSAGES[422]}`);
  });

  it('the help centre opens from the sign-in screen and answers a search', async () => {
    await page.getByRole('button', { name: /Help & Handbook/ }).click();
    const help = page.getByRole('dialog', { name: 'Help Center' });
    await help.waitFor();
    await help.getByLabel('Search help').fill('offline mode');
    await help.getByText(/Found \d+ articles? matching/).waitFor();
    assert.ok(await help.getByText('How Offline Data Persistence Works').count() >= 1);
    await page.keyboard.press('Escape');
    await help.waitFor({ state: 'detached' });
  });

  it('a server without the main sign-in path is reached through the fallback path', async () => {
    await fake.setMode('fallback');
    fake.resetCounts();
    await submitSignIn(page, 'tola@hillcrest.test', 'teach-pass');
    await waitForStaffWorkspace(page, 'Tola Ade');
    assert.equal(fake.count('/api/cbt/login'), 1);
    assert.equal(fake.count('/api/login'), 1);
  });

  it('with staff signed in, a close request ends the program without asking', async () => {
    let asked = false;
    page.on('dialog', (dialog) => { asked = true; dialog.dismiss(); });
    await post(server, '/__bridge/close-request');
    const { code } = await within(OUTCOME_MS, server.exited, 'the program exits on the close request');
    assert.equal(code, 0);
    assert.equal(asked, false);
  });
});
