// Client updater: asks the server for the latest release, downloads its installer, checks
// the installer's SHA-256 digest and starts it. Holds no state between calls.
import { invokeCommand } from '../frame/commands.js';
import { CLIENT_VERSION, PRODUCT_NAME } from '../frame/product.js';
import { normalizeServerUrl } from '../frame/serverAddress.js';
import { terminalIdentityService } from '../services/terminalIdentity.js';
import { bytesToBase64 } from '../services/base64.js';

export const CHECK_TIMEOUT_MS = 12000;
// A hung release server must never hold the dialog: no byte for this long ends the download,
// and the whole download gets a minute plus the time its size takes at a slow school line.
export const DOWNLOAD_STALL_MS = 30000;
export const DOWNLOAD_BASE_MS = 60000;
export const DOWNLOAD_SLOWEST_BYTES_PER_SECOND = 64 * 1024;
const DOWNLOAD_UNKNOWN_SIZE_MS = 30 * 60000;
export const DOWNLOAD_STALLED = `The installer download stopped: no data arrived for ${DOWNLOAD_STALL_MS / 1000} seconds.`;
export const DOWNLOAD_TIMED_OUT = 'The installer download took too long and was stopped.';
export const DOWNLOAD_CANCELLED = 'The installer download was cancelled.';
const MB = 1048576;
const DIGEST_FAILED =
  'Cryptographic SHA-256 verification failed! The downloaded installer may be corrupt or tampered with. Installation was aborted.';
const NO_DIGEST = 'This release announced no SHA-256 digest, so its installer cannot be verified. Installation was aborted.';
const BAD_VERSION = 'The release version contains characters that are not allowed in a file name. Installation was aborted.';

function versionParts(text) {
  const cleaned = String(text ?? '').trim().replace(/^[vV]/, '');
  return cleaned.split('.').map((part) => {
    const digits = /^\d+/.exec(part);
    return digits ? parseInt(digits[0], 10) : 0;
  });
}

