// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';

const toast = { success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn() };
vi.mock('../frame/notices.js', () => ({ toast }));
const { buttonByText, click, render, type } = await import('../testing/render.js');
const { default: OfflineCollectionScreen } = await import('./OfflineCollectionScreen.jsx');
const { CollectionSessionManager, INACTIVITY_TIMEOUT_MS } = await import('./collectionSession.js');

const SUMMARY = {
  total_completed: 3,
  ready_for_export: 1,
  already_exported: 1,
  pending_sync: 2,
  attempts: [
    { attempt_uuid: 'a-1', exam_title: 'Mathematics', class_name: 'JSS 1A', completed_at: '2025-03-01T10:05:00Z', is_exported: false, is_synced: false },
    { attempt_uuid: 'a-2', exam_title: 'Examination', class_name: null, completed_at: null, is_exported: true, is_synced: false },
    { attempt_uuid: 'a-3', exam_title: 'English', class_name: 'JSS 2B', completed_at: '2025-03-01T09:00:00Z', is_exported: false, is_synced: true },
  ],
};
const USB = { path: '/media/exams/USB01', display_name: 'USB Flash Drive (USB01:) - 14.2 GB free', is_removable: true, free_bytes: 1, total_bytes: 2, is_writable: true };
const FIXED = { path: '/srv/data', display_name: 'Local Disk (data:) - 100.0 GB free', is_removable: false, free_bytes: 1, total_bytes: 2, is_writable: true };

function nativeSide(overrides = {}) {
  const answers = {
    db_get_minimal_collection_summary: SUMMARY,
    get_available_removable_drives: [FIXED, USB],
    validate_export_destination: { is_valid: true, is_writable: true, free_bytes: 1e9, message: 'Destination is ready and writable (953.7 MB free).' },
    db_create_result_package: {
      success: true, package_uuid: 'res-0123456789abcdef', filename: 'TAVRIN_RESULT_LAB1_20250301_01234567.zip',
      file_path: '/media/exams/USB01/TAVRIN_RESULT_LAB1_20250301_01234567.zip', file_size: 2048,
      package_checksum: 'ab'.repeat(32), attempts_exported: 1,
    },
    db_clear_collection_session: null,
    ...overrides,
  };
  const invoke = vi.fn(async (command) => {
    const answer = answers[command];
    if (typeof answer === 'string') throw answer;
    return typeof answer === 'function' ? answer() : answer;
  });
  return { invoke, session: new CollectionSessionManager({ invoke, target: window }) };
}

async function show(overrides) {
  const { invoke, session } = nativeSide(overrides);
  const onExit = vi.fn();
  const { container } = await render(
    <OfflineCollectionScreen session={session} onExit={onExit} terminalIdentity={{ terminal_label: 'Lab 1' }} schoolData={{ school: { name: 'Hillcrest' } }} />,
  );
  await act(async () => { await vi.advanceTimersByTimeAsync(0); });
  const exportButton = () => buttonByText(container, 'Export Results to USB') ?? buttonByText(container, 'Packaging');
  const calls = (name) => invoke.mock.calls.filter(([c]) => c === name);
  return { container, session, invoke, onExit, exportButton, calls, text: () => container.textContent };
}

