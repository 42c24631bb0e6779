// A candidate sits exams in the real page against the real attempt store, offline: a mixed
// exam by keyboard and then in writing, a kill in the middle of the essay and the resume, an
// attempt whose time ran out while the program was down, one that ran out on the pre-exam page
// of a one-attempt exam, a submission the database refuses, running attempts whose stored
// answers were cut off or kept as an object, and markup in a question that must not run. One data directory serves
// the whole file.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { invokeOk as invoke, launchBrowser, restartServer, startServer, submitSignIn, until, watchPage } from '../harness.mjs';
import { buildSchool } from '../fake-server/school.mjs';

const TERMINAL = '5c1d2e3f-8a4d-4e6f-9b2a-1c3d5e7f9a0b';
// The player saves by itself every 10 s (the timer restarting with every change); a save that
// lands sooner than this was made by the answer, keystroke or violation itself. The margin
// below the period is what a loaded machine may take for the save and its flush.
const OWN_SAVE_MS = 8000;

function schoolPayload() {
  const data = buildSchool({ baseUrl: 'http://127.0.0.1:9', students: 3 });
  data.exams.push(
    {
      id: 500, title: 'Integrated Science Paper', subject_name: 'Science', subject_id: 11, question_types: 'mixed', status: 'active',
      duration: 30, mcq_duration: 20, essay_duration: 15, attempt_limit: 1, show_result: true, class_ids: [3], mcq_num_questions: 3,
    },
    {
      id: 600, title: 'Senior Physics', subject_name: 'Physics', subject_id: 11, question_types: 'mcq', status: 'active',
      duration: 30, attempt_limit: 1, show_result: true, class_ids: [9],
    },
    ...[[700, 'Technical Drawing', 1], [701, 'Basic Technology', 2], [702, 'Fine Art', 1]].map(([id, title, limit]) => ({
      id, title, subject_name: 'Technology', subject_id: 11, question_types: 'mcq', status: 'active',
      duration: 30, attempt_limit: limit, show_result: true, class_ids: [9],
    })),
  );
  data.mcq_questions.push(
    { id: 5001, assessment_id: 500, question: 'Water boils at?', options: ['90 °C', '100 °C', '110 °C'], correct_answer: '1', marks: 1 },
    {
      id: 5002, assessment_id: 500, correct_answer: 'A', marks: 1, options: ['<img src=x onerror="window.__ran=3">Plants', 'Rocks'],
      question: '<p>Which grow?</p><script>window.__ran = 1</script><img src="x" onerror="window.__ran = 2">',
    },
    { id: 5003, assessment_id: 500, question: 'Largest planet?', options: { A: 'Mars', B: 'Jupiter', C: 'Venus' }, correct_answer: 'B', marks: 2 },
    { id: 7000, assessment_id: 700, question: 'A T-square draws?', options: { A: 'Horizontal lines', B: 'Circles' }, correct_answer: 'A', marks: 1 },
    { id: 7100, assessment_id: 701, question: 'A saw cuts?', options: { A: 'Wood', B: 'Water' }, correct_answer: 'A', marks: 1 },
    { id: 7200, assessment_id: 702, question: 'Red and yellow make?', options: { A: 'Orange', B: 'Blue' }, correct_answer: 'A', marks: 1 },
  );
  data.essay_questions.push(
    { id: 5100, assessment_id: 500, parent_id: null, question: '<p>Describe the water cycle.</p>', marks: 10, is_compulsory: 1 },
  );
  return data;
}

async function storedAttempts(server) {
  const value = await invoke(server, 'db_get_attempts');
  return typeof value === 'string' ? JSON.parse(value) : value;
}

// Polls the store until `test` holds for the candidate's attempt; answers the attempt.
async function untilStored(server, find, test, what, ms) {
  let attempt;
  await until(what, async () => {
    attempt = (await storedAttempts(server)).find(find);
    return attempt && test(attempt);
  }, { ms, every: 25 }).catch((e) => { throw new Error(`${e.message}\n${JSON.stringify(attempt)}`); });
  return { attempt };
}

