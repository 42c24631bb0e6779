// Copies of scripts this terminal already holds, against the real store: the terminal's own
// results file read back, an older one read after a hand mark, a file from another terminal
// that marked what this one did not, and the school server's unmarked copy from Fetch Cloud.
// The terminal's marks, suggestions and upload state stay; a copy only fills in what it lacks.
// A running attempt keeps the background upload away, so the queue moves only when a test
// presses Push Cloud.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { invokeOk, launchBrowser, post, startServer, submitSignIn, until, useSchoolServer, watchPage } from '../harness.mjs';
import { startFakeServer } from '../fake-server/server.mjs';
import { buildSchool } from '../fake-server/school.mjs';

const STARTED = '2026-02-01T08:00:00Z';
const COMPLETED = '2026-02-01T08:40:00Z';

// The fake school with a theory exam (200) and a mixed one (300) beside its MCQ exam (100).
function schoolWithTheory(options) {
  const school = buildSchool(options);
  const [mcqExam] = school.exams;
  school.exams.push(
    { ...mcqExam, id: 200, title: 'Biology Theory', question_types: 'essay', essay_duration: 30, essay_num_questions: 4, mcq_num_questions: null },
    { ...mcqExam, id: 300, title: 'Science Paper', question_types: 'mixed', essay_duration: 30, essay_num_questions: 1, mcq_num_questions: 1 },
  );
  school.mcq_questions.push({ id: 3001, assessment_id: 300, question: 'H2O is?', correct_answer: 'A', options: { A: 'Water', B: 'Salt' }, marks: 1, explanation: null });
  school.essay_questions = [2001, 2002, 2003, 2004].map((id) => ({ id, assessment_id: 200, question: `Explain ${id}`, marks: 5, parent_id: null }))
    .concat([{ id: 3101, assessment_id: 300, question: 'Describe rain', marks: 5, parent_id: null }]);
  return school;
}

const attempt = (student, exam, component, answers, extra = {}) => ({
  student_id: student, exam_id: exam, attempt_number: 1, component_type: component, type: component,
  attempt_uuid: `att-held-${student}-${exam}-${component}`, started_at: STARTED, completed_at: COMPLETED, answers,
  is_synced: false, tab_switch_count: 1, inactive_time: 12, attempted_navigation: false, attempted_close: false, ...extra,
});

// Candidate 1's theory script: a hand mark, an accepted suggestion, a suggestion waiting and an
// answer nobody marked. Candidate 2's mixed exam in its two halves; candidate 3's script of an
// exam the school data no longer list, and an MCQ half holding a theory answer marked on the
// exam's theory tab; candidate 4 still writing.
const THEORY = attempt(1, 200, 'essay', [
  { question_id: 2001, type: 'essay', written_text: 'Osmosis moves water.', score: 4, admin_score: 4, feedback: 'Good', admin_feedback: 'Good', marking_status: 'admin_overridden' },
  { question_id: 2002, type: 'essay', written_text: 'Diffusion spreads.', score: 3, feedback: 'Fair', ai_score: 3, ai_feedback: 'Fair', ai_reasoning: 'Covers it', marking_status: 'admin_reviewed' },
  { question_id: 2003, type: 'essay', written_text: 'Cells divide.', ai_score: 2, ai_feedback: 'Short', ai_reasoning: 'Too brief', marking_status: 'ai_marked' },
  { question_id: 2004, type: 'essay', written_text: 'Leaves make food.' },
]);
const SEEDED = [
  THEORY,
  attempt(2, 300, 'mcq', [{ question_id: 3001, type: 'mcq', selected_option: 'A' }]),
  attempt(2, 300, 'essay', [{ question_id: 3101, type: 'essay', written_text: 'Rain falls from clouds.', ai_score: 4, ai_feedback: 'Clear', ai_reasoning: 'r', marking_status: 'ai_marked' }]),
  attempt(3, 999, 'essay', [{ question_id: 9901, type: 'essay', written_text: 'An answer to a withdrawn exam.' }]),
  attempt(3, 300, 'mcq', [
    { question_id: 3001, type: 'mcq', selected_option: 'B' },
    { question_id: 3101, type: 'essay', written_text: 'Only the theory.', score: 2, admin_score: 2, marking_status: 'admin_overridden' },
  ]),
];

