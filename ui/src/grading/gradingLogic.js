// The rules of the results and grading screen: integrity risk, durations, the roster of an
// exam, the attempts of a candidate, the marking of one essay answer and the record a save
// writes. Pure functions: the caller supplies the clock and keeps the state.
import { computeAttemptScore, countPendingEssays } from '../exam/examRules.js';
import { damagedAnswersOf } from '../frame/attempts.js';

const given = (value) => value !== undefined && value !== null;
const sameId = (a, b) => given(a) && given(b) && Number(a) === Number(b);
const lower = (value) => String(value ?? '').toLowerCase();
const sameJson = (a, b) => JSON.stringify(a) === JSON.stringify(b);

export const RISK_COLOURS = { high: '#ea5455', medium: '#ff9f43', low: '#28c76f' };
const RISK_ANALYSIS = {
  high: '🚨 High Proctor Risk. Extreme behavioral anomalies detected. Invigilator review strongly recommended before clearing script.',
  medium: '⚠️ Moderate Proctor Risk. Multiple de-focus or tab-switch events registered. Verification advised.',
  low: '✅ Low Proctor Risk. Integrity verification checks cleared. Normal candidate behavior pattern.',
};

// The integrity record of an attempt: its `behavior`, else the flat members a stored or
// imported record carries, else zeros.
export function behaviourOf(attempt) {
  const pick = (name, fallback) => {
    if (given(attempt?.behavior?.[name])) return attempt.behavior[name];
    if (given(attempt?.[name])) return attempt[name];
    return fallback;
  };
  return {
    tab_switch_count: Number(pick('tab_switch_count', 0)) || 0,
    inactive_time: Number(pick('inactive_time', 0)) || 0,
    attempted_navigation: Boolean(pick('attempted_navigation', false)),
    attempted_close: Boolean(pick('attempted_close', false)),
  };
}

export function computeProctorRisk(behavior) {
  const b = behavior ?? {};
  const switches = Number(b.tab_switch_count) || 0;
  const idle = Number(b.inactive_time) || 0;
  let score = Math.min(switches * 8, 40) + Math.min(Math.floor(idle / 30) * 2, 20);
  if (b.attempted_navigation) score += 25;
  if (b.attempted_close) score += 25;
  score = Math.min(score, 100);
  const level = score >= 70 ? 'high' : score >= 35 ? 'medium' : 'low';
  return { score, level, color: RISK_COLOURS[level], analysis: RISK_ANALYSIS[level] };
}

// "Flagged" in the roster: strictly above 35.
export const isFlaggedRisk = (risk) => risk.score > 35;

const validTime = (value) => {
  if (!given(value) || value === '') return null;
  const t = new Date(value).getTime();
  return Number.isNaN(t) ? null : t;
};

