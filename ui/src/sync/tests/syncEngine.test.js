import { describe, expect, it, vi } from 'vitest';
import { ALREADY_RUNNING, SyncEngine } from '../syncEngineCore.js';
import { buildUploadedAttempt, NOT_ACKNOWLEDGED, readUploadAnswer, verdictFor } from '../uploadPlan.js';
import { handleSyncNow, runOptionsFor } from '../rootSync.js';

const ITEMS = [
  { attempt_uuid: 'att-a-1-100-mcq-1-x', student_id: 1, exam_id: 100, payload_json: '{"attempt_number":1,"answers":[]}' },
  { attempt_uuid: 'att-a-2-100-mcq-1-x', student_id: 2, exam_id: 100, payload_json: '{"attempt_number":1,"answers":[]}' },
  { attempt_uuid: 'att-a-3-100-essay-1-x', student_id: 3, exam_id: 100, payload_json: 'not json' },
];
const [A, B, C] = ITEMS.map((i) => i.attempt_uuid);

// A queue held in memory behind the command names the engine calls.
// `exported` holds the attempts that went out by USB: like the native store, taking their item
// for upload is refused. `afterRead`, when given, is awaited after the pending list is read
// and before it is answered, so a test can land an export in between.
function fakeStore({ items = ITEMS, refuseCompleted = [], afterRead } = {}) {
  const status = new Map(items.map((i) => [i.attempt_uuid, { status: 'pending', error: null }]));
  const exported = new Set();
  const calls = [];
  const batches = [];
  const invoke = vi.fn(async (name, args) => {
    calls.push([name, args]);
    switch (name) {
      case 'db_populate_sync_queue': return 0;
      case 'db_get_pending_sync_queue': {
        const list = items.filter((i) => ['pending', 'failed'].includes(status.get(i.attempt_uuid).status)).slice(0, args.limit);
        await afterRead?.();
        return list;
      }
      case 'db_record_sync_batch_start': batches.push({ uuid: args.batchUuid, status: 'in_progress', count: args.itemsCount }); return {};
      case 'db_record_sync_batch_finish': Object.assign(batches.find((b) => b.uuid === args.batchUuid) ?? {}, { finish: args }); return null;
      case 'db_update_sync_queue_item':
        if (args.status === 'processing' && exported.has(args.attemptUuid)) {
          status.set(args.attemptUuid, { status: 'exported', error: 'Exported to USB' });
          throw `CONFLICT: Attempt ${args.attemptUuid} is already exported to USB and cannot be uploaded.`;
        }
        if (args.status === 'completed' && refuseCompleted.includes(args.attemptUuid)) {
          throw `CONFLICT: Attempt ${args.attemptUuid} is already exported to USB and cannot be marked synced.`;
        }
        status.set(args.attemptUuid, { status: args.status, error: args.errorMessage });
        return null;
      case 'db_mark_attempt_synced': return null;
      case 'db_check_active_exam': return false;
      default: throw `Command ${name} not found`;
    }
  });
  return { invoke, status, exported, calls, batches };
}

function response(status, text, headers = {}) {
  return { status, statusText: '', headers: { get: (k) => headers[k.toLowerCase()] ?? null }, text: async () => text };
}

function engineWith(store, uploadAnswer, extra = {}) {
  const fetch = vi.fn(async (url, init) => {
    if (url.includes('/api/cbt/import-results')) return typeof uploadAnswer === 'function' ? uploadAnswer(init) : uploadAnswer;
    if (url.includes('/api/cbt/check-deployment')) return response(200, '{}');
    throw new TypeError('Failed to fetch');
  });
  const engine = new SyncEngine({
    invoke: store.invoke,
    fetch,
    getIdentity: async () => ({ terminal_uuid: 'term-1', terminal_label: 'Lab PC' }),
    checkNow: async () => ({ isOnline: true, isServerReachable: true, latencyMs: 3, lastCheckedAt: 0 }),
    syncSchoolDataLive: vi.fn(async () => ({ success: true, payload: { students: [] } })),
    installPackage: vi.fn(),
    getCurrentDeployment: async () => null,
    randomUUID: () => 'u1',
    sha256Hex: async () => '',
    ...extra,
  });
  return { engine, fetch: engine.deps.fetch };
}

const json = (body, status = 200) => response(status, JSON.stringify(body));
const states = (store) => ITEMS.map((i) => store.status.get(i.attempt_uuid).status);

