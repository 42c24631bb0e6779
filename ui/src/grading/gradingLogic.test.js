import { describe, expect, it } from 'vitest';
import {
  buildCandidateRoster, candidateAttempts, checkAiScore, computeProctorRisk, essayAnswerFor, examOverviewCard,
  formatAttemptDuration, gradingRecord, isFlaggedRisk, parseManualScore, pickAttempt, rebaseWorkingCopy,
  acceptedSuggestion, aiSuggestion, applyAnswerChanges, manualGrade, workingCopyOf,
  MarkConflict, essayText, isWrittenResponse, settleSavedCopy, shownValue, unsavedAnswers, wordCountText,
} from './gradingLogic.js';
import { computeAttemptScore, countPendingEssays, getPerformanceBand } from '../exam/examRules.js';

describe('proctor risk', () => {
  it.each([
    ['one switch and navigation', { tab_switch_count: 1, attempted_navigation: true }, 33, 'low', false],
    ['two switches, 95 s idle (whole half-minutes only)', { tab_switch_count: 2, inactive_time: 95 }, 22, 'low', false],
    ['idle reaches its cap at 300 s', { inactive_time: 300 }, 20, 'low', false],
    ['idle capped at 20', { inactive_time: 100000 }, 20, 'low', false],
    ['switches capped at 40, navigation', { tab_switch_count: 50, attempted_navigation: true }, 65, 'medium', true],
    ['everything capped at 100', { tab_switch_count: 99, inactive_time: 99999, attempted_navigation: true, attempted_close: true }, 100, 'high', true],
    ['nothing', undefined, 0, 'low', false],
  ])('%s', (_name, behavior, score, level, flagged) => {
    const risk = computeProctorRisk(behavior);
    expect([risk.score, risk.level, isFlaggedRisk(risk)]).toEqual([score, level, flagged]);
  });

  it('two switches with navigation is medium and flagged; 35 itself is not flagged', () => {
    // 2 × 8 + 25 = 41
    const two = computeProctorRisk({ tab_switch_count: 2, attempted_navigation: true });
    expect([two.score, two.level, two.color, isFlaggedRisk(two)]).toEqual([41, 'medium', '#ff9f43', true]);
    // 8 + 2 + 25
    const edge = computeProctorRisk({ tab_switch_count: 1, inactive_time: 30, attempted_navigation: true });
    expect([edge.score, edge.level, isFlaggedRisk(edge)]).toEqual([35, 'medium', false]);
    expect(computeProctorRisk({ tab_switch_count: 5, attempted_close: true, attempted_navigation: true }).analysis).toMatch(/^🚨 High Proctor Risk/);
  });
});

describe('formatAttemptDuration', () => {
  const now = new Date('2026-03-01T10:00:00Z');
  it.each([
    [{ started_at: null }, '-'],
    [{ started_at: 'garbage' }, '-'],
    [{ started_at: '2026-03-01T09:00:00Z', completed_at: 'garbage' }, '< 1 min'],
    [{ started_at: '2026-03-01T09:00:00Z', completed_at: '2026-03-01T09:00:00Z' }, '< 1 min'],
    [{ started_at: '2026-03-01T09:00:00Z', completed_at: '2026-03-01T09:00:59.900Z' }, '59s'],
    [{ started_at: '2026-03-01T09:00:00Z', completed_at: '2026-03-01T09:01:00Z' }, '1m 0s'],
    [{ started_at: '2026-03-01T09:58:30Z', completed_at: null }, '1m 30s'],
    [{ started_at: '2026-03-01T11:00:00Z', completed_at: null }, '< 1 min'],
  ])('%j → %s', (attempt, text) => {
    expect(formatAttemptDuration(attempt, now)).toBe(text);
  });
});

describe('scores typed or accepted', () => {
  it.each([
    ['7.5', 10, 7.5],
    ['10', 10, 10],
    ['0', 10, 0],
    ['4abc', 10, 4],
  ])('manual %s of %d is accepted', (text, max, value) => {
    expect(parseManualScore(text, max)).toEqual({ ok: true, value });
  });
  it.each(['11', '-1', '', '   ', 'abc'])('manual %j is refused with the maximum', (text) => {
    expect(parseManualScore(text, 10)).toEqual({ ok: false, message: 'Invalid score. Enter a numeric score between 0 and 10.' });
  });
  it.each([[12, false], [-0.5, false], [null, false], ['x', false], [10, true], [0, true], [6.5, true]])('an AI score of %j out of 10: %s', (score, ok) => {
    expect(checkAiScore(score, 10).ok).toBe(ok);
  });
});

