import { describe, expect, it } from 'vitest';
import { mergeHeldAttempt, sameTime, sameValue, timeKey } from './heldAttempt.js';

// A completed essay script as the store lists it: one answer marked by hand, one accepted
// suggestion, one waiting with a suggestion, one nobody marked yet.
const STORED = Object.freeze({
  student_id: 2, exam_id: 100, attempt_number: 1, component_type: 'essay', attempt_uuid: 'att-2',
  started_at: '2026-02-01T08:00:00Z', completed_at: '2026-02-01T08:40:00Z',
  is_synced: false, is_exported: false, tab_switch_count: 1, inactive_time: 30,
  attempted_navigation: false, attempted_close: false, cheat_status: 'cleared', admin_notes: 'seen',
  answers: [
    { question_id: 1, type: 'essay', written_text: 'Osmosis is…', score: 4, admin_score: 4, feedback: 'Good', admin_feedback: 'Good', marking_status: 'admin_overridden' },
    { question_id: 2, type: 'essay', written_text: 'Diffusion', score: 3, feedback: 'ok', ai_score: 3, ai_feedback: 'ok', ai_reasoning: 'r', marking_status: 'admin_reviewed' },
    { question_id: 3, type: 'essay', written_text: 'Cells', ai_score: 2, ai_feedback: 'f', ai_reasoning: 'why', marking_status: 'ai_marked' },
    { question_id: 4, type: 'essay', written_text: 'Leaves' },
  ],
});

// The same script as a row of the terminal's own results file maps it: text, mark and feedback.
const fileCopy = (change = (a) => a) => ({
  student_id: 2, exam_id: 100, attempt_number: 1, component_type: 'essay', attempt_uuid: 'att-2',
  started_at: '2026-03-01T10:00:00.000Z', completed_at: '2026-02-01T08:40:00Z', is_synced: false,
  tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
  answers: STORED.answers.map((a) => change({
    question_id: a.question_id, type: 'essay', selected_option: undefined, written_text: a.written_text,
    score: a.score ?? null, feedback: a.feedback ?? null,
  })),
});
// The file carries no start time and no behaviour of its own here.
const nothingCarried = () => undefined;