describe('upload answer matrix', () => {
  const cases = [
    ['accepted list names two', json({ success: true, accepted_count: 2, accepted_attempts: [{ attempt_uuid: A }, { attempt_uuid: B }] }),
      ['completed', 'completed', 'pending'], 'partial', 1],
    ['errors only, success true', json({ success: true, errors: [{ attempt_uuid: B, error: 'Unknown exam' }] }),
      ['pending', 'failed', 'pending'], 'partial', 3],
    ['both lists', json({ accepted_count: 1, failed_count: 1, accepted_attempts: [{ attempt_uuid: A }], errors: [{ attempt_uuid: C }] }),
      ['completed', 'pending', 'failed'], 'partial', 2],
    ['neither list, success true', json({ success: true, imported: 3 }), ['completed', 'completed', 'completed'], 'completed', 0],
    ['neither list, success false', json({ success: false }), ['pending', 'pending', 'pending'], 'partial', 3],
    ['accepted list empty, success true', json({ success: true, accepted_attempts: [] }), ['pending', 'pending', 'pending'], 'partial', 3],
    ['lists inside data', json({ data: { accepted_attempts: [{ attempt_uuid: A }, { attempt_uuid: B }, { attempt_uuid: C }] } }),
      ['completed', 'completed', 'completed'], 'completed', 0],
    ['server failed count above local refusals', json({ success: true, failed_count: 5 }), ['completed', 'completed', 'completed'], 'partial', 5],
  ];
  it.each(cases)('%s', async (_name, answer, expected, batchStatus, itemsFailed) => {
    const store = fakeStore();
    const { engine } = engineWith(store, answer);
    const result = await engine.runSync('127.0.0.1:9', { autoUpgradeDeployments: false });
    expect(result.success).toBe(true);
    expect(states(store)).toEqual(expected);
    expect(store.batches[0].finish.status).toBe(batchStatus);
    expect(store.batches[0].finish.itemsFailed).toBe(itemsFailed);
    expect(result.items_failed).toBe(itemsFailed);
    const pending = ITEMS.filter((_, i) => expected[i] === 'pending');
    for (const item of pending) expect(store.status.get(item.attempt_uuid).error).toBe(NOT_ACKNOWLEDGED);
    if (expected[1] === 'failed') expect(store.status.get(B).error).toBe('Unknown exam');
    if (expected[2] === 'failed') expect(store.status.get(C).error).toBe('Server rejected attempt');
  });

  const failures = [
    ['401', json({ message: 'Unauthenticated.' }, 401), /^Authentication required \(401\)/],
    ['500 with a message', json({ message: 'Database offline' }, 500), /^Server returned HTTP 500: Database offline$/],
    ['500 JSON without message', json({ code: 7 }, 500), /^Server returned HTTP 500: \{"code":7\}$/],
    ['502 plain text', response(502, `<html>${'x'.repeat(400)}</html>`), /^Server returned HTTP 502: <html>x{144}$/],
    ['2xx body not JSON', response(200, '<html>oops</html>'), /not valid JSON/],
    ['dropped connection', () => { throw new TypeError('Failed to fetch'); }, /^Failed to fetch$/],
  ];
  it.each(failures)('%s fails the batch and every item with the error text', async (_name, answer, pattern) => {
    const store = fakeStore();
    const { engine } = engineWith(store, answer);
    const result = await engine.runSync('127.0.0.1:9', { autoUpgradeDeployments: false });
    expect(result.success).toBe(false);
    expect(result.message).toMatch(pattern);
    expect(result.error).toBe(result.message);
    expect(result.items_failed).toBe(3);
    expect(states(store)).toEqual(['failed', 'failed', 'failed']);
    for (const item of ITEMS) expect(store.status.get(item.attempt_uuid).error).toBe(result.message);
    expect(store.batches[0].finish).toMatchObject({ status: 'failed', itemsFailed: 3, errorMessage: result.message, deploymentUpdated: false });
  });

  it('a hung server ends the run at its time-out with no item left processing', async () => {
    const store = fakeStore();
    const { engine } = engineWith(store, (init) => new Promise((_r, reject) => {
      init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    }), { timeouts: () => ({ upload: 30 }) });
    const result = await engine.runSync('127.0.0.1:9', { autoUpgradeDeployments: false });
    expect(result.message).toBe('Request timed out after 0.03s');
    expect(states(store)).toEqual(['failed', 'failed', 'failed']);
    expect(engine.isSyncing).toBe(false);
  });

  it('an answer whose body never ends is timed out too', async () => {
    const store = fakeStore();
    const { engine } = engineWith(store, { status: 200, text: () => new Promise(() => {}) }, { timeouts: () => ({ upload: 30 }) });
    const result = await engine.runSync('127.0.0.1:9', { autoUpgradeDeployments: false });
    expect(result.success).toBe(false);
    expect(states(store)).toEqual(['failed', 'failed', 'failed']);
  });
});

