import { describe, expect, it } from 'vitest';
import {
  attemptMarks,
  behaviourTags,
  buildMonitoringRoster,
  filterDirectory,
  filterRoster,
  observations,
  rosterCounts,
  timeRemainingText,
} from './invigilatorLogic.js';
import {
  bankCounts,
  buildQuestionBank,
  cardMarksLabel,
  filterBank,
  isCorrectOption,
  isExpanded,
  marksLabel,
  marksValues,
  optionTexts,
  toggleRemembered,
} from './questionBank.js';
import { getExamAvailability, isAnswerCorrect, isUnlimitedAttemptLimit, selectMcqQuestions } from '../exam/examRules.js';

const NOW = new Date('2026-03-01T10:00:00Z');
const minutesAgo = (m) => new Date(NOW.getTime() - m * 60000).toISOString();

describe('live roster', () => {
  const exams = [{ id: 7, duration: 40, class_ids: [1] }, { id: 8, duration: 45, class_ids: [1] }];
  const studentsList = [
    { id: 1, first_name: 'Ada', last_name: 'Obi', roll_number: 'R1', class_id: 1 },
    { id: 2, first_name: 'Bayo', last_name: 'Ade', roll_number: 'R2', class_id: 1, image: 'students/b.png' },
    { id: 3, first_name: 'Chi', last_name: 'Eze', roll_number: 'R3', class_id: 1 },
    { id: 4, first_name: 'Out', last_name: 'Side', roll_number: 'R4', class_id: 2 },
  ];
  const attempts = [
    { student_id: 1, exam_id: 7, attempt_number: 1, started_at: minutesAgo(50), completed_at: null },
    { student_id: 2, exam_id: 7, attempt_number: 1, started_at: minutesAgo(90), completed_at: minutesAgo(60) },
    { student_id: 2, exam_id: 7, attempt_number: 2, started_at: minutesAgo(10), completed_at: null, behavior: { tab_switch_count: 2, inactive_time: 31 } },
    { student_id: 3, exam_id: 8, attempt_number: 1, started_at: minutesAgo(10), completed_at: null },
  ];
  const roster = (selectedExamId, extra = {}) =>
    buildMonitoringRoster({ exams, selectedExamId, studentsList, attempts, now: NOW, ...extra });

  it('builds the local roster from the class list with the running attempt first', () => {
    expect(roster(7).map((r) => [r.id, r.status, r.time_remaining, r.image])).toEqual([
      [1, 'in_progress', 0, 'students/1.jpg'],
      // On a retake the running second attempt decides, not the submitted first one.
      [2, 'in_progress', 30, 'students/b.png'],
      [3, 'not_started', null, 'students/3.jpg'],
    ]);
    expect(roster(8).find((r) => r.id === 3).time_remaining).toBe(35);
  });

  it('shows the latest attempt when none is running', () => {
    const done = [
      { student_id: 1, exam_id: 7, completed_at: null, started_at: minutesAgo(5) },
      { student_id: 1, exam_id: 7, completed_at: 'x', started_at: minutesAgo(1) },
    ];
    expect(roster(7, { attempts: done })[0].status).toBe('in_progress');
    expect(roster(7, { attempts: [{ ...done[1] }] })[0].status).toBe('submitted');
  });

  it('takes the server roster for the selected exam only', () => {
    const dashboardData = {
      assigned_exams: [{ exam_id: 7, students: [{ student_id: 2, name: 'B A', status: 'in_progress', time_remaining: 12 }, { student_id: 50, name: 'New', status: 'odd' }] }],
    };
    expect(roster(7, { dashboardData })).toEqual([
      { id: 2, name: 'B A', roll_number: 'R2', status: 'in_progress', time_remaining: 12 },
      { id: 50, name: 'New', roll_number: 'STD-50', status: 'odd', time_remaining: undefined },
    ]);
    expect(roster(8, { dashboardData })).toHaveLength(3);
    expect(roster(99)).toEqual([]);
    expect(buildMonitoringRoster({ exams: [{ id: 1, class_ids: [] }], selectedExamId: 1, studentsList })).toEqual([]);
  });

  it('counts and filters', () => {
    const list = roster(7);
    expect(rosterCounts(list)).toEqual({ total: 3, not_started: 1, in_progress: 2, submitted: 0 });
    expect(filterRoster(list, 'in_progress', ' R2 ').map((r) => r.id)).toEqual([2]);
    expect(filterRoster(list, 'all', 'ada').map((r) => r.id)).toEqual([1]);
    expect(filterRoster(list, 'submitted', '')).toEqual([]);
  });

  it.each([
    [{ status: 'in_progress', time_remaining: 5 }, '5 mins remaining'],
    [{ status: 'in_progress', time_remaining: null }, 'Timer running'],
    [{ status: 'in_progress', time_remaining: 0 }, '0 mins remaining'],
    [{ status: 'submitted' }, 'Finished'],
    [{ status: 'not_started' }, '—'],
  ])('time remaining %j', (entry, text) => {
    expect(timeRemainingText(entry)).toBe(text);
  });

  it.each([
    ['not_started', { tab_switch_count: 3 }, 'Awaiting Login', false],
    ['in_progress', { inactive_time: 30 }, '✓ Normal (0 flags)', false],
    ['in_progress', { inactive_time: 31 }, '31s idle', true],
    ['submitted', { tab_switch_count: 2, inactive_time: 45 }, '2 tab switch(es) 45s idle', true],
    ['submitted', undefined, '✓ Normal (0 flags)', false],
  ])('observations for %s with %j', (status, behavior, text, flagged) => {
    expect(observations({ status }, behavior ? { behavior } : undefined)).toEqual({ text, flagged });
  });
});

