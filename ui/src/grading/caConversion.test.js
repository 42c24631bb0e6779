import { describe, expect, it, vi } from 'vitest';
import {
  conversionOutcome, conversionProblem, conversionRequest, convertScores, firstOpenScheme, getCaSchemes, getConversionOptions,
  offeredComponents, targetNamesText,
} from './caConversion.js';

describe('CA conversion rules', () => {
  it.each([
    ['mcq', true, false], ['MIXED ', true, true], ['all', true, true], ['', true, false], [null, true, false],
    ['essay', false, true], ['theory', false, false],
  ])('question types %j offer mcq %s, essay %s', (types, mcq, essay) => {
    expect(offeredComponents(types)).toEqual({ mcq, essay });
  });

  it('names the first three targets, unknown ones by id, and counts the rest', () => {
    const roster = [{ id: 1, first_name: 'Ada', last_name: 'Obi' }, { id: 2, first_name: 'Ben', last_name: 'Eze' }];
    expect(targetNamesText([1, 2, 9, 10, 11], roster)).toBe('Ada Obi, Ben Eze, ID 9 +2 more');
    expect(targetNamesText([2], roster)).toBe('Ben Eze');
  });

  it('preselects the first open scheme, none when all are locked', () => {
    expect(firstOpenScheme([{ id: 1, is_locked: true }, { id: 2, is_locked: false }]).id).toBe(2);
    expect(firstOpenScheme([{ id: 1, is_locked: true }, { id: 2, is_locked: 1 }])).toBeNull();
  });

  const ready = { classId: '3', subjectId: '11', classSubjectId: '5', schemeId: '8', includeMcq: true, includeEssay: false, targetIds: [1], scheme: { id: 8 } };
  it.each([
    ['nothing missing', {}, null],
    ['no scheme (and no component: the first check wins)', { schemeId: '', includeMcq: false }, ['warning', 'Please complete class, subject, and destination CA scheme selection.']],
    ['no class-subject', { classSubjectId: '' }, ['warning', 'Please complete class, subject, and destination CA scheme selection.']],
    ['no component (and no targets)', { includeMcq: false, targetIds: [] }, ['warning', 'Please check at least one score component (MCQ or Essay) to convert.']],
    ['no targets (and a locked scheme)', { targetIds: [], scheme: { is_locked: true } }, ['warning', 'No candidate IDs selected for conversion.']],
    ['a locked scheme', { scheme: { is_locked: true } }, ['error', 'This CA scheme already has marks entered in the gradebook. Choose a different scheme.']],
  ])('checks in order: %s', (_n, change, expected) => {
    const problem = conversionProblem({ ...ready, ...change });
    expect(problem && [problem.kind, problem.text]).toEqual(expected);
  });

  it('builds the request with numbers where the server wants them and the count from the answer', () => {
    expect(conversionRequest({ ...ready, assessmentId: 100, includeEssay: true, targetIds: [1, 2] })).toEqual({
      assessment_id: 100, class_id: 3, subject_id: 11, ca_scheme_id: 8, class_subject_id: '5', student_ids: [1, 2], conversion_types: ['mcq', 'essay'],
    });
    expect(conversionRequest({ ...ready, includeMcq: false, includeEssay: true }).conversion_types).toEqual(['essay']);
    expect(conversionOutcome({ success: true }, [1, 2, 3])).toEqual({ count: 3, skipped: [] });
    expect(conversionOutcome({ success: true, data: { conversions: 2 }, skipped: ['Ben: no attempt'] }, [1, 2, 3])).toEqual({ count: 2, skipped: ['Ben: no attempt'] });
  });
});

describe('CA conversion server calls', () => {
  const answer = (body) => vi.fn(async () => new Response(JSON.stringify(body), { status: 200 }));
  it('send the documented paths, queries, headers and body', async () => {
    const f = answer({ success: true, data: [] });
    await getConversionOptions({ baseUrl: 'http://s', token: 't', assessmentId: 100 }, f);
    await getCaSchemes({ baseUrl: 'http://s', token: 't', classId: '3', subjectId: '11', classSubjectId: 5 }, f);
    await convertScores({ baseUrl: 'http://s', token: 't', request: { a: 1 } }, f);
    expect(f.mock.calls.map((c) => c[0])).toEqual([
      'http://s/api/mobile/cbt-results/get-conversion-options?assessment_id=100',
      'http://s/api/mobile/cbt-results/get-ca-schemes-for-conversion?class_id=3&subject_id=11&class_subject_id=5',
      'http://s/api/mobile/cbt-results/convert-scores',
    ]);
    expect(f.mock.calls[0][1].headers).toEqual({ Accept: 'application/json', Authorization: 'Bearer t' });
    expect(f.mock.calls[2][1]).toMatchObject({ method: 'POST', body: '{"a":1}', headers: { 'Content-Type': 'application/json' } });
  });
  it('rejects an answer that is not JSON', async () => {
    const f = vi.fn(async () => new Response('<html>oops</html>', { status: 502 }));
    await expect(convertScores({ baseUrl: 'http://s', token: 't', request: {} }, f)).rejects.toThrow(/unreadable/);
  });
});
