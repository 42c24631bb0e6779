// Pure rules of the administrator workspace: its lists, exam cards, header
// data and the collection PIN reminder.

import { formatExamWindow, getExamAvailability, isUnlimitedAttemptLimit } from '../exam/examRules.js';

const text = (value) => (value === null || value === undefined ? '' : String(value));
const lower = (value) => text(value).toLowerCase();
const classIdsOf = (exam) => (Array.isArray(exam?.class_ids) ? exam.class_ids : []);

export function isPendingTransfer(attempt) {
  return attempt.completed_at !== null && attempt.completed_at !== undefined && !attempt.is_synced && !attempt.is_exported;
}

export function unsyncedCount(attempts) {
  return (attempts ?? []).filter(isPendingTransfer).length;
}

export function filterExams(exams, { search = '', subject = 'all', classId = 'all' } = {}) {
  const needle = search.toLowerCase();
  return (exams ?? []).filter((exam) => {
    const textOk = lower(exam.title).includes(needle) || lower(exam.subject_name).includes(needle);
    const subjectOk = subject === 'all' || text(exam.subject_id) === subject;
    const classOk = classId === 'all' || classIdsOf(exam).includes(Number.parseInt(classId, 10));
    return textOk && subjectOk && classOk;
  });
}

export function filterStudents(students, { search = '', classId = 'all' } = {}) {
  const needle = search.toLowerCase();
  return (students ?? []).filter((s) => {
    const name = `${text(s.first_name)} ${text(s.last_name)}`.toLowerCase();
    const textOk = name.includes(needle) || lower(s.roll_number).includes(needle);
    return textOk && (classId === 'all' || text(s.class_id) === classId);
  });
}

const QUESTION_TYPE_TAGS = { mixed: 'Mixed OBJ/Theory', essay: 'Theory (Essay)' };

/** Everything an exam card of the exam list shows, computed at drawing time. */
export function examCard(exam, { mcqQuestionsList = [], essayQuestionsList = [], classesList = [], students = [], attempts = [], now = new Date() } = {}) {
  const m = mcqQuestionsList.filter((q) => q.assessment_id === exam.id).length;
  const e = essayQuestionsList.filter((q) => q.assessment_id === exam.id).length;
  const bank = m + e;
  let expected = (Number(exam.mcq_num_questions) || 0) + (Number(exam.essay_num_questions) || 0);
  if (expected === 0) expected = Number(exam.num_questions) || 0;

  let readiness;
  if (bank === 0) readiness = { tone: 'danger', label: '⚠️ No Questions' };
  else if (expected > 0 && bank < expected) readiness = { tone: 'warning', label: `⚠️ Partial (${bank}/${expected})` };
  else readiness = { tone: 'success', label: `✓ Ready Offline (${bank} Qs)` };

  const classIds = classIdsOf(exam);
  const classNames = classesList.filter((c) => classIds.includes(c.id)).map((c) => c.name);
  const candidates = classIds.length > 0 ? students.filter((s) => classIds.includes(s.class_id)).length : students.length;
  const examAttempts = attempts.filter((a) => Number(a.exam_id) === Number(exam.id));
  const attempted = new Set(examAttempts.map((a) => Number(a.student_id))).size;
  const submitted = examAttempts.filter((a) => a.completed_at !== null && a.completed_at !== undefined).length;
  const active = examAttempts.length - submitted;

  const limit = exam.attempt_limit;
  const retakes = isUnlimitedAttemptLimit(limit) ? 'Unlimited' : `${limit} Attempt${Number(limit) > 1 ? 's' : ''}`;

  return {
    typeTag: QUESTION_TYPE_TAGS[exam.question_types] ?? 'OBJ (MCQ)',
    readiness,
    availability: getExamAvailability(exam, now),
    duration: `${exam.duration} Mins`,
    retakes,
    window: formatExamWindow(exam),
    assigned: `${classNames.length > 0 ? classNames.join(', ') : 'All Students'} (${candidates} candidate${candidates === 1 ? '' : 's'})`,
    bank: `${bank} questions (${m} MCQ${e > 0 ? `, ${e} Essay` : ''})`,
    candidates: `${attempted} of ${candidates} attempted`,
    submissions: `${submitted}${active > 0 ? ` (${active} active)` : ''}`,
  };
}

export function adminSearchData(exams, students, classesList) {
  return {
    exams: (exams ?? []).map((e) => ({ id: e.id, title: e.title, subject_name: e.subject_name })),
    students: (students ?? []).map((s) => ({
      id: s.id,
      first_name: s.first_name,
      last_name: s.last_name,
      roll_number: s.roll_number,
      class_name: (classesList ?? []).find((c) => c.id === s.class_id)?.name,
    })),
  };
}

export function terminalUuidOf(identity, config) {
  return identity?.terminal_uuid || config?.device_identifier || undefined;
}

// Only digits, at most four, whatever is typed or pasted.
export function pinDigits(value) {
  return text(value).replace(/\D/g, '').slice(0, 4);
}

/** Null when the reminder's two entries may be saved; otherwise the error text. */
export function reminderPinError(pin, confirmation) {
  const first = text(pin).trim();
  if (!/^\d{4}$/.test(first)) return 'PIN must consist of exactly 4 numeric digits (0000 - 9999).';
  if (first !== text(confirmation).trim()) return 'PIN confirmation does not match. Please re-enter identical 4-digit PINs.';
  return null;
}

export const PIN_REMINDER_KEY = 'collection_pin_reminder_dismissed';