beforeEach(() => {
  vi.useFakeTimers();
  Object.values(toast).forEach((f) => f.mockReset());
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('OfflineCollectionScreen', () => {
  it('shows counts, the minimal records and the removable drive preselected', async () => {
    const ui = await show();
    expect(ui.text()).toContain('Workstation: Lab 1 • School: Hillcrest');
    const counters = [...ui.container.querySelectorAll('.collection-counter-value')].map((c) => c.textContent);
    expect(counters).toEqual(['1', '1', '2', '3']);
    const rows = [...ui.container.querySelectorAll('tbody tr')].map((r) => [...r.cells].map((c) => c.textContent));
    expect(rows[1]).toEqual(['Examination', 'All Classes', 'N/A', 'Exported to USB', 'Unsynced']);
    expect(rows[2][4]).toBe('Synced');
    const checked = ui.container.querySelector('input[name="collection-drive"]:checked');
    expect(checked.parentElement.textContent).toContain('USB Flash Drive (USB01:) - 14.2 GB free (Removable USB)');
  });

  it('exports to the chosen drive, shows the archive path and checksum, and offers no file-manager reveal', async () => {
    const ui = await show();
    await click(ui.exportButton());
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    expect(ui.calls('validate_export_destination')[0][1]).toEqual({ targetPath: '/media/exams/USB01' });
    expect(ui.calls('db_create_result_package')[0][1]).toEqual({ targetDirectory: '/media/exams/USB01', onlyUnsynced: true, selectedAttemptUuids: null });
    expect(toast.success).toHaveBeenCalledWith('Exported 1 examination attempt(s) to USB package.');
    expect(ui.text()).toContain('/media/exams/USB01/TAVRIN_RESULT_LAB1_20250301_01234567.zip');
    expect(ui.text()).toContain('abababababababab...');
    expect(ui.text()).toContain('2.0 KB');
    expect(ui.text()).not.toMatch(/Explorer|Open folder|Reveal/i);
    expect(ui.invoke.mock.calls.some(([c]) => c === 'reveal_file_in_explorer')).toBe(false);
    expect(ui.calls('db_get_minimal_collection_summary')).toHaveLength(2);
  });

  it('nothing ready: export disabled for unexported only, enabled for all; a refusal shows the native text', async () => {
    const ui = await show({
      db_get_minimal_collection_summary: { ...SUMMARY, ready_for_export: 0 },
      db_create_result_package: 'No completed attempts are waiting for export.',
    });
    expect(ui.exportButton().disabled).toBe(true);
    await click(ui.container.querySelectorAll('input[name="collection-scope"]')[1]);
    expect(ui.exportButton().disabled).toBe(false);
    await click(ui.exportButton());
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    expect(ui.calls('db_create_result_package')[0][1].onlyUnsynced).toBe(false);
    expect(toast.error).toHaveBeenCalledWith('No completed attempts are waiting for export.');
  });

  it('a destination outside the listed drives, or one the check refuses, stops before any export', async () => {
    const ui = await show({
      validate_export_destination: { is_valid: true, is_writable: false, free_bytes: 0, message: 'Insufficient storage space on selected drive (less than 5 MB available).' },
    });
    await click(buttonByText(ui.container, 'Custom Path...'));
    const field = ui.container.querySelector('input[aria-label="Destination folder"]');
    await type(field, '/home/teacher');
    await click(ui.exportButton());
    expect(ui.calls('validate_export_destination')).toHaveLength(0);
    expect(ui.container.querySelector('[role="alert"]').textContent).toContain('detected drive');

    await type(field, '/media/exams/USB01/Term2');
    await click(ui.exportButton());
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    const message = 'Insufficient storage space on selected drive (less than 5 MB available).';
    expect(ui.container.querySelector('[role="alert"]').textContent).toBe(`⚠️ ${message}`);
    expect(toast.error).toHaveBeenCalledWith(message);
    expect(ui.calls('db_create_result_package')).toHaveLength(0);
  });

  it('without drives the path field shows and an empty path exports to the default folder', async () => {
    const ui = await show({ get_available_removable_drives: [] });
    expect(ui.container.querySelector('input[aria-label="Destination folder"]')).not.toBeNull();
    expect(buttonByText(ui.container, 'Select Detected Drive')).toBeNull();
    await click(ui.exportButton());
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    expect(ui.calls('db_create_result_package')[0][1].targetDirectory).toBe('');
  });

  it('closes itself after 300 s without activity and clears the native session', async () => {
    const ui = await show();
    act(() => ui.session.setSession('col-0123'));
    await act(async () => { await vi.advanceTimersByTimeAsync(INACTIVITY_TIMEOUT_MS - 1000); });
    window.dispatchEvent(new Event('mousemove'));
    await act(async () => { await vi.advanceTimersByTimeAsync(INACTIVITY_TIMEOUT_MS - 1000); });
    expect(ui.onExit).not.toHaveBeenCalled();
    await act(async () => { await vi.advanceTimersByTimeAsync(1000); });
    expect(toast.warning).toHaveBeenCalledWith('Collection session expired due to inactivity.');
    expect(ui.onExit).toHaveBeenCalledTimes(1);
    expect(ui.calls('db_clear_collection_session')).toHaveLength(1);
  });

  it('the exit button ends the session and leaves without the expiry notice', async () => {
    const ui = await show();
    act(() => ui.session.setSession('col-0123'));
    await click(buttonByText(ui.container, 'Exit & Back to Login'));
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    expect(ui.onExit).toHaveBeenCalledTimes(1);
    expect(ui.session.hasSession()).toBe(false);
    expect(ui.calls('db_clear_collection_session')).toHaveLength(1);
    expect(toast.warning).not.toHaveBeenCalled();
  });
});
