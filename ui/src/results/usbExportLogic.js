// Pure rules of the USB export centre: which attempts may be picked, the five filters, the
// selection toggle, the summary figures and the number and time formats.

import { DEFAULT_DESTINATION_LABEL } from '../frame/exportPlaces.js';

export const isEligible = (attempt) => !attempt.is_exported && !attempt.is_synced;

/**
 * The text that names one row for the selection and the export: its identifier, or, for a row
 * stored without one (the list shows those as "att-{student}-{exam}", alike for both halves of
 * a mixed exam), the identifier form built from the row's own parts, by which the export
 * recognises that one row.
 */
export function rowKey(attempt) {
  const short = `att-${attempt.student_id}-${attempt.exam_id}`;
  if (attempt.attempt_uuid && attempt.attempt_uuid !== short) return attempt.attempt_uuid;
  const component = attempt.component_type || 'mcq';
  const started = String(attempt.started_at ?? '').replaceAll(':', '-');
  return `${short}-${component}-${attempt.attempt_number ?? 1}-${started}`;
}

export const eligibleUuids = (attempts) => attempts.filter(isEligible).map(rowKey);

export const EMPTY_FILTERS = Object.freeze({
  exam: 'all',
  className: 'all',
  component: 'all',
  exportStatus: 'all',
  syncStatus: 'all',
  search: '',
});

const componentOf = (attempt) => (String(attempt.component_type ?? '').toLowerCase() || 'mcq');

export function filterAttempts(attempts, filters) {
  const f = { ...EMPTY_FILTERS, ...filters };
  const needle = f.search.trim() === '' ? null : f.search.toLowerCase();
  return attempts.filter((a) => {
    if (f.exam !== 'all' && String(a.exam_id) !== f.exam) return false;
    if (f.className !== 'all' && (a.class_name || 'N/A') !== f.className) return false;
    if (f.component !== 'all' && componentOf(a) !== f.component) return false;
    if (f.exportStatus === 'ready' && a.is_exported) return false;
    if (f.exportStatus === 'exported' && !a.is_exported) return false;
    if (f.syncStatus === 'unsynced' && a.is_synced) return false;
    if (f.syncStatus === 'synced' && !a.is_synced) return false;
    if (needle !== null) {
      const fields = [a.student_name, a.roll_number, a.exam_title, a.subject_name];
      if (!fields.some((v) => String(v ?? '').toLowerCase().includes(needle))) return false;
    }
    return true;
  });
}

/** One option per exam of the list, in order of first appearance. */
export function examOptions(attempts) {
  const seen = new Map();
  for (const a of attempts) {
    const key = String(a.exam_id);
    if (!seen.has(key)) seen.set(key, a.exam_title);
  }
  return [...seen].map(([value, label]) => ({ value, label }));
}

/** The school's classes and the classes of the list, sorted by character code. */
export function classOptions(classesList, attempts) {
  const names = new Set();
  for (const c of classesList ?? []) if (c?.name) names.add(c.name);
  for (const a of attempts) if (a.class_name) names.add(a.class_name);
  return [...names].sort((x, y) => (x < y ? -1 : x > y ? 1 : 0));
}

/**
 * The toggle: when the selection holds exactly as many attempts as the filtered list has
 * eligible ones (and that is not none) it empties; otherwise it becomes those eligible ones.
 */
export function toggleAllState(selection, filtered) {
  const eligible = eligibleUuids(filtered);
  const allSelected = eligible.length > 0 && selection.size === eligible.length;
  return {
    label: allSelected ? 'Deselect All' : 'Select Eligible',
    next: allSelected ? new Set() : new Set(eligible),
    headerChecked: eligible.length > 0 && eligible.every((u) => selection.has(u)),
    headerDisabled: eligible.length === 0,
  };
}

export function toggleOne(selection, attempt) {
  if (!isEligible(attempt)) return selection;
  const next = new Set(selection);
  const key = rowKey(attempt);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
}

const distinct = (values) => new Set(values).size;

/** The six card figures: the summary's where it has them, else counted from the list. */
export function summaryFigures(summary, attempts) {
  const pick = (key, fallback) => (summary && typeof summary[key] === 'number' ? summary[key] : fallback());
  return {
    total: pick('total_completed_attempts', () => attempts.length),
    ready: pick('unsynced_attempts', () => attempts.filter(isEligible).length),
    exported: pick('exported_attempts', () => attempts.filter((a) => a.is_exported).length),
    synced: pick('synced_attempts', () => attempts.filter((a) => a.is_synced).length),
    students: pick('unique_students_count', () => distinct(attempts.map((a) => a.student_id))),
    exams: pick('unique_exams_count', () => distinct(attempts.map((a) => a.exam_id))),
  };
}

/** Examinees and examinations among the selected attempts still in the list. */
export function selectionCounts(selection, attempts) {
  const picked = attempts.filter((a) => selection.has(rowKey(a)));
  return {
    students: distinct(picked.map((a) => a.student_id)),
    exams: distinct(picked.map((a) => a.exam_id)),
  };
}

export function formatFileSize(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1048576) return `${(n / 1048576).toFixed(2)} MB`;
  if (n >= 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${n} B`;
}

export function formatDateTime(value) {
  if (!value) return 'Never';
  try {
    const date = new Date(value);
    if (Number.isNaN(date.getTime())) return value;
    const time = date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
    return `${date.toLocaleDateString()} ${time}`;
  } catch {
    return value;
  }
}

export function destinationLabel(destination) {
  return destination.trim() === '' ? DEFAULT_DESTINATION_LABEL : destination;
}

/** Check-box hint and the two badges of a row. */
export function rowBadges(attempt) {
  const checkboxHint = attempt.is_synced
    ? 'This result has already been synchronized online and cannot be exported to USB.'
    : attempt.is_exported
      ? 'This result has already been exported to USB and cannot be re-exported.'
      : 'Click to include in USB export package';
  const exportBadge = attempt.is_exported
    ? { text: '✓ Exported to USB', hint: 'This result has already been exported to USB.', tone: 'exported' }
    : attempt.is_synced
      ? { text: '🚫 Synced Online', hint: 'This result was already synchronized online and cannot be exported to USB.', tone: 'blocked' }
      : { text: '⚡ Ready for Export', hint: 'Eligible for USB export.', tone: 'ready' };
  const syncBadge = attempt.is_synced
    ? { text: '☁️ Synced Online', hint: 'This result was successfully synchronized online.', tone: 'synced' }
    : attempt.is_exported
      ? { text: '💾 Exported (Offline)', hint: 'This result was exported to USB and is excluded from online sync.', tone: 'exported' }
      : { text: 'Pending Sync', hint: 'Pending transfer: not yet synced online or exported to USB.', tone: 'pending' };
  return { checkboxHint, exportBadge, syncBadge };
}
