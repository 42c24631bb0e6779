// The road of an attempt from the page to the attempt store: starting (or returning the
// running attempt), submitting, and completing at start-up the timed attempts whose time ran
// out while nobody was there. The root calls these with its context:
// { get() -> root state, invoke, refreshAttempts, now() -> Date }.
import { damagedAnswersAsListed, readAttemptRecords } from '../frame/attempts.js';
import { errorText } from '../frame/errorText.js';
import { attemptComponent, componentDuration, parseAttemptLimit, sameId } from './examRules.js';

export function buildAttemptUuid(terminalUuid, studentId, examId, component, number, startedAt) {
  const terminal = terminalUuid ? String(terminalUuid).slice(0, 8) : 'term';
  return ['att-' + terminal, studentId, examId, component, number, String(startedAt).replaceAll(':', '-')].join('-');
}

const isOpen = (attempt) => attempt.completed_at === null || attempt.completed_at === undefined;

function userAttempts(state, examId, component) {
  const user = state.currentUser;
  return (state.attempts ?? []).filter(
    (a) => sameId(a.student_id, user.id) && sameId(a.exam_id, examId) && attemptComponent(a) === component,
  );
}

const nextNumber = (attempts) => attempts.reduce((high, a) => Math.max(high, Number(a.attempt_number) || 0), 0) + 1;

function deploymentOf(state) {
  const deployment = state.schoolData?.deployment ?? {};
  return { deployment_uuid: deployment.deployment_uuid, deployment_version: deployment.deployment_version };
}

const meaningful = (value) => (value === null || value === undefined || value === '' || value === 0 ? null : value);

function examOf(state, examId) {
  return (state.schoolData?.exams ?? []).find((e) => sameId(e?.id, examId)) ?? null;
}

function behaviourValues(behavior) {
  return {
    tab_switch_count: Number(behavior?.tab_switch_count) || 0,
    inactive_time: Number(behavior?.inactive_time) || 0,
    attempted_navigation: Boolean(behavior?.attempted_navigation),
    attempted_close: Boolean(behavior?.attempted_close),
  };
}

// JSON leaves out members without a value, as the store expects.
const toJson = (record) => JSON.stringify(record, (key, value) => (value === undefined ? undefined : value));

// Answers the running attempt of this exam and component, or a new saved one; null when no
// one is signed in, the save failed, the attempt limit is reached, or a running attempt that
// cannot go on could not be submitted (a new attempt beside it would break the limit). One
// cannot go on when its time is over or its stored answers cannot be read: a player would
// start it empty and its first answer would replace the text, so it is submitted with that
// text as stored and counts as used.
// `ctx.submit`, when given, is the root's submission (save, then the upload in the background).
export async function startAttempt(ctx, examId, component = 'mcq') {
  const state = ctx.get();
  const user = state.currentUser;
  if (!user) return null;
  const mine = userAttempts(state, examId, component);
  const exam = examOf(state, examId);
  const running = mine.find(isOpen);
  let used = mine.filter((a) => !isOpen(a)).length;
  if (running) {
    const minutes = componentDuration(exam, component);
    const elapsed = Math.floor((ctx.now().getTime() - new Date(running.started_at).getTime()) / 1000);
    const damaged = damagedAnswersAsListed(running);
    if (damaged === null && (minutes === 0 || elapsed < minutes * 60)) return running;
    const submit = ctx.submit ?? ((...args) => submitAttempt(ctx, ...args));
    try {
      await submit(examId, damaged ?? running.answers ?? [], running.behavior ?? running, component, running.attempt_number, running.attempt_uuid, running.started_at);
    } catch (error) {
      console.error(damaged === null ? 'Failed to submit expired attempt:' : 'Failed to submit the attempt whose answers cannot be read:', error);
      return null;
    }
    used += 1;
  }
  if (used >= parseAttemptLimit(exam?.attempt_limit)) {
    console.warn('Attempt not started: the attempt limit of this examination is reached.');
    return null;
  }
  const number = nextNumber(mine);
  const startedAt = ctx.now().toISOString();
  const terminalUuid = state.terminalIdentity?.terminal_uuid;
  const behavior = behaviourValues(null);
  const record = {
    student_id: user.id,
    exam_id: examId,
    attempt_number: number,
    attempt_uuid: buildAttemptUuid(terminalUuid, user.id, examId, component, number, startedAt),
    terminal_uuid: terminalUuid,
    ...deploymentOf(state),
    component_type: component,
    type: component,
    started_at: startedAt,
    completed_at: null,
    answers: [],
    is_synced: false,
    ...behavior,
    behavior,
  };
  try {
    await ctx.invoke('db_save_attempt', { attemptJson: toJson(record) });
  } catch (error) {
    console.error('Failed to start and save attempt to SQLite:', error);
    return null;
  }
  await ctx.refreshAttempts();
  return record;
}

