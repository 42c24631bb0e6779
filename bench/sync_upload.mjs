// Upload runs of the synchronisation engine against the fake school server on loopback, every
// database change through the real program's commands: one run of 100 completed attempts, then
// 1,000 attempts in ten runs. Reports the wall time, the time per attempt and, beside it, the
// native commands' own share (the summed round trips of every command the runs called).
// Targets: 100 attempts under 5 s; 1,000 in ten runs under 60 s.
//
//   node bench/sync_upload.mjs [--attempts N] [--runs N]
// Needs the program built (build/app/tavrin-cbt-client, or TAVRIN_BIN) and the e2e packages
// installed (tests/e2e: npm ci).
import { bridgeInvoker, numberArg } from './bench_support.mjs';
import { startServer } from '../tests/e2e/harness.mjs';
import { startFakeServer } from '../tests/e2e/fake-server/server.mjs';
import { SyncEngine } from '../ui/src/sync/syncEngineCore.js';

const arg = numberArg;
const bigTotal = arg('--attempts', 1000);
const bigRuns = arg('--runs', 10);

const fake = await startFakeServer({ students: 3 });
const server = await startServer();
try {
  const call = bridgeInvoker(server);
  let nativeMs = 0;
  let nativeCalls = 0;
  const invoke = async (command, args) => {
    const t0 = performance.now();
    try {
      return await call(command, args);
    } finally {
      nativeMs += performance.now() - t0;
      nativeCalls += 1;
    }
  };

  await call('initialize_terminal', { terminalUuid: '0b5c6d7e-8f90-4a1b-8c2d-3e4f5a6b7c8d', terminalLabel: 'Bench PC', terminalLocation: null });
  const engine = new SyncEngine({
    invoke,
    fetch: (...a) => fetch(...a),
    getIdentity: async () => ({ terminal_uuid: '0b5c6d7e-8f90-4a1b-8c2d-3e4f5a6b7c8d', terminal_label: 'Bench PC' }),
    checkNow: async (base) => {
      const ok = (await fetch(`${base}/api/cbt/health`)).status === 200;
      return { isOnline: ok, isServerReachable: ok, latencyMs: 0, lastCheckedAt: Date.now() };
    },
    syncSchoolDataLive: async () => ({ success: false }),
    installPackage: async () => null,
    getCurrentDeployment: async () => null,
    randomUUID: () => crypto.randomUUID(),
    sha256Hex: async () => '',
  });

  let serial = 0;
  const answers = Array.from({ length: 20 }, (_, i) => ({ question_id: 1000 + i, type: 'mcq', selected_option: 'ABCD'[i % 4] }));
  async function store(n) {
    for (let i = 0; i < n; i += 1) {
      serial += 1;
      const started = new Date(Date.UTC(2026, 0, 1) + serial * 60000).toISOString();
      await call('db_save_attempt', {
        attemptJson: JSON.stringify({
          student_id: 1 + (serial % 3), exam_id: 100, attempt_number: serial, component_type: 'mcq', type: 'mcq',
          attempt_uuid: `att-bench-${serial}`, started_at: started, completed_at: started, answers, is_synced: false,
          tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
        }),
      });
    }
  }

  async function measure(label, total, runs) {
    await store(total);
    nativeMs = 0;
    nativeCalls = 0;
    const t0 = performance.now();
    let uploaded = 0;
    for (let r = 0; r < runs; r += 1) {
      const result = await engine.runSync(fake.url, { autoUpgradeDeployments: false, pullRoster: false });
      if (!result.success) throw new Error(`run failed: ${result.message}`);
      uploaded += result.items_accepted;
    }
    const ms = performance.now() - t0;
    if (uploaded !== total) throw new Error(`${label}: ${uploaded} of ${total} uploaded`);
    console.log(`${label}: ${(ms / 1000).toFixed(2)} s, ${(ms / total).toFixed(1)} ms per attempt; `
      + `native commands ${(nativeMs / 1000).toFixed(2)} s (${nativeCalls} calls, ${(100 * nativeMs / ms).toFixed(0)} %)`);
  }

  await measure('100 attempts in one run', 100, 1);
  await measure(`${bigTotal} attempts in ${bigRuns} runs`, bigTotal, bigRuns);
} finally {
  await server.stop();
  await fake.stop();
}
