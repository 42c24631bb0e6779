// Pure rules of one upload: the request body built from the queue, and how the server's
// answer settles each queued item. No I/O here, so every branch is testable as a table.
import { CLIENT_VERSION } from '../frame/serverAddress.js';

const ACK_SUFFIX = /-(mcq|essay)$/;

export const NOT_ACKNOWLEDGED = 'Not acknowledged in batch response';
export const SERVER_REJECTED = 'Server rejected attempt';
export const AUTH_REQUIRED = 'Authentication required (401): Please sign in with your school administrator account to authorize synchronization.';

function parsePayload(text) {
  if (typeof text !== 'string') return null;
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

export const nonEmpty = (value) => value !== undefined && value !== null && value !== '';

function behaviourValue(payload, key, fallback) {
  const behavior = payload.behavior && typeof payload.behavior === 'object' ? payload.behavior : null;
  if (behavior && key in behavior && behavior[key] !== undefined && behavior[key] !== null) return behavior[key];
  if (key in payload && payload[key] !== undefined && payload[key] !== null) return payload[key];
  return fallback;
}

// One attempt of the upload body, from a queue item and the attempt stored in its payload.
export function buildUploadedAttempt(item, terminalUuid) {
  const base = {
    student_id: item.student_id,
    exam_id: item.exam_id,
  };
  const ids = {
    attempt_uuid: item.attempt_uuid,
    terminal_uuid: item.terminal_uuid || terminalUuid,
    deployment_uuid: item.deployment_uuid ?? null,
    deployment_version: item.deployment_version ?? null,
  };
  const payload = parsePayload(item.payload_json);
  if (!payload) return { ...base, ...ids };

  const out = { ...base };
  if (nonEmpty(payload.session_id)) out.session_id = payload.session_id;
  if (nonEmpty(payload.term)) out.term = payload.term;
  out.attempt_number = payload.attempt_number ? payload.attempt_number : 1;
  const component = payload.component_type || payload.type || 'mcq';
  out.type = component;
  out.component_type = component;
  Object.assign(out, ids);
  out.started_at = payload.started_at ?? null;
  out.completed_at = payload.completed_at ?? null;
  // Answers stored as a text that is not JSON come as that text: they are sent as they are,
  // never as an empty list that would lose them.
  const answers = payload.answers === undefined || payload.answers === null ? [] : payload.answers;
  out.answers = answers;
  out.responses = answers;
  const behaviour = {
    tab_switch_count: behaviourValue(payload, 'tab_switch_count', 0),
    inactive_time: behaviourValue(payload, 'inactive_time', 0),
    attempted_navigation: behaviourValue(payload, 'attempted_navigation', false),
    attempted_close: behaviourValue(payload, 'attempted_close', false),
    cheat_status: nonEmpty(payload.cheat_status) ? payload.cheat_status : 'cleared',
    admin_notes: nonEmpty(payload.admin_notes) ? payload.admin_notes : null,
  };
  out.behavior = behaviour;
  Object.assign(out, behaviour);
  return out;
}

export function buildUploadBody({ batchUuid, identity, schoolId, items }) {
  const body = {
    sync_batch_uuid: batchUuid,
    terminal_uuid: identity.uuid,
    device_identifier: identity.uuid,
    device_label: identity.label,
    app_version: CLIENT_VERSION,
  };
  if (schoolId) body.school_id = schoolId;
  body.attempts = items.map((item) => buildUploadedAttempt(item, identity.uuid));
  return body;
}

const count = (...values) => {
  for (const v of values) {
    const n = Number(v);
    if (v !== undefined && v !== null && v !== '' && Number.isFinite(n)) return n;
  }
  return 0;
};

function listOf(body, key) {
  if (Array.isArray(body?.[key])) return body[key];
  if (Array.isArray(body?.data?.[key])) return body.data[key];
  return null;
}

const stripSuffix = (uuid) => uuid.replace(ACK_SUFFIX, '');

// Reads a 2xx answer into the counts and the per-item verdicts.
export function readUploadAnswer(body) {
  const accepted = listOf(body, 'accepted_attempts');
  const errors = listOf(body, 'errors');
  const acknowledged = new Set();
  for (const entry of accepted ?? []) {
    const uuid = entry?.attempt_uuid;
    if (typeof uuid !== 'string' || uuid === '') continue;
    acknowledged.add(uuid);
    acknowledged.add(stripSuffix(uuid));
  }
  const rejections = new Map();
  for (const entry of errors ?? []) {
    const uuid = entry?.attempt_uuid;
    if (typeof uuid !== 'string' || uuid === '') continue;
    const text = typeof entry.error === 'string' && entry.error !== '' ? entry.error : SERVER_REJECTED;
    rejections.set(uuid, text);
    if (!rejections.has(stripSuffix(uuid))) rejections.set(stripSuffix(uuid), text);
  }
  return {
    accepted: count(body?.accepted_count, body?.imported),
    alreadyProcessed: count(body?.already_processed_count, body?.skipped),
    failed: count(body?.failed_count),
    acknowledged,
    rejections,
    // Every item counts as taken only when the server named none: once it lists accepted
    // attempts or errors, an item it did not name was not taken.
    blanket: body?.success === true && accepted === null && (errors === null || errors.length === 0),
  };
}

// What one queued item becomes after the answer: completed, failed (with the server's text)
// or back to pending.
export function verdictFor(item, answer) {
  const uuid = item.attempt_uuid;
  if (answer.rejections.has(uuid)) return { status: 'failed', error: answer.rejections.get(uuid) };
  if (answer.acknowledged.has(uuid) || answer.blanket) return { status: 'completed', error: null };
  return { status: 'pending', error: NOT_ACKNOWLEDGED };
}

// The explanation of a refused upload: the answer's message, else the body as JSON text, else
// the raw text.
export function refusalText(rawText, body) {
  if (body && typeof body === 'object') {
    if (typeof body.message === 'string' && body.message !== '') return body.message;
    return JSON.stringify(body);
  }
  return rawText ?? '';
}

export function refusalError(status, rawText, body) {
  if (status === 401) return AUTH_REQUIRED;
  return `Server returned HTTP ${status}: ${refusalText(rawText, body).slice(0, 150)}`;
}

// A batch with any item the server refused or did not take is partial, whatever the server's
// own failed count says; that count still wins when it is higher.
export function batchOutcome(serverFailed, localNotCompleted) {
  const itemsFailed = Math.max(serverFailed, localNotCompleted);
  return { itemsFailed, status: itemsFailed > 0 ? 'partial' : 'completed' };
}

export function runMessage(accepted, pulledPayload, deploymentUpdated) {
  return `Sync finished: ${accepted} attempt(s) uploaded, ${pulledPayload ? 'school roster & exams updated' : 'sync completed'}.${deploymentUpdated ? ' (Deployment updated to latest version)' : ''}`;
}
