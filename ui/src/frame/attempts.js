// Stored attempts in the form the page works with.

// Stored answers that are not a list (the store lists answers it cannot read as their text):
// that text, else null.
export function unreadableAnswersText(answers) {
  if (answers === null || answers === undefined || Array.isArray(answers)) return null;
  return typeof answers === 'string' ? answers : JSON.stringify(answers);
}

// The stored answers of an attempt when they are not a list (text cut off by a power failure):
// their text as stored, else null. The page's attempt list keeps it in `damaged_answers`; the
// store's own list has it as the answers themselves.
export const damagedAnswersOf = (attempt) => (typeof attempt?.damaged_answers === 'string'
  ? attempt.damaged_answers : unreadableAnswersText(attempt?.answers));

// Stored answers that cannot be read as a list, in the form the store listed them, or null.
// This, not their text, is what goes back when such an attempt is completed: the store takes
// it as the same answers and keeps its own bytes. JSON that is not a list (an object keyed by
// question, say) sent back as its text would be stored as a new string in its place.
export function damagedAnswersAsListed(attempt) {
  if (damagedAnswersOf(attempt) === null) return null;
  if (attempt.damaged_listed !== undefined) return attempt.damaged_listed;
  return typeof attempt.damaged_answers === 'string' ? attempt.damaged_answers : attempt.answers;
}

// Answers that are not a list stay an empty list for every screen, and their text goes with the
// attempt as `damaged_answers`, so that the results screen can show it and refuse to mark over it.
export function toPageAttempt(stored) {
  const component = stored.component_type || stored.type || 'mcq';
  const text = unreadableAnswersText(stored.answers);
  const damaged = text === null ? {} : { damaged_answers: text, damaged_listed: stored.answers };
  return {
    student_id: stored.student_id,
    exam_id: stored.exam_id,
    attempt_number: stored.attempt_number,
    component_type: component,
    type: component,
    started_at: stored.started_at,
    completed_at: stored.completed_at ?? null,
    answers: text === null ? stored.answers ?? [] : [],
    is_synced: Boolean(stored.is_synced),
    is_exported: Boolean(stored.is_exported),
    attempt_uuid: stored.attempt_uuid,
    terminal_uuid: stored.terminal_uuid,
    deployment_uuid: stored.deployment_uuid,
    deployment_version: stored.deployment_version,
    behavior: {
      tab_switch_count: stored.tab_switch_count ?? 0,
      inactive_time: stored.inactive_time ?? 0,
      attempted_navigation: stored.attempted_navigation ?? false,
      attempted_close: stored.attempted_close ?? false,
    },
    cheat_status: stored.cheat_status,
    admin_notes: stored.admin_notes,
    ...damaged,
  };
}

// The stored attempts exactly as the store answers them (its JSON text read), or null when
// it answers nothing. Fails when the answer is text that is not JSON.
export async function readAttemptRecords(invoke) {
  const answer = await invoke('db_get_attempts', {});
  if (answer === null || answer === undefined || answer === '') return null;
  return typeof answer === 'string' ? JSON.parse(answer) : answer;
}

// The stored attempts in the page's form, or null when the store answers nothing. Fails
// when they cannot be read.
export async function loadAttempts(invoke) {
  const list = await readAttemptRecords(invoke);
  return list === null ? null : list.map(toPageAttempt);
}

// ctx: { invoke, update }
export async function refreshAttempts(ctx) {
  try {
    const attempts = await loadAttempts(ctx.invoke);
    if (attempts) ctx.update({ attempts });
  } catch (error) {
    console.error('Failed to load attempts from SQLite:', error);
  }
}