export function formatAttemptDuration(attempt, now = new Date()) {
  const start = validTime(attempt?.started_at);
  if (start === null) return '-';
  const end = given(attempt?.completed_at) ? validTime(attempt.completed_at) : now.getTime();
  if (end === null || end <= start) return '< 1 min';
  const seconds = Math.floor((end - start) / 1000);
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

export const attemptNumberOf = (attempt) => (given(attempt?.attempt_number) && attempt.attempt_number !== 0 ? Number(attempt.attempt_number) : 1);
export const componentOf = (attempt) => attempt?.component_type || attempt?.type || '';

export function attemptKey(attempt) {
  if (attempt?.attempt_uuid) return attempt.attempt_uuid;
  return [attemptNumberOf(attempt), componentOf(attempt) || 'mcq', attempt?.started_at].join('-');
}

// One stored attempt is one row of (student, exam, number, component): the identity a
// re-read looks for when the attempt carries no identifier.
export function sameAttempt(a, b) {
  if (a?.attempt_uuid && b?.attempt_uuid) return a.attempt_uuid === b.attempt_uuid;
  return sameId(a?.student_id, b?.student_id) && sameId(a?.exam_id, b?.exam_id)
    && attemptNumberOf(a) === attemptNumberOf(b) && (componentOf(a) || 'mcq') === (componentOf(b) || 'mcq');
}

// One stored answer as the screen can work with it: an object. Anything else in the list (a
// null, a number, a text) is skipped by the screen and stays in the store as it is.
export const isAnswerRecord = (answer) => answer !== null && typeof answer === 'object' && !Array.isArray(answer);
const answerRecords = (answers) => (Array.isArray(answers) ? answers.filter(isAnswerRecord) : []);

// Shared with the exam rules, which read it from the frame; the results screen reads it here.
export { damagedAnswersOf };
export const DAMAGED_ANSWERS_REFUSAL =
  'The stored answers of this attempt are damaged and cannot be read: it cannot be marked, so that the candidate\'s text stays as stored.';

// Anything stored shown as it is: a text as itself, an object as its JSON, nothing as ''.
export function shownValue(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

export function candidateName(students, id) {
  const s = (students ?? []).find((x) => Number(x.id) === Number(id));
  return s ? `${s.first_name ?? ''} ${s.last_name ?? ''}` : `ID ${id}`;
}

export const hasEssayAnswer = (attempt) => answerRecords(attempt?.answers).some((a) => a.type === 'essay');
export const hasMcqAnswer = (attempt) => answerRecords(attempt?.answers).some((a) => a.type === 'mcq');
export const isEssayAttempt = (attempt) => componentOf(attempt) === 'essay' || hasEssayAnswer(attempt);
export const isMcqAttempt = (attempt) => componentOf(attempt) === 'mcq' || hasMcqAnswer(attempt);

export function placeholderCandidate(id) {
  return {
    id,
    first_name: 'Candidate',
    middle_name: '',
    last_name: `ID ${id}`,
    roll_number: `UNCACHED-${id}`,
    gender: 'male',
    class_id: 0,
    class_name: 'Unknown Class',
    image: null,
  };
}

export const examAttempts = (attempts, examId) => (attempts ?? []).filter((a) => sameId(a.exam_id, examId));

// Every student plus one placeholder per candidate of the exam who is no longer in the school
// data, so that their scripts can still be graded.
export function buildCandidateRoster(students, attempts, examId) {
  const roster = [...(students ?? [])];
  const known = new Set(roster.map((s) => Number(s.id)));
  for (const a of examAttempts(attempts, examId)) {
    const id = Number(a.student_id);
    if (!known.has(id)) {
      known.add(id);
      roster.push(placeholderCandidate(a.student_id));
    }
  }
  return roster;
}

// The first attempt of each candidate in list order: the one the roster row reports.
export function firstAttemptByCandidate(attempts, examId) {
  const map = new Map();
  for (const a of examAttempts(attempts, examId)) {
    const id = Number(a.student_id);
    if (!map.has(id)) map.set(id, a);
  }
  return map;
}

export function filterRoster(roster, firstAttempts, { classId = 'all', search = '', status = 'all' } = {}) {
  const text = lower(search).trim();
  return roster.filter((s) => {
    if (classId !== 'all' && !sameId(s.class_id, classId)) return false;
    if (text !== '') {
      const name = lower(s.first_name).includes(text) || lower(s.last_name).includes(text);
      if (!name && !lower(s.roll_number).includes(text)) return false;
    }
    const attempted = firstAttempts.has(Number(s.id));
    if (status === 'attempted' && !attempted) return false;
    if (status === 'unattempted' && attempted) return false;
    return true;
  });
}

export function defaultCandidate(filtered, firstAttempts) {
  return filtered.find((s) => firstAttempts.has(Number(s.id))) ?? filtered[0] ?? null;
}

// A candidate's attempts of the exam, newest first.
export function candidateAttempts(attempts, examId, studentId) {
  return examAttempts(attempts, examId)
    .filter((a) => sameId(a.student_id, studentId))
    .sort((a, b) => attemptNumberOf(b) - attemptNumberOf(a) || String(b.started_at ?? '').localeCompare(String(a.started_at ?? '')));
}

export function pickAttempt(sorted, chosenKey, tab) {
  if (chosenKey) {
    const chosen = sorted.find((a) => attemptKey(a) === chosenKey);
    if (chosen) return chosen;
  }
  if (tab === 'essay') {
    const essay = sorted.find(isEssayAttempt);
    if (essay) return essay;
  } else if (tab === 'mcq') {
    const mcq = sorted.find(isMcqAttempt);
    if (mcq) return mcq;
  }
  return sorted[0] ?? null;
}

export function componentLabel(attempt) {
  const c = componentOf(attempt);
  if (c === 'essay') return 'Theory';
  if (c === 'mcq') return 'MCQ';
  return 'Mixed';
}

export function scorePillColour(percent) {
  if (percent >= 70) return '#28c76f';
  if (percent >= 50) return '#7367f0';
  return '#ea5455';
}

export function examTypeBadge(exam) {
  const t = lower(exam?.question_types).trim();
  if (t === 'mcq') return 'MCQ Only';
  if (t === 'essay') return 'Theory Only';
  return 'Mixed Exam';
}

export const totalPendingEssays = (attempts) => (attempts ?? []).reduce((sum, a) => sum + countPendingEssays(a), 0);

// One card of the overview.
export function examOverviewCard(exam, attempts, students, classesList) {
  const own = examAttempts(attempts, exam.id);
  const candidates = new Set(own.map((a) => Number(a.student_id))).size;
  const classIds = (exam.class_ids ?? []).map(Number);
  const assigned = (students ?? []).filter((s) => classIds.includes(Number(s.class_id))).length;
  const pending = own.some((a) => countPendingEssays(a) > 0);
  let last = null;
  for (const a of own) {
    const t = validTime(a.started_at);
    if (t !== null && (last === null || t > last)) last = t;
  }
  const type = lower(exam.question_types).trim();
  return {
    border: own.length === 0 ? '#d1d5db' : pending ? '#ff9f43' : '#28c76f',
    badge: examTypeBadge(exam),
    classNames: (classesList ?? []).filter((c) => classIds.includes(Number(c.id))).map((c) => c.name),
    candidates,
    assigned,
    lastAttempt: last === null ? null : new Date(last),
    action: candidates === 0
      ? 'No submissions logged'
      : type === 'mcq' ? '👁️ Review Student Response' : '✍️ Review Student Response & Mark Essay',
  };
}

export function searchExams(exams, text) {
  const t = lower(text).trim();
  if (t === '') return exams ?? [];
  return (exams ?? []).filter((e) => lower(e.title).includes(t) || lower(e.subject_name).includes(t));
}

// The manual score field: its leading decimal part, between 0 and the question's marks.
export function parseManualScore(text, maxMarks) {
  const value = Number.parseFloat(String(text ?? '').trim());
  if (Number.isNaN(value) || value < 0 || value > Number(maxMarks)) {
    return { ok: false, message: `Invalid score. Enter a numeric score between 0 and ${maxMarks}.` };
  }
  return { ok: true, value };
}

// A suggestion is only a suggestion: accepting one makes it a mark, so it must fit the
// question like a typed mark does.
export function checkAiScore(aiScore, maxMarks) {
  const value = Number(aiScore);
  if (!given(aiScore) || aiScore === '' || !Number.isFinite(value) || value < 0 || value > Number(maxMarks)) {
    return {
      ok: false,
      message: `The suggested score ${aiScore ?? ''} lies outside 0 to ${maxMarks} marks. Use "✏️ Overwrite / Adjust" to award a valid score.`,
    };
  }
  return { ok: true, value };
}

// The candidate's response as stored: the first of the fields the pages have written it under.
function essayValue(answer) {
  for (const name of ['written_text', 'writtenText', 'response', 'user_answer', 'answer']) {
    const v = answer?.[name];
    if (given(v) && shownValue(v) !== '') return v;
  }
  return undefined;
}

// The response as staff read it and the server marks it: a value that is no text (an object
// some page stored) as its JSON, never as "[object Object]".
export const essayText = (answer) => shownValue(essayValue(answer));

// Words are counted of a written response only: the JSON of a stored object says nothing about
// the length of a script.
export function isWrittenResponse(answer) {
  const v = essayValue(answer);
  return v === undefined || typeof v === 'string' || typeof v === 'number';
}

// The fields a server suggestion gives one answer.
export function aiResultFields(data) {
  return {
    ai_score: data?.score,
    ai_feedback: data?.feedback || data?.reasoning || '',
    ai_reasoning: data?.reasoning || '',
    marking_status: 'ai_marked',
  };
}

// One change of one answer, applied to the answer as it is stored when the save runs (absent
// when the attempt holds none for the question). `apply` answers the new answer, or undefined
// to leave the list as it is.
export const answerChange = (questionId, apply) => ({ questionId: String(questionId), apply });

// Changes only the answers the changes are about; every other answer stays as given.
export function applyAnswerChanges(answers, changes) {
  const list = [...(answers ?? [])];
  for (const { questionId, apply } of changes ?? []) {
    const i = list.findIndex((a) => String(a?.question_id) === questionId);
    const next = apply(i >= 0 ? list[i] : undefined);
    if (next === undefined) continue;
    if (i >= 0) list[i] = next;
    else list.push(next);
  }
  return list;
}

// The store holds something else than the change was made for (the answer is gone, or was
// marked by hand meanwhile): the screen then shows what is stored instead of keeping the change.
export class MarkConflict extends Error {}

// Marked by a person: typed, or a suggestion staff accepted.
export const isHandMarked = (answer) => answer?.marking_status === 'admin_overridden' || answer?.marking_status === 'admin_reviewed';

// A suggestion that arrives for an answer marked by hand since it was asked stays a suggestion:
// the mark and its status are the person's.
export const aiSuggestion = (questionId, data, candidateText) => answerChange(questionId, (a) => {
  const fields = aiResultFields(data);
  if (isHandMarked(a)) {
    const { marking_status: _status, ...suggestion } = fields;
    return { ...a, ...suggestion };
  }
  return { ...(a ?? { question_id: questionId, type: 'essay', written_text: candidateText ?? '' }), ...fields };
});

// The mark an answer carries and the suggestion it holds, as far as an Accept depends on them.
const markOf = (a) => ({ score: a?.score, admin_score: a?.admin_score, marking_status: a?.marking_status || 'pending' });
const suggestionOf = (a) => ({ ai_score: a?.ai_score, ai_feedback: a?.ai_feedback, ai_reasoning: a?.ai_reasoning });

// Staff accept the suggestion they were shown, over the mark they were shown: the store must
// still hold both, else the Accept is refused and the screen shows what is stored now. A mark
// typed or accepted meanwhile (on another screen, or by a second caller) is never replaced, and
// a suggestion nobody saw is never made a mark. The mark is stored as a number even when the
// server sent it as text.
export const acceptedSuggestion = (questionId, shown) => answerChange(questionId, (a) => {
  if (!a) throw new MarkConflict('the answer is no longer stored in this attempt');
  if (a.marking_status === 'admin_overridden') throw new MarkConflict('the answer was marked by hand meanwhile; that mark stays');
  if (!sameJson(markOf(a), markOf(shown))) {
    throw new MarkConflict(a.marking_status === 'admin_reviewed'
      ? 'a suggestion for the answer was accepted meanwhile; that mark stays'
      : 'the mark of the answer changed meanwhile; the stored one is shown now');
  }
  if (!sameJson(suggestionOf(a), suggestionOf(shown))) {
    throw new MarkConflict(given(a.ai_score)
      ? 'the answer holds another suggestion now; it is shown, to be accepted only if it is right'
      : 'the suggestion shown is not stored (its own save failed); save the script first, then accept it');
  }
  return { ...a, score: Number(a.ai_score), feedback: a.ai_feedback || a.ai_reasoning, marking_status: 'admin_reviewed' };
});

export const manualGrade = (questionId, score, feedback) => answerChange(questionId, (a) => ({
  ...(a ?? { question_id: questionId, type: 'essay' }),
  score, admin_score: score, feedback, admin_feedback: feedback, marking_status: 'admin_overridden',
}));

// The answers of a working copy that differ from what was last read or saved: a mark whose save
// failed, kept until the next save of the script carries it. Like the first try, it never turns
// a hand mark stored meanwhile back into a suggestion or an accepted one.
export function unsavedAnswers(base, working) {
  const stored = new Map(answerRecords(base.answers).map((a) => [String(a.question_id), a]));
  return answerRecords(working.answers)
    .filter((w) => !sameJson(w, stored.get(String(w.question_id))))
    .map((w) => answerChange(w.question_id, (a) => {
      if (w.marking_status === 'ai_marked' && isHandMarked(a)) {
        return { ...a, ai_score: w.ai_score, ai_feedback: w.ai_feedback, ai_reasoning: w.ai_reasoning };
      }
      // An Accept whose own save failed holds to the same rule as the first try: never over a
      // person's mark, never over another suggestion. Its suggestion alone still goes in when the
      // store never got it (that save failed too).
      if (w.marking_status === 'admin_reviewed') {
        if (isHandMarked(a)) return undefined;
        if (!sameJson(suggestionOf(a), suggestionOf(w))) {
          return given(a?.ai_score) ? undefined : { ...a, ...suggestionOf(w), marking_status: 'ai_marked' };
        }
      }
      return { ...a, ...w };
    }));
}

// The verdict or the notes of a working copy differ from what was last read or saved: typed and
// not applied yet, or refused by the store.
export const unsavedVerdict = (base, working) => working.cheatStatus !== base.cheatStatus || working.adminNotes !== base.adminNotes;

// A save went through: the working copy of that attempt takes the saved answers as both read and
// shown, so a later reload takes the store's own version of them. The verdict and notes are
// only marked as read: what the user typed since the click stays in the working copy.
// A saved suggestion does not take the place of a hand mark whose own save failed: that mark
// stays on screen, not saved, for the next save of the script.
export function settleSavedCopy(copy, record, changes, { verdict = false, suggestion = false } = {}) {
  const ids = new Set(changes.map((c) => c.questionId));
  const unsavedHand = new Set(suggestion
    ? unsavedAnswers(copy.base, copy.working).map((c) => c.questionId)
      .filter((id) => isHandMarked(answerRecords(copy.working.answers).find((w) => String(w.question_id) === id)))
    : []);
  const saved = answerRecords(record.answers).filter((a) => ids.has(String(a.question_id)));
  const take = (part, skip = new Set()) => ({
    ...part,
    answers: applyAnswerChanges(part.answers, saved.filter((a) => !skip.has(String(a.question_id))).map((a) => answerChange(a.question_id, () => a))),
  });
  const base = take(copy.base);
  if (verdict) Object.assign(base, { cheatStatus: record.cheat_status, adminNotes: record.admin_notes });
  return { ...copy, base, working: take(copy.working, unsavedHand) };
}

// Marks are shown to two decimals: halves and quarters as they are, sums without float noise.
export const roundMarks = (value) => Math.round((Number(value) || 0) * 100) / 100;

// The editor opens on the applied mark, else the suggestion.
export function manualEditorStart(answer) {
  return {
    score: given(answer?.score) ? answer.score : given(answer?.ai_score) ? answer.ai_score : 0,
    feedback: answer?.feedback || answer?.ai_feedback || '',
  };
}

// The attempt as the store takes it back. Start, completion and identifier are those stored:
// the store refuses a save that would reopen or re-key a completed attempt.
export function gradingRecord(attempt, { answers, cheatStatus, adminNotes, component } = {}) {
  const b = behaviourOf(attempt);
  const kind = componentOf(attempt) || component || 'essay';
  return {
    student_id: attempt.student_id,
    exam_id: attempt.exam_id,
    attempt_number: attemptNumberOf(attempt),
    attempt_uuid: attempt.attempt_uuid,
    component_type: kind,
    type: kind,
    started_at: attempt.started_at,
    completed_at: attempt.completed_at ?? null,
    answers: answers ?? attempt.answers ?? [],
    is_synced: false,
    ...b,
    cheat_status: cheatStatus ?? attempt.cheat_status ?? 'cleared',
    admin_notes: adminNotes ?? attempt.admin_notes ?? '',
    terminal_uuid: attempt.terminal_uuid,
    deployment_uuid: attempt.deployment_uuid,
    deployment_version: attempt.deployment_version,
  };
}

// Grades changed here are not sent again once the attempt went out.
export const wentOut = (attempt) => Boolean(attempt?.is_synced || attempt?.is_exported);
export const LOCAL_ONLY_WARNING =
  'This attempt was already uploaded or exported: the changed grades are kept on this terminal only and are not sent again.';

// The answer an essay block shows: the working answer of the question, else of one of its
// sub-questions, else the same from the candidate's other attempts. `from` is the other attempt
// that holds it (null for the working copy): marking that answer changes that attempt.
export function essayAnswerFor(question, essayQuestions, workingAnswers, otherAttempts) {
  const subIds = (essayQuestions ?? []).filter((q) => given(q.parent_id) && sameId(q.parent_id, question.id)).map((q) => String(q.id));
  const find = (answers) => {
    const list = answerRecords(answers);
    return list.find((a) => String(a.question_id) === String(question.id))
      ?? list.find((a) => subIds.includes(String(a.question_id)));
  };
  const own = find(workingAnswers);
  if (own) return { answer: own, from: null };
  for (const a of otherAttempts ?? []) {
    const found = find(a.answers);
    if (found) return { answer: found, from: a };
  }
  return { answer: null, from: null };
}

export function essayStatus(answer, candidateHasEssayAttempt) {
  if (essayText(answer) !== '') {
    const s = answer.marking_status;
    if (s === 'ai_marked') return { label: 'AI Evaluated', color: '#00bad1' };
    if (s === 'admin_reviewed') return { label: 'Reviewed', color: '#28c76f' };
    if (s === 'admin_overridden') return { label: 'Graded Manually', color: '#7367f0' };
    return { label: 'Pending Review', color: '#ff9f43' };
  }
  return { label: candidateHasEssayAttempt ? 'Unanswered' : 'Unattempted', color: '#808390' };
}

export function wordCountText(text) {
  const words = String(text ?? '').trim().split(/\s+/).filter(Boolean).length;
  return `📝 ${words} word${words === 1 ? '' : 's'}`;
}

export const plural = (n, word) => `${n} ${word}${Number(n) > 1 ? 's' : ''}`;

// The attempt list was reloaded while a script is open: take what changed in the store, but
// keep every answer, verdict and note the user changed and has not saved yet.
export function rebaseWorkingCopy(base, working, fresh) {
  const byId = (list) => new Map(answerRecords(list).map((a) => [String(a.question_id), a]));
  const baseMap = byId(base.answers);
  const workMap = byId(working.answers);
  const answers = answerRecords(fresh.answers).map((f) => {
    const id = String(f.question_id);
    const w = workMap.get(id);
    return w && !sameJson(w, baseMap.get(id)) ? w : f;
  });
  const freshIds = new Set(answers.map((a) => String(a.question_id)));
  for (const w of answerRecords(working.answers)) {
    const id = String(w.question_id);
    if (!freshIds.has(id) && !sameJson(w, baseMap.get(id))) answers.push(w);
  }
  return {
    answers,
    cheatStatus: working.cheatStatus !== base.cheatStatus ? working.cheatStatus : fresh.cheatStatus,
    adminNotes: working.adminNotes !== base.adminNotes ? working.adminNotes : fresh.adminNotes,
  };
}

export function workingCopyOf(attempt) {
  return {
    answers: answerRecords(attempt?.answers),
    cheatStatus: attempt?.cheat_status || 'cleared',
    adminNotes: attempt?.admin_notes ?? '',
  };
}

export { computeAttemptScore, countPendingEssays };
