// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import UsbExportCenter from './UsbExportCenter.jsx';
import { rowKey } from './usbExportLogic.js';
import {
  buttonByText, click, flush, getByRole, getByText, queryByText, render, type,
} from '../testing/render.js';

const attempt = (uuid, extra = {}) => ({
  attempt_uuid: uuid, student_id: 1, student_name: 'Ada Obi', roll_number: 'R1', class_name: 'JSS1',
  exam_id: 7, exam_title: 'Maths', subject_name: 'Mathematics', component_type: 'mcq', attempt_number: 1,
  started_at: '2025-03-01T09:00:00Z', completed_at: '2025-03-01T10:00:00Z', answers_count: 3,
  cheat_status: 'cleared', is_synced: false, is_exported: false, ...extra,
});

function fakeApi(attempts) {
  let list = attempts;
  const history = [];
  return {
    getExportSummary: vi.fn(async () => ({
      total_completed_attempts: list.length, unsynced_attempts: list.filter((a) => !a.is_synced && !a.is_exported).length,
      synced_attempts: 0, unique_students_count: 2, unique_exams_count: 1, last_export_at: null, exams_breakdown: [],
      exported_attempts: list.filter((a) => a.is_exported).length,
    })),
    getDetailedAttempts: vi.fn(async () => list),
    getPackagesHistory: vi.fn(async () => history),
    revealInExplorer: vi.fn(async () => {}),
    createPackage: vi.fn(async (dir, only, uuids) => {
      list = list.map((a) => (uuids.includes(rowKey(a)) ? { ...a, is_exported: true } : a));
      history.unshift({ id: 1, filename: 'TAVRIN_RESULT_Lab1_20250301_0123abcd.zip', file_path: '/m/x.zip', file_size: 1536,
        attempts_count: uuids.length, students_count: 1, exams_count: 1, exported_at: '', package_checksum: 'f'.repeat(64) });
      return { message: `Successfully exported ${uuids.length} examination attempt(s) to TAVRIN_RESULT_Lab1_20250301_0123abcd.zip`,
        attempts_exported: uuids.length, exams_count: 1, students_count: 1, filename: 'TAVRIN_RESULT_Lab1_20250301_0123abcd.zip',
        file_size: 1536, file_path: '/m/x.zip', package_checksum: 'f'.repeat(64) };
    }),
  };
}

const identity = { getTerminalIdentity: async () => ({ terminal_label: 'Lab 1' }) };
const rows = () => [...document.querySelectorAll('tbody tr')].filter((tr) => tr.closest('.usb-table'));
const counter = () => document.querySelector('[data-testid="selection-counter"]').textContent;

async function mount(attempts) {
  const api = fakeApi(attempts);
  await render(<UsbExportCenter api={api} identityService={identity} classesList={[{ name: 'JSS3' }]} />);
  await flush();
  return api;
}

