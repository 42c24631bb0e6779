// A candidate whose attempt ran out while the school server keeps its uploads waiting: "View
// Results" waits for the stored attempt only, the candidate goes on to the retake, and the
// upload's end, when it finally comes, changes nothing on the screen.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { invokeOk as invoke, launchBrowser, startServer, submitSignIn, until, useSchoolServer, watchPage } from '../harness.mjs';
import { startFakeServer } from '../fake-server/server.mjs';
import { buildSchool } from '../fake-server/school.mjs';

// The page gives a held upload up after this long; that end is the late answer of this test.
const UPLOAD_TIMEOUT_MS = 20000;
// The attempt runs out this long after it is stored: time enough for the page's start-up check
// (which would complete it at once had it already run out) to be over.
const LEFT_MS = 10000;
const EXAM = 700;
// What the page logs when the upload after a submission reaches its time-out.
const GAVE_UP = /Immediate submission auto-sync deferred to background sync queue: .*timed out/;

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
  const answered = (id) => async () => (await attempts()).some(
    (a) => a.attempt_number === 2 && a.completed_at === null && a.answers?.some((x) => x.question_id === id),
  );
  const player = () => page.getByRole('application', { name: 'Examination player' });
  const result = () => page.getByRole('region', { name: 'Examination result' });
  const gaveUp = () => log.console.some((line) => GAVE_UP.test(line));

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
    fake?.sync.setMode('accept');
    await browser?.close();
    await server?.stop();
    await fake?.stop();
  });

  it('"View Results" on a run-out attempt waits for the save only; the retake stays open when the upload ends', async () => {
    fake.sync.setMode('hang');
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

    // The candidate goes on to the retake as soon as the page offers one: from the result, or
    // from the card once the attempt shows as stored.
    const fromResult = result().getByRole('button', { name: /Take Next Attempt \(Attempt 2 of 2\)/ });
    const fromCard = card.getByRole('button', { name: 'Start Attempt 2 (Retake)' }).and(page.locator(':enabled'));
    await fromResult.or(fromCard).waitFor();
    assert.equal(gaveUp(), false, 'the retake was offered while the upload was still held');
    await until('the upload of the run-out attempt held by the server', () => fake.count('/api/cbt/import-results') > 0);
    if (await fromResult.isVisible()) {
      await fromResult.click();
    } else {
      await fromCard.click();
      await page.getByRole('button', { name: '🚀 Start Examination' }).click();
      await page.getByRole('button', { name: 'Yes, Begin Test' }).click();
    }
    await player().waitFor();
    await page.getByRole('radio', { name: /Accra/ }).click();
    await until('the answer stored in attempt 2', answered(7001));

    // The page gives the held upload up; whatever waited for it must not move the candidate.
    await until('the page giving the held upload up', gaveUp);
    await player().getByRole('button', { name: /^Next →/ }).click();
    await page.getByRole('radio', { name: /Pacific/ }).click();
    await until('the second answer stored in attempt 2', answered(7002));
    assert.equal(await player().count(), 1, 'the player of attempt 2 is still open');
    assert.equal(await result().count(), 0, 'attempt 1\'s result is not shown over it');

    // Attempt 1 stays stored and queued for the next upload; nothing is left half-sent.
    const stored = await attempts();
    assert.deepEqual(stored.map((a) => [a.attempt_number, a.completed_at !== null, Boolean(a.is_synced)]).sort(), [[1, true, false], [2, false, false]]);
    const queue = await invoke(server, 'db_get_all_sync_queue', { limit: 100 });
    const item = (typeof queue === 'string' ? JSON.parse(queue) : queue).find((i) => i.attempt_uuid === first);
    assert.ok(item && item.status !== 'processing' && item.status !== 'completed', `attempt 1 waits in the queue: ${JSON.stringify(item)}`);
    assert.deepEqual(log.errors, []);
  });
});
