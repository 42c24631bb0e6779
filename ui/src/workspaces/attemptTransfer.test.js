import { describe, expect, it, vi } from 'vitest';
import {
  IMPORT_TEXTS,
  fetchCloudAttempts,
  importResultsFile,
  loadExamQuestions,
  mapResultsFileAttempt,
  mapServerAttempt,
} from './attemptTransfer.js';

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

function context(overrides = {}) {
  const notices = [];
  const saved = [];
  const ctx = {
    isOnline: true,
    userToken: 'tok',
    baseUrl: 'http://127.0.0.1:9',
    now: () => NOW,
    notify: (kind, text) => notices.push([kind, text]),
    invoke: vi.fn(async (name, args) => {
      saved.push(JSON.parse(args.attemptJson));
    }),
    refreshAttempts: vi.fn(async () => {}),
    setFetching: vi.fn(),
    setImporting: vi.fn(),
    clearInput: vi.fn(),
    ...overrides,
  };
  return { ctx, notices, saved };
}

const answering = (body) => vi.fn(async () => ({ json: async () => body }));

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

  it('reports a refused save with the fallback text and keeps what was stored', async () => {
    let calls = 0;
    const invoke = vi.fn(async () => {
      calls += 1;
      if (calls === 2) throw 'DATABASE ERROR: Save attempt failed: x';
    });
    const { ctx, notices } = context({ fetch: answering({ success: true, attempts: [{}, {}, {}] }), invoke });
    await fetchCloudAttempts(ctx);
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(ctx.refreshAttempts).not.toHaveBeenCalled();
    expect(notices).toEqual([['error', 'Failed to connect to central service to fetch attempts.']]);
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

  it('reports a network failure with its own message', async () => {
    const { ctx, notices } = context({ fetch: vi.fn(async () => { throw new TypeError('Failed to fetch'); }) });
    await fetchCloudAttempts(ctx);
    expect(notices).toEqual([['error', 'Failed to fetch']]);
  });
});

describe('importResultsFile', () => {
  const file = (content) => ({ text: async () => content });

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
    ['admin', 'not json', null],
    ['teacher', '{"attempts":{}}', "Invalid results file format. Could not find 'attempts' list."],
  ])('%s refuses %j', async (role, content, text) => {
    const { ctx, notices, saved } = context({ texts: IMPORT_TEXTS[role] });
    await importResultsFile(ctx, file(content));
    expect(saved).toEqual([]);
    expect(notices).toHaveLength(1);
    expect(notices[0][0]).toBe('error');
    if (text) expect(notices[0][1]).toBe(text);
    expect(ctx.setImporting).toHaveBeenLastCalledWith(false);
    expect(ctx.clearInput).toHaveBeenCalled();
  });

  it.each([
    ['admin', 'Failed to parse results file.'],
    ['teacher', 'Failed to parse and import results file.'],
  ])('%s: a refused third element keeps the first two', async (role, text) => {
    const stored = [];
    const invoke = vi.fn(async (_n, args) => {
      if (stored.length === 2) throw 'refused';
      stored.push(args);
    });
    const { ctx, notices } = context({ texts: IMPORT_TEXTS[role], invoke });
    await importResultsFile(ctx, file(JSON.stringify({ attempts: [{}, {}, {}, {}] })));
    expect(stored).toHaveLength(2);
    expect(notices).toEqual([['error', text]]);
  });

  it('does nothing without a file', async () => {
    const { ctx, notices } = context({ texts: IMPORT_TEXTS.admin });
    await importResultsFile(ctx, undefined);
    expect(notices).toEqual([]);
    expect(ctx.setImporting).not.toHaveBeenCalled();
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
