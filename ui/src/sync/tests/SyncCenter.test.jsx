// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import SyncCenter from '../SyncCenter.jsx';
import { buttonByText, click, flush, getByRole, queryByText, render } from '../../testing/render.js';

function fakes({ stats = {}, online = true } = {}) {
  const engine = {
    populateQueue: vi.fn(async () => 0),
    getSyncStats: vi.fn(async () => ({ pending_count: 0, completed_count: 4, failed_count: 0, ...stats })),
    getAllQueue: vi.fn(async () => []),
    getSyncBatches: vi.fn(async () => []),
    resetFailedQueue: vi.fn(async () => 2),
    checkReachability: vi.fn(async () => ({ is_online: online, latency_ms: 5 })),
  };
  const monitor = {
    subscribe: (listener) => {
      listener({ isServerReachable: online, latencyMs: 5, lastCheckedAt: 0, errorMessage: online ? null : 'down' });
      return () => {};
    },
  };
  return { engine, monitor, notify: vi.fn() };
}

const done = (extra = {}) => ({ completed_at: 't', is_synced: false, is_exported: false, ...extra });
const counter = (container, name) => getByRole(container, 'group', { name }).querySelector('[data-counter]').textContent;

afterEach(() => vi.useRealTimers());

describe('sync centre', () => {
  it('shows the local waiting count while the native pending count is 0', async () => {
    const f = fakes();
    const attempts = [done(), done(), done({ is_exported: true }), done({ is_synced: true }), done({ completed_at: null })];
    const { container } = await render(<SyncCenter config={{ server_url: 'http://x' }} attempts={attempts} {...f} />);
    await flush();
    expect(counter(container, 'Pending Sync')).toBe('2');
    expect(queryByText(container, '2 local attempt(s) queued')).not.toBeNull();
    expect(counter(container, 'Synced to Cloud')).toBe('4');
  });

  it('Sync Now is disabled while the server is unreachable', async () => {
    const f = fakes({ online: false });
    const onSyncNow = vi.fn();
    const { container } = await render(<SyncCenter config={{}} onSyncNow={onSyncNow} {...f} />);
    const button = buttonByText(container, 'Sync Now 🔄');
    expect(button.disabled).toBe(true);
    expect(button.title).toBe('Cannot sync: Tavrin server offline or unreachable');
    expect(queryByText(container, 'Server Offline')).not.toBeNull();
  });

  it('offers Retry Failed only with failed items, and retrying reloads', async () => {
    const none = fakes();
    const first = await render(<SyncCenter config={{}} {...none} />);
    await flush();
    expect(first.container.textContent).not.toContain('Retry Failed');

    const some = fakes({ stats: { failed_count: 2 } });
    const onRefreshAttempts = vi.fn();
    const { container } = await render(<SyncCenter config={{}} onRefreshAttempts={onRefreshAttempts} {...some} />);
    await flush();
    await click(buttonByText(container, '🔄 Retry Failed (2)'));
    await flush();
    expect(some.engine.resetFailedQueue).toHaveBeenCalledTimes(1);
    expect(some.engine.getSyncStats).toHaveBeenCalledTimes(2);
    expect(onRefreshAttempts).toHaveBeenCalled();
  });

  it('shows a refused run as a failed result', async () => {
    const f = fakes();
    const onSyncNow = vi.fn(async () => { throw new Error('A synchronization is already in progress.'); });
    const { container } = await render(<SyncCenter config={{}} onSyncNow={onSyncNow} {...f} />);
    await click(buttonByText(container, 'Sync Now 🔄'));
    await flush();
    expect(getByRole(container, 'alert', { name: 'Last synchronization result' }).textContent).toContain('A synchronization is already in progress.');
    expect(onSyncNow.mock.calls[0][0].isBackground).toBe(false);
  });

  it('timed runs follow the chosen interval and skip a tick while a run is going', async () => {
    vi.useFakeTimers();
    const f = fakes();
    let finish;
    const onSyncNow = vi.fn(() => new Promise((resolve) => { finish = resolve; }));
    const { container } = await render(<SyncCenter config={{}} onSyncNow={onSyncNow} {...f} />);
    await click(getByRole(container, 'tab', { name: 'Sync Settings & Automation' }));
    await click(container.querySelector('input[type="checkbox"]'));
    const advance = (ms) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });

    await advance(179000);
    expect(onSyncNow).toHaveBeenCalledTimes(0);
    await advance(1000);
    expect(onSyncNow).toHaveBeenCalledTimes(1);
    expect(onSyncNow.mock.calls[0][0].isBackground).toBe(true);
    await advance(400000);
    expect(onSyncNow).toHaveBeenCalledTimes(1);
    await act(async () => { finish({ success: true, message: 'ok' }); });

    const select = container.querySelector('select');
    await act(async () => {
      select.value = '60';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await advance(60000);
    expect(onSyncNow).toHaveBeenCalledTimes(2);
  });
});
