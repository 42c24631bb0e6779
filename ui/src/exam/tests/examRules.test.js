import { describe, expect, it } from 'vitest';
import {
  canShowResult,
  componentDuration,
  computeAttemptResult,
  computeAttemptScore,
  countPendingEssays,
  formatExamWindow,
  formatOptionAnswer,
  getComponentAttemptStatus,
  getExamAttemptStatus,
  getExamAvailability,
  getPerformanceBand,
  isAnswerCorrect,
  isCompulsoryQuestion,
  parseAttemptLimit,
  parseOptions,
  resolveOptionIndex,
  resumeTimeLeft,
  roundPercent,
  selectMcqQuestions,
} from '../examRules.js';

const NOW = new Date('2026-03-01T10:00:00Z');
const minutesAgo = (m, s = 0) => new Date(NOW.getTime() - (m * 60 + s) * 1000).toISOString();

describe('attempt limits', () => {
  it.each([
    [null, Infinity], [undefined, Infinity], [0, Infinity], [-2, Infinity], ['0', Infinity], ['undefined', Infinity],
    ['Unlimited ', Infinity], ['', Infinity], ['3', 3], ['3 attempts', 3], ['2.9', 2], [2.9, 2], ['abc', 1], ['-1', 1], [1, 1],
  ])('limit %j allows %s', (limit, allowed) => {
    expect(parseAttemptLimit(limit)).toBe(allowed);
  });
});

describe('availability at the edges of the window', () => {
  it.each([
    ['start equals now, with an end', { start_datetime: NOW.toISOString(), end_datetime: '2026-03-01T12:00:00Z' }, 'open', 'Active (Timed)', /^Open until /],
    ['start equals now, no end', { start_datetime: NOW.toISOString() }, 'open', 'Active (Timed)', /^Open for testing$/],
    ['end equals now', { end_datetime: NOW.toISOString() }, 'open', 'Active (Timed)', /^Open until /],
    ['one second after the end', { end_datetime: '2026-03-01T09:59:59Z' }, 'ended', 'Ended', /^Schedule window closed at /],
    ['status Draft with spaces inside its window', { status: ' Draft ', start_datetime: '2026-01-01T00:00:00Z' }, 'closed', 'Closed', /closed by an administrator/],
    ['time_bounded without dates', { status: 'time_bounded' }, 'open', 'Active (Timed)', /^Open for testing$/],
    ['no dates, published', { status: 'published' }, 'open', 'Active', /^Open for testing$/],
    ['unparsable start', { start_datetime: 'soon' }, 'open', 'Active', /^Open for testing$/],
  ])('%s', (_, exam, code, label, reason) => {
    const a = getExamAvailability(exam, NOW);
    expect([a.code, a.label]).toEqual([code, label]);
    expect(a.reason).toMatch(reason);
  });

  it('formats the window in local time', () => {
    const start = new Date(2026, 2, 5, 9, 30);
    const end = new Date(2026, 11, 14, 17, 5);
    expect(formatExamWindow({ start_datetime: start.toISOString(), end_datetime: end.toISOString() })).toBe('Mar 5, 09:30 - Dec 14, 17:05');
    expect(formatExamWindow({ start_datetime: start.toISOString() })).toBe('From Mar 5, 09:30');
    expect(formatExamWindow({ end_datetime: end.toISOString() })).toBe('Until Dec 14, 17:05');
    expect(formatExamWindow({ start_datetime: '' })).toBe('Always Available (Flexible)');
  });
});

