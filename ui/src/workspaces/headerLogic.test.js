import { describe, expect, it } from 'vitest';
import {
  adminMenuLayout,
  displayName,
  globalSearch,
  roleLabel,
  searchPlaceholder,
  syncButtonFace,
  teacherMenuLayout,
  widthClasses,
} from './headerLogic.js';

const keys = (width, open) => adminMenuLayout(width, open).map((i) => i.key);

describe('administrator menu by width class', () => {
  it.each([
    [1280, null, ['home', 'exams', 'students', 'results', 'sync_center', 'system', 'help']],
    [1180, null, ['home', 'exams', 'students', 'results', 'sync_center', 'system', 'help']],
    [1179, null, ['home', 'exams', 'students', 'results', 'more']],
    [1000, null, ['home', 'exams', 'students', 'results', 'more']],
    [999, null, ['home', 'exams', 'more']],
    [999, 'more', ['home', 'exams', 'students', 'results', 'more']],
    [950, 'system', ['home', 'exams', 'more']],
  ])('width %i, open menu %s', (width, open, expected) => {
    expect(keys(width, open)).toEqual(expected);
  });

  it('"More" takes over the active tabs, and the academic records when narrow', () => {
    const compact = adminMenuLayout(1100).find((i) => i.key === 'more');
    expect(compact.tabs).toEqual(['sync', 'deployment', 'terminal', 'activity', 'settings', 'instructions']);
    expect(compact.academicRecords).toBe(false);
    const narrow = adminMenuLayout(950).find((i) => i.key === 'more');
    expect(narrow.tabs).toContain('export_usb');
    expect(narrow.academicRecords).toBe(true);
  });

  it.each([
    [1180, { compact: false, narrow: false, tiny: false }],
    [1179, { compact: true, narrow: false, tiny: false }],
    [999, { compact: true, narrow: true, tiny: false }],
    [879, { compact: true, narrow: true, tiny: true }],
  ])('width classes at %i', (width, expected) => {
    expect(widthClasses(width)).toEqual(expected);
  });
});

describe('invigilator menu by width class', () => {
  it.each([
    [1366, false],
    [1180, false],
    [1179, true],
    [1024, true],
    [900, true],
  ])('width %i: Students, results and help under "More": %s', (width, more) => {
    const layout = teacherMenuLayout(width);
    expect(layout.more).toBe(more);
    expect(layout.items.map((i) => i.title)).toEqual(['Students', 'AI Marking & Results', 'Help Guide']);
  });
});

describe('names', () => {
  it.each([
    ['admin', 'Ada Obi', 'Ada Obi'],
    ['admin', 'The Principal', 'Admin'],
    ['teacher', 'PRINCIPAL Eze', 'Invigilator'],
    ['student', '   ', 'Candidate'],
    ['teacher', undefined, 'Invigilator'],
  ])('display name for %s / %j', (role, name, expected) => {
    expect(displayName(role, name)).toBe(expected);
  });

  it.each([
    ['admin', 'School Administrator', 'Admin'],
    ['admin', 'Principal Admin', 'Admin'],
    ['teacher', 'School Administrator', 'School Administrator'],
    ['student', 'Roll: A/12', 'Roll: A/12'],
    ['student', '', 'Candidate'],
    ['teacher', 'vice principal', 'Invigilator'],
    ['admin', undefined, 'User'],
  ])('role label for %s / %j', (role, label, expected) => {
    expect(roleLabel(role, label)).toBe(expected);
  });
});

describe('search placeholder', () => {
  it.each([
    ['admin', 'exams', 'Search examinations by title or subject...'],
    ['admin', 'students', 'Search students by name or roll number...'],
    ['admin', 'attempts_tab', 'Search candidate results & scores...'],
    ['admin', 'sync', 'Search students, examinations, results... (Ctrl+K)'],
    ['teacher', 'monitoring', 'Search candidates in live monitoring roster...'],
    ['teacher', 'students', 'Search students directory...'],
    ['teacher', 'instructions', 'Search assessments & candidate results...'],
    ['student', 'exam_list', 'Search available examinations...'],
  ])('%s on %s', (role, tab, expected) => {
    expect(searchPlaceholder(role, tab)).toBe(expected);
  });
});

