import { describe, expect, it, vi } from 'vitest';
import { ConnectivityMonitor } from '../../services/connectivityMonitor.js';
import { getApiBaseUrl } from '../serverAddress.js';
import { forgetTerminal } from '../terminalReset.js';

describe('after a terminal reset', () => {
  it('the connectivity monitor checks the built-in server at once, not the old school\'s', async () => {
    const fetchImpl = vi.fn(async () => new Response('{}', { status: 200 }));
    const monitor = new ConnectivityMonitor({
      fetch: fetchImpl, navigator: { onLine: true }, window: null, setTimeout: () => 1, setInterval: () => 1, clearInterval: () => {},
    });
    monitor.setConfiguredServerUrl('http://old-school.example:8080');
    await vi.waitFor(() => expect(monitor.getState()).toMatchObject({ isOnline: true, serverUrl: 'http://old-school.example:8080' }));
    let state = {};
    const storage = { clear: vi.fn() };
    forgetTerminal({ update: (patch) => { state = { ...state, ...patch }; }, monitor, storage });
    expect(storage.clear).toHaveBeenCalled();
    expect(monitor.getActiveServerUrl()).toBe(getApiBaseUrl());
    expect(state).toMatchObject({ currentUser: null, attempts: [], terminalIdentity: null, config: { server_url: getApiBaseUrl() } });
    await vi.waitFor(() => expect(fetchImpl.mock.lastCall[0].startsWith(`${getApiBaseUrl()}/api/cbt/health`)).toBe(true));
  });
});
