// Staff workspaces in the real page: an administrator with a stored school moves through every
// tab at three window widths, finds a student and an exam with Ctrl+K, fetches attempts from the
// school server (stored as uploaded, kept across a restart) and opens a question whose markup
// carries a script; an invigilator watches a candidate's live status and pushes an unsent
// attempt to the server.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer, request } from 'node:http';
import { invokeOk as invoke, launchBrowser, restartServer, startServer, submitSignIn, watchPage } from '../harness.mjs';
import { startFakeServer } from '../fake-server/server.mjs';
import { buildSchool } from '../fake-server/school.mjs';

const HOSTILE = '<p>Safe text</p><script>window.__ran = 1</script><img src="x" onerror="window.__ran = 2">';
const LONG_TITLE = 'Basic Technology Continuous Assessment for Junior Secondary School Three, Second Term Practical Paper';

function schoolPayload(baseUrl) {
  const data = buildSchool({ baseUrl, students: 3 });
  data.exams.push({
    id: 200, title: 'Science Quiz', subject_name: 'Mathematics', subject_id: 11, question_types: 'mcq', status: 'active',
    duration: 20, attempt_limit: 1, show_result: true, class_ids: [3], mcq_num_questions: 1, num_questions: 1,
  });
  data.mcq_questions.push({ id: 2000, assessment_id: 200, question: HOSTILE, correct_answer: 'A', options: ['Yes', 'No'], marks: 1 });
  data.exams.push({
    id: 300, title: LONG_TITLE, subject_name: 'Basic Technology', subject_id: 11, question_types: 'mcq', status: 'active',
    duration: 40, attempt_limit: 1, show_result: false, class_ids: [3], mcq_num_questions: 0, num_questions: 0,
  });
  return data;
}

const SERVER_ATTEMPTS = [
  {
    student_id: 2, exam_id: 100, attempt_number: 1, attempt_uuid: 'att-server-2-100', component_type: 'mcq',
    started_at: '2026-02-02T09:00:00Z', completed_at: '2026-02-02T09:20:00Z', answers: [{ question_id: 1000, selected_option: 'B' }],
  },
  {
    student_id: 3, assessment_id: 100, attempt_number: 1, attempt_uuid: 'att-server-3-100', type: 'mcq',
    started_at: '2026-02-02T09:00:00Z', completed_at: '2026-02-02T09:25:00Z', responses: [{ question_id: 1000, selected_option: 'A' }],
  },
];

// In front of the shared fake server: answers the attempt fetch, the school pull with this
// test's school and an empty dashboard roster, and hands everything else on.
async function startFront(fake) {
  let url = '';
  let dashboard = { data: { assigned_exams: [] } };
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const json = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
      res.end(JSON.stringify(body));
    };
    const staff = req.headers.authorization === 'Bearer tok-admin-7' || req.headers.authorization === 'Bearer tok-teacher-8';
    if (req.method !== 'OPTIONS' && path === '/api/cbt/fetch-attempts') {
      return staff ? json(200, { success: true, attempts: SERVER_ATTEMPTS }) : json(401, { success: false, message: 'Unauthenticated.' });
    }
    if (req.method !== 'OPTIONS' && path === '/api/cbt/sync') {
      const payload = Buffer.from(JSON.stringify(schoolPayload(url))).toString('base64');
      return json(200, { success: true, message: 'Payload ready', data: { payload_base64: payload } });
    }
    if (req.method !== 'OPTIONS' && path === '/api/cbt/dashboard') return json(200, dashboard);
    const upstream = request(`${fake.url}${req.url}`, { method: req.method, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on('error', () => json(502, { message: 'upstream down' }));
    req.pipe(upstream);
    return undefined;
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    setDashboard: (next) => { dashboard = next; },
    stop: () => new Promise((resolve) => { server.close(() => resolve()); server.closeAllConnections?.(); }),
  };
}