describe('essay marking', () => {
  const answers = [{ question_id: 5, type: 'essay', written_text: 'Rivers flow.' }, { question_id: 1, type: 'mcq', selected_option: 'A' }];
  it('a suggestion, its acceptance and a manual override each set their members and leave the others', () => {
    const suggested = applyAnswerChanges(answers, [aiSuggestion(5, { score: 4, reasoning: 'Partly right' })]);
    expect(suggested[0]).toEqual({ ...answers[0], ai_score: 4, ai_feedback: 'Partly right', ai_reasoning: 'Partly right', marking_status: 'ai_marked' });
    expect(suggested[1]).toBe(answers[1]);
    const accepted = applyAnswerChanges(suggested, [acceptedSuggestion(5, suggested[0], '4')]);
    expect(accepted[0]).toMatchObject({ score: 4, feedback: 'Partly right', marking_status: 'admin_reviewed' });
    const overridden = applyAnswerChanges(accepted, [manualGrade(5, 6, 'Good')]);
    expect(overridden[0]).toMatchObject({ score: 6, admin_score: 6, feedback: 'Good', admin_feedback: 'Good', marking_status: 'admin_overridden', ai_score: 4 });
    expect(answers[0].marking_status).toBeUndefined();
  });
  it('an unanswered question gets an answer record with empty text', () => {
    expect(applyAnswerChanges([], [aiSuggestion(9, { score: 0, feedback: 'No answer' })])).toEqual([
      { question_id: 9, type: 'essay', written_text: '', ai_score: 0, ai_feedback: 'No answer', ai_reasoning: '', marking_status: 'ai_marked' },
    ]);
  });
  it('finds the answer through a sub-question and then through another attempt', () => {
    const questions = [{ id: 1 }, { id: 2, parent_id: 1 }];
    const sub = { question_id: 2, type: 'essay', written_text: 'b' };
    expect(essayAnswerFor(questions[0], questions, [sub], [])).toEqual({ answer: sub, from: null });
    const other = { answers: [{ question_id: 1, type: 'essay', written_text: 'older' }] };
    const found = essayAnswerFor(questions[0], questions, [], [other]);
    expect(found.answer).toBe(other.answers[0]);
    expect(found.from).toBe(other);
    expect(essayAnswerFor(questions[0], questions, [], [])).toEqual({ answer: null, from: null });
  });
});

describe('the save record', () => {
  it('keeps what the store must not see changed and takes the working verdict, notes and answers', () => {
    const attempt = {
      student_id: 4, exam_id: 9, attempt_uuid: 'att-x', component_type: 'essay', started_at: '2026-01-01T09:00:00Z',
      completed_at: '2026-01-01T09:30:00Z', answers: [], is_synced: true, is_exported: false, terminal_uuid: 't', deployment_uuid: 'd', deployment_version: 3,
      behavior: { tab_switch_count: 2, inactive_time: 40, attempted_navigation: true, attempted_close: false },
    };
    const record = gradingRecord(attempt, { answers: [{ question_id: 1 }], cheatStatus: 'flagged_cheating', adminNotes: 'seen' });
    expect(record).toEqual({
      student_id: 4, exam_id: 9, attempt_number: 1, attempt_uuid: 'att-x', component_type: 'essay', type: 'essay',
      started_at: '2026-01-01T09:00:00Z', completed_at: '2026-01-01T09:30:00Z', answers: [{ question_id: 1 }], is_synced: false,
      tab_switch_count: 2, inactive_time: 40, attempted_navigation: true, attempted_close: false,
      cheat_status: 'flagged_cheating', admin_notes: 'seen', terminal_uuid: 't', deployment_uuid: 'd', deployment_version: 3,
    });
    // An imported record with flat behaviour members and no component.
    const flat = gradingRecord({ student_id: 1, exam_id: 2, started_at: 's', tab_switch_count: 3 }, { component: 'mcq' });
    expect([flat.component_type, flat.tab_switch_count, flat.cheat_status, flat.admin_notes, flat.completed_at]).toEqual(['mcq', 3, 'cleared', '', null]);
  });
});

