// Bringing attempts in against the real store: a results file chosen on the results tab and
// Fetch Cloud from the school server. A row of an attempt this terminal holds that takes
// something away (here: its answers) is kept as on this terminal and named, a row the store
// refuses is named with its reason, every row after them is still tried, and a second run of the
// same file or fetch stores nothing twice.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, post, startServer, submitSignIn, useSchoolServer, watchPage } from '../harness.mjs';
import { startFakeServer } from '../fake-server/server.mjs';

const STARTED = '2026-02-01T08:00:00Z';
const COMPLETED = '2026-02-01T08:40:00Z';
const KEPT_ROW_2 = 'Row 2: Ben Eze (candidate 2), Mathematics Mid-Term (exam 100), attempt 1 (mcq): kept as on this terminal; '
  + 'this copy differs in its answers (this copy holds none).';
const KEPT_TITLE = 'Some attempts were kept as on this terminal';

async function invoke(server, command, args = {}) {
  const answer = await post(server, `/__bridge/invoke/${command}`, { body: JSON.stringify(args) });
  assert.ok(answer.status === 200 && !answer.rejected, `${command}: ${answer.status} ${answer.text}`);
  const value = answer.text === '' ? null : JSON.parse(answer.text);
  return typeof value === 'string' && /^[[{]/.test(value) ? JSON.parse(value) : value;
}

// Candidate 2's attempt as the terminal holds it: completed, with an answer.
const SEEDED = {
  student_id: 2, exam_id: 100, attempt_number: 1, component_type: 'mcq', type: 'mcq', attempt_uuid: 'att-imp-2',
  started_at: STARTED, completed_at: COMPLETED, answers: [{ question_id: 1000, type: 'mcq', selected_option: 'B' }],
  is_synced: false, tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
};

// A row of the terminal's own results file (it carries no start time).
const fileRow = (student, extra = {}) => ({
  student_id: student, assessment_id: 100, type: 'mcq', attempt_number: 1, attempt_uuid: `att-imp-${student}`,
  completed_at: COMPLETED, responses: [{ question_id: 1000, response: 'A', score: 1 }],
  behavior: { tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false },
  ...extra,
});
// Five rows; the second is candidate 2's attempt without its answers.
const FIVE_ROWS = [1, 2, 3, 4, 5].map((s) => fileRow(s, s === 2 ? { responses: [] } : {}));

async function startTerminal(fake, label) {
  const server = await startServer();
  await invoke(server, 'initialize_terminal', {
    terminalUuid: label === 'A' ? '6b2c3d4e-5f60-4a71-8b92-a3b4c5d6e7f8' : '7c3d4e5f-6071-4b82-9ca3-b4c5d6e7f809',
    terminalLabel: `Import Lab ${label}`, terminalLocation: 'Lab',
  });
  await invoke(server, 'db_save_sync_payload', { payloadJson: JSON.stringify(fake.school()) });
  await invoke(server, 'db_save_attempt', { attemptJson: JSON.stringify(SEEDED) });
  return server;
}

describe('attempts brought in row by row', () => {
  let fake;
  let server;
  let browser;
  let page;
  let log;

  const header = () => page.locator('header.desktop-header-two-row');
  const examAttempts = async () => (await invoke(server, 'db_get_attempts')).filter((a) => a.exam_id === 100);
  const report = (title) => page.getByRole('dialog', { name: title });

  async function signInToResults() {
    await page.goto(server.url);
    await page.locator('#identifier').waitFor();
    await submitSignIn(page, 'admin@hillcrest.test', 'admin-pass');
    await header().waitFor();
    await header().getByRole('button', { name: /^Results\b/ }).click();
    await header().getByRole('menuitem', { name: /Results & Provisional Grading/ }).click();
    await page.getByRole('button', { name: /Fetch Cloud/ }).waitFor();
  }

  async function importFile(rows) {
    await page.locator('input[type="file"][accept=".json"]').setInputFiles({
      name: 'tavrin_results.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify({ attempts: rows })),
    });
  }

  // The report's counts and rows; closes it.
  async function readReport(title) {
    const dialog = report(title);
    await dialog.waitFor();
    const text = await dialog.locator('.tavrin-swal-report p').innerText();
    const items = await dialog.getByRole('listitem').allInnerTexts();
    await dialog.getByRole('button', { name: 'OK' }).click();
    await dialog.waitFor({ state: 'detached' });
    return { text, items };
  }

  before(async () => {
    fake = await startFakeServer({ students: 5 });
    server = await startTerminal(fake, 'A');
    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    await useSchoolServer(page, fake.url);
    await page.setViewportSize({ width: 1280, height: 820 });
    await signInToResults();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await fake?.stop();
  });

  it('a results file whose second row would take answers away stores rows 3 to 5, names row 2, and stores nothing twice the second time', async () => {
    await importFile(FIVE_ROWS);
    const first = await readReport(KEPT_TITLE);
    assert.equal(first.text, 'Attempts stored: 4. Kept as on this terminal: 1.');
    assert.deepEqual(first.items, [KEPT_ROW_2]);
    const stored = await examAttempts();
    assert.deepEqual(stored.map((a) => a.student_id).sort(), [1, 2, 3, 4, 5]);
    const seeded = stored.find((a) => a.student_id === 2);
    assert.deepEqual(seeded.answers, SEEDED.answers, 'the kept row left the stored answers alone');
    const queued = (await invoke(server, 'db_get_all_sync_queue', { limit: 500 })).length;

    await importFile(FIVE_ROWS);
    const second = await readReport(KEPT_TITLE);
    assert.equal(second.text, 'Attempts stored: 0. Already on this terminal and unchanged: 4. Kept as on this terminal: 1.');
    assert.deepEqual(second.items, [KEPT_ROW_2]);
    const again = await examAttempts();
    assert.equal(again.length, 5);
    assert.deepEqual(again.map((a) => a.attempt_uuid).sort(), FIVE_ROWS.map((r) => r.attempt_uuid).sort());
    // Each attempt went into the upload queue once at most.
    assert.equal((await invoke(server, 'db_get_all_sync_queue', { limit: 500 })).length, queued);
  });

  it('rows refused or kept for different reasons are each named, the valid one among them stored', async () => {
    await importFile([
      fileRow(3, { attempt_uuid: 'att-imp-3-other' }),
      fileRow('not-a-number'),
      fileRow(1, { attempt_number: 2, attempt_uuid: 'att-imp-1-retake' }),
      fileRow(4, { completed_at: null }),
      fileRow(5, { responses: [] }),
    ]);
    const { text, items } = await readReport('Some attempts were refused');
    // Row 4 (no completion) takes nothing away and adds nothing: the stored attempt stays completed.
    assert.equal(text, 'Attempts stored: 1. Already on this terminal and unchanged: 1. Kept as on this terminal: 2. Refused: 1.');
    assert.deepEqual(items, [
      'Row 1: Student3 Test3 (candidate 3), Mathematics Mid-Term (exam 100), attempt 1 (mcq): kept as on this terminal; '
        + 'this copy differs in its attempt identifier (att-imp-3-other).',
      items[1],
      'Row 5: Student5 Test5 (candidate 5), Mathematics Mid-Term (exam 100), attempt 1 (mcq): kept as on this terminal; '
        + 'this copy differs in its answers (this copy holds none).',
    ]);
    assert.match(items[1], /^Row 2: Candidate not-a-number, Mathematics Mid-Term \(exam 100\), attempt 1 \(mcq\): DATABASE ERROR: Failed to parse attempt JSON: /);
    assert.ok((await examAttempts()).find((a) => a.student_id === 4).completed_at, 'row 4 reopened nothing');
    assert.ok((await examAttempts()).some((a) => a.attempt_uuid === 'att-imp-1-retake'));
  });

  it('a file none of whose rows is stored says so', async () => {
    const before = (await examAttempts()).length;
    await importFile([fileRow(2, { responses: [] }), fileRow('not-a-number')]);
    const { text, items } = await readReport('No attempts were stored');
    assert.equal(text, 'Attempts stored: 0. Kept as on this terminal: 1. Refused: 1.');
    assert.equal(items.length, 2);
    assert.equal(await page.getByText(/successfully/i).count(), 0);
    assert.equal((await examAttempts()).length, before);
  });

  it('a file that is not JSON says the failure text', async () => {
    await page.locator('input[type="file"][accept=".json"]').setInputFiles({
      name: 'broken.json', mimeType: 'application/json', buffer: Buffer.from('{"attempts": ['),
    });
    await page.getByText('Failed to parse results file.').waitFor();
  });

  it('one attempt twice in a file, without its number or under another one, is stored once', async () => {
    const before = await examAttempts();
    const { attempt_number: _n, ...unnumbered } = fileRow(3, { attempt_uuid: 'att-imp-3-unnumbered' });
    await importFile([unnumbered, fileRow(1, { attempt_number: 3 }), unnumbered]);
    const { text, items } = await readReport('Some attempts were refused');
    assert.equal(text, 'Attempts stored: 1. Already on this terminal and unchanged: 1. Refused: 1.');
    assert.deepEqual(items, ['Row 2: Ada Obi (candidate 1), Mathematics Mid-Term (exam 100), attempt 3 (mcq): '
      + 'The attempt att-imp-1 is already on this terminal as attempt 1 (mcq) of candidate 1 on exam 100; it is not stored a second time.']);
    const after = await examAttempts();
    assert.equal(after.length, before.length + 1);
    for (const uuid of ['att-imp-1', 'att-imp-3-unnumbered']) {
      assert.equal(after.filter((a) => a.attempt_uuid === uuid).length, 1, `${uuid} stored once`);
    }
  });

  it('a copy of a numbered row left for the second reading is compared with it, never stored beside it; a row with an object for its start is refused alone', async () => {
    const queued = (await invoke(server, 'db_get_all_sync_queue', { limit: 500 })).length;
    // Candidate 4's essay half: the store numbers the first row, so the numbered row after it is
    // told apart on the second reading, and so is its copy, the last row.
    const essay = (extra, answer = {}) => ({
      student_id: 4, exam_id: 100, component_type: 'essay', completed_at: COMPLETED,
      answers: [{ question_id: 2000, type: 'essay', written_text: 'b', ...answer }], ...extra,
    });
    const { attempt_number: _n, attempt_uuid: _u, ...bare } = fileRow(5);
    await importFile([
      essay({ started_at: '2026-02-02T08:00:00Z' }, { written_text: 'a' }),
      essay({ attempt_number: 3, attempt_uuid: 'att-imp-4-essay', started_at: '2026-02-02T09:00:00Z' }, { score: 4, marking_status: 'admin_overridden' }),
      { ...bare, started_at: { toString: 1 } },
      essay({ attempt_uuid: 'att-imp-4-essay', started_at: '2026-02-02T09:00:00Z' }),
    ]);
    const { text, items } = await readReport('Some attempts were refused');
    assert.equal(text, 'Attempts stored: 2. Already on this terminal and unchanged: 1. Refused: 1.');
    assert.deepEqual(items, ['Row 3: Student5 Test5 (candidate 5), Mathematics Mid-Term (exam 100), attempt without a number (mcq): '
      + 'Its start time is not a time; it is not stored.']);
    const essays = (await examAttempts()).filter((a) => a.student_id === 4 && a.component_type === 'essay')
      .sort((a, b) => a.attempt_number - b.attempt_number);
    assert.deepEqual(essays.map((a) => [a.attempt_number, a.answers[0].written_text, a.answers[0].score ?? null]), [[1, 'a', null], [3, 'b', 4]]);
    assert.equal(essays[1].attempt_uuid, 'att-imp-4-essay');
    const queue = await invoke(server, 'db_get_all_sync_queue', { limit: 500 });
    assert.equal(queue.length, queued + 2);
    assert.equal(queue.filter((q) => q.attempt_uuid === 'att-imp-4-essay').length, 1);
    assert.deepEqual(log.errors, []);
  });

  it('Fetch Cloud with the same rows from the school server: row 2 kept and named, the rest stored once', async () => {
    await server.stop();
    server = await startTerminal(fake, 'B');
    fake.setAttempts(FIVE_ROWS.map((r) => ({ ...r, started_at: STARTED })));
    await signInToResults();

    await page.getByRole('button', { name: /Fetch Cloud/ }).click();
    const first = await readReport(KEPT_TITLE);
    assert.equal(first.text, 'Attempts stored: 4. Kept as on this terminal: 1.');
    assert.deepEqual(first.items, [KEPT_ROW_2]);
    const stored = await examAttempts();
    assert.deepEqual(stored.map((a) => a.student_id).sort(), [1, 2, 3, 4, 5]);
    for (const a of stored.filter((x) => x.student_id !== 2)) assert.equal(Boolean(a.is_synced), true, `${a.attempt_uuid} came from the server`);

    await page.getByRole('button', { name: /Fetch Cloud/ }).click();
    const second = await readReport(KEPT_TITLE);
    assert.equal(second.text, 'Attempts stored: 0. Already on this terminal and unchanged: 4. Kept as on this terminal: 1.');
    assert.equal((await examAttempts()).length, 5);
    assert.deepEqual(log.errors, []);
  });
});
