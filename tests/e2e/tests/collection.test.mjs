// The offline collection route in the real page, one program start: a collector opens the
// hidden entry on the sign-in screen, unlocks it with the collection PIN, exports the ready
// attempts into the default exports folder and leaves; the archive passes the independent
// checker and the attempts are marked exported. The screen opened over a staff dialog holds
// the keyboard. Then five wrong PINs lock the dialog.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { invokeOk as invoke, launchBrowser, startServer, submitSignIn, until, watchPage } from '../harness.mjs';
import { buildSchool } from '../fake-server/school.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const VERIFIER = join(here, '..', '..', 'results', 'verify_result_archive.py');
const SIGNING_KEY = 'e2e-collection-signing-key';
const PIN = '2468';

function attempt(student) {
  return {
    student_id: student, exam_id: 100, attempt_number: 1, attempt_uuid: `att-col-${student}`, component_type: 'mcq', type: 'mcq',
    started_at: '2026-02-02T09:00:00Z', completed_at: `2026-02-02T09:3${student}:00Z`, is_synced: false,
    tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
    answers: [{ question_id: 1000, selected_option: 'B', is_correct: true, marks: 1.0 }],
  };
}

describe('offline collection', () => {
  let server;
  let browser;
  let page;
  let log;

  before(async () => {
    server = await startServer({ env: { TAVRIN_SIGNING_KEY: SIGNING_KEY } });
    await invoke(server, 'initialize_terminal', {
      terminalUuid: '7c2e4a10-3b5d-4f6e-8a9b-0c1d2e3f4a5b', terminalLabel: 'Lab D - PC 07', terminalLocation: 'ICT Lab D',
    });
    // No server is reachable: the school's photo addresses point nowhere.
    await invoke(server, 'db_save_sync_payload', { payloadJson: JSON.stringify(buildSchool({ baseUrl: 'http://127.0.0.1:9', students: 3 })) });
    for (const student of [1, 2, 3]) await invoke(server, 'db_save_attempt', { attemptJson: JSON.stringify(attempt(student)) });
    await invoke(server, 'db_mark_attempt_synced', { studentId: 3, examId: 100, attemptNumber: 1, attemptUuid: 'att-col-3' });
    await invoke(server, 'db_set_collection_pin', { pin: PIN });

    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.goto(server.url);
    await page.locator('#identifier').waitFor();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  const pinDialog = () => page.getByRole('dialog', { name: 'Results Collection Access' });
  async function typePin(digits) {
    const dialog = pinDialog();
    await dialog.getByLabel('Digit 1 of 4').waitFor();
    for (const [i, d] of [...digits].entries()) await dialog.getByLabel(`Digit ${i + 1} of 4`).fill(d);
  }

  it('five logo clicks, the PIN, and an export to the default folder that the checker accepts', async () => {
    const logo = page.locator('.welcome-logo-area');
    for (let i = 0; i < 5; i += 1) await logo.click();
    await typePin(PIN);

    const screen = page.getByRole('main', { name: 'Offline Results Collection' });
    await screen.getByText('PIN Authorized').waitFor();
    await screen.getByText('Workstation: Lab D - PC 07').waitFor();
    // Two attempts are ready: the uploaded one is counted as not ready, as the export sees it.
    const ready = screen.locator('.collection-counter').filter({ hasText: 'Ready for Collection' });
    await ready.locator('.collection-counter-value').filter({ hasText: /^2$/ }).waitFor();

    // The default exports folder: an empty path (after leaving a listed drive if any).
    const custom = screen.getByRole('button', { name: 'Custom Path...' });
    if (await custom.count()) await custom.click();
    await screen.getByRole('textbox', { name: 'Destination folder' }).fill('');
    await screen.getByRole('button', { name: 'Export Results to USB' }).click();

    const outcome = screen.getByRole('status').filter({ hasText: 'Export Package Successfully Created & Verified!' });
    await outcome.waitFor();
    const text = await outcome.textContent();
    const filename = text.match(/TAVRIN_RESULT_LabD-PC07_\d{8}_[0-9a-f]{8}\.zip/)[0];
    const file = join(server.appDir, 'exports', filename);
    assert.ok(text.includes(file), `${text} should show ${file}`);
    assert.ok(existsSync(file), file);
    assert.match(text, /2 exported/);
    // The collection route offers no way into a file manager.
    assert.equal(await screen.getByRole('button', { name: /Explorer|Reveal|Open/ }).count(), 0);

    const report = execFileSync('python3', [VERIFIER, '--key', SIGNING_KEY, file], { encoding: 'utf8' });
    assert.match(report, /^OK /);
    const summary = await invoke(server, 'db_get_minimal_collection_summary');
    assert.deepEqual(summary.attempts.map((a) => [a.attempt_uuid, a.is_exported, a.is_synced]).sort(),
      [['att-col-1', true, false], ['att-col-2', true, false], ['att-col-3', false, true]]);
    await ready.locator('.collection-counter-value').filter({ hasText: /^0$/ }).waitFor();
    assert.equal(await screen.getByRole('button', { name: 'Export Results to USB' }).isDisabled(), true);

    await screen.getByRole('button', { name: '✕ Exit & Back to Login' }).click();
    await page.locator('#identifier').waitFor();
    assert.equal(await invoke(server, 'db_validate_collection_session', { token: 'col-000000000000000000000000' }), false);
    assert.deepEqual(log.errors, []);
  });

  // The screen opened with its keys over the settings' "Change Results Collection PIN" form:
  // the form underneath gets none of the digits, Tabs or the Escape typed on the screen, and
  // the focus goes back to the form's box it left when the collector exits.
  it('over the Change Collection PIN form the screen takes every key, and gives the focus back', async () => {
    await submitSignIn(page, 'admin@hillcrest.test', 'admin-pass');
    const header = page.locator('header.desktop-header-two-row');
    await header.getByRole('button', { name: 'System' }).click();
    await header.getByRole('menuitem', { name: /Settings/ }).click();
    await page.getByRole('button', { name: 'Change Collection PIN' }).click();
    const form = page.getByRole('dialog', { name: 'Change Results Collection PIN' });
    await form.getByLabel('Digit 1 of 4').first().waitFor();
    await page.keyboard.type('9');
    const focusedId = () => page.evaluate(() => document.activeElement?.id ?? '');
    await until('the form\'s second box has the focus', async () => (await focusedId()) === 'new-pin-cell-1');
    const cells = () => form.locator('input').evaluateAll((inputs) => inputs.map((i) => i.value).join('|'));
    const before = await cells();

    await page.keyboard.press('Control+Shift+U');
    await until('the PIN dialog\'s first box has the focus', async () => (await focusedId()) === 'login-collection-pin-cell-0');
    await page.keyboard.type(PIN);
    const screen = page.getByRole('main', { name: 'Offline Results Collection' });
    await screen.getByText('PIN Authorized').waitFor();
    await pinDialog().waitFor({ state: 'detached' });
    const focusOnScreen = () => screen.evaluate((main) => main.contains(document.activeElement));
    const strays = [];
    // It takes the focus as it opens; a fault here is noted and the keys below typed anyway,
    // to show where they go.
    await until('the screen has the focus', focusOnScreen, { ms: 30000 }).catch(() => strays.push('the screen did not take the focus'));
    await page.keyboard.type('1357');
    for (let i = 0; i < 14; i += 1) {
      await page.keyboard.press(i % 5 === 4 ? 'Shift+Tab' : 'Tab');
      if (!(await focusOnScreen())) strays.push(`Tab ${i + 1} left the screen for ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
    }
    await page.keyboard.press('Escape');
    assert.deepEqual(strays, []);
    assert.equal(await cells(), before);
    assert.equal(await form.count(), 1, 'Escape on the screen closed the covered form');
    assert.equal(await form.evaluate((dialog) => dialog.closest('[inert]') !== null), true);

    await screen.getByRole('button', { name: '✕ Exit & Back to Login' }).click();
    await screen.waitFor({ state: 'detached' });
    await until('the focus is back in the form\'s second box', async () => (await focusedId()) === 'new-pin-cell-1');
    assert.equal(await form.evaluate((dialog) => dialog.closest('[inert]') !== null), false);
    await form.getByRole('button', { name: 'Cancel' }).click();
    await form.waitFor({ state: 'detached' });
    await header.locator('.desktop-user-btn').click();
    await page.getByRole('menuitem', { name: /Log Out Session/ }).click();
    await page.locator('#identifier').waitFor();
    assert.deepEqual(log.errors, []);
  });

  it('five wrong PINs lock the dialog with its countdown', async () => {
    await page.locator('#identifier').click();
    await page.keyboard.press('Control+Shift+U');
    for (let n = 4; n >= 1; n -= 1) {
      await typePin('1111');
      await pinDialog().getByText(`Incorrect PIN. ${n} attempt(s) remaining.`).waitFor();
    }
    await typePin('1111');
    const lock = pinDialog().getByRole('alert').filter({ hasText: '⛔ Verification Locked' });
    await lock.waitFor();
    const first = Number((await lock.locator('strong').textContent()).replace('s', ''));
    // Read a moment after the lock showed: a stalled machine may have let a few ticks pass.
    assert.ok(first > 15 && first <= 30, `countdown starts at ${first}`);
    assert.equal(await pinDialog().getByLabel('Digit 1 of 4').isDisabled(), true);
    await lock.locator('strong').filter({ hasText: `${first - 1}s` }).waitFor();

    // Closing and opening again still shows the lock, read from the terminal.
    await pinDialog().getByRole('button', { name: 'Cancel' }).first().click();
    await page.keyboard.press('Control+Shift+U');
    await pinDialog().getByText('⛔ Verification Locked').waitFor();
    const status = await invoke(server, 'db_get_collection_lockout_status');
    assert.equal(status.is_locked, true);
    assert.equal(status.failed_attempts, 5);
  });
});
