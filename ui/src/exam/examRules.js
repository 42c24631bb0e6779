// Every rule by which an exam is offered and scored on this terminal: availability and
// schedule window, attempt limits, durations and resume time, option parsing and answer
// matching, multiple-choice selection, provisional results and bands. Pure functions: no
// command, server or storage is touched, inputs are never changed, and the current time is
// an argument that defaults to the clock.

import { damagedAnswersOf } from '../frame/attempts.js';

export const OPTION_LETTERS = ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function normalizeAnswerText(value) {
  if (value === null || value === undefined) return '';
  return String(value)
    .replace(/<[^>]*>/g, ' ')
    .replace(/&nbsp;/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .toLowerCase();
}

// Ids arrive as numbers from the store and as text from older files.
export function sameId(a, b) {
  if (a === null || a === undefined || b === null || b === undefined) return false;
  return String(a) === String(b);
}

export function isUnlimitedAttemptLimit(limit) {
  if (limit === null || limit === undefined) return true;
  if (typeof limit === 'number') return limit <= 0;
  if (typeof limit === 'string') {
    return ['unlimited', '0', 'null', 'undefined', ''].includes(limit.trim().toLowerCase());
  }
  return false;
}

// ISO 8601 date or date-time, with or without a zone. Without a zone it is local time, a date
// alone included: the engine's own parser would read "2025-03-05" as UTC midnight. Anything
// else is null, so every screen that shows an exam's schedule treats it as absent alike.
const ISO_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?\s*(Z|[+-]\d{2}(?::?\d{2})?)?$/i;

export function parseDateTime(value) {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  if (typeof value !== 'string') return null;
  const match = ISO_DATE_TIME.exec(value.trim());
  if (!match) return null;
  const [, y, mo, d, h = '0', mi = '0', s = '0', frac = '0', zone] = match;
  const parts = [Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s), Number(frac.slice(0, 3).padEnd(3, '0'))];
  if (parts[1] < 0 || parts[1] > 11 || parts[3] > 23 || parts[4] > 59 || parts[5] > 59) return null;
  let time;
  if (zone) {
    let offset = 0;
    if (zone.toUpperCase() !== 'Z') {
      const digits = zone.slice(1).replace(':', '');
      const [hours, minutes] = [Number(digits.slice(0, 2)), Number(digits.slice(2) || 0)];
      if (hours > 23 || minutes > 59) return null;
      offset = (hours * 60 + minutes) * (zone[0] === '-' ? -1 : 1);
    }
    time = new Date(Date.UTC(...parts) - offset * 60000);
    if (new Date(Date.UTC(...parts)).getUTCDate() !== parts[2]) return null;
  } else {
    time = new Date(...parts);
    if (time.getDate() !== parts[2] || time.getMonth() !== parts[1]) return null;
  }
  return Number.isNaN(time.getTime()) ? null : time;
}

const two = (n) => String(n).padStart(2, '0');

export function formatScheduleTime(value) {
  const time = value instanceof Date ? value : parseDateTime(value);
  if (!time) return '';
  return `${MONTHS[time.getMonth()]} ${time.getDate()}, ${two(time.getHours())}:${two(time.getMinutes())}`;
}

export function formatExamWindow(exam) {
  const start = parseDateTime(exam?.start_datetime);
  const end = parseDateTime(exam?.end_datetime);
  if (start && end) return `${formatScheduleTime(start)} - ${formatScheduleTime(end)}`;
  if (start) return `From ${formatScheduleTime(start)}`;
  if (end) return `Until ${formatScheduleTime(end)}`;
  return 'Always Available (Flexible)';
}

