// A candidate whose attempt ran out while the school server keeps its uploads waiting: "View
// Results" shows the result as soon as the attempt is stored, the candidate goes on to the
// retake, and the upload's answer, when it finally comes, changes nothing on the screen.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { invokeOk as invoke, launchBrowser, startServer, submitSignIn, until, useSchoolServer, watchPage } from '../harness.mjs';
import { startFakeServer } from '../fake-server/server.mjs';
import { buildSchool } from '../fake-server/school.mjs';

// Far above every wait of this file: while an upload is held, the page's own time-out never
// ends it, so only the program can decide what the candidate sees meanwhile.
const UPLOAD_TIMEOUT_MS = 600000;
// The attempt runs out this long after it is stored: time enough for the page's start-up check
// (which would complete it at once had it already run out) to be over.
const LEFT_MS = 10000;
const EXAM = 700;

function schoolWith(fakeUrl) {
  const data = buildSchool({ baseUrl: fakeUrl, students: 1 });
  data.exams.push({
    ...data.exams[0], id: EXAM, title: 'Quick Quiz', duration: 1, mcq_duration: 1, attempt_limit: 2, mcq_num_questions: 2, num_questions: 2,
  });
  data.mcq_questions.push(
    { id: 7001, assessment_id: EXAM, question: 'Capital of Ghana?', correct_answer: 'A', options: { A: 'Accra', B: 'Lagos' }, marks: 1 },
    { id: 7002, assessment_id: EXAM, question: 'Largest ocean?', correct_answer: 'B', options: { A: 'Indian', B: 'Pacific' }, marks: 1 },
  );
  return data;
}

describe('a late upload answer', () => {
  let fake;
  let server;
  let browser;
  let page;
  let log;

  const attempts = async () => {
    const value = await invoke(server, 'db_get_attempts');
    return (typeof value === 'string' ? JSON.parse(value) : value).filter((a) => a.student_id === 1 && a.exam_id === EXAM);
  };
  const player = () => page.getByRole('application', { name: 'Examination player' });
  const result = () => page.getByRole('region', { name: 'Examination result' });

  before(async () => {
    fake = await startFakeServer({ students: 1 });
    server = await startServer();
    await invoke(server, 'initialize_terminal', { terminalUuid: '6d2e3f40-9b5e-4f70-8c1d-2e3f4a5b6c7d', terminalLabel: 'Hall PC 4', terminalLocation: 'Hall' });
    await invoke(server, 'db_save_sync_payload', { payloadJson: JSON.stringify(schoolWith(fake.url)) });
    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    await useSchoolServer(page, fake.url, { uploadTimeoutMs: UPLOAD_TIMEOUT_MS });
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.goto(server.url);
    await page.getByText('Tavrin Cloud Online').waitFor();
  });

  after(async () => {
    fake?.sync.releaseHeld();
    await browser?.close();
    await server?.stop();
    await fake?.stop();
  });

  it('"View Results" on a run-out attempt waits for the save only, and the retake stays open when the upload answers', async () => {
    fake.sync.setMode('hold');
    const deadline = Date.now() + LEFT_MS;
    const started = new Date(deadline - 60000).toISOString();
    const first = `att-6d2e3f40-1-${EXAM}-mcq-1-${started.replaceAll(':', '-')}`;
    await invoke(server, 'db_save_attempt', {
      attemptJson: JSON.stringify({
        student_id: 1, exam_id: EXAM, attempt_number: 1, attempt_uuid: first, component_type: 'mcq', type: 'mcq',
        started_at: started, completed_at: null, answers: [{ question_id: 7001, type: 'mcq', selected_option: 'A' }], is_synced: false,
        tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
      }),
    });
    // The candidate comes to the terminal once the attempt's minute is over.
    while (Date.now() <= deadline + 500) await new Promise((r) => setTimeout(r, 100));
    assert.equal((await attempts())[0].completed_at, null, 'still running when the candidate signs in');
    await submitSignIn(page, 'STD/2026/001', '4821');
    const card = page.getByRole('article', { name: 'Quick Quiz' });
    await card.getByRole('button', { name: 'View Results' }).click();

    // The result comes from the stored attempt, while the server still holds its upload.
    await result().waitFor();
    await until('the upload of the run-out attempt held by the server', () => fake.sync.holding().includes(first));
    assert.equal(Boolean((await attempts()).find((a) => a.attempt_uuid === first).is_synced), false);
    assert.match(await result().innerText(), /Provisional Result/);

    await result().getByRole('button', { name: /Take Next Attempt \(Attempt 2 of 2\)/ }).click();
    await player().waitFor();
    await page.getByRole('radio', { name: /Accra/ }).click();
    await until('the answer stored in attempt 2', async () => (await attempts()).some(
      (a) => a.attempt_number === 2 && a.completed_at === null && a.answers?.some((x) => x.question_id === 7001),
    ));

    // The server answers now: attempt 1 is uploaded behind the running exam, which stays.
    fake.sync.releaseHeld();
    await until('attempt 1 marked uploaded', async () => Boolean((await attempts()).find((a) => a.attempt_uuid === first).is_synced));
    await player().getByRole('button', { name: /^Next →/ }).click();
    await page.getByRole('radio', { name: /Pacific/ }).click();
    await until('the second answer stored in attempt 2', async () => (await attempts()).some(
      (a) => a.attempt_number === 2 && a.completed_at === null && a.answers?.some((x) => x.question_id === 7002),
    ));
    assert.equal(await player().count(), 1, 'the player of attempt 2 is still open');
    assert.equal(await result().count(), 0, 'attempt 1\'s result is not shown over it');
    assert.equal(fake.sync.received().get(first), 1);
    assert.deepEqual(log.errors, []);
  });
});
