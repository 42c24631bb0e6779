// The fake school server's synchronisation calls: the result upload, the deployment check and
// the package download. The upload remembers every attempt identifier it has taken, and lists
// a second copy as accepted and already processed, as a deduplicating server would.
//
// Upload modes: accept (all), reject-some (the identifiers given to rejectIds, else every second
// attempt), no-ack (2xx that lists no acknowledgement), 401, 500, not-json (2xx with an HTML
// body), hang (never answers), drop (takes the attempts, then drops the connection unanswered),
// hold (answers as accept does, once the test calls releaseHeld).
import { createHash } from 'node:crypto';

export const SYNC_MODES = ['accept', 'reject-some', 'no-ack', '401', '500', 'not-json', 'hang', 'drop', 'hold'];

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

export function sha256Hex(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

export function createSyncRoutes({ send, authorised, count }) {
  let mode = 'accept';
  let rejectIds = null;
  const received = new Map();
  const uploads = [];
  const hanging = new Set();
  const held = [];
  let deployment = null;

  async function upload(req, res) {
    count('/api/cbt/import-results');
    if (mode === 'hang') {
      hanging.add(res);
      return;
    }
    if (mode === '401') return send(res, 401, { message: 'Unauthenticated.' });
    if (mode === '500') return send(res, 500, { message: 'Database unavailable' });
    const text = await readBody(req);
    // A held upload is answered as accept answers it, whatever the mode is by its release.
    const as = mode === 'hold' ? 'accept' : mode;
    if (mode === 'hold') await new Promise((resolve) => { held.push(resolve); });
    let body;
    try {
      body = JSON.parse(text);
    } catch {
      return send(res, 422, { message: 'The request body is not JSON.' });
    }
    const attempts = Array.isArray(body.attempts) ? body.attempts : [];
    uploads.push({ body, headers: req.headers, mode: as });
    if (as === 'not-json') return send(res, 200, '<html><body>Gateway maintenance</body></html>', { 'Content-Type': 'text/html' });

    const accepted = [];
    const errors = [];
    let fresh = 0;
    let duplicates = 0;
    attempts.forEach((attempt, index) => {
      const uuid = attempt.attempt_uuid;
      const rejected = as === 'reject-some' && (rejectIds ? rejectIds.includes(uuid) : index % 2 === 1);
      if (rejected) {
        errors.push({ attempt_uuid: uuid, error: `Exam ${attempt.exam_id} is closed on the server` });
        return;
      }
      if (received.has(uuid)) duplicates += 1;
      else fresh += 1;
      received.set(uuid, (received.get(uuid) ?? 0) + 1);
      accepted.push({ attempt_uuid: uuid });
    });
    if (as === 'drop') {
      req.socket.destroy();
      return;
    }
    if (as === 'no-ack') return send(res, 200, { success: true, accepted_count: fresh, accepted_attempts: [] });
    return send(res, 200, {
      success: errors.length === 0,
      accepted_count: fresh,
      already_processed_count: duplicates,
      failed_count: errors.length,
      accepted_attempts: accepted,
      errors,
    });
  }

  function check(req, res, url) {
    count('/api/cbt/check-deployment');
    if (!authorised(req)) return send(res, 401, { message: 'Unauthenticated.' });
    if (!deployment) return send(res, 200, { success: true, deployment: null });
    return send(res, 200, {
      success: true,
      deployment: {
        deployment_version: deployment.version,
        deployment_uuid: deployment.uuid,
        title: deployment.title,
        package_checksum: deployment.checksum,
      },
      download_url: `${url.origin}/api/cbt/download-deployment/${deployment.uuid}`,
    });
  }

  function download(req, res, path) {
    count('/api/cbt/download-deployment');
    const uuid = decodeURIComponent(path.slice('/api/cbt/download-deployment/'.length));
    if (!deployment || uuid !== deployment.uuid) return send(res, 404, { message: 'Not Found' });
    res.writeHead(200, {
      'Content-Type': 'application/zip',
      'Content-Length': deployment.bytes.length,
      'Access-Control-Allow-Origin': '*',
    });
    return res.end(deployment.bytes);
  }

  return {
    // Answers true when the request was one of the synchronisation calls.
    handle(req, res, url) {
      const path = url.pathname;
      if (req.method === 'POST' && path === '/api/cbt/import-results') return upload(req, res).then(() => true);
      if (req.method === 'GET' && path === '/api/cbt/check-deployment') return Promise.resolve(check(req, res, url)).then(() => true);
      if (req.method === 'GET' && path.startsWith('/api/cbt/download-deployment/')) return Promise.resolve(download(req, res, path)).then(() => true);
      return null;
    },
    api: {
      setMode(next, ids = null) {
        if (!SYNC_MODES.includes(next)) throw new Error(`unknown sync mode ${next}`);
        if (mode === 'hang' && next !== 'hang') this.releaseHanging();
        if (mode === 'hold' && next !== 'hold') this.releaseHeld();
        mode = next;
        rejectIds = ids;
      },
      get mode() { return mode; },
      // How often the server has taken each attempt identifier.
      received: () => new Map(received),
      uploads: () => [...uploads],
      // { version, uuid, title, bytes, checksum }: checksum defaults to the bytes' SHA-256.
      setDeployment(next) {
        deployment = next ? { title: 'Deployment', ...next, checksum: next.checksum ?? sha256Hex(next.bytes) } : null;
      },
      // Uploads held in hold mode, waiting for releaseHeld.
      held: () => held.length,
      // Answers the held uploads as accept does; answers how many there were.
      releaseHeld() {
        const waiting = held.splice(0);
        for (const resolve of waiting) resolve();
        return waiting.length;
      },
      releaseHanging() {
        for (const res of hanging) res.destroy();
        hanging.clear();
      },
      reset() {
        this.releaseHeld();
        mode = 'accept';
        rejectIds = null;
        received.clear();
        uploads.length = 0;
      },
    },
  };
}
