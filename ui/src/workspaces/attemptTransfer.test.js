import { describe, expect, it, vi } from 'vitest';
import {
  IMPORT_TEXTS,
  fetchCloudAttempts,
  importResultsFile,
  loadExamQuestions,
  mapResultsFileAttempt,
  mapServerAttempt,
} from './attemptTransfer.js';
import { toPageAttempt } from '../frame/attempts.js';
import { buildResultsExportFile } from '../sync/rootSync.js';

const NOW = new Date('2026-03-01T10:00:00.000Z');

describe('mapServerAttempt', () => {
  it('defaults a bare attempt to an uploaded, not exported mcq attempt started now', () => {
    const record = mapServerAttempt({ student_id: 4, assessment_id: 9, completed_at: 'x' }, NOW);
    expect(record).toMatchObject({
      student_id: 4,
      exam_id: 9,
      component_type: 'mcq',
      type: 'mcq',
      started_at: NOW.toISOString(),
      answers: [],
      is_synced: true,
      is_exported: false,
      tab_switch_count: 0,
      inactive_time: 0,
      attempted_navigation: false,
      attempted_close: false,
    });
  });

  it('turns essay responses into written answers', () => {
    const record = mapServerAttempt(
      { student_id: 1, exam_id: 2, type: 'essay', responses: [{ question_id: 5, response: 'My essay', score: 3 }] },
      NOW,
    );
    expect(record.component_type).toBe('essay');
    expect(record.answers).toEqual([
      { question_id: 5, type: 'essay', selected_option: undefined, written_text: 'My essay', response: 'My essay', score: 3, feedback: undefined },
    ]);
  });

  it('infers the answer type of responses from the chosen option', () => {
    const record = mapServerAttempt(
      { student_id: 1, exam_id: 2, responses: [
        { question_id: 1, selected_option: 'B' }, { question_id: 2, response: 'text' },
        { question_id: 3, selected_option: 0 }, { question_id: 4, selected_option: false }, { question_id: 5, selected_option: null },
      ] },
      NOW,
    );
    expect(record.answers.map((a) => [a.type, a.selected_option, a.written_text])).toEqual([
      ['mcq', 'B', undefined],
      ['essay', 'text', 'text'],
      ['mcq', 0, undefined],
      ['mcq', false, undefined],
      ['essay', undefined, undefined],
    ]);
  });

  it('completes given answers and prefers the behaviour block', () => {
    const record = mapServerAttempt(
      {
        student_id: 1,
        exam_id: 2,
        component_type: 'essay',
        answers: [{ question_id: 1, user_answer: 'typed', extra: 'kept' }, { question_id: 2, response: '' }],
        behavior: { tab_switch_count: 2 },
        tab_switch_count: 9,
        inactive_time: 40,
        is_synced: false,
        is_exported: true,
      },
      NOW,
    );
    expect(record.answers[0]).toMatchObject({ type: 'essay', written_text: 'typed', response: 'typed', extra: 'kept' });
    expect(record.answers[1]).toMatchObject({ written_text: '', response: undefined });
    expect(record).toMatchObject({ tab_switch_count: 2, inactive_time: 40, is_synced: false, is_exported: true });
  });

  it('leaves is_exported out of the JSON in the invigilator form', () => {
    const json = JSON.stringify(mapServerAttempt({ student_id: 1, exam_id: 2, is_exported: true }, NOW, { keepExported: false }));
    expect(JSON.parse(json)).not.toHaveProperty('is_exported');
  });
});

describe('mapResultsFileAttempt', () => {
  it('reads the terminal\'s own results file entries', () => {
    const record = mapResultsFileAttempt(
      {
        student_id: 3,
        assessment_id: 7,
        type: 'essay',
        completed_at: '2026-02-01T09:00:00Z',
        attempt_number: 1,
        attempt_uuid: 'att-x',
        responses: [{ question_id: 11, response: 'Photosynthesis is...', score: 4, feedback: 'ok', marking_status: 'marked' }],
        behavior: { tab_switch_count: 1, inactive_time: 12, attempted_navigation: true, attempted_close: false },
      },
      NOW,
    );
    expect(record).toEqual({
      student_id: 3,
      exam_id: 7,
      attempt_number: 1,
      attempt_uuid: 'att-x',
      component_type: 'essay',
      started_at: NOW.toISOString(),
      completed_at: '2026-02-01T09:00:00Z',
      answers: [
        { question_id: 11, type: 'essay', selected_option: undefined, written_text: 'Photosynthesis is...', score: 4, feedback: 'ok' },
      ],
      is_synced: false,
      is_exported: undefined,
      tab_switch_count: 1,
      inactive_time: 12,
      attempted_navigation: true,
      attempted_close: false,
    });
  });

  it('keeps stored attempts as they are and an exported flag that is set', () => {
    const stored = {
      student_id: 3, exam_id: 7, component_type: 'mcq', started_at: 's', completed_at: 'c',
      answers: [{ question_id: 1, selected_option: 'A' }], is_synced: true, is_exported: true, tab_switch_count: 4,
    };
    expect(mapResultsFileAttempt(stored, NOW)).toMatchObject({
      exam_id: 7, component_type: 'mcq', started_at: 's', answers: stored.answers, is_synced: true, is_exported: true, tab_switch_count: 4,
    });
    expect(mapResultsFileAttempt({ exam_id: 0, assessment_id: 5, type: 'mcq', responses: [{ question_id: 1, response: 'C' }] }, NOW))
      .toMatchObject({ exam_id: 5, component_type: 'mcq', answers: [{ question_id: 1, type: 'mcq', selected_option: 'C' }] });
  });
});

// A store keyed as the terminal's own (candidate, exam, attempt number, component) that
// refuses what `refuse(record)` names (a reason, or anything to throw as it is). With
// `identify`, it gives a row saved without an identifier one, as the terminal's store does.
function fakeStore(refuse = () => undefined, identify = false) {
  const rows = new Map();
  const saves = [];
  const key = (r) => `${r.student_id}|${r.exam_id}|${r.attempt_number}|${String(r.component_type).toLowerCase()}`;
  const invoke = vi.fn(async (name, args) => {
    if (name === 'db_get_attempts') return JSON.stringify([...rows.values()]);
    const record = JSON.parse(args.attemptJson);
    // A row without a number takes the next one of its candidate, exam and half, as the store does.
    if (!(record.attempt_number > 0)) {
      const same = [...rows.values()].filter((r) => key({ ...r, attempt_number: 0 }) === key({ ...record, attempt_number: 0 }));
      record.attempt_number = Math.max(0, ...same.map((r) => r.attempt_number)) + 1;
    }
    const refusal = refuse(record, rows.get(key(record)));
    if (refusal !== undefined) throw refusal;
    if (identify && !record.attempt_uuid) record.attempt_uuid = rows.get(key(record))?.attempt_uuid || `T-${key(record)}`;
    saves.push(record);
    rows.set(key(record), record);
    return null;
  });
  return { invoke, rows, saves };
}

function context(overrides = {}) {
  const notices = [];
  const reports = [];
  const store = fakeStore(overrides.refuse, overrides.identify);
  const ctx = {
    isOnline: true,
    userToken: 'tok',
    baseUrl: 'http://127.0.0.1:9',
    now: () => NOW,
    notify: (kind, text) => notices.push([kind, text]),
    report: (report) => reports.push(report),
    invoke: store.invoke,
    refreshAttempts: vi.fn(async () => {}),
    setFetching: vi.fn(),
    setImporting: vi.fn(),
    clearInput: vi.fn(),
    students: [{ id: 2, first_name: 'Ben', last_name: 'Eze' }],
    exams: [{ id: 100, title: 'Mathematics Mid-Term' }],
    ...overrides,
  };
  return { ctx, notices, reports, saved: store.saves, store };
}

const answering = (body) => vi.fn(async () => ({ json: async () => body }));

// Five completed rows of the terminal's own results file (no start time); the second is the
// one a test's store refuses.
const FIVE_ROWS = [1, 2, 3, 4, 5].map((student) => ({
  student_id: student, assessment_id: 100, type: 'mcq', attempt_number: 1, attempt_uuid: `att-${student}`,
  completed_at: '2026-02-01T09:00:00Z', responses: [{ question_id: 1, response: 'A' }],
}));
// A row as another terminal's store lists its attempt, with `answers` in place of the results
// file's `responses`: its answers carry their marking status.
function storedForm(row, answers) {
  const { responses: _responses, ...rest } = row;
  return { ...rest, answers };
}
const refuseStudent2 = (record) => (record.student_id === 2
  ? 'CONFLICT: Attempt #1 for student 2 on exam 100 (mcq) is already completed and holds answers; they cannot be replaced by none.'
  : undefined);