// Saves the completed attempt. A failed save is logged and rejects with the store's text: the
// player must show it as a failure and let the candidate try again, never report it saved.
// `answers` is the list, or stored answers that cannot be read sent back as they were listed:
// the store then keeps its own text and queues that.
export async function submitAttempt(ctx, examId, answers, behavior, component = 'mcq', attemptNumber, attemptUuid, startedAt) {
  const state = ctx.get();
  const user = state.currentUser;
  if (!user) return;
  const kind = component || 'mcq';
  const terminalUuid = state.terminalIdentity?.terminal_uuid;
  let number = attemptNumber;
  let uuid = attemptUuid;
  let started = startedAt;
  if (!number || !uuid) {
    const mine = userAttempts(state, examId, kind);
    const running = mine.find(isOpen);
    if (running) {
      number = running.attempt_number;
      uuid = running.attempt_uuid;
      started = started || running.started_at;
    } else {
      number = nextNumber(mine);
      started = started || ctx.now().toISOString();
      uuid = buildAttemptUuid(terminalUuid, user.id, examId, kind, number, started);
    }
  }
  const values = behaviourValues(behavior);
  const record = {
    student_id: user.id,
    exam_id: examId,
    session_id: meaningful(state.schoolData?.school?.session_id),
    term: meaningful(state.schoolData?.school?.term),
    attempt_number: number,
    attempt_uuid: uuid,
    terminal_uuid: terminalUuid,
    ...deploymentOf(state),
    component_type: kind,
    type: kind,
    started_at: started || ctx.now().toISOString(),
    completed_at: ctx.now().toISOString(),
    answers: answers ?? [],
    is_synced: false,
    ...values,
    cheat_status: behavior?.cheat_status || 'cleared',
    admin_notes: behavior?.admin_notes ?? null,
    behavior: values,
  };
  try {
    await ctx.invoke('db_save_attempt', { attemptJson: toJson(record) });
  } catch (error) {
    console.error('Failed to submit and save attempt to SQLite:', error);
    throw errorText(error, 'Save attempt failed.');
  }
  await ctx.refreshAttempts();
}

// A candidate's submission: it ends when the attempt is stored. The upload that follows runs on
// its own; the queue keeps the attempt until it is sent, so a slow or silent school server
// never holds the candidate, and its answer, however late, moves no screen.
export async function submitAndUpload(ctx, upload, ...args) {
  await submitAttempt(ctx, ...args);
  Promise.resolve()
    .then(upload)
    .catch((error) => console.warn('Immediate submission auto-sync deferred to background sync queue:', error));
}

// Timed attempts left running whose time is over: completed with what the store holds, at the
// moment their time ran out, so that they are queued and stop counting as an active exam.
// Untimed attempts, and attempts of exams this terminal no longer knows, stay open.
export function expiredAttempts(storedAttempts, exams, now) {
  const done = [];
  for (const attempt of storedAttempts ?? []) {
    if (!attempt || !isOpen(attempt) || !attempt.started_at) continue;
    const exam = (exams ?? []).find((e) => sameId(e?.id, attempt.exam_id));
    if (!exam) continue;
    const minutes = componentDuration(exam, attemptComponent(attempt));
    const start = new Date(attempt.started_at).getTime();
    if (minutes === 0 || !Number.isFinite(start)) continue;
    const end = start + minutes * 60000;
    if (now.getTime() >= end) done.push({ ...attempt, completed_at: new Date(end).toISOString() });
  }
  return done;
}

// ctx: { invoke, exams, now }. Reads the stored attempts itself so that every member the store
// keeps goes back unchanged. Answers how many were completed.
export async function completeExpiredAttempts(ctx) {
  let stored;
  try {
    stored = await readAttemptRecords(ctx.invoke);
  } catch (error) {
    console.error('Failed to read attempts for expiry check:', error);
    return 0;
  }
  let completed = 0;
  for (const attempt of expiredAttempts(stored, ctx.exams, ctx.now())) {
    try {
      await ctx.invoke('db_save_attempt', { attemptJson: JSON.stringify(attempt) });
      completed += 1;
    } catch (error) {
      console.error(`Failed to complete expired attempt ${attempt.attempt_uuid ?? ''}:`, error);
    }
  }
  return completed;
}