describe('roster and attempts', () => {
  const students = [{ id: 1, first_name: 'Ada', last_name: 'Obi', class_id: 3 }];
  const attempts = [
    { student_id: 1, exam_id: 9, attempt_number: 1, component_type: 'mcq', started_at: '2026-01-01T09:00:00Z', answers: [] },
    { student_id: '77', exam_id: 9, attempt_number: 1, component_type: 'essay', started_at: '2026-01-01T09:00:00Z', answers: [] },
    { student_id: 1, exam_id: 9, attempt_number: 3, component_type: 'essay', started_at: '2026-01-03T09:00:00Z', answers: [{ type: 'essay', question_id: 1 }] },
    { student_id: 1, exam_id: 9, attempt_number: 2, component_type: 'mcq', started_at: '2026-01-02T09:00:00Z', answers: [] },
    { student_id: 1, exam_id: 8, attempt_number: 9, started_at: '2026-01-09T09:00:00Z', answers: [] },
  ];
  it('a candidate no longer in the school data gets a placeholder that can be graded', () => {
    const roster = buildCandidateRoster(students, attempts, 9);
    expect(roster).toHaveLength(2);
    expect(roster[1]).toMatchObject({ first_name: 'Candidate', last_name: 'ID 77', roll_number: 'UNCACHED-77', class_name: 'Unknown Class', class_id: 0 });
  });
  it('lists a candidate\'s three attempts newest first and picks by tab', () => {
    const sorted = candidateAttempts(attempts, 9, 1);
    expect(sorted.map((a) => a.attempt_number)).toEqual([3, 2, 1]);
    expect(pickAttempt(sorted, null, 'mcq').attempt_number).toBe(2);
    expect(pickAttempt(sorted, null, 'essay').attempt_number).toBe(3);
    expect(pickAttempt(sorted, '1-mcq-2026-01-01T09:00:00Z', 'essay').attempt_number).toBe(1);
  });
  it('an overview card reads candidates, assigned students, pending work and the last start', () => {
    const exam = { id: 9, question_types: 'Essay ', class_ids: [3] };
    const card = examOverviewCard(exam, attempts, students, [{ id: 3, name: 'JSS 3A' }]);
    expect(card).toMatchObject({ border: '#ff9f43', badge: 'Theory Only', candidates: 2, assigned: 1, classNames: ['JSS 3A'], action: '✍️ Review Student Response & Mark Essay' });
    expect(card.lastAttempt.toISOString()).toBe('2026-01-03T09:00:00.000Z');
    expect(examOverviewCard({ id: 5, question_types: 'mcq' }, attempts, students, []).action).toBe('No submissions logged');
  });
});

describe('scores of a script', () => {
  const exam = { id: 9, question_types: 'mixed' };
  const mcq = [
    { id: 1, assessment_id: 9, options: ['3', '4'], correct_answer: '1', marks: 2 },
    { id: 2, assessment_id: 9, options: ['a', 'b'], correct_answer: 'A' },
  ];
  const essays = [{ id: 10, assessment_id: 9, marks: 10 }];
  it.each([
    ['mixed: 2 of 3 mcq + 6 of 10 essay', { component_type: 'mixed', answers: [{ question_id: 1, selected_option: '1' }, { question_id: 10, type: 'essay', score: 6 }] }, { earned: 8, totalMax: 13, percent: 62 }],
    ['essay component counts only the essay', { component_type: 'essay', answers: [{ question_id: 10, type: 'essay', score: 6 }, { question_id: 99, type: 'essay' }] }, { earned: 6, totalMax: 15, percent: 40 }],
    ['mcq component', { component_type: 'mcq', answers: [{ question_id: 2, selected_option: 'a' }] }, { earned: 1, totalMax: 3, percent: 33 }],
  ])('%s', (_n, attempt, expected) => {
    expect(computeAttemptScore({ exam_id: 9, ...attempt }, [exam], mcq, essays)).toMatchObject(expected);
  });
  it('counts pending essays and bands percentages with halves rounded up', () => {
    expect(countPendingEssays({ answers: [
      { type: 'essay' }, { type: 'essay', marking_status: 'pending', score: 1 }, { type: 'essay', marking_status: 'ai_marked', ai_score: 2 },
      { type: 'essay', marking_status: 'marked' }, { type: 'mcq' },
    ] })).toBe(3);
    expect([84.5, 85, 69.5, 50, 49].map((p) => getPerformanceBand(Math.floor(p + 0.5)).text)).toEqual([
      'Exceptional Mastery!', 'Exceptional Mastery!', 'Commendable Performance!', 'Satisfactory Competency', 'Support Required',
    ]);
  });
});

