import { describe, expect, it, vi } from 'vitest';
import {
  CANDIDATE_REFUSAL, OFFLINE_TEXT, runBackgroundSync, buildResultsExportFile, handleExportResultsCloud, handleSyncNow,
  runOptionsFor, uploadAfterSubmission,
} from '../rootSync.js';
import { toPageAttempt } from '../../frame/attempts.js';

function ctxWith(state = {}, engineResult = { success: true, message: 'Sync finished: 1 attempt(s) uploaded, sync completed.', items_accepted: 1 }) {
  let current = {
    isOnline: true,
    config: { device_label: 'Lab PC', sync_logs: [] },
    schoolData: { school: { id: 41 } },
    attempts: [],
    currentUser: { id: 7, role: 'admin', token: 'tok' },
    lastAuthError: null,
    ...state,
  };
  const invoke = vi.fn(async (name) => (name === 'db_get_config' ? '' : null));
  return {
    get: () => current,
    update: (patch) => { current = { ...current, ...(typeof patch === 'function' ? patch(current) : patch) }; },
    invoke,
    now: () => new Date('2026-03-01T10:00:00.000Z'),
    serverBase: () => 'http://127.0.0.1:9',
    refreshAttempts: vi.fn(async () => {}),
    fetchDashboardData: vi.fn(async () => {}),
    ensureAuthToken: vi.fn(async () => current.currentUser?.token ?? null),
    recoverAuthToken: vi.fn(async () => null),
    alert: vi.fn(),
    engine: {
      runSync: vi.fn(async () => engineResult),
      checkActiveExam: vi.fn(async () => false),
      getPendingQueue: vi.fn(async () => []),
    },
  };
}

describe('options each caller passes', () => {
  it.each([
    ['syncNow', { token: 't', schoolId: 4, userRole: 'admin' }, { token: 't', schoolId: 4, autoUpgradeDeployments: true }],
    ['exportCloud', { token: 't', schoolId: 4 }, { token: 't', schoolId: 4, autoUpgradeDeployments: false }],
    ['submission', { token: null, schoolId: 4 }, { schoolId: 4, autoUpgradeDeployments: false, pullRoster: false, userRole: 'student' }],
    ['submission', { token: 't', schoolId: 4, userRole: 'teacher' }, { token: 't', autoUpgradeDeployments: false, pullRoster: false, userRole: 'teacher' }],
    ['background', { token: 't', schoolId: 4, userRole: 'admin' }, { token: 't', autoUpgradeDeployments: false, pullRoster: false, userRole: 'admin' }],
  ])('%s %j', (caller, input, expected) => {
    const options = runOptionsFor(caller, input);
    expect(options).toMatchObject(expected);
    if (caller === 'syncNow' || caller === 'exportCloud') expect(options.pullRoster).toBeUndefined();
  });
});

describe('handleSyncNow', () => {
  it.each([
    ['offline', { isOnline: false }, null, OFFLINE_TEXT],
    ['no token and no school', { schoolData: null, lastAuthError: null, currentUser: { role: 'admin' } }, null, 'Cloud authentication required. Please sign in with your school account.'],
    ['a candidate without a token', { currentUser: { role: 'student' } }, null, CANDIDATE_REFUSAL],
    ['a renewal that failed', { currentUser: { role: 'admin' }, lastAuthError: 'Invalid credentials supplied.' }, null, 'Cloud authentication failed: Invalid credentials supplied.'],
  ])('%s is refused before any run', async (_name, state, _x, text) => {
    const ctx = ctxWith(state);
    const progress = [];
    await expect(handleSyncNow(ctx, { onProgress: (t, p) => progress.push([t, p]) })).rejects.toThrow(text);
    expect(ctx.engine.runSync).not.toHaveBeenCalled();
    expect(progress.at(-1)[1]).toBe(0);
  });

  it('goes on without a token when the session merely expired', async () => {
    const ctx = ctxWith({ currentUser: { role: 'admin' }, lastAuthError: 'Cloud session expired. Please sign in with your school account.' });
    await handleSyncNow(ctx, {});
    expect(ctx.engine.runSync.mock.calls[0][1]).toMatchObject({ token: undefined, autoUpgradeDeployments: true, schoolId: 41 });
  });

  it('adopts the pulled payload, logs the run and saves the configuration', async () => {
    const ctx = ctxWith({}, { success: true, message: 'done', payload: { students: [{}, {}] } });
    expect(await handleSyncNow(ctx)).toEqual({ success: true, message: 'done' });
    expect(ctx.get().schoolData).toEqual({ students: [{}, {}] });
    expect(ctx.get().config.sync_logs).toEqual([{ device_label: 'Lab PC', last_synced_at: '2026-03-01T10:00:00.000Z', sync_type: 'sync', students_affected: 2, summary: 'done' }]);
    expect(ctx.invoke.mock.calls.map(([n]) => n)).toEqual(['db_get_config', 'db_save_config', 'write_local_file']);
    expect(ctx.fetchDashboardData).toHaveBeenCalledWith('tok');
  });

  it('a failed run rejects with its message and logs nothing', async () => {
    const ctx = ctxWith({}, { success: false, message: 'Server returned HTTP 500: Database unavailable' });
    await expect(handleSyncNow(ctx)).rejects.toThrow('Server returned HTTP 500: Database unavailable');
    expect(ctx.invoke).not.toHaveBeenCalled();
  });
});

