// Pure rules of the invigilator workspace: the live roster, the directory and
// the profile sheet's marks and behaviour tags.

import { isAnswerCorrect, selectMcqQuestions } from '../exam/examRules.js';

const text = (value) => (value === null || value === undefined ? '' : String(value));
const isDone = (a) => a.completed_at !== null && a.completed_at !== undefined;

/**
 * The attempt that tells where a candidate stands in an exam: the running one,
 * else the latest in the stored order (attempt number, then start time). The
 * first stored attempt would show a candidate on a retake as "submitted".
 */
export function currentAttempt(attempts, studentId, examId) {
  const mine = (attempts ?? []).filter((a) => a.student_id === studentId && a.exam_id === examId);
  const running = mine.filter((a) => !isDone(a));
  if (running.length > 0) return running[running.length - 1];
  return mine.length > 0 ? mine[mine.length - 1] : undefined;
}

export function minutesRemaining(exam, attempt, now) {
  const started = new Date(attempt.started_at).getTime();
  if (Number.isNaN(started)) return null;
  const elapsed = Math.floor((now.getTime() - started) / 60000);
  return Math.max(0, (Number(exam.duration) || 0) - elapsed);
}

export function buildMonitoringRoster({ exams = [], selectedExamId, dashboardData, studentsList = [], attempts = [], now = new Date() }) {
  const exam = exams.find((e) => e.id === selectedExamId);
  if (!exam) return [];
  const assigned = (dashboardData?.assigned_exams ?? []).find((entry) => entry.exam_id === exam.id);
  if (assigned) {
    return (assigned.students ?? []).map((s) => {
      const local = studentsList.find((st) => st.id === s.student_id);
      return {
        id: s.student_id,
        name: s.name,
        roll_number: local ? local.roll_number : `STD-${s.student_id}`,
        status: s.status,
        time_remaining: s.time_remaining,
      };
    });
  }
  const classIds = Array.isArray(exam.class_ids) ? exam.class_ids : [];
  return studentsList
    .filter((s) => classIds.includes(s.class_id))
    .map((s) => {
      const attempt = currentAttempt(attempts, s.id, exam.id);
      let status = 'not_started';
      let timeRemaining = null;
      if (attempt && isDone(attempt)) status = 'submitted';
      else if (attempt) {
        status = 'in_progress';
        timeRemaining = minutesRemaining(exam, attempt, now);
      }
      return {
        id: s.id,
        name: `${text(s.first_name)} ${text(s.last_name)}`,
        roll_number: s.roll_number,
        status,
        time_remaining: timeRemaining,
        image: s.image || `students/${s.id}.jpg`,
      };
    });
}

export function rosterCounts(roster) {
  const count = (status) => roster.filter((r) => r.status === status).length;
  return {
    total: roster.length,
    not_started: count('not_started'),
    in_progress: count('in_progress'),
    submitted: count('submitted'),
  };
}

export function filterRoster(roster, statusFilter, search) {
  const needle = text(search).toLowerCase().trim();
  return roster.filter(
    (r) =>
      (statusFilter === 'all' || r.status === statusFilter) &&
      (needle === '' || text(r.name).toLowerCase().includes(needle) || text(r.roll_number).toLowerCase().includes(needle)),
  );
}

export function timeRemainingText(entry) {
  if (entry.status === 'in_progress') {
    return entry.time_remaining !== null && entry.time_remaining !== undefined
      ? `${entry.time_remaining} mins remaining`
      : 'Timer running';
  }
  if (entry.status === 'submitted') return 'Finished';
  return '—';
}

const STATUS_BADGES = {
  submitted: { label: 'Submitted', className: 'badge-success' },
  in_progress: { label: 'In Progress', className: 'badge-info' },
  not_started: { label: 'Not Started', className: 'badge-neutral' },
};

export function statusBadge(status) {
  return Object.hasOwn(STATUS_BADGES, status) ? STATUS_BADGES[status] : { label: '', className: 'badge-neutral' };
}

/** { text, flagged } for the Observations cell; flagged rows are drawn in orange. */
export function observations(entry, attempt) {
  if (entry.status === 'not_started') return { text: 'Awaiting Login', flagged: false };
  const switches = Number(attempt?.behavior?.tab_switch_count) || 0;
  const idle = Number(attempt?.behavior?.inactive_time) || 0;
  if (switches > 0 || idle > 30) {
    const parts = [];
    if (switches > 0) parts.push(`${switches} tab switch(es)`);
    if (idle > 30) parts.push(`${idle}s idle`);
    return { text: parts.join(' '), flagged: true };
  }
  return { text: '✓ Normal (0 flags)', flagged: false };
}

export function fullName(student) {
  const middle = student.middle_name ? `${student.middle_name} ` : '';
  return `${text(student.first_name)} ${middle}${text(student.last_name)}`;
}

export function filterDirectory(students, search) {
  const needle = text(search).toLowerCase();
  return (students ?? []).filter((s) => {
    const name = `${text(s.first_name)} ${text(s.middle_name)} ${text(s.last_name)}`.toLowerCase();
    return (
      name.includes(needle) ||
      text(s.roll_number).toLowerCase().includes(needle) ||
      text(s.class_name).toLowerCase().includes(needle) ||
      text(s.gender).toLowerCase().includes(needle)
    );
  });
}

export function initials(student) {
  return `${text(student.first_name).charAt(0)}${text(student.last_name).charAt(0)}`.toUpperCase();
}

export function isFemale(student) {
  return text(student.gender).toLowerCase() === 'female';
}

/** The marks cell of the profile sheet, from the stored lists only. */
export function attemptMarks(attempt, exam, mcqQuestionsList = [], essayQuestionsList = []) {
  const answers = attempt.answers ?? [];
  const answerFor = (question) => answers.find((a) => String(a.question_id) === String(question.id));
  const questions = exam ? selectMcqQuestions(exam, mcqQuestionsList, attempt) : [];
  let objMax = 0;
  let objScore = 0;
  for (const q of questions) {
    const marks = q.marks === null || q.marks === undefined ? 1 : Number(q.marks) || 0;
    objMax += marks;
    const answer = answerFor(q);
    if (answer && answer.selected_option !== undefined && answer.selected_option !== null &&
        isAnswerCorrect(answer.selected_option, q.correct_answer, q.options)) {
      objScore += marks;
    }
  }
  let theoryMax = 0;
  let theoryScore = 0;
  const essays = answers.filter((a) => a.type === 'essay');
  for (const answer of essays) {
    const question = essayQuestionsList.find((q) => String(q.id) === String(answer.question_id));
    if (!question) continue;
    theoryMax += Number(question.marks) || 0;
    theoryScore += Number(answer.score) || 0;
  }
  return {
    total: `${objScore + theoryScore} / ${objMax + theoryMax} pts`,
    detail: `OBJ: ${objScore}/${objMax} ` + (essays.length > 0 ? `| Theory: ${theoryScore}/${theoryMax}` : ''),
  };
}

export function behaviourTags(attempt) {
  const b = attempt.behavior ?? {};
  const tags = [];
  if ((Number(b.tab_switch_count) || 0) > 0) tags.push(`🔄 ${b.tab_switch_count} Switches`);
  if (b.attempted_navigation) tags.push('🚫 Left');
  if (b.attempted_close) tags.push('🚪 Exit Try');
  if (tags.length === 0) tags.push('🛡️ Clean');
  return tags;
}
