// Scripts brought onto the terminal at the size of a term, in the real page against the real
// native side and the fake school server, as a school office would: the admin's results tab,
// rows of 5 to 10 theory answers, wall time from the click to the notice the action ends with.
// Three cases at each size, each size on a fresh terminal:
//   - new:  a results file of N scripts this terminal does not hold (the baseline),
//   - own:  the terminal's own results file (Sync Center, "Export Attempts to USB") read back:
//           every row held and unchanged,
//   - fill: Fetch Cloud answering the school's copy of every held script, each with one answer
//           marked by a person there: every row fills in that mark (one save each).
// Prints the table, the fill/new ratio at each size and each case's growth from the second
// largest size to the largest. Targets: fill at most 1.5 times new at every size; each case grows
// at most 5 times from 400 to 1,600 rows (a linear run grows 4 times).
//
//   node bench/attempt_transfer.mjs [--sizes 100,400,1600] [--runs N]
// Needs the program built (build/app/tavrin-cbt-client, or TAVRIN_BIN) and the e2e packages
// installed (tests/e2e: npm ci). A run of the three sizes takes about a minute.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { bridgeInvoker, numberArg } from './bench_support.mjs';
import { launchBrowser, startServer, submitSignIn, useSchoolServer } from '../tests/e2e/harness.mjs';
import { startFakeServer } from '../tests/e2e/fake-server/server.mjs';
import { buildSchool } from '../tests/e2e/fake-server/school.mjs';

const sizesAt = process.argv.indexOf('--sizes');
const sizes = sizesAt === -1 ? [100, 400, 1600] : process.argv[sizesAt + 1].split(',').map(Number);
const runs = numberArg('--runs', 1);
const EXAM = 200;
const QUESTIONS = Array.from({ length: 10 }, (_, i) => 2000 + i);
const COMPLETED = '2026-02-01T09:40:00Z';

// The fake school with a theory exam of ten questions; no photos to pull, the bench measures the
// transfers, not the photo cache.
function school(args) {
  const data = buildSchool(args);
  for (const s of data.students) Object.assign(s, { image: null, image_url: null, image_hash: null });
  data.exams.push({ ...data.exams[0], id: EXAM, title: 'Biology Theory', question_types: 'essay', mcq_num_questions: null, essay_num_questions: 10 });
  data.essay_questions = QUESTIONS.map((id) => ({ id, assessment_id: EXAM, question: `Explain ${id}`, marks: 5, parent_id: null }));
  return data;
}

const text = (student, question) => `Candidate ${student} on question ${question}: a few sentences of theory, as written in the exam.`;
const questionsOf = (student) => QUESTIONS.slice(0, 5 + (student % 6));

// A results file from another terminal: N scripts, unmarked.
function resultsFile(n) {
  const attempts = [];
  for (let s = 1; s <= n; s += 1) {
    attempts.push({
      student_id: s, assessment_id: EXAM, type: 'essay', component_type: 'essay', session_id: 5, term: 'First Term',
      completed_at: COMPLETED, attempt_number: 1, attempt_uuid: `att-bench-${s}`,
      responses: questionsOf(s).map((q) => ({ question_id: q, response: text(s, q), score: null, feedback: null, marking_status: 'pending' })),
      behavior: { tab_switch_count: s % 3, inactive_time: s % 50, attempted_navigation: false, attempted_close: false },
    });
  }
  return JSON.stringify({ device_identifier: 'other-terminal', device_label: 'Lab B', attempts }, null, 2);
}

// The school's copy of each script, its first answer marked by a person on the school's side.
function serverCopies(n) {
  const attempts = [];
  for (let s = 1; s <= n; s += 1) {
    attempts.push({
      student_id: s, exam_id: EXAM, type: 'essay', component_type: 'essay', attempt_number: 1, attempt_uuid: `att-bench-${s}`,
      completed_at: COMPLETED,
      answers: questionsOf(s).map((q, i) => ({
        question_id: q, type: 'essay', written_text: text(s, q),
        ...(i === 0 ? { score: 3, feedback: 'Marked at the school', marking_status: 'admin_overridden' } : {}),
      })),
    });
  }
  return attempts;
}