describe('handleExportResultsCloud', () => {
  const waiting = [{ completed_at: 'x', is_synced: false }, { completed_at: 'y', is_synced: true }];
  it.each([
    ['offline', { isOnline: false }, { success: false, message: 'Network unavailable. Connect to internet first.', count: 0 }],
    ['without a token', { currentUser: { role: 'admin' } }, { success: false, message: 'Authentication required to upload results.', count: 0 }],
    ['nothing to upload', { attempts: [{ is_synced: true }] }, { success: false, message: 'No new attempts to upload.', count: 0, tone: 'info' }],
  ])('%s', async (_name, state, expected) => {
    const ctx = ctxWith(state);
    expect(await handleExportResultsCloud(ctx)).toEqual(expected);
    expect(ctx.engine.runSync).not.toHaveBeenCalled();
  });

  it('a failed run that still took items counts them and logs an import', async () => {
    const ctx = ctxWith({ attempts: waiting }, { success: false, message: 'm', items_accepted: 1, items_already_processed: 2 });
    expect(await handleExportResultsCloud(ctx)).toEqual({ success: true, message: 'm', count: 3 });
    expect(ctx.get().config.sync_logs[0]).toMatchObject({ sync_type: 'import', students_affected: 1 });
  });

  it('a failed run that took nothing answers its message', async () => {
    const ctx = ctxWith({ attempts: waiting }, { success: false, message: 'Server returned HTTP 500: x' });
    expect(await handleExportResultsCloud(ctx)).toEqual({ success: false, message: 'Server returned HTTP 500: x', count: 0 });
  });
});

describe('background tick', () => {
  const done = { completed_at: 't', is_synced: false, is_exported: false };
  it.each([
    ['offline', { isOnline: false }, [], false, 'offline'],
    ['an exam is running', { attempts: [done] }, [{}], true, 'exam'],
    ['nothing waits', { attempts: [{ ...done, is_synced: true }] }, [], false, 'idle'],
    ['only an exported attempt waits', { attempts: [{ ...done, is_exported: true }] }, [], false, 'idle'],
    ['only an unfinished attempt', { attempts: [{ completed_at: null, is_synced: false }] }, [], false, 'idle'],
    ['a queued item', {}, [{ attempt_uuid: 'a' }], false, 'ran'],
    ['a completed attempt not yet queued', { attempts: [done] }, [], false, 'ran'],
  ])('%s', async (_name, state, pending, active, expected) => {
    const ctx = ctxWith(state);
    ctx.engine.getPendingQueue.mockResolvedValue(pending);
    ctx.engine.checkActiveExam.mockResolvedValue(active);
    expect(await runBackgroundSync(ctx)).toBe(expected);
    expect(ctx.engine.runSync).toHaveBeenCalledTimes(expected === 'ran' ? 1 : 0);
    if (expected === 'ran') {
      expect(ctx.engine.runSync.mock.calls[0][1]).toMatchObject({ autoUpgradeDeployments: false, pullRoster: false, userRole: 'admin', token: 'tok' });
      expect(ctx.refreshAttempts).toHaveBeenCalled();
    }
  });

  it('falls back to the signed-in user\'s token when the renewal fails', async () => {
    const ctx = ctxWith({ attempts: [done] });
    ctx.ensureAuthToken.mockRejectedValue(new Error('boom'));
    await runBackgroundSync(ctx);
    expect(ctx.engine.runSync.mock.calls[0][1].token).toBe('tok');
  });
});