describe('a reload while a script is open', () => {
  it('takes the stored changes and keeps the unsaved ones the user made', () => {
    const stored = { answers: [{ question_id: 1, type: 'essay' }, { question_id: 2, type: 'essay' }], cheat_status: 'cleared', admin_notes: '' };
    const base = workingCopyOf(stored);
    const working = { ...base, answers: applyAnswerChanges(base.answers, [manualGrade(1, 7, 'typed')]), adminNotes: 'mine' };
    const fresh = workingCopyOf({
      answers: [{ question_id: 1, type: 'essay', ai_score: 3, marking_status: 'ai_marked' }, { question_id: 2, type: 'essay', ai_score: 4, marking_status: 'ai_marked' }],
      cheat_status: 'flagged_cheating', admin_notes: '',
    });
    const merged = rebaseWorkingCopy(base, working, fresh);
    expect(merged.answers[0]).toMatchObject({ score: 7, marking_status: 'admin_overridden' });
    expect(merged.answers[1]).toMatchObject({ ai_score: 4, marking_status: 'ai_marked' });
    expect([merged.cheatStatus, merged.adminNotes]).toEqual(['flagged_cheating', 'mine']);
  });
});

describe('hand marks and malformed answers', () => {
  const hand = { question_id: 1, type: 'essay', written_text: 'w', score: 5, admin_score: 5, marking_status: 'admin_overridden' };
  it('a suggestion over a hand mark is kept as a suggestion only; an Accept over it is refused', () => {
    const [late] = applyAnswerChanges([hand], [aiSuggestion(1, { score: 2.4, feedback: 'thin', reasoning: 'short' })]);
    expect(late).toEqual({ ...hand, ai_score: 2.4, ai_feedback: 'thin', ai_reasoning: 'short' });
    expect(() => applyAnswerChanges([hand], [acceptedSuggestion(1, late, 2.4)])).toThrow(MarkConflict);
    expect(() => applyAnswerChanges([], [acceptedSuggestion(1, late, 2.4)])).toThrow(/no longer stored/);
  });

  it('an unsaved suggestion or Accept carried by the script\'s save leaves a hand mark stored meanwhile', () => {
    const suggested = { question_id: 1, type: 'essay', written_text: 'w', ai_score: 2, ai_feedback: 'f', ai_reasoning: 'r', marking_status: 'ai_marked' };
    const accepted = { ...suggested, score: 2, marking_status: 'admin_reviewed' };
    const base = { answers: [{ question_id: 1, type: 'essay', written_text: 'w' }] };
    const [kept] = applyAnswerChanges([hand], unsavedAnswers(base, { answers: [suggested] }));
    expect(kept).toMatchObject({ score: 5, marking_status: 'admin_overridden', ai_score: 2 });
    expect(applyAnswerChanges([hand], unsavedAnswers(base, { answers: [accepted] }))).toEqual([hand]);
  });

  it('a suggestion saved after a hand mark whose save failed leaves that mark on screen, still unsaved', () => {
    const pending = { question_id: 1, type: 'essay', written_text: 'w', marking_status: 'pending' };
    const copy = { base: { answers: [pending] }, working: { answers: [{ ...pending, score: 5, marking_status: 'admin_overridden' }] } };
    const change = aiSuggestion(1, { score: 2 });
    const record = { answers: applyAnswerChanges([pending], [change]) };
    const after = settleSavedCopy(copy, record, [change], { suggestion: true });
    expect(after.base.answers[0]).toMatchObject({ marking_status: 'ai_marked', ai_score: 2 });
    expect(after.working.answers[0]).toMatchObject({ marking_status: 'admin_overridden', score: 5 });
    const [next] = applyAnswerChanges(record.answers, unsavedAnswers(after.base, after.working));
    expect(next).toMatchObject({ marking_status: 'admin_overridden', score: 5, ai_score: 2 });
    // A hand mark saved over it takes its place, as before.
    expect(settleSavedCopy(copy, record, [change]).working.answers[0]).toMatchObject({ marking_status: 'ai_marked' });
  });

  it('skips entries that are not answers when the working copy is built and rebased', () => {
    const answer = { question_id: 1, type: 'essay', written_text: 'w' };
    const base = workingCopyOf({ answers: [null, answer, 'x', [2]] });
    expect(base.answers).toEqual([answer]);
    const working = { ...base, answers: [{ ...answer, score: 3 }] };
    const fresh = workingCopyOf({ answers: [null, answer], cheat_status: 'flagged_cheating' });
    expect(rebaseWorkingCopy({ ...base, answers: [null, answer] }, { ...working, answers: [null, ...working.answers] }, { ...fresh, answers: [null, answer] }))
      .toMatchObject({ answers: [{ ...answer, score: 3 }], cheatStatus: 'flagged_cheating' });
    expect(essayAnswerFor({ id: 1 }, [], [null], [{ answers: [null, answer] }]).answer).toBe(answer);
    expect(workingCopyOf({ answers: 'cut {' }).answers).toEqual([]);
  });

  it.each([
    ['a text', 'see me', 'see me'],
    ['a number', 4, '4'],
    ['an object', { text: 'see me' }, '{"text":"see me"}'],
    ['nothing', null, ''],
  ])('shows %s stored as it is', (_name, value, text) => {
    expect(shownValue(value)).toBe(text);
  });
});

