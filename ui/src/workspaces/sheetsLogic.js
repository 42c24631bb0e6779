// Pure rules of the student detail sheet and the exam details sheet.
import { parseDateTime } from '../exam/examRules.js';

const given = (v) => v !== null && v !== undefined;
const isSet = (v) => given(v) && v !== false && v !== 0 && v !== '';

export function studentAttempts(student, attempts) {
  return (attempts ?? []).filter((a) => a.student_id === student.id);
}

export function studentAttemptTag(attempt) {
  if (!given(attempt.completed_at)) return { label: 'In Progress', tone: 'purple' };
  if (attempt.is_synced) return { label: 'Synced ✓', tone: 'green' };
  if (attempt.is_exported) return { label: 'Exported to USB', tone: 'purple' };
  return { label: 'Pending Sync', tone: 'orange' };
}

export function tabSwitchFlag(attempt) {
  const count = Number(attempt.behavior?.tab_switch_count) || 0;
  return count > 0 ? `⚠️ ${count} Tab Switch Flags` : null;
}

const VERDICTS = {
  closed: {
    label: 'EXAMINATION CLOSED', color: '#64748b', bg: '#f1f5f9', icon: '⚠️',
    description: 'This examination has been marked closed by administrators on the Tavrin web server. No new student attempts can be launched.',
  },
  missing_questions: {
    label: 'MISSING QUESTIONS', color: '#dc2626', bg: '#fee2e2', icon: '🚨',
    description: 'Zero questions exist in local storage for this exam. Questions must be configured in Tavrin and synchronized to this terminal before candidates can test.',
  },
  partially_synced: { label: 'PARTIALLY SYNCED', color: '#d97706', bg: '#fef3c7', icon: '⚠️' },
  missing_students: {
    label: 'MISSING CANDIDATES', color: '#d97706', bg: '#fef3c7', icon: '⚠️',
    description: 'Assigned classes have no enrolled students found in local database. Please synchronize the latest student roster.',
  },
  ready: {
    label: 'READY FOR OFFLINE EXAMINATION', color: '#16a34a', bg: '#dcfce7', icon: '✅',
    description: 'All examination configuration, question items, class assignments, and student rosters are fully synchronized and verified for offline testing.',
  },
};

const QUESTION_TYPE_TEXTS = {
  mixed: 'Mixed (Objective MCQ & Theory Essay)',
  essay: 'Theory / Long-Form Essay',
};


/** Every figure, text and the readiness verdict of the exam details sheet. */
export function examDetails({ exam, mcqQuestions = [], essayQuestions = [], attempts = [], studentsList = [], classesList = [], sessionsList = [] }) {
  const mcq = mcqQuestions.filter((q) => q.assessment_id === exam.id);
  const essay = essayQuestions.filter((q) => q.assessment_id === exam.id);
  const N = mcq.length + essay.length;
  const totalMarks = [...mcq, ...essay].reduce((sum, q) => sum + (Number(q.marks) || 0), 0);
  const classIds = Array.isArray(exam.class_ids) ? exam.class_ids : [];
  const assignedClasses = classIds.length === 0 ? [] : classesList.filter((c) => classIds.includes(c.id));
  const eligible = classIds.length === 0 ? studentsList.length : studentsList.filter((s) => classIds.includes(s.class_id)).length;
  const examAttempts = attempts.filter((a) => a.exam_id === exam.id);
  const completed = examAttempts.filter((a) => given(a.completed_at)).length;
  const inProgress = examAttempts.length - completed;
  const pendingSync = examAttempts.filter((a) => given(a.completed_at) && !a.is_synced).length;
  const required = Number(exam.num_questions) || (Number(exam.mcq_num_questions) || 0) + (Number(exam.essay_num_questions) || 0);

  let state = 'ready';
  if (exam.status === 'closed') state = 'closed';
  else if (N === 0) state = 'missing_questions';
  else if (required > 0 && N < required) state = 'partially_synced';
  else if (assignedClasses.length > 0 && eligible === 0) state = 'missing_students';
  const verdict = { state, ...VERDICTS[state] };
  if (state === 'partially_synced') {
    verdict.description = `Assessment requires ${required} questions, but only ${N} questions are currently present locally.`;
  }

  const limit = exam.attempt_limit;
  const attemptLimitText = limit === 'unlimited' || !isSet(limit) ? 'Unlimited Practice Attempts' : `${limit} Attempt(s)`;
  const showResult = isSet(exam.show_result)
    ? { text: '✓ Instant Provisional Score Visible', color: '#16a34a' }
    : { text: '🔒 Result Hidden Until Official Release', color: '#dc2626' };
  // Read as the candidates' cards read them, so staff never see a window the cards ignore.
  const start = parseDateTime(exam.start_datetime);
  const end = parseDateTime(exam.end_datetime);
  const schedule =
    (start ? start.toLocaleString() : 'Immediate Open') +
    (end ? ` → ${end.toLocaleString()}` : ' (No end deadline)');
  const timing = [
    isSet(exam.mcq_duration) ? `MCQ: ${exam.mcq_duration}m` : '',
    isSet(exam.essay_duration) ? `• Essay: ${exam.essay_duration}m` : '',
  ].join(' ').trim();

  return {
    N,
    mcqCount: mcq.length,
    essayCount: essay.length,
    totalMarks,
    assignedClasses,
    eligible,
    classLine: `Across ${assignedClasses.length} assigned class${assignedClasses.length === 1 ? '' : 'es'}`,
    completed,
    inProgress,
    pendingSync,
    required,
    verdict,
    attemptLimitText,
    showResult,
    questionTypesText: QUESTION_TYPE_TEXTS[exam.question_types] ?? 'Objective Multiple Choice (MCQ)',
    schedule,
    timing,
    session: sessionsList.length > 0 ? sessionsList[0].name : 'Active Academic Session',
  };
}
