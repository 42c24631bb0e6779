import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DOWNLOAD_CANCELLED, DOWNLOAD_STALLED, DOWNLOAD_TIMED_OUT, createUpdateService, downloadTimeLimit, installerFileName, isNewerVersion,
} from './updateService.js';

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

const identityService = { getTerminalIdentity: async () => null };

function jsonResponse(body, status = 200) {
  return { ok: status >= 200 && status < 300, status, json: async () => body };
}

function streamResponse(chunks, length) {
  let i = 0;
  return {
    ok: true,
    status: 200,
    headers: { get: (name) => (name === 'content-length' && length != null ? String(length) : null) },
    body: { getReader: () => ({ read: async () => (i < chunks.length ? { done: false, value: chunks[i++] } : { done: true }) }) },
  };
}

describe('isNewerVersion', () => {
  it.each([
    ['1.0.1', '1.0.0', true],
    ['v1.1', '1.0.0', true],
    ['2.0', '1.9.9', true],
    ['1.0', '1.0.0', false],
    ['V1.0.0', '1.0.0', false],
    [' 1.0.0 ', '1.0.0', false],
    ['0.9.9', '1.0.0', false],
    ['1.0.0-beta', '1.0.0', false],
    ['1.x.1', '1.0.0', true],
    [undefined, '1.0.0', false],
  ])('%s over %s is %s', (candidate, installed, expected) => {
    expect(isNewerVersion(candidate, installed)).toBe(expected);
  });
});