describe('fetchCloudAttempts', () => {
  it('stores every attempt in order, reloads and reports the count', async () => {
    const fetch = answering({ success: true, attempts: [{ student_id: 1, exam_id: 2 }, { student_id: 3, exam_id: 2 }] });
    const { ctx, notices, saved } = context({ fetch });
    await fetchCloudAttempts(ctx);
    expect(fetch).toHaveBeenCalledWith('http://127.0.0.1:9/api/cbt/fetch-attempts', expect.objectContaining({
      method: 'GET',
      headers: { Accept: 'application/json', Authorization: 'Bearer tok' },
    }));
    // A hung server must not keep the button busy for ever.
    expect(fetch.mock.calls[0][1].signal).toBeInstanceOf(AbortSignal);
    expect(saved.map((r) => [r.student_id, r.is_synced])).toEqual([[1, true], [3, true]]);
    expect(ctx.refreshAttempts).toHaveBeenCalled();
    expect(notices).toEqual([['success', 'Successfully fetched and merged 2 student attempts.']]);
    expect(ctx.setFetching.mock.calls).toEqual([[true], [false]]);
  });

  it.each([
    [{ isOnline: false }, null, ['warning', 'Internet connection required to fetch attempts from server.']],
    [{ userToken: '' }, null, ['error', 'Authorization session expired. Please sign in again.']],
    [{}, { success: true, attempts: [] }, ['success', 'Successfully fetched and merged 0 student attempts.']],
    [{}, { success: true, message: 'Nope' }, ['error', 'Nope']],
    [{}, { success: false }, ['error', 'Failed to fetch student attempts from server.']],
  ])('%j with answer %j', async (overrides, body, notice) => {
    const { ctx, notices } = context({ fetch: answering(body), ...overrides });
    await fetchCloudAttempts(ctx);
    expect(notices).toEqual([notice]);
  });

  it('tries every attempt past a refused one, names it, and stores nothing twice on a second fetch', async () => {
    const attempts = FIVE_ROWS.map(({ assessment_id, ...a }) => ({ ...a, exam_id: assessment_id, started_at: '2026-02-01T08:30:00Z' }));
    const { ctx, notices, reports, store } = context({ fetch: answering({ success: true, attempts }), refuse: refuseStudent2 });
    await fetchCloudAttempts(ctx);
    expect([...store.rows.values()].map((r) => r.student_id)).toEqual([1, 3, 4, 5]);
    expect(ctx.refreshAttempts).toHaveBeenCalled();
    expect(notices).toEqual([]);
    expect(reports).toEqual([{
      icon: 'warning',
      title: 'Some attempts were refused',
      message: 'Attempts stored: 4. Refused: 1.',
      items: ['Row 2: Ben Eze (candidate 2), Mathematics Mid-Term (exam 100), attempt 1 (mcq): CONFLICT: Attempt #1 for student 2 on exam 100 (mcq) is already completed and holds answers; they cannot be replaced by none.'],
    }]);

    const saves = store.saves.length;
    await fetchCloudAttempts(ctx);
    expect(store.rows.size).toBe(4);
    expect(store.saves).toHaveLength(saves);
    expect(reports[1].message).toBe('Attempts stored: 0. Already on this terminal and unchanged: 4. Refused: 1.');
    expect(reports[1].items).toEqual(reports[0].items);
    expect(ctx.setFetching).toHaveBeenLastCalledWith(false);
  });

  it('gives up on a server that never answers', async () => {
    const hanging = vi.fn((_url, { signal }) => new Promise((_resolve, reject) => {
      signal.addEventListener('abort', () => reject(signal.reason));
    }));
    const { ctx, notices } = context({ fetch: hanging, timeoutMs: 20 });
    await fetchCloudAttempts(ctx);
    expect(notices).toHaveLength(1);
    expect(notices[0][0]).toBe('error');
    expect(ctx.setFetching).toHaveBeenLastCalledWith(false);
  });

  // Whatever a failure is thrown as, its text reaches the notice; only nothing to say falls back.
  it.each([
    ['an Error', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['a string', 'net::ERR_CONNECTION_RESET', 'net::ERR_CONNECTION_RESET'],
    ['an object with a message', { message: 'proxy refused' }, 'proxy refused'],
    ['another object', { code: 'ECONNRESET' }, '{"code":"ECONNRESET"}'],
    ['an empty string', '', 'Failed to connect to central service to fetch attempts.'],
  ])('reports a network failure thrown as %s with its text', async (_name, thrown, text) => {
    const { ctx, notices } = context({ fetch: vi.fn(async () => { throw thrown; }) });
    await fetchCloudAttempts(ctx);
    expect(notices).toEqual([['error', text]]);
  });
});

describe('importResultsFile', () => {
  const file = (content) => ({ text: async () => content });
  const fiveRowFile = () => file(JSON.stringify({ attempts: FIVE_ROWS }));

  it('stores each element through the shared mapping', async () => {
    const { ctx, notices, saved } = context({ texts: IMPORT_TEXTS.admin });
    const content = JSON.stringify({ attempts: [{ student_id: 1, assessment_id: 4, type: 'mcq', responses: [] }] });
    await importResultsFile(ctx, file(content));
    expect(saved).toEqual([expect.objectContaining({ exam_id: 4, component_type: 'mcq', is_synced: false })]);
    expect(notices).toEqual([['success', 'Imported 1 student attempts successfully!']]);
    expect(ctx.clearInput).toHaveBeenCalled();
  });

  it.each([
    ['admin', '{"attempts":{}}', "Invalid results file format. Could not find 'attempts' list."],
    ['admin', 'not json', 'Failed to parse results file.'],
    ['teacher', '{"attempts":{}}', "Invalid results file format. Could not find 'attempts' list."],
    ['teacher', '{"attempts":[', 'Failed to parse and import results file.'],
  ])('%s refuses %j', async (role, content, text) => {
    const { ctx, notices, saved } = context({ texts: IMPORT_TEXTS[role] });
    await importResultsFile(ctx, file(content));
    expect(saved).toEqual([]);
    expect(notices).toEqual([['error', text]]);
    expect(ctx.setImporting).toHaveBeenLastCalledWith(false);
    expect(ctx.clearInput).toHaveBeenCalled();
  });

  it.each([
    ['admin', 'Imported 5 student attempts successfully!', 'Imported 0 student attempts successfully!'],
    ['teacher', 'Successfully imported and merged 5 attempts from backup file.', 'Successfully imported and merged 0 attempts from backup file.'],
  ])('%s: a refused second row keeps rows 3 to 5, and a second import stores nothing twice', async (role, allOk, againOk) => {
    const { ctx, notices, reports, store } = context({ texts: IMPORT_TEXTS[role], refuse: refuseStudent2 });
    await importResultsFile(ctx, fiveRowFile());
    expect([...store.rows.keys()]).toEqual(['1|100|1|mcq', '3|100|1|mcq', '4|100|1|mcq', '5|100|1|mcq']);
    expect(reports).toHaveLength(1);
    expect(reports[0]).toMatchObject({ icon: 'warning', message: 'Attempts stored: 4. Refused: 1.' });
    expect(reports[0].items).toEqual([expect.stringMatching(/^Row 2: Ben Eze \(candidate 2\), Mathematics Mid-Term \(exam 100\), attempt 1 \(mcq\): CONFLICT: /)]);
    // No success text while something was refused.
    expect(notices).toEqual([]);

    // The second run finds rows 1, 3, 4 and 5 as stored and writes nothing.
    await importResultsFile(ctx, fiveRowFile());
    expect(store.saves).toHaveLength(4);
    expect(store.rows.size).toBe(4);
    expect(reports[1].message).toBe('Attempts stored: 0. Already on this terminal and unchanged: 4. Refused: 1.');

    // Without a refusal the success texts stay, counting only attempts new to the terminal.
    const clean = context({ texts: IMPORT_TEXTS[role] });
    await importResultsFile(clean.ctx, fiveRowFile());
    expect(clean.notices).toEqual([['success', allOk]]);
    await importResultsFile(clean.ctx, fiveRowFile());
    expect(clean.notices[1]).toEqual(['success', `${againOk} Already on this terminal and unchanged: 5.`]);
  });

  it('names rows refused for different reasons, in whatever form the refusal comes', async () => {
    const reasons = {
      1: 'DATABASE ERROR: Failed to parse attempt JSON: bad',
      2: new Error('CONFLICT: changed start'),
      3: { message: 'locked by another save' },
      4: { code: 7 },
      5: '',
    };
    const { ctx, reports, notices } = context({ texts: IMPORT_TEXTS.admin, refuse: (r) => reasons[r.student_id] });
    const rows = [...FIVE_ROWS, { ...FIVE_ROWS[0], student_id: 6, attempt_uuid: 'att-6' }, null, 7, []];
    await importResultsFile(ctx, file(JSON.stringify({ attempts: rows })));
    expect(notices).toEqual([]);
    expect(reports[0].message).toBe('Attempts stored: 1. Refused: 8.');
    expect(reports[0].items.map((line) => line.slice(line.indexOf(': ', line.indexOf('attempt')) + 2))).toEqual([
      'DATABASE ERROR: Failed to parse attempt JSON: bad',
      'CONFLICT: changed start',
      'locked by another save',
      '{"code":7}',
      'Refused without a reason.',
      'Not an attempt record.',
      'Not an attempt record.',
      'Not an attempt record.',
    ]);
    expect(reports[0].items[0]).toBe('Row 1: Candidate 1, Mathematics Mid-Term (exam 100), attempt 1 (mcq): DATABASE ERROR: Failed to parse attempt JSON: bad');
    expect(reports[0].items[5]).toBe('Row 7: Unknown candidate, unknown exam, attempt without a number: Not an attempt record.');
  });

  it('a file whose every row is refused says so, not success', async () => {
    const { ctx, notices, reports } = context({ texts: IMPORT_TEXTS.teacher, refuse: () => 'CONFLICT: no' });
    await importResultsFile(ctx, fiveRowFile());
    expect(notices).toEqual([]);
    expect(reports).toEqual([expect.objectContaining({
      icon: 'error', title: 'No attempts were stored', message: 'Attempts stored: 0. Refused: 5.',
    })]);
    expect(reports[0].items).toHaveLength(5);
  });

  it('a row without number or start that this terminal holds is known as that attempt and changes nothing', async () => {
    const { ctx, store, notices } = context({ texts: IMPORT_TEXTS.admin });
    const stored = { ...mapResultsFileAttempt(FIVE_ROWS[0], NOW), started_at: '2026-02-01T08:00:00Z' };
    store.rows.set('1|100|1|mcq', stored);
    const { attempt_number: _n, ...bare } = FIVE_ROWS[0];
    await importResultsFile(ctx, file(JSON.stringify({ attempts: [bare] })));
    expect(store.saves).toEqual([]);
    expect(store.rows.get('1|100|1|mcq')).toBe(stored);
    expect(notices).toEqual([['success', 'Imported 0 student attempts successfully! Already on this terminal and unchanged: 1.']]);
  });

  // One identifier is one attempt, whatever number a copy of it carries.
  const secondCopy = (row, n, component) => `Row ${row}: Candidate 1, Mathematics Mid-Term (exam 100), attempt ${n} (${component}): `
    + 'The attempt att-1 is already on this terminal as attempt 1 (mcq) of candidate 1 on exam 100; it is not stored a second time.';
  it.each([
    ['twice without a number', [{}, {}], [],
      { notice: 'Imported 1 student attempts successfully! Already on this terminal and unchanged: 1.' }],
    ['under two numbers', [{ n: 1 }, { n: 2 }], [], { refused: secondCopy(2, 2, 'mcq') }],
    ['under another number than the stored one', [{ n: 3 }], [1], { refused: secondCopy(1, 3, 'mcq') }],
    ['as the other half of the exam', [{ n: 1, type: 'essay' }], [1], { refused: secondCopy(1, 1, 'essay') }],
  ])('the same attempt %s is stored once', async (_name, copies, held, told) => {
    const { ctx, notices, reports, store } = context({ texts: IMPORT_TEXTS.admin });
    for (const n of held) store.rows.set(`1|100|${n}|mcq`, mapResultsFileAttempt({ ...FIVE_ROWS[0], attempt_number: n }, NOW));
    const rows = copies.map(({ n, type = 'mcq' }) => ({ ...FIVE_ROWS[0], attempt_number: n, type }));
    await importResultsFile(ctx, file(JSON.stringify({ attempts: rows })));
    expect([...store.rows.values()].filter((r) => r.attempt_uuid === 'att-1')).toHaveLength(1);
    if (told.notice) expect(notices).toEqual([['success', told.notice]]);
    else expect(reports.map((r) => r.items)).toEqual([[told.refused]]);
  });

  it('a row this terminal holds keeps the stored verdict and notes, which no results file carries', async () => {
    const { ctx, store } = context({ texts: IMPORT_TEXTS.admin });
    const stored = {
      ...mapResultsFileAttempt(FIVE_ROWS[0], NOW), cheat_status: 'flagged_cheating', admin_notes: 'Phone caf\uFFFD',
    };
    store.rows.set('1|100|1|mcq', stored);
    const marked = storedForm(FIVE_ROWS[0], [{ question_id: 1, type: 'mcq', selected_option: 'A', score: 1, feedback: 'Right', marking_status: 'admin_overridden' }]);
    await importResultsFile(ctx, file(JSON.stringify({ attempts: [marked, FIVE_ROWS[1]] })));
    // New rows are saved as they come, what rows fill in last: the saves are found by candidate.
    const [filled, added] = [1, 2].map((id) => store.saves.find((r) => r.student_id === id));
    expect(store.saves).toHaveLength(2);
    expect(filled).toEqual(expect.objectContaining({ cheat_status: 'flagged_cheating', admin_notes: 'Phone caf\uFFFD' }));
    expect(filled.answers).toEqual([{ question_id: 1, type: 'mcq', selected_option: 'A', score: 1, feedback: 'Right', marking_status: 'admin_overridden' }]);
    expect(added.cheat_status).toBeUndefined();
    expect(added.admin_notes).toBeUndefined();
  });

  it('reads a damaged script of the terminal\'s own results file back as its text', () => {
    const cut = '[{"question_id":1,"written_text":"caf\uFFFD';
    const page = toPageAttempt({ student_id: 9, exam_id: 1, attempt_uuid: 'd', attempt_number: 1,
      component_type: 'essay', started_at: 's', completed_at: 'c', answers: cut });
    const file = JSON.parse(JSON.stringify(buildResultsExportFile([page], { exams: [{ id: 1, question_types: 'mcq,essay' }] }, {})));
    expect(file.attempts.map((e) => mapResultsFileAttempt(e, NOW))).toEqual([expect.objectContaining({
      attempt_uuid: 'd', component_type: 'essay', answers: cut,
    })]);
  });

  it('reads answers stored without their type back with their text and choice, on another terminal', async () => {
    const held = [
      { student_id: 4, exam_id: 100, attempt_number: 1, component_type: 'mcq', attempt_uuid: 'mcq-text', started_at: 's', completed_at: 'c',
        answers: [{ question_id: 1, type: 'mcq', selected_option: 'A' }, { question_id: 2, written_text: 'Written on a choice paper' }, { question_id: 3, response: 'B' }] },
      { student_id: 4, exam_id: 200, attempt_number: 1, component_type: 'essay', attempt_uuid: 'essay-choice', started_at: 's', completed_at: 'c',
        answers: [{ question_id: 7, selected_option: 'C' }] },
    ];
    const exams = { exams: [{ id: 100, question_types: 'mcq' }, { id: 200, question_types: 'essay' }] };
    const exported = JSON.stringify(buildResultsExportFile(held.map(toPageAttempt), exams, {}));
    const { ctx, store } = context({ texts: IMPORT_TEXTS.admin });
    await importResultsFile(ctx, { text: async () => exported });
    expect(store.saves.map((r) => [r.attempt_uuid, r.component_type, r.answers.map((a) => [a.question_id, a.selected_option ?? a.written_text])])).toEqual([
      ['mcq-text', 'mcq', [[1, 'A'], [3, 'B'], [2, 'Written on a choice paper']]],
      ['essay-choice', 'essay', [[7, 'C']]],
    ]);
  });

  // Without the stored attempts a row of a held one would be saved over it unseen.
  it.each([
    ['fails', async () => { throw 'DATABASE ERROR: disk I/O error'; }, 'DATABASE ERROR: disk I/O error'],
    ['answers nothing', async () => null, 'the store answered no list.'],
  ])('stores nothing when the stored attempts list %s', async (_name, list, reason) => {
    const store = fakeStore();
    const invoke = vi.fn(async (name, args) => (name === 'db_get_attempts' ? list() : store.invoke(name, args)));
    const { ctx, reports, notices } = context({ texts: IMPORT_TEXTS.admin, invoke });
    await importResultsFile(ctx, fiveRowFile());
    expect(store.saves).toEqual([]);
    expect(reports).toEqual([]);
    expect(notices).toEqual([['error', `The attempts stored on this terminal could not be read, so nothing was stored: ${reason}`]]);
  });

  it('does nothing without a file', async () => {
    const { ctx, notices } = context({ texts: IMPORT_TEXTS.admin });
    await importResultsFile(ctx, undefined);
    expect(notices).toEqual([]);
    expect(ctx.setImporting).not.toHaveBeenCalled();
  });
});

describe('rows of attempts this terminal holds', () => {
  const file = (rows) => ({ text: async () => JSON.stringify({ attempts: rows }) });
  // Candidate 1's script as stored here: marked by hand, not uploaded yet.
  const handMarked = () => ({
    ...mapResultsFileAttempt(FIVE_ROWS[0], NOW),
    started_at: '2026-02-01T08:00:00Z',
    is_synced: false,
    answers: [{ question_id: 1, type: 'mcq', selected_option: 'A', score: 1, admin_score: 1, feedback: 'Right', marking_status: 'admin_overridden' }],
  });

  it('a row that differs is kept as on this terminal and named with what differed; one that adds a person\'s mark fills it in', async () => {
    const { ctx, store, reports, notices } = context({ texts: IMPORT_TEXTS.teacher });
    const mine = handMarked();
    store.rows.set('1|100|1|mcq', mine);
    store.rows.set('2|100|1|mcq', mapResultsFileAttempt(FIVE_ROWS[1], NOW));
    store.rows.set('4|100|1|mcq', mapResultsFileAttempt(FIVE_ROWS[3], NOW));
    const fromB = { question_id: 1, type: 'mcq', selected_option: 'A', score: 1, feedback: 'From B', marking_status: 'admin_overridden' };
    await importResultsFile(ctx, file([
      { ...FIVE_ROWS[0], responses: [{ question_id: 1, response: 'B', score: 0 }] },
      storedForm(FIVE_ROWS[1], [fromB]),
      FIVE_ROWS[2],
      // The results file gives a bare mark: it does not say a person marked it.
      { ...FIVE_ROWS[3], responses: [{ question_id: 1, response: 'A', score: 1, marking_status: 'marked' }] },
    ]));
    expect(store.rows.get('1|100|1|mcq')).toBe(mine);
    // New rows are saved as they come, what rows fill in last: the saves are compared by candidate.
    expect(store.saves.map((r) => [r.student_id, r.answers]).sort((a, b) => a[0] - b[0])).toEqual([
      [2, [{ ...fromB }]],
      [3, [{ question_id: 1, type: 'mcq', selected_option: 'A', score: undefined, feedback: undefined }]],
    ]);
    expect(notices).toEqual([]);
    expect(reports).toEqual([{
      icon: 'warning',
      title: 'Some attempts were kept as on this terminal',
      message: 'Attempts stored: 1. Already on this terminal, filled in from this copy: 1. Kept as on this terminal: 2.',
      items: [
        'Row 1: Candidate 1, Mathematics Mid-Term (exam 100), attempt 1 (mcq): kept as on this terminal; this copy differs in question 1 (the answer).',
        'Row 4: Candidate 4, Mathematics Mid-Term (exam 100), attempt 1 (mcq): kept as on this terminal; '
          + 'this copy differs in question 1 (mark (taken only with a person\'s marking status)).',
      ],
    }]);
  });

  it('the server\'s copy of a hand-marked script not yet uploaded leaves its mark and its place in the upload line', async () => {
    const server = [{ ...FIVE_ROWS[0], exam_id: 100, started_at: '2026-02-01T08:00:00.000Z', responses: [{ question_id: 1, selected_option: 'A' }] }];
    const { ctx, store, notices } = context({ fetch: answering({ success: true, attempts: server }) });
    const mine = handMarked();
    store.rows.set('1|100|1|mcq', mine);
    await fetchCloudAttempts(ctx);
    expect(store.saves).toEqual([]);
    expect(store.rows.get('1|100|1|mcq')).toBe(mine);
    expect(notices).toEqual([['success', 'Successfully fetched and merged 0 student attempts. Already on this terminal and unchanged: 1.']]);

    // A mark the server adds to an answer never marked here comes in; the upload state stays this terminal's.
    store.rows.set('1|100|1|mcq', { ...mine, answers: [{ question_id: 1, type: 'mcq', selected_option: 'A' }] });
    ctx.fetch = answering({ success: true, attempts: [{ ...server[0], responses: undefined,
      answers: [{ question_id: 1, type: 'mcq', selected_option: 'A', score: 1, feedback: 'Server', marking_status: 'admin_reviewed' }] }] });
    await fetchCloudAttempts(ctx);
    expect(store.saves).toEqual([expect.objectContaining({ is_synced: false, answers: [expect.objectContaining({ score: 1, feedback: 'Server' })] })]);
    expect(notices[1]).toEqual(['success', 'Successfully fetched and merged 0 student attempts. Already on this terminal, filled in from this copy: 1.']);

    // Into a script already uploaded the mark still comes, and staff are told it is not sent again.
    store.rows.set('1|100|1|mcq', { ...mine, is_synced: true, answers: [{ question_id: 1, type: 'mcq', selected_option: 'A' }] });
    await fetchCloudAttempts(ctx);
    expect(store.saves[1]).toEqual(expect.objectContaining({ is_synced: true, answers: [expect.objectContaining({ score: 1 })] }));
    expect(notices[2]).toEqual(['success', 'Successfully fetched and merged 0 student attempts. Already on this terminal, filled in from this copy: 1. '
      + 'Already uploaded or exported, so what was filled in is kept on this terminal only and is not sent again: 1.']);
  });

  it('one attempt twice in a file: the second copy is compared with what the first filled in', async () => {
    const { ctx, store, reports } = context({ texts: IMPORT_TEXTS.admin });
    store.rows.set('1|100|1|mcq', mapResultsFileAttempt(FIVE_ROWS[0], NOW));
    const marked = (score) => storedForm(FIVE_ROWS[0], [{ question_id: 1, type: 'mcq', selected_option: 'A', score, marking_status: 'admin_overridden' }]);
    await importResultsFile(ctx, file([marked(1), marked(1), marked(0)]));
    expect(store.saves).toHaveLength(1);
    expect(store.rows.get('1|100|1|mcq').answers[0].score).toBe(1);
    expect(reports[0].message).toBe('Attempts stored: 0. Already on this terminal, filled in from this copy: 1. Already on this terminal and unchanged: 1. Kept as on this terminal: 1.');
    expect(reports[0].items).toEqual([expect.stringMatching(/^Row 3: .*kept as on this terminal; this copy differs in question 1 \(mark\)\.$/)]);
  });

  it('a row without a number never continues the candidate\'s running attempt', async () => {
    const { ctx, store } = context({ texts: IMPORT_TEXTS.admin });
    const running = { ...mapResultsFileAttempt(FIVE_ROWS[0], NOW), attempt_uuid: 'att-running', completed_at: null };
    store.rows.set('1|100|1|mcq', running);
    const { attempt_number: _n, ...bare } = FIVE_ROWS[0];
    await importResultsFile(ctx, file([bare]));
    expect(store.rows.get('1|100|1|mcq')).toBe(running);
    expect(store.saves).toEqual([expect.objectContaining({ attempt_number: 2, attempt_uuid: 'att-1' })]);
  });

  it('a mark filled in goes into the attempt as stored at the save, not as first read', async () => {
    const { ctx, store } = context({ texts: IMPORT_TEXTS.admin });
    const two = (score) => storedForm(FIVE_ROWS[0], [
      { question_id: 1, type: 'mcq', selected_option: 'A', score, marking_status: score === undefined ? undefined : 'admin_overridden' },
      { question_id: 2, type: 'mcq', selected_option: 'B' }]);
    store.rows.set('1|100|1|mcq', mapResultsFileAttempt(two(undefined), NOW));
    const invoke = ctx.invoke;
    let lists = 0;
    ctx.invoke = vi.fn(async (name, args) => {
      const answer = await invoke(name, args);
      // Another window marks question 2 right after the import has read the list.
      if (name === 'db_get_attempts' && (lists += 1) === 1) {
        const row = store.rows.get('1|100|1|mcq');
        store.rows.set('1|100|1|mcq', { ...row, answers: [row.answers[0], { ...row.answers[1], score: 0, marking_status: 'admin_overridden' }] });
      }
      return answer;
    });
    await importResultsFile(ctx, file([two(1)]));
    expect(store.rows.get('1|100|1|mcq').answers.map((a) => [a.question_id, a.score, a.marking_status])).toEqual([
      [1, 1, 'admin_overridden'], [2, 0, 'admin_overridden'],
    ]);
  });

  it('the terminal\'s own file, an attempt split over two entries among its rows, reads back as it was, on this terminal and on another', async () => {
    const held = [
      { student_id: 2, exam_id: 100, attempt_number: 1, component_type: 'mcq', attempt_uuid: 'att-both', started_at: 's', completed_at: 'c',
        is_synced: false, is_exported: false, tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
        answers: [{ question_id: 1, type: 'mcq', selected_option: 'A' }, { question_id: 9, type: 'essay', written_text: 'Theory', score: 2, feedback: 'ok' }] },
      { student_id: 3, exam_id: 100, attempt_number: 1, component_type: 'mcq', attempt_uuid: 'att-3', started_at: 's', completed_at: 'c',
        is_synced: false, is_exported: false, tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
        answers: [{ question_id: 1, type: 'mcq', selected_option: 'B' }] },
    ];
    const exported = JSON.stringify(buildResultsExportFile(held.map(toPageAttempt), { exams: [{ id: 100, question_types: 'mixed' }] }, {}));
    expect(JSON.parse(exported).attempts).toHaveLength(3);

    const here = context({ texts: IMPORT_TEXTS.admin });
    for (const a of held) here.store.rows.set(`${a.student_id}|100|1|mcq`, a);
    await importResultsFile(here.ctx, file(JSON.parse(exported).attempts));
    expect(here.store.saves).toEqual([]);
    expect(here.notices).toEqual([['success', 'Imported 0 student attempts successfully! Already on this terminal and unchanged: 2.']]);

    // On another terminal, from this file and from one written before entries named their attempt's component.
    const older = JSON.parse(exported).attempts.map(({ component_type: _c, ...entry }) => entry);
    for (const entries of [JSON.parse(exported).attempts, older]) {
      const elsewhere = context({ texts: IMPORT_TEXTS.admin });
      await importResultsFile(elsewhere.ctx, file(entries));
      expect(elsewhere.store.saves.map((r) => [r.attempt_uuid, r.component_type, r.answers.map((a) => [a.question_id, a.type, a.score])])).toEqual([
        ['att-both', 'mcq', [[1, 'mcq', null], [9, 'essay', 2]]],
        ['att-3', 'mcq', [[1, 'mcq', null]]],
      ]);
      expect(elsewhere.reports).toEqual([]);
    }
  });

  it('a row with neither number nor identifier is known by its start; without one too it is never stored beside an attempt of that half', async () => {
    const { ctx, store, reports, notices } = context({ texts: IMPORT_TEXTS.admin });
    const { attempt_number: _n, attempt_uuid: _u, ...bare } = FIVE_ROWS[0];
    const started = { ...bare, started_at: '2026-02-01T08:00:00Z' };
    await importResultsFile(ctx, file([started, started]));
    await importResultsFile(ctx, file([{ ...started, started_at: '2026-02-01 08:00:00' }]));
    expect(store.rows.size).toBe(1);
    expect(notices).toEqual([
      ['success', 'Imported 1 student attempts successfully! Already on this terminal and unchanged: 1.'],
      ['success', 'Imported 0 student attempts successfully! Already on this terminal and unchanged: 1.'],
    ]);

    // A start that fits two attempts of the half (a retake begun in the same second) names neither.
    store.rows.set('1|100|2|mcq', { ...store.rows.get('1|100|1|mcq'), attempt_number: 2, attempt_uuid: 'att-retake' });
    await importResultsFile(ctx, file([{ ...started, responses: [{ question_id: 1, response: 'A', score: 1, marking_status: 'admin_overridden' }] }]));
    expect(reports[0].items).toEqual([expect.stringMatching(/^Row 1: .*its start time fits more than one attempt of this candidate on this terminal/)]);
    store.rows.delete('1|100|2|mcq');

    await importResultsFile(ctx, file([bare, { ...bare, student_id: 2 }]));
    expect([...store.rows.keys()]).toEqual(['1|100|1|mcq', '2|100|1|mcq']);
    expect(reports[1].items).toEqual(['Row 1: Candidate 1, Mathematics Mid-Term (exam 100), attempt without a number (mcq): It has no attempt number, '
      + 'identifier or start time, so it cannot be told apart from the attempts this candidate already has on this terminal; it is not stored.']);
  });

  it('a row too deep to compare is refused on its own; the rows after it are still tried', async () => {
    const { ctx, store, reports } = context({ texts: IMPORT_TEXTS.admin });
    store.rows.set('1|100|1|mcq', mapResultsFileAttempt(storedForm(FIVE_ROWS[0], [{ question_id: 1, type: 'mcq', selected_option: 'A', feedback: 'ok' }]), NOW));
    const depth = 200000;
    const deep = `${'['.repeat(depth)}${']'.repeat(depth)}`;
    const text = `{"attempts":[{"student_id":1,"assessment_id":100,"type":"mcq","attempt_number":1,"attempt_uuid":"att-1",`
      + `"completed_at":"2026-02-01T09:00:00Z","answers":[{"question_id":1,"type":"mcq","selected_option":"A","feedback":${deep}}]},`
      + `${JSON.stringify(FIVE_ROWS[2])}]}`;
    await importResultsFile(ctx, { text: async () => text });
    expect([...store.rows.keys()]).toEqual(['1|100|1|mcq', '3|100|1|mcq']);
    expect(reports[0].message).toBe('Attempts stored: 1. Refused: 1.');
    expect(reports[0].items).toEqual([expect.stringMatching(/^Row 1: Candidate 1, .*: /)]);
  });

  it('a fill for an attempt gone from the store since the list was read is refused, never stored again', async () => {
    const { ctx, store, reports } = context({ texts: IMPORT_TEXTS.admin });
    store.rows.set('1|100|1|mcq', mapResultsFileAttempt(FIVE_ROWS[0], NOW));
    const invoke = ctx.invoke;
    let lists = 0;
    ctx.invoke = vi.fn(async (name, args) => {
      const answer = await invoke(name, args);
      // A reset takes the attempt away right after the import has read the list.
      if (name === 'db_get_attempts' && (lists += 1) === 1) store.rows.clear();
      return answer;
    });
    const marked = storedForm(FIVE_ROWS[0], [{ question_id: 1, type: 'mcq', selected_option: 'A', score: 1, marking_status: 'admin_overridden' }]);
    await importResultsFile(ctx, file([marked]));
    expect(store.saves).toEqual([]);
    expect(reports[0].items).toEqual([expect.stringMatching(/^Row 1: .*: The attempt is no longer stored on this terminal; nothing was filled in\.$/)]);
  });

  it('two transfers at once take turns: the second compares with what the first stored', async () => {
    const { ctx, store, reports } = context({ texts: IMPORT_TEXTS.admin });
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    const invoke = ctx.invoke;
    ctx.invoke = vi.fn(async (name, args) => {
      if (name === 'db_save_attempt') await held;
      return invoke(name, args);
    });
    store.rows.set('1|100|1|mcq', mapResultsFileAttempt(FIVE_ROWS[0], NOW));
    const marked = (score) => storedForm(FIVE_ROWS[0], [{ question_id: 1, type: 'mcq', selected_option: 'A', score, marking_status: 'admin_overridden' }]);
    const first = importResultsFile(ctx, file([marked(1)]));
    const second = importResultsFile(ctx, file([marked(0)]));
    await new Promise((resolve) => { setTimeout(resolve, 20); });
    release();
    await Promise.all([first, second]);
    expect(store.saves).toHaveLength(1);
    expect(store.rows.get('1|100|1|mcq').answers[0].score).toBe(1);
    expect(reports.map((r) => r.items)).toEqual([[expect.stringMatching(/differs in question 1 \(mark\)/)]]);
  });
});

describe('one run of rows', () => {
  const file = (rows) => ({ text: async () => JSON.stringify({ attempts: rows }) });

  // Every kind of row at once: new, unnumbered (by identifier, by start, beside a running attempt),
  // filled, unchanged, kept, refused by this page and by the store, and copies of rows earlier on.
  it('reads the stored list twice whatever its size, and saves each row that changes something once', async () => {
    const run = async (n) => {
      const refuse = (r) => (r.student_id % 10 === 9 ? 'CONFLICT: refused by the store' : undefined);
      const { ctx, store, reports } = context({ texts: IMPORT_TEXTS.admin, refuse });
      const marked = (row, score) => storedForm(row, [{ question_id: 1, type: 'mcq', selected_option: 'A', score, marking_status: 'admin_overridden' }]);
      const rows = [];
      for (let s = 1; s <= n; s += 1) {
        const row = { ...FIVE_ROWS[0], student_id: s, attempt_uuid: `att-${s}`, started_at: '2026-02-01T08:00:00Z' };
        const { attempt_number: _n, attempt_uuid: _u, ...bare } = row;
        switch (s % 10) {
          case 0: store.rows.set(`${s}|100|1|mcq`, mapResultsFileAttempt(row, NOW)); rows.push(marked(row, 1), marked(row, 1)); break;
          case 1: store.rows.set(`${s}|100|1|mcq`, mapResultsFileAttempt(row, NOW)); rows.push(row); break;
          case 2: store.rows.set(`${s}|100|1|mcq`, mapResultsFileAttempt(marked(row, 1), NOW)); rows.push(marked(row, 0)); break;
          case 3: rows.push(bare, bare); break;
          case 4: rows.push({ ...row, attempt_number: undefined }, marked({ ...row, attempt_number: undefined }, 1)); break;
          case 5: store.rows.set(`${s}|100|1|mcq`, { ...mapResultsFileAttempt(row, NOW), completed_at: null, attempt_uuid: `run-${s}` });
            rows.push({ ...bare, started_at: '2026-02-01T07:00:00Z' }); break;
          case 6: rows.push({ ...bare, started_at: undefined }, { ...bare, started_at: undefined }); break;
          case 7: rows.push(null); break;
          default: rows.push(row);
        }
      }
      await importResultsFile(ctx, { text: async () => JSON.stringify({ attempts: rows }) });
      const calls = (name) => store.invoke.mock.calls.filter(([command]) => command === name).length;
      return { lists: calls('db_get_attempts'), saves: calls('db_save_attempt'), stored: store.rows, report: reports[0] };
    };
    const small = await run(20);
    expect(small.report.message).toBe('Attempts stored: 10. Already on this terminal, filled in from this copy: 4. '
      + 'Already on this terminal and unchanged: 6. Kept as on this terminal: 2. Refused: 6.');
    expect([...small.stored.values()].filter((r) => r.student_id === 5).map((r) => [r.attempt_number, Boolean(r.completed_at)])).toEqual([[1, false], [2, true]]);
    expect(small.stored.get('4|100|1|mcq').answers[0].score).toBe(1);
    expect(small.stored.get('10|100|1|mcq').answers[0].score).toBe(1);
    const large = await run(400);
    expect([small.lists, large.lists]).toEqual([2, 2]);
    // New rows (3, 4, 5, 6, 8) and fills (0, 4) once each, the store's refusals (9) tried once.
    expect([small.saves, large.saves]).toEqual([16, 320]);
  });

  // Another window of the page (or a reset) changes the store while a run adds its new rows, before
  // the run reads the list again for its first fill.
  const meanwhile = (ctx, store, change) => {
    const invoke = ctx.invoke;
    let saves = 0;
    ctx.invoke = vi.fn(async (name, args) => {
      if (name === 'db_save_attempt' && (saves += 1) === 1) change(store);
      return invoke(name, args);
    });
  };
  const held = (student, extra = {}) => mapResultsFileAttempt({ ...FIVE_ROWS[0], student_id: student, attempt_uuid: `att-${student}`, is_synced: true, ...extra }, NOW);
  const marked = (row) => storedForm(row, [{ question_id: 1, type: 'mcq', selected_option: 'A', score: 1, marking_status: 'admin_overridden' }]);

  it('an attempt taken away meanwhile is never stored again, neither as a fill nor as a new attempt', async () => {
    const { ctx, store, reports } = context({ texts: IMPORT_TEXTS.admin });
    store.rows.set('1|100|1|mcq', held(1));
    store.rows.set('2|100|1|mcq', held(2));
    meanwhile(ctx, store, (s) => s.rows.clear());
    await importResultsFile(ctx, file([FIVE_ROWS[2], marked({ ...FIVE_ROWS[0], student_id: 1 }), { ...FIVE_ROWS[0], student_id: 2, attempt_uuid: 'att-2' }]));
    expect([...store.rows.keys()]).toEqual(['3|100|1|mcq']);
    expect(reports[0].message).toBe('Attempts stored: 1. Already on this terminal and unchanged: 1. Refused: 1.');
    expect(reports[0].items).toEqual([expect.stringMatching(/^Row 2: .*: The attempt is no longer stored on this terminal; nothing was filled in\.$/)]);
  });

  it('a fill goes only into the attempt it was compared with, never one stored in its place meanwhile', async () => {
    const { ctx, store, reports } = context({ texts: IMPORT_TEXTS.admin });
    store.rows.set('1|100|1|mcq', held(1, { is_synced: false }));
    const other = { ...held(1), attempt_uuid: 'other', started_at: '2026-02-01T10:00:00Z', answers: [{ question_id: 5, type: 'mcq', selected_option: 'D' }] };
    meanwhile(ctx, store, (s) => s.rows.set('1|100|1|mcq', other));
    await importResultsFile(ctx, file([FIVE_ROWS[2], marked({ ...FIVE_ROWS[0], student_id: 1 })]));
    expect(store.rows.get('1|100|1|mcq')).toBe(other);
    expect(reports[0].items).toEqual([expect.stringMatching(
      /^Row 2: .*: Another attempt has been stored in its place on this terminal since the list was read; nothing was filled in\.$/)]);
  });

  it('a fill the store refuses leaves a later copy of its attempt to bring what it holds', async () => {
    const { ctx, store, reports } = context({ texts: IMPORT_TEXTS.admin });
    const { attempt_uuid: _u, ...unnamed } = held(1, { is_synced: false });
    store.rows.set('1|100|1|mcq', { ...unnamed, answers: [{ question_id: 1, type: 'mcq', selected_option: 'A' }, { question_id: 2, type: 'mcq', selected_option: 'B' }] });
    const invoke = ctx.invoke;
    let saves = 0;
    ctx.invoke = vi.fn(async (name, args) => {
      if (name === 'db_save_attempt' && (saves += 1) === 1) throw 'DATABASE ERROR: database is locked';
      return invoke(name, args);
    });
    const copy = (marked) => storedForm({ ...FIVE_ROWS[0], student_id: 1, attempt_uuid: 'att-from-b' }, [
      { question_id: 1, type: 'mcq', selected_option: 'A', ...(marked === 1 ? { score: 1, marking_status: 'admin_overridden' } : {}) },
      { question_id: 2, type: 'mcq', selected_option: 'B', ...(marked === 2 ? { score: 0, marking_status: 'admin_overridden' } : {}) }]);
    await importResultsFile(ctx, file([copy(1), copy(2), copy(1)]));
    expect(store.rows.get('1|100|1|mcq')).toEqual(expect.objectContaining({ attempt_uuid: 'att-from-b' }));
    expect(store.rows.get('1|100|1|mcq').answers.map((a) => [a.question_id, a.score])).toEqual([[1, 1], [2, 0]]);
    expect(reports[0].message).toBe('Attempts stored: 0. Already on this terminal, filled in from this copy: 2. Refused: 1.');
    expect(reports[0].items).toEqual([expect.stringMatching(/^Row 1: .*: DATABASE ERROR: database is locked$/)]);
  });

  it('a row the store numbered past an attempt the list leaves out is found again by its numbered copies', async () => {
    const { ctx, store, reports } = context({ texts: IMPORT_TEXTS.admin });
    // An attempt of an older writer that the list leaves out, and that the store still counts.
    const hidden = { ...held(1, { started_at: '2026-01-20T08:00:00Z', attempt_uuid: 'legacy-1' }), hidden: true };
    store.rows.set('1|100|1|mcq', hidden);
    const invoke = ctx.invoke;
    ctx.invoke = vi.fn(async (name, args) => (name === 'db_get_attempts'
      ? JSON.stringify([...store.rows.values()].filter((r) => !r.hidden)) : invoke(name, args)));
    const row = (n, responses) => ({ ...FIVE_ROWS[0], attempt_number: n, attempt_uuid: undefined, started_at: '2026-02-02T09:00:00Z', responses });
    await importResultsFile(ctx, file([
      row(undefined, [{ question_id: 1, response: 'A' }, { question_id: 2, response: 'C' }]),
      row(2, [{ question_id: 1, response: 'A' }]),
      row(3, [{ question_id: 1, response: 'B' }]),
      row(3, [{ question_id: 1, response: 'B' }, { question_id: 2, response: 'D' }]),
    ]));
    expect(store.rows.get('1|100|1|mcq')).toBe(hidden);
    expect([2, 3].map((n) => store.rows.get(`1|100|${n}|mcq`).answers.map((a) => [a.question_id, a.selected_option]))).toEqual([
      [[1, 'A'], [2, 'C']], [[1, 'B'], [2, 'D']],
    ]);
    expect(reports[0].message).toBe('Attempts stored: 2. Already on this terminal, filled in from this copy: 1. Kept as on this terminal: 1.');
    expect(reports[0].items).toEqual([expect.stringMatching(/^Row 2: .*attempt 2 \(mcq\): kept as on this terminal; this copy differs in question 2 \(not in this copy\)\.$/)]);
  });

  it('a row without a number that carries another candidate\'s identifier is refused, never filled into that attempt', async () => {
    const { ctx, store, reports } = context({ texts: IMPORT_TEXTS.admin });
    const theirs = held(2, { attempt_uuid: 'att-x' });
    store.rows.set('2|100|1|mcq', theirs);
    const { attempt_number: _n, ...bare } = { ...marked({ ...FIVE_ROWS[0], student_id: 1 }), attempt_uuid: 'att-x' };
    await importResultsFile(ctx, file([bare]));
    expect(store.saves).toEqual([]);
    expect(store.rows.get('2|100|1|mcq')).toBe(theirs);
    expect(reports[0].items).toEqual([expect.stringMatching(/^Row 1: .*: The attempt att-x is already on this terminal as attempt 1 \(mcq\) of candidate 2 /)]);
  });

  // Where the list leaves out an attempt of the half, the number the store gives a row without one
  // is not the one the list suggests: rows it could decide wait for the second reading.
  it.each([
    ['a row numbered here beside a running one the store numbered', 1, [
      { started_at: '2026-01-20T08:00:00Z', completed_at: null, responses: [{ question_id: 1, response: 'A' }] },
      { started_at: '2026-01-21T08:00:00Z', responses: [{ question_id: 1, response: 'C' }] },
    ], [[1, 'hidden'], [2, 'A'], [3, 'C']]],
    ['a numbered row under the number the list suggests', 2, [
      { started_at: '2026-01-20T08:00:00Z', responses: [{ question_id: 1, response: 'A' }] },
      { attempt_number: 1, started_at: '2026-01-22T08:00:00Z', responses: [{ question_id: 1, response: 'D' }] },
    ], [[1, 'D'], [2, 'hidden'], [3, 'A']]],
  ])('%s is stored as an attempt of its own', async (_name, hiddenAt, rows, expected) => {
    const { ctx, store, notices } = context({ texts: IMPORT_TEXTS.admin });
    const hidden = { ...held(1, { attempt_number: hiddenAt, started_at: '2026-01-19T08:00:00Z', attempt_uuid: 'legacy',
      answers: [{ question_id: 1, type: 'mcq', selected_option: 'hidden' }] }), hidden: true };
    store.rows.set(`1|100|${hiddenAt}|mcq`, hidden);
    const invoke = ctx.invoke;
    ctx.invoke = vi.fn(async (name, args) => (name === 'db_get_attempts'
      ? JSON.stringify([...store.rows.values()].filter((r) => !r.hidden)) : invoke(name, args)));
    await importResultsFile(ctx, file(rows.map((r) => {
      const { attempt_number: _n, attempt_uuid: _u, ...bare } = FIVE_ROWS[0];
      return { ...bare, ...r };
    })));
    expect([...store.rows.values()].sort((a, b) => a.attempt_number - b.attempt_number)
      .map((r) => [r.attempt_number, r.answers[0].selected_option])).toEqual(expected);
    expect(notices).toEqual([['success', 'Imported 2 student attempts successfully!']]);
  });

  // The store refuses to change the start of a completed attempt.
  const conflict = (record, stored) => (stored?.completed_at && stored.started_at !== record.started_at ? 'CONFLICT: its start cannot be changed' : undefined);
  it('a row without a number takes the next number of its half that the store holds free, never one stored there meanwhile', async () => {
    const { ctx, store, notices } = context({ texts: IMPORT_TEXTS.admin, refuse: conflict });
    store.rows.set('1|100|1|mcq', held(1, { started_at: '2026-02-01T07:00:00Z' }));
    const other = { ...held(1), attempt_number: 2, attempt_uuid: 'other', started_at: '2026-02-01T10:00:00Z', answers: [{ question_id: 5, type: 'mcq', selected_option: 'D' }] };
    meanwhile(ctx, store, (s) => s.rows.set('1|100|2|mcq', other));
    const { attempt_number: _n, attempt_uuid: _u, ...bare } = { ...FIVE_ROWS[0], started_at: '2026-02-01T08:00:00Z' };
    await importResultsFile(ctx, file([bare, { ...bare, responses: [{ question_id: 1, response: 'A' }, { question_id: 2, response: 'B' }] }]));
    expect(store.rows.get('1|100|2|mcq')).toBe(other);
    expect(store.rows.get('1|100|3|mcq').answers.map((a) => a.question_id)).toEqual([1, 2]);
    expect(notices).toEqual([['success', 'Imported 1 student attempts successfully! Already on this terminal, filled in from this copy: 1.']]);
  });
});

describe('copies of rows told apart on the second reading, and rows that are no plain record', () => {
  const file = (rows) => ({ text: async () => JSON.stringify({ attempts: rows }) });
  const storedRows = (store) => [...store.rows.values()].sort((a, b) => a.attempt_number - b.attempt_number)
    .map((r) => [r.attempt_number, r.answers[0].written_text, r.answers[0].score ?? null, r.attempt_uuid ?? null, Boolean(r.hidden)]);

  // Candidate 2's essay on exam 10: the store numbers the first row, so the numbered row after it
  // waits for the second reading; the last row is a copy of that one, by its start or identifier.
  const essay = (extra, answer = {}) => ({
    student_id: 2, exam_id: 10, component_type: 'essay', completed_at: '2026-02-01T10:00:00Z',
    answers: [{ question_id: 1, type: 'essay', written_text: 'b', ...answer }], ...extra,
  });
  const copies = (named) => [
    essay({ started_at: '2026-02-01T08:00:00Z' }, { written_text: 'a' }),
    essay({ attempt_number: 3, started_at: '2026-02-01T09:00:00Z', ...named }, { score: 4, marking_status: 'admin_overridden' }),
    essay({ started_at: '2026-02-01T09:00:00Z', ...named }),
  ];
  it.each([
    ['by its start', {}, false, [[1, 'a', null, null, false], [3, 'b', 4, null, false]]],
    ['by its identifier', { attempt_uuid: 'U' }, false, [[1, 'a', null, null, false], [3, 'b', 4, 'U', false]]],
    // The terminal holds attempt 3 in a row its list leaves out: the store numbers past it, and
    // the numbered row brings it back into the list, with the mark.
    ['by its identifier, of an attempt the list leaves out', { attempt_uuid: 'U' }, true, [[3, 'b', 4, 'U', false], [4, 'a', null, null, false]]],
  ])('a row without a number that is a copy %s of a numbered row waiting for the second reading is compared with it, never stored beside it', async (_name, named, hidden, expected) => {
    const { ctx, store, notices } = context({ texts: IMPORT_TEXTS.admin });
    if (hidden) {
      store.rows.set('2|10|3|essay', { ...mapResultsFileAttempt(essay({ attempt_number: 3, started_at: '2026-02-01T09:00:00Z', ...named }), NOW), hidden: true });
      const invoke = ctx.invoke;
      ctx.invoke = vi.fn(async (name, args) => (name === 'db_get_attempts'
        ? JSON.stringify([...store.rows.values()].filter((r) => !r.hidden)) : invoke(name, args)));
    }
    await importResultsFile(ctx, file(copies(named)));
    expect(storedRows(store)).toEqual(expected);
    expect(notices).toEqual([['success', 'Imported 2 student attempts successfully! Already on this terminal and unchanged: 1.']]);
  });

  // Fetch Cloud of candidate 1's attempts: the store gives attempt 1 an identifier when the
  // first row stores it; the next row would give it "u4".
  it.each([
    ['is never written, a row carrying it under another number is stored', '', null,
      [['1|10|1|mcq', 'T-1|10|1|mcq'], ['1|10|2|mcq', 'u4']],
      'Attempts stored: 2. Kept as on this terminal: 1.',
      ['Row 2: Candidate 1, exam 10, attempt 1 (mcq): kept as on this terminal; this copy differs in its attempt identifier (u4).']],
    ['is written, a row carrying it under another number is refused', 'held', '',
      [['1|10|1|mcq', 'u4']],
      'Attempts stored: 0. Already on this terminal, filled in from this copy: 1. Refused: 1.',
      ['Row 2: Candidate 1, exam 10, attempt 2 (mcq): The attempt u4 is already on this terminal as attempt 1 (mcq) of candidate 1 on exam 10; it is not stored a second time.']],
  ])('an identifier a fill would give a held attempt counts as held only once written: when the fill %s', async (_name, held, heldUuid, expected, message, items) => {
    const attempt = (n, uuid) => ({ student_id: 1, exam_id: 10, attempt_number: n, completed_at: '2026-02-01T10:00:00Z', started_at: '2026-02-01T09:00:00Z', ...(uuid ? { attempt_uuid: uuid } : {}) });
    const rows = held ? [attempt(1, 'u4'), attempt(2, 'u4')] : [attempt(1), attempt(1, 'u4'), attempt(2, 'u4')];
    const { ctx, store, reports } = context({ fetch: answering({ success: true, attempts: rows }), identify: true });
    // An older row of the terminal's, stored with an empty identifier.
    if (held) store.rows.set('1|10|1|mcq', { ...mapServerAttempt(attempt(1), NOW), attempt_uuid: heldUuid, is_synced: false });
    await fetchCloudAttempts(ctx);
    expect([...store.rows.entries()].map(([key, r]) => [key, r.attempt_uuid])).toEqual(expected);
    expect(reports[0].message).toBe(message);
    expect(reports[0].items).toEqual(items);
  });

  // Candidate 1's mcq half of exam 100; the store numbers the first row.
  const mcq = (extra, option = 'A') => ({
    student_id: 1, exam_id: 100, component_type: 'mcq', completed_at: '2026-02-01T10:00:00Z',
    answers: [{ question_id: 1, type: 'mcq', selected_option: option }], ...extra,
  });
  it('a new row of an exam half is stored after the rows of that half left for the second reading, never under the number one of them names', async () => {
    const { ctx, store, notices } = context({ texts: IMPORT_TEXTS.admin });
    await importResultsFile(ctx, file([
      mcq({ started_at: '2026-02-01T08:00:00Z' }),
      mcq({ attempt_number: 2, started_at: '2026-02-02T08:00:00Z' }, 'B'),
      mcq({ attempt_uuid: 'u1', started_at: '2026-02-03T08:00:00Z' }, 'C'),
    ]));
    expect([...store.rows.values()].sort((a, b) => a.attempt_number - b.attempt_number)
      .map((r) => [r.attempt_number, r.answers[0].selected_option, r.attempt_uuid ?? null])).toEqual([[1, 'A', null], [2, 'B', null], [3, 'C', 'u1']]);
    expect(notices).toEqual([['success', 'Imported 3 student attempts successfully!']]);
  });

  it('a row carrying the identifier the store gave an attempt that an earlier row fills in is compared with that attempt, never stored beside it', async () => {
    const { ctx, store, reports } = context({ texts: IMPORT_TEXTS.admin, identify: true });
    const started = { started_at: '2026-02-01T08:00:00Z' };
    const both = [{ question_id: 1, type: 'mcq', selected_option: 'A' }, { question_id: 2, type: 'mcq', selected_option: 'B' }];
    await importResultsFile(ctx, file([
      mcq({ attempt_number: 3, ...started }),
      mcq({ attempt_number: 3, ...started, answers: both }),
      // The store's identifier of attempt 3, as the terminal's own file carries it.
      mcq({ attempt_uuid: 'T-1|100|3|mcq', ...started, answers: [...both, { question_id: 3, type: 'mcq', selected_option: 'C' }] }),
    ]));
    expect([...store.rows.keys()]).toEqual(['1|100|3|mcq']);
    expect(store.rows.get('1|100|3|mcq').answers.map((a) => a.selected_option)).toEqual(['A', 'B', 'C']);
    expect(reports).toEqual([]);
  });

  it('a row is known by its own start, never by a start in its behaviour block', async () => {
    const { ctx, store, notices } = context({ texts: IMPORT_TEXTS.admin });
    store.rows.set('1|100|1|mcq', { ...mapResultsFileAttempt(mcq({ attempt_number: 1, attempt_uuid: 'U1', started_at: '2026-02-01T08:00:00Z' }), NOW), is_synced: false });
    await importResultsFile(ctx, file([mcq({ started_at: '2026-02-01T08:00:00Z', behavior: { started_at: '2020-01-01T00:00:00Z' } })]));
    expect([...store.rows.keys()]).toEqual(['1|100|1|mcq']);
    expect(notices).toEqual([['success', 'Imported 0 student attempts successfully! Already on this terminal and unchanged: 1.']]);
  });

  // Members of a row that are objects or lists, among them ones whose text conversion throws.
  const HOSTILE = [['an object', { id: 2 }], ['a list', [2]], ['{"toString": 1}', { toString: 1 }], ['{"toString": 1, "valueOf": 1}', { toString: 1, valueOf: 1 }]];
  const MEMBERS = [
    ['candidate', (v) => ({ student_id: v }), (v) => ({ student_id: v }), 'Its candidate is not a number or text; it is not stored.'],
    ['exam', (v) => ({ assessment_id: v }), (v) => ({ exam_id: v }), 'Its exam is not a number or text; it is not stored.'],
    ['attempt number', (v) => ({ attempt_number: v }), (v) => ({ attempt_number: v }), 'Its attempt number is not a number; it is not stored.'],
    ['identifier', (v) => ({ attempt_uuid: v }), (v) => ({ attempt_uuid: v }), 'Its attempt identifier is not a text; it is not stored.'],
    ['component', (v) => ({ type: v }), (v) => ({ component_type: v }), 'Its component is not a text; it is not stored.'],
    ['start', (v) => ({ started_at: v }), (v) => ({ started_at: v }), 'Its start time is not a time; it is not stored.'],
    ['start (the row has no number)', (v) => ({ attempt_number: null, attempt_uuid: null, started_at: v }),
      (v) => ({ attempt_number: null, attempt_uuid: null, started_at: v }), 'Its start time is not a time; it is not stored.'],
    ['answer\'s question', (v) => ({ responses: [{ question_id: v, response: 'A' }] }),
      (v) => ({ responses: [{ question_id: v, selected_option: 'A' }] }), 'Its answers hold a question or answer type that is not a number or text; it is not stored.'],
  ];
  const fileRow = (student, patch = {}) => ({ ...FIVE_ROWS[0], student_id: student, attempt_uuid: `att-${student}`, started_at: '2026-02-01T08:00:00Z', ...patch });
  const cloudRow = (student, patch = {}) => ({
    student_id: student, exam_id: 100, attempt_number: 1, attempt_uuid: `att-${student}`, component_type: 'mcq', started_at: '2026-02-01T08:00:00Z',
    completed_at: '2026-02-01T09:00:00Z', responses: [{ question_id: 1, selected_option: 'A' }], ...patch,
  });
  // Candidate 2's row is the bad one; the terminal holds candidate 3's attempt, which the row after it fills in.
  const transfer = async (form, bad) => {
    const marked = { responses: undefined, answers: [{ question_id: 1, type: 'mcq', selected_option: 'A', score: 1, marking_status: 'admin_overridden' }] };
    const rows = form === 'file' ? [fileRow(1), fileRow(2, bad), fileRow(3, marked)] : [cloudRow(1), cloudRow(2, bad), cloudRow(3, marked)];
    const { ctx, store, reports, notices } = context({ texts: IMPORT_TEXTS.admin, fetch: answering({ success: true, attempts: rows }) });
    store.rows.set('3|100|1|mcq', mapResultsFileAttempt(fileRow(3), NOW));
    if (form === 'file') await importResultsFile(ctx, file(rows));
    else await fetchCloudAttempts(ctx);
    return { store, reports, notices };
  };
  const cases = MEMBERS.flatMap(([member, inFile, inCloud, reason]) => HOSTILE.flatMap(([kind, value]) => [
    [`${member} is ${kind}`, 'file', inFile(value), reason],
    [`${member} is ${kind}`, 'cloud', inCloud(value), reason],
  ]));
  cases.push(
    ['answers are {"toString": 1}', 'file', { responses: undefined, answers: { toString: 1 } }, 'Its answers are not a list; it is not stored.'],
    ['answer\'s type is {"toString": 1}', 'file', { responses: undefined, answers: [{ question_id: 1, type: { toString: 1 }, selected_option: 'A' }] },
      'Its answers hold a question or answer type that is not a number or text; it is not stored.'],
    ['answers are {"toString": 1}', 'cloud', { responses: undefined, answers: { toString: 1 } }, 'Not an attempt record.'],
    ...[[1], [null], [[{ question_id: 1 }]], [{ type: 'mcq', selected_option: 'A' }]].flatMap((answers) => [
      [`answers are ${JSON.stringify(answers)}`, 'file', { responses: undefined, answers }, 'Its answers hold an entry that is not an answer to a question; it is not stored.'],
    ]),
    ['responses are [1]', 'file', { responses: [1] }, 'Its answers hold an entry that is not an answer to a question; it is not stored.'],
    // The store lower-cases a component by rules the page does not share.
    ['component is "ΑΣ\'Α"', 'file', { type: 'ΑΣ\'Α' }, 'Its component is not written in plain letters; it is not stored.'],
    ['component is "中Σ"', 'cloud', { component_type: '中Σ' }, 'Its component is not written in plain letters; it is not stored.'],
  );
  it.each(cases)('a row whose %s (%s) is refused alone, with the reason; the rows around it are stored', async (_name, form, bad, reason) => {
    const { store, reports, notices } = await transfer(form, bad);
    expect(notices).toEqual([]);
    expect([...store.rows.keys()].sort()).toEqual(['1|100|1|mcq', '3|100|1|mcq']);
    expect(store.rows.get('3|100|1|mcq').answers[0].score).toBe(1);
    expect(reports[0].message).toBe('Attempts stored: 1. Already on this terminal, filled in from this copy: 1. Refused: 1.');
    expect(reports[0].items).toHaveLength(1);
    expect(reports[0].items[0]).toMatch(/^Row 2: (Ben Eze \(candidate 2\)|Unknown candidate), (Mathematics Mid-Term \(exam 100\)|unknown exam), (attempt 1|attempt without a number)( \([^)]*\))?: /);
    expect(reports[0].items[0].endsWith(`: ${reason}`)).toBe(true);
  });
});

describe('loadExamQuestions', () => {
  const cachedMcq = [{ id: 1, assessment_id: 5 }, { id: 2, assessment_id: 6 }];
  const cachedEssay = [{ id: 3, assessment_id: 5 }];
  it.each([
    ['a JSON text', async () => '[{"id":9}]', [{ id: 9 }]],
    ['an empty text', async () => '', [{ id: 1, assessment_id: 5 }]],
    ['a rejection', async () => { throw 'no'; }, [{ id: 1, assessment_id: 5 }]],
    ['bad JSON', async () => '{', [{ id: 1, assessment_id: 5 }]],
  ])('falls back to the stored lists on %s', async (_name, answer, mcq) => {
    const lists = await loadExamQuestions(answer, { id: 5 }, cachedMcq, cachedEssay);
    expect(lists.mcq).toEqual(mcq);
  });
});