describe('staff workspaces', () => {
  let fake;
  let front;
  let server;
  let browser;
  let page;
  let log;

  const header = () => page.locator('header.desktop-header-two-row');
  const navButton = (name) => header().getByRole('button', { name, exact: true });

  async function signIn(identifier, password) {
    await submitSignIn(page, identifier, password);
    await header().waitFor();
  }

  async function signOut() {
    await header().locator('.desktop-user-btn').click();
    await page.getByRole('menuitem', { name: /Log Out Session/ }).click();
    await page.locator('#identifier').waitFor();
  }

  async function openTab(width, tab) {
    const menus = {
      students: width < 1000 ? ['More', /Students Directory/] : ['Students'],
      // The Results button's name carries the count badge while attempts wait for transfer.
      attempts_tab: width < 1000 ? ['More', /Results & Grading/] : [/^Results\b/, /Results & Provisional Grading/],
      instructions: width < 1180 ? ['More', /Help/] : ['Help'],
      dashboard: ['Home'],
      exams: ['Examinations'],
    }[tab];
    await navButton(menus[0]).click();
    if (menus[1]) await header().getByRole('menuitem', { name: menus[1] }).click();
  }

  before(async () => {
    fake = await startFakeServer({ students: 3 });
    front = await startFront(fake);
    server = await startServer();
    await invoke(server, 'initialize_terminal', {
      terminalUuid: '3f2b9c1e-8a4d-4e6f-9b2a-1c3d5e7f9a0b', terminalLabel: 'Lab B - PC 02', terminalLocation: 'ICT Lab B',
    });
    await invoke(server, 'db_save_sync_payload', { payloadJson: JSON.stringify(schoolPayload(front.url)) });
    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    await page.addInitScript((url) => localStorage.setItem('tavrin_dev_api_url', url), front.url);
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(server.url);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await front?.stop();
    await fake?.stop();
  });

  it('an administrator reaches every tab at 1280, 1100 and 950 pixels', async () => {
    await signIn('admin@hillcrest.test', 'admin-pass');
    const marks = {
      dashboard: page.getByRole('heading', { name: 'CBT Administrator Workspace' }),
      exams: page.getByRole('article', { name: 'Mathematics Mid-Term' }),
      students: page.getByRole('columnheader', { name: 'Roll / Reg Number' }),
      attempts_tab: page.getByRole('button', { name: /Fetch Cloud/ }),
      instructions: page.getByRole('heading', { name: 'Tavrin CBT Help Center' }),
    };
    for (const width of [1280, 1100, 950]) {
      await page.setViewportSize({ width, height: 820 });
      // The header re-reads the width on the resize event, a moment after the viewport changes.
      await navButton('More').waitFor({ state: width < 1180 ? 'visible' : 'detached' });
      // The deployment tab is the Sync Center menu's screen; narrow windows reach it under More.
      assert.equal(await navButton('Sync Center').count(), width < 1180 ? 0 : 1, `Sync Center menu at ${width}`);
      // The user menu is drawn above the second header row: what lies under the middle of
      // "Log Out Session" is that entry itself, not the search row or its quick-jump buttons.
      await header().locator('.desktop-user-btn').click();
      const logout = page.getByRole('menuitem', { name: /Log Out Session/ });
      const box = await logout.boundingBox();
      const hit = await page.evaluate(
        ({ x, y }) => document.elementFromPoint(x, y)?.closest('[role="menuitem"]')?.textContent ?? null,
        { x: box.x + box.width / 2, y: box.y + box.height / 2 },
      );
      assert.match(hit ?? '', /^Log Out Session/, `the logout entry is on top at ${width}`);
      await page.keyboard.press('Escape');
      await logout.waitFor({ state: 'detached' });
      for (const tab of ['exams', 'students', 'attempts_tab', 'instructions', 'dashboard']) {
        await openTab(width, tab);
        await marks[tab].waitFor();
      }
    }
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  it('Ctrl+K finds a student and an exam', async () => {
    const search = page.getByLabel('Desktop application search');
    await page.keyboard.press('Control+k');
    assert.equal(await search.evaluate((el) => el === document.activeElement), true);
    await search.fill('ada');
    await page.locator('.desktop-global-search-dropdown').getByRole('option', { name: /Ada Obi/ }).click();
    const sheet = page.getByRole('dialog', { name: 'Student profile' });
    await sheet.getByText('Examination Attempt History (0)').waitFor();
    await sheet.getByRole('button', { name: 'Close Profile' }).click();

    await navButton('Home').click();
    await page.keyboard.press('Control+k');
    await search.fill('mid-term');
    await page.locator('.desktop-global-search-dropdown').getByRole('option', { name: /Mathematics Mid-Term/ }).click();
    await page.getByRole('article', { name: 'Mathematics Mid-Term' }).waitFor();
    assert.equal(await page.getByRole('article').count(), 1);
    assert.equal(await search.inputValue(), 'Mathematics Mid-Term');
  });

  it('shows a question with a script and an onerror attribute without running them', async () => {
    await page.getByLabel('Desktop application search').fill('');
    const card = page.getByRole('article', { name: 'Science Quiz' });
    await card.getByRole('button', { name: 'Browse Qs' }).click();
    const dialog = page.getByRole('dialog', { name: 'Question browser' });
    await dialog.getByText('Safe text').waitFor();
    assert.equal(await dialog.locator('script').count(), 0);
    assert.equal(await dialog.locator('[onerror]').count(), 0);
    // The picture's address does not load; once the browser has given up on it, an
    // onerror handler would have run.
    await dialog.locator('img').evaluate((img) => img.complete || new Promise((resolve) => {
      img.addEventListener('error', resolve, { once: true });
      img.addEventListener('load', resolve, { once: true });
    }));
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
  });

  it('fetched attempts are stored as uploaded and survive a restart', async () => {
    await openTab(1280, 'attempts_tab');
    await page.getByRole('button', { name: /Fetch Cloud/ }).click();
    await page.getByText('Successfully fetched and merged 2 student attempts.').waitFor();
    const check = async () => {
      const stored = await invoke(server, 'db_get_attempts');
      const list = typeof stored === 'string' ? JSON.parse(stored) : stored;
      const byStudent = Object.fromEntries(list.map((a) => [a.student_id, a]));
      for (const id of [2, 3]) {
        assert.ok(byStudent[id], `attempt of student ${id}`);
        assert.equal(Boolean(byStudent[id].is_synced), true);
        assert.equal(Boolean(byStudent[id].is_exported), false);
      }
    };
    await check();
    server = await restartServer(server);
    await check();
    await page.goto(server.url);
    await page.locator('#identifier').waitFor();
  });

  it('an invigilator sees the roster of an exam with a candidate\'s live status', async () => {
    const started = new Date(Date.now() - 5 * 60000).toISOString();
    await invoke(server, 'db_save_attempt', {
      attemptJson: JSON.stringify({
        student_id: 1, exam_id: 100, attempt_number: 1, component_type: 'mcq', type: 'mcq',
        started_at: started, completed_at: null, answers: [], is_synced: false,
        tab_switch_count: 2, inactive_time: 0, attempted_navigation: false, attempted_close: false,
      }),
    });
    await page.reload();
    await signIn('tola@hillcrest.test', 'teach-pass');
    await page.getByRole('heading', { name: 'Live Monitoring Feed' }).waitFor();
    const roster = page.getByRole('table', { name: 'Live roster' });
    const ada = roster.getByRole('row', { name: /Ada Obi/ });
    await ada.waitFor();
    assert.match(await ada.innerText(), /In Progress/);
    assert.match(await ada.innerText(), /(25|24) mins remaining/);
    assert.match(await ada.innerText(), /2 tab switch\(es\)/);
    assert.match(await roster.getByRole('row', { name: /Ben Eze/ }).innerText(), /Submitted/);

    // A long exam title in the header's feed menu gives way at narrow windows: the remaining
    // menu items and the user button stay inside the window and take real clicks.
    await header().getByRole('button', { name: /^Mathematics Mid-Term/ }).click();
    await header().getByRole('menuitem', { name: new RegExp(LONG_TITLE) }).click();
    await page.getByRole('heading', { name: LONG_TITLE }).waitFor();
    // The exam card's status filters are all secondary buttons; the current one is primary too.
    const filters = page.locator('main').getByRole('button', { name: /^(All|Not Started|In Progress|Submitted) \(\d+\)$/ });
    assert.deepEqual(await filters.evaluateAll((list) => list.map((b) => [b.classList.contains('btn-secondary'), b.classList.contains('btn-primary')])),
      [[true, true], [true, false], [true, false], [true, false]]);
    // At 1024 pixels the exam title in the header keeps a readable stretch; the terminal name gives way.
    await page.setViewportSize({ width: 1024, height: 760 });
    await page.waitForFunction(() => window.innerWidth === 1024
      && document.querySelector('.desktop-exam-feed-title').getBoundingClientRect().width >= 100
      && document.querySelector('.desktop-user-btn').getBoundingClientRect().right <= 1024);
    for (const width of [1100, 900]) {
      await page.setViewportSize({ width, height: 760 });
      await page.waitForFunction((w) => window.innerWidth === w, width);
      await page.waitForFunction((w) => {
        const user = document.querySelector('.desktop-user-btn').getBoundingClientRect();
        return user.right <= w && user.left > 0;
      }, width);
      // Below 1180 pixels the invigilator's Students, results and help sit under "More".
      await navButton('More').click();
      await header().getByRole('menuitem', { name: 'Help Guide' }).click();
      await page.getByRole('heading', { name: 'Operational Help & Handbook' }).waitFor();
      await navButton('Live Monitoring').click();
      await page.getByRole('heading', { name: 'Live Monitoring Feed' }).waitFor();
    }
    await page.setViewportSize({ width: 1280, height: 820 });
    await signOut();
    assert.deepEqual(log.errors, []);
  });
  it('an invigilator\'s Push Cloud uploads the one unsent attempt and says so', async () => {
    const now = Date.now();
    // A candidate still sitting another exam keeps the background upload waiting, so only the
    // button can have sent the attempt.
    await invoke(server, 'db_save_attempt', {
      attemptJson: JSON.stringify({
        student_id: 3, exam_id: 300, attempt_number: 1, attempt_uuid: 'att-running-3-300', component_type: 'mcq', type: 'mcq',
        started_at: new Date(now).toISOString(), completed_at: null, answers: [], is_synced: false,
        tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
      }),
    });
    await invoke(server, 'db_save_attempt', {
      attemptJson: JSON.stringify({
        student_id: 3, exam_id: 200, attempt_number: 1, attempt_uuid: 'att-push-3-200', component_type: 'mcq', type: 'mcq',
        started_at: new Date(now - 600000).toISOString(), completed_at: new Date(now - 300000).toISOString(),
        answers: [{ question_id: 2000, type: 'mcq', selected_option: '0' }], is_synced: false,
        tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
      }),
    });
    fake.sync.reset();
    await page.reload();
    await signIn('tola@hillcrest.test', 'teach-pass');
    await navButton('AI Marking & Results').click();
    await page.getByRole('button', { name: '📤 Push Cloud' }).click();
    await page.locator('.swal2-toast.swal2-icon-success').waitFor();
    assert.equal(fake.sync.received().get('att-push-3-200'), 1, 'the attempt reached the server once');
    assert.equal(fake.sync.received().has('att-running-3-300'), false, 'the running attempt stayed here');
    const stored = await invoke(server, 'db_get_attempts');
    const pushed = (typeof stored === 'string' ? JSON.parse(stored) : stored).find((a) => a.attempt_uuid === 'att-push-3-200');
    assert.ok(pushed.is_synced, 'the attempt is marked uploaded');
    await signOut();
  });

  it('the server roster of one sign-in is gone after logout', async () => {
    front.setDashboard({
      data: { assigned_exams: [{ exam_id: 100, students: [{ student_id: 99, name: 'Server Roster Only', status: 'in_progress', time_remaining: 7 }] }] },
    });
    try {
      await page.reload();
      await signIn('tola@hillcrest.test', 'teach-pass');
      const roster = page.getByRole('table', { name: 'Live roster' });
      await roster.getByRole('row', { name: /Server Roster Only/ }).waitFor();
      await signOut();

      // The next sign-in fetches no roster (the server refuses it), so only the stored class list
      // may show: never the previous user's server roster.
      await fake.setMode('500');
      await signIn('tola@hillcrest.test', 'teach-pass');
      await roster.getByRole('row', { name: /Ada Obi/ }).waitFor();
      assert.equal(await roster.getByRole('row', { name: /Server Roster Only/ }).count(), 0);
      await signOut();
    } finally {
      await fake.setMode('up');
      front.setDashboard({ data: { assigned_exams: [] } });
    }
  });
});
