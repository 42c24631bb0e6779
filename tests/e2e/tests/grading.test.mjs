// Results and grading in the real page, one program start for the whole flow: an administrator
// marks a submitted essay script by hand and with the server's suggestion, records a verdict,
// and finds it all stored after a restart; a batch marks the exam's other pending essays; a
// conversion sends its request; the activity log shows the submission and the sync batch; a
// suggestion that arrives after staff moved on to another candidate lands on its own candidate.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { invokeOk as invoke, launchBrowser, restartServer, startServer, submitSignIn, until, watchPage, within } from '../harness.mjs';
import { startFakeServer } from '../fake-server/server.mjs';
import { suggestedScore } from '../fake-server/grading.mjs';
import { buildSchool } from '../fake-server/school.mjs';

const ESSAY_1 = 'Explain two causes of <b>erosion</b>.';
const ANSWERS = {
  1: ['Water and wind move soil away over time.', 'Rivers carve valleys slowly and steadily.'],
  2: ['Rain washes the topsoil down hill.', ''],
};

function school(args) {
  const data = buildSchool(args);
  data.exams.push({
    id: 400, title: 'Geography Theory', subject_name: 'Mathematics', subject_id: 11, question_types: 'essay', status: 'active',
    duration: 30, attempt_limit: 1, show_result: true, class_ids: [3], essay_duration: 30, essay_num_questions: 2,
  });
  data.essay_questions.push(
    { id: 4001, assessment_id: 400, question: ESSAY_1, answer_guideline: 'Any two of water, wind, ice.', marks: 10 },
    { id: 4002, assessment_id: 400, question: 'Name a river.', answer_guideline: null, marks: 5 },
  );
  data.exams.push({
    id: 401, title: 'History Theory', subject_name: 'Mathematics', subject_id: 11, question_types: 'essay', status: 'active',
    duration: 30, attempt_limit: 1, show_result: true, class_ids: [3], essay_duration: 30, essay_num_questions: 2,
  });
  data.essay_questions.push(
    { id: 4101, assessment_id: 401, question: 'Why did the old kingdom trade along the river?', answer_guideline: null, marks: 10 },
    { id: 4102, assessment_id: 401, question: 'Name one ruler.', answer_guideline: null, marks: 5 },
  );
  return data;
}

function essayAttempt(student, extra = {}) {
  return {
    student_id: student, exam_id: 400, attempt_number: 1, attempt_uuid: `att-e2e-${student}`, component_type: 'essay', type: 'essay',
    started_at: '2026-02-02T09:00:00Z', completed_at: '2026-02-02T09:40:00Z', is_synced: false,
    tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
    answers: [
      { question_id: 4001, type: 'essay', written_text: ANSWERS[student][0], marking_status: 'pending' },
      { question_id: 4002, type: 'essay', written_text: ANSWERS[student][1], marking_status: 'pending' },
    ],
    ...extra,
  };
}

const HISTORY = {
  1: ['Boats carried salt and gold down the river to the coast markets.', 'Queen Amina'],
  2: ['The river was the only road through the forest.', 'King Osei'],
};
function historyAttempt(student) {
  return {
    ...essayAttempt(student), exam_id: 401, attempt_uuid: `att-hist-${student}`,
    answers: HISTORY[student].map((text, i) => ({ question_id: 4101 + i, type: 'essay', written_text: text, marking_status: 'pending' })),
  };
}

async function storedAttempt(server, uuid) {
  const answer = await invoke(server, 'db_get_attempts');
  const list = typeof answer === 'string' ? JSON.parse(answer) : answer;
  return list.find((a) => a.attempt_uuid === uuid);
}

