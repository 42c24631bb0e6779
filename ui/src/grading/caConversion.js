// Moving the CBT scores of chosen candidates into a continuous-assessment scheme of the
// school's gradebook: what to offer, the checks before sending, and the three server calls.
import { fetchJsonWithTimeout } from '../frame/onlineService.js';

export const CONVERSION_PATHS = {
  options: '/api/mobile/cbt-results/get-conversion-options',
  schemes: '/api/mobile/cbt-results/get-ca-schemes-for-conversion',
  convert: '/api/mobile/cbt-results/convert-scores',
};
export const CONVERSION_TIMEOUTS = { options: 20000, schemes: 20000, convert: 60000 };

export function offeredComponents(questionTypes) {
  const t = String(questionTypes ?? '').trim().toLowerCase();
  return {
    mcq: ['mcq', 'mixed', 'all', ''].includes(t),
    essay: ['essay', 'mixed', 'all'].includes(t),
  };
}

export function targetNamesText(ids, roster) {
  const names = (ids ?? []).slice(0, 3).map((id) => {
    const s = (roster ?? []).find((x) => Number(x.id) === Number(id));
    return s ? `${s.first_name ?? ''} ${s.last_name ?? ''}` : `ID ${id}`;
  });
  const more = (ids ?? []).length - names.length;
  return names.join(', ') + (more > 0 ? ` +${more} more` : '');
}

// A list the dialog draws from must be a list of records: anything else from the server is
// refused with a message rather than drawn (a text or an object where a list belongs would stop
// the whole screen).
const isRecordList = (value) => Array.isArray(value) && value.every((x) => x !== null && typeof x === 'object' && !Array.isArray(x));
const listOrEmpty = (value) => (value === undefined || value === null ? [] : value);

export const UNREADABLE_OPTIONS = 'Failed to retrieve conversion configuration: the server sent classes or subjects that are not lists.';
export const UNREADABLE_SCHEMES = 'Failed to load CA schemes: the server sent CA schemes that are not a list.';

// The options answer's data as the dialog holds it, or null when its lists are not lists.
export function readConversionOptions(data) {
  const classes = listOrEmpty(data?.classes);
  const assigned = listOrEmpty(data?.assigned_subjects);
  if (!isRecordList(classes) || !isRecordList(assigned)) return null;
  return { classes, assigned, totalMarks: Number(data?.assessment?.total_marks) || 0 };
}

// A successful schemes answer whose data is present but not a list of schemes.
export const unreadableSchemes = (answer) => Boolean(answer?.success) && answer.data !== undefined && answer.data !== null && !isRecordList(answer.data);

const isLocked = (scheme) => Boolean(scheme?.is_locked);
export const firstOpenScheme = (schemes) => (schemes ?? []).find((s) => !isLocked(s)) ?? null;

// The assigned subject a chosen class starts on (class ids compared as text).
export const firstSubjectOf = (assigned, classId) => (assigned ?? []).find((a) => String(a.class_id) === String(classId)) ?? null;
export const assignedSubject = (assigned, classId, subjectId) =>
  (assigned ?? []).find((a) => String(a.class_id) === String(classId) && String(a.subject_id) === String(subjectId)) ?? null;

// The checks before sending, in their order; null when the conversion may go.
export function conversionProblem({ classId, subjectId, classSubjectId, schemeId, includeMcq, includeEssay, targetIds, scheme }) {
  if (!classId || !subjectId || !classSubjectId || !schemeId) {
    return { kind: 'warning', text: 'Please complete class, subject, and destination CA scheme selection.' };
  }
  if (!includeMcq && !includeEssay) {
    return { kind: 'warning', text: 'Please check at least one score component (MCQ or Essay) to convert.' };
  }
  if (!targetIds || targetIds.length === 0) return { kind: 'warning', text: 'No candidate IDs selected for conversion.' };
  if (isLocked(scheme)) {
    return { kind: 'error', text: 'This CA scheme already has marks entered in the gradebook. Choose a different scheme.' };
  }
  return null;
}

export function conversionRequest({ assessmentId, classId, subjectId, schemeId, classSubjectId, targetIds, includeMcq, includeEssay }) {
  const types = [];
  if (includeMcq) types.push('mcq');
  if (includeEssay) types.push('essay');
  return {
    assessment_id: assessmentId,
    class_id: Number(classId),
    subject_id: Number(subjectId),
    ca_scheme_id: Number(schemeId),
    class_subject_id: classSubjectId,
    student_ids: targetIds,
    conversion_types: types,
  };
}

export function conversionOutcome(answer, targetIds) {
  const count = answer?.conversions ?? answer?.data?.conversions ?? (targetIds ?? []).length;
  return { count, skipped: Array.isArray(answer?.skipped) ? answer.skipped : [] };
}

const headers = (token) => ({ Accept: 'application/json', Authorization: `Bearer ${token}` });

async function call(url, init, ms, fetchImpl) {
  const { body } = await fetchJsonWithTimeout(url, init, ms, fetchImpl);
  if (body === null || typeof body !== 'object') throw new Error('The server sent an unreadable answer.');
  return body;
}

export function getConversionOptions({ baseUrl, token, assessmentId }, fetchImpl = globalThis.fetch) {
  const query = new URLSearchParams({ assessment_id: String(assessmentId) });
  return call(`${baseUrl}${CONVERSION_PATHS.options}?${query}`, { headers: headers(token) }, CONVERSION_TIMEOUTS.options, fetchImpl);
}

export function getCaSchemes({ baseUrl, token, classId, subjectId, classSubjectId }, fetchImpl = globalThis.fetch) {
  const query = new URLSearchParams([
    ['class_id', String(classId)],
    ['subject_id', String(subjectId)],
    ['class_subject_id', String(classSubjectId)],
  ]);
  return call(`${baseUrl}${CONVERSION_PATHS.schemes}?${query}`, { headers: headers(token) }, CONVERSION_TIMEOUTS.schemes, fetchImpl);
}

export function convertScores({ baseUrl, token, request }, fetchImpl = globalThis.fetch) {
  return call(`${baseUrl}${CONVERSION_PATHS.convert}`, {
    method: 'POST',
    headers: { ...headers(token), 'Content-Type': 'application/json' },
    body: JSON.stringify(request),
  }, CONVERSION_TIMEOUTS.convert, fetchImpl);
}
