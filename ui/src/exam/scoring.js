// Scoring of attempts for the staff grading screens: marks, percentages, the essays still
// waiting for a mark and the performance band. Pure functions; nothing here changes its inputs.
import { isAnswerCorrect, parseOptions, resolveOptionIndex, selectMcqQuestions } from '../workspaces/examRules.js';

// Whole percentages, halves rounded up; a zero total gives 0.
export function roundPercent(earned, total) {
  if (!(total > 0)) return 0;
  return Math.floor((earned / total) * 100 + 0.5);
}

const given = (value) => value !== undefined && value !== null;
const numberOr = (value, fallback) => {
  if (!given(value)) return fallback;
  const n = Number(value);
  return Number.isFinite(n) ? n : fallback;
};

export function isOptionChosen(answer, option, options) {
  const index = resolveOptionIndex(answer, Array.isArray(options) ? options : parseOptions(options));
  return index !== null && index === option.index;
}

export const isCorrectOption = isOptionChosen;

// An essay answer still waits for a mark while its status says so, or while it carries
// neither a staff score nor a suggestion.
export function isPendingEssayAnswer(answer) {
  if (answer?.type !== 'essay') return false;
  const status = answer.marking_status;
  if (status === undefined || status === null || status === '' || status === 'pending') return true;
  return !('score' in answer) && !('ai_score' in answer);
}

export function countPendingEssays(attempt) {
  return (attempt?.answers ?? []).filter(isPendingEssayAnswer).length;
}

export function computeAttemptScore(attempt, exams, mcqQuestions, essayQuestions, fallbackExam) {
  const exam = (exams ?? []).find((e) => e.id === attempt?.exam_id) ?? fallbackExam;
  const answers = new Map();
  for (const a of attempt?.answers ?? []) answers.set(String(a.question_id), a);

  let mcqMax = 0;
  let mcqEarned = 0;
  for (const q of selectMcqQuestions(exam, mcqQuestions, attempt)) {
    const marks = numberOr(q.marks, 1);
    mcqMax += marks;
    const chosen = answers.get(String(q.id))?.selected_option;
    if (given(chosen) && String(chosen) !== '' && isAnswerCorrect(chosen, q.correct_answer, q.options)) mcqEarned += marks;
  }

  let essayMax = 0;
  let essayEarned = 0;
  for (const a of attempt?.answers ?? []) {
    if (a?.type !== 'essay') continue;
    const question = (essayQuestions ?? []).find((q) => String(q.id) === String(a.question_id));
    essayMax += numberOr(question?.marks, 5);
    essayEarned += numberOr(a.score, 0);
  }

  const component = attempt?.component_type;
  const essayOnly = component === 'essay' || (essayMax > 0 && mcqMax === 0);
  const mcqOnly = !essayOnly && (component === 'mcq' || (mcqMax > 0 && essayMax === 0));
  let earned = mcqEarned + essayEarned;
  let totalMax = mcqMax + essayMax;
  if (essayOnly) {
    earned = essayEarned;
    totalMax = essayMax;
  } else if (mcqOnly) {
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

const BANDS = [
  { from: 85, text: 'Exceptional Mastery!', icon: '🏆', color: '#28c76f', bgColor: 'rgba(40, 199, 111, 0.08)' },
  { from: 70, text: 'Commendable Performance!', icon: '⭐', color: '#7367f0', bgColor: 'rgba(115, 103, 240, 0.08)' },
  { from: 50, text: 'Satisfactory Competency', icon: '👍', color: '#ff9f43', bgColor: 'rgba(255, 159, 67, 0.08)' },
  { from: -Infinity, text: 'Support Required', icon: '⚠️', color: '#ea5455', bgColor: 'rgba(234, 84, 85, 0.08)' },
];

export function getPerformanceBand(percentage) {
  const { text, icon, color, bgColor } = BANDS.find((b) => Number(percentage) >= b.from) ?? BANDS[3];
  return { text, icon, color, bgColor };
}