export function getExamAvailability(exam, now = new Date()) {
  const status = String(exam?.status ?? '').trim().toLowerCase();
  if (['closed', 'inactive', 'draft'].includes(status)) {
    return {
      code: 'closed',
      label: 'Closed',
      badgeColor: '#808390',
      badgeBg: 'rgba(128, 131, 144, 0.1)',
      isAvailable: false,
      reason: 'Assessment has been closed by an administrator',
    };
  }
  const start = parseDateTime(exam?.start_datetime);
  const end = parseDateTime(exam?.end_datetime);
  if (start && now.getTime() < start.getTime()) {
    return {
      code: 'scheduled',
      label: 'Upcoming',
      badgeColor: '#7367f0',
      badgeBg: 'rgba(115, 103, 240, 0.1)',
      isAvailable: false,
      reason: `Opens at ${formatScheduleTime(start)}`,
      formattedWindow: formatScheduleTime(start),
    };
  }
  if (end && now.getTime() > end.getTime()) {
    return {
      code: 'ended',
      label: 'Ended',
      badgeColor: '#ea5455',
      badgeBg: 'rgba(234, 84, 85, 0.1)',
      isAvailable: false,
      reason: `Schedule window closed at ${formatScheduleTime(end)}`,
      formattedWindow: formatScheduleTime(end),
    };
  }
  const timed = Boolean(start || end) || status === 'time_bounded';
  return {
    code: 'open',
    label: timed ? 'Active (Timed)' : 'Active',
    badgeColor: '#28c76f',
    badgeBg: 'rgba(40, 199, 111, 0.1)',
    isAvailable: true,
    reason: timed && end ? `Open until ${formatScheduleTime(end)}` : 'Open for testing',
  };
}

const optionText = (value) => (value === null || value === undefined ? '' : String(value));

// Integer-named members first in ascending order, then the rest as received;
// this is also the order JavaScript gives an object's own keys.
function orderedEntries(object) {
  return Object.keys(object).map((key) => [key, object[key]]);
}

export function parseOptions(options) {
  let value = options;
  if (value === null || value === undefined || value === '') return [];
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return [];
    }
  }
  if (Array.isArray(value)) {
    return value.map((element, index) => {
      const text = optionText(element);
      return {
        index,
        letter: index < OPTION_LETTERS.length ? OPTION_LETTERS[index] : String.fromCharCode(65 + index),
        key: String(index),
        text,
        cleanText: normalizeAnswerText(text),
      };
    });
  }
  if (value && typeof value === 'object') {
    return orderedEntries(value).map(([key, element], index) => {
      const text = optionText(element);
      return {
        index,
        letter: index < OPTION_LETTERS.length ? OPTION_LETTERS[index] : key.toUpperCase(),
        key,
        text,
        cleanText: normalizeAnswerText(text),
      };
    });
  }
  return [];
}

export function resolveOptionIndex(answer, options) {
  if (answer === null || answer === undefined) return null;
  const a = String(answer).trim();
  if (a === '') return null;
  const lower = a.toLowerCase();
  const c = normalizeAnswerText(a);
  const byKey = options.find((o) => o.key.toLowerCase() === lower);
  if (byKey) return byKey.index;
  const byLetter = options.find((o) => o.letter.toLowerCase() === lower);
  if (byLetter) return byLetter.index;
  const leading = /^\d+/.exec(a);
  if (leading) {
    const position = Number.parseInt(leading[0], 10);
    if (position >= 0 && position < options.length) return position;
  }
  const byText = options.find((o) => o.cleanText === c);
  if (byText) return byText.index;
  const loose = options.find((o) => {
    if (o.cleanText === '') return false;
    const letter = o.letter.toLowerCase();
    return c.includes(o.cleanText) || o.cleanText.includes(c) || c.startsWith(`${letter}.`) || c.startsWith(`${letter})`);
  });
  return loose ? loose.index : null;
}

export function isAnswerCorrect(chosen, correct, options) {
  if (chosen === null || chosen === undefined || correct === null || correct === undefined) return false;
  const a = normalizeAnswerText(chosen);
  const b = normalizeAnswerText(correct);
  if (a === '' || b === '') return false;
  if (a === b) return true;
  const parsed = parseOptions(options);
  if (parsed.length === 0) return false;
  const i = resolveOptionIndex(chosen, parsed);
  const j = resolveOptionIndex(correct, parsed);
  return i !== null && j !== null && i === j;
}

function answeredMcq(answer) {
  if (answer?.type === 'mcq') return true;
  return !answer?.type && answer?.selected_option !== undefined && answer?.selected_option !== null;
}

export function selectMcqQuestions(exam, questions, attempt) {
  if (!exam) return [];
  const pool = (questions ?? []).filter((q) => sameId(q?.assessment_id, exam.id));
  if (pool.length === 0) return [];
  const positive = (n) => (Number(n) > 0 ? Number(n) : null);
  const count = positive(exam.mcq_num_questions) ?? positive(exam.num_questions);
  if (count === null || count >= pool.length) return pool;
  const target = Math.max(1, Math.floor(count));
  const answeredIds = new Set((attempt?.answers ?? []).filter(answeredMcq).map((a) => String(a.question_id)));
  const first = pool.filter((q) => answeredIds.has(String(q.id))).slice(0, target);
  const chosen = new Set(first);
  const rest = pool.filter((q) => !chosen.has(q)).slice(0, target - first.length);
  const picked = new Set([...first, ...rest]);
  return pool.filter((q) => picked.has(q));
}

