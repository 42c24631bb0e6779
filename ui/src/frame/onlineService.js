// The school's online service as the page talks to it: paths, headers, tokens and the
// request time-outs. Every call here can fail; the callers decide what that means.
import { CLIENT_VERSION } from './serverAddress.js';

export const API_PATHS = {
  login: '/api/cbt/login',
  loginFallback: '/api/login',
  dashboard: '/api/cbt/dashboard',
  health: '/api/cbt/health',
  schoolPull: '/api/cbt/sync',
};

// Calls that have no time-out of their own still get one, so that a hung server never
// leaves a user waiting for ever.
export const TIMEOUTS = {
  login: 20000,
  dashboard: 15000,
  health: 4500,
  probe: 2500,
  schoolPull: 20000,
  asset: 10000,
};

export class RequestTimeoutError extends Error {
  constructor(ms) {
    super(`Request timed out after ${ms / 1000}s`);
    this.name = 'RequestTimeoutError';
    this.isTimeout = true;
  }
}

// A fetch that gives up after `ms` when no answer (headers) has arrived. Reading the body
// afterwards is not limited.
export async function fetchWithTimeout(url, init = {}, ms, fetchImpl = globalThis.fetch) {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, ms);
  try {
    return await fetchImpl(url, { ...init, signal: controller.signal });
  } catch (error) {
    if (timedOut) throw new RequestTimeoutError(ms);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

// Like fetchWithTimeout, but the time-out also covers reading the body: a server that sends
// its headers and then stalls must not hold a sign-in or the connectivity check for ever.
// Answers the status, its text and the body read as JSON (null when it is not JSON).
export async function fetchJsonWithTimeout(url, init = {}, ms, fetchImpl = globalThis.fetch) {
  const controller = new AbortController();
  let timer;
  const expired = new Promise((_resolve, reject) => {
    timer = setTimeout(() => {
      // Settled before the abort, so the race names the time-out rather than the abort.
      reject(new RequestTimeoutError(ms));
      controller.abort();
    }, ms);
  });
  expired.catch(() => {});
  try {
    const response = await Promise.race([fetchImpl(url, { ...init, signal: controller.signal }), expired]);
    const text = await Promise.race([response.text().catch(() => ''), expired]);
    let body = null;
    try {
      body = text === '' ? null : JSON.parse(text);
    } catch {
      body = null;
    }
    return { status: response.status, statusText: response.statusText ?? '', body };
  } finally {
    clearTimeout(timer);
  }
}

export function isUsableToken(token) {
  if (typeof token !== 'string') return false;
  const trimmed = token.trim();
  return trimmed !== '' && trimmed !== 'null' && trimmed !== 'undefined';
}

export function bearerHeader(token) {
  return isUsableToken(token) ? { Authorization: `Bearer ${token.trim()}` } : {};
}

export function terminalHeaders(identity) {
  const uuid = identity?.terminal_uuid || 'unknown-terminal';
  const label = identity?.terminal_label || 'Terminal';
  return {
    'X-Device-Identifier': uuid,
    'X-Terminal-Uuid': uuid,
    'X-Device-Label': label,
    'X-Terminal-Label': label,
    'X-Client-Version': CLIENT_VERSION,
  };
}

// Reads the whole body, giving up when no data has arrived for `idleMs`: a large download may
// take as long as it needs while it moves, but a server that stalls in the middle of a body
// never holds the page (or a sign-in overlay) for ever.
export async function readBodyBytes(response, idleMs) {
  const reader = response.body?.getReader?.();
  if (!reader) return new Uint8Array(await response.arrayBuffer());
  const chunks = [];
  let total = 0;
  for (;;) {
    let timer;
    const stalled = new Promise((_resolve, reject) => {
      timer = setTimeout(() => reject(new RequestTimeoutError(idleMs)), idleMs);
    });
    let step;
    try {
      step = await Promise.race([reader.read(), stalled]);
    } catch (error) {
      reader.cancel().catch(() => {});
      throw error;
    } finally {
      clearTimeout(timer);
    }
    if (step.done) break;
    chunks.push(step.value);
    total += step.value.length;
  }
  const out = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    out.set(chunk, offset);
    offset += chunk.length;
  }
  return out;
}

// The body as JSON under the same stall rule; null when it is empty or not JSON. A stalled
// body raises the time-out.
export async function readJsonBodyWithin(response, idleMs) {
  const text = new TextDecoder().decode(await readBodyBytes(response, idleMs));
  try {
    return text === '' ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

export function isSuccessStatus(status) {
  return status >= 200 && status < 300;
}
