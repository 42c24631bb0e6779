// Pull of a large school from the fake school server through the real native side:
// 2,000 students with 2,000 photos of 40 KB, then a second pull with unchanged hashes,
// which must download no photo and be at least ten times faster.
//
//   node bench/frame_school_pull.mjs [--students N] [--photo-kb N]
// Needs the program built (build/app/tavrin-cbt-client, or TAVRIN_BIN) and the e2e
// packages installed (tests/e2e: npm ci).
import { randomBytes } from 'node:crypto';
import { bridgeInvoker, numberArg } from './bench_support.mjs';
import { startServer } from '../tests/e2e/harness.mjs';
import { startFakeServer } from '../tests/e2e/fake-server/server.mjs';
import { SchoolDataPull } from '../ui/src/services/schoolDataPullCore.js';

const arg = numberArg;
const students = arg('--students', 2000);
const photoKb = arg('--photo-kb', 40);

function memoryStorage() {
  const map = new Map();
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)) };
}

const fake = await startFakeServer({ students, imageBytes: randomBytes(photoKb * 1024) });
const server = await startServer();
try {
  const invoke = bridgeInvoker(server);
  const pull = new SchoolDataPull({
    invoke,
    fetch: (...a) => fetch(...a),
    storage: memoryStorage(),
    getIdentity: async () => null,
    defaultBase: () => fake.url,
  });

  const timed = async (label) => {
    fake.resetCounts();
    const started = process.hrtime.bigint();
    const result = await pull.syncSchoolDataLive(fake.url, 'tok-admin-7');
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    if (!result.success) throw new Error(`${label} failed: ${result.message}`);
    console.log(`${label}: ${ms.toFixed(0)} ms, ${fake.count('/images')} images downloaded`);
    return { ms, images: fake.count('/images') };
  };

  const first = await timed('first pull');
  const second = await timed('second pull (unchanged hashes)');
  const ratio = first.ms / second.ms;
  console.log(`ratio first/second: ${ratio.toFixed(1)}x`);
  if (first.images !== students + 1 + 2) throw new Error(`first pull downloaded ${first.images} images`);
  if (second.images !== 0) throw new Error('second pull downloaded photos');
  if (ratio < 10) throw new Error('second pull is not at least 10x faster');
} finally {
  await server.stop();
  await fake.stop();
}