// A whole number of at least 1, or Infinity. The text "-1" allows one attempt while the
// number -1 is unlimited: only the number form reads as "no limit".
export function parseAttemptLimit(limit) {
  if (isUnlimitedAttemptLimit(limit)) return Infinity;
  const leading = /^\s*(\d+)/.exec(String(limit));
  const value = leading ? Number.parseInt(leading[1], 10) : 0;
  return value > 0 ? value : 1;
}

// Whole-number percentage, halves rounded up; a zero total gives 0.
export function roundPercent(earned, total) {
  if (!total) return 0;
  return Math.floor((earned / total) * 100 + 0.5 + 1e-9);
}

export function isOptionChosen(answer, option, options) {
  const index = resolveOptionIndex(answer, options);
  return index !== null && index === option.index;
}

export const isCorrectOption = isOptionChosen;

function displayText(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/<[^>]*>/g, ' ').replace(/&nbsp;/g, ' ').replace(/\s+/g, ' ').trim();
}

export function formatOptionAnswer(answer, options) {
  if (answer === null || answer === undefined || String(answer).trim() === '') return '';
  const index = resolveOptionIndex(answer, options ?? []);
  if (index === null) return displayText(answer);
  const option = options[index];
  const text = displayText(option.text);
  const lower = text.toLowerCase();
  const letter = option.letter.toLowerCase();
  if (lower.startsWith(`${letter}.`) || lower.startsWith(`${letter})`)) return text;
  return `${option.letter}. ${text}`;
}

export function canShowResult(exam) {
  const value = exam?.show_result;
  return value === true || value === 1 || value === '1' || value === 'true';
}

export function isCompulsoryQuestion(question) {
  const value = question?.is_compulsory;
  if (value === true) return true;
  if (value === null || value === undefined) return false;
  const text = String(value);
  return text === '1' || text === 'true';
}

export function isTopLevelEssay(question) {
  const parent = question?.parent_id;
  return parent === null || parent === undefined || parent === 0 || parent === '0' || parent === '';
}

const positiveNumber = (value) => {
  if (value === null || value === undefined || value === '') return null;
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : null;
};

// Minutes; 0 means untimed.
export function componentDuration(exam, component) {
  const own = component === 'essay' ? exam?.essay_duration : exam?.mcq_duration;
  return positiveNumber(own) ?? positiveNumber(exam?.duration) ?? 0;
}

function elapsedSeconds(startedAt, now) {
  const start = parseDateTime(startedAt);
  if (!start) return 0;
  return Math.floor((toDate(now).getTime() - start.getTime()) / 1000);
}

const toDate = (now) => (now instanceof Date ? now : new Date(now ?? Date.now()));

// Seconds left for a running attempt that is resumed; a timed one always gets at least 10.
export function resumeTimeLeft(startedAt, durationMinutes, now = new Date()) {
  const duration = positiveNumber(durationMinutes);
  if (!duration) return 0;
  return Math.max(10, Math.floor(duration * 60) - elapsedSeconds(startedAt, now));
}

export function attemptComponent(attempt) {
  return String(attempt?.component_type || attempt?.type || 'mcq').toLowerCase();
}

export function examQuestionType(exam) {
  return String(exam?.question_types || 'mcq').trim().toLowerCase();
}

