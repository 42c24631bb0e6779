import { describe, expect, it, vi } from 'vitest';
import { createResultExportApi } from './resultExportApi.js';
import {
  classOptions, eligibleUuids, examOptions, filterAttempts, formatDateTime, formatFileSize, rowKey, selectionCounts,
  summaryFigures, toggleAllState, toggleOne,
} from './usbExportLogic.js';

const row = (uuid, extra = {}) => ({
  attempt_uuid: uuid, student_id: 1, student_name: 'Ada Obi', roll_number: 'R1', class_name: 'JSS1',
  exam_id: 7, exam_title: 'Maths', subject_name: 'Mathematics', component_type: 'mcq',
  is_synced: false, is_exported: false, ...extra,
});

describe('resultExportApi', () => {
  it('reads swallow failures; the export passes its rejection and sends null for no selection', async () => {
    const invoke = vi.fn(async () => { throw 'DATABASE ERROR: DB conn fail: locked'; });
    const api = createResultExportApi(invoke);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await api.getExportSummary()).toEqual({
      total_completed_attempts: 0, unsynced_attempts: 0, synced_attempts: 0, unique_students_count: 0,
      unique_exams_count: 0, last_export_at: null, exams_breakdown: [],
    });
    expect(await api.getDetailedAttempts()).toEqual([]);
    expect(await api.getPackagesHistory()).toEqual([]);
    await expect(api.revealInExplorer('/x.zip')).resolves.toBeUndefined();
    await expect(api.createPackage('  ', false, [])).rejects.toBe('DATABASE ERROR: DB conn fail: locked');
    expect(invoke).toHaveBeenLastCalledWith('db_create_result_package',
      { targetDirectory: '  ', onlyUnsynced: false, selectedAttemptUuids: null });
    invoke.mockResolvedValueOnce({ success: true });
    await api.createPackage(undefined, undefined, ['a', 'b']);
    expect(invoke).toHaveBeenLastCalledWith('db_create_result_package',
      { targetDirectory: '', onlyUnsynced: false, selectedAttemptUuids: ['a', 'b'] });
    expect(invoke).toHaveBeenCalledWith('reveal_file_in_explorer', { filePath: '/x.zip' });
  });
});

describe('usb export rules', () => {
  const list = [
    row('a'),
    row('b', { is_exported: true, exam_id: 8, exam_title: 'English', class_name: null, component_type: 'ESSAY' }),
    row('c', { is_synced: true, student_name: 'Bayo Ade', roll_number: 'R2', student_id: 2 }),
    row('d', { component_type: '', subject_name: null, class_name: 'JSS2' }),
  ];

  it.each([
    [{}, ['a', 'b', 'c', 'd']],
    [{ exam: '8' }, ['b']],
    [{ className: 'N/A' }, ['b']],
    [{ component: 'essay' }, ['b']],
    [{ component: 'mcq' }, ['a', 'c', 'd']],
    [{ exportStatus: 'ready' }, ['a', 'c', 'd']],
    [{ exportStatus: 'exported' }, ['b']],
    [{ syncStatus: 'unsynced' }, ['a', 'b', 'd']],
    [{ syncStatus: 'synced' }, ['c']],
    [{ search: 'BAYO' }, ['c']],
    [{ search: 'mathem' }, ['a', 'b', 'c']],
    [{ search: '   ' }, ['a', 'b', 'c', 'd']],
    [{ search: ' ada' }, []],
  ])('filters %j', (filters, expected) => {
    expect(filterAttempts(list, filters).map((a) => a.attempt_uuid)).toEqual(expected);
  });

  it('options: exams by first appearance, classes sorted by character code from both sources', () => {
    expect(examOptions(list)).toEqual([{ value: '7', label: 'Maths' }, { value: '8', label: 'English' }]);
    expect(classOptions([{ name: 'b-class' }, { name: '' }, { name: 'JSS1' }], list)).toEqual(['JSS1', 'JSS2', 'b-class']);
  });

  it.each([
    ['everything eligible selected empties', ['a', 'd'], {}, 'Deselect All', []],
    ['a partial selection takes every eligible', ['a'], {}, 'Select Eligible', ['a', 'd']],
    ['no eligible rows in view empties the selection', ['a', 'd'], { exportStatus: 'exported' }, 'Select Eligible', []],
    ['same size but other rows still counts as all', ['a', 'x'], {}, 'Deselect All', []],
  ])('toggle: %s', (_, selected, filters, label, next) => {
    const state = toggleAllState(new Set(selected), filterAttempts(list, filters));
    expect(state.label).toBe(label);
    expect([...state.next]).toEqual(next);
  });

  it('rows that went out cannot be picked', () => {
    const selection = new Set(['a']);
    expect(toggleOne(selection, list[2])).toBe(selection);
    expect(toggleOne(selection, list[1])).toBe(selection);
    expect([...toggleOne(selection, list[0])]).toEqual([]);
    expect([...toggleOne(selection, list[3])]).toEqual(['a', 'd']);
  });

  it('rows without identifier are told apart by their own row', () => {
    // Both halves of a mixed exam stored without identifier: the list names both "att-1-7".
    const halves = [
      row('att-1-7', { attempt_number: 1, started_at: '2025-03-01T09:00:00Z' }),
      row('att-1-7', { attempt_number: 1, started_at: '2025-03-01T09:00:00Z', component_type: 'essay' }),
    ];
    expect(halves.map(rowKey)).toEqual(['att-1-7-mcq-1-2025-03-01T09-00-00Z', 'att-1-7-essay-1-2025-03-01T09-00-00Z']);
    expect(rowKey(list[0])).toBe('a');
    const all = new Set(eligibleUuids(halves));
    expect(all.size).toBe(2);
    const essayOnly = toggleOne(all, halves[0]);
    expect([...essayOnly]).toEqual(['att-1-7-essay-1-2025-03-01T09-00-00Z']);
    expect(selectionCounts(essayOnly, halves)).toEqual({ students: 1, exams: 1 });
    expect(toggleAllState(essayOnly, halves).label).toBe('Select Eligible');
  });

  it('figures come from the summary, else from the list', () => {
    expect(summaryFigures(null, list)).toEqual({ total: 4, ready: 2, exported: 1, synced: 1, students: 2, exams: 2 });
    // A failed summary read has no exported_attempts: that one figure is counted.
    const failed = { total_completed_attempts: 0, unsynced_attempts: 0, synced_attempts: 0, unique_students_count: 0, unique_exams_count: 0 };
    expect(summaryFigures(failed, list).exported).toBe(1);
    expect(summaryFigures(failed, list).total).toBe(0);
  });

  it.each([[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048575, '1024.0 KB'], [1048576, '1.00 MB'], [15728640, '15.00 MB']])(
    'size %i reads %s', (bytes, text) => expect(formatFileSize(bytes)).toBe(text));

  it('times: empty reads Never, rubbish is shown as stored', () => {
    expect(formatDateTime('')).toBe('Never');
    expect(formatDateTime(null)).toBe('Never');
    expect(formatDateTime('not a date')).toBe('not a date');
    expect(formatDateTime('2025-03-01T10:00:00Z')).toMatch(/\d{2}:\d{2}/);
  });
});
