// The page's single synchronisation engine, wired to the bridge, the browser's fetch, the
// terminal identity, the connectivity monitor and the live school data pull.
import { invokeCommand } from '../frame/commands.js';
import { deploymentApi } from '../deployment/deploymentApi.js';
import { connectivityMonitor } from '../services/connectivityMonitor.js';
import { syncSchoolDataLive } from '../services/schoolDataPull.js';
import { terminalIdentityService } from '../services/terminalIdentity.js';
import { SyncEngine } from './syncEngineCore.js';

// End-to-end tests shorten the time-outs through this key so that a hung server costs them
// seconds, not minutes. A value can only shorten a time-out, never lengthen or remove one.
export const TEST_TIMEOUT_KEY = 'tavrin_dev_sync_timeout_ms';

function shortenedTimeouts() {
  try {
    const ms = Number(globalThis.localStorage?.getItem(TEST_TIMEOUT_KEY));
    if (!Number.isFinite(ms) || ms <= 0) return {};
    return { upload: Math.min(ms, 60000), deploymentCheck: Math.min(ms, 15000), downloadIdle: Math.min(ms, 20000) };
  } catch {
    return {};
  }
}

async function sha256Hex(bytes) {
  const digest = await globalThis.crypto.subtle.digest('SHA-256', bytes);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export const syncEngine = new SyncEngine({
  invoke: invokeCommand,
  fetch: (...args) => globalThis.fetch(...args),
  getIdentity: () => terminalIdentityService.getTerminalIdentity(),
  checkNow: (address) => connectivityMonitor.checkNow(address),
  syncSchoolDataLive,
  installPackage: (bytes, password, fileName) => deploymentApi.installPackage(bytes, password, fileName),
  getCurrentDeployment: () => deploymentApi.getCurrentDeployment(),
  randomUUID: () => globalThis.crypto?.randomUUID?.(),
  sha256Hex,
  timeouts: shortenedTimeouts,
});
