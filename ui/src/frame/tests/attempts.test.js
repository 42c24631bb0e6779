import { describe, expect, it } from 'vitest';
import { toPageAttempt } from '../attempts.js';

describe('an attempt in the page\'s form', () => {
  it.each([
    ['a list', [{ question_id: 1 }], [{ question_id: 1 }], undefined],
    ['none', null, [], undefined],
    ['text the store could not read', '[{"question_id":1,"written', [], '[{"question_id":1,"written'],
    ['an object', { question_id: 1 }, [], '{"question_id":1}'],
  ])('with answers that are %s: every screen gets a list, the results screen the damaged text', (_name, answers, list, damaged) => {
    const page = toPageAttempt({ student_id: 1, exam_id: 2, started_at: 's', answers });
    expect(page.answers).toEqual(list);
    expect(page.damaged_answers).toBe(damaged);
  });
});