describe('student directory and profile', () => {
  const students = [
    { id: 1, first_name: 'Ada', last_name: 'Obi', roll_number: 'R1', class_name: 'JSS1', gender: 'Female' },
    { id: 2, first_name: 'Bayo', middle_name: 'K', last_name: 'Ade', roll_number: 'R2', class_name: 'JSS2', gender: 'Male' },
  ];
  it.each([
    ['ada  obi', [1]],
    ['bayo k ade', [2]],
    ['jss2', [2]],
    ['female', [1]],
    [' k ', [2]],
    ['zz', []],
    ['', [1, 2]],
  ])('search %j', (search, ids) => {
    expect(filterDirectory(students, search).map((s) => s.id)).toEqual(ids);
  });

  it('scores objective answers by key, letter or text and adds essay marks', () => {
    const exam = { id: 5 };
    const mcq = [
      { id: 1, assessment_id: 5, options: ['Lagos', 'Abuja'], correct_answer: 'Abuja', marks: 2 },
      { id: 2, assessment_id: 5, options: '{"A":"Red","B":"Blue"}', correct_answer: 'A' },
      { id: 3, assessment_id: 5, options: ['x', 'y'], correct_answer: '0', marks: 3 },
    ];
    const essays = [{ id: 10, marks: 10 }];
    const attempt = {
      answers: [
        { question_id: 1, type: 'mcq', selected_option: '1' },
        { question_id: '2', type: 'mcq', selected_option: 'red' },
        { question_id: 3, type: 'mcq', selected_option: 'B' },
        { question_id: 10, type: 'essay', score: 6 },
        { question_id: 11, type: 'essay', score: 4 },
      ],
    };
    expect(attemptMarks(attempt, exam, mcq, essays)).toEqual({ total: '9 / 16 pts', detail: 'OBJ: 3/6 | Theory: 6/10' });
    expect(attemptMarks({ answers: [] }, undefined, mcq, essays)).toEqual({ total: '0 / 0 pts', detail: 'OBJ: 0/0 ' });
    expect(attemptMarks({ answers: [{ question_id: 99, type: 'essay' }] }, exam, [], essays).detail).toBe('OBJ: 0/0 | Theory: 0/0');
  });

  it.each([
    [{}, ['🛡️ Clean']],
    [{ tab_switch_count: 2, attempted_navigation: true, attempted_close: true }, ['🔄 2 Switches', '🚫 Left', '🚪 Exit Try']],
    [{ inactive_time: 500 }, ['🛡️ Clean']],
  ])('behaviour tags %j', (behavior, tags) => {
    expect(behaviourTags({ behavior })).toEqual(tags);
  });
});