describe('upload after a submission', () => {
  it('uploads only, as the candidate, and never when offline', async () => {
    const ctx = ctxWith({ currentUser: { id: 3, role: 'student' } });
    await uploadAfterSubmission(ctx);
    expect(ctx.engine.runSync.mock.calls[0][1]).toMatchObject({ pullRoster: false, autoUpgradeDeployments: false, userRole: 'student' });
    const offline = ctxWith({ isOnline: false });
    await uploadAfterSubmission(offline);
    expect(offline.engine.runSync).not.toHaveBeenCalled();
  });
});

describe('plain results file', () => {
  const school = { school: { session_id: 5, term: '' }, exams: [{ id: 1, question_types: 'mcq, essay' }, { id: 2, question_types: 'mcq' }] };
  it('one entry per component that has answers, all components of a one-component exam, the script\'s own for an exam no longer listed', () => {
    const attempts = [
      { student_id: 9, exam_id: 1, attempt_uuid: 'a', attempt_number: 0, answers: [{ type: 'mcq', question_id: 1, selected_option: 'B', score: 1 }], behavior: { tab_switch_count: 1 } },
      { student_id: 9, exam_id: 2, attempt_uuid: 'b', attempt_number: 2, answers: [] },
      { student_id: 9, exam_id: 77, attempt_uuid: 'c', answers: [{ type: 'essay', question_id: 4, written_text: 'x' }] },
    ];
    const file = buildResultsExportFile(attempts, school, { device_identifier: 'term', device_label: '' });
    expect(file.device_label).toBe('Exam Terminal');
    expect(file.attempts.map((e) => [e.attempt_uuid, e.type, e.responses.length])).toEqual([['a', 'mcq', 1], ['b', 'mcq', 0], ['c', 'essay', 1]]);
    expect(file.attempts[0]).toMatchObject({
      assessment_id: 1, session_id: 5, term: null, attempt_number: 1,
      responses: [{ question_id: 1, response: 'B', score: 1, feedback: null, marking_status: 'marked' }],
    });
  });

  it('carries every script of a mixed exam, one of an exam no longer listed and one whose answers no listed component takes, with every answer', () => {
    const mixed = { ...school, exams: [{ id: 3, question_types: 'mixed' }, { id: 4, question_types: 'mcq' }, { id: 5, question_types: '' }] };
    const essay = [{ type: 'essay', question_id: 7, written_text: 'Long answer', score: 4 }, { type: 'essay', question_id: 8, written_text: '' }];
    const attempts = [
      { student_id: 1, exam_id: 3, attempt_uuid: 'mix-mcq', component_type: 'mcq', answers: [{ type: 'mcq', question_id: 6, selected_option: 'C' }] },
      { student_id: 1, exam_id: 3, attempt_uuid: 'mix-essay', component_type: 'essay', answers: essay },
      { student_id: 1, exam_id: 99, attempt_uuid: 'gone', component_type: 'essay', answers: essay },
      { student_id: 1, exam_id: 4, attempt_uuid: 'changed', component_type: 'essay', answers: essay },
      { student_id: 1, exam_id: 5, attempt_uuid: 'untyped', component_type: 'essay', answers: [{ question_id: 9, written_text: 'No type' }] },
      { student_id: 1, exam_id: 3, attempt_uuid: 'blank', component_type: 'essay', answers: [] },
      // An MCQ half holding an essay answer marked on the exam's theory tab.
      { student_id: 2, exam_id: 3, attempt_uuid: 'both', component_type: 'mcq', answers: [{ type: 'mcq', question_id: 6, selected_option: 'A' }, null, essay[0]] },
      { student_id: 2, exam_id: 99, attempt_uuid: 'server-mixed', component_type: 'mixed', answers: [
        { type: 'mixed', question_id: 6, selected_option: 'B' }, { type: 'mixed', question_id: 7, written_text: 'Typed as mixed' }] },
    ];
    const file = buildResultsExportFile(attempts, mixed, {});
    expect(file.attempts.map((e) => [e.attempt_uuid, e.component_type, e.type, e.responses.map((r) => r.response)])).toEqual([
      ['mix-mcq', 'mcq', 'mcq', ['C']],
      ['mix-essay', 'essay', 'essay', ['Long answer', '']],
      ['gone', 'essay', 'essay', ['Long answer', '']],
      ['changed', 'essay', 'essay', ['Long answer', '']],
      ['untyped', 'essay', 'essay', ['No type']],
      ['blank', 'essay', 'essay', []],
      ['both', 'mcq', 'mcq', ['A']],
      ['both', 'mcq', 'essay', ['Long answer']],
      ['server-mixed', 'mixed', 'mcq', ['B']],
      ['server-mixed', 'mixed', 'essay', ['Typed as mixed']],
    ]);
  });

  // Copies that came from elsewhere may store an answer without its type: it is written as what
  // it holds, never as the empty member of the script's own component.
  it('an answer stored without its type goes under the component of what it holds', () => {
    const exams = { ...school, exams: [{ id: 2, question_types: 'mcq' }, { id: 6, question_types: 'essay' }] };
    const attempts = [
      { student_id: 4, exam_id: 2, attempt_uuid: 'mcq-text', component_type: 'mcq', answers: [
        { type: 'mcq', question_id: 1, selected_option: 'A' },
        { question_id: 2, written_text: 'Written on a choice paper', score: 2 },
        { question_id: 3, selected_option: 0 },
        { question_id: 4 },
        // Under the names other stores give an answer; one holding both goes by the script.
        { question_id: 5, response: 'B' },
        { question_id: 6, selected_option: 'C', written_text: 'and a note' },
      ] },
      { student_id: 4, exam_id: 6, attempt_uuid: 'essay-choice', component_type: 'essay', answers: [
        { question_id: 7, selected_option: 'C' },
        { type: 'essay', question_id: 8, written_text: 'An essay' },
        { question_id: 9, written_text: '' },
        { question_id: 10, user_answer: 'Kept under another name' },
        { question_id: 11, selected_option: 'D', writtenText: 'An essay written as camel case' },
      ] },
    ];
    const file = buildResultsExportFile(attempts, exams, {});
    expect(file.attempts.map((e) => [e.attempt_uuid, e.type, e.responses.map((r) => [r.question_id, r.response, r.score])])).toEqual([
      ['mcq-text', 'mcq', [[1, 'A', null], [3, 0, null], [4, '', null], [5, 'B', null], [6, 'C', null]]],
      ['mcq-text', 'essay', [[2, 'Written on a choice paper', 2]]],
      ['essay-choice', 'essay', [[8, 'An essay', null], [9, '', null], [10, 'Kept under another name', null], [11, 'An essay written as camel case', null]]],
      ['essay-choice', 'mcq', [[7, 'C', null]]],
    ]);
  });

  // The text of a script that cannot be read travels in the file (the import takes `answers`).
  it('a damaged script goes as its text under its own component', () => {
    const cut = '[{"question_id":1,"written_text":"caf\uFFFD';
    const attempts = [
      toPageAttempt({ student_id: 9, exam_id: 1, attempt_uuid: 'd', attempt_number: 1, component_type: 'essay',
        started_at: 's', completed_at: 'c', answers: cut }),
      toPageAttempt({ student_id: 9, exam_id: 77, attempt_uuid: 'e', attempt_number: 1, component_type: 'essay',
        started_at: 's', completed_at: 'c', answers: cut }),
    ];
    const file = buildResultsExportFile(attempts, school, { device_identifier: 'term', device_label: 'x' });
    expect(file.attempts.map((e) => [e.attempt_uuid, e.type, e.responses.length, e.answers])).toEqual([
      ['d', 'essay', 0, cut], ['e', 'essay', 0, cut],
    ]);
  });
});
