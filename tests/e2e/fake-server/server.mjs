// A fake school server for tests, on 127.0.0.1. It answers the calls the page makes (sign-in
// with its fallback path, dashboard, school data pull, the school's attempts for Fetch Cloud,
// images, health) and can be switched
// between modes: up, down, 401, 403, 422, 500, hanging, fallback (the main sign-in path is
// missing and only the fallback answers), unreachable (the health call answers, so the page
// stays online, but every other connection is dropped unanswered).
//
//   import { startFakeServer } from './fake-server/server.mjs';
//   const server = await startFakeServer({ students: 3 });
//   server.setMode('401');  await server.goDown();  await server.comeBack();
//   server.setAttempts([...]);   // what the attempt fetch answers (none by default)
//
// Standalone: node tests/e2e/fake-server/server.mjs [--port N] [--students N]
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { STAFF_ACCOUNTS, buildSchool, SCHOOL } from './school.mjs';
import { createGradingRoutes } from './grading.mjs';
import { createUpdateRoutes } from './updates.mjs';
import { createSyncRoutes } from './sync.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const DEFAULT_IMAGE = readFileSync(join(here, '..', '..', '..', 'ui', 'public', 'favicon.png'));

export const MODES = ['up', 'down', '401', '403', '422', '500', 'hanging', 'fallback', 'unreachable'];

export const MESSAGES = {
  401: 'Invalid credentials supplied.',
  403: 'Your account has been suspended.',
  422: 'The user identifier field is required.',
  500: 'Internal Server Error',
};

function send(res, status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json',
    'Access-Control-Allow-Origin': '*',
    ...headers,
  });
  res.end(text);
}

function readBody(req) {
  return new Promise((resolve) => {
    let data = '';
    req.on('data', (chunk) => { data += chunk; });
    req.on('end', () => resolve(data));
  });
}