describe('question bank', () => {
  const mcq = [
    { id: 1, question: 'Capital?', options: ['Lagos', 'Abuja', 'Kano', 'Jos'], correct_answer: 'b', marks: 2 },
    { id: 2, question: 'Is water wet?', options: ['True'], correct_answer: 'True' },
    { id: 3, question: '', options: { A: 'Red', B: 'Blue', C: 'Green' }, correct_answer: 'green', marks: 0 },
  ];
  const essays = [
    { id: 10, question: '<p>Read the passage</p>', marks: 0, topic: 'Comprehension', is_compulsory: '1' },
    { id: 11, parent_id: 10, question: 'Part one', marks: 3 },
    { id: 12, parent_id: 10, question: 'Part two', topic: 'Own', is_compulsory: 'true' },
    { id: 20, question: '<p> </p>' },
    { id: 21, parent_id: 20, question: 'Only sub', marks: 0.5 },
    { id: 30, parent_id: 999, question: 'Orphan' },
  ];
  const items = buildQuestionBank(mcq, essays);

  it('numbers MCQs and essays together and sub-questions by their essay', () => {
    expect(items.map((i) => i.numberLabel)).toEqual(['Q1', 'Q2', 'Q3', 'Q4', 'Q1a', 'Q1b', 'Q2a']);
    expect(items.map((i) => i.type)).toEqual(['mcq', 'fill_in_blank', 'mcq', 'essay', 'essay', 'essay', 'essay']);
    expect(items[4]).toMatchObject({ typeLabel: 'Theory Sub-Question', topic: 'Comprehension', parentQuestionText: '<p>Read the passage</p>', isCompulsory: false });
    expect(items[5]).toMatchObject({ topic: 'Own', isCompulsory: true, marks: 1 });
    expect(items[6].parentQuestionText).toBeUndefined();
    expect(items[2]).toMatchObject({ question: '(Empty question prompt)', marks: 1, options: ['Red', 'Blue', 'Green'] });
    expect(items[3]).toMatchObject({ marks: 0, isCompulsory: true });
    expect(bankCounts(items)).toEqual({ R: 7, V: 2, F: 1, E: 4, G: 2 + 1 + 1 + 0 + 3 + 1 + 0.5 });
  });

  it('numbers three MCQs and an essay with two parts Q1-Q4, Q1a, Q1b', () => {
    const bank = buildQuestionBank([{ id: 1 }, { id: 2 }, { id: 3 }], essays.slice(0, 3));
    expect(bank.map((i) => i.numberLabel)).toEqual(['Q1', 'Q2', 'Q3', 'Q4', 'Q1a', 'Q1b']);
  });

  it.each([
    ['a list', ['a', 'b'], ['a', 'b']],
    ['a map', { B: 'two', A: 'one' }, ['two', 'one']],
    ['a map with numbers', { b: 'x', 2: 'two', 1: 'one' }, ['one', 'two', 'x']],
    ['JSON text', '["p","q"]', ['p', 'q']],
    ['bad text', 'nope', []],
    ['nothing', null, []],
  ])('option texts from %s', (_name, options, texts) => {
    expect(optionTexts(options)).toEqual(texts);
  });

  it.each([
    [{ options: ['True'], correct_answer: 'True' }, 'fill_in_blank'],
    [{ options: [], correct_answer: 'x' }, 'fill_in_blank'],
    [{ options: [], correct_answer: '' }, 'mcq'],
    [{}, 'mcq'],
    [{ options: ['a', 'b'], correct_answer: 'a' }, 'mcq'],
  ])('fill-in-blank detection %j', (q, type) => {
    expect(buildQuestionBank([{ id: 1, ...q }], [])[0].type).toBe(type);
  });

  it.each([
    [{ type: 'essay' }, ['Q4', 'Q1a', 'Q1b', 'Q2a']],
    [{ type: 'fill_in_blank' }, ['Q2']],
    [{ marks: '2' }, ['Q1']],
    [{ compulsory: 'compulsory' }, ['Q4', 'Q1b']],
    [{ compulsory: 'optional' }, ['Q1', 'Q2', 'Q3', 'Q1a', 'Q2a']],
    [{ search: '   ' }, ['Q1', 'Q2', 'Q3', 'Q4', 'Q1a', 'Q1b', 'Q2a']],
    [{ search: 'ABUJA' }, ['Q1']],
    [{ search: '<p>' }, ['Q4']],
    [{ search: 'comprehension' }, ['Q4', 'Q1a']],
    [{ search: 'empty question' }, []],
  ])('filter %j', (filter, labels) => {
    expect(filterBank(items, filter).map((i) => i.numberLabel)).toEqual(labels);
  });

  it('offers the marks values and their labels', () => {
    expect(marksValues(items)).toEqual([0, 0.5, 1, 2, 3]);
    expect([0.5, 1, 2].map(marksLabel)).toEqual(['0.5 Mark', '1 Mark', '2 Marks']);
    expect([0.5, 1, 2].map(cardMarksLabel)).toEqual(['0.5 Marks', '1 Mark', '2 Marks']);
  });

  it('expands every card up to 15 and only the remembered one from 16', () => {
    const item = { id: 4 };
    expect(isExpanded(item, 15, null)).toBe(true);
    expect(isExpanded(item, 16, null)).toBe(false);
    expect(toggleRemembered(item, 16, null)).toBe(4);
    expect(isExpanded(item, 16, 4)).toBe(true);
    expect(isExpanded({ id: 5 }, 16, toggleRemembered({ id: 5 }, 16, 4))).toBe(true);
    expect(isExpanded(item, 16, toggleRemembered({ id: 5 }, 16, 4))).toBe(false);
    expect(toggleRemembered(item, 16, 4)).toBeNull();
  });

  it.each([
    ['Kano', 2, 'c', true, true],
    ['Abuja', 1, ' ABUJA ', true, true],
    ['Abuja', 1, 'b', false, false],
    ['Abuja', 1, '', true, false],
    ['Lagos', 0, 'b', true, false],
  ])('option %s at %i with answer %j (keys %s)', (optionText, index, answer, keysShown, correct) => {
    expect(isCorrectOption(optionText, index, answer, keysShown)).toBe(correct);
  });
});