describe('options and their resolution', () => {
  it('reads a list as keys 0.. and letters A.., and an object in member order', () => {
    const list = parseOptions('["Lagos","<b>Abuja</b>","Kano","Jos"]');
    expect(list.map((o) => [o.key, o.letter])).toEqual([['0', 'A'], ['1', 'B'], ['2', 'C'], ['3', 'D']]);
    expect(list[1].cleanText).toBe('abuja');
    const object = parseOptions({ B: 'first', A: 'second' });
    expect(object.map((o) => [o.key, o.letter, o.text])).toEqual([['B', 'A', 'first'], ['A', 'B', 'second']]);
    const twelve = parseOptions(Array.from({ length: 12 }, (_, i) => `o${i}`));
    expect(twelve.slice(9).map((o) => o.letter)).toEqual(['J', 'K', 'L']);
    expect(parseOptions({ '10': 'x', '2': 'y', k: 'z' }).map((o) => o.key)).toEqual(['2', '10', 'k']);
    for (const bad of [null, '', 'not json', 42, '"text"']) expect(parseOptions(bad)).toEqual([]);
  });

  const four = parseOptions(['Lagos', 'Abuja', 'Kano', 'Jos']);
  const numeric = parseOptions(['10', '20', '2']);
  const lettered = parseOptions({ B: 'first', A: 'second' });
  it.each([
    ['stored key', '2', four, 2],
    ['letter in lower case', 'c', four, 2],
    ['option text with other markup and case', '<p>KANO</p>', four, 2],
    ['text inside a longer answer', 'the answer is kano', four, 2],
    ['"c." prefix', 'c. something else', four, 2],
    ['blank', '  ', four, null],
    ['nothing matches', 'Ibadan', four, null],
    ['object: key before letter', 'A', lettered, 1],
    ['object: letter when no key matches', 'b', lettered, 0],
    ['numeric texts: a key wins over the text', '2', numeric, 2],
    ['numeric texts: out-of-range position falls to the text', '20', numeric, 1],
    ['numeric texts: the text "10"', '10', numeric, 0],
  ])('%s', (_, answer, options, index) => {
    expect(resolveOptionIndex(answer, options)).toBe(index);
  });

  it.each([
    ['key against letter', '2', 'C', true],
    ['text against key', 'Kano', '2', true],
    ['different options', '1', 'C', false],
    ['empty correct answer, even against an empty choice', '', '', false],
    ['correct answer of markup only', 'A', '<p> </p>', false],
    ['absent chosen answer', null, 'A', false],
  ])('%s', (_, chosen, correct, right) => {
    expect(isAnswerCorrect(chosen, correct, ['Lagos', 'Abuja', 'Kano', 'Jos'])).toBe(right);
  });

  it('shows an answer with its letter unless the text already starts with it', () => {
    expect(formatOptionAnswer('2', four)).toBe('C. Kano');
    expect(formatOptionAnswer('a', parseOptions(['a) Yes', 'b) No']))).toBe('a) Yes');
    expect(formatOptionAnswer(' Unknown <b>x</b>', four)).toBe('Unknown x');
    expect(formatOptionAnswer('', four)).toBe('');
  });
});

describe('multiple-choice selection', () => {
  const pool = Array.from({ length: 40 }, (_, i) => ({ id: i + 1, assessment_id: 9 }));
  const exam = { id: 9, mcq_num_questions: 20 };
  it('a fresh attempt gets the first 20; answered 31, 36, 39 are kept in pool order', () => {
    expect(selectMcqQuestions(exam, pool).map((q) => q.id)).toEqual(Array.from({ length: 20 }, (_, i) => i + 1));
    const attempt = { answers: [39, 31, 36].map((id) => ({ question_id: id, selected_option: '0' })) };
    const ids = selectMcqQuestions(exam, pool, attempt).map((q) => q.id);
    expect(ids).toEqual([...Array.from({ length: 17 }, (_, i) => i + 1), 31, 36, 39]);
  });

  it('takes num_questions when mcq_num_questions is 0, and the whole pool without a count', () => {
    expect(selectMcqQuestions({ id: 9, mcq_num_questions: 0, num_questions: 3 }, pool)).toHaveLength(3);
    expect(selectMcqQuestions({ id: 9 }, pool)).toHaveLength(40);
    expect(selectMcqQuestions({ id: 8 }, pool)).toEqual([]);
  });
});

