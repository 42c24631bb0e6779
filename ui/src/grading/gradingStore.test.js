import { describe, expect, it, vi } from 'vitest';
import { aiSuggestion, manualGrade } from './gradingLogic.js';
import { readStoredAttempts, storeGradingChange } from './gradingStore.js';

const row = (extra = {}) => ({
  student_id: 1, exam_id: 9, attempt_number: 1, attempt_uuid: 'att-1', component_type: 'essay', started_at: 's', completed_at: 'c',
  answers: [{ question_id: 1, type: 'essay', written_text: 'a' }, { question_id: 2, type: 'essay', written_text: 'b' }], ...extra,
});

// A store whose reads answer only when the test lets them: two saves can be made to overlap.
function slowStore(rows) {
  let stored = structuredClone(rows);
  const gates = [];
  return {
    readAttempts: () => new Promise((resolve) => { gates.push(() => resolve(structuredClone(stored))); }),
    save: vi.fn(async (record) => { stored = stored.map((a) => (a.attempt_uuid === record.attempt_uuid ? record : a)); }),
    openNextRead: () => gates.shift()?.(),
    reads: () => gates.length,
    stored: () => stored,
  };
}

describe('a grading save', () => {
  it('runs one at a time, so two overlapping saves of one attempt both land', async () => {
    const store = slowStore([row()]);
    const first = storeGradingChange(store, row(), { answers: [aiSuggestion(1, { score: 2 })] });
    const second = storeGradingChange(store, row(), { answers: [manualGrade(2, 4, 'ok')] });
    await vi.waitFor(() => expect(store.reads()).toBe(1));
    store.openNextRead();
    await first;
    await vi.waitFor(() => expect(store.reads()).toBe(1));
    store.openNextRead();
    await second;
    expect(store.stored()[0].answers.map((a) => [a.marking_status, a.ai_score, a.score])).toEqual([['ai_marked', 2, undefined], ['admin_overridden', undefined, 4]]);
  });

  it.each([
    ['the attempt is gone', [row({ attempt_uuid: 'att-other' })], /no longer stored/],
    ['its stored answers are text that is not JSON', [row({ answers: 'not json {' })], /not readable/],
  ])('changes nothing when %s', async (_name, rows, message) => {
    const store = { readAttempts: async () => rows, save: vi.fn() };
    await expect(storeGradingChange(store, row(), { answers: [aiSuggestion(1, { score: 2 })] })).rejects.toThrow(message);
    expect(store.save).not.toHaveBeenCalled();
  });

  it.each([
    ['text that is not JSON', 'not json {'],
    ['an object', { 1: { written_text: 'a' } }],
  ])('records a verdict on an attempt whose stored answers are %s, sending them back exactly as listed', async (_name, answers) => {
    const store = { readAttempts: async () => [row({ answers })], save: vi.fn() };
    const { record } = await storeGradingChange(store, row(), { answers: [], cheatStatus: 'flagged_cheating', adminNotes: 'phone out' });
    expect(store.save).toHaveBeenCalledTimes(1);
    expect(record).toMatchObject({ answers, cheat_status: 'flagged_cheating', admin_notes: 'phone out' });
  });

  it('keeps the stored verdict unless the save is about it, and reads the store\'s list as it is', async () => {
    const store = { readAttempts: async () => [row({ cheat_status: 'flagged_cheating', admin_notes: 'seen' })], save: vi.fn() };
    const { record } = await storeGradingChange(store, row(), { answers: [manualGrade(1, 3, '')] });
    expect([record.cheat_status, record.admin_notes]).toEqual(['flagged_cheating', 'seen']);
    expect(await readStoredAttempts(async () => JSON.stringify([row()]))).toEqual([row()]);
    await expect(readStoredAttempts(async () => '{"a":1}')).rejects.toThrow(/not a list/);
  });
});
