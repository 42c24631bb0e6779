import { describe, expect, it } from 'vitest';
import { examCard, filterExams, filterStudents, pinDigits, reminderPinError, unsyncedCount } from './adminLogic.js';
import { attemptTag, homeSummary, sessionLabel, termLabel } from './homeLogic.js';
import { examDetails, studentAttemptTag, tabSwitchFlag } from './sheetsLogic.js';

const NOW = new Date('2026-03-01T10:00:00Z');

describe('administrator lists', () => {
  const exams = [
    { id: 1, title: 'Algebra', subject_id: 3, subject_name: 'Maths', class_ids: [1, 2] },
    { id: 2, title: 'Cells', subject_id: 4, subject_name: 'Biology', class_ids: [] },
    { id: 3, title: 'Poems', subject_id: 5, subject_name: 'English' },
  ];
  it.each([
    [{}, [1, 2, 3]],
    [{ search: 'BIO' }, [2]],
    [{ search: 'alg' }, [1]],
    [{ subject: '4' }, [2]],
    [{ classId: '2' }, [1]],
    [{ classId: '7' }, []],
  ])('exam filter %j', (filter, ids) => {
    expect(filterExams(exams, filter).map((e) => e.id)).toEqual(ids);
  });

  it.each([
    [{ search: 'ada ob' }, [1]],
    [{ search: 'r-2' }, [2]],
    [{ classId: '5' }, [2]],
    [{}, [1, 2]],
  ])('student filter %j', (filter, ids) => {
    const students = [
      { id: 1, first_name: 'Ada', last_name: 'Obi', roll_number: 'R-1', class_id: 4 },
      { id: 2, first_name: 'Bayo', last_name: 'Ade', roll_number: 'R-2', class_id: 5 },
    ];
    expect(filterStudents(students, filter).map((s) => s.id)).toEqual(ids);
  });

  it('counts completed attempts that are neither uploaded nor exported', () => {
    expect(unsyncedCount([
      { completed_at: 'x' },
      { completed_at: 'x', is_synced: true },
      { completed_at: 'x', is_exported: true },
      { completed_at: null },
    ])).toBe(1);
  });
});

describe('exam card', () => {
  const q = (n, id = 1) => Array.from({ length: n }, () => ({ assessment_id: id }));
  it.each([
    [{ mcq_num_questions: 20 }, 12, 0, '⚠️ Partial (12/20)'],
    [{ mcq_num_questions: 20 }, 25, 0, '✓ Ready Offline (25 Qs)'],
    [{ mcq_num_questions: 20 }, 0, 0, '⚠️ No Questions'],
    [{ num_questions: 10 }, 6, 4, '✓ Ready Offline (10 Qs)'],
    [{}, 3, 0, '✓ Ready Offline (3 Qs)'],
  ])('readiness of %j with %i MCQ and %i essay rows', (fields, m, e, label) => {
    const card = examCard({ id: 1, ...fields }, { mcqQuestionsList: [...q(m), ...q(4, 2)], essayQuestionsList: q(e) });
    expect(card.readiness.label).toBe(label);
  });

  it('counts candidates, attempts and submissions', () => {
    const students = [{ id: 1, class_id: 1 }, { id: 2, class_id: 2 }, { id: 3, class_id: 1 }];
    const attempts = [
      { exam_id: '1', student_id: '1', completed_at: 'x' },
      { exam_id: 1, student_id: 1, completed_at: null },
      { exam_id: 1, student_id: 3, completed_at: 'x' },
      { exam_id: 2, student_id: 2, completed_at: 'x' },
    ];
    const classesList = [{ id: 1, name: 'JSS1' }, { id: 2, name: 'JSS2' }];
    const card = examCard(
      { id: 1, class_ids: [1], attempt_limit: '2', question_types: 'mixed', duration: 40 },
      { students, attempts, classesList, essayQuestionsList: q(2), mcqQuestionsList: q(3), now: NOW },
    );
    expect(card).toMatchObject({
      typeTag: 'Mixed OBJ/Theory',
      duration: '40 Mins',
      retakes: '2 Attempts',
      window: 'Always Available (Flexible)',
      assigned: 'JSS1 (2 candidates)',
      bank: '5 questions (3 MCQ, 2 Essay)',
      candidates: '2 of 2 attempted',
      submissions: '2 (1 active)',
    });
    const open = examCard({ id: 9, class_ids: [], attempt_limit: 1 }, { students, classesList });
    expect(open).toMatchObject({ assigned: 'All Students (3 candidates)', retakes: '1 Attempt', bank: '0 questions (0 MCQ)', submissions: '0' });
    expect(examCard({ id: 9, attempt_limit: 'unlimited' }, { students: [students[0]] })).toMatchObject({
      retakes: 'Unlimited', assigned: 'All Students (1 candidate)',
    });
  });
});

