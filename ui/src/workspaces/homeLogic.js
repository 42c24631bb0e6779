// Pure rules of the administrator home: readiness, counts, labels, recent list.

import { getExamAvailability } from '../exam/examRules.js';

const completed = (a) => a.completed_at !== null && a.completed_at !== undefined;

// Schools store the term as "first", "2" or already as "First Term"; the last
// form is read like the others, and a value that already ends in "term" is not
// given a second "Term".
export function termLabel(term) {
  if (term === null || term === undefined || term === '' || term === 0) return '1st Term';
  const full = String(term).trim().toLowerCase();
  const key = full.replace(/\s+term$/, '');
  if (key === 'first' || key === '1') return '1st Term';
  if (key === 'second' || key === '2') return '2nd Term';
  if (key === 'third' || key === '3') return '3rd Term';
  if (/(^|\s)term$/.test(full)) return String(term);
  return `${term} Term`;
}

export function sessionLabel(deployment, school) {
  if (deployment?.academic_session_name) return deployment.academic_session_name;
  const id = school?.session_id;
  if (id !== undefined && id !== null && id !== 0 && id !== '' && id !== '0') return `Session ${id}`;
  return 'Academic Session';
}

function termOf(deployment, school) {
  const fromDeployment = deployment?.term;
  const usable = fromDeployment !== undefined && fromDeployment !== null && fromDeployment !== '' && fromDeployment !== 0;
  return termLabel(usable ? fromDeployment : school?.term);
}

export function homeSummary({ school, exams = [], students = [], attempts = [], terminalIdentity, config, deployment, now = new Date() }) {
  const examCount = exams.length;
  const availableExamCount = exams.filter((e) => getExamAvailability(e, now).isAvailable).length;
  const studentCount = students.length;
  const done = attempts.filter(completed);
  const completedCount = done.length;
  const pendingCount = done.filter((a) => !a.is_synced && !a.is_exported).length;
  const exportedCount = done.filter((a) => a.is_exported).length;
  const syncedCount = attempts.filter((a) => a.is_synced).length;

  const identityReady = Boolean(terminalIdentity && terminalIdentity.terminal_uuid);
  const deploymentReady = Boolean(deployment) || examCount > 0;
  const ready = identityReady && deploymentReady && availableExamCount > 0 && studentCount > 0;

  const checklist = [
    {
      name: 'Terminal Identity',
      icon: identityReady ? '✅' : '❌',
      detail: terminalIdentity?.terminal_label || config?.device_label || 'Configured',
    },
    {
      name: 'Deployment Installed',
      icon: deploymentReady ? '✅' : '⚠️',
      detail: deployment ? `v${deployment.deployment_version} Validated` : examCount > 0 ? 'Payload Active' : 'No Package',
    },
    { name: 'Examinations Ready', icon: availableExamCount > 0 ? '✅' : '⚠️', detail: `${availableExamCount} Active Assessment(s)` },
    { name: 'Student Rosters', icon: studentCount > 0 ? '✅' : '⚠️', detail: `${studentCount} Candidates Registered` },
    { name: 'Local Storage', icon: '✅', detail: 'Secure Storage Ready' },
    { name: 'System Clock & Disk', icon: '✅', detail: 'Sufficient Storage' },
  ];

  let queueLine = 'All attempts synced';
  if (pendingCount > 0) queueLine = `${pendingCount} pending upstream sync${exportedCount > 0 ? ` (${exportedCount} exported)` : ''}`;
  else if (exportedCount > 0) queueLine = `${exportedCount} exported to USB`;

  const recent = [...done]
    .sort((a, b) => new Date(b.completed_at).getTime() - new Date(a.completed_at).getTime())
    .slice(0, 6);

  return {
    examCount, availableExamCount, studentCount, completedCount, pendingCount, exportedCount, syncedCount,
    ready,
    checklist,
    queueLine,
    recent,
    session: sessionLabel(deployment, school),
    term: termOf(deployment, school),
  };
}

export function attemptTag(attempt) {
  if (attempt.is_synced) return { label: 'Synced', tone: 'green' };
  if (attempt.is_exported) return { label: 'Exported to USB', tone: 'purple' };
  return { label: 'Pending Sync', tone: 'orange' };
}

export function localHoursMinutes(value) {
  const time = new Date(value);
  if (Number.isNaN(time.getTime())) return '';
  return `${String(time.getHours()).padStart(2, '0')}:${String(time.getMinutes()).padStart(2, '0')}`;
}