export function getComponentAttemptStatus(exam, component, attempts, studentId, now = new Date()) {
  const wanted = String(component || 'mcq').toLowerCase();
  const examAttempts = (attempts ?? []).filter(
    (a) => Number(a?.student_id) === Number(studentId) && Number(a?.exam_id) === Number(exam?.id) && attemptComponent(a) === wanted,
  );
  const completedAttempts = examAttempts.filter((a) => a.completed_at !== null && a.completed_at !== undefined);
  const open = examAttempts.find((a) => a.completed_at === null || a.completed_at === undefined) ?? null;
  const duration = componentDuration(exam, wanted);
  let inProgressAttempt = null;
  let expiredInProgress = null;
  // A running attempt that cannot go on, because its time is over or its stored answers cannot
  // be read (a player would start it empty and write over them), is not offered for resuming:
  // it counts as used and is completed first, with what the store holds.
  if (open) {
    const timeOver = duration > 0 && elapsedSeconds(open.started_at, now) >= duration * 60;
    if (timeOver || damagedAnswersOf(open) !== null) expiredInProgress = open;
    else inProgressAttempt = open;
  }
  const isUnlimited = isUnlimitedAttemptLimit(exam?.attempt_limit);
  const limitNum = parseAttemptLimit(exam?.attempt_limit);
  const completedCount = completedAttempts.length + (expiredInProgress ? 1 : 0);
  const availability = getExamAvailability(exam, toDate(now));
  const canAttemptMore = availability.isAvailable && (isUnlimited || completedCount < limitNum);
  const running = Boolean(inProgressAttempt);
  return {
    examAttempts,
    completedAttempts,
    latestCompletedAttempt: completedAttempts.length ? completedAttempts[completedAttempts.length - 1] : null,
    inProgressAttempt,
    expiredInProgress,
    isUnlimited,
    limitNum,
    completedCount,
    hasCompleted: completedCount > 0,
    isCompleted: completedCount > 0,
    isLocked: (!isUnlimited && completedCount >= limitNum && !running) || (!availability.isAvailable && !running),
    canAttemptMore,
    canAttempt: running || canAttemptMore,
    nextAttemptNumber: running && Number(inProgressAttempt.attempt_number) ? Number(inProgressAttempt.attempt_number) : completedCount + 1,
    remainingRetakes: isUnlimited ? 'unlimited' : Math.max(0, limitNum - completedCount),
    availability,
  };
}

export function getExamAttemptStatus(exam, attempts, studentId, now = new Date()) {
  const type = examQuestionType(exam);
  if (type !== 'mixed') {
    const component = type === 'essay' ? 'essay' : 'mcq';
    const status = getComponentAttemptStatus(exam, component, attempts, studentId, now);
    return component === 'essay' ? { ...status, essayInfo: status } : { ...status, mcqInfo: status };
  }
  const mcqInfo = getComponentAttemptStatus(exam, 'mcq', attempts, studentId, now);
  const essayInfo = getComponentAttemptStatus(exam, 'essay', attempts, studentId, now);
  const examAttempts = (attempts ?? []).filter(
    (a) => Number(a?.student_id) === Number(studentId) && Number(a?.exam_id) === Number(exam?.id),
  );
  const inProgressAttempt = mcqInfo.inProgressAttempt ?? essayInfo.inProgressAttempt;
  return {
    examAttempts,
    completedAttempts: examAttempts.filter((a) => a.completed_at !== null && a.completed_at !== undefined),
    latestCompletedAttempt: mcqInfo.latestCompletedAttempt ?? essayInfo.latestCompletedAttempt,
    inProgressAttempt,
    expiredInProgress: mcqInfo.expiredInProgress ?? essayInfo.expiredInProgress,
    isUnlimited: mcqInfo.isUnlimited,
    limitNum: mcqInfo.limitNum,
    completedCount: Math.min(mcqInfo.completedCount, essayInfo.completedCount),
    hasCompleted: mcqInfo.hasCompleted || essayInfo.hasCompleted,
    isCompleted: mcqInfo.hasCompleted && essayInfo.hasCompleted,
    isLocked: mcqInfo.isLocked && essayInfo.isLocked,
    canAttemptMore: mcqInfo.canAttemptMore || essayInfo.canAttemptMore,
    canAttempt: mcqInfo.canAttempt || essayInfo.canAttempt,
    nextAttemptNumber: Math.max(mcqInfo.nextAttemptNumber, essayInfo.nextAttemptNumber),
    remainingRetakes: mcqInfo.remainingRetakes,
    availability: mcqInfo.availability,
    mcqInfo,
    essayInfo,
  };
}

const ESSAY_TEXT_FIELDS = ['written_text', 'writtenText', 'response', 'user_answer', 'answer'];

export function essayTextOf(answer) {
  for (const field of ESSAY_TEXT_FIELDS) {
    const value = answer?.[field];
    if (value !== null && value !== undefined && String(value) !== '') return String(value);
  }
  return '';
}

const hasValue = (value) => value !== null && value !== undefined;
const marksOr = (value, fallback) => (hasValue(value) && value !== '' && Number.isFinite(Number(value)) ? Number(value) : fallback);

