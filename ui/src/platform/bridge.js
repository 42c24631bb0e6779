// The page's only way to the native side. Two hosts carry the same calls: the desktop window
// injects window.__TAVRIN_BRIDGE__ before any page script runs; without it the page was
// opened from the loopback host and talks to its own origin over HTTP. Every call resolves
// with the command's JSON value or rejects with the plain error text (a string), so callers
// can show it, wrap it or log it without caring which host answered.
import { errorText } from './errorText.js';

export const TOKEN_STORAGE_KEY = 'tavrin.bridgeToken';
export const MAIN_WINDOW = 'main';

const OPENER_SCHEMES = ['mailto:', 'tel:', 'http://', 'https://'];

// ---------------------------------------------------------------------------------------------
// Pure helpers (tested without a host)

/** 'desktop' when the injected bridge is present, otherwise 'loopback'. */
export function pickTransport(win) {
  const injected = win && win.__TAVRIN_BRIDGE__;
  if (injected && typeof injected.invoke === 'function') return 'desktop';
  return 'loopback';
}

function isPlainObject(value) {
  if (value === null || typeof value !== 'object') return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/**
 * The argument object as it travels: byte buffers (Uint8Array, Uint8ClampedArray,
 * ArrayBuffer) become arrays of numbers 0..255, at any depth, because JSON would otherwise
 * turn a Uint8Array into an object keyed by index. Everything else is left to JSON.stringify.
 */
export function toWireArgs(value) {
  if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) return Array.from(value);
  if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
  if (Array.isArray(value)) return value.map(toWireArgs);
  if (isPlainObject(value)) {
    const out = {};
    for (const [key, item] of Object.entries(value)) out[key] = toWireArgs(item);
    return out;
  }
  return value;
}

function asByteView(value) {
  if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) {
    return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  }
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  return null;
}

/**
 * The argument object of a call: a command without arguments still gets `{}`. A byte buffer
 * at the top of the object stays a Uint8Array (it travels as bytes beside the JSON text, see
 * splitByteArgs); deeper down it becomes an array of numbers.
 */
export function normalizeArgs(args) {
  if (args === undefined || args === null) return {};
  if (!isPlainObject(args)) return toWireArgs(args);
  const out = {};
  for (const [key, item] of Object.entries(args)) out[key] = asByteView(item) ?? toWireArgs(item);
  return out;
}

/**
 * The byte arguments of a normalised argument object apart from the rest: `json` is what goes
 * as JSON text, `parts` the [key, Uint8Array] pairs that go as raw bytes, in key order.
 */
export function splitByteArgs(wire) {
  const json = {};
  const parts = [];
  for (const [key, item] of Object.entries(wire)) {
    if (item instanceof Uint8Array) parts.push([key, item]);
    else json[key] = item;
  }
  return { json, parts };
}

/** The X-Bridge-Binary header of a call's byte parts: `key=length` pairs, keys percent-encoded. */
export function binaryHeader(parts) {
  return parts.map(([key, bytes]) => `${encodeURIComponent(key)}=${bytes.byteLength}`).join(',');
}

/**
 * The rejection value of a failed call, always a string. The native side already sends
 * plain text; anything else (a network TypeError, an odd value from a host) is reduced to
 * its message or text form so that callers never have to look inside an error object.
 */
export function toErrorText(reason) {
  return errorText(reason);
}

export const OUTCOME_HEADER = 'X-Bridge-Outcome';

/**
 * Turns a loopback answer into a settled value. 200 carries the command's JSON value, or,
 * marked `rejected` in the X-Bridge-Outcome header, the command's error text as a JSON string
 * (a rejection is an answer, so the browser logs no failed request for it). Every other status
 * is a call that could not be made (401 token, 400 bad body) and carries its text as a JSON
 * string too; a body that is not a JSON string is passed on as raw text.
 */