describe('exam rules used by the staff views', () => {
  it.each([
    [{ status: 'Draft ' }, 'closed', false],
    [{ start_datetime: '2026-03-01T11:00:00Z' }, 'scheduled', false],
    [{ end_datetime: '2026-03-01T09:59:59Z' }, 'ended', false],
    [{ end_datetime: '2026-03-01T10:00:00Z' }, 'open', true],
    [{ status: 'published', start_datetime: 'garbage' }, 'open', true],
  ])('availability of %j', (exam, code, available) => {
    const result = getExamAvailability(exam, NOW);
    expect([result.code, result.isAvailable]).toEqual([code, available]);
  });

  it.each([
    [undefined, true], [null, true], [0, true], [-1, true], [2, false],
    ['unlimited', true], [' 0 ', true], ['', true], ['null', true], ['-1', false], ['3', false],
  ])('attempt limit %j unlimited: %s', (limit, unlimited) => {
    expect(isUnlimitedAttemptLimit(limit)).toBe(unlimited);
  });

  it.each([
    ['B', 'Abuja', ['Lagos', 'Abuja'], true],
    ['1', 'b', ['Lagos', 'Abuja'], true],
    ['<p>abuja</p>', 'Abuja', null, true],
    ['A', 'B', null, false],
    ['', 'A', ['x'], false],
    ['x', null, ['x'], false],
  ])('%j against %j', (chosen, correct, options, right) => {
    expect(isAnswerCorrect(chosen, correct, options)).toBe(right);
  });

  it('selects answered questions first, up to the configured count, in pool order', () => {
    const pool = [1, 2, 3, 4].map((id) => ({ id, assessment_id: 1 }));
    const attempt = { answers: [{ question_id: 4, type: 'mcq' }] };
    expect(selectMcqQuestions({ id: 1, mcq_num_questions: 2 }, pool, attempt).map((q) => q.id)).toEqual([1, 4]);
    expect(selectMcqQuestions({ id: 1, num_questions: 9 }, pool).map((q) => q.id)).toEqual([1, 2, 3, 4]);
    expect(selectMcqQuestions(undefined, pool)).toEqual([]);
  });
});