function mergeSubAnswers(found) {
  const several = found.length > 1;
  const text = found
    .map((answer, i) => (several ? `[Sub-question ${i + 1}]: ${essayTextOf(answer)}` : essayTextOf(answer)))
    .join('\n\n');
  const scored = found.some((answer) => hasValue(answer.score));
  return {
    ...found[0],
    written_text: text,
    score: scored ? found.reduce((sum, answer) => sum + marksOr(answer.score, 0), 0) : null,
  };
}

export function computeAttemptResult(attempt, mcqQuestions, essayQuestions, exam) {
  const type = exam ? examQuestionType(exam) : 'mcq';
  const mcqs = type === 'essay' ? [] : selectMcqQuestions(exam, mcqQuestions, attempt);
  let essays = [];
  if (type !== 'mcq') {
    const ofExam = (essayQuestions ?? []).filter((q) => sameId(q?.assessment_id, attempt?.exam_id));
    const top = ofExam.filter(isTopLevelEssay);
    essays = top.length > 0 ? top : ofExam;
  }
  const attemptKind = String(attempt?.component_type || attempt?.type || '').toLowerCase();
  const mcqMap = new Map();
  const essayMap = new Map();
  for (const answer of attempt?.answers ?? []) {
    if (!answer) continue;
    const key = String(answer.question_id);
    const noType = !answer.type;
    if (answer.type === 'mcq' || (noType && attemptKind === 'mcq') || hasValue(answer.selected_option)) mcqMap.set(key, answer);
    const written = ['written_text', 'response', 'user_answer', 'answer'].some((f) => hasValue(answer[f]) && String(answer[f]).trim() !== '');
    if (answer.type === 'essay' || (noType && attemptKind === 'essay') || written) essayMap.set(key, answer);
  }

  let mcqTotal = 0;
  let mcqEarned = 0;
  let correctCount = 0;
  let incorrectCount = 0;
  let unansweredCount = 0;
  const mcqReview = mcqs.map((question, i) => {
    const marks = marksOr(question.marks, 1);
    mcqTotal += marks;
    const answer = mcqMap.get(String(question.id));
    const chosenRaw = hasValue(answer?.selected_option) ? String(answer.selected_option).trim() : '';
    const correctRaw = hasValue(question.correct_answer) ? String(question.correct_answer).trim() : '';
    const isAnswered = chosenRaw !== '';
    const isCorrect = isAnswered && isAnswerCorrect(chosenRaw, correctRaw, question.options);
    if (isCorrect) {
      mcqEarned += marks;
      correctCount += 1;
    } else if (isAnswered) incorrectCount += 1;
    else unansweredCount += 1;
    const canonicalOptions = parseOptions(question.options);
    return {
      index: i + 1,
      question,
      chosenRaw,
      correctRaw,
      chosenDisplay: formatOptionAnswer(chosenRaw, canonicalOptions) || chosenRaw,
      correctDisplay: formatOptionAnswer(correctRaw, canonicalOptions) || correctRaw,
      isAnswered,
      isCorrect,
      marks,
      explanation: question.explanation ?? null,
      canonicalOptions,
    };
  });

  let essayTotal = 0;
  let essayEarned = 0;
  let pendingEssayCount = 0;
  const essayReview = essays.map((question, i) => {
    const marks = marksOr(question.marks, 5);
    essayTotal += marks;
    let answer = essayMap.get(String(question.id));
    if (!answer) {
      const subs = (essayQuestions ?? []).filter((q) => !isTopLevelEssay(q) && sameId(q.parent_id, question.id));
      const found = subs.map((q) => essayMap.get(String(q.id))).filter(Boolean);
      if (found.length > 0) answer = mergeSubAnswers(found);
    }
    const score = hasValue(answer?.score) ? marksOr(answer.score, 0) : undefined;
    if (score === undefined) pendingEssayCount += 1;
    else essayEarned += score;
    const item = {
      index: i + 1,
      question,
      writtenText: answer ? essayTextOf(answer) : '',
      feedback: answer?.feedback || answer?.ai_feedback || answer?.admin_feedback || null,
      markingStatus: answer?.marking_status || (score === undefined ? 'pending' : 'marked'),
      marks,
    };
    if (score !== undefined) item.score = score;
    return item;
  });

  let component = attempt?.component_type;
  if (!component) {
    const types = (attempt?.answers ?? []).map((a) => a?.type);
    component = types.includes('essay') && !types.includes('mcq') ? 'essay' : 'mcq';
  }
  const mcqPercentage = roundPercent(mcqEarned, mcqTotal);
  const essayPercentage = roundPercent(essayEarned, essayTotal);
  const combinedTotalMarks = mcqTotal + essayTotal;
  const combinedEarnedMarks = mcqEarned + essayEarned;
  const combinedPercentage = roundPercent(combinedEarnedMarks, combinedTotalMarks);
  const pick = component === 'essay'
    ? [essayTotal, essayEarned, essayPercentage]
    : component === 'mcq' ? [mcqTotal, mcqEarned, mcqPercentage] : [combinedTotalMarks, combinedEarnedMarks, combinedPercentage];
  return {
    hasMcqs: mcqs.length > 0,
    hasEssays: essays.length > 0,
    isMixed: mcqs.length > 0 && essays.length > 0,
    mcqTotalMarks: mcqTotal,
    mcqEarnedMarks: mcqEarned,
    mcqPercentage,
    essayTotalMarks: essayTotal,
    essayEarnedMarks: essayEarned,
    essayPercentage,
    combinedTotalMarks,
    combinedEarnedMarks,
    combinedPercentage,
    totalMarksPossible: pick[0],
    totalEarnedMarks: pick[1],
    percentage: pick[2],
    totalQuestions: mcqs.length,
    answeredCount: correctCount + incorrectCount,
    correctCount,
    incorrectCount,
    unansweredCount,
    uncreditedCount: incorrectCount + unansweredCount,
    pendingEssayCount,
    mcqReview,
    essayReview,
  };
}