describe('settling items', () => {
  it('an attempt exported during the run is reported failed with the store\'s text, not uploaded', async () => {
    const store = fakeStore({ refuseCompleted: [B] });
    const { engine } = engineWith(store, json({ success: true }));
    const result = await engine.runSync('x', { autoUpgradeDeployments: false });
    expect(states(store)).toEqual(['completed', 'failed', 'completed']);
    expect(store.status.get(B).error).toMatch(/^CONFLICT: Attempt .* already exported/);
    expect(store.calls.filter(([n, a]) => n === 'db_mark_attempt_synced' && a.attemptUuid === B)).toHaveLength(0);
    expect(result.items_failed).toBe(1);
    expect(store.batches[0].finish.status).toBe('partial');
  });

  it('an export landing between the queue read and the take leaves its attempts out of the upload', async () => {
    let landed;
    const exportDone = new Promise((resolve) => { landed = resolve; });
    let readDone;
    const readSeen = new Promise((resolve) => { readDone = resolve; });
    const store = fakeStore({ afterRead: () => { readDone(); return exportDone; } });
    let sent;
    const { engine } = engineWith(store, (init) => { sent = JSON.parse(init.body); return json({ success: true }); });
    const run = engine.runSync('x', { autoUpgradeDeployments: false });
    await readSeen;
    // The export writes A and C into an archive and marks them, while the run holds its list.
    store.exported.add(A);
    store.exported.add(C);
    landed();
    const result = await run;
    expect(result.success).toBe(true);
    expect(sent.attempts.map((a) => a.attempt_uuid)).toEqual([B]);
    expect(states(store)).toEqual(['exported', 'completed', 'exported']);
    expect(result).toMatchObject({ items_total: 1, items_failed: 0 });
    expect(store.batches[0]).toMatchObject({ count: 1, finish: expect.objectContaining({ status: 'completed' }) });
    const touched = store.calls.filter(([n, a]) => n !== 'db_get_pending_sync_queue' && [A, C].includes(a?.attemptUuid));
    expect(touched.map(([, a]) => a.status)).toEqual(['processing', 'processing']);
  });

  it('when every item was exported meanwhile nothing is sent', async () => {
    const store = fakeStore({ afterRead: () => { for (const i of ITEMS) store.exported.add(i.attempt_uuid); } });
    const { engine, fetch } = engineWith(store, json({ success: true }));
    const result = await engine.runSync('x', { autoUpgradeDeployments: false });
    expect(result).toMatchObject({ success: true, items_total: 0, items_failed: 0 });
    expect(fetch.mock.calls.filter(([u]) => u.includes('import-results'))).toHaveLength(0);
    expect(states(store)).toEqual(['exported', 'exported', 'exported']);
  });

  it('a take that fails for another reason still fails the run', async () => {
    const store = fakeStore();
    const inner = store.invoke.getMockImplementation();
    store.invoke.mockImplementation(async (name, args) => {
      if (name === 'db_update_sync_queue_item' && args.status === 'processing' && args.attemptUuid === B) {
        throw 'DATABASE ERROR: update queue processing: disk I/O error';
      }
      return inner(name, args);
    });
    const { engine, fetch } = engineWith(store, json({ success: true }));
    const result = await engine.runSync('x', { autoUpgradeDeployments: false });
    expect(result.success).toBe(false);
    expect(fetch.mock.calls.filter(([u]) => u.includes('import-results'))).toHaveLength(0);
    expect(states(store)).toEqual(['failed', 'pending', 'pending']);
  });

  it.each([
    ['acknowledged with a component suffix matches the bare local identifier', 'att-7-mcq', 'att-7', 'completed'],
    ['acknowledged with essay suffix', 'att-7-essay', 'att-7', 'completed'],
    ['a local identifier with the suffix needs the same text', 'att-7', 'att-7-mcq', 'pending'],
    ['exact match', 'att-7-mcq', 'att-7-mcq', 'completed'],
  ])('%s', (_name, acked, local, expected) => {
    const answer = readUploadAnswer({ accepted_attempts: [{ attempt_uuid: acked }] });
    expect(verdictFor({ attempt_uuid: local }, answer).status).toBe(expected);
  });

  it('a rejection of the suffixed form reaches the bare identifier', () => {
    const answer = readUploadAnswer({ accepted_attempts: [{ attempt_uuid: 'att-9-mcq' }], errors: [{ attempt_uuid: 'att-9-essay', error: 'bad' }] });
    expect(verdictFor({ attempt_uuid: 'att-9' }, answer)).toEqual({ status: 'failed', error: 'bad' });
  });

  it('marks completed items uploaded by their own identifier and sends the body in queue order', async () => {
    const store = fakeStore();
    let sent;
    const { engine } = engineWith(store, (init) => { sent = init; return json({ success: true }); });
    await engine.runSync('localhost:8000', { token: ' tok ', schoolId: 41, autoUpgradeDeployments: false, pullRoster: false });
    const body = JSON.parse(sent.body);
    expect(Object.keys(body)).toEqual(['sync_batch_uuid', 'terminal_uuid', 'device_identifier', 'device_label', 'app_version', 'school_id', 'attempts']);
    expect(body.sync_batch_uuid).toBe('sb-u1');
    expect(body.attempts.map((a) => a.attempt_uuid)).toEqual([A, B, C]);
    expect(sent.headers).toMatchObject({ Authorization: 'Bearer tok', 'X-School-Id': '41', 'X-Terminal-Uuid': 'term-1', 'X-Device-Label': 'Lab PC' });
    const marks = store.calls.filter(([n]) => n === 'db_mark_attempt_synced').map(([, a]) => a);
    expect(marks).toEqual(ITEMS.map((i) => ({ studentId: i.student_id, examId: i.exam_id, attemptNumber: null, attemptUuid: i.attempt_uuid })));
  });

  it('with nothing pending records and completes an empty batch without calling the server', async () => {
    const store = fakeStore({ items: [] });
    const { engine, fetch } = engineWith(store, json({}));
    const result = await engine.runSync('x', { autoUpgradeDeployments: false });
    expect(result).toMatchObject({ success: true, items_total: 0, message: 'Sync finished: 0 attempt(s) uploaded, sync completed.' });
    expect(store.batches).toEqual([expect.objectContaining({ count: 0, finish: expect.objectContaining({ status: 'completed' }) })]);
    expect(fetch.mock.calls.filter(([u]) => u.includes('import-results'))).toHaveLength(0);
  });

  it('an unreachable server fails before any batch is started', async () => {
    const store = fakeStore();
    const { engine } = engineWith(store, json({}), { checkNow: async () => ({ isOnline: false, errorMessage: 'down' }) });
    const result = await engine.runSync('srv', {});
    expect(result.message).toBe('Cannot reach server at srv: down');
    expect(store.batches).toHaveLength(0);
    expect(states(store)).toEqual(['pending', 'pending', 'pending']);
  });
});

