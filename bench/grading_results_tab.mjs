// The results tab with many attempts of one exam, in the real page against the real native
// side: 2,000 candidates, each with one completed script of 100 answers (60 multiple choice,
// 40 essays). Reports, as drawn in the page (first animation frame that shows it):
//   - opening the Results tab until the exam cards are drawn,
//   - opening the exam until the candidate list is drawn (its count and the rows in view; the
//     roster draws only the rows in and near the view; target under 500 ms),
//   - opening one candidate's 100-answer script until its first question is drawn.
//
//   node bench/grading_results_tab.mjs [--attempts N] [--runs N]
// Needs the program built (build/app/tavrin-cbt-client, or TAVRIN_BIN) and the e2e packages
// installed (tests/e2e: npm ci).
import http from 'node:http';
import { launchBrowser, startServer } from '../tests/e2e/harness.mjs';
import { startFakeServer } from '../tests/e2e/fake-server/server.mjs';
import { buildSchool } from '../tests/e2e/fake-server/school.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i === -1 ? fallback : Number(process.argv[i + 1]);
};
const count = arg('--attempts', 2000);
const runs = arg('--runs', 3);
const EXAM = 500;

function school(args) {
  const data = buildSchool(args);
  // No photos to pull: the bench measures the results screen, not the photo cache.
  for (const s of data.students) {
    s.image = null;
    s.image_url = null;
    s.image_hash = null;
  }
  data.exams.push({
    id: EXAM, title: 'Bench Mixed Paper', subject_name: 'Mathematics', subject_id: 11, question_types: 'mixed', status: 'active',
    duration: 60, attempt_limit: 1, show_result: true, class_ids: [3], mcq_num_questions: 60, essay_num_questions: 40,
  });
  for (let i = 0; i < 60; i += 1) {
    data.mcq_questions.push({
      id: 50000 + i, assessment_id: EXAM, question: `<p>Question ${i + 1}: pick the <b>right</b> one</p>`,
      options: ['alpha', 'beta', 'gamma', 'delta'], correct_answer: String(i % 4), marks: 1,
    });
  }
  for (let i = 0; i < 40; i += 1) {
    data.essay_questions.push({ id: 60000 + i, assessment_id: EXAM, question: `Essay ${i + 1}: discuss.`, answer_guideline: 'Two points.', marks: 5 });
  }
  return data;
}

function script(student) {
  const answers = [];
  for (let i = 0; i < 60; i += 1) answers.push({ question_id: 50000 + i, type: 'mcq', selected_option: String((i + student) % 4) });
  for (let i = 0; i < 40; i += 1) {
    answers.push({
      question_id: 60000 + i, type: 'essay', written_text: `Answer ${i} of candidate ${student}, with a few words in it.`,
      ...(i % 2 ? { score: 3, marking_status: 'admin_overridden' } : { marking_status: 'pending' }),
    });
  }
  return {
    student_id: student, exam_id: EXAM, attempt_number: 1, attempt_uuid: `att-bench-${student}`, component_type: 'mixed', type: 'mixed',
    started_at: '2026-02-02T09:00:00Z', completed_at: '2026-02-02T10:00:00Z', answers, is_synced: student % 3 === 0,
    tab_switch_count: student % 5, inactive_time: (student * 7) % 400, attempted_navigation: student % 11 === 0, attempted_close: false,
  };
}

const fake = await startFakeServer({ students: count, buildSchool: school });
const server = await startServer();
const agent = new http.Agent({ keepAlive: false });
const invoke = (command, args = {}) => new Promise((resolve, reject) => {
  const body = Buffer.from(JSON.stringify(args));
  const req = http.request(`${server.origin}/__bridge/invoke/${command}`, {
    method: 'POST', agent, headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': server.token, 'Content-Length': body.length },
  }, (res) => {
    const chunks = [];
    res.on('data', (c) => chunks.push(c));
    res.on('end', () => (res.statusCode === 200 && res.headers['x-bridge-outcome'] !== 'rejected'
      ? resolve() : reject(new Error(`${command}: ${Buffer.concat(chunks)}`))));
  });
  req.on('error', reject);
  req.end(body);
});