describe('checkForUpdates', () => {
  it('a silent check during an exam asks no server; a manual one does', async () => {
    const fetchImpl = vi.fn(async () => jsonResponse({ success: true, latest_version: '1.0.0' }));
    const invoke = vi.fn(async () => true);
    const service = createUpdateService({ invoke, fetchImpl, identityService });
    const silent = await service.checkForUpdates({ silent: true });
    expect(silent).toMatchObject({ success: true, update_available: false, message: 'Update check deferred during active examination session.' });
    expect(fetchImpl).not.toHaveBeenCalled();
    const manual = await service.checkForUpdates({ serverUrl: 'localhost:9' });
    expect(fetchImpl).toHaveBeenCalledTimes(1);
    expect(fetchImpl.mock.calls[0][0]).toBe('http://localhost:9/api/cbt/version/check');
    expect(manual).toMatchObject({ success: true, update_available: false, message: 'Your Tavrin CBT Client is up to date.' });
  });

  it('sends the Linux platform and empty identity headers, and reads an update', async () => {
    const fetchImpl = vi.fn(async () => jsonResponse({ success: true, latest_version: '1.2.0', download_url: 'http://x/f', sha256: 'ab' }));
    const result = await createUpdateService({ invoke: async () => false, fetchImpl, identityService }).checkForUpdates();
    const [, init] = fetchImpl.mock.calls[0];
    expect(init.headers['X-Terminal-Uuid']).toBe('');
    expect(init.headers['X-Terminal-Label']).toBe('CBT Terminal');
    const body = JSON.parse(init.body);
    expect(body).toMatchObject({ platform: 'linux', terminal_uuid: null, terminal_label: null, terminal_location: null, app_version: '1.0.0' });
    expect(['x64', 'arm64']).toContain(body.architecture);
    expect(result).toMatchObject({ update_available: true, release_name: 'Tavrin CBT Client 1.2.0', message: 'A new update (v1.2.0) is available.' });
  });

  it.each([
    [async () => jsonResponse({ success: false }), 'Could not verify updates: Failed to retrieve version information.'],
    [async () => jsonResponse({ success: false, message: 'No release' }), 'Could not verify updates: No release'],
    [async () => jsonResponse({}, 503), 'Could not verify updates: Server returned HTTP 503'],
    [async () => { throw new TypeError(''); }, 'Could not verify updates: Server unreachable'],
  ])('failures become a result, never a rejection (%#)', async (fetchImpl, message) => {
    const result = await createUpdateService({ invoke: async () => false, fetchImpl, identityService }).checkForUpdates();
    expect(result).toMatchObject({ success: false, update_available: false, current_version: '1.0.0', latest_version: '1.0.0', message });
  });

  it('gives up after 12 seconds without response headers', async () => {
    vi.useFakeTimers();
    try {
      const fetchImpl = (_url, init) => new Promise((_, reject) => init.signal.addEventListener('abort', () => reject(init.signal.reason)));
      const pending = createUpdateService({ invoke: async () => false, fetchImpl, identityService }).checkForUpdates();
      await vi.advanceTimersByTimeAsync(12000);
      expect((await pending).message).toBe('Could not verify updates: Version check timed out');
    } finally {
      vi.useRealTimers();
    }
  });

  it('a body that never arrives after the headers also ends at 12 seconds', async () => {
    vi.useFakeTimers();
    try {
      const fetchImpl = async () => ({ ok: true, status: 200, json: () => new Promise(() => {}) });
      const pending = createUpdateService({ invoke: async () => false, fetchImpl, identityService }).checkForUpdates();
      await vi.advanceTimersByTimeAsync(12000);
      expect((await pending).message).toBe('Could not verify updates: Version check timed out');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('installer download limits', () => {
  const release = { latest_version: '1.2.0', download_url: 'http://x/release', sha256: 'abc', file_size: 2097152 };
  // Sends `chunks` one by one, then nothing more: a server that stalls mid-download.
  function stallingResponse(chunks, length) {
    let i = 0;
    return {
      ok: true,
      status: 200,
      headers: { get: (name) => (name === 'content-length' ? String(length) : null) },
      body: { getReader: () => ({ read: () => (i < chunks.length ? Promise.resolve({ done: false, value: chunks[i++] }) : new Promise(() => {})), cancel: vi.fn(async () => {}) }) },
    };
  }
  const service = (fetchImpl) => {
    const invoke = vi.fn(async () => true);
    return { invoke, updater: createUpdateService({ invoke, fetchImpl, identityService }) };
  };

  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('the time allowed grows with the size', () => {
    expect(downloadTimeLimit(0)).toBe(30 * 60000);
    expect(downloadTimeLimit(64 * 1024 * 10)).toBe(70000);
    expect(downloadTimeLimit(100 * 1048576)).toBeGreaterThan(downloadTimeLimit(10 * 1048576));
  });

  it('a server that stops sending after 16% is given up 30 s after its last byte, and nothing is written', async () => {
    const { invoke, updater } = service(async () => stallingResponse([new Uint8Array(41943)], 2097152));
    const progress = [];
    const pending = updater.downloadAndInstallUpdate(release, (p) => progress.push(p));
    pending.catch(() => {});
    await vi.advanceTimersByTimeAsync(29000);
    expect(progress).toEqual([5, 15, 16]);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(pending).rejects.toThrow(DOWNLOAD_STALLED);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('a server that never answers is given up too', async () => {
    const { updater } = service(() => new Promise(() => {}));
    const pending = updater.downloadAndInstallUpdate(release);
    pending.catch(() => {});
    await vi.advanceTimersByTimeAsync(30000);
    await expect(pending).rejects.toThrow(DOWNLOAD_STALLED);
  });

  it('a trickle that never stalls still ends at the time the size allows', async () => {
    let sent = 0;
    const trickle = {
      ok: true,
      status: 200,
      headers: { get: () => '655360' },
      body: { getReader: () => ({ read: () => new Promise((r) => { setTimeout(() => { sent += 1; r({ done: false, value: new Uint8Array(10) }); }, 20000); }) }) },
    };
    const { updater } = service(async () => trickle);
    const pending = updater.downloadAndInstallUpdate(release);
    pending.catch(() => {});
    await vi.advanceTimersByTimeAsync(downloadTimeLimit(655360));
    await expect(pending).rejects.toThrow(DOWNLOAD_TIMED_OUT);
    expect(sent).toBeGreaterThan(2);
  });

  it('the caller can cancel mid-download, and the fetch is aborted', async () => {
    let fetchSignal;
    const { invoke, updater } = service(async (_url, init) => { fetchSignal = init.signal; return stallingResponse([new Uint8Array(10)], 2097152); });
    const controller = new AbortController();
    const pending = updater.downloadAndInstallUpdate(release, () => {}, { signal: controller.signal });
    pending.catch(() => {});
    await vi.advanceTimersByTimeAsync(1000);
    controller.abort();
    await expect(pending).rejects.toThrow(DOWNLOAD_CANCELLED);
    expect(fetchSignal.aborted).toBe(true);
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe('downloadAndInstallUpdate', () => {
  const release = { latest_version: '1.2.0', download_url: 'http://x/release', sha256: 'abc' };

  function setup({ digestMatches = true, response } = {}) {
    const invoke = vi.fn(async (cmd) => (cmd === 'verify_file_sha256' ? digestMatches : null));
    const fetchImpl = vi.fn(async () => response ?? streamResponse([new Uint8Array(1048576), new Uint8Array(1048576)], 2097152));
    const progress = [];
    return { invoke, progress, service: createUpdateService({ invoke, fetchImpl, identityService }), onProgress: (p, s) => progress.push([p, s]) };
  }

  it('reports progress against a known length, then writes, verifies and launches', async () => {
    const t = setup();
    await t.service.downloadAndInstallUpdate(release, t.onProgress);
    expect(t.progress).toEqual([
      [5, 'Connecting to Tavrin release distribution server...'],
      [15, 'Downloading installation package...'],
      [50, 'Downloading installer: 1.0 MB / 2.0 MB (50%)'],
      [85, 'Downloading installer: 2.0 MB / 2.0 MB (85%)'],
      [88, 'Reassembling installer package...'],
      [92, 'Writing package securely to temporary staging...'],
      [96, 'Verifying cryptographic SHA-256 integrity...'],
      [100, 'Launching installer...'],
    ]);
    const filename = 'updates/tavrin-cbt-setup-1.2.0.AppImage';
    expect(t.invoke.mock.calls.map((c) => c[0])).toEqual(['write_local_binary_file', 'verify_file_sha256', 'launch_installer']);
    expect(t.invoke.mock.calls[1][1]).toEqual({ filename, expectedSha256: 'abc' });
    expect(t.invoke.mock.calls[2][1]).toEqual({ filename });
  });

  it('without any length jumps from 15 to 88', async () => {
    const t = setup({ response: streamResponse([new Uint8Array([1, 2, 3])], null) });
    await t.service.downloadAndInstallUpdate(release, t.onProgress);
    expect(t.progress.map((p) => p[0])).toEqual([5, 15, 88, 92, 96, 100]);
    expect(t.invoke.mock.calls[0][1].base64Content).toBe('AQID');
  });

  it.each([
    ['a wrong digest', { ...release }, { digestMatches: false }, /Cryptographic SHA-256 verification failed!/],
    ['no digest', { ...release, sha256: '' }, {}, /announced no SHA-256 digest/],
    ['a missing URL', { ...release, download_url: '' }, {}, /^No secure download URL provided for this release\.$/],
    ['a version that would steer the path', { ...release, latest_version: '../../x' }, {}, /not allowed in a file name/],
    ['an HTTP failure', release, { response: { ok: false, status: 404 } }, /^Failed to download installer package \(HTTP 404\)$/],
    ['no stream', release, { response: { ok: true, status: 200, headers: { get: () => null } } }, /^Streaming download is not supported in this runtime\.$/],
  ])('%s never launches', async (_name, update, options, message) => {
    const t = setup(options);
    await expect(t.service.downloadAndInstallUpdate(update, t.onProgress)).rejects.toThrow(message);
    expect(t.invoke.mock.calls.map((c) => c[0])).not.toContain('launch_installer');
  });

  it('restricts the version text of the file name', () => {
    expect(installerFileName('1.2.0+build-7')).toBe('updates/tavrin-cbt-setup-1.2.0+build-7.AppImage');
    for (const bad of ['1.0/2', '..', '1 0', '', 'v1;rm']) expect(installerFileName(bad)).toBeNull();
  });
});