describe('collection PIN reminder', () => {
  it.each([
    ['12ab34', '1234'],
    ['123456', '1234'],
    [' 9 8 ', '98'],
  ])('keeps digits of %j', (typed, kept) => {
    expect(pinDigits(typed)).toBe(kept);
  });

  it.each([
    ['1234', '1234', null],
    [' 0000 ', '0000', null],
    ['123', '123', 'PIN must consist of exactly 4 numeric digits (0000 - 9999).'],
    ['1234', '4321', 'PIN confirmation does not match. Please re-enter identical 4-digit PINs.'],
  ])('%j / %j', (pin, confirmation, error) => {
    expect(reminderPinError(pin, confirmation)).toBe(error);
  });
});

describe('administrator home', () => {
  it.each([
    [undefined, '1st Term'],
    [0, '1st Term'],
    ['', '1st Term'],
    [' First ', '1st Term'],
    ['2', '2nd Term'],
    [2, '2nd Term'],
    ['THIRD', '3rd Term'],
    ['Summer ', 'Summer  Term'],
    ['First Term', '1st Term'],
    ['second term', '2nd Term'],
    ['3 Term', '3rd Term'],
    ['Summer Term', 'Summer Term'],
    ['Midterm', 'Midterm Term'],
  ])('term %j reads %j', (term, label) => {
    expect(termLabel(term)).toBe(label);
  });

  it.each([
    [{ academic_session_name: '2025/2026' }, { session_id: 3 }, '2025/2026'],
    [null, { session_id: 3 }, 'Session 3'],
    [null, { session_id: 0 }, 'Academic Session'],
    [null, {}, 'Academic Session'],
  ])('session label %j %j', (deployment, school, label) => {
    expect(sessionLabel(deployment, school)).toBe(label);
  });

  const identity = { terminal_uuid: 'u-1', terminal_label: 'LAB-1' };
  it.each([
    ['an empty terminal', { exams: [], students: [] }, false, ['No Package', '0 Active Assessment(s)', '0 Candidates Registered']],
    ['only closed exams', { exams: [{ status: 'closed' }], students: [{}] }, false, ['Payload Active', '0 Active Assessment(s)', '1 Candidates Registered']],
    ['an open exam', { exams: [{ status: 'active' }], students: [{}] }, true, ['Payload Active', '1 Active Assessment(s)', '1 Candidates Registered']],
    ['a deployment', { exams: [{}], students: [{}], deployment: { deployment_version: 4 } }, true, ['v4 Validated', '1 Active Assessment(s)', '1 Candidates Registered']],
    ['no identity', { exams: [{}], students: [{}], terminalIdentity: null }, false, ['Payload Active', '1 Active Assessment(s)', '1 Candidates Registered']],
  ])('readiness with %s', (_name, input, ready, details) => {
    const summary = homeSummary({ terminalIdentity: identity, now: NOW, ...input });
    expect(summary.ready).toBe(ready);
    expect(summary.checklist.slice(1, 4).map((c) => c.detail)).toEqual(details);
  });

  it.each([
    [3, 2, '3 pending upstream sync (2 exported)'],
    [0, 2, '2 exported to USB'],
    [1, 0, '1 pending upstream sync'],
    [0, 0, 'All attempts synced'],
  ])('queue line with %i pending and %i exported', (pending, exported, line) => {
    const attempts = [
      ...Array.from({ length: pending }, () => ({ completed_at: '2026-01-01T00:00:00Z' })),
      ...Array.from({ length: exported }, () => ({ completed_at: '2026-01-01T00:00:00Z', is_exported: true })),
      { completed_at: null, is_synced: true },
    ];
    const summary = homeSummary({ attempts });
    expect(summary.queueLine).toBe(line);
    expect(summary.pendingCount).toBe(pending);
    expect(summary.syncedCount).toBe(1);
  });

  it('lists the six latest completions, never a running attempt', () => {
    const attempts = Array.from({ length: 8 }, (_, i) => ({ id: i, completed_at: `2026-01-0${i + 1}T00:00:00Z` }));
    attempts.push({ id: 'running', completed_at: null });
    expect(homeSummary({ attempts }).recent.map((a) => a.id)).toEqual([7, 6, 5, 4, 3, 2]);
  });

  it.each([
    [{ is_synced: true, is_exported: true }, 'Synced'],
    [{ is_exported: true }, 'Exported to USB'],
    [{}, 'Pending Sync'],
  ])('recent tag %j', (attempt, label) => {
    expect(attemptTag(attempt).label).toBe(label);
  });
});

