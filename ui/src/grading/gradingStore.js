// Every grading save of the page goes through here: batch marking, a suggestion, an accepted
// suggestion, a hand mark, a verdict. Each one reads the attempt as it is stored now, puts only
// its own changes into it and writes it back, one save after the other, so that two saves
// running at once (two suggestions, a suggestion and a hand mark, a batch) never write over
// each other, and a server answer that comes late lands in the attempt it was asked for.
// Attempts brought in from a results file or the server take their turn in the same line, so a
// mark saved meanwhile is never written over by a copy compared with what was stored before it.
import { readAttemptRecords } from '../frame/attempts.js';
import { applyAnswerChanges, gradingRecord, sameAttempt } from './gradingLogic.js';

let queue = Promise.resolve();
export function oneAtATime(task) {
  const run = queue.then(task, task);
  queue = run.then(() => {}, () => {});
  return run;
}

// The attempts as the store lists them. The answers stay as stored: a row whose answers are not
// a list (text that is not JSON) must not be rewritten from an empty list.
export async function readStoredAttempts(invoke) {
  const list = await readAttemptRecords(invoke);
  if (list === null) return [];
  if (!Array.isArray(list)) throw new Error('the stored attempts are not a list');
  return list;
}

/**
 * store: { readAttempts() → the stored attempts, save(record) }
 * target: the attempt the change was asked for (found again by its identity, not by position)
 * change: { answers: list of answer changes (gradingLogic), cheatStatus, adminNotes (both
 *   optional: the stored ones stay), component (fallback when the attempt names none) }
 * Answers { stored, record }: the attempt as read and as written. Rejects when the attempt is
 * no longer stored, its answers cannot be read and the change holds marks, a change cannot
 * apply or the save fails.
 */
export function storeGradingChange(store, target, change) {
  return oneAtATime(async () => {
    const stored = (await store.readAttempts()).find((a) => sameAttempt(a, target));
    if (!stored) throw new Error('the attempt is no longer stored on this terminal');
    // Answers that are not a list cannot take a mark. A verdict or notes alone still go in: the
    // answers then go back exactly as listed, which the store keeps as they are.
    const unreadable = stored.answers !== null && stored.answers !== undefined && !Array.isArray(stored.answers);
    if (unreadable && (change.answers ?? []).length > 0) {
      throw new Error('the stored answers of this attempt are not readable; it was left unchanged');
    }
    const record = gradingRecord(stored, {
      answers: unreadable ? stored.answers : applyAnswerChanges(stored.answers ?? [], change.answers),
      cheatStatus: change.cheatStatus,
      adminNotes: change.adminNotes,
      component: change.component,
    });
    await store.save(record);
    return { stored, record };
  });
}