const answerOf = (attempt, id) => (attempt.answers ?? []).find((a) => a.question_id === id);

describe('candidate exams', () => {
  let server;
  let browser;
  let page;
  let log;

  const header = () => page.locator('header.desktop-header-two-row');
  const workspace = () => page.getByRole('main', { name: 'Candidate workspace' });
  const player = () => page.getByRole('application', { name: 'Examination player' });

  async function signIn(identifier, pin) {
    await submitSignIn(page, identifier, pin);
    await workspace().waitFor();
  }

  async function signOut() {
    await header().locator('.desktop-user-btn').click();
    await page.getByRole('menuitem', { name: /Log Out Session/ }).dispatchEvent('click');
    await page.locator('#identifier').waitFor();
  }

  async function openPage() {
    await page.goto(server.url);
  }

  before(async () => {
    server = await startServer();
    await invoke(server, 'initialize_terminal', { terminalUuid: TERMINAL, terminalLabel: 'Lab C - PC 01', terminalLocation: 'ICT Lab C' });
    await invoke(server, 'db_save_sync_payload', { payloadJson: JSON.stringify(schoolPayload()) });
    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    // No school server: every sign-in is checked against the stored roster.
    await page.addInitScript(() => localStorage.setItem('tavrin_dev_api_url', 'http://127.0.0.1:9'));
    await page.setViewportSize({ width: 1280, height: 860 });
    await openPage();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('a candidate sits a mixed exam by keyboard, then the essay; a kill in the essay resumes it', async () => {
    await signIn('STD/2026/001', '4821');
    await page.getByRole('article', { name: 'Integrated Science Paper' }).waitFor();
    assert.equal(await page.getByRole('article', { name: 'Senior Physics' }).count(), 0, 'another class\'s exam is not listed');
    assert.equal(await page.getByRole('article').count(), 2);

    const card = page.getByRole('article', { name: 'Integrated Science Paper' });
    await card.getByRole('button', { name: 'Start Objectives (MCQ)' }).click();
    await page.getByText('Ready to Begin').waitFor();
    await page.getByRole('button', { name: /Start Section A: Objectives/ }).click();
    await page.getByRole('button', { name: 'Yes, Begin Objectives' }).click();
    await player().waitFor();
    await page.getByText('Water boils at?').waitFor();
    const isAda = (a) => a.student_id === 1 && a.exam_id === 500 && a.component_type === 'mcq';

    // Multiple choice by keyboard only; each answer is in the store within a second.
    await page.keyboard.press('2');
    let saved = await untilStored(server, isAda, (a) => answerOf(a, 5001)?.selected_option === '1', 'key 2 on question 1', OWN_SAVE_MS);
    assert.equal(saved.attempt.completed_at, null);
    await page.keyboard.press('ArrowRight');
    await page.getByText('Which grow?').waitFor();
    assert.equal(await page.evaluate(() => window.__ran), undefined, 'question markup does not run');
    assert.equal(await player().locator('script, [onerror]').count(), 0);
    assert.equal(await page.getByRole('radio', { name: /Plants/ }).locator('img').count(), 0, 'option markup is shown as text');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await untilStored(server, isAda, (a) => answerOf(a, 5002)?.selected_option === '1', 'Enter on the highlighted option', OWN_SAVE_MS);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('b');
    await untilStored(server, isAda, (a) => answerOf(a, 5003)?.selected_option === 'B', 'letter B on question 3', OWN_SAVE_MS);

    // While a dialog is open the option keys change nothing; Enter presses its button.
    await page.keyboard.press('Control+Enter');
    await page.getByRole('alertdialog', { name: 'Submit Objectives (MCQ) Examination?' }).waitFor();
    await page.keyboard.press('1');
    await page.keyboard.press('Enter');
    await page.getByRole('alertdialog', { name: 'Final Submission Confirmation' }).waitFor();
    await page.keyboard.press('Enter');
    // Results are released for this exam: the provisional result shows, with Section B to go.
    await page.getByText('⚠️ Provisional Result (Offline)').waitFor();
    assert.match(await page.getByRole('region', { name: 'Examination result' }).innerText(), /3 \/ 4/);
    saved = await untilStored(server, isAda, (a) => a.completed_at !== null, 'the completed objectives');
    assert.equal(answerOf(saved.attempt, 5003).selected_option, 'B', 'the key pressed behind the dialog changed nothing');

    // The essay part: typed text is stored about a second after the typing stops.
    await page.getByRole('button', { name: '🚀 Start Section B (Theory)' }).click();
    await page.getByRole('button', { name: /Start Section B: Theory/ }).click();
    await page.getByRole('button', { name: 'Yes, Begin Theory' }).click();
    await player().waitFor();
    const box = page.getByPlaceholder('Write your explanation or essay response here...');
    await box.fill('Evaporation, condensation and rain.');
    const isEssay = (a) => a.student_id === 1 && a.exam_id === 500 && a.component_type === 'essay';
    saved = await untilStored(server, isEssay, (a) => answerOf(a, 5100)?.written_text === 'Evaporation, condensation and rain.', 'the essay text', OWN_SAVE_MS);

    // Leaving full screen counts one violation and is stored at once.
    await page.waitForFunction(() => Boolean(document.fullscreenElement));
    await page.evaluate(() => document.exitFullscreen());
    await page.getByRole('alertdialog', { name: '🚨 Fullscreen Exited!' }).waitFor();
    saved = await untilStored(server, isEssay, (a) => a.tab_switch_count === 1 && a.attempted_navigation === true, 'the violation', OWN_SAVE_MS);
    await page.keyboard.press('Escape');
    const startedAt = saved.attempt.started_at;

    server.process.kill('SIGKILL');
    await server.exited;
    server = await restartServer(server);
    await openPage();
    await signIn('STD/2026/001', '4821');
    await page.getByText('Exam Session in Progress').waitFor();
    await page.getByRole('button', { name: '▶ Resume Theory' }).click();
    await page.getByRole('button', { name: /Start Section B: Theory/ }).click();
    const resumedFrom = Date.now();
    await page.getByRole('button', { name: 'Yes, Begin Theory' }).click();
    await player().waitFor();
    assert.equal(await box.inputValue(), 'Evaporation, condensation and rain.');
    assert.match(await player().getByLabel('Proctoring Active').innerText(), /Tab Switches:\s*1/);
    const shown = await page.getByRole('timer', { name: 'Time left' }).innerText();
    const readAt = Date.now();
    const [mm, ss] = shown.replace(/[^\d:]/g, '').split(':').map(Number);
    // The time left is worked out from the stored start when the player opens, then counted
    // down by ticks, which a busy machine may delay but never hurry.
    const elapsed = (at) => (at - Date.parse(startedAt)) / 1000;
    const most = 15 * 60 - Math.floor(elapsed(resumedFrom)) + 1;
    const least = 15 * 60 - Math.ceil(elapsed(readAt)) - 1;
    assert.ok(mm * 60 + ss <= most && mm * 60 + ss >= least, `resumed with ${shown}, expected ${least} to ${most} s`);

    await box.press('End');
    await box.pressSequentially(' Then again.');
    saved = await untilStored(server, isEssay, (a) => /Then again\.$/.test(answerOf(a, 5100)?.written_text ?? ''), 'text after the resume', OWN_SAVE_MS);
    assert.equal(saved.attempt.tab_switch_count, 1, 'the stored counter carries on');
    assert.equal(saved.attempt.started_at, startedAt);

    await page.getByRole('button', { name: 'Submit Theory' }).click();
    await page.getByRole('button', { name: 'Yes, Submit Exam' }).click();
    await page.getByRole('button', { name: '🚀 Confirm & Submit' }).click();
    await page.getByRole('heading', { name: 'Essay Responses Securely Saved' }).waitFor();
    await page.getByRole('button', { name: '📊 View Section A (MCQ) Score & Breakdown' }).click();
    await page.getByText('⚠️ Provisional Result (Offline)').waitFor();

    const mine = (await storedAttempts(server)).filter((a) => a.student_id === 1 && a.exam_id === 500);
    assert.deepEqual(mine.map((a) => [a.component_type, a.completed_at !== null]).sort(), [['essay', true], ['mcq', true]]);
    const queue = await invoke(server, 'db_get_all_sync_queue', { limit: 100 });
    const queued = (typeof queue === 'string' ? JSON.parse(queue) : queue).map((item) => item.attempt_uuid);
    for (const attempt of mine) assert.ok(queued.includes(attempt.attempt_uuid), `${attempt.component_type} queued`);

    await page.getByRole('button', { name: '← Back to Assessments' }).first().click();
    await page.getByRole('article', { name: 'Integrated Science Paper' }).getByText('✓ Fully Completed').waitFor();
    await signOut();
  });

  it('an attempt whose time ran out while the program was down is completed at the next start', async () => {
    const started = new Date(Date.now() - 45 * 60000).toISOString();
    await invoke(server, 'db_save_attempt', {
      attemptJson: JSON.stringify({
        student_id: 2, exam_id: 100, attempt_number: 1, component_type: 'mcq', type: 'mcq', started_at: started, completed_at: null,
        answers: [{ question_id: 1000, type: 'mcq', selected_option: 'B' }], is_synced: false,
        tab_switch_count: 3, inactive_time: 12, attempted_navigation: true, attempted_close: false,
      }),
    });
    assert.equal(await invoke(server, 'db_check_active_exam'), true);
    server = await restartServer(server);
    await openPage();
    const isBen = (a) => a.student_id === 2 && a.exam_id === 100;
    const { attempt } = await untilStored(server, isBen, (a) => a.completed_at !== null, 'the expired attempt');
    assert.equal(Date.parse(attempt.completed_at), Date.parse(started) + 30 * 60000);
    assert.deepEqual([attempt.tab_switch_count, attempt.inactive_time, answerOf(attempt, 1000).selected_option], [3, 12, 'B']);
    assert.equal(await invoke(server, 'db_check_active_exam'), false);

    // The expired attempt used the only attempt allowed.
    await signIn('STD/2026/002', '7302');
    const card = page.getByRole('article', { name: 'Mathematics Mid-Term' });
    await card.getByText('✓ Completed').waitFor();
    assert.match(await card.innerText(), /1 of 1 used/);
    assert.equal(await card.getByRole('button', { name: /Retake/ }).count(), 0);
    await signOut();
  });

  it('a one-attempt exam that runs out on the pre-exam page offers no second attempt', async () => {
    // Ada's attempt at another class's exam, 15 s before its 30 minutes are over.
    const started = new Date(Date.now() - (30 * 60 - 15) * 1000);
    const deadline = started.getTime() + 30 * 60000;
    await invoke(server, 'db_save_attempt', {
      attemptJson: JSON.stringify({
        student_id: 1, exam_id: 600, attempt_number: 1, attempt_uuid: `att-5c1d2e3f-1-600-mcq-1-${started.toISOString().replaceAll(':', '-')}`,
        component_type: 'mcq', type: 'mcq', started_at: started.toISOString(), completed_at: null, answers: [], is_synced: false,
        tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
      }),
    });
    await signIn('STD/2026/001', '4821');
    await page.getByRole('article', { name: 'Senior Physics' }).getByRole('button', { name: 'Resume Attempt 1' }).click();
    await page.getByText('Ready to Begin').waitFor();
    // The candidate waits on this page until the attempt's time is over.
    while (Date.now() <= deadline + 500) await new Promise((r) => setTimeout(r, 100));
    await page.getByRole('button', { name: '🚀 Start Examination' }).click();
    await page.getByRole('button', { name: 'Yes, Begin Test' }).click();
    await page.getByText('You have exhausted the maximum allowed attempts for this examination.').waitFor();
    const isAda = (a) => a.student_id === 1 && a.exam_id === 600;
    await untilStored(server, isAda, (a) => a.completed_at !== null, 'the expired attempt');
    const mine = (await storedAttempts(server)).filter(isAda);
    assert.equal(mine.length, 1, `no second attempt: ${JSON.stringify(mine)}`);
    assert.equal(await player().count(), 0, 'the player did not open');
    assert.equal(await invoke(server, 'db_check_active_exam'), false);
    await page.getByText('⚠️ Provisional Result (Offline)').waitFor();
    await signOut();
  });

  it('a submission the database refuses is shown as a failure and can be retried', async () => {
    await signIn('STD/2026/003', '4821');
    await page.getByRole('article', { name: 'Mathematics Mid-Term' }).getByRole('button', { name: 'Start Objectives (MCQ)' }).click();
    await page.getByRole('button', { name: '🚀 Start Examination' }).click();
    await page.getByRole('button', { name: 'Yes, Begin Test' }).click();
    await player().waitFor();
    await page.getByRole('radio', { name: /4/ }).click();
    const isCandidate = (a) => a.student_id === 3 && a.exam_id === 100;
    await untilStored(server, isCandidate, (a) => answerOf(a, 1000)?.selected_option === 'B', 'the click', OWN_SAVE_MS);

    // Another process holds the write lock: every save waits out its busy time-out and fails.
    const locker = spawn('python3', ['-c', [
      'import sqlite3, sys',
      'c = sqlite3.connect(sys.argv[1], isolation_level=None)',
      'c.execute("BEGIN IMMEDIATE")',
      'print("locked", flush=True)',
      'sys.stdin.read()',
    ].join('\n'), join(server.appDir, 'tavrin_cbt.db')], { stdio: ['pipe', 'pipe', 'inherit'] });
    await new Promise((resolve) => locker.stdout.once('data', resolve));
    try {
      await page.getByRole('button', { name: 'Submit Objectives' }).click();
      await page.getByRole('button', { name: 'Submit Anyway' }).click();
      await page.getByRole('button', { name: '🚀 Confirm & Submit' }).click();
      const failure = page.getByRole('alertdialog', { name: 'Submission Failed' });
      await failure.waitFor();
      assert.match(await failure.innerText(), /database is locked/);
      assert.doesNotMatch(await page.locator('body').innerText(), /\bsaved\b/i, 'nothing claims the answers were saved');
      await player().waitFor();
    } finally {
      locker.stdin.end();
      await new Promise((resolve) => locker.on('exit', resolve));
    }
    await page.getByRole('alertdialog').getByRole('button', { name: 'Retry Submission' }).click();
    await page.getByText('⚠️ Provisional Result (Offline)').waitFor();
    const { attempt } = await untilStored(server, isCandidate, (a) => a.completed_at !== null, 'the retried submission');
    assert.equal(answerOf(attempt, 1000).selected_option, 'B');
    assert.deepEqual(log.errors, []);
  });

  it('a running attempt whose stored answers were cut off is completed as stored, never resumed; the attempt limit decides a new start', async () => {
    // Ben was mid-way through two exams, each of one multiple-choice question, when a power
    // failure cut the writes of his answers off.
    const CUT = '[{"question_id":7000,"type":"mcq","selected_option":"A"},{"note":"é';
    const started = new Date(Date.now() - 5 * 60000).toISOString();
    for (const exam of [700, 701]) {
      await invoke(server, 'db_save_attempt', {
        attemptJson: JSON.stringify({
          student_id: 2, exam_id: exam, attempt_number: 1, attempt_uuid: `att-cut-${exam}`, component_type: 'mcq', type: 'mcq',
          started_at: started, completed_at: null, answers: [], is_synced: false,
          tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
        }),
      });
    }
    const sql = (statement, ...values) => JSON.parse(execFileSync('python3', ['-c', [
      'import sqlite3, sys, json',
      'c = sqlite3.connect(sys.argv[1], isolation_level=None)',
      'print(json.dumps(c.execute(sys.argv[2], sys.argv[3:]).fetchall()))',
    ].join('\n'), join(server.appDir, 'tavrin_cbt.db'), statement, ...values], { encoding: 'utf8' }));
    sql("UPDATE exam_attempts SET answers = ? WHERE attempt_uuid IN ('att-cut-700', 'att-cut-701')", CUT);
    // The stored bytes themselves, not a reading of them.
    const storedHex = (uuid) => sql('SELECT hex(answers) FROM exam_attempts WHERE attempt_uuid = ?', uuid)[0][0];
    const CUT_HEX = Buffer.from(CUT, 'utf8').toString('hex').toUpperCase();
    const queued = async (uuid) => {
      const queue = await invoke(server, 'db_get_all_sync_queue', { limit: 100 });
      return (typeof queue === 'string' ? JSON.parse(queue) : queue).filter((item) => item.attempt_uuid === uuid);
    };

    // Every save the page sends for the one-attempt exam, across reloads; the first is stored,
    // and its answer held back from the page until the test lets it go.
    const SAVE = '**/__bridge/invoke/db_save_attempt';
    const savesOf700 = (request) => request.url().includes('/__bridge/invoke/db_save_attempt') && (request.postData() ?? '').includes('att-cut-700');
    const saves = [];
    const countSave = (request) => { if (savesOf700(request)) saves.push(request.postData()); };
    page.on('request', countSave);
    let heldSave = null;
    const saveStored = new Promise((resolve) => { heldSave = resolve; });
    await page.route(SAVE, async (route) => {
      if (!savesOf700(route.request()) || heldSave === null) return route.continue();
      const hold = heldSave;
      heldSave = null;
      const response = await route.fetch();
      return hold({ route, response });
    });

    try {
      await openPage();
      await signIn('STD/2026/002', '7302');
      const drawing = page.getByRole('article', { name: 'Technical Drawing' });
      await drawing.waitFor();
      assert.equal(await drawing.getByRole('button', { name: /Resume/ }).count(), 0, 'not offered for resuming');
      await drawing.getByText('The stored answers of this attempt are damaged and cannot be read. Please call your invigilator.').waitFor();
      assert.match(await drawing.innerText(), /1 of 1 used/);
      assert.equal(await drawing.getByRole('button', { name: /Retake/ }).count(), 0, 'the only attempt allowed is used');
      await page.getByRole('region', { name: 'Exam Session Cannot Be Resumed' }).getByText(/call your invigilator/).waitFor();
      assert.equal(await page.getByText('Exam Session in Progress').count(), 0);

      await drawing.getByRole('button', { name: 'View Results' }).click();
      const { route, response } = await saveStored;
      // Stored, but the page has not heard so: it shows the completion under way; a second
      // click on the card waits for it, and a reload comes before its answer.
      await drawing.getByRole('button', { name: '⏳ Submitting...' }).waitFor();
      await drawing.dispatchEvent('click');
      await page.reload();
      await route.fulfill({ response }).catch(() => {});
    } finally {
      await page.unroute(SAVE);
    }
    const [completed] = sql("SELECT completed_at FROM exam_attempts WHERE attempt_uuid = 'att-cut-700'")[0];
    assert.notEqual(completed, null);
    assert.equal(storedHex('att-cut-700'), CUT_HEX, 'completed with its text byte for byte');

    await signIn('STD/2026/002', '7302');
    const drawing = page.getByRole('article', { name: 'Technical Drawing' });
    await drawing.getByText('✓ Completed').waitFor();
    assert.doesNotMatch(await drawing.innerText(), /Latest Score/);
    await drawing.getByRole('button', { name: 'View Results' }).click();
    await page.getByRole('alert', { name: 'Damaged answers' }).getByText(/call your invigilator/).waitFor();
    assert.equal(saves.length, 1, 'one save, whatever was clicked or reloaded');
    page.off('request', countSave);
    const [queueItem, ...again] = await queued('att-cut-700');
    assert.deepEqual(again, [], 'queued once');
    assert.equal(JSON.parse(queueItem.payload_json).answers, CUT, 'its text goes out as stored');
    const isBen = (exam) => (a) => a.student_id === 2 && a.exam_id === exam;
    assert.deepEqual((await storedAttempts(server)).filter(isBen(700)).map((a) => [a.attempt_number, a.completed_at]), [[1, completed]]);
    assert.equal(await player().count(), 0);
    await page.getByRole('button', { name: '← Back to Assessments' }).first().click();

    // With an attempt left, the retake completes the damaged one and starts a new, empty one.
    const tech = page.getByRole('article', { name: 'Basic Technology' });
    await tech.getByText('The stored answers of this attempt are damaged and cannot be read. Please call your invigilator.').waitFor();
    await tech.getByRole('button', { name: 'Start Attempt 2 (Retake)' }).click();
    await page.getByRole('button', { name: '🚀 Start Examination' }).click();
    await page.getByRole('button', { name: 'Yes, Begin Test' }).click();
    await player().waitFor();
    await player().getByText('0 of 1 Answered').waitFor();
    await page.getByRole('radio', { name: /Wood/ }).click();
    const { attempt: fresh } = await untilStored(server, (a) => isBen(701)(a) && a.attempt_number === 2,
      (a) => answerOf(a, 7100)?.selected_option === 'A', 'the new attempt\'s answer', OWN_SAVE_MS);
    assert.equal(fresh.completed_at, null);
    const first = (await storedAttempts(server)).find((a) => a.attempt_uuid === 'att-cut-701');
    assert.notEqual(first.completed_at, null);
    assert.equal(storedHex('att-cut-701'), CUT_HEX, 'the new attempt\'s answers do not replace the earlier text');
    assert.equal((await queued('att-cut-701')).length, 1);
    await page.getByRole('button', { name: 'Submit Objectives' }).click();
    await page.getByRole('button', { name: 'Yes, Submit Exam' }).click();
    await page.getByRole('button', { name: '🚀 Confirm & Submit' }).click();
    await untilStored(server, (a) => isBen(701)(a) && a.attempt_number === 2, (a) => a.completed_at !== null, 'the new attempt submitted');
    assert.equal(storedHex('att-cut-701'), CUT_HEX);
    assert.deepEqual(log.errors, []);
    await signOut();
  });
  // Answers kept as JSON that is not a list (an object keyed by question) cannot be read as
  // answers either; completing the attempt must give them back as listed, not as a new string.
  it('a running attempt whose stored answers are an object is completed with its bytes unchanged', async () => {
    const KEPT = '{"7200": "A"}';
    await invoke(server, 'db_save_attempt', {
      attemptJson: JSON.stringify({
        student_id: 2, exam_id: 702, attempt_number: 1, attempt_uuid: 'att-obj-702', component_type: 'mcq', type: 'mcq',
        started_at: new Date(Date.now() - 5 * 60000).toISOString(), completed_at: null, answers: [], is_synced: false,
        tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
      }),
    });
    const sql = (statement, ...values) => JSON.parse(execFileSync('python3', ['-c', [
      'import sqlite3, sys, json',
      'c = sqlite3.connect(sys.argv[1], isolation_level=None)',
      'print(json.dumps(c.execute(sys.argv[2], sys.argv[3:]).fetchall()))',
    ].join('\n'), join(server.appDir, 'tavrin_cbt.db'), statement, ...values], { encoding: 'utf8' }));
    sql("UPDATE exam_attempts SET answers = ? WHERE attempt_uuid = 'att-obj-702'", KEPT);

    await openPage();
    await signIn('STD/2026/002', '7302');
    const art = page.getByRole('article', { name: 'Fine Art' });
    await art.getByText('The stored answers of this attempt are damaged and cannot be read. Please call your invigilator.').waitFor();
    await art.getByRole('button', { name: 'View Results' }).click();
    await until('the attempt completed', () => sql("SELECT completed_at FROM exam_attempts WHERE attempt_uuid = 'att-obj-702'")[0][0] !== null);
    assert.deepEqual(sql("SELECT answers FROM exam_attempts WHERE attempt_uuid = 'att-obj-702'"), [[KEPT]]);
    await signOut();
  });
});