describe('durations, resume time and attempt status', () => {
  it.each([
    ['essay', { essay_duration: 45, duration: 60 }, 45],
    ['essay', { essay_duration: '', duration: 60 }, 60],
    ['mcq', { mcq_duration: 0, duration: 30 }, 30],
    ['mcq', { mcq_duration: null }, 0],
  ])('%s duration of %j is %i', (component, exam, minutes) => {
    expect(componentDuration(exam, component)).toBe(minutes);
  });

  it.each([
    [30, minutesAgo(29, 55), 10],
    [30, minutesAgo(29, 30), 30],
    [60, minutesAgo(59, 58), 10],
    [30, minutesAgo(10), 1200],
    [0, minutesAgo(10), 0],
  ])('%i minutes started %s: %i s left', (duration, started, left) => {
    expect(resumeTimeLeft(started, duration, NOW)).toBe(left);
  });

  const exam = { id: 5, attempt_limit: 2, mcq_duration: 30 };
  const attempt = (extra) => ({ student_id: 7, exam_id: 5, component_type: 'mcq', attempt_number: 1, started_at: minutesAgo(40), completed_at: minutesAgo(10), answers: [], ...extra });

  it('an open attempt past its time is expired and counts as used', () => {
    const list = [attempt(), attempt({ attempt_number: 2, started_at: minutesAgo(30), completed_at: null })];
    const s = getComponentAttemptStatus(exam, 'mcq', list, 7, NOW);
    expect([s.completedCount, s.remainingRetakes, s.isLocked, s.canAttempt, Boolean(s.expiredInProgress)]).toEqual([2, 0, true, false, true]);
  });

  it('a running attempt keeps its number; other students, exams and components do not count', () => {
    const list = [
      attempt(),
      attempt({ attempt_number: 2, started_at: minutesAgo(29, 59), completed_at: null }),
      attempt({ student_id: 8 }),
      attempt({ exam_id: 6 }),
      attempt({ component_type: 'ESSAY' }),
    ];
    const s = getComponentAttemptStatus(exam, 'mcq', list, '7', NOW);
    expect([s.completedCount, s.nextAttemptNumber, s.isLocked, s.canAttempt, s.canAttemptMore, s.remainingRetakes]).toEqual([1, 2, false, true, true, 1]);
    expect(getComponentAttemptStatus(exam, 'essay', list, 7, NOW).completedCount).toBe(1);
  });

  it('an unavailable exam is locked unless something runs; unlimited counts as text', () => {
    const closed = getComponentAttemptStatus({ id: 5, status: 'closed' }, 'mcq', [], 7, NOW);
    expect([closed.isLocked, closed.canAttempt, closed.remainingRetakes]).toEqual([true, false, 'unlimited']);
  });

  it('a mixed exam combines both components', () => {
    const mixed = { id: 5, question_types: 'mixed', attempt_limit: 1, mcq_duration: 30, essay_duration: 30 };
    const s = getExamAttemptStatus(mixed, [attempt()], 7, NOW);
    expect([s.hasCompleted, s.isCompleted, s.completedCount, s.isLocked, s.canAttempt]).toEqual([true, false, 0, false, true]);
    expect(s.mcqInfo.isLocked).toBe(true);
    expect(s.essayInfo.canAttemptMore).toBe(true);
  });
});

