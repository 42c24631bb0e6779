// The exam player end to end, in Chromium against the real program, on a terminal whose
// attempt table holds 20,000 rows:
//   - a 100-question exam answered by key presses: from the key to the selected option drawn
//     (p95 must stay under 50 ms) and from the key to its committed row, i.e. the answer of
//     db_save_attempt, which returns after the commit (p99 under 150 ms); beside them the time
//     of a bare db_save_attempt call from the same page in the same run;
//   - the deadline of a one-minute exam, with the page frozen for half of it: the completion
//     must be stored within 1 s of start + duration.
//
//   node bench/exam_player.mjs [--rows N] [--drift-minutes M]
// Needs the program built (build/app/tavrin-cbt-client, or TAVRIN_BIN) and the e2e packages
// installed (tests/e2e: npm ci), python3 for filling the attempt table.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { launchBrowser, post, restartServer, startServer } from '../tests/e2e/harness.mjs';
import { buildSchool } from '../tests/e2e/fake-server/school.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i === -1 ? fallback : Number(process.argv[i + 1]);
};
const ROWS = arg('--rows', 20000);
const DRIFT_MINUTES = arg('--drift-minutes', 1);
const QUESTIONS = 100;

function school() {
  const data = buildSchool({ baseUrl: 'http://127.0.0.1:9', students: 4 });
  data.exams = [
    { id: 700, title: 'Long Paper', subject_name: 'General', question_types: 'mcq', status: 'active', mcq_duration: 120, attempt_limit: 0, show_result: true, class_ids: [3] },
    { id: 701, title: 'Short Paper', subject_name: 'General', question_types: 'mcq', status: 'active', mcq_duration: DRIFT_MINUTES, attempt_limit: 0, show_result: true, class_ids: [3] },
  ];
  data.mcq_questions = [];
  for (let i = 0; i < QUESTIONS; i += 1) {
    data.mcq_questions.push({ id: 70000 + i, assessment_id: 700, question: `<p>Question ${i + 1}</p>`, options: ['w', 'x', 'y', 'z'], correct_answer: '1', marks: 1 });
  }
  data.mcq_questions.push({ id: 71000, assessment_id: 701, question: 'Only question', options: ['a', 'b'], correct_answer: '0', marks: 1 });
  return data;
}

