// Synchronisation end to end: one program and one fake school server for every scenario. The
// attempts are stored through the bridge as the exam player would store them; the page's engine
// uploads them (in the background or from the synchronisation centre) and the database is read
// back through the bridge to see what each run really did.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, post, startServer, submitSignIn, until, useSchoolServer, watchPage } from '../harness.mjs';
import { startFakeServer } from '../fake-server/server.mjs';
import { buildSchool } from '../fake-server/school.mjs';

// The page's upload time-out for this test: a hung server costs seconds, not a minute.
const UPLOAD_TIMEOUT_MS = 10000;
const SIGNING_KEY = 'e2e_sync_signing_key_000001';

// A signed deployment package (a plain ZIP with data.json), as the school server offers it.
function deploymentPackage(version, school) {
  const manifest = {
    format: 'tavrin-deployment', format_version: 2, deployment_uuid: `dep-sync-000${version}`, deployment_version: version,
    school_id: 41, school_name: 'Hillcrest Academy', academic_session_name: '2026/2027', term: 2, title: `Online Papers v${version}`,
  };
  const payloadBase64 = Buffer.from(JSON.stringify(school)).toString('base64');
  const signature = createHmac('sha256', SIGNING_KEY).update(payloadBase64).digest('hex');
  const dir = mkdtempSync(join(tmpdir(), 'tavrin-sync-pkg-'));
  try {
    writeFileSync(join(dir, 'data.json'), JSON.stringify({ manifest, payload_base64: payloadBase64, signature }));
    execFileSync('zip', ['-q', 'pkg.zip', 'data.json'], { cwd: dir });
    return { uuid: manifest.deployment_uuid, version, title: manifest.title, bytes: readFileSync(join(dir, 'pkg.zip')) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function invoke(server, command, args = {}) {
  const answer = await post(server, `/__bridge/invoke/${command}`, { body: JSON.stringify(args) });
  assert.ok(answer.status === 200 && !answer.rejected, `${command}: ${answer.status} ${answer.text}`);
  const value = answer.text === '' ? null : JSON.parse(answer.text);
  return typeof value === 'string' && /^[[{]/.test(value) ? JSON.parse(value) : value;
}

let serial = 0;
function attempt({ student = 1, exam = 100, component = 'mcq', uuid, exported = false, number } = {}) {
  serial += 1;
  const started = new Date(Date.UTC(2026, 1, 2, 9, serial)).toISOString();
  return {
    student_id: student, exam_id: exam, attempt_number: number ?? serial, component_type: component, type: component,
    attempt_uuid: uuid ?? `att-e2e-${student}-${exam}-${component}-${serial}`,
    started_at: started, completed_at: new Date(Date.parse(started) + 600000).toISOString(),
    answers: [{ question_id: 1000, type: component, selected_option: 'A' }], is_synced: false, is_exported: exported,
    tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
  };
}

describe('synchronisation', () => {
  let fake;
  let server;
  let browser;
  let page;
  let log;

  const header = () => page.locator('header.desktop-header-two-row');
  const centre = () => page.getByLabel('CBT Sync Center');
  const save = (a) => invoke(server, 'db_save_attempt', { attemptJson: JSON.stringify(a) });
  const queueItem = async (uuid) => (await invoke(server, 'db_get_all_sync_queue', { limit: 500 })).find((i) => i.attempt_uuid === uuid);
  const attemptRow = async (uuid) => (await invoke(server, 'db_get_attempts')).find((a) => a.attempt_uuid === uuid);
  const batches = () => invoke(server, 'db_get_sync_batches', { limit: 100 });
  const received = (uuid) => fake.sync.received().get(uuid) ?? 0;

  async function syncNowInCentre() {
    const button = centre().getByRole('button', { name: /^Sync Now/ });
    await until('the centre can synchronise', () => button.isEnabled());
    await button.click();
    const banner = centre().getByRole('alert', { name: 'Last synchronization result' });
    await banner.waitFor();
    return banner.locator('span').first().innerText();
  }

  before(async () => {
    fake = await startFakeServer({ students: 3 });
    server = await startServer({ env: { TAVRIN_SIGNING_KEY: SIGNING_KEY } });
    await invoke(server, 'initialize_terminal', {
      terminalUuid: '5a1e2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b', terminalLabel: 'Sync Lab PC', terminalLocation: 'Lab',
    });
    const school = buildSchool({ baseUrl: fake.url, students: 3 });
    school.exams.push({ ...school.exams[0], id: 200, title: 'Mixed Paper', question_types: 'mcq,essay' });
    await invoke(server, 'db_save_sync_payload', { payloadJson: JSON.stringify(school) });
    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    await useSchoolServer(page, fake.url, { uploadTimeoutMs: UPLOAD_TIMEOUT_MS });
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(server.url);
    await page.locator('#identifier').waitFor();
    await submitSignIn(page, 'admin@hillcrest.test', 'admin-pass');
    await header().waitFor();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await fake?.stop();
  });

  it('attempts completed while the server was down are uploaded once after it returns', async () => {
    await fake.goDown();
    await header().locator('.desktop-status-pill.offline').waitFor();
    const offline = [attempt({ student: 1 }), attempt({ student: 2 })];
    for (const a of offline) await save(a);
    await fake.comeBack();
    const back = Date.now();
    await until('both uploaded', async () => (await Promise.all(offline.map((a) => attemptRow(a.attempt_uuid)))).every((a) => a.is_synced));
    assert.ok(Date.now() - back < 60000);
    for (const a of offline) {
      assert.equal(received(a.attempt_uuid), 1, 'uploaded exactly once');
      assert.equal((await queueItem(a.attempt_uuid)).status, 'completed');
    }
    const batch = (await batches()).find((b) => b.items_count === 2);
    assert.equal(batch.status, 'completed');
    assert.equal(batch.items_accepted, 2);
    assert.equal(batch.items_failed, 0);
    // Quiet now: later ticks find nothing and send nothing again.
    assert.equal(fake.sync.uploads().filter((u) => u.body.attempts.some((x) => x.attempt_uuid === offline[0].attempt_uuid)).length, 1);
  });

  it('an item whose payload holds bytes that are not UTF-8, and an older row with NULL counters, are uploaded once', async () => {
    await fake.goDown();
    await header().locator('.desktop-status-pill.offline').waitFor();
    const cut = attempt({ student: 3 });
    await save(cut);
    // Its answers were cut inside a character, and its item was queued from them by an earlier
    // version; an older row with NULL counters has no item yet.
    const sql = (statement) => execFileSync('python3', ['-c', [
      'import json, sqlite3, sys',
      'c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=60)',
      'print(json.dumps(c.execute(sys.argv[2]).fetchall()))',
    ].join('\n'), join(server.appDir, 'tavrin_cbt.db'), statement]);
    sql(`UPDATE exam_attempts SET answers = '[{"question_id":1000,"written_text":"caf' || CAST(X'C3' AS TEXT) WHERE attempt_uuid = '${cut.attempt_uuid}'`);
    sql(`UPDATE cbt_sync_queue SET payload_json = replace(payload_json, '"selected_option":"A"', '"selected_option":"A' || CAST(X'C3' AS TEXT) || '"') WHERE attempt_uuid = '${cut.attempt_uuid}'`);
    const legacy = 'att-e2e-legacy-null-counters';
    sql('INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, completed_at, answers, ' +
      "is_synced, tab_switch_count, inactive_time, attempted_navigation, attempted_close, is_exported, attempt_uuid) VALUES " +
      `(2, 100, 90, 'mcq', '2026-02-01T08:00:00.000Z', '2026-02-01T08:30:00.000Z', '[]', 0, NULL, NULL, 0, NULL, 0, '${legacy}')`);
    const listed = (await invoke(server, 'db_get_pending_sync_queue', { limit: 500 })).find((i) => i.attempt_uuid === cut.attempt_uuid);
    assert.ok(listed, 'the item is listed');
    assert.match(listed.payload_json, /"selected_option":"A\uFFFD"/);

    await fake.comeBack();
    // The older row is not in the page's list (its counters cannot be read there): its item tells.
    await until('both uploaded', async () => (await Promise.all([cut.attempt_uuid, legacy].map(queueItem))).every((i) => i?.status === 'completed'));
    assert.equal((await attemptRow(cut.attempt_uuid)).is_synced, true);
    assert.equal(received(cut.attempt_uuid), 1);
    assert.equal(received(legacy), 1);
    const sent = fake.sync.uploads().flatMap((u) => u.body.attempts);
    assert.deepEqual(sent.find((x) => x.attempt_uuid === cut.attempt_uuid).answers, [{ question_id: 1000, type: 'mcq', selected_option: 'A\uFFFD' }]);
    const old = sent.find((x) => x.attempt_uuid === legacy);
    assert.deepEqual([old.tab_switch_count, old.inactive_time, old.attempted_close], [0, 0, false]);
    assert.deepEqual(JSON.parse(sql(`SELECT is_synced FROM exam_attempts WHERE attempt_uuid = '${legacy}'`).toString()), [[1]]);
    assert.equal((await invoke(server, 'db_get_all_sync_queue', { limit: 500 })).filter((i) => i.attempt_uuid === legacy).length, 1);
  });

  it('rejected items fail, the batch is partial, and Retry Failed sends them on the next run', async () => {
    await header().getByRole('button', { name: 'Sync Center', exact: true }).click();
    await header().getByRole('menuitem', { name: /Sync & Transfer/ }).click();
    await centre().waitFor();
    const good = attempt({ student: 1 });
    const bad = attempt({ student: 3 });
    fake.sync.setMode('reject-some', [bad.attempt_uuid]);
    await save(good);
    await save(bad);
    await syncNowInCentre();
    const failed = await until('the rejected item failed', async () => {
      const item = await queueItem(bad.attempt_uuid);
      return item.status === 'failed' && item;
    });
    assert.match(failed.last_error, /is closed on the server/);
    assert.equal((await queueItem(good.attempt_uuid)).status, 'completed');
    const partial = (await batches()).find((b) => b.batch_uuid === failed.sync_batch_uuid);
    assert.equal(partial.status, 'partial');
    assert.ok(partial.items_failed >= 1);

    fake.sync.setMode('accept');
    await centre().getByRole('button', { name: 'Refresh Queue' }).click();
    await centre().getByRole('button', { name: /Retry Failed \(\d+\)/ }).click();
    await syncNowInCentre();
    await until('the retried item uploaded', async () => (await attemptRow(bad.attempt_uuid)).is_synced);
    assert.equal((await queueItem(bad.attempt_uuid)).status, 'completed');
  });

  for (const mode of ['401', '500']) {
    it(`answer ${mode}: the batch and the items fail with the reason, and the page says why`, async () => {
      fake.sync.setMode(mode);
      const a = attempt({ student: 2 });
      await save(a);
      const text = await syncNowInCentre();
      const reason = mode === '401' ? /Authentication required \(401\)/ : /Server returned HTTP 500: Database unavailable/;
      assert.match(text, reason);
      const item = await queueItem(a.attempt_uuid);
      assert.equal(item.status, 'failed');
      assert.match(item.last_error, reason);
      const batch = (await batches()).find((b) => b.batch_uuid === item.sync_batch_uuid);
      assert.equal(batch.status, 'failed');
      assert.equal(batch.items_failed, batch.items_count);
      assert.equal((await attemptRow(a.attempt_uuid)).is_synced, false);
      fake.sync.setMode('accept');
    });
  }

  it('a hanging server: the run ends at its time-out and no item stays processing', async () => {
    fake.sync.setMode('hang');
    const a = attempt({ student: 3 });
    await save(a);
    const started = Date.now();
    const text = await syncNowInCentre();
    assert.match(text, /timed out/);
    assert.ok(Date.now() - started < UPLOAD_TIMEOUT_MS + 15000);
    const item = await queueItem(a.attempt_uuid);
    assert.equal(item.status, 'failed');
    fake.sync.setMode('accept');
  });

  it('the essay half of a mixed exam is uploaded after its multiple-choice half; an exported attempt never is', async () => {
    const mcq = attempt({ student: 1, exam: 200, component: 'mcq', number: 1, uuid: 'att-e2e-mixed-1-200-1' });
    await save(mcq);
    await syncNowInCentre();
    await until('the mcq half uploaded', async () => (await attemptRow(mcq.attempt_uuid))?.is_synced);
    const essay = attempt({ student: 1, exam: 200, component: 'essay', number: 1, uuid: 'att-e2e-mixed-1-200-1-essay' });
    const exported = attempt({ student: 2, exam: 200, exported: true });
    await save(essay);
    await save(exported);
    await syncNowInCentre();
    await until('the essay half uploaded', async () => (await attemptRow(essay.attempt_uuid))?.is_synced);
    assert.equal(received(mcq.attempt_uuid), 1);
    assert.equal(received(essay.attempt_uuid), 1);
    const sent = fake.sync.uploads().flatMap((u) => u.body.attempts.map((x) => x.attempt_uuid));
    assert.equal(sent.includes(exported.attempt_uuid), false);
    const row = await attemptRow(exported.attempt_uuid);
    assert.equal(row.is_synced, false);
    assert.equal(row.is_exported, true);
  });

  it('Sync Now installs a newer deployment only when its bytes match the announced checksum and no exam runs', async () => {
    const next = buildSchool({ baseUrl: fake.url, students: 3 });
    next.exams.push({ ...next.exams[0], id: 501, title: 'Physics Final Paper' });
    const pkg = deploymentPackage(1, next);
    const current = () => invoke(server, 'db_get_current_deployment');

    fake.sync.setDeployment({ ...pkg, checksum: 'ab'.repeat(32) });
    assert.match(await syncNowInCentre(), /^Sync finished: .*\.$/);
    assert.equal(await current(), null, 'a package that does not match its checksum is not installed');
    assert.equal(fake.count('/api/cbt/download-deployment'), 1);

    fake.sync.setDeployment(pkg);
    const running = { ...attempt({ student: 3 }), completed_at: null, attempt_uuid: 'att-e2e-running' };
    await save(running);
    const deferred = await syncNowInCentre();
    assert.doesNotMatch(deferred, /Deployment updated/);
    assert.match(deferred, /^Sync finished/);
    assert.equal(fake.count('/api/cbt/download-deployment'), 1, 'nothing downloaded while an exam runs');
    assert.equal(await current(), null);
    const batch = (await batches())[0];
    assert.equal(batch.deployment_checked, true);
    assert.equal(batch.deployment_updated, false);

    await save({ ...running, completed_at: new Date().toISOString() });
    assert.match(await syncNowInCentre(), /\(Deployment updated to latest version\)$/);
    const installed = await current();
    assert.equal(installed.deployment_uuid, pkg.uuid);
    assert.equal(installed.deployment_version, 1);
    assert.equal((await batches())[0].deployment_updated, true);
    await header().getByRole('button', { name: 'Examinations', exact: true }).click();
    await page.getByRole('article', { name: 'Physics Final Paper' }).waitFor();
    await header().getByRole('button', { name: 'Sync Center', exact: true }).click();
    await header().getByRole('menuitem', { name: /Sync & Transfer/ }).click();
    await centre().waitFor();
  });

  it('the centre shows the counters, the queue and the batches the database holds', async () => {
    await centre().getByRole('button', { name: 'Refresh Queue' }).click();
    const stats = await invoke(server, 'db_get_sync_stats');
    const counter = (name) => centre().getByRole('group', { name }).locator('[data-counter]').innerText();
    assert.equal(Number(await counter('Synced to Cloud')), stats.completed_count);
    assert.equal(Number(await counter('Failed / Retry')), stats.failed_count);
    const queue = await invoke(server, 'db_get_all_sync_queue', { limit: 50 });
    const rows = centre().getByRole('table', { name: 'Queue items' }).locator('tbody tr');
    assert.deepEqual(await rows.evaluateAll((trs) => trs.map((tr) => tr.dataset.attemptUuid)), queue.map((i) => i.attempt_uuid));
    const statuses = await rows.evaluateAll((trs) => trs.map((tr) => tr.cells[3].innerText.trim()));
    assert.deepEqual(statuses, queue.map((i) => i.status));

    await centre().getByRole('tab', { name: /Sync Batch History/ }).click();
    const stored = await batches();
    const shown = centre().getByRole('table', { name: 'Batches' }).locator('tbody tr');
    const cells = await shown.evaluateAll((trs) => trs.map((tr) => [tr.dataset.batchUuid, tr.cells[1].innerText.trim(), Number(tr.cells[2].innerText)]));
    assert.deepEqual(cells, stored.slice(0, 20).map((b) => [b.batch_uuid, b.status, b.items_count]));
    assert.deepEqual(log.errors, []);
  });
});

// A candidate's submission ends before its upload does: the next person at the terminal may
// press Sync Now while that upload is still out.
describe('Sync Now while a candidate\'s upload is held', () => {
  let fake;
  let server;
  let browser;
  let page;
  let log;

  const header = () => page.locator('header.desktop-header-two-row');
  const syncButton = () => header().locator('.desktop-sync-btn');

  before(async () => {
    fake = await startFakeServer({ students: 1 });
    server = await startServer();
    await invoke(server, 'initialize_terminal', {
      terminalUuid: '7b2c3d4e-5f60-4a71-8b92-a3b4c5d6e7f8', terminalLabel: 'Hall PC 2', terminalLocation: 'Hall',
    });
    await invoke(server, 'db_save_sync_payload', { payloadJson: JSON.stringify(buildSchool({ baseUrl: fake.url, students: 1 })) });
    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    await useSchoolServer(page, fake.url);
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(server.url);
    await page.locator('#identifier').waitFor();
  });

  after(async () => {
    fake?.sync.setMode('accept');
    await browser?.close();
    await server?.stop();
    await fake?.stop();
  });

  it('says a synchronisation is running, not "Sync Failed", and shows how the held upload ended', async () => {
    fake.sync.setMode('hold');
    await submitSignIn(page, 'STD/2026/001', '4821');
    await page.getByRole('article', { name: 'Mathematics Mid-Term' }).getByRole('button', { name: 'Start Objectives (MCQ)' }).click();
    await page.getByRole('button', { name: '🚀 Start Examination' }).click();
    await page.getByRole('button', { name: 'Yes, Begin Test' }).click();
    await page.getByRole('radio', { name: /4/ }).click();
    await page.getByRole('button', { name: 'Submit Objectives' }).click();
    await page.getByRole('button', { name: 'Submit Anyway' }).click();
    await page.getByRole('button', { name: '🚀 Confirm & Submit' }).click();
    await until('the candidate\'s upload held by the server', () => fake.sync.held() === 1);
    const [mine] = (await invoke(server, 'db_get_attempts')).filter((a) => a.student_id === 1 && a.exam_id === 100);
    assert.ok(mine.completed_at && !mine.is_synced, 'stored, not uploaded yet');

    // The next person at the terminal.
    await page.getByRole('button', { name: '← Back to Assessments' }).first().click();
    await header().locator('.desktop-user-btn').click();
    await page.getByRole('menuitem', { name: /Log Out Session/ }).dispatchEvent('click');
    await submitSignIn(page, 'admin@hillcrest.test', 'admin-pass');
    await header().waitFor();
    assert.equal(fake.sync.held(), 1, 'the upload is still out');

    // Every face the button shows from the press on.
    await syncButton().evaluate((button) => {
      window.__syncFaces = [button.innerText.replace(/[^A-Za-z .]/g, '').trim()];
      new MutationObserver(() => window.__syncFaces.push(button.innerText.replace(/[^A-Za-z .]/g, '').trim()))
        .observe(button, { childList: true, subtree: true, characterData: true });
    });
    const faces = () => page.evaluate(() => [...new Set(window.__syncFaces)]);
    await syncButton().click();
    await until('the press shown on the button', async () => (await faces()).includes('Syncing...'));
    // The press reached the engine in the click's own task (no network before it): a later task
    // sees what it made of the refusal.
    await page.evaluate(() => new Promise((resolve) => { requestAnimationFrame(() => setTimeout(resolve, 0)); }));
    assert.equal(await syncButton().getAttribute('title'), 'Synchronization in progress...');
    assert.ok(!(await faces()).includes('Sync Failed'), `faces while the upload is held: ${await faces()}`);

    assert.equal(fake.sync.releaseHeld(), 1);
    await until('the outcome on the button', async () => (await faces()).some((f) => f === 'Synced' || f === 'Sync Failed'));
    assert.deepEqual((await faces()).filter((f) => f !== 'Sync Now'), ['Syncing...', 'Synced']);
    await until('the attempt uploaded', async () => (await invoke(server, 'db_get_attempts')).find((a) => a.attempt_uuid === mine.attempt_uuid).is_synced);
    assert.equal(fake.sync.received().get(mine.attempt_uuid), 1, 'uploaded once');
    assert.ok(!log.console.some((line) => line.includes('A synchronization is already in progress.') && line.startsWith('error')),
      log.console.join('\n'));
    assert.deepEqual(log.errors, []);
  });
});