export async function startFakeServer(options = {}) {
  let mode = options.mode ?? 'up';
  let port = options.port ?? 0;
  let imageVersion = options.imageVersion ?? 'v1';
  const students = options.students ?? 3;
  // A test may hand out its own school (same arguments as buildSchool).
  const makeSchool = options.buildSchool ?? buildSchool;
  const image = options.imageBytes ?? DEFAULT_IMAGE;
  // The school answered in the sign-in's data; none by default, so staff sign-ins pull.
  let loginSchool = options.loginSchool ?? null;
  // The attempts the school holds, as the attempt fetch hands them out.
  let schoolAttempts = options.attempts ?? [];
  const counts = new Map();
  const hits = new Map();
  const hanging = new Set();
  let server = null;
  let payloadCache = null;

  const count = (key) => {
    counts.set(key, (counts.get(key) ?? 0) + 1);
    if (!hits.has(key)) hits.set(key, []);
    hits.get(key).push(Date.now());
  };
  const baseUrl = () => `http://127.0.0.1:${port}`;

  function payloadBase64() {
    if (!payloadCache || payloadCache.version !== imageVersion) {
      const text = JSON.stringify(makeSchool({ baseUrl: baseUrl(), students, imageVersion }));
      payloadCache = { version: imageVersion, base64: Buffer.from(text, 'utf8').toString('base64') };
    }
    return payloadCache.base64;
  }

  async function handleLogin(req, res, path) {
    count(path);
    if (mode === 'fallback' && path === '/api/cbt/login') return send(res, 404, { message: 'Not Found' });
    if (['401', '403', '422', '500'].includes(mode)) return send(res, Number(mode), { message: MESSAGES[mode] });
    let body = {};
    try {
      body = JSON.parse(await readBody(req));
    } catch {
      return send(res, 422, { message: MESSAGES[422] });
    }
    const id = String(body.user_identifier ?? '').toLowerCase();
    const account = STAFF_ACCOUNTS.find((a) => a.email === id || a.phone === id);
    if (!account || account.password !== body.password) return send(res, 401, { message: MESSAGES[401] });
    return send(res, 200, {
      message: 'Login successful',
      data: {
        token: account.token,
        role: account.role,
        user: { id: account.id, name: `${account.first_name} ${account.last_name}`, role: account.role },
        school: loginSchool,
      },
    });
  }

  const authorised = (req) => STAFF_ACCOUNTS.some((a) => req.headers.authorization === `Bearer ${a.token}`);
  const grading = createGradingRoutes({ send, authorised });
  const updates = createUpdateRoutes({ send, baseUrl });
  const sync = createSyncRoutes({ send, authorised, count });

  async function handle(req, res) {
    if (mode === 'hanging') {
      hanging.add(res);
      return undefined;
    }
    const url = new URL(req.url, baseUrl());
    const path = url.pathname;
    if (mode === 'unreachable' && path !== '/api/cbt/health') {
      count('dropped');
      req.socket.destroy();
      return undefined;
    }
    if (req.method === 'OPTIONS') {
      return send(res, 204, '', {
        'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
        'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
      });
    }
    if (path === '/api/cbt/health') {
      count(path);
      return send(res, 200, { status: 'ok' });
    }
    if (req.method === 'POST' && (path === '/api/cbt/login' || path === '/api/login')) return handleLogin(req, res, path);
    if (path === '/api/cbt/dashboard') {
      count(path);
      if (!authorised(req)) return send(res, 401, { message: 'Unauthenticated.' });
      return send(res, 200, { data: { assigned_exams: [{ exam_id: 100, students: [] }] } });
    }
    if (path === '/api/cbt/sync') {
      count(path);
      if (!authorised(req)) return send(res, 401, { message: 'Unauthenticated.' });
      return send(res, 200, { success: true, message: 'Payload ready', data: { payload_base64: payloadBase64() } });
    }
    if (path === '/api/cbt/fetch-attempts') {
      count(path);
      if (!authorised(req)) return send(res, 401, { success: false, message: 'Unauthenticated.' });
      return send(res, 200, { success: true, attempts: schoolAttempts });
    }
    const syncCall = sync.handle(req, res, url);
    if (syncCall) return syncCall;
    if (path.startsWith('/images/')) {
      count('/images');
      res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': image.length, 'Access-Control-Allow-Origin': '*' });
      return res.end(image);
    }
    if (await grading.handle(req, res, url)) return count(path);
    if (await updates.handle(req, res, url)) return count(path);
    count('404');
    return send(res, 404, { message: 'Not Found' });
  }

  function listen() {
    return new Promise((resolve, reject) => {
      server = createServer((req, res) => {
        handle(req, res).catch((error) => {
          // A request the page gave up on (a time-out, a closed browser at the end of a test)
          // can fail after its answer has begun: then there is nothing left to answer.
          if (res.headersSent || res.destroyed) {
            res.destroy();
            return;
          }
          send(res, 500, { message: String(error) });
        });
      });
      server.keepAliveTimeout = 1000;
      server.on('error', reject);
      server.listen(port, '127.0.0.1', () => {
        port = server.address().port;
        resolve();
      });
    });
  }

  function close() {
    if (!server) return Promise.resolve();
    const closing = server;
    server = null;
    for (const res of hanging) res.destroy();
    hanging.clear();
    sync.api.releaseHanging();
    return new Promise((resolve) => {
      closing.close(() => resolve());
      closing.closeAllConnections?.();
    });
  }

  await listen();

  return {
    get port() { return port; },
    updates,
    get url() { return baseUrl(); },
    get mode() { return mode; },
    setMode: async (next) => {
      if (!MODES.includes(next)) throw new Error(`unknown mode ${next}`);
      if (next === 'down') return close().then(() => { mode = next; });
      if (mode === 'down') {
        mode = next;
        return listen();
      }
      if (mode === 'hanging' && next !== 'hanging') {
        for (const res of hanging) res.destroy();
        hanging.clear();
      }
      mode = next;
      return undefined;
    },
    goDown: () => close().then(() => { mode = 'down'; }),
    comeBack: async () => { if (mode === 'down') { mode = 'up'; await listen(); } else mode = 'up'; },
    setImageVersion: (version) => { imageVersion = version; },
    setLoginSchool: (school) => { loginSchool = school; },
    setAttempts: (list) => { schoolAttempts = list; },
    count: (key) => counts.get(key) ?? 0,
    resetCounts: () => { counts.clear(); hits.clear(); },
    // Times (ms since the epoch) at which a path was answered.
    hitsOf: (key) => [...(hits.get(key) ?? [])],
    school: () => makeSchool({ baseUrl: baseUrl(), students, imageVersion }),
    SCHOOL,
    grading,
    // Upload, deployment check and download: modes and what the server received (sync.mjs).
    sync: sync.api,
    stop: close,
  };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const arg = (name, fallback) => {
    const i = process.argv.indexOf(name);
    return i === -1 ? fallback : Number(process.argv[i + 1]);
  };
  const server = await startFakeServer({ port: arg('--port', 0), students: arg('--students', 3) });
  console.log(`fake school server on ${server.url}`);
}