describe('scores', () => {
  it.each([[84.5, 85, 'Exceptional Mastery!'], [69.5, 70, 'Commendable Performance!'], [49.4, 49, 'Support Required'], [50, 50, 'Satisfactory Competency']])(
    '%s%% rounds to %i and reads %s',
    (raw, rounded, band) => {
      expect(roundPercent(raw, 100)).toBe(rounded);
      expect(getPerformanceBand(roundPercent(raw, 100)).text).toBe(band);
    },
  );

  it('rounds halves up on fractional marks and gives 0 of a zero total', () => {
    expect(roundPercent(1, 8)).toBe(13);
    expect(roundPercent(169, 200)).toBe(85);
    expect(roundPercent(3, 0)).toBe(0);
  });

  const mcqs = [
    { id: 1, assessment_id: 5, options: ['a', 'b'], correct_answer: 'B', marks: 2 },
    { id: 2, assessment_id: 5, options: ['a', 'b'], correct_answer: 'A' },
    { id: 3, assessment_id: 5, options: ['a', 'b'], correct_answer: 'A', marks: 0 },
  ];
  const essays = [
    { id: 10, assessment_id: 5, parent_id: null, marks: 10 },
    { id: 11, assessment_id: 5, parent_id: 10, marks: 5 },
    { id: 12, assessment_id: 5, parent_id: 10, marks: 5 },
    { id: 13, assessment_id: 5, parent_id: 0 },
  ];

  it('scores a mixed attempt: marks defaults, sub-question merge and pending essays', () => {
    const attempt = {
      exam_id: 5,
      component_type: 'mixed',
      answers: [
        { question_id: 1, type: 'mcq', selected_option: '1' },
        { question_id: 2, selected_option: 'b' },
        { question_id: 11, type: 'essay', written_text: 'first part', score: 2 },
        { question_id: 12, type: 'essay', response: 'second part', score: 3 },
      ],
    };
    const r = computeAttemptResult(attempt, mcqs, essays, { id: 5, question_types: 'mixed' });
    expect([r.mcqTotalMarks, r.mcqEarnedMarks, r.correctCount, r.incorrectCount, r.unansweredCount]).toEqual([3, 2, 1, 1, 1]);
    expect([r.essayTotalMarks, r.essayEarnedMarks, r.pendingEssayCount]).toEqual([15, 5, 1]);
    expect(r.essayReview[0].writtenText).toBe('[Sub-question 1]: first part\n\n[Sub-question 2]: second part');
    expect(r.essayReview[0].score).toBe(5);
    expect(r.essayReview[1]).not.toHaveProperty('score');
    expect([r.totalMarksPossible, r.totalEarnedMarks, r.percentage]).toEqual([18, 7, 39]);
    expect(r.mcqReview[0].chosenDisplay).toBe('B. b');
  });

  it('an essay answered only through sub-questions without scores is pending', () => {
    const attempt = { exam_id: 5, component_type: 'essay', answers: [{ question_id: 11, type: 'essay', written_text: 'only one' }] };
    const r = computeAttemptResult(attempt, [], essays, { id: 5, question_types: 'essay' });
    expect(r.essayReview[0]).toMatchObject({ writtenText: 'only one', markingStatus: 'pending' });
    expect(r.essayReview[0]).not.toHaveProperty('score');
    expect([r.hasMcqs, r.hasEssays, r.percentage]).toEqual([false, true, 0]);
  });

  it('scores for grading count essays by the answers present', () => {
    const attempt = { exam_id: 5, answers: [{ question_id: 1, selected_option: 'B' }, { question_id: 11, type: 'essay', score: 4 }, { question_id: 99, type: 'essay' }] };
    const s = computeAttemptScore(attempt, [{ id: 5, question_types: 'mixed' }], mcqs, essays, null);
    expect(s).toMatchObject({ mcqMax: 3, mcqEarned: 2, essayMax: 10, essayEarned: 4, totalMax: 13, earned: 6, percent: 46 });
    expect(countPendingEssays(attempt)).toBe(2);
    expect(countPendingEssays({ answers: [{ type: 'essay', marking_status: 'marked', ai_score: 3 }] })).toBe(0);
  });

  it.each([[true, true], [1, true], ['1', true], ['true', true], ['yes', false], [0, false], [null, false]])(
    'show_result / is_compulsory %j → %s',
    (value, expected) => {
      expect(canShowResult({ show_result: value })).toBe(expected);
      expect(isCompulsoryQuestion({ is_compulsory: value })).toBe(expected);
    },
  );
});