export function settleHttpAnswer(status, bodyText, outcome = null) {
  if (status === 200 && outcome !== 'rejected') {
    if (bodyText === '') return { ok: true, value: null };
    try {
      return { ok: true, value: JSON.parse(bodyText) };
    } catch {
      return { ok: false, error: `Invalid answer from the native side: ${bodyText}` };
    }
  }
  let error;
  try {
    const parsed = JSON.parse(bodyText);
    error = typeof parsed === 'string' ? parsed : bodyText;
  } catch {
    error = bodyText;
  }
  if (!error) error = `Request failed with status ${status}`;
  return { ok: false, error };
}

/** Absolute file path → the path part of an asset URL, each segment percent-encoded. */
export function encodeAssetPath(path) {
  const text = String(path).replace(/\\/g, '/');
  const absolute = text.startsWith('/') ? text : `/${text}`;
  return absolute.split('/').map(encodeURIComponent).join('/');
}

export function assetUrlFor(transport, path, token) {
  const encoded = encodeAssetPath(path);
  if (transport === 'desktop') return `tavrin-asset://localhost${encoded}`;
  return `/__asset${encoded}?token=${encodeURIComponent(token || '')}`;
}

/**
 * The loopback token: from the page address (`?token=`) when present, kept in session
 * storage so that a reload or an address without the query still works.
 */
export function readToken(search, storage) {
  let fromUrl = null;
  try {
    fromUrl = new URLSearchParams(search || '').get('token');
  } catch {
    fromUrl = null;
  }
  if (fromUrl) {
    try {
      storage?.setItem(TOKEN_STORAGE_KEY, fromUrl);
    } catch {
      // Storage can be unavailable (private mode, quota); the token still works this load.
    }
    return fromUrl;
  }
  try {
    return storage?.getItem(TOKEN_STORAGE_KEY) || '';
  } catch {
    return '';
  }
}

export function linkOpenerAllows(url) {
  return typeof url === 'string' && OPENER_SCHEMES.some((scheme) => url.startsWith(scheme));
}

// ---------------------------------------------------------------------------------------------
// Transports

function createDesktopTransport(win) {
  const native = win.__TAVRIN_BRIDGE__;
  return {
    kind: 'desktop',
    // The injected bridge uploads the byte arguments ahead of the call and reports them.
    invoke: (cmd, wire, options) => native.invoke(cmd, wire, options),
    listen: (event, callback) => native.listen(event, callback),
    plugin: (group, operation, args) => native.plugin(group, operation, args),
    assetUrl: (path) => assetUrlFor('desktop', path),
  };
}

// Byte arguments above this size are uploaded in parts of this size, this many at once.
export const UPLOAD_PART_BYTES = 4 * 1024 * 1024;
const UPLOAD_PARALLEL = 6;

