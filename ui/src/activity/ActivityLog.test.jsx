// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { buttonByText, click, flush, getByRole, render, textOf } from '../testing/render.js';

const native = vi.fn();
vi.mock('../frame/commands.js', () => ({ invokeCommand: (...args) => native(...args), toAssetUrl: (p) => p, listenEvent: () => () => {} }));
const { default: ActivityLog } = await import('./ActivityLog.jsx');

describe('activity tab', () => {
  it('loads the batches once, and a refresh reloads the attempts before the batches', async () => {
    const order = [];
    let batches = [{ id: 1, batch_uuid: 'b-1', direction: 'upload', status: 'completed', started_at: '2026-01-01T10:00:00Z', items_accepted: 1 }];
    native.mockImplementation(async (command) => {
      order.push(command);
      return JSON.stringify(batches);
    });
    const onRefresh = vi.fn(async () => { order.push('attempts'); });
    const attempts = [{ student_id: 1, exam_id: 9, started_at: '2026-01-01T09:00:00Z', completed_at: '2026-01-01T09:30:00Z', behavior: { tab_switch_count: 1 } }];
    await render(<ActivityLog attempts={attempts} exams={[]} students={[]} onRefresh={onRefresh} />);
    await flush();
    const list = getByRole(document.body, 'list', { name: 'Activity entries' });
    expect([...list.querySelectorAll('li strong')].map((s) => s.textContent)).toEqual([
      'Cloud Sync Session (UPLOAD)', 'Student #1 completed Exam #9', 'Proctoring Alert: Student #1',
    ]);
    expect(buttonByText(document.body, 'All Activity (3)')).not.toBeNull();

    batches = [...batches, { id: 2, batch_uuid: 'b-2', direction: 'upload', status: 'failed', started_at: '2026-01-02T10:00:00Z' }];
    await click(buttonByText(document.body, 'Refresh Logs'));
    await flush();
    expect(order).toEqual(['db_get_sync_batches', 'attempts', 'db_get_sync_batches']);
    await click(buttonByText(document.body, 'Sync Batches'));
    expect(textOf(getByRole(document.body, 'list', { name: 'Activity entries' }))).toMatch(/FAILED.*COMPLETED/s);
    await click(buttonByText(document.body, 'Proctoring Flags'));
    await click(buttonByText(document.body, 'Submissions'));
    expect(getByRole(document.body, 'list', { name: 'Activity entries' }).querySelectorAll('li')).toHaveLength(1);
  });

  it('asks the engine for the latest 50 batches, and shows the attempts when the batches cannot be read', async () => {
    native.mockReset();
    native.mockImplementation(async () => { throw 'DATABASE ERROR: locked'; });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const attempts = [{ student_id: 1, exam_id: 9, started_at: '2026-01-01T09:00:00Z', completed_at: '2026-01-01T09:30:00Z' }];
    await render(<ActivityLog attempts={attempts} exams={[]} students={[]} />);
    await flush();
    expect(native.mock.calls).toEqual([['db_get_sync_batches', { limit: 50 }]]);
    expect(logged).toHaveBeenCalledWith('Failed to load sync batches:', 'DATABASE ERROR: locked');
    const list = getByRole(document.body, 'list', { name: 'Activity entries' });
    expect([...list.querySelectorAll('li strong')].map((s) => s.textContent)).toEqual(['Student #1 completed Exam #9']);
    logged.mockRestore();
  });
});
