// The empty school data set and the small rules every screen shares about school data.

export const PRODUCT_TITLE = 'Tavrin CBT Client';

export const EMPTY_SCHOOL_PAYLOAD = Object.freeze({
  school: Object.freeze({
    id: 0,
    name: PRODUCT_TITLE,
    motto: 'Universal Secure Examination Platform',
    username: '',
    logo: null,
    session_id: 0,
    term: null,
    address: null,
    phone_first: null,
    phone_second: null,
    email: null,
  }),
  sessions: Object.freeze([]),
  classes: Object.freeze([]),
  subjects: Object.freeze([]),
  class_subjects: Object.freeze([]),
  c_a_schemes: Object.freeze([]),
  c_a_scheme_classes: Object.freeze([]),
  exams: Object.freeze([]),
  mcq_questions: Object.freeze([]),
  essay_questions: Object.freeze([]),
  students: Object.freeze([]),
  staff: Object.freeze([]),
  exported_at: '',
});

// A school id of 0 (or anything not above 0) means there is no school.
export function schoolIdOf(data) {
  const id = Number(data?.school?.id);
  return Number.isFinite(id) ? id : 0;
}

export function hasSchool(data) {
  return schoolIdOf(data) > 0;
}

// Parses the JSON text the school data command answers; an empty answer means none stored.
export function parseStoredJson(answer) {
  if (answer === null || answer === undefined || answer === '') return null;
  if (typeof answer !== 'string') return answer;
  return JSON.parse(answer);
}

// The first exam that is not closed and is open to the signed-in student's class.
export function findActiveExam(user, data) {
  if (!user || user.role !== 'student') return null;
  const school = data ?? EMPTY_SCHOOL_PAYLOAD;
  const student = (school.students ?? []).find((s) => s && s.id === user.id);
  const classId = student?.class_id;
  const known = classId !== undefined && classId !== null;
  return (school.exams ?? []).find((exam) => {
    if (!exam || exam.status === 'closed') return false;
    const ids = exam.class_ids;
    if (!known || !Array.isArray(ids) || ids.length === 0) return true;
    return ids.some((id) => String(id) === String(classId));
  }) ?? null;
}
