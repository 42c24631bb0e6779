import { describe, expect, it, vi } from 'vitest';
import { ConnectivityMonitor } from '../connectivityMonitor.js';

function makeMonitor(respond, { onLine = true, probe = false } = {}) {
  const timers = [];
  const fetchImpl = vi.fn(async (url) => {
    if (url.includes('/cdn-cgi/trace')) {
      if (probe) return new Response('');
      throw new TypeError('Failed to fetch');
    }
    return respond(url);
  });
  const monitor = new ConnectivityMonitor({
    fetch: fetchImpl,
    navigator: { onLine },
    window: null,
    setTimeout: (fn, ms) => { timers.push({ fn, ms }); return timers.length; },
    setInterval: () => 1,
    clearInterval: () => {},
  });
  return { monitor, fetchImpl, timers };
}

const status = (code) => async () => new Response('{}', { status: code, statusText: code === 404 ? 'Not Found' : '' });

describe('ConnectivityMonitor', () => {
  const reachable = [200, 401, 403, 500, 504];
  it.each(reachable)('status %i counts as reachable', async (code) => {
    const { monitor } = makeMonitor(status(code));
    const state = await monitor.checkNow('127.0.0.1:5000');
    expect(state).toMatchObject({ isOnline: true, isServerReachable: true, serverUrl: 'http://127.0.0.1:5000', errorMessage: null });
  });

  it('other statuses and network errors are failures; the probe names the cause', async () => {
    let { monitor } = makeMonitor(status(404), { probe: true });
    let state = await monitor.checkNow('http://127.0.0.1:5000');
    expect(state).toMatchObject({ isOnline: false, isInternetAvailable: true });
    expect(state.errorMessage).toBe('Internet available, but Tavrin Server at http://127.0.0.1:5000 is unreachable (HTTP 404: Not Found)');
    ({ monitor } = makeMonitor(async () => { throw new TypeError('Failed to fetch'); }));
    state = await monitor.checkNow('http://127.0.0.1:5000');
    expect(state.errorMessage).toBe('No internet connection available (Failed to fetch)');
  });

  it('goes offline only after two failures in a row once online, and retries the first after 1.5 s', async () => {
    let up = true;
    const { monitor, timers } = makeMonitor(async () => {
      if (!up) throw new TypeError('Failed to fetch');
      return new Response('{}', { status: 200 });
    });
    const seen = [];
    monitor.subscribe((s) => seen.push(s.isOnline));
    await monitor.checkNow();
    expect(monitor.getState().isOnline).toBe(true);
    up = false;
    const first = await monitor.checkNow();
    expect(first.isOnline).toBe(true);
    expect(timers).toHaveLength(1);
    expect(timers[0].ms).toBe(1500);
    await timers[0].fn();
    expect(monitor.getState().isOnline).toBe(false);
    expect(seen).toEqual([false, true, false]);
    up = true;
    await monitor.checkNow();
    expect(monitor.getState().isOnline).toBe(true);
  });

  it('a health answer whose body stalls times out after 4.5 s and does not block later checks', async () => {
    vi.useFakeTimers();
    try {
      let stall = true;
      const { monitor } = makeMonitor(async () => (stall
        ? new Response(new ReadableStream({ start() {} }), { status: 200 })
        : new Response('{}', { status: 200 })));
      const pending = monitor.checkNow('http://127.0.0.1:5000');
      await vi.advanceTimersByTimeAsync(4500);
      const state = await pending;
      expect(state).toMatchObject({ isOnline: false, errorMessage: 'No internet connection available (Server request timed out (4.5s))' });
      stall = false;
      expect(await monitor.checkNow('http://127.0.0.1:5000')).toMatchObject({ isOnline: true });
    } finally {
      vi.useRealTimers();
    }
  });

  it('a missing network interface is offline at once, without a request', async () => {
    const { monitor, fetchImpl } = makeMonitor(status(200), { onLine: false });
    const state = await monitor.checkNow();
    expect(state.errorMessage).toBe('Network interface is offline (No Wi-Fi or Ethernet connection)');
    expect(fetchImpl).not.toHaveBeenCalled();
  });

  it('runs one check at a time and sends the health call as specified', async () => {
    let release;
    const { monitor, fetchImpl } = makeMonitor(() => new Promise((resolve) => { release = resolve; }));
    const first = monitor.checkNow('http://127.0.0.1:5000/');
    const second = await monitor.checkNow();
    expect(second.isOnline).toBe(false);
    release(new Response('{}', { status: 200 }));
    expect((await first).isOnline).toBe(true);
    expect(fetchImpl).toHaveBeenCalledTimes(1);
    const [url, init] = fetchImpl.mock.calls[0];
    expect(url).toMatch(/^http:\/\/127\.0\.0\.1:5000\/api\/cbt\/health\?_t=\d+$/);
    expect(init).toMatchObject({ headers: { Accept: 'application/json' }, cache: 'no-store' });
  });

  it('setConfiguredServerUrl checks only when the normalised address changes; a throwing listener does not stop others', async () => {
    const { monitor, fetchImpl } = makeMonitor(status(200));
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const good = vi.fn();
    monitor.subscribe((s) => { if (s.isOnline) throw new Error('bad listener'); });
    monitor.subscribe(good);
    monitor.setConfiguredServerUrl('127.0.0.1:6000');
    await vi.waitFor(() => expect(monitor.getState().isOnline).toBe(true));
    monitor.setConfiguredServerUrl('http://127.0.0.1:6000/');
    expect(fetchImpl).toHaveBeenCalledTimes(1);
    expect(good).toHaveBeenLastCalledWith(expect.objectContaining({ isOnline: true }));
    expect(err).toHaveBeenCalledWith('Connectivity listener error:', expect.any(Error));
    err.mockRestore();
  });
});