async function oneSize(n) {
  // One more candidate than rows: the last one is still writing, which keeps the background
  // upload away while the bench runs.
  const fake = await startFakeServer({ students: n + 1, buildSchool: school });
  const server = await startServer();
  let browser;
  try {
    const call = bridgeInvoker(server);
    await call('initialize_terminal', { terminalUuid: '5e6f7081-92a3-4b4c-8d5e-6f708192a3b4', terminalLabel: 'Bench', terminalLocation: 'Office' });
    await call('db_save_sync_payload', { payloadJson: JSON.stringify(fake.school()) });
    await call('db_save_attempt', {
      attemptJson: JSON.stringify({
        student_id: n + 1, exam_id: 100, attempt_number: 1, component_type: 'mcq', type: 'mcq', attempt_uuid: 'att-bench-running',
        started_at: new Date().toISOString(), completed_at: null, answers: [], is_synced: false,
        tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
      }),
    });

    browser = await launchBrowser();
    const { page } = browser;
    await useSchoolServer(page, fake.url);
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(server.url);
    await submitSignIn(page, 'admin@hillcrest.test', 'admin-pass');
    const header = page.locator('header.desktop-header-two-row');
    await header.getByRole('button', { name: 'Sync Center', exact: true }).waitFor({ timeout: 120000 });

    const openResults = async () => {
      await header.getByRole('button', { name: /^Results\b/ }).click();
      await header.getByRole('menuitem', { name: /Results & Provisional Grading/ }).click();
      await page.getByRole('button', { name: /Fetch Cloud/ }).waitFor();
    };
    // Runs `act` and waits for the notice or report it ends with: the time taken and its text.
    const timed = async (act) => {
      const toast = page.locator('.swal2-toast');
      const report = page.getByRole('dialog').filter({ has: page.locator('.tavrin-swal-report') });
      const t0 = performance.now();
      await act();
      await toast.or(report).first().waitFor({ timeout: 900000 });
      const ms = performance.now() - t0;
      let told;
      if (await report.count() > 0) {
        told = `${await report.locator('.swal2-title').innerText()}: ${await report.locator('.tavrin-swal-report p').innerText()}`;
        await report.getByRole('button', { name: 'OK' }).click();
        await report.waitFor({ state: 'detached' });
      } else {
        told = await toast.innerText();
        await toast.waitFor({ state: 'detached', timeout: 60000 });
      }
      return { ms, told };
    };
    const importFile = (content) => () => page.locator('input[type="file"][accept=".json"]').setInputFiles({
      name: 'cbt_results_export.json', mimeType: 'application/json', buffer: Buffer.from(content),
    });

    await openResults();
    const fresh = await timed(importFile(resultsFile(n)));

    await header.getByRole('button', { name: 'Sync Center', exact: true }).click();
    await header.getByRole('menuitem', { name: /Sync & Transfer/ }).click();
    await page.getByRole('tab', { name: 'Offline Manual Backup' }).click();
    page.once('dialog', (dialog) => dialog.accept().catch(() => {}));
    await page.getByRole('button', { name: 'Export Attempts to USB' }).click();
    let own = null;
    for (const end = Date.now() + 120000; own === null && Date.now() < end;) {
      try {
        const file = readFileSync(join(server.appDir, 'cbt_results_export.json'), 'utf8');
        if (JSON.parse(file).attempts.length >= n) own = file;
      } catch {
        await new Promise((r) => { setTimeout(r, 50); });
      }
    }
    if (own === null) throw new Error('the results file was not exported');
    await openResults();
    const readBack = await timed(importFile(own));

    fake.setAttempts(serverCopies(n));
    const fill = await timed(() => page.getByRole('button', { name: /Fetch Cloud/ }).click());
    return { new: fresh, own: readBack, fill };
  } finally {
    await browser?.close();
    await server.stop();
    await fake.stop();
  }
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const table = [];
for (const n of sizes) {
  const measured = { new: [], own: [], fill: [] };
  for (let run = 0; run < runs; run += 1) {
    const one = await oneSize(n);
    for (const c of Object.keys(measured)) measured[c].push(one[c].ms);
    console.log(`${n} rows, run ${run + 1}:`);
    for (const c of Object.keys(measured)) console.log(`  ${c.padEnd(4)} ${(one[c].ms / 1000).toFixed(2)} s  ${one[c].told}`);
  }
  table.push({ n, new: median(measured.new), own: median(measured.own), fill: median(measured.fill) });
}

const s = (ms) => `${(ms / 1000).toFixed(2)} s`.padStart(10);
console.log('\n  rows |  new rows  | own file back | Fetch Cloud fill | fill / new');
for (const r of table) console.log(`${String(r.n).padStart(6)} |${s(r.new)}  |${s(r.own)}     |${s(r.fill)}        | ${(r.fill / r.new).toFixed(2)}`);
let ok = table.every((r) => r.fill / r.new <= 1.5);
if (table.length >= 2) {
  const [a, b] = table.slice(-2);
  const growth = ['new', 'own', 'fill'].map((c) => [c, b[c] / a[c]]);
  console.log(`growth ${a.n} → ${b.n} rows: ${growth.map(([c, g]) => `${c} ${g.toFixed(2)}×`).join(', ')}`);
  ok &&= growth.every(([, g]) => g <= 5);
}
console.log(ok ? 'targets met: fill ≤ 1.5 × new at every size, each case grows ≤ 5× on the last step'
  : 'TARGETS MISSED: fill ≤ 1.5 × new at every size, each case grows ≤ 5× on the last step');