function uploadId() {
  const random = new Uint8Array(16);
  globalThis.crypto.getRandomValues(random);
  return Array.from(random, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function createLoopbackTransport({ fetchImpl, EventSourceImpl, token, openWindow, win }) {
  const listeners = new Map(); // event name → Set of callbacks
  let source = null;

  function ensureSource() {
    if (source || !EventSourceImpl) return source;
    source = new EventSourceImpl(`/__bridge/events?token=${encodeURIComponent(token)}`);
    for (const name of listeners.keys()) attach(name);
    return source;
  }

  function attach(name) {
    source.addEventListener(name, (message) => {
      let payload = null;
      try {
        payload = message.data === undefined || message.data === '' ? null : JSON.parse(message.data);
      } catch {
        payload = message.data;
      }
      for (const callback of [...(listeners.get(name) || [])]) {
        try {
          callback(payload);
        } catch (err) {
          console.error(`Listener for ${name} failed:`, err);
        }
      }
    });
  }

  // Uploads that no call has taken yet. The host keeps them until their call names them or
  // they expire; a page that goes away, or a call that was not taken, tells the host to drop
  // them at once.
  const unnamed = new Set();
  function drop(id, keepalive = false) {
    unnamed.delete(id);
    // Sent at once (a page going away runs no later task); nobody waits for the answer.
    try {
      Promise.resolve(fetchImpl(`/__bridge/bytes/${id}`, { method: 'DELETE', keepalive, headers: { 'X-Bridge-Token': token } })).catch(() => {});
    } catch {
      // The host expires the upload on its own.
    }
  }
  win?.addEventListener?.('pagehide', () => {
    for (const id of [...unnamed]) drop(id, true);
  });

  // A large byte argument goes ahead of its call in parts, several at once: the host reads
  // each request body in small steps, so parts read side by side arrive several times faster.
  async function upload(bytes, onSent) {
    const id = uploadId();
    unnamed.add(id);
    const total = bytes.byteLength;
    const offsets = [];
    for (let at = 0; at < total; at += UPLOAD_PART_BYTES) offsets.push(at);
    let next = 0;
    // The first failure stops every worker; the parts already taken are then dropped at once
    // (after the last part in flight has been answered, so none of them comes after the drop).
    let failed = false;
    let failure;
    async function worker() {
      try {
        while (next < offsets.length && !failed) {
          const at = offsets[next];
          next += 1;
          const part = bytes.subarray(at, Math.min(total, at + UPLOAD_PART_BYTES));
          // A Blob: Chromium uploads a typed-array body several times slower than the same bytes
          // as a Blob.
          const response = await fetchImpl(`/__bridge/bytes/${id}/${at}`, {
            method: 'POST',
            headers: { 'X-Bridge-Token': token, 'Content-Type': 'application/octet-stream', 'X-Bridge-Total': String(total) },
            body: new Blob([part]),
          });
          if (response.status !== 204) throw settleHttpAnswer(response.status, await response.text()).error;
          onSent(part.byteLength);
        }
      } catch (err) {
        if (!failed) failure = err;
        failed = true;
      }
    }
    await Promise.all(Array.from({ length: Math.min(UPLOAD_PARALLEL, offsets.length) }, worker));
    if (failed) {
      drop(id);
      throw failure;
    }
    return id;
  }

  // The call itself: its JSON text, or a Blob of that text and byte arguments after it.
  function post(url, headers, body) {
    return fetchImpl(url, { method: 'POST', headers: { 'X-Bridge-Token': token, ...headers }, body });
  }

  // A call with byte arguments: small ones as raw bytes after the JSON text in the call's own
  // body, large ones uploaded first and named in the call.
  async function sendWithBytes(url, json, parts, onProgress) {
    const total = parts.reduce((sum, [, bytes]) => sum + bytes.byteLength, 0);
    let sent = 0;
    const report = (n) => {
      sent += n;
      onProgress?.(sent, total);
    };
    const inline = parts.filter(([, bytes]) => bytes.byteLength <= UPLOAD_PART_BYTES);
    const staged = [];
    const ids = [];
    let response = null;
    try {
      for (const [key, bytes] of parts.filter(([, b]) => b.byteLength > UPLOAD_PART_BYTES)) {
        ids.push(await upload(bytes, report));
        staged.push(`${encodeURIComponent(key)}=${ids[ids.length - 1]}`);
      }
      response = await sendCall(url, json, inline, staged);
    } finally {
      // An answered call took its uploads (200) or left them all (a refusal): drop what is left.
      for (const id of ids) {
        if (response?.status === 200) unnamed.delete(id);
        else drop(id);
      }
    }
    report(inline.reduce((sum, [, bytes]) => sum + bytes.byteLength, 0));
    return response;
  }

  async function sendCall(url, json, inline, staged) {
    const headers = {};
    let body = JSON.stringify(json);
    if (inline.length > 0) {
      headers['Content-Type'] = 'application/octet-stream';
      headers['X-Bridge-Binary'] = binaryHeader(inline);
      body = new Blob([body, ...inline.map(([, bytes]) => bytes)]);
    } else {
      headers['Content-Type'] = 'application/json';
    }
    if (staged.length > 0) headers['X-Bridge-Staged'] = staged.join(',');
    return post(url, headers, body);
  }

  async function invoke(cmd, wire, { onProgress } = {}) {
    const url = `/__bridge/invoke/${encodeURIComponent(cmd)}`;
    const { json, parts } = splitByteArgs(wire);
    let answer;
    try {
      // Only a call with byte arguments reports its progress.
      const response = parts.length > 0
        ? await sendWithBytes(url, json, parts, onProgress)
        : await post(url, { 'Content-Type': 'application/json' }, JSON.stringify(json));
      answer = { status: response.status, outcome: response.headers?.get?.(OUTCOME_HEADER) ?? null, text: await response.text() };
    } catch (err) {
      throw toErrorText(err);
    }
    const settled = settleHttpAnswer(answer.status, answer.text, answer.outcome);
    if (!settled.ok) throw settled.error;
    return settled.value;
  }

  function listen(event, callback) {
    let set = listeners.get(event);
    const isNew = !set;
    if (isNew) {
      set = new Set();
      listeners.set(event, set);
    }
    set.add(callback);
    if (source && isNew) attach(event);
    else ensureSource();
    return () => {
      set.delete(callback);
    };
  }

  // This host has no window of its own, so the framework operations are answered from the
  // browser where that is harmless and refused where the desktop permission set refuses them.
  async function plugin(group, operation, args = {}) {
    const key = `${group}.${operation}`;
    switch (key) {
      case 'event.listen':
      case 'event.unlisten':
        return null;
      case 'window.is_fullscreen':
        return Boolean(win?.document?.fullscreenElement);
      case 'window.inner_size':
        return { width: win?.innerWidth ?? 0, height: win?.innerHeight ?? 0 };
      case 'opener.open_url': {
        const url = args?.url;
        if (!linkOpenerAllows(url)) throw `Not allowed to open url ${url}`;
        openWindow?.(url);
        return null;
      }
      default:
        throw `${key} not allowed on window ${MAIN_WINDOW}`;
    }
  }

  return {
    kind: 'loopback',
    invoke,
    listen,
    plugin,
    assetUrl: (path) => assetUrlFor('loopback', path, token),
  };
}

let current = null;

function transport() {
  if (current) return current;
  const win = typeof window === 'undefined' ? undefined : window;
  if (pickTransport(win) === 'desktop') {
    current = createDesktopTransport(win);
  } else {
    let storage;
    try {
      storage = win?.sessionStorage;
    } catch {
      storage = undefined;
    }
    current = createLoopbackTransport({
      fetchImpl: (...a) => fetch(...a),
      EventSourceImpl: typeof EventSource === 'undefined' ? undefined : EventSource,
      token: readToken(win?.location?.search, storage),
      openWindow: (url) => win?.open(url, '_blank', 'noopener,noreferrer'),
      win,
    });
  }
  return current;
}

/** Test seam: replace (or with no argument, forget) the transport in use. */
export function setTransportForTesting(replacement) {
  current = replacement || null;
}

// ---------------------------------------------------------------------------------------------
// The names the page uses

/**
 * Calls a native command by its snake_case name with one object of camelCase arguments. A
 * byte buffer among the arguments travels as bytes, not as numbers. `options.onProgress`
 * (sent, total) hears how far the byte arguments have been handed over, where the host can
 * tell.
 */
export async function invoke(cmd, args, options = {}) {
  let wire;
  try {
    wire = normalizeArgs(args);
  } catch (err) {
    throw toErrorText(err);
  }
  try {
    return await transport().invoke(cmd, wire, options);
  } catch (err) {
    throw toErrorText(err);
  }
}

export const invokeCommand = invoke;

/** Subscribes to a native event; the answer removes the subscription again. */
export function listen(event, callback) {
  const unlisten = transport().listen(event, callback);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    if (typeof unlisten === 'function') unlisten();
  };
}

/** A framework operation (window queries, link opener), checked by the host's permission set. */
export async function invokePlugin(group, operation, args = {}) {
  try {
    return await transport().plugin(group, operation, toWireArgs(args));
  } catch (err) {
    throw toErrorText(err);
  }
}

/** URL under which an image element may load a local file of the application-data directory. */
export function toAssetUrl(path) {
  return transport().assetUrl(path);
}

// The loopback host exists so that the real page can be driven from a browser (end-to-end
// tests, a developer's console); there the bridge is also reachable as a global. The desktop
// window never gets it.
if (typeof window !== 'undefined' && pickTransport(window) === 'loopback') {
  window.__TAVRIN_PAGE_BRIDGE__ = Object.freeze({ invoke, listen, toAssetUrl, invokePlugin });
}