describe('an Accept applies the stored suggestion over the mark the screen showed, or nothing', () => {
  const shown = { question_id: 1, type: 'essay', written_text: 'w', ai_score: 3, ai_feedback: 'three points', ai_reasoning: 'r', marking_status: 'ai_marked' };
  const apply = (stored) => applyAnswerChanges(stored === undefined ? [] : [stored], [acceptedSuggestion(1, shown)])[0];
  it.each([
    ['a mark of 0.5 accepted meanwhile', { ...shown, ai_score: 0.5, score: 0.5, feedback: 'half', marking_status: 'admin_reviewed' },
      'a suggestion for the answer was accepted meanwhile; that mark stays'],
    ['a hand mark typed meanwhile', { ...shown, score: 5, admin_score: 5, marking_status: 'admin_overridden' },
      'the answer was marked by hand meanwhile; that mark stays'],
    ['a mark that is no person\'s (the status went back to pending)', { ...shown, marking_status: 'pending' },
      'the mark of the answer changed meanwhile; the stored one is shown now'],
    ['the same mark with another suggestion', { ...shown, ai_score: 5, ai_feedback: 'five points' },
      'the answer holds another suggestion now; it is shown, to be accepted only if it is right'],
    ['the same score with other feedback', { ...shown, ai_feedback: 'another reason' },
      'the answer holds another suggestion now; it is shown, to be accepted only if it is right'],
    ['no suggestion stored (its save failed)', { question_id: 1, type: 'essay', written_text: 'w', marking_status: 'ai_marked' },
      'the suggestion shown is not stored (its own save failed); save the script first, then accept it'],
    ['no answer stored', undefined, 'the answer is no longer stored in this attempt'],
  ])('refused over %s', (_name, stored, text) => {
    expect(() => apply(stored)).toThrow(new MarkConflict(text));
  });
  it('takes the stored suggestion as a number, keeping every other member of the stored answer', () => {
    expect(apply({ ...shown, extra: 'kept' })).toEqual({ ...shown, extra: 'kept', score: 3, feedback: 'three points', marking_status: 'admin_reviewed' });
    const text = { ...shown, ai_score: '7', ai_feedback: '' };
    expect(applyAnswerChanges([text], [acceptedSuggestion(1, text)])[0]).toMatchObject({ score: 7, feedback: 'r', marking_status: 'admin_reviewed' });
  });
  it('an Accept whose save failed, carried by the script\'s save, follows the same rule', () => {
    const accepted = { ...shown, score: 3, feedback: 'three points', marking_status: 'admin_reviewed' };
    const base = { answers: [shown] };
    const carry = (stored) => applyAnswerChanges([stored], unsavedAnswers(base, { answers: [accepted] }))[0];
    const other = { ...shown, ai_score: 0.5, score: 0.5, marking_status: 'admin_reviewed' };
    expect(carry(other)).toEqual(other);
    const newer = { ...shown, ai_score: 5 };
    expect(carry(newer)).toEqual(newer);
    expect(carry(shown)).toEqual(accepted);
    // The store never got the suggestion: it goes in as a suggestion, not as a mark.
    const bare = { question_id: 1, type: 'essay', written_text: 'w', marking_status: 'pending' };
    expect(carry(bare)).toEqual({ ...bare, ai_score: 3, ai_feedback: 'three points', ai_reasoning: 'r', marking_status: 'ai_marked' });
  });
});

describe('a response stored as something else than text', () => {
  it.each([
    ['an object', { written_text: { text: 'Rivers flow', lines: 2 } }, '{"text":"Rivers flow","lines":2}', false],
    ['a list', { response: ['a', 'b'] }, '["a","b"]', false],
    ['a text', { written_text: 'Rivers flow to the sea' }, 'Rivers flow to the sea', true],
    ['a number', { answer: 42 }, '42', true],
    ['an empty text before a later field', { written_text: '', user_answer: 'later' }, 'later', true],
    ['nothing', {}, '', true],
  ])('%s is shown as its text', (_name, answer, text, written) => {
    expect(essayText(answer)).toBe(text);
    expect(essayText(answer)).not.toContain('[object Object]');
    expect(isWrittenResponse(answer)).toBe(written);
  });
  it('words are counted of a written response', () => {
    expect(wordCountText(essayText({ written_text: 'Rivers flow to the sea' }))).toBe('📝 5 words');
  });
});