describe('uploaded attempt', () => {
  it('takes behaviour from the nested object first, then the flat member, then defaults', () => {
    const item = {
      attempt_uuid: 'u', student_id: 1, exam_id: 2, terminal_uuid: '', deployment_uuid: 'd', deployment_version: 3,
      payload_json: JSON.stringify({
        session_id: 5, term: '', attempt_number: 0, type: 'essay', started_at: 's', completed_at: 'c', answers: [{ q: 1 }],
        behavior: { tab_switch_count: 2 }, inactive_time: 9, cheat_status: '', admin_notes: '',
      }),
    };
    const out = buildUploadedAttempt(item, 'term-x');
    expect(out).toMatchObject({
      session_id: 5, attempt_number: 1, type: 'essay', component_type: 'essay', terminal_uuid: 'term-x',
      responses: [{ q: 1 }], tab_switch_count: 2, inactive_time: 9, attempted_navigation: false, cheat_status: 'cleared', admin_notes: null,
    });
    expect('term' in out).toBe(false);
    expect(out.behavior).toEqual({ tab_switch_count: 2, inactive_time: 9, attempted_navigation: false, attempted_close: false, cheat_status: 'cleared', admin_notes: null });
  });

  it.each([
    ['a text that is not JSON travels as that text', 'not json {', 'not json {'],
    ['a list travels as it is', [{ q: 1 }], [{ q: 1 }]],
    ['no answers at all is an empty list', null, []],
  ])('answers: %s', (_name, answers, expected) => {
    const item = { attempt_uuid: 'u', student_id: 1, exam_id: 2, payload_json: JSON.stringify({ attempt_number: 1, answers }) };
    const out = buildUploadedAttempt(item, 'term-x');
    expect(out.answers).toEqual(expected);
    expect(out.responses).toEqual(expected);
  });
});