describe('student detail sheet tags', () => {
  it.each([
    [{ completed_at: null, is_synced: true }, 'In Progress', null],
    [{ completed_at: 'x', is_synced: true, is_exported: true }, 'Synced ✓', null],
    [{ completed_at: 'x', is_exported: true, behavior: { tab_switch_count: 2 } }, 'Exported to USB', '⚠️ 2 Tab Switch Flags'],
    [{ completed_at: 'x', behavior: { tab_switch_count: 0, inactive_time: 99, attempted_close: true } }, 'Pending Sync', null],
  ])('%j', (attempt, label, flag) => {
    expect(studentAttemptTag(attempt).label).toBe(label);
    expect(tabSwitchFlag(attempt)).toBe(flag);
  });
});

describe('exam details verdict', () => {
  const qs = (n) => Array.from({ length: n }, (_, i) => ({ assessment_id: 1, marks: i === 0 ? 2 : null }));
  const students = [{ class_id: 1 }, { class_id: 2 }];
  const classes = [{ id: 1, name: 'JSS1' }, { id: 2, name: 'JSS2' }, { id: 3, name: 'JSS3' }];
  it.each([
    ['closed wins', { status: 'closed' }, 0, 'closed'],
    ['"Closed" is not closed', { status: 'Closed', class_ids: [] }, 3, 'ready'],
    ['no questions', { status: 'inactive' }, 0, 'missing_questions'],
    ['partial', { num_questions: 20 }, 15, 'partially_synced'],
    ['mcq plus essay requirement', { num_questions: 0, mcq_num_questions: 10, essay_num_questions: 2 }, 11, 'partially_synced'],
    ['more held than required', { num_questions: 5 }, 6, 'ready'],
    ['empty assigned class', { class_ids: [3] }, 2, 'missing_students'],
    ['unknown class ids', { class_ids: [77] }, 2, 'ready'],
  ])('%s', (_name, fields, held, state) => {
    const details = examDetails({ exam: { id: 1, ...fields }, mcqQuestions: qs(held), studentsList: students, classesList: classes });
    expect(details.verdict.state).toBe(state);
  });

  it('words the partial verdict and the figures', () => {
    const details = examDetails({
      exam: { id: 1, num_questions: 0, mcq_num_questions: 10, essay_num_questions: 2, class_ids: [1], attempt_limit: '0', show_result: 'false' },
      mcqQuestions: [...qs(3), { assessment_id: 2 }],
      essayQuestions: [{ assessment_id: 1, marks: 5 }],
      attempts: [
        { exam_id: 1, completed_at: 'x', is_synced: false },
        { exam_id: 1, completed_at: 'x', is_synced: true },
        { exam_id: 1, completed_at: null },
        { exam_id: 2, completed_at: 'x' },
      ],
      studentsList: students,
      classesList: classes,
    });
    expect(details.verdict.description).toBe('Assessment requires 12 questions, but only 4 questions are currently present locally.');
    expect(details).toMatchObject({
      N: 4, totalMarks: 7, eligible: 1, classLine: 'Across 1 assigned class',
      completed: 2, inProgress: 1, pendingSync: 1,
      attemptLimitText: '0 Attempt(s)', schedule: 'Immediate Open (No end deadline)',
      session: 'Active Academic Session', questionTypesText: 'Objective Multiple Choice (MCQ)',
    });
    expect(details.showResult.text).toBe('✓ Instant Provisional Score Visible');
  });

  it.each([
    ['unlimited', 'Unlimited Practice Attempts'],
    [null, 'Unlimited Practice Attempts'],
    [0, 'Unlimited Practice Attempts'],
    ['', 'Unlimited Practice Attempts'],
    [3, '3 Attempt(s)'],
    ['3', '3 Attempt(s)'],
  ])('attempt limit %j', (limit, text) => {
    expect(examDetails({ exam: { id: 1, attempt_limit: limit } }).attemptLimitText).toBe(text);
  });

  it('counts every student and no class when class_ids is empty', () => {
    const details = examDetails({ exam: { id: 1, class_ids: [], show_result: 0 }, studentsList: students, classesList: classes });
    expect(details).toMatchObject({ eligible: 2, classLine: 'Across 0 assigned classes', assignedClasses: [] });
    expect(details.showResult.text).toBe('🔒 Result Hidden Until Official Release');
  });
});