describe('a copy of an attempt this terminal holds', () => {
  it('an answer\'s own members named as inherited ones are members like any other, never the inherited ones', () => {
    // As JSON from outside has them: `__proto__` an own member too.
    const copy = JSON.parse(JSON.stringify(fileCopy()).replace('"question_id":4,', '"question_id":4,"constructor":"x","toString":"y","__proto__":{"score":9},'));
    const merged = mergeHeldAttempt(STORED, copy, nothingCarried);
    const answer = merged.record.answers[3];
    expect(merged.differs).toEqual([]);
    expect([Object.hasOwn(answer, 'constructor'), answer.constructor, answer.toString, answer.score]).toEqual([true, 'x', 'y', undefined]);
    expect(Object.getPrototypeOf(answer)).toBe(Object.prototype);
  });

  it.each([
    ['the terminal\'s own file read back', fileCopy()],
    ['an older file, exported before anything was marked', fileCopy((a) => ({ ...a, score: null, feedback: null }))],
    ['the server\'s copy with nothing but the text', fileCopy((a) => ({ question_id: String(a.question_id), response: a.written_text, written_text: a.written_text, type: 'essay' }))],
    ['a copy that says its marks are pending', fileCopy((a) => ({ ...a, score: undefined, marking_status: 'pending' }))],
    ['a copy with marks written as text and its times in another form', {
      ...fileCopy((a) => ({ ...a, score: a.score === null ? null : String(a.score) })),
      completed_at: '2026-02-01T08:40:00.000Z',
    }],
    ['a copy with its completion written without a zone, as servers write UTC', { ...fileCopy(), completed_at: '2026-02-01 08:40:00' }],
  ])('%s changes nothing and differs in nothing', (_name, copy) => {
    expect(mergeHeldAttempt(STORED, copy, nothingCarried)).toEqual({ record: null, differs: [] });
  });

  it('takes no upload or export state from a copy, whatever it says', () => {
    const copy = { ...fileCopy(), is_synced: true, is_exported: true };
    expect(mergeHeldAttempt(STORED, copy, nothingCarried).record).toBeNull();
    const filling = { ...copy, answers: [...copy.answers, { question_id: 5, type: 'essay', written_text: 'New' }] };
    expect(mergeHeldAttempt(STORED, filling, nothingCarried).record).toMatchObject({ is_synced: false, is_exported: false });
  });

  it('fills in a mark made elsewhere on an answer never marked here, and nothing else', () => {
    const copy = fileCopy((a) => (a.question_id === 4 ? { ...a, score: 5, feedback: 'Marked on terminal B', marking_status: 'admin_overridden' } : a));
    const { record, differs } = mergeHeldAttempt(STORED, copy, nothingCarried);
    expect(differs).toEqual([]);
    expect(record.answers.slice(0, 3)).toEqual(STORED.answers.slice(0, 3));
    expect(record.answers[3]).toEqual({ question_id: 4, type: 'essay', written_text: 'Leaves', score: 5, feedback: 'Marked on terminal B', marking_status: 'admin_overridden' });
    expect(record).toMatchObject({ cheat_status: 'cleared', admin_notes: 'seen', started_at: STORED.started_at, tab_switch_count: 1 });
  });

  it.each([
    ['another text', { written_text: 'A different essay' }],
    ['another choice', { type: 'mcq', selected_option: 'C' }],
  ])('takes no mark from a copy of an answer with %s: it marks that answer, not this one', (_name, other) => {
    const stored = { ...STORED, answers: [{ question_id: 4, type: 'essay', written_text: 'Leaves', ...(other.type ? { type: 'mcq', selected_option: 'B', written_text: undefined } : {}) }] };
    const copy = { ...fileCopy(), answers: [{ question_id: 4, type: 'essay', ...other, score: 5, feedback: 'Marked elsewhere', marking_status: 'admin_overridden' }] };
    expect(mergeHeldAttempt(stored, copy, nothingCarried)).toEqual({ record: null, differs: ['question 4 (the answer)'] });
  });

  it('takes a mark whole: a person\'s mark made elsewhere over a suggestion waiting here brings its status, the suggestion stays', () => {
    const copy = fileCopy((a) => (a.question_id === 3
      ? { ...a, score: 5, admin_score: 5, feedback: 'Elsewhere', admin_feedback: 'Elsewhere', marking_status: 'admin_overridden' } : a));
    const { record, differs } = mergeHeldAttempt(STORED, copy, nothingCarried);
    expect(differs).toEqual([]);
    expect(record.answers[2]).toEqual({
      ...STORED.answers[2], score: 5, admin_score: 5, feedback: 'Elsewhere', admin_feedback: 'Elsewhere', marking_status: 'admin_overridden',
    });
  });

  it('takes nothing of a mark where this terminal holds one, not even what its own lacks', () => {
    const stored = { ...STORED, answers: [{ question_id: 1, type: 'essay', written_text: 'Osmosis is…', score: 4, marking_status: 'admin_overridden' }] };
    const copy = { ...fileCopy(), answers: [{ question_id: 1, type: 'essay', written_text: 'Osmosis is…', score: 2, feedback: 'Weak', admin_score: 2, marking_status: 'admin_reviewed' }] };
    expect(mergeHeldAttempt(stored, copy, nothingCarried)).toEqual({ record: null, differs: ['question 1 (mark, marking status)'] });
  });

  it('takes a suggestion where none is held, with its status only where nothing is marked', () => {
    const suggestion = { ai_score: 3, ai_feedback: 'f', ai_reasoning: 'r', marking_status: 'ai_marked' };
    const copy = fileCopy((a) => (a.question_id === 4 || a.question_id === 1 ? { ...a, ...suggestion } : a));
    const { record, differs } = mergeHeldAttempt(STORED, copy, nothingCarried);
    expect(differs).toEqual(['question 1 (marking status)']);
    expect(record.answers[3]).toEqual({ ...STORED.answers[3], ...suggestion });
    expect(record.answers[0]).toEqual({ ...STORED.answers[0], ai_score: 3, ai_feedback: 'f', ai_reasoning: 'r' });
  });

  it('adds neither the answer type the store left out nor an unanswered question the copy lists', () => {
    const stored = { ...STORED, answers: [{ question_id: 4, written_text: 'Leaves' }] };
    const copy = { ...fileCopy(), answers: [{ question_id: 4, type: 'essay', written_text: 'Leaves' }, { question_id: 5, type: 'essay', written_text: null, score: null }] };
    expect(mergeHeldAttempt(stored, copy, nothingCarried)).toEqual({ record: null, differs: [] });
  });

  // One answer to question 7 as stored here, and the copy's: nothing of the copy is taken where it
  // would mix with what this terminal holds, or leave a mark without a person's status.
  const hand = { score: 5, admin_score: 5, feedback: 'Elsewhere', marking_status: 'admin_overridden' };
  it.each([
    ['a bare mark over a waiting suggestion', { written_text: 'T', ai_score: 3, marking_status: 'ai_marked' }, { written_text: 'T', score: 5 },
      ["mark (taken only with a person's marking status)"]],
    ['a bare mark over "pending"', { written_text: 'T', marking_status: 'pending' }, { written_text: 'T', score: 4, feedback: 'ok' },
      ["mark (taken only with a person's marking status)"]],
    ['a text for an empty answer marked here', { written_text: '', score: 0, marking_status: 'admin_overridden' }, { written_text: 'T' }, ['the answer']],
    ['a text for an empty answer with a suggestion here', { written_text: '', ai_score: 0, marking_status: 'ai_marked' }, { written_text: 'T' }, ['the answer']],
    ['an accepted suggestion other than the one waiting here', { written_text: 'T', ai_score: 3, marking_status: 'ai_marked' },
      { written_text: 'T', ai_score: 4, score: 4, marking_status: 'admin_reviewed' }, ['suggested mark', 'marking status']],
    ['a suggestion over reasons kept here without a mark', { written_text: 'T', ai_feedback: 'mine', ai_reasoning: 'why' },
      { written_text: 'T', ai_score: 2, ai_feedback: 'theirs', ai_reasoning: 'why' }, ['suggestion feedback']],
    ['a person\'s mark over feedback kept here without one', { written_text: 'T', feedback: 'mine' }, { written_text: 'T', ...hand }, ['feedback']],
    ['a status with nothing it describes', { written_text: 'T', marking_status: 'pending' }, { written_text: 'T', marking_status: 'graded' }, []],
  ])('takes nothing of %s', (_name, mine, theirs, named) => {
    const stored = { ...STORED, answers: [{ question_id: 7, type: 'essay', ...mine }] };
    const { record, differs } = mergeHeldAttempt(stored, { ...fileCopy(), answers: [{ question_id: 7, type: 'essay', ...theirs }] }, nothingCarried);
    expect(record).toBeNull();
    expect(differs).toEqual(named.length > 0 ? [`question 7 (${named.join(', ')})`] : []);
  });

  it('an answer this terminal lacks comes by the same rules: its text, without a bare mark', () => {
    const copy = { ...fileCopy(), answers: [...fileCopy().answers, { question_id: 8, type: 'essay', written_text: 'New', score: 2 }] };
    const { record, differs } = mergeHeldAttempt(STORED, copy, nothingCarried);
    expect(record.answers[4]).toEqual({ question_id: 8, type: 'essay', written_text: 'New' });
    expect(differs).toEqual(["question 8 (mark (taken only with a person's marking status))"]);
  });

  it('takes a mark over a stored "pending", which is no mark', () => {
    const stored = { ...STORED, answers: [{ question_id: 4, type: 'essay', written_text: 'Leaves', marking_status: 'pending' }] };
    const copy = { ...fileCopy(), answers: [{ question_id: 4, type: 'essay', written_text: 'Leaves', score: 2, marking_status: 'admin_overridden' }] };
    expect(mergeHeldAttempt(stored, copy, nothingCarried).record.answers).toEqual([copy.answers[0]]);
  });

  it.each([
    ['another mark', (a) => (a.question_id === 1 ? { ...a, score: 1 } : a), ['question 1 (mark)']],
    ['another text and feedback', (a) => (a.question_id === 2 ? { ...a, written_text: 'Other', feedback: 'no' } : a), ['question 2 (the answer)']],
    ['another feedback', (a) => (a.question_id === 2 ? { ...a, feedback: 'no' } : a), ['question 2 (feedback)']],
    ['another status', (a) => (a.question_id === 3 ? { ...a, marking_status: 'admin_reviewed' } : a), ['question 3 (marking status)']],
  ])('keeps every stored value where the copy holds %s, and names it', (_name, change, differs) => {
    expect(mergeHeldAttempt(STORED, fileCopy(change), nothingCarried)).toEqual({ record: null, differs });
  });

  it('fills what it lacks and names what differs in one copy', () => {
    const copy = fileCopy((a) => (a.question_id === 1 ? { ...a, score: 0 } : a.question_id === 4 ? { ...a, score: 2, marking_status: 'admin_overridden' } : a));
    const { record, differs } = mergeHeldAttempt(STORED, copy, nothingCarried);
    expect(differs).toEqual(['question 1 (mark)']);
    expect(record.answers[0].score).toBe(4);
    expect(record.answers[3].score).toBe(2);
  });

  it.each([
    ['fewer answers', { ...fileCopy(), answers: fileCopy().answers.slice(0, 2) }, ['question 3 (not in this copy)', 'question 4 (not in this copy)']],
    ['no answers', { ...fileCopy(), answers: [] }, ['its answers (this copy holds none)']],
    ['answers that cannot be read', { ...fileCopy(), answers: '[{"question_id":1' }, ["its answers (this copy's could not be read)"]],
    ['another identifier', { ...fileCopy(), attempt_uuid: 'att-other' }, ['its attempt identifier (att-other)']],
    ['another completion', { ...fileCopy(), completed_at: '2026-02-01T09:00:00Z' }, ['completion time']],
    ['a completion an hour off, written without its zone', { ...fileCopy(), completed_at: '2026-02-01 09:40:00' }, ['completion time']],
  ])('a copy with %s differs and takes nothing away', (_name, copy, differs) => {
    expect(mergeHeldAttempt(STORED, copy, nothingCarried)).toEqual({ record: null, differs });
  });

  it('compares the start and behaviour a row carries, never the defaults its mapping put in', () => {
    const carried = { started_at: '2026-02-01T09:30:00Z', tab_switch_count: 1, inactive_time: '30', attempted_close: 1 };
    expect(mergeHeldAttempt(STORED, fileCopy(), (name) => carried[name]).differs).toEqual(['start time', 'close attempts']);
  });

  it('leaves a running attempt to its candidate', () => {
    const running = { ...STORED, completed_at: null, answers: [{ question_id: 1, type: 'essay', written_text: 'Half' }] };
    expect(mergeHeldAttempt(running, { ...fileCopy(), answers: running.answers, completed_at: null }, nothingCarried))
      .toEqual({ record: null, differs: [] });
    expect(mergeHeldAttempt(running, fileCopy(), nothingCarried)).toMatchObject({ record: null, differs: expect.arrayContaining(['question 1 (the answer)']), running: true });
    expect(mergeHeldAttempt(running, { ...fileCopy(), answers: running.answers }, nothingCarried)).toEqual({ record: null, differs: [], running: true });
  });

  it('keeps answers stored here that cannot be read, and knows their own text again', () => {
    const damaged = { ...STORED, answers: '[{"question_id":1,"written_text":"caf\uFFFD' };
    expect(mergeHeldAttempt(damaged, { ...fileCopy(), answers: damaged.answers }, nothingCarried)).toEqual({ record: null, differs: [] });
    expect(mergeHeldAttempt(damaged, fileCopy(), nothingCarried)).toEqual({
      record: null, differs: ['its answers (the ones stored here could not be read)'],
    });
  });

  it('knows answers stored as JSON that is no list again, as listed or as their text', () => {
    const keyed = { ...STORED, answers: { 1: 'Osmosis' } };
    for (const answers of [{ 1: 'Osmosis' }, '{"1":"Osmosis"}']) {
      expect(mergeHeldAttempt(keyed, { ...fileCopy(), answers }, nothingCarried)).toEqual({ record: null, differs: [] });
    }
  });

  it('gives an attempt stored without an identifier the copy\'s', () => {
    const { record } = mergeHeldAttempt({ ...STORED, attempt_uuid: '' }, fileCopy(), nothingCarried);
    expect(record).toMatchObject({ attempt_uuid: 'att-2', answers: STORED.answers });
  });
});

describe('sameValue', () => {
  it.each([
    [2, '2', true], [2, '2.0', true], [0, '', false], ['A', 'a', false],
    [{ a: 1, b: [1, { c: 2 }] }, { b: [1, { c: 2 }], a: 1 }, true],
  ])('%j and %j: %s', (a, b, same) => {
    expect(sameValue(a, b)).toBe(same);
  });
});

// A run finds the attempts begun at a row's start by this key: it must part and join times
// exactly as the comparison does.
describe('timeKey', () => {
  const times = ['2026-02-01T08:00:00Z', '2026-02-01T08:00:00.000Z', '2026-02-01 08:00:00', '2026-02-01T09:00:00+01:00',
    '2026-02-01T08:00:01Z', '2026-02-01', 'not a time', 'Not a time', '', 'undefined', undefined, null, 0];
  it('gives two times one key exactly when they are the same time', () => {
    for (const a of times) {
      for (const b of times) expect(timeKey(a) === timeKey(b), `${String(a)} / ${String(b)}`).toBe(sameTime(a, b));
    }
  });
});
