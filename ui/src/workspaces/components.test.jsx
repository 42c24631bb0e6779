// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { sanitizeMarkup } from './RichText.jsx';
import QuestionBankPreview from './QuestionBankPreview.jsx';
import DesktopHeader from './DesktopHeader.jsx';
import ExamDetailsModal from './ExamDetailsModal.jsx';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let container;
let root;
beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.useRealTimers();
});
const render = (component, props) => act(() => root.render(createElement(component, props)));
const button = (text) => [...container.querySelectorAll('button')].find((b) => b.textContent.includes(text));

describe('question markup', () => {
  it.each([
    ['<p>Hi<script>window.ran = 1</script></p>', '<p>Hi</p>'],
    ['<img src="x" onerror="window.ran = 1">', '<img src="x">'],
    ['<a href="javascript:alert(1)">go</a>', '<a>go</a>'],
    ['<iframe src="https://x"></iframe><object data="y"></object>b', 'b'],
    ['<b>x<sup>2</sup></b>', '<b>x<sup>2</sup></b>'],
  ])('%s', (markup, clean) => {
    expect(sanitizeMarkup(markup)).toBe(clean);
  });

  it('shows a question with a script and onerror without running either', () => {
    window.ran = 0;
    render(QuestionBankPreview, {
      isOpen: true,
      exam: { title: 'Biology', subject_name: 'Bio', status: 'active' },
      mcqQuestions: [
        { id: 1, question: '<p>Cell?</p><img src="x" onerror="window.ran=1"><script>window.ran=2</script>', options: ['Nucleus', 'Wall'], correct_answer: 'a' },
      ],
    });
    expect(container.querySelector('script')).toBeNull();
    expect(container.querySelector('[onerror]')).toBeNull();
    expect(container.textContent).toContain('Cell?');
    expect(window.ran).toBe(0);
    const correct = container.querySelector('.ws-option.correct');
    expect(correct.textContent).toContain('Nucleus');
    expect(correct.textContent).toContain('✓ Correct Answer');
  });

  it('collapses a long bank until a card is clicked', () => {
    const mcqQuestions = Array.from({ length: 16 }, (_, i) => ({ id: i + 1, question: `Question ${i + 1}`, options: ['a', 'b'] }));
    render(QuestionBankPreview, { isOpen: true, exam: { title: 'Long' }, mcqQuestions });
    expect(container.querySelectorAll('.ws-qcard-body')).toHaveLength(0);
    act(() => container.querySelector('[data-question="Q3"] .ws-qcard-head').click());
    expect(container.querySelectorAll('.ws-qcard-body')).toHaveLength(1);
    act(() => container.querySelector('[data-question="Q5"] .ws-qcard-head').click());
    const open = [...container.querySelectorAll('.ws-qcard')].filter((c) => c.querySelector('.ws-qcard-body'));
    expect(open.map((c) => c.dataset.question)).toEqual(['Q5']);
    expect(container.textContent).toContain('Showing 16 of 16 questions • Total marks: 16');
  });
});

describe('desktop header', () => {
  it('shows "Sync Failed" for three seconds, then the idle face with its badge', async () => {
    vi.useFakeTimers();
    let reject;
    const onSyncNow = () => new Promise((_resolve, fail) => { reject = fail; });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(DesktopHeader, { role: 'admin', activeTab: 'dashboard', isOnline: true, onSyncNow, unsyncedCount: 2, userName: 'Ada' });
    expect(button('Sync Now').textContent).toContain('2');
    act(() => button('Sync Now').click());
    expect(button('Syncing...').disabled).toBe(true);
    await act(async () => reject(new Error('offline')));
    expect(button('Sync Failed').textContent).not.toContain('2');
    expect(errors).toHaveBeenCalledWith('Desktop header sync failed:', expect.any(Error));
    act(() => vi.advanceTimersByTime(2999));
    expect(button('Sync Failed')).toBeDefined();
    act(() => vi.advanceTimersByTime(1));
    expect(button('Sync Now').textContent).toContain('2');
    errors.mockRestore();
  });

  it('opens the global search on focus and jumps with a tool', () => {
    const onNavigate = vi.fn();
    const props = { role: 'admin', activeTab: 'dashboard', isOnline: false, onNavigate, searchValue: 'usb', searchData: { exams: [], students: [] } };
    render(DesktopHeader, props);
    const input = container.querySelector('input[aria-label="Desktop application search"]');
    expect(container.querySelector('.desktop-global-search-dropdown')).toBeNull();
    act(() => input.focus());
    expect(container.querySelector('.desktop-global-search-dropdown').textContent).toContain('Application Tools');
    act(() => button('USB Result Export').click());
    expect(onNavigate).toHaveBeenCalledWith('export_usb');
    expect(container.querySelector('.desktop-global-search-dropdown')).toBeNull();
  });

  it('moves the focus to the search field on Ctrl+K, and "/" only outside text fields', () => {
    render(DesktopHeader, { role: 'teacher', activeTab: 'monitoring', isOnline: true });
    const input = container.querySelector('input[aria-label="Desktop application search"]');
    const other = document.createElement('input');
    document.body.appendChild(other);
    other.focus();
    const slash = new KeyboardEvent('keydown', { key: '/', bubbles: true, cancelable: true });
    other.dispatchEvent(slash);
    expect(document.activeElement).toBe(other);
    expect(slash.defaultPrevented).toBe(false);
    act(() => { other.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true })); });
    expect(document.activeElement).toBe(input);
    other.remove();
  });
});