// Copies one stored attempt into ROWS rows of other students, straight in SQLite.
function fillAttempts(dbPath) {
  const script = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
cols = [r[1] for r in db.execute("PRAGMA table_info(exam_attempts)") if r[1] != 'id']
sel = [("student_id + ?" if c == 'student_id' else "attempt_uuid || '-' || ?" if c == 'attempt_uuid' else "1" if c == 'is_synced' else c) for c in cols]
template = db.execute("SELECT rowid FROM exam_attempts LIMIT 1").fetchone()[0]
with db:
    for n in range(1, int(sys.argv[2]) + 1):
        params = [n + 1000 if c == 'student_id' else str(n) for c in cols if c in ('student_id', 'attempt_uuid')]
        db.execute("INSERT INTO exam_attempts (%s) SELECT %s FROM exam_attempts WHERE rowid = ?" % (",".join(cols), ",".join(sel)), params + [template])
print(db.execute("SELECT COUNT(*) FROM exam_attempts").fetchone()[0])
`;
  const run = spawnSync('python3', ['-c', script, dbPath, String(ROWS)], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(run.stderr);
  return Number(run.stdout.trim());
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const describe = (values) => `median ${percentile(values, 50).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms, p99 ${percentile(values, 99).toFixed(1)} ms`;

let server = await startServer();
const browser = await launchBrowser();
try {
  const invoke = async (command, args = {}) => {
    const answer = await post(server, `/__bridge/invoke/${command}`, { body: JSON.stringify(args) });
    if (answer.status !== 200 || answer.rejected) throw new Error(`${command}: ${answer.text}`);
    return answer.text === '' ? null : JSON.parse(answer.text);
  };
  await invoke('initialize_terminal', { terminalUuid: '9e8d7c6b-1111-4222-8333-444455556666', terminalLabel: 'Bench', terminalLocation: 'Lab' });
  await invoke('db_save_sync_payload', { payloadJson: JSON.stringify(school()) });
  await invoke('db_save_attempt', {
    attemptJson: JSON.stringify({
      student_id: 1, exam_id: 999, attempt_number: 1, component_type: 'mcq', type: 'mcq', started_at: '2026-01-01T08:00:00Z',
      completed_at: '2026-01-01T08:30:00Z', answers: [{ question_id: 1, type: 'mcq', selected_option: '0' }], is_synced: false,
      tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
    }),
  });
  server.process.kill('SIGTERM');
  await server.exited;
  const rows = fillAttempts(join(server.appDir, 'tavrin_cbt.db'));
  server = await restartServer(server);
  console.log(`exam_attempts rows: ${rows}`);

  const { page } = browser;
  await page.addInitScript(() => {
    localStorage.setItem('tavrin_dev_api_url', 'http://127.0.0.1:9');
    // The answer of db_save_attempt comes after its commit: its arrival is the committed row.
    window.__saves = [];
    const original = window.fetch;
    window.fetch = async (...args) => {
      const response = await original(...args);
      if (String(args[0]).includes('/__bridge/invoke/db_save_attempt')) window.__saves.push(performance.now());
      return response;
    };
  });
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.goto(server.url);
  await page.locator('#identifier').waitFor({ timeout: 30000 });
  await page.locator('#identifier').fill('STD/2026/001');
  await page.locator('#password').fill('4821');
  await page.getByRole('button', { name: 'Sign In' }).click();

  const startExam = async (title) => {
    await page.getByRole('article', { name: title }).getByRole('button', { name: 'Start Objectives (MCQ)' }).click();
    await page.getByRole('button', { name: '🚀 Start Examination' }).click();
    await page.getByRole('button', { name: 'Yes, Begin Test' }).click();
    await page.getByRole('application', { name: 'Examination player' }).waitFor({ timeout: 30000 });
  };

  await startExam('Long Paper');
  await page.getByText('Question 1', { exact: true }).waitFor();
  const samples = await page.evaluate(async (count) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const key = (k) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    const drawn = [];
    const committed = [];
    for (let i = 0; i < count; i += 1) {
      const digit = String((i % 4) + 1);
      const before = window.__saves.length;
      const t0 = performance.now();
      // Selected in the document (seen by a mutation observer at once), then the frame that
      // shows it.
      await new Promise((resolve) => {
        const done = () => {
          const chosen = document.querySelector('.exam-option-selected .exam-option-letter');
          return chosen && chosen.textContent === 'ABCD'[Number(digit) - 1];
        };
        const observer = new MutationObserver(() => {
          if (!done()) return;
          observer.disconnect();
          requestAnimationFrame(() => resolve());
        });
        observer.observe(document.body, { subtree: true, attributes: true, childList: true });
        key(digit);
      });
      drawn.push(performance.now() - t0);
      while (window.__saves.length === before) await new Promise((r) => setTimeout(r, 1));
      committed.push(window.__saves[before] - t0);
      key('ArrowRight');
      await frame();
      await frame();
    }
    const bare = [];
    const record = {
      student_id: 4, exam_id: 700, attempt_number: 9, attempt_uuid: 'att-bench-bare', component_type: 'mcq', type: 'mcq',
      started_at: new Date().toISOString(), completed_at: null, answers: [], is_synced: false,
      tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
    };
    for (let i = 0; i < count; i += 1) {
      record.answers = [{ question_id: 70000 + i, type: 'mcq', selected_option: String(i % 4) }];
      const t0 = performance.now();
      await window.__TAVRIN_PAGE_BRIDGE__.invoke('db_save_attempt', { attemptJson: JSON.stringify(record) });
      bare.push(performance.now() - t0);
    }
    return { drawn, committed, bare };
  }, QUESTIONS);
  console.log(`key press -> selected option drawn (${samples.drawn.length}): ${describe(samples.drawn)}`);
  console.log(`key press -> committed row (${samples.committed.length}): ${describe(samples.committed)}`);
  console.log(`bare db_save_attempt from the page (${samples.bare.length}): ${describe(samples.bare)}`);
  const drawnOk = percentile(samples.drawn, 95) < 50;
  const committedOk = percentile(samples.committed, 99) < 150;

  // Deadline: leave this exam, start the short one and hide the page for half of it.
  await page.keyboard.press('Control+Enter');
  await page.getByRole('button', { name: 'Yes, Submit Exam' }).or(page.getByRole('button', { name: 'Submit Anyway' })).click();
  await page.getByRole('button', { name: '🚀 Confirm & Submit' }).click();
  await page.getByRole('button', { name: '← Back to Assessments' }).first().click();
  await startExam('Short Paper');
  // Headless pages never turn hidden by themselves; freezing the page is the harder case of a
  // hidden one: none of its timers runs until it is thawed.
  const cdp = await browser.context.newCDPSession(page);
  await new Promise((r) => setTimeout(r, (DRIFT_MINUTES * 60000) / 4));
  await cdp.send('Page.setWebLifecycleState', { state: 'frozen' });
  const hidden = 'frozen';
  await new Promise((r) => setTimeout(r, (DRIFT_MINUTES * 60000) / 2));
  await cdp.send('Page.setWebLifecycleState', { state: 'active' });
  const deadlineFound = async () => {
    const list = await invoke('db_get_attempts');
    return (typeof list === 'string' ? JSON.parse(list) : list).find((a) => a.exam_id === 701 && a.completed_at);
  };
  let done = null;
  const end = Date.now() + DRIFT_MINUTES * 60000 + 30000;
  while (!done && Date.now() < end) {
    done = await deadlineFound();
    if (!done) await new Promise((r) => setTimeout(r, 200));
  }
  if (!done) throw new Error('the short exam never completed');
  const drift = (Date.parse(done.completed_at) - Date.parse(done.started_at)) / 1000 - DRIFT_MINUTES * 60;
  console.log(`deadline of a ${DRIFT_MINUTES}-minute exam (page ${hidden} for half of it): completed ${drift.toFixed(3)} s after start + duration`);
  const driftOk = Math.abs(drift) <= 1;
  if (!drawnOk || !committedOk || !driftOk) {
    console.log('TARGET MISSED');
    process.exitCode = 1;
  }
} finally {
  await browser.close();
  await server.stop();
}