describe('UsbExportCenter', () => {
  const list = [
    attempt('a'),
    attempt('b', { student_id: 2, student_name: 'Bayo Ade' }),
    attempt('s', { is_synced: true, student_name: 'Synced One' }),
    attempt('e', { is_exported: true, student_name: 'Gone Already' }),
  ];

  it('selects every eligible attempt at first; rows that went out cannot be picked', async () => {
    await mount(list);
    expect(counter()).toBe('2 of 4 selected');
    expect(getByText(document.body, 'Station: Lab 1')).toBeTruthy();
    const [, , synced, exported] = rows();
    await click(synced);
    await click(synced.querySelector('input'));
    await click(exported);
    expect(counter()).toBe('2 of 4 selected');
    expect(synced.querySelector('input').disabled).toBe(true);
    expect(synced.querySelector('input').title).toBe('This result has already been synchronized online and cannot be exported to USB.');
    expect(exported.textContent).toContain('✓ Exported to USB');
    expect(exported.textContent).toContain('💾 Exported (Offline)');

    await click(rows()[0]);
    expect(counter()).toBe('1 of 4 selected');
    expect(buttonByText(document.body, 'Select Eligible')).toBeTruthy();
    await click(buttonByText(document.body, 'Select Eligible'));
    expect(counter()).toBe('2 of 4 selected');
    await click(buttonByText(document.body, 'Deselect All'));
    expect(counter()).toBe('0 of 4 selected');
    expect(buttonByText(document.body, '💾 Export Selected (0)').disabled).toBe(true);
    await click(buttonByText(document.body, '⚡ Select Ready Only'));
    expect(counter()).toBe('2 of 4 selected');

    // Only exported rows in view: the full selection stays, the toggle offers to select and
    // pressing it empties the selection (nothing eligible in view).
    const status = getByRole(document.body, 'combobox', { name: 'Export Status' });
    await type(status, 'exported');
    await flush();
    status.dispatchEvent(new Event('change', { bubbles: true }));
    await flush();
    expect(counter()).toBe('2 of 1 selected');
    expect(document.querySelector('thead input').disabled).toBe(true);
    await click(buttonByText(document.body, 'Select Eligible'));
    expect(counter()).toBe('0 of 1 selected');
  });

  it('exports the selection after confirmation, shows the outcome and reloads', async () => {
    const api = await mount(list);
    await type(getByRole(document.body, 'textbox', { name: 'Custom Destination' }), '   ');
    await click(buttonByText(document.body, '💾 Export Selected (2)'));
    const dialog = getByRole(document.body, 'dialog', { name: 'Export Examination Results?' });
    expect(dialog.textContent).toContain('2 attempt(s)');
    expect(dialog.textContent).toContain('2 student(s)');
    expect(dialog.textContent).toContain('1 assessment(s)');
    expect(dialog.textContent).toContain('Destination:application data/exports');
    expect(dialog.textContent).not.toMatch(/Encrypt|tamper-proof/);
    await click(buttonByText(dialog, '🚀 Generate Export Package'));
    await flush();

    expect(api.createPackage).toHaveBeenCalledWith('   ', false, ['a', 'b']);
    expect(getByRole(document.body, 'heading', { name: 'Successfully exported 2 examination attempt(s)' })).toBeTruthy();
    expect(document.querySelector('[data-testid="outcome-checksum"]').textContent).toBe('f'.repeat(64));
    expect(getByText(document.body, 'Exported 2 attempt(s) across 1 exam(s) for 1 student(s).')).toBeTruthy();
    expect(api.getDetailedAttempts).toHaveBeenCalledTimes(2);
    expect(counter()).toBe('0 of 4 selected');
    expect(getByText(document.body, '1 Record(s)')).toBeTruthy();
    expect(getByText(document.body, 'Never')).toBeTruthy(); // history row without export time
    expect(getByText(document.body, '1.5 KB')).toBeTruthy();
    await click(buttonByText(document.body, '📂 Show in Folder'));
    expect(api.revealInExplorer).toHaveBeenCalledWith('/m/x.zip');
  });

  it('a refused export shows the native text and keeps the selection', async () => {
    const api = await mount(list);
    api.createPackage.mockRejectedValueOnce('No eligible pending examination attempts to export. The selected attempt(s) have already been synchronized online or exported to USB.');
    await click(buttonByText(document.body, '💾 Export Selected (2)'));
    await click(buttonByText(document.body, '🚀 Generate Export Package'));
    await flush();
    expect(getByRole(document.body, 'alert').textContent).toContain('No eligible pending examination attempts to export.');
    expect(counter()).toBe('2 of 4 selected');
    await click(buttonByText(getByRole(document.body, 'alert'), '✕'));
    expect(queryByText(document.body, 'No eligible pending')).toBeNull();
  });

  it('two rows without identifier of one candidate and exam tick, count and export one by one', async () => {
    const halves = [
      attempt('att-1-7', { component_type: 'mcq' }),
      attempt('att-1-7', { component_type: 'essay', completed_at: '2025-03-01T10:30:00Z' }),
    ];
    const api = await mount(halves);
    expect(rows()).toHaveLength(2);
    expect(counter()).toBe('2 of 2 selected');
    await click(rows()[0]);
    expect(counter()).toBe('1 of 2 selected');
    expect(rows()[0].querySelector('input').checked).toBe(false);
    expect(rows()[1].querySelector('input').checked).toBe(true);
    await click(buttonByText(document.body, '💾 Export Selected (1)'));
    await click(buttonByText(document.body, '🚀 Generate Export Package'));
    await flush();
    expect(api.createPackage).toHaveBeenCalledWith('', false, ['att-1-7-essay-1-2025-03-01T09-00-00Z']);
    expect(rows()[0].textContent).toContain('⚡ Ready for Export');
    expect(rows()[1].textContent).toContain('✓ Exported to USB');
  });

  it('empty list and filters that hide everything say which it is', async () => {
    await mount([]);
    expect(getByText(document.body, 'No completed results found')).toBeTruthy();
    await mount(list);
    await type(getByRole(document.body, 'textbox', { name: 'Search Examinee' }), 'nobody');
    expect(getByText(document.body, 'No examination attempts match your current search and filter criteria.')).toBeTruthy();
    await click(buttonByText(document.body, 'Clear Filters'));
    expect(rows()).toHaveLength(4);
  });
});
