// The USB export centre in the real page, one program start: an administrator exports the
// attempts that are ready into a folder, sees the outcome with its checksum and the archive in
// the history; the independent checker accepts the file, and the exported attempts are marked
// in the database and no longer offered to the next upload run.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { invokeOk as invoke, launchBrowser, startServer, submitSignIn, until, watchPage } from '../harness.mjs';
import { startFakeServer } from '../fake-server/server.mjs';
import { buildSchool } from '../fake-server/school.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const VERIFIER = join(here, '..', '..', 'results', 'verify_result_archive.py');
const SIGNING_KEY = 'e2e-signing-key-for-archive';

function attempt(student, extra = {}) {
  return {
    student_id: student, exam_id: 100, attempt_number: 1, attempt_uuid: `att-usb-${student}`, component_type: 'mcq', type: 'mcq',
    started_at: '2026-02-02T09:00:00Z', completed_at: `2026-02-02T09:3${student}:00Z`, is_synced: false,
    tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
    answers: [{ question_id: 1000, selected_option: 'B', is_correct: true, marks: 1.0 }],
    ...extra,
  };
}

describe('USB export centre', () => {
  let fake;
  let server;
  let browser;
  let page;
  let log;

  before(async () => {
    fake = await startFakeServer({ students: 3 });
    // The page uploads pending attempts in the background a few seconds after the sign-in; a
    // school server that took them would leave nothing to export, however late the export
    // comes on a busy machine. This one refuses every upload.
    fake.sync.setMode('500');
    server = await startServer({ env: { TAVRIN_SIGNING_KEY: SIGNING_KEY } });
    await invoke(server, 'initialize_terminal', {
      terminalUuid: '5a1b9c1e-8a4d-4e6f-9b2a-1c3d5e7f9a0b', terminalLabel: 'Lab C - PC 01', terminalLocation: 'ICT Lab C',
    });
    await invoke(server, 'db_save_sync_payload', { payloadJson: JSON.stringify(buildSchool({ baseUrl: fake.url, students: 3 })) });
    for (const student of [1, 2, 3]) await invoke(server, 'db_save_attempt', { attemptJson: JSON.stringify(attempt(student)) });
    await invoke(server, 'db_mark_attempt_synced', { studentId: 3, examId: 100, attemptNumber: 1, attemptUuid: 'att-usb-3' });

    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    await page.addInitScript((url) => localStorage.setItem('tavrin_dev_api_url', url), fake.url);
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.goto(server.url);
    await page.locator('#identifier').waitFor();
    await submitSignIn(page, 'admin@hillcrest.test', 'admin-pass');
    await page.locator('header.desktop-header-two-row').waitFor();
    // Attempts inside an upload run are not offered for export (they would leave twice); the
    // refused run is over before the export begins.
    await until('the background upload has been refused', async () => {
      if (fake.count('/api/cbt/import-results') === 0) return false;
      const queue = await invoke(server, 'db_get_all_sync_queue', { limit: 100 });
      return (typeof queue === 'string' ? JSON.parse(queue) : queue).every((item) => item.status !== 'processing');
    });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await fake?.stop();
  });

  it('exports the ready attempts to a folder, durably and once', async () => {
    const header = page.locator('header.desktop-header-two-row');
    await header.getByRole('button', { name: /^Results\b/ }).click();
    await header.getByRole('menuitem', { name: /USB Result Export Center/ }).click();
    await page.getByRole('heading', { name: 'USB Result Export Center' }).waitFor();
    await page.getByText('Station: Lab C - PC 01').waitFor();
    await page.getByTestId('selection-counter').filter({ hasText: '2 of 3 selected' }).waitFor();

    const folder = join(server.root, 'usb stick', 'CBT_Results');
    await page.getByRole('textbox', { name: /Custom Destination/ }).fill(folder);
    await page.getByRole('button', { name: '💾 Export Selected (2)' }).click();
    const dialog = page.getByRole('dialog', { name: 'Export Examination Results?' });
    await dialog.getByText(folder).waitFor();
    await dialog.getByRole('button', { name: '🚀 Generate Export Package' }).click();

    // The export flushes the archive, its folder and the database; on a busy disk that alone
    // can take tens of seconds.
    const outcome = page.getByRole('region', { name: 'Export outcome' });
    await outcome.getByRole('heading', { name: /^Successfully exported 2 examination attempt\(s\) to TAVRIN_RESULT_LabC-PC01_\d{8}_[0-9a-f]{8}\.zip$/ })
      .waitFor();
    const checksum = (await page.getByTestId('outcome-checksum').textContent()).trim();
    const filename = (await outcome.getByRole('heading').textContent()).replace(/^.* to /, '');
    const file = join(folder, filename);
    assert.ok(existsSync(file), file);
    assert.equal(createHash('sha256').update(readFileSync(file)).digest('hex'), checksum);
    const history = page.getByRole('region', { name: 'Exported USB Packages on this Terminal' });
    await history.getByRole('cell', { name: filename }).waitFor();
    await page.getByTestId('selection-counter').filter({ hasText: '0 of 3 selected' }).waitFor();

    // The independent checker, with the key the program signed with.
    const report = execFileSync('python3', [VERIFIER, '--key', SIGNING_KEY, file], { encoding: 'utf8' });
    assert.match(report, /^OK /);

    const listed = await invoke(server, 'db_get_detailed_export_attempts');
    assert.deepEqual(listed.map((a) => [a.attempt_uuid, a.is_exported, a.is_synced]).sort(),
      [['att-usb-1', true, false], ['att-usb-2', true, false], ['att-usb-3', false, true]]);
    // The next upload run reconciles the queue and takes what is pending: none of the exported.
    await invoke(server, 'db_populate_sync_queue');
    const pending = await invoke(server, 'db_get_pending_sync_queue', { limit: 100 });
    assert.deepEqual(pending.map((item) => item.attempt_uuid), []);
    assert.deepEqual(log.errors, []);
  });
});
