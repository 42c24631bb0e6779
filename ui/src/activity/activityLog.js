// The activity time line, derived every time from the attempts and the recorded
// synchronisation batches; the terminal keeps no log of its own for it.

export const BATCH_LIMIT = 50;

const BATCH_COLOURS = { completed: '#28c76f', in_progress: '#7367f0' };

function studentName(students, id) {
  const s = (students ?? []).find((x) => x.id === id);
  return s ? { name: `${s.first_name ?? ''} ${s.last_name ?? ''}`, roll: s.roll_number } : { name: `Student #${id}`, roll: null };
}

function examName(exams, id) {
  const e = (exams ?? []).find((x) => x.id === id);
  return e?.title || `Exam #${id}`;
}

export function buildActivityEntries({ attempts = [], exams = [], students = [], batches = [] }) {
  const entries = [];
  attempts.forEach((a, i) => {
    const who = studentName(students, a.student_id);
    const exam = examName(exams, a.exam_id);
    if (a.completed_at) {
      entries.push({
        id: `attempt-${i}`,
        type: 'attempt',
        timestamp: a.completed_at,
        title: `${who.name} completed ${exam}`,
        description: 'Candidate submitted assessment. Answers saved to local storage.',
        badge: a.is_synced ? 'Synced' : 'Queued',
        badgeColor: a.is_synced ? '#28c76f' : '#ff9f43',
        details: who.roll ? `Roll: ${who.roll}` : undefined,
      });
    }
    const switches = Number(a.behavior?.tab_switch_count) || 0;
    if (switches > 0) {
      entries.push({
        id: `security-${i}`,
        type: 'security',
        timestamp: a.started_at,
        title: `Proctoring Alert: ${who.name}`,
        description: `Candidate registered ${switches} window/tab switch event(s) during ${exam}.`,
        badge: `${switches} Flags`,
        badgeColor: '#ea5455',
        details: `Cheat status: ${a.cheat_status || 'flagged'}`,
      });
    }
  });
  for (const b of batches) {
    const status = String(b.status ?? '');
    entries.push({
      id: `sync-${b.id ?? b.batch_uuid}`,
      type: 'sync',
      timestamp: b.started_at,
      title: `Cloud Sync Session (${String(b.direction ?? '').toUpperCase()})`,
      description: `Uploaded ${b.items_accepted ?? 0} attempt(s), ${b.items_already_processed ?? 0} already processed, ${b.items_failed ?? 0} failed.`
        + (b.deployment_updated ? ' Package updated.' : ''),
      badge: status.toUpperCase(),
      badgeColor: BATCH_COLOURS[status] ?? '#ea5455',
      details: b.batch_uuid,
    });
  }
  return entries;
}

const timeOf = (entry) => {
  const t = new Date(entry.timestamp).getTime();
  return Number.isNaN(t) ? -Infinity : t;
};

// Newest first; equal times keep their build order (the sort is stable).
export const sortActivity = (entries) => [...entries].sort((a, b) => timeOf(b) - timeOf(a));

export const filterActivity = (entries, type) => (type === 'all' ? entries : entries.filter((e) => e.type === type));