describe('copies of scripts this terminal holds', () => {
  let fake;
  let server;
  let browser;
  let page;
  let log;

  const header = () => page.locator('header.desktop-header-two-row');
  const raw = async (command, args = {}) => {
    const answer = await post(server, `/__bridge/invoke/${command}`, { body: JSON.stringify(args) });
    assert.ok(answer.status === 200 && !answer.rejected, `${command}: ${answer.text}`);
    return answer.text;
  };
  // A command's JSON value; a list the store answers as JSON text is read from that text.
  const valueOf = (text) => {
    const value = JSON.parse(text);
    return typeof value === 'string' ? JSON.parse(value) : value;
  };
  const stored = async () => valueOf(await raw('db_get_attempts'));
  const storedOf = async (uuid) => (await stored()).find((a) => a.attempt_uuid === uuid);
  const queueItem = async (uuid) => valueOf(await raw('db_get_all_sync_queue', { limit: 500 })).find((i) => i.attempt_uuid === uuid);
  const payloadOf = (item) => (typeof item.payload_json === 'string' ? JSON.parse(item.payload_json) : item.payload_json);
  const pending = () => page.locator('.ws-figure').filter({ hasText: 'Pending AI / Manual Review' }).locator('.ws-figure-value');

  async function openResults() {
    await header().getByRole('button', { name: /^Results\b/ }).click();
    await header().getByRole('menuitem', { name: /Results & Provisional Grading/ }).click();
    await page.getByRole('button', { name: /Fetch Cloud/ }).waitFor();
  }

  // "Export Attempts to USB" on the Sync Center's offline tab; answers the file's text.
  async function exportFile() {
    await header().getByRole('button', { name: 'Sync Center', exact: true }).click();
    await header().getByRole('menuitem', { name: /Sync & Transfer/ }).click();
    await page.getByRole('tab', { name: 'Offline Manual Backup' }).click();
    // The message box holds the page until it is answered: answered at once, read after.
    let told = null;
    page.once('dialog', (dialog) => {
      told = dialog.message();
      dialog.accept().catch(() => {});
    });
    await page.getByRole('button', { name: 'Export Attempts to USB' }).click();
    await until('the export to be told', async () => told);
    assert.match(told, /^Results exported successfully/);
    return readFileSync(join(server.appDir, 'cbt_results_export.json'), 'utf8');
  }

  // What an action ends with, once it has gone: a notice's text, or a report's title, counts
  // and rows, closed with OK.
  async function noticeText() {
    const toast = page.locator('.swal2-toast');
    const report = page.getByRole('dialog').filter({ has: page.locator('.tavrin-swal-report') });
    await toast.or(report).first().waitFor();
    if (await report.count() > 0) {
      const told = {
        title: await report.locator('.swal2-title').innerText(),
        text: await report.locator('.tavrin-swal-report p').innerText(),
        items: await report.getByRole('listitem').allInnerTexts(),
      };
      await report.getByRole('button', { name: 'OK' }).click();
      await report.waitFor({ state: 'detached' });
      return told;
    }
    const text = await toast.innerText();
    await toast.waitFor({ state: 'detached' });
    return text;
  }

  // Imports a results file on the results tab and answers the notice it ends with.
  async function importText(text) {
    await page.locator('input[type="file"][accept=".json"]').setInputFiles({
      name: 'cbt_results_export.json', mimeType: 'application/json', buffer: Buffer.from(text),
    });
    return noticeText();
  }

  before(async () => {
    fake = await startFakeServer({ students: 4, buildSchool: schoolWithTheory });
    server = await startServer();
    await invokeOk(server, 'initialize_terminal', {
      terminalUuid: '8d4e5f60-7182-4c93-8da4-c5d6e7f80912', terminalLabel: 'Theory Lab', terminalLocation: 'Lab',
    });
    await invokeOk(server, 'db_save_sync_payload', { payloadJson: JSON.stringify(fake.school()) });
    for (const a of SEEDED) await invokeOk(server, 'db_save_attempt', { attemptJson: JSON.stringify(a) });
    // Candidate 4 is still writing: the terminal runs no background upload meanwhile.
    await invokeOk(server, 'db_save_attempt', {
      attemptJson: JSON.stringify(attempt(4, 100, 'mcq', [{ question_id: 1000, type: 'mcq', selected_option: 'B' }], {
        started_at: new Date().toISOString(), completed_at: null, attempt_uuid: 'att-held-running',
      })),
    });
    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    await useSchoolServer(page, fake.url);
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(server.url);
    await submitSignIn(page, 'admin@hillcrest.test', 'admin-pass');
    await header().getByRole('button', { name: 'Sync Center', exact: true }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await fake?.stop();
  });

  let firstFile;

  it('the results file carries both halves of a mixed exam and a script of an exam no longer listed, with every answer', async () => {
    firstFile = await exportFile();
    const entries = JSON.parse(firstFile).attempts;
    const of = (uuid) => entries.filter((e) => e.attempt_uuid === uuid).map((e) => [e.type, e.responses.map((r) => [r.question_id, r.response])]);
    assert.deepEqual(of('att-held-2-300-mcq'), [['mcq', [[3001, 'A']]]]);
    assert.deepEqual(of('att-held-2-300-essay'), [['essay', [[3101, 'Rain falls from clouds.']]]]);
    assert.deepEqual(of('att-held-3-999-essay'), [['essay', [[9901, 'An answer to a withdrawn exam.']]]]);
    assert.deepEqual(of('att-held-3-300-mcq'), [['mcq', [[3001, 'B']]], ['essay', [[3101, 'Only the theory.']]]]);
    assert.deepEqual(of(THEORY.attempt_uuid), [['essay', THEORY.answers.map((a) => [a.question_id, a.written_text])]]);
  });

  it('reading the terminal\'s own file back, twice, changes nothing: attempts, queue and pending count stay byte for byte', async () => {
    const attemptsBefore = await raw('db_get_attempts');
    const queueBefore = await raw('db_get_all_sync_queue', { limit: 500 });
    await openResults();
    assert.equal(await pending().innerText(), '⏳ 2');
    for (let run = 0; run < 2; run += 1) {
      const told = await importText(firstFile);
      assert.equal(await raw('db_get_attempts'), attemptsBefore, `stored attempts after import ${run + 1}`);
      assert.equal(await raw('db_get_all_sync_queue', { limit: 500 }), queueBefore, `upload queue after import ${run + 1}`);
      assert.equal(await pending().innerText(), '⏳ 2');
      assert.equal(told, 'Imported 0 student attempts successfully! Already on this terminal and unchanged: 6.');
    }
  });

  it('an older file read after a hand mark keeps the mark, and the script still waits for its upload with it', async () => {
    const theory = await storedOf(THEORY.attempt_uuid);
    theory.answers[3] = { ...theory.answers[3], score: 5, admin_score: 5, feedback: 'Complete', admin_feedback: 'Complete', marking_status: 'admin_overridden' };
    await invokeOk(server, 'db_save_attempt', { attemptJson: JSON.stringify(theory) });
    const marked = await raw('db_get_attempts');

    const told = await importText(firstFile);
    assert.equal(await raw('db_get_attempts'), marked);
    const kept = await storedOf(THEORY.attempt_uuid);
    assert.deepEqual(kept.answers[3], theory.answers[3]);
    assert.equal(kept.is_synced, false);
    const item = await queueItem(THEORY.attempt_uuid);
    assert.equal(item.status, 'pending');
    assert.deepEqual(payloadOf(item).answers[3], theory.answers[3]);
    assert.match(told, /Already on this terminal and unchanged: 6\.$/);
  });

  it('another terminal\'s marks: a person\'s mark on an unmarked script is filled in and queued; a differing or bare mark is named and left out', async () => {
    // Terminal B's file: its stored form of candidate 3's withdrawn-exam script, marked by hand
    // there; its results-file entries with another mark on answer 2001 and a bare mark (no
    // status says a person gave it) on answer 3101, which holds a suggestion here.
    const entries = JSON.parse(firstFile).attempts.map((e) => {
      if (e.attempt_uuid === 'att-held-3-999-essay') {
        const { responses: _r, ...rest } = e;
        return { ...rest, answers: [{ question_id: 9901, type: 'essay', written_text: 'An answer to a withdrawn exam.', score: 3, feedback: 'Marked on terminal B', marking_status: 'admin_overridden' }] };
      }
      if (e.attempt_uuid === THEORY.attempt_uuid) return { ...e, responses: e.responses.map((r, i) => (i === 0 ? { ...r, score: 1 } : r)) };
      if (e.attempt_uuid === 'att-held-2-300-essay') return { ...e, responses: [{ ...e.responses[0], score: 5, marking_status: 'marked' }] };
      return e;
    });
    const row = (uuid) => entries.findIndex((e) => e.attempt_uuid === uuid) + 1;
    const before = valueOf(await raw('db_get_attempts'));
    const told = await importText(JSON.stringify({ ...JSON.parse(firstFile), attempts: entries }));

    const after = valueOf(await raw('db_get_attempts'));
    const unchanged = (uuid) => assert.deepEqual(after.find((a) => a.attempt_uuid === uuid), before.find((a) => a.attempt_uuid === uuid), uuid);
    for (const uuid of [THEORY.attempt_uuid, 'att-held-2-300-essay', 'att-held-2-300-mcq', 'att-held-3-300-mcq', 'att-held-running']) unchanged(uuid);
    const filled = await storedOf('att-held-3-999-essay');
    assert.deepEqual(filled.answers, [entries[row('att-held-3-999-essay') - 1].answers[0]]);
    assert.equal(filled.is_synced, false);
    const item = await queueItem('att-held-3-999-essay');
    assert.equal(item.status, 'pending');
    assert.deepEqual(payloadOf(item).answers, filled.answers);
    assert.equal(await pending().innerText(), '⏳ 0');
    assert.deepEqual(told, {
      title: 'Some attempts were kept as on this terminal',
      text: 'Attempts stored: 0. Already on this terminal, filled in from this copy: 1. Already on this terminal and unchanged: 3. Kept as on this terminal: 2.',
      items: [
        `Row ${row(THEORY.attempt_uuid)}: Ada Obi (candidate 1), Biology Theory (exam 200), attempt 1 (essay): kept as on this terminal; `
          + 'this copy differs in question 2001 (mark).',
        `Row ${row('att-held-2-300-essay')}: Ben Eze (candidate 2), Science Paper (exam 300), attempt 1 (essay): kept as on this terminal; `
          + "this copy differs in question 3101 (mark (taken only with a person's marking status)).",
      ],
    });
  });

  it('answers another terminal stored without their type are exported as what they hold, a choice or a text', async () => {
    const copy = (student, exam, component, answers) => ({ ...attempt(student, exam, component, answers), attempt_uuid: `att-untyped-${component}` });
    await openResults();
    const told = await importText(JSON.stringify({ attempts: [
      copy(1, 100, 'mcq', [{ question_id: 1000, selected_option: 'B' }, { question_id: 1001, written_text: 'Nine, written out' }]),
      copy(2, 200, 'essay', [{ question_id: 2001, selected_option: 'C' }, { question_id: 2002, written_text: 'Diffusion.' }]),
    ] }));
    assert.equal(told, 'Imported 2 student attempts successfully!');
    assert.equal((await storedOf('att-untyped-mcq')).answers[1].type, undefined);

    const entries = JSON.parse(await exportFile()).attempts;
    const of = (uuid) => entries.filter((e) => e.attempt_uuid === uuid).map((e) => [e.type, e.responses.map((r) => [r.question_id, r.response])]);
    assert.deepEqual(of('att-untyped-mcq'), [['mcq', [[1000, 'B']]], ['essay', [[1001, 'Nine, written out']]]]);
    assert.deepEqual(of('att-untyped-essay'), [['essay', [[2002, 'Diffusion.']]], ['mcq', [[2001, 'C']]]]);
    assert.deepEqual(log.errors, []);
    await openResults();
  });

  it('Fetch Cloud with the server\'s unmarked copy of a hand-marked, unsent script keeps the marks and the upload it waits for', async () => {
    const before = await raw('db_get_attempts');
    const queueBefore = await raw('db_get_all_sync_queue', { limit: 500 });
    fake.setAttempts([{
      student_id: 1, exam_id: 200, type: 'essay', attempt_number: 1, attempt_uuid: THEORY.attempt_uuid,
      started_at: '2026-02-01T08:00:00.000Z', completed_at: COMPLETED,
      responses: THEORY.answers.map((a) => ({ question_id: a.question_id, response: a.written_text })),
    }]);
    await page.getByRole('button', { name: /Fetch Cloud/ }).click();
    const told = await noticeText();
    assert.equal(await raw('db_get_attempts'), before);
    assert.equal(await raw('db_get_all_sync_queue', { limit: 500 }), queueBefore);
    assert.equal(told, 'Successfully fetched and merged 0 student attempts. Already on this terminal and unchanged: 1.');

    // The upload sends the script once, with every mark and suggestion staff worked on.
    await page.getByRole('button', { name: /Push Cloud/ }).click();
    const sent = () => fake.sync.uploads().flatMap((u) => u.body.attempts).filter((a) => a.attempt_uuid === THEORY.attempt_uuid);
    await until('the script to be uploaded', async () => sent().length > 0);
    const [uploaded, ...again] = sent();
    assert.deepEqual(again, []);
    assert.deepEqual(uploaded.answers, valueOf(before).find((a) => a.attempt_uuid === THEORY.attempt_uuid).answers);
    await until('the upload to be recorded', async () => (await storedOf(THEORY.attempt_uuid)).is_synced);
    assert.deepEqual(log.errors, []);
  });
});