export function computeAttemptScore(attempt, exams, mcqQuestions, essayQuestions, fallbackExam) {
  const exam = (exams ?? []).find((e) => sameId(e?.id, attempt?.exam_id)) ?? fallbackExam;
  const answers = new Map();
  for (const answer of attempt?.answers ?? []) if (answer) answers.set(String(answer.question_id), answer);
  let mcqMax = 0;
  let mcqEarned = 0;
  for (const question of selectMcqQuestions(exam, mcqQuestions, attempt)) {
    const marks = marksOr(question.marks, 1);
    mcqMax += marks;
    const chosen = answers.get(String(question.id))?.selected_option;
    if (hasValue(chosen) && String(chosen).trim() !== '' && isAnswerCorrect(chosen, question.correct_answer, question.options)) {
      mcqEarned += marks;
    }
  }
  let essayMax = 0;
  let essayEarned = 0;
  for (const answer of attempt?.answers ?? []) {
    if (answer?.type !== 'essay') continue;
    const question = (essayQuestions ?? []).find((q) => sameId(q?.id, answer.question_id));
    essayMax += marksOr(question?.marks, 5);
    essayEarned += marksOr(answer.score, 0);
  }
  const kind = attempt?.component_type;
  let earned = mcqEarned + essayEarned;
  let totalMax = mcqMax + essayMax;
  if (kind === 'essay' || (essayMax > 0 && mcqMax === 0)) {
    earned = essayEarned;
    totalMax = essayMax;
  } else if (kind === 'mcq' || (mcqMax > 0 && essayMax === 0)) {
    earned = mcqEarned;
    totalMax = mcqMax;
  }
  return {
    earned,
    totalMax,
    percent: roundPercent(earned, totalMax),
    mcqEarned,
    mcqMax,
    mcqPercent: roundPercent(mcqEarned, mcqMax),
    essayEarned,
    essayMax,
    essayPercent: roundPercent(essayEarned, essayMax),
  };
}

export function countPendingEssays(attempt) {
  return (attempt?.answers ?? []).filter((answer) => {
    if (answer?.type !== 'essay') return false;
    const status = answer.marking_status;
    const unmarked = status === 'pending' || status === null || status === undefined || status === '';
    return unmarked || (!('score' in answer) && !('ai_score' in answer));
  }).length;
}

const BANDS = [
  [85, { text: 'Exceptional Mastery!', icon: '🏆', color: '#28c76f', bgColor: 'rgba(40, 199, 111, 0.08)' }],
  [70, { text: 'Commendable Performance!', icon: '⭐', color: '#7367f0', bgColor: 'rgba(115, 103, 240, 0.08)' }],
  [50, { text: 'Satisfactory Competency', icon: '👍', color: '#ff9f43', bgColor: 'rgba(255, 159, 67, 0.08)' }],
];

export function getPerformanceBand(percentage) {
  const found = BANDS.find(([floor]) => Number(percentage) >= floor);
  return { ...(found ? found[1] : { text: 'Support Required', icon: '⚠️', color: '#ea5455', bgColor: 'rgba(234, 84, 85, 0.08)' }) };
}