let browser;
try {
  await invoke('initialize_terminal', { terminalUuid: '7c1b9c1e-8a4d-4e6f-9b2a-1c3d5e7f9a0b', terminalLabel: 'Bench', terminalLocation: 'Lab' });
  await invoke('db_save_sync_payload', { payloadJson: JSON.stringify(school({ baseUrl: fake.url, students: count })) });
  const seedStart = Date.now();
  for (let s = 1; s <= count; s += 1) await invoke('db_save_attempt', { attemptJson: JSON.stringify(script(s)) });
  console.log(`seeded ${count} attempts of 100 answers in ${Date.now() - seedStart} ms`);

  browser = await launchBrowser();
  const { page } = browser;
  await page.addInitScript((url) => localStorage.setItem('tavrin_dev_api_url', url), fake.url);
  await page.setViewportSize({ width: 1366, height: 900 });
  await page.goto(server.url);
  await page.locator('#identifier').waitFor({ timeout: 30000 });
  await page.locator('#identifier').fill('admin@hillcrest.test');
  await page.locator('#password').fill('admin-pass');
  await page.getByRole('button', { name: 'Sign In' }).click();
  const header = page.locator('header.desktop-header-two-row');
  await header.waitFor({ timeout: 120000 });
  await page.evaluate((n) => { document.body.dataset.benchCount = String(n); }, count);

  // Clicks `selector` (text match) and waits, frame by frame, until `done` holds in the page.
  const timed = (click, done) => page.evaluate(async ({ click: c, done: d }) => {
    const find = (spec) => [...document.querySelectorAll(spec.selector)].find((el) => el.textContent.includes(spec.text));
    const holds = new Function('return (' + d + ')();');
    const t0 = performance.now();
    find(c).click();
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      if (holds()) return performance.now() - t0;
      if (performance.now() - t0 > 60000) throw new Error('not drawn within 60 s');
    }
  }, { click, done: done.toString() });

  const results = { overview: [], roster: [], script: [] };
  for (let run = 0; run < runs; run += 1) {
    await header.getByRole('button', { name: 'Home', exact: true }).click();
    await header.getByRole('button', { name: /^Results\b/ }).click();
    results.overview.push(await timed(
      { selector: '[role="menuitem"]', text: 'Results & Provisional Grading' },
      () => [...document.querySelectorAll('article')].some((a) => a.textContent.includes('Bench Mixed Paper')),
    ));
    results.roster.push(await timed(
      { selector: 'article button', text: 'Mark Essay' },
      () => document.body.textContent.includes(`Filtered: ${document.body.dataset.benchCount} candidates`)
        && document.querySelectorAll('.gr-roster-row').length >= Math.min(10, Number(document.body.dataset.benchCount)),
    ));
    const target = `Student${10 + run} Test${10 + run}`;
    await page.evaluate((name) => { document.body.dataset.benchTarget = name; }, target);
    results.script.push(await timed(
      { selector: '.gr-roster-row', text: target },
      () => Boolean(document.querySelector('.gr-roster-row.selected')?.textContent.includes(document.body.dataset.benchTarget))
        && [...document.querySelectorAll('strong')].some((s) => s.textContent.startsWith('Question 1 •')),
    ));
    await page.getByRole('button', { name: '← Back to Dashboard' }).click();
  }
  const fmt = (list) => `median ${[...list].sort((a, b) => a - b)[Math.floor(list.length / 2)].toFixed(0)} ms (runs: ${list.map((v) => v.toFixed(0)).join(', ')})`;
  console.log(`results tab → exam cards drawn:             ${fmt(results.overview)}`);
  console.log(`exam with ${count} attempts → candidate list drawn: ${fmt(results.roster)}`);
  console.log(`100-answer script → first question drawn:   ${fmt(results.script)}`);
} finally {
  await browser?.close();
  await server.stop();
  await fake.stop();
}