describe('desktop header keys and clicks', () => {
  const menuOpen = () => container.querySelector('.desktop-dropdown-menu') !== null;
  const search = () => container.querySelector('input[aria-label="Desktop application search"]');

  it('"/" outside a text field moves the focus to the search field', () => {
    render(DesktopHeader, { role: 'admin', activeTab: 'dashboard', isOnline: true });
    document.body.focus();
    const slash = new KeyboardEvent('keydown', { key: '/', bubbles: true, cancelable: true });
    act(() => { document.body.dispatchEvent(slash); });
    expect(slash.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(search());
  });

  it.each([
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
    ['a press outside the header', () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
  ])('%s closes the open menu and the search dropdown, keeping the text', (_name, close) => {
    const props = { role: 'admin', activeTab: 'dashboard', isOnline: true, userName: 'Ada', searchValue: 'usb', onSearchChange: () => {}, searchData: { exams: [], students: [] } };
    render(DesktopHeader, props);
    act(() => button('Ada').click());
    expect(menuOpen()).toBe(true);
    act(() => search().focus());
    expect(container.querySelector('.desktop-global-search-dropdown')).not.toBeNull();
    act(close);
    expect(menuOpen()).toBe(false);
    expect(container.querySelector('.desktop-global-search-dropdown')).toBeNull();
    expect(search().value).toBe('usb');
  });

  it('opening one menu closes the other, and the logout entry signs out at once', () => {
    const onLogout = vi.fn();
    render(DesktopHeader, { role: 'teacher', activeTab: 'monitoring', isOnline: true, userName: 'Tola', onLogout, teacherExams: [{ id: 1, title: 'Maths' }], selectedExamId: 1 });
    act(() => button('Maths').click());
    expect(container.textContent).toContain('Assigned Examination Feeds');
    act(() => button('Tola').click());
    expect(container.textContent).not.toContain('Assigned Examination Feeds');
    expect(container.querySelectorAll('.desktop-dropdown-menu')).toHaveLength(1);
    act(() => button('Log Out Session').click());
    expect(onLogout).toHaveBeenCalledTimes(1);
    expect(container.querySelector('.desktop-dropdown-menu')).toBeNull();
  });
});

describe('question browser', () => {
  const exam = { title: 'Quiz', subject_name: 'Science', status: 'closed' };

  it('shows a one-option question as fill-in-the-blank, and hides its key on request', () => {
    render(QuestionBankPreview, { isOpen: true, exam, mcqQuestions: [{ id: 1, question: 'Is water wet?', options: ['True'], correct_answer: 'True' }] });
    const card = () => container.querySelector('[data-question="Q1"]');
    expect(card().textContent).toContain('Fill-in-the-Blank');
    expect(card().textContent).toContain('Expected Answer Input: “True”');
    expect(card().textContent).toContain('Accepted variants: True');
    expect(container.textContent).toContain('STAFF PREVIEW MODE:');
    act(() => button('Keys Visible').click());
    expect(card().textContent).toContain('[Candidate types answer into text box]');
    expect(card().textContent).not.toContain('Expected Answer Input');
    expect(container.textContent).not.toContain('STAFF PREVIEW MODE:');
    expect(button('Hide Keys')).toBeDefined();
  });

  it('"Reset All Filters" brings the items back and leaves the keys hidden', () => {
    render(QuestionBankPreview, { isOpen: true, exam, mcqQuestions: [{ id: 1, question: 'Capital?', options: ['Abuja', 'Kano'], correct_answer: 'a' }] });
    act(() => button('Keys Visible').click());
    const input = container.querySelector('input[aria-label="Search questions"]');
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'zzz');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(container.textContent).toContain('No questions match your current filters');
    expect(container.textContent).toContain('Showing 0 of 1 questions');
    act(() => button('Reset All Filters').click());
    expect(container.querySelector('[data-question="Q1"]')).not.toBeNull();
    expect(input.value).toBe('');
    expect(button('Hide Keys')).toBeDefined();
  });

  it('shows the empty state without preview buttons for an exam with no questions', () => {
    render(QuestionBankPreview, { isOpen: true, exam, essayQuestions: [{ id: 5, parent_id: 99, question: 'orphan' }], onLaunchPreviewExam: () => {} });
    expect(container.textContent).toContain('No Questions Available for this Examination');
    expect(container.textContent).toContain('Showing 0 of 0 questions • Total marks: 0');
    expect(container.textContent).toContain('● Closed');
    expect(button('Staff Preview')).toBeUndefined();
    expect(button('Launch Staff Preview')).toBeUndefined();
  });
});

describe('exam details sheet', () => {
  it('offers the question browser but no preview for an exam without questions, and closes on the backdrop only', () => {
    const onClose = vi.fn();
    const onOpenQuestionBrowser = vi.fn();
    const exam = { id: 4, title: 'Empty', subject_name: 'Maths', duration: 30 };
    render(ExamDetailsModal, { isOpen: true, exam, onClose, onOpenQuestionBrowser, onLaunchPreviewExam: () => {} });
    expect(container.textContent).toContain('MISSING QUESTIONS');
    expect(container.textContent).toContain('Action Required:');
    expect(button('Staff Preview Player')).toBeUndefined();
    act(() => container.querySelector('.ws-sheet').click());
    expect(onClose).not.toHaveBeenCalled();
    act(() => container.querySelector('.ws-sheet-overlay').click());
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => button('Browse Questions (0)').click());
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(onOpenQuestionBrowser).toHaveBeenCalledWith(exam);
  });
});