describe('single-run guard', () => {
  it('a second run during a run is refused without touching the queue', async () => {
    const store = fakeStore();
    let release;
    const { engine } = engineWith(store, () => new Promise((resolve) => { release = () => resolve(json({ success: true })); }));
    const first = engine.runSync('x', { autoUpgradeDeployments: false });
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    const callsBefore = store.calls.length;
    const second = await engine.runSync('x', {});
    expect(second).toMatchObject({ success: false, batch_uuid: '', items_total: 0, message: ALREADY_RUNNING });
    expect(store.calls.length).toBe(callsBefore);
    release();
    expect((await first).success).toBe(true);
    expect((await engine.runSync('x', { autoUpgradeDeployments: false })).success).toBe(true);
  });

  // A candidate's upload outlived the submission; staff press Sync Now while it is held.
  it.each([
    ['accepted', json({ success: true, accepted_count: 3, accepted_attempts: ITEMS.map((i) => ({ attempt_uuid: i.attempt_uuid })) }), null],
    ['refused', json({ message: 'Database unavailable' }, 500), /Database unavailable/],
  ])('Sync Now during a held upload waits for it and answers its outcome (%s)', async (_name, answer, failure) => {
    const store = fakeStore();
    let release;
    const { engine } = engineWith(store, () => new Promise((resolve) => { release = () => resolve(answer); }));
    const upload = engine.runSync('x', runOptionsFor('submission', { schoolId: 41 }));
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    const progress = [];
    const ctx = {
      get: () => ({ isOnline: true, schoolData: { school: { id: 41 } }, currentUser: { role: 'admin', token: 'tok' } }),
      ensureAuthToken: async () => 'tok',
      serverBase: () => 'x',
      engine,
      refreshAttempts: vi.fn(async () => {}),
      invoke: vi.fn(async () => null),
      fetchDashboardData: vi.fn(async () => {}),
    };
    let settled = false;
    const press = handleSyncNow(ctx, { onProgress: (text) => progress.push(text) });
    press.then(() => { settled = true; }, () => { settled = true; });
    await vi.waitFor(() => expect(progress).toContain(ALREADY_RUNNING));
    expect(settled).toBe(false);
    expect(engine.getState().isSyncing).toBe(true);
    const callsBefore = store.calls.length;
    release();
    const outcome = await upload;
    if (failure) {
      await expect(press).rejects.toThrow(failure);
      expect(outcome.success).toBe(false);
    } else {
      await expect(press).resolves.toEqual({ success: true, message: outcome.message });
      expect(ctx.refreshAttempts).toHaveBeenCalled();
    }
    // The press ran nothing of its own: one upload, no second batch.
    expect(store.calls.slice(callsBefore).filter(([name]) => name === 'db_record_sync_batch_start')).toEqual([]);
  });

  it('is released after a failed run', async () => {
    const store = fakeStore();
    const { engine } = engineWith(store, json({}, 500));
    expect((await engine.runSync('x', {})).success).toBe(false);
    expect(engine.getState().isSyncing).toBe(false);
  });
});