describe('global search', () => {
  const exams = Array.from({ length: 6 }, (_, i) => ({ id: i + 1, title: `Maths ${i + 1}`, subject_name: 'Mathematics' }));
  exams.push({ id: 99, title: 'Biology', subject_name: 'USB Science' });
  const students = [
    { id: 1, first_name: 'Usba', last_name: 'Nnamdi', roll_number: 'R1' },
    { id: 2, name: 'Chika Maths', roll_number: 'R2' },
    { id: 3, first_name: 'Bola', last_name: 'Ade', roll_number: 'usb-7' },
  ];
  const searchData = { exams, students };
  const run = (role, tab, text) => globalSearch({ role, tab, text, searchData });

  it('limits exams and candidates to 4 and tools to 3, in list order', () => {
    const result = run('admin', 'dashboard', 'maths');
    expect(result.exams.map((e) => e.id)).toEqual([1, 2, 3, 4]);
    expect(result.students.map((s) => s.id)).toEqual([2]);
    expect(run('admin', 'dashboard', 's').tools).toHaveLength(3);
  });

  it('matches tools by label and by keyword, administrators only', () => {
    const usb = run('admin', 'dashboard', 'usb');
    expect(usb.tools.map((t) => t.label)).toEqual(['USB Result Export']);
    expect(usb.exams.map((e) => e.id)).toEqual([99]);
    expect(usb.students.map((s) => s.id)).toEqual([1, 3]);
    expect(run('admin', 'sync', 'blur').tools.map((t) => t.tab)).toEqual(['activity']);
    expect(run('teacher', 'attempts_tab', 'blur').tools).toEqual([]);
  });

  it.each([
    ['admin', 'exams', 'maths'],
    ['admin', 'students', 'maths'],
    ['teacher', 'monitoring', 'maths'],
    ['teacher', 'students', 'maths'],
    ['student', 'exam_list', 'maths'],
    ['admin', 'dashboard', '   '],
    ['admin', 'dashboard', ''],
  ])('shows no dropdown for %s on %s with %j', (role, tab, text) => {
    expect(run(role, tab, text)).toBeNull();
  });

  it('answers empty groups when nothing matches', () => {
    expect(run('teacher', 'instructions', 'zzz')).toEqual({ exams: [], students: [], tools: [] });
  });
});

describe('sync button', () => {
  it.each([
    [{ state: 'idle', isOnline: true, tiny: false, unsyncedCount: 3 }, 'Sync Now', false, 3, 'Synchronize local data with Tavrin cloud'],
    [{ state: 'idle', isOnline: true, tiny: true, unsyncedCount: 0 }, 'Sync', false, null, 'Synchronize local data with Tavrin cloud'],
    [{ state: 'idle', isOnline: false, tiny: false, unsyncedCount: 2 }, 'Sync Now', true, 2, 'Cannot sync: Server offline or disconnected'],
    [{ state: 'syncing', isOnline: true, tiny: false, unsyncedCount: 2 }, 'Syncing...', true, null, 'Synchronization in progress...'],
    [{ state: 'success', isOnline: true, tiny: false, unsyncedCount: 2 }, 'Synced', false, null, 'Synchronize local data with Tavrin cloud'],
    [{ state: 'error', isOnline: true, tiny: true, unsyncedCount: 2 }, 'Sync Failed', false, null, 'Synchronize local data with Tavrin cloud'],
  ])('%j', (input, label, disabled, badge, tooltip) => {
    expect(syncButtonFace(input)).toEqual({ label, disabled, badge, tooltip });
  });
});