describe('results and grading', () => {
  let fake;
  let server;
  let browser;
  let page;
  let log;

  const header = () => page.locator('header.desktop-header-two-row');

  async function signIn() {
    await submitSignIn(page, 'admin@hillcrest.test', 'admin-pass');
    await header().waitFor();
  }

  async function openExam() {
    await header().getByRole('button', { name: /^Results\b/ }).click();
    await header().getByRole('menuitem', { name: /Results & Provisional Grading/ }).click();
    await page.getByRole('article', { name: 'Geography Theory' })
      .getByRole('button', { name: '✍️ Review Student Response & Mark Essay' }).click();
    await page.getByText('Assessment: Geography Theory | Subject: Mathematics').waitFor();
  }

  before(async () => {
    fake = await startFakeServer({ students: 3, buildSchool: school });
    server = await startServer();
    await invoke(server, 'initialize_terminal', {
      terminalUuid: '5a1b9c1e-8a4d-4e6f-9b2a-1c3d5e7f9a0b', terminalLabel: 'Lab C - PC 01', terminalLocation: 'ICT Lab C',
    });
    await invoke(server, 'db_save_sync_payload', { payloadJson: JSON.stringify(school({ baseUrl: fake.url, students: 3 })) });
    await invoke(server, 'db_save_attempt', { attemptJson: JSON.stringify(essayAttempt(1)) });
    await invoke(server, 'db_save_attempt', { attemptJson: JSON.stringify(essayAttempt(2, { tab_switch_count: 2 })) });
    for (const student of [1, 2]) await invoke(server, 'db_save_attempt', { attemptJson: JSON.stringify(historyAttempt(student)) });
    await invoke(server, 'db_record_sync_batch_start', { batchUuid: 'batch-e2e-1', terminalUuid: '5a1b9c1e', direction: 'upload', itemsCount: 2 });
    await invoke(server, 'db_record_sync_batch_finish', {
      batchUuid: 'batch-e2e-1', status: 'partial', itemsAccepted: 1, itemsAlreadyProcessed: 0, itemsFailed: 1,
      deploymentChecked: false, deploymentUpdated: false, errorMessage: null, responseSummaryJson: null,
    });
    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    await page.addInitScript((url) => localStorage.setItem('tavrin_dev_api_url', url), fake.url);
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.goto(server.url);
    await signIn();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await fake?.stop();
  });

  it('marks one essay by hand and one by the suggestion, records a verdict, and keeps them across a restart', async () => {
    await openExam();
    await page.getByRole('tab', { name: /Essay Responses \(2\)/ }).click();
    const first = page.getByLabel('Essay Question 1');
    const second = page.getByLabel('Essay Question 2');
    // The question's markup is sanitised, not shown as tags.
    await first.locator('b', { hasText: 'erosion' }).waitFor();

    await first.getByRole('button', { name: '✏️ Enter Manual Score' }).click();
    await first.getByRole('spinbutton').fill('11');
    await first.getByRole('button', { name: 'Save Question Grade' }).click();
    await page.getByText('Invalid score. Enter a numeric score between 0 and 10.').waitFor();
    await first.getByRole('spinbutton').fill('7.5');
    await first.getByPlaceholder('Enter script feedback remarks...').fill('Two causes, briefly.');
    await first.getByRole('button', { name: 'Save Question Grade' }).click();
    await first.getByText('Graded Manually').waitFor();

    await second.getByRole('button', { name: /Autograde with AI/ }).click();
    await second.getByText('AI Evaluated').waitFor();
    await second.getByRole('button', { name: '✅ Accept AI Grade' }).click();
    await second.getByText('Reviewed', { exact: true }).waitFor();

    await page.getByRole('tab', { name: /Behaviour/ }).click();
    await page.getByRole('combobox').filter({ hasText: 'Cleared' }).selectOption('flagged_cheating');
    await page.getByPlaceholder('Describe reasoning for final proctor verdict...').fill('Looked at a phone.');
    await page.getByRole('button', { name: 'Apply Verdict Decision' }).click();
    await page.getByText('Grades, anti-cheat audit and invigilator notes saved locally!').waitFor();

    const suggestion = suggestedScore(ANSWERS[1][1], 5);
    assert.deepEqual(fake.grading.requests('ai'), [{
      question: 'Name a river.', answer_guideline: '', student_answer: ANSWERS[1][1], max_marks: 5,
    }]);
    const check = async () => {
      const stored = await storedAttempt(server, 'att-e2e-1');
      const byQuestion = Object.fromEntries(stored.answers.map((a) => [a.question_id, a]));
      assert.deepEqual(
        [byQuestion[4001].score, byQuestion[4001].admin_score, byQuestion[4001].feedback, byQuestion[4001].marking_status],
        [7.5, 7.5, 'Two causes, briefly.', 'admin_overridden'],
      );
      assert.deepEqual([byQuestion[4002].ai_score, byQuestion[4002].score, byQuestion[4002].marking_status], [suggestion, suggestion, 'admin_reviewed']);
      assert.deepEqual([stored.cheat_status, stored.admin_notes, stored.completed_at], ['flagged_cheating', 'Looked at a phone.', '2026-02-02T09:40:00Z']);
    };
    await check();
    server = await restartServer(server);
    await check();
    await page.goto(server.url);
    await signIn();
  });

  it('a batch marks the pending essays of the exam\'s other script', async () => {
    await openExam();
    await page.getByRole('button', { name: /AI Mark Batch \(2 Pending\)/ }).click();
    await page.getByRole('button', { name: 'Start Batch Grading' }).click();
    const overlay = page.getByRole('dialog', { name: 'AI Batch Marking Queue' });
    await overlay.getByRole('button', { name: 'Complete & Close' }).waitFor();
    await overlay.getByText('Progress: 1 / 1 Scripts Completed').waitFor();
    await overlay.getByText('🎉 Successfully Graded: 1 candidates').waitFor();
    await overlay.getByRole('button', { name: 'Complete & Close' }).click();
    const stored = await storedAttempt(server, 'att-e2e-2');
    assert.deepEqual(stored.answers.map((a) => [a.marking_status, a.ai_score]), [
      ['ai_marked', suggestedScore(ANSWERS[2][0], 10)], ['ai_marked', 0],
    ]);
    // Ada's script was not pending and stays as marked.
    assert.equal((await storedAttempt(server, 'att-e2e-1')).answers[0].marking_status, 'admin_overridden');
    await page.getByRole('button', { name: /AI Mark Batch/ }).waitFor({ state: 'detached' });
  });

  it('a conversion sends the request for the exam\'s candidates into the open scheme', async () => {
    await page.getByRole('button', { name: '📊 Convert Scores to CA' }).click();
    const dialog = page.getByRole('dialog', { name: 'Convert CBT Scores' });
    await dialog.getByText('Ada Obi, Ben Eze').waitFor();
    await dialog.getByRole('combobox', { name: 'CA scheme' }).waitFor();
    assert.equal(await dialog.getByRole('combobox', { name: 'CA scheme' }).inputValue(), '22');
    await dialog.getByRole('button', { name: '🚀 Confirm & Convert Scores' }).click();
    await dialog.getByText('Scores Mapped Successfully!').waitFor();
    await dialog.getByText('Successfully migrated 2 candidate score entries to the gradebook under CA2 (Second Continuous Assessment).').waitFor();
    assert.deepEqual(fake.grading.requests('schemes'), [[['class_id', '3'], ['subject_id', '11'], ['class_subject_id', '1']]]);
    assert.deepEqual(fake.grading.requests('convert'), [{
      assessment_id: 400, class_id: 3, subject_id: 11, ca_scheme_id: 22, class_subject_id: 1, student_ids: [1, 2], conversion_types: ['essay'],
    }]);
    await dialog.getByRole('button', { name: 'Done' }).click();
  });

  it('the activity log shows the submission, the proctoring alert and the sync batch', async () => {
    await header().getByRole('button', { name: /^System\b/ }).click();
    await header().getByRole('menuitem', { name: /Activity/ }).click();
    const list = page.getByRole('list', { name: 'Activity entries' });
    await list.getByText('Ada Obi completed Geography Theory').waitFor();
    await list.getByText('Proctoring Alert: Ben Eze').waitFor();
    await list.getByText('Cloud Sync Session (UPLOAD)').waitFor();
    await list.getByText('PARTIAL').waitFor();
    await page.getByRole('button', { name: 'Sync Batches' }).click();
    // The background schedule may have uploaded the unsent attempts meanwhile: its batch is
    // listed too. The filter shows sync batches only, the recorded one among them.
    // The filter applies on the next render, which a busy machine may delay.
    await list.getByText('batch-e2e-1').waitFor();
    await until('only sync batches are listed', async () =>
      (await list.getByRole('listitem').allTextContents()).every((text) => text.includes('Cloud Sync Session')));
    assert.deepEqual(log.errors, []);
  });
  it('a suggestion that arrives after another candidate was opened and saved lands on its own candidate', async () => {
    // The stored attempts as the page's own bridge reads them.
    const storedOnPage = (uuid) => page.evaluate(async (id) => {
      const answer = await window.__TAVRIN_PAGE_BRIDGE__.invoke('db_get_attempts', {});
      const list = typeof answer === 'string' ? JSON.parse(answer) : answer;
      return list.find((a) => a.attempt_uuid === id);
    }, uuid);
    // Waits in the page until the stored attempt shows what the test waits for.
    const storedUntil = (uuid, member, value) => page.waitForFunction(async ([id, name, expected]) => {
      const answer = await window.__TAVRIN_PAGE_BRIDGE__.invoke('db_get_attempts', {});
      const list = typeof answer === 'string' ? JSON.parse(answer) : answer;
      const found = list.find((a) => a.attempt_uuid === id);
      return name === 'first_answer_status' ? found.answers[0].marking_status === expected : found[name] === expected;
    }, [uuid, member, value], { polling: 100 });
    const benBefore = await storedOnPage('att-hist-2');
    fake.grading.setAiMode('slow');
    try {
      await header().getByRole('button', { name: /^Results\b/ }).click();
      await header().getByRole('menuitem', { name: /Results & Provisional Grading/ }).click();
      await page.getByRole('article', { name: 'History Theory' })
        .getByRole('button', { name: '✍️ Review Student Response & Mark Essay' }).click();
      await page.getByRole('tab', { name: /Essay Responses \(2\)/ }).click();
      const first = page.getByLabel('Essay Question 1');
      await first.getByText(HISTORY[1][0]).waitFor();
      await first.getByRole('button', { name: /Autograde with AI/ }).click();
      await within(20000, fake.grading.aiHeld(1), 'the suggestion asked for Ada');

      await page.getByRole('complementary', { name: 'Candidates' }).getByRole('button', { name: /Ben Eze/ }).click();
      await first.getByText(HISTORY[2][0]).waitFor();
      await page.getByRole('tab', { name: /Behaviour/ }).click();
      await page.getByPlaceholder('Describe reasoning for final proctor verdict...').fill('Checked while waiting.');
      await page.getByRole('button', { name: 'Apply Verdict Decision' }).click();
      await page.getByText('Grades, anti-cheat audit and invigilator notes saved locally!').waitFor();

      assert.equal(fake.grading.releaseAi(), 1);
      await storedUntil('att-hist-1', 'first_answer_status', 'ai_marked');
      // Ben's next save, after the late answer, still writes Ben's own answers.
      await page.getByPlaceholder('Describe reasoning for final proctor verdict...').fill('Checked again.');
      await page.getByRole('button', { name: 'Apply Verdict Decision' }).click();
      await storedUntil('att-hist-2', 'admin_notes', 'Checked again.');

      assert.deepEqual((await storedOnPage('att-hist-2')).answers, benBefore.answers);
      const ada = await storedOnPage('att-hist-1');
      assert.deepEqual(ada.answers.map((a) => [a.question_id, a.written_text, a.marking_status, a.ai_score]), [
        [4101, HISTORY[1][0], 'ai_marked', suggestedScore(HISTORY[1][0], 10)],
        [4102, HISTORY[1][1], 'pending', undefined],
      ]);
      await page.getByRole('tab', { name: /Essay Responses/ }).click();
      await first.getByText(HISTORY[2][0]).waitFor();
      assert.equal(await first.getByText('AI AUTOGRADING EVALUATION').count(), 0);
    } finally {
      fake.grading.releaseAi();
      fake.grading.setAiMode('success');
    }
    assert.deepEqual(log.errors, []);
  });

  it('a script whose stored answers were cut off is shown as damaged, and neither the screen nor the store replaces its text', async () => {
    const CUT = '[{"question_id":4001,"type":"essay","written_text":"Glaciers scrape the val';
    await invoke(server, 'db_save_attempt', {
      attemptJson: JSON.stringify({ ...essayAttempt(1), student_id: 3, attempt_uuid: 'att-e2e-cut', answers: [] }),
    });
    // A power failure cut the write of the answers off.
    const database = join(server.appDir, 'tavrin_cbt.db');
    const sql = (statement, ...values) => execFileSync('python3', ['-c', [
      'import sqlite3, sys, json',
      'c = sqlite3.connect(sys.argv[1], isolation_level=None)',
      'print(json.dumps(c.execute(sys.argv[2], sys.argv[3:]).fetchall()))',
    ].join('\n'), database, statement, ...values], { encoding: 'utf8' });
    sql("UPDATE exam_attempts SET answers = ? WHERE attempt_uuid = 'att-e2e-cut'", CUT);
    const storedText = () => JSON.parse(sql("SELECT answers FROM exam_attempts WHERE attempt_uuid = 'att-e2e-cut'"))[0][0];

    await page.goto(server.url);
    await signIn();
    await openExam();
    await page.getByRole('complementary', { name: 'Candidates' }).getByRole('button', { name: /Student3 Test3/ }).click();
    const damaged = page.getByRole('alert', { name: 'Damaged answers' });
    await damaged.getByText(CUT).waitFor();
    await page.getByRole('tab', { name: /Essay Responses \(2\)/ }).click();
    const first = page.getByLabel('Essay Question 1');
    await first.getByText('Damaged', { exact: true }).waitFor();
    await first.getByRole('button', { name: '✏️ Enter Manual Score' }).click();
    await page.getByText(/cannot be read: it cannot be marked/).first().waitFor();
    assert.equal(await first.getByRole('spinbutton').count(), 0);

    // No caller can write over the text of the completed attempt, whatever it sends.
    const listed = await storedAttempt(server, 'att-e2e-cut');
    assert.equal(listed.answers, CUT);
    const refusal = await page.evaluate(async (record) => {
      try {
        await window.__TAVRIN_PAGE_BRIDGE__.invoke('db_save_attempt', { attemptJson: JSON.stringify(record) });
        return 'saved';
      } catch (error) {
        return String(error);
      }
    }, { ...listed, answers: [{ question_id: 4001, type: 'essay', score: 5, marking_status: 'admin_overridden' }] });
    assert.match(refusal, /^CONFLICT: Attempt #1 for student 3 on exam 400 \(essay\) is already completed and its stored answers are not readable/);
    // The list's own text coming back (a verdict from an older page, an expiry) keeps it.
    await invoke(server, 'db_save_attempt', { attemptJson: JSON.stringify({ ...listed, cheat_status: 'flagged_cheating' }) });
    assert.equal(storedText(), CUT);
    assert.equal((await storedAttempt(server, 'att-e2e-cut')).cheat_status, 'flagged_cheating');
    // A verdict's notes from the screen are not marks: they go in, and the text stays.
    await page.getByRole('tab', { name: /Behaviour/ }).click();
    await page.getByPlaceholder('Describe reasoning for final proctor verdict...').fill('Phone out during the exam.');
    await page.getByRole('button', { name: 'Apply Verdict Decision' }).click();
    await page.getByText('Grades, anti-cheat audit and invigilator notes saved locally!').waitFor();
    assert.equal(storedText(), CUT);
    assert.equal((await storedAttempt(server, 'att-e2e-cut')).admin_notes, 'Phone out during the exam.');
  });
  it('a script cut inside a character is listed with U+FFFD, and a verdict saves and keeps its bytes', async () => {
    // The script of the test before, now cut after the first byte of an e with acute accent.
    const database = join(server.appDir, 'tavrin_cbt.db');
    const sql = (statement) => execFileSync('python3', ['-c', [
      'import sqlite3, sys, json',
      'c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=60)',
      'print(json.dumps(c.execute(sys.argv[2]).fetchall()))',
    ].join('\n'), database, statement], { encoding: 'utf8' });
    const CUT_HEX = Buffer.from('[{"question_id":4001,"type":"essay","written_text":"Caf\xC3', 'latin1').toString('hex').toUpperCase();
    sql(`UPDATE exam_attempts SET answers = CAST(X'${CUT_HEX}' AS TEXT) WHERE attempt_uuid = 'att-e2e-cut'`);
    const storedHex = () => JSON.parse(sql("SELECT hex(answers) FROM exam_attempts WHERE attempt_uuid = 'att-e2e-cut'"))[0][0];
    assert.equal(storedHex(), CUT_HEX);

    await page.goto(server.url);
    await signIn();
    await openExam();
    await page.getByRole('complementary', { name: 'Candidates' }).getByRole('button', { name: /Student3 Test3/ }).click();
    await page.getByRole('alert', { name: 'Damaged answers' }).getByText('"written_text":"Caf\uFFFD').waitFor();
    await page.getByRole('tab', { name: /Behaviour/ }).click();
    await page.getByPlaceholder('Describe reasoning for final proctor verdict...').fill('Checked the damaged script.');
    await page.getByRole('button', { name: 'Apply Verdict Decision' }).click();
    await page.getByText('Grades, anti-cheat audit and invigilator notes saved locally!').waitFor();
    assert.equal((await storedAttempt(server, 'att-e2e-cut')).admin_notes, 'Checked the damaged script.');
    assert.equal(storedHex(), CUT_HEX);
  });

  it('a completed attempt that went out keeps its answers, identity and flags whatever a page sends for it', async () => {
    const uploaded = { ...historyAttempt(1), student_id: 3, attempt_uuid: 'att-e2e-out', is_synced: true };
    await invoke(server, 'db_save_attempt', { attemptJson: JSON.stringify(uploaded) });
    const listed = await storedAttempt(server, 'att-e2e-out');
    const send = (record) => page.evaluate(async (json) => {
      try {
        await window.__TAVRIN_PAGE_BRIDGE__.invoke('db_save_attempt', { attemptJson: json });
        return 'saved';
      } catch (error) {
        return String(error);
      }
    }, JSON.stringify(record));
    const refusals = [
      [{ ...listed, answers: [] }, /is already completed and holds answers; they cannot be replaced by none/],
      [{ ...listed, answers: 'Boats carried salt' }, /is already completed and holds answers; they cannot be replaced by none/],
      [{ ...listed, attempt_uuid: 'att-e2e-other' }, /its identifier and start time cannot be changed/],
      [{ ...listed, completed_at: null }, /cannot be reopened/],
    ];
    for (const [record, refusal] of refusals) assert.match(await send(record), refusal);
    // A mark sent with both flags back at 0 goes in; the flags stay, and nothing is queued again.
    const marked = { ...listed, is_synced: false, is_exported: false, answers: listed.answers.map((a, i) => (i === 0 ? { ...a, score: 7, marking_status: 'admin_overridden' } : a)) };
    assert.equal(await send(marked), 'saved');
    const now = await storedAttempt(server, 'att-e2e-out');
    assert.equal(now.is_synced, true);
    assert.equal(now.answers[0].written_text, HISTORY[1][0]);
    assert.equal(now.answers[0].score, 7);
    assert.equal(now.answers[1].written_text, HISTORY[1][1]);
    const queue = await invoke(server, 'db_get_all_sync_queue', {});
    const items = typeof queue === 'string' ? JSON.parse(queue) : queue;
    assert.equal(items.filter((item) => item.attempt_uuid === 'att-e2e-out').length, 0);
  });
  it('an Accept on a stale screen applies only the suggestion stored now, over the mark the screen showed', async () => {
    // No upload may end meanwhile: its reload would bring the screen up to date before the click.
    fake.sync.setMode('hang');
    try {
      const script = {
        ...historyAttempt(1), student_id: 3, attempt_number: 2, attempt_uuid: 'att-e2e-stale', is_synced: true,
        answers: [
          { question_id: 4101, type: 'essay', written_text: HISTORY[1][0], ai_score: 3, ai_feedback: 'three', ai_reasoning: 'r', marking_status: 'ai_marked' },
          { question_id: 4102, type: 'essay', written_text: HISTORY[1][1], ai_score: 2, ai_feedback: 'two', ai_reasoning: 'r', marking_status: 'ai_marked' },
        ],
      };
      await invoke(server, 'db_save_attempt', { attemptJson: JSON.stringify(script) });
      await page.goto(server.url);
      await signIn();
      await header().getByRole('button', { name: /^Results\b/ }).click();
      await header().getByRole('menuitem', { name: /Results & Provisional Grading/ }).click();
      await page.getByRole('article', { name: 'History Theory' })
        .getByRole('button', { name: '✍️ Review Student Response & Mark Essay' }).click();
      await page.getByRole('complementary', { name: 'Candidates' }).getByRole('button', { name: /Student3 Test3/ }).click();
      await page.getByRole('tab', { name: /Essay Responses \(2\)/ }).click();
      const first = page.getByLabel('Essay Question 1');
      const second = page.getByLabel('Essay Question 2');
      await first.getByText('Suggested Score: 3 / 10').waitFor();
      await second.getByText('Suggested Score: 2 / 5').waitFor();

      // A second caller writes the attempt while the screen still shows the suggestions.
      const write = (answers) => page.evaluate(async (record) => {
        await window.__TAVRIN_PAGE_BRIDGE__.invoke('db_save_attempt', { attemptJson: JSON.stringify(record) });
      }, { ...script, answers });
      const stored = async () => (await storedAttempt(server, 'att-e2e-stale')).answers;
      const halfAccepted = { ...script.answers[0], ai_score: 0.5, score: 0.5, feedback: 'half', marking_status: 'admin_reviewed' };
      await write([halfAccepted, script.answers[1]]);
      // What the press made of it: a refusal, or (the fault) the suggestion of 3 stored.
      const accepted = page.getByText('AI grade accepted and saved!', { exact: false });
      const refusal = (why) => page.getByText(`Failed to save accepted AI grade: ${why}`);
      await first.getByRole('button', { name: '✅ Accept AI Grade' }).click();
      await refusal('a suggestion for the answer was accepted meanwhile; that mark stays').or(accepted).first().waitFor();
      assert.equal(await accepted.count(), 0, 'the Accept over a mark accepted meanwhile was refused');
      await first.getByText('Score Awarded: 0.5 / 10').waitFor();
      assert.deepEqual(await stored(), [halfAccepted, script.answers[1]], 'nothing stored by the refused Accept');

      // The mark is the one shown, the suggestion is not: the stored one is shown, not applied.
      const newer = { ...script.answers[1], ai_score: 4, ai_feedback: 'four' };
      await write([halfAccepted, newer]);
      await second.getByRole('button', { name: '✅ Accept AI Grade' }).click();
      await refusal('the answer holds another suggestion now; it is shown, to be accepted only if it is right').or(accepted).first().waitFor();
      assert.equal(await accepted.count(), 0, 'the Accept of a suggestion no longer stored was refused');
      await second.getByText('Suggested Score: 4 / 5').waitFor();
      assert.deepEqual(await stored(), [halfAccepted, newer]);
      await second.getByRole('button', { name: '✅ Accept AI Grade' }).click();
      await second.getByText('Score Awarded: 4 / 5').waitFor();
      assert.deepEqual(await stored(), [halfAccepted, { ...newer, score: 4, feedback: 'four', marking_status: 'admin_reviewed' }]);
    } finally {
      fake.sync.setMode('accept');
    }
    assert.deepEqual(log.errors, []);
  });
  it('a double click on Accept stores the mark once and tells of no failure', async () => {
    fake.sync.setMode('hang');
    try {
      const script = {
        ...historyAttempt(2), student_id: 3, attempt_number: 3, attempt_uuid: 'att-e2e-double',
        answers: [
          { question_id: 4101, type: 'essay', written_text: HISTORY[2][0], ai_score: 6, ai_feedback: 'six', marking_status: 'ai_marked' },
          { question_id: 4102, type: 'essay', written_text: HISTORY[2][1], ai_score: 5, ai_feedback: 'five', marking_status: 'ai_marked' },
        ],
      };
      await invoke(server, 'db_save_attempt', { attemptJson: JSON.stringify(script) });
      await page.goto(server.url);
      await signIn();
      await header().getByRole('button', { name: /^Results\b/ }).click();
      await header().getByRole('menuitem', { name: /Results & Provisional Grading/ }).click();
      await page.getByRole('article', { name: 'History Theory' })
        .getByRole('button', { name: '✍️ Review Student Response & Mark Essay' }).click();
      await page.getByRole('complementary', { name: 'Candidates' }).getByRole('button', { name: /Student3 Test3/ }).click();
      await page.getByRole('group', { name: 'Attempts' }).getByRole('button', { name: /Attempt #3/ }).click();
      await page.getByRole('tab', { name: /Essay Responses \(2\)/ }).click();
      const first = page.getByLabel('Essay Question 1');
      await first.getByText('Suggested Score: 6 / 10').waitFor();
      // Every notice shown from here on.
      await page.evaluate(() => {
        window.__notices = [];
        new MutationObserver(() => {
          for (const node of document.querySelectorAll('.swal2-html-container')) {
            if (!window.__notices.includes(node.textContent)) window.__notices.push(node.textContent);
          }
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      });

      await first.getByRole('button', { name: '✅ Accept AI Grade' }).dblclick();
      await first.getByText('Score Awarded: 6 / 10').waitFor();
      // Grading saves run one after another: once the script's own save is through, a second
      // Accept's outcome would have been told.
      await page.getByRole('button', { name: 'Save Grades & Remarks' }).click();
      await page.getByText('Grades, anti-cheat audit and invigilator notes saved locally!').waitFor();
      const notices = await page.evaluate(() => window.__notices);
      assert.ok(notices.includes('AI grade accepted and saved!'), notices.join(' | '));
      assert.deepEqual(notices.filter((text) => /fail/i.test(text)), []);
      assert.ok(!(await page.locator('.gr-script').innerText()).includes('Failed'));
      const answers = (await storedAttempt(server, 'att-e2e-double')).answers;
      assert.deepEqual([answers[0].score, answers[0].marking_status], [6, 'admin_reviewed']);
    } finally {
      fake.sync.setMode('accept');
    }
    assert.deepEqual(log.errors, []);
  });

  // A release found while the leave question is open: the update dialog opens beneath the
  // question, which is drawn over every dialog, so the keys typed next still answer it.
  it('an update dialog that opens under the leave question leaves it the keyboard', async () => {
    await page.goto(server.url);
    await signIn();
    await openExam();
    await page.getByRole('tab', { name: /Behaviour/ }).click();
    const notes = page.getByPlaceholder('Describe reasoning for final proctor verdict...');
    await notes.fill('Not applied yet.');
    await page.getByRole('complementary', { name: 'Candidates' }).getByRole('button', { name: /Ben Eze/ }).click();
    const question = page.locator('.swal2-popup.swal2-modal');
    await question.getByRole('button', { name: 'Stay' }).waitFor();
    await until('the focus in the question', () => question.evaluate((el) => el.contains(document.activeElement)));

    fake.updates.setRelease({ version: '9.9.9', markerPath: '/nonexistent/tavrin-grading-marker', digest: 'right' });
    const update = page.getByRole('dialog', { name: 'Update Available' });
    try {
      // Back online after a drop, the header looks for a release again a few seconds later.
      await browser.context.setOffline(true);
      await browser.context.setOffline(false);
      await update.waitFor({ state: 'attached' });
    } finally {
      fake.updates.setRelease(null);
    }
    assert.equal(await question.evaluate((el) => el.contains(document.activeElement)), true, 'the question keeps the focus');
    // Escape answers the question ("Stay"); the update dialog is then the one on top and takes it.
    await page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached' });
    assert.equal(await notes.inputValue(), 'Not applied yet.');
    assert.equal(await update.count(), 1, 'the update dialog is still open');
    await page.keyboard.press('Escape');
    await update.waitFor({ state: 'detached' });
    assert.deepEqual(log.errors, []);
  });
});