describe('roster pull and deployment upgrade', () => {
  it.each([
    [{ token: 'tok' }, true],
    [{ token: 'tok', pullRoster: true }, true],
    [{ token: 'tok', pullRoster: false }, false],
    [{ token: 'tok', userRole: 'student', pullRoster: true }, false],
    [{ token: 'null' }, false],
    [{ token: '   ' }, false],
    [{}, false],
  ])('options %j pull the roster: %s', async (options, pulls) => {
    const store = fakeStore({ items: [] });
    const { engine } = engineWith(store, json({}));
    const result = await engine.runSync('x', { ...options, autoUpgradeDeployments: false });
    expect(engine.deps.syncSchoolDataLive).toHaveBeenCalledTimes(pulls ? 1 : 0);
    expect(Boolean(result.payload)).toBe(pulls);
  });

  function deploymentFetch(packageBytes, announced) {
    return vi.fn(async (url) => {
      if (url.includes('check-deployment')) {
        return json({ deployment: { deployment_version: 3, deployment_uuid: 'dep-3abcdefgh', package_checksum: announced } });
      }
      if (url.includes('download-deployment/dep-3abcdefgh')) {
        return { status: 200, headers: { get: () => String(packageBytes.length) }, arrayBuffer: async () => packageBytes.buffer };
      }
      if (url.includes('import-results')) return json({ success: true });
      throw new TypeError('Failed to fetch');
    });
  }

  it.each([
    ['matching checksum installs', 'ab'.repeat(32), true],
    ['mismatching checksum is refused', 'cd'.repeat(32), false],
    ['no announced checksum is refused', undefined, false],
  ])('%s', async (_name, announced, installs) => {
    const store = fakeStore({ items: [] });
    const installPackage = vi.fn(async () => ({ success: true, message: 'Deployment Version 3 successfully installed and activated.' }));
    const { engine } = engineWith(store, json({}), {
      fetch: deploymentFetch(new Uint8Array([1, 2, 3]), announced),
      getCurrentDeployment: async () => JSON.stringify({ deployment_version: 2, deployment_uuid: 'dep-2' }),
      sha256Hex: async () => 'AB'.repeat(32),
      installPackage,
    });
    const result = await engine.runSync('x', {});
    expect(result.success).toBe(true);
    expect(result.deployment_checked).toBe(true);
    expect(result.deployment_updated).toBe(installs);
    expect(installPackage).toHaveBeenCalledTimes(installs ? 1 : 0);
    if (installs) expect(installPackage).toHaveBeenCalledWith(new Uint8Array([1, 2, 3]), null, 'online-deploy-dep-3abc.tavrin');
    expect(result.message.endsWith('(Deployment updated to latest version)')).toBe(installs);
  });

  it('defers the upgrade while an exam is active and the run still succeeds', async () => {
    const store = fakeStore({ items: [] });
    const base = store.invoke;
    store.invoke = vi.fn(async (n, a) => (n === 'db_check_active_exam' ? true : base(n, a)));
    const installPackage = vi.fn();
    const progress = [];
    const fetch = deploymentFetch(new Uint8Array([1]), 'ab'.repeat(32));
    const { engine } = engineWith(store, json({}), { fetch, installPackage });
    const result = await engine.runSync('x', { onProgress: (t) => progress.push(t) });
    expect(result).toMatchObject({ success: true, deployment_checked: true, deployment_updated: false });
    expect(installPackage).not.toHaveBeenCalled();
    expect(progress).toContain('Active exam in progress; package update deferred.');
    expect(fetch.mock.calls.some(([u]) => u.includes('download-deployment'))).toBe(false);
  });

  it.each([
    ['newer version', { deployment_version: 4, deployment_uuid: 'd4' }, 3, true],
    ['same version', { deployment_version: 3, deployment_uuid: 'd3' }, 3, false],
    ['newer without identifier', { deployment_version: 9 }, 3, false],
    ['nothing installed', { deployment: { deployment_version: 1, deployment_uuid: 'd1' } }, null, true],
  ])('deployment check: %s', async (_name, answer, installed, hasUpdate) => {
    const { engine, fetch } = engineWith(fakeStore(), json({}), {
      fetch: vi.fn(async () => json(answer)),
      getCurrentDeployment: async () => (installed === null ? null : { deployment_version: installed, deployment_uuid: 'cur' }),
    });
    const check = await engine.checkDeploymentUpdate('x', 41, 'tok');
    expect(check.has_update).toBe(hasUpdate);
    const url = fetch.mock.calls[0][0];
    expect(url).toContain('school_id=41');
    expect(url.includes('current_uuid=cur')).toBe(installed !== null);
  });

  it('a download that stops moving gives up and installs nothing', async () => {
    const installPackage = vi.fn();
    const stalled = { status: 200, headers: { get: () => null }, body: { getReader: () => ({ read: () => new Promise(() => {}), cancel: async () => {} }) } };
    const { engine } = engineWith(fakeStore(), json({}), {
      fetch: vi.fn(async () => stalled), installPackage, sha256Hex: async () => 'ab'.repeat(32), timeouts: () => ({ downloadIdle: 20 }),
    });
    const result = await engine.downloadAndInstallDeployment('x', 'd', 't', null, null, 'ab'.repeat(32));
    expect(result.success).toBe(false);
    expect(result.message).toMatch(/timed out/);
    expect(installPackage).not.toHaveBeenCalled();
  });
});