export function isNewerVersion(candidate, installed) {
  const a = versionParts(candidate);
  const b = versionParts(installed);
  for (let i = 0; i < Math.max(a.length, b.length); i += 1) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

export function machineArchitecture(userAgent = globalThis.navigator?.userAgent ?? '') {
  return /aarch64|arm64/i.test(userAgent) ? 'arm64' : 'x64';
}

/** Where the installer of `version` is stored below the storage folder; null for unsafe text. */
export function installerFileName(version) {
  const text = String(version ?? '');
  if (!/^[0-9A-Za-z.+-]+$/.test(text) || /^\.+$/.test(text)) return null;
  return `updates/tavrin-cbt-setup-${text}.AppImage`;
}

const megabytes = (bytes) => (bytes / MB).toFixed(1);

/** Milliseconds a download of `bytes` may take in all (a size of 0 is unknown). */
export function downloadTimeLimit(bytes) {
  const size = Number(bytes);
  if (!Number.isFinite(size) || size <= 0) return DOWNLOAD_UNKNOWN_SIZE_MS;
  return DOWNLOAD_BASE_MS + Math.ceil((size / DOWNLOAD_SLOWEST_BYTES_PER_SECOND) * 1000);
}

// One download's limits: a stall timer re-armed by every chunk, an overall deadline, and the
// caller's cancel signal. `stopped` rejects with the reason as soon as any of them fires, so a
// read that never settles is left behind instead of awaited.
function downloadLimits(signal, sizeHint) {
  const controller = new AbortController();
  const started = Date.now();
  let reason = null;
  let rejectStopped;
  const stopped = new Promise((_, reject) => { rejectStopped = reject; });
  stopped.catch(() => {});
  const timers = { stall: null, overall: null };
  const stop = (text) => {
    if (reason) return;
    reason = new Error(text);
    clearTimeout(timers.stall);
    clearTimeout(timers.overall);
    controller.abort(reason);
    rejectStopped(reason);
  };
  const onCancel = () => stop(DOWNLOAD_CANCELLED);
  const limits = {
    signal: controller.signal,
    stopped,
    reason: () => reason,
    alive() {
      clearTimeout(timers.stall);
      if (!reason) timers.stall = setTimeout(() => stop(DOWNLOAD_STALLED), DOWNLOAD_STALL_MS);
    },
    sized(bytes) {
      clearTimeout(timers.overall);
      if (!reason) timers.overall = setTimeout(() => stop(DOWNLOAD_TIMED_OUT), Math.max(0, downloadTimeLimit(bytes) - (Date.now() - started)));
    },
    end() {
      clearTimeout(timers.stall);
      clearTimeout(timers.overall);
      signal?.removeEventListener?.('abort', onCancel);
    },
  };
  if (signal?.aborted) stop(DOWNLOAD_CANCELLED);
  else signal?.addEventListener?.('abort', onCancel);
  limits.alive();
  limits.sized(sizeHint);
  return limits;
}

function failedResult(message) {
  return { success: false, update_available: false, current_version: CLIENT_VERSION, latest_version: CLIENT_VERSION, message };
}

function storageFlag(storage, key) {
  try {
    return storage?.getItem(key) === 'true';
  } catch {
    return false;
  }
}

export function createUpdateService({ invoke = invokeCommand, fetchImpl = (...a) => globalThis.fetch(...a), identityService = terminalIdentityService } = {}) {
  const service = {
    getInstalledVersion: () => CLIENT_VERSION,

    async isExamActive() {
      if (storageFlag(globalThis.localStorage, 'cbt_exam_in_progress') || storageFlag(globalThis.sessionStorage, 'cbt_exam_active')) return true;
      try {
        return (await invoke('db_check_active_exam', {})) === true;
      } catch {
        return false;
      }
    },

    async checkForUpdates({ silent = false, serverUrl } = {}) {
      try {
        if (silent && (await service.isExamActive())) {
          return { ...failedResult('Update check deferred during active examination session.'), success: true };
        }
        let identity = null;
        try {
          identity = await identityService.getTerminalIdentity();
        } catch {
          identity = null;
        }
        let schoolId = null;
        try {
          schoolId = JSON.parse(globalThis.localStorage?.getItem('tavrin_cached_school_data') ?? 'null')?.id ?? null;
        } catch {
          schoolId = null;
        }
        // The time-out covers the answer's body too: a server that stalls after its headers
        // must not hold the check.
        const controller = new AbortController();
        let timer;
        const expired = new Promise((_, reject) => {
          timer = setTimeout(() => {
            const error = new Error('Version check timed out');
            controller.abort(error);
            reject(error);
          }, CHECK_TIMEOUT_MS);
        });
        expired.catch(() => {});
        let data;
        try {
          const response = await Promise.race([expired, fetchImpl(`${normalizeServerUrl(serverUrl)}/api/cbt/version/check`, {
            method: 'POST',
            signal: controller.signal,
            headers: {
              'Content-Type': 'application/json',
              Accept: 'application/json',
              'X-Client-Version': CLIENT_VERSION,
              'X-Terminal-Uuid': identity?.terminal_uuid ?? '',
              'X-Terminal-Label': identity?.terminal_label || 'CBT Terminal',
            },
            body: JSON.stringify({
              app_version: CLIENT_VERSION,
              terminal_uuid: identity?.terminal_uuid ?? null,
              terminal_label: identity?.terminal_label ?? null,
              terminal_location: identity?.terminal_location ?? null,
              school_id: schoolId,
              platform: 'linux',
              architecture: machineArchitecture(),
            }),
          })]);
          if (!response.ok) throw new Error(`Server returned HTTP ${response.status}`);
          data = await Promise.race([expired, response.json()]);
        } finally {
          clearTimeout(timer);
        }
        if (!data || data.success !== true) throw new Error(data?.message || 'Failed to retrieve version information.');
        const latest = data.latest_version;
        const available = isNewerVersion(latest, CLIENT_VERSION);
        return {
          success: true,
          update_available: available,
          current_version: CLIENT_VERSION,
          latest_version: latest,
          release_uuid: data.release_uuid,
          release_name: data.release_name || `${PRODUCT_NAME} ${latest}`,
          release_title: data.release_title ?? null,
          release_notes: data.release_notes ?? null,
          download_url: data.download_url,
          sha256: data.sha256,
          file_size: data.file_size,
          minimum_os: data.minimum_os,
          published_at: data.published_at,
          message: available ? `A new update (v${latest}) is available.` : `Your ${PRODUCT_NAME} is up to date.`,
        };
      } catch (error) {
        const message = `Could not verify updates: ${error?.message || 'Server unreachable'}`;
        if (!silent) console.error('Update check failed:', message);
        return failedResult(message);
      }
    },

    // `options.signal` cancels the download (not the write and the start that follow it).
    async downloadAndInstallUpdate(update, onProgress = () => {}, { signal } = {}) {
      if (!update?.download_url) throw new Error('No secure download URL provided for this release.');
      // Nothing unverified is ever started, and the version text never steers the file path.
      const sha256 = typeof update.sha256 === 'string' ? update.sha256.trim() : '';
      if (sha256 === '') throw new Error(NO_DIGEST);
      const filename = installerFileName(update.latest_version);
      if (!filename) throw new Error(BAD_VERSION);

      onProgress(5, 'Connecting to Tavrin release distribution server...');
      const limits = downloadLimits(signal, update.file_size);
      const chunks = [];
      let received = 0;
      let reader = null;
      try {
        const response = await Promise.race([limits.stopped, fetchImpl(update.download_url, { signal: limits.signal })]);
        if (!response.ok) throw new Error(`Failed to download installer package (HTTP ${response.status})`);
        reader = response.body?.getReader?.() ?? null;
        if (!reader) throw new Error('Streaming download is not supported in this runtime.');
        onProgress(15, 'Downloading installation package...');
        const expected = Number(response.headers?.get?.('content-length')) || Number(update.file_size) || 0;
        limits.sized(expected);
        limits.alive();
        for (;;) {
          const { done, value } = await Promise.race([limits.stopped, reader.read()]);
          if (done) break;
          limits.alive();
          chunks.push(value);
          received += value.length;
          if (expected > 0) {
            const percent = Math.min(85, Math.round(15 + (received / expected) * 70));
            onProgress(percent, `Downloading installer: ${megabytes(received)} MB / ${megabytes(expected)} MB (${percent}%)`);
          }
        }
      } catch (error) {
        throw limits.reason() ?? error;
      } finally {
        limits.end();
        if (limits.reason()) reader?.cancel?.()?.catch?.(() => {});
      }
      onProgress(88, 'Reassembling installer package...');
      const bytes = new Uint8Array(received);
      let offset = 0;
      for (const chunk of chunks) {
        bytes.set(chunk, offset);
        offset += chunk.length;
      }
      onProgress(92, 'Writing package securely to temporary staging...');
      await invoke('write_local_binary_file', { filename, base64Content: bytesToBase64(bytes) });
      onProgress(96, 'Verifying cryptographic SHA-256 integrity...');
      const matches = await invoke('verify_file_sha256', { filename, expectedSha256: sha256 });
      if (matches !== true) throw new Error(DIGEST_FAILED);
      onProgress(100, 'Launching installer...');
      await invoke('launch_installer', { filename });
    },
  };
  return service;
}

export const updateService = createUpdateService();
