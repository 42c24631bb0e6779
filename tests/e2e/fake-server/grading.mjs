// The grading calls of the fake school server: the essay-marking suggestion and the three
// calls of the CA score conversion. Hooked into server.mjs; reached through `server.grading`.
//
//   server.grading.setAiMode('failure');      // success | failure | slow | malformed
//   server.grading.heldAi()                   // in slow mode: suggestions asked and not yet answered
//   await server.grading.aiHeld(1)            // in slow mode: until that many are waiting
//   server.grading.releaseAi()                // in slow mode: answer them now (answers how many)
//   server.grading.setSchemes('all-locked');  // mixed (one locked, one open) | all-locked
//   server.grading.requests('convert')        // the JSON bodies received, in order

export const AI_MODES = ['success', 'failure', 'slow', 'malformed'];
export const SCHEME_SETS = {
  mixed: [
    { id: 21, code: 'CA1', description: 'First Continuous Assessment', max_marks: 20, is_locked: true },
    { id: 22, code: 'CA2', description: 'Second Continuous Assessment', max_marks: 20, is_locked: false },
  ],
  'all-locked': [
    { id: 21, code: 'CA1', description: 'First Continuous Assessment', max_marks: 20, is_locked: true },
    { id: 23, code: 'CA3', description: 'Third Continuous Assessment', max_marks: 10, is_locked: true },
  ],
};
const PREFIX = '/api/mobile/cbt-results/';

export function readJson(req) {
  return new Promise((resolve) => {
    let data = '';
    req.on('data', (chunk) => { data += chunk; });
    req.on('end', () => {
      try {
        resolve(JSON.parse(data));
      } catch {
        resolve(null);
      }
    });
  });
}

// A suggestion that depends only on the answer, so tests can predict it: one mark per five
// words, at most the question's marks.
export function suggestedScore(answer, maxMarks) {
  const words = String(answer ?? '').trim().split(/\s+/).filter(Boolean).length;
  return Math.min(Number(maxMarks) || 0, Math.ceil(words / 5));
}

export function createGradingRoutes({ send, authorised }) {
  let aiMode = 'success';
  // Slow suggestions wait until the test releases them, so a test can act while one is on its
  // way without guessing how long that takes.
  const held = [];
  const watchers = [];
  const hold = (question) => new Promise((resolve) => {
    held.push({ question, resolve });
    for (const w of watchers.splice(0)) if (held.length >= w.count) w.resolve(); else watchers.push(w);
  });
  let schemes = 'mixed';
  const received = { ai: [], options: [], schemes: [], convert: [] };

  async function handle(req, res, url) {
    const path = url.pathname;
    if (!path.startsWith(PREFIX) || req.method === 'OPTIONS') return false;
    if (!authorised(req)) {
      send(res, 401, { success: false, message: 'Unauthenticated.' });
      return true;
    }
    const name = path.slice(PREFIX.length);
    if (req.method === 'POST' && name === 'essay/grade-local-ai') {
      const body = await readJson(req);
      received.ai.push(body);
      if (aiMode === 'malformed') {
        res.writeHead(200, { 'Content-Type': 'text/html', 'Access-Control-Allow-Origin': '*' });
        res.end('<html>Bad gateway</html>');
        return true;
      }
      if (aiMode === 'failure') {
        send(res, 200, { success: false, message: 'AI marking service is unavailable.' });
        return true;
      }
      if (aiMode === 'slow') await hold(body?.question);
      const score = suggestedScore(body?.student_answer, body?.max_marks);
      send(res, 200, {
        success: true,
        data: { score, feedback: `Suggested ${score} of ${body?.max_marks}.`, reasoning: 'Counted the key points made.' },
      });
      return true;
    }
    if (req.method === 'GET' && name === 'get-conversion-options') {
      received.options.push(Object.fromEntries(url.searchParams));
      send(res, 200, {
        success: true,
        data: {
          classes: [{ id: 3, name: 'JSS 3A' }],
          assigned_subjects: [{ id: 1, class_id: 3, subject_id: 11, subject_name: 'Mathematics' }],
          assessment: { total_marks: 30 },
        },
      });
      return true;
    }
    if (req.method === 'GET' && name === 'get-ca-schemes-for-conversion') {
      received.schemes.push([...url.searchParams.keys()].map((k) => [k, url.searchParams.get(k)]));
      send(res, 200, { success: true, data: SCHEME_SETS[schemes] });
      return true;
    }
    if (req.method === 'POST' && name === 'convert-scores') {
      const body = await readJson(req);
      received.convert.push(body);
      send(res, 200, { success: true, conversions: (body?.student_ids ?? []).length, skipped: [], message: 'Converted.' });
      return true;
    }
    return false;
  }

  return {
    handle,
    setAiMode: (mode) => {
      if (!AI_MODES.includes(mode)) throw new Error(`unknown AI mode ${mode}`);
      aiMode = mode;
    },
    setSchemes: (set) => {
      if (!SCHEME_SETS[set]) throw new Error(`unknown scheme set ${set}`);
      schemes = set;
    },
    requests: (kind) => [...received[kind]],
    heldAi: () => held.map((h) => h.question),
    aiHeld: (count) => (held.length >= count ? Promise.resolve() : new Promise((resolve) => { watchers.push({ count, resolve }); })),
    releaseAi: () => {
      const waiting = held.splice(0);
      for (const h of waiting) h.resolve();
      return waiting.length;
    },
  };
}
