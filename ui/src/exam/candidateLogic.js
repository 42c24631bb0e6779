// What the candidate workspace derives from the school data and the attempts: which exams a
// candidate sees, what the player is handed, and the texts that depend on the component.
import { componentDuration, examQuestionType, isTopLevelEssay, resumeTimeLeft, sameId, selectMcqQuestions } from './examRules.js';

const hasClass = (student) => student && student.class_id !== null && student.class_id !== undefined && student.class_id !== '';

export function appliesToClass(exam, student) {
  if (!hasClass(student)) return true;
  const ids = exam?.class_ids;
  if (!Array.isArray(ids) || ids.length === 0) return true;
  return ids.some((id) => sameId(id, student.class_id));
}

// The exams of the candidate's class, plus any exam they already have an attempt for.
export function visibleExams(exams, student, attempts, studentId) {
  const attempted = new Set((attempts ?? []).filter((a) => sameId(a.student_id, studentId)).map((a) => String(a.exam_id)));
  return (exams ?? []).filter((exam) => exam && (attempted.has(String(exam.id)) || appliesToClass(exam, student)));
}

export function listedExams(visible, search) {
  const text = String(search ?? '').trim().toLowerCase();
  if (text === '') return visible;
  return visible.filter((exam) => String(exam.title ?? '').toLowerCase().includes(text) || String(exam.subject_name ?? '').toLowerCase().includes(text));
}

export const defaultComponent = (exam) => (examQuestionType(exam) === 'essay' ? 'essay' : 'mcq');
export const isMixed = (exam) => examQuestionType(exam) === 'mixed';

export function sectionLabel(exam, component) {
  if (isMixed(exam)) return component === 'essay' ? 'Section B: Theory / Essay' : 'Section A: Objectives (MCQ)';
  return component === 'essay' ? 'Theory / Essay' : 'Objectives (MCQ)';
}

export const essayQuestionsOf = (exam, essayQuestions) => (essayQuestions ?? []).filter((q) => sameId(q.assessment_id, exam?.id));
export const mcqPoolOf = (exam, mcqQuestions) => (mcqQuestions ?? []).filter((q) => sameId(q.assessment_id, exam?.id));
export const topLevelCount = (exam, essayQuestions) => essayQuestionsOf(exam, essayQuestions).filter(isTopLevelEssay).length;

// The answers of a stored attempt as the player keeps them: question id → option key or text.
export function initialAnswersOf(attempt) {
  const map = {};
  for (const answer of attempt?.answers ?? []) {
    if (!answer) continue;
    const value = answer.selected_option ?? answer.written_text;
    if (value !== null && value !== undefined) map[String(answer.question_id)] = String(value);
  }
  return map;
}

// What the player gets for a running attempt: its identity, answers, time left and counters.
export function playerSetupFor(exam, component, attempt, now = new Date()) {
  return {
    component,
    attemptNumber: attempt.attempt_number,
    attemptUuid: attempt.attempt_uuid,
    startedAt: attempt.started_at,
    initialAnswers: initialAnswersOf(attempt),
    initialTimeLeft: resumeTimeLeft(attempt.started_at, componentDuration(exam, component), now),
    deadlineAt: componentDuration(exam, component) > 0 ? Date.parse(attempt.started_at) + componentDuration(exam, component) * 60000 : undefined,
    initialBehavior: attempt.behavior ?? attempt,
  };
}

export function playerQuestions(exam, component, mcqQuestions, essayQuestions, attempt) {
  if (component === 'essay') return { mcq: [], essay: essayQuestionsOf(exam, essayQuestions) };
  return { mcq: selectMcqQuestions(exam, mcqQuestions, attempt), essay: [] };
}

const configuredCount = (exam) => {
  for (const value of [exam?.mcq_num_questions, exam?.num_questions]) {
    const n = Number(value);
    if (value !== null && value !== undefined && value !== '' && n > 0) return n;
  }
  return null;
};

// "Questions: …" of the pre-exam page.
export function questionsText(exam, component, mcqQuestions, essayQuestions) {
  if (component === 'essay') {
    const n = topLevelCount(exam, essayQuestions);
    return n > 0 ? `${n} Questions` : 'Full Test';
  }
  const pool = mcqPoolOf(exam, mcqQuestions).length;
  const configured = configuredCount(exam);
  if (pool === 0) return 'Full Test';
  if (configured !== null && configured > pool) return `${pool} Questions (${pool} available of ${configured} configured)`;
  return `${configured !== null ? Math.min(configured, pool) : pool} Questions`;
}
