// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import { buttonByText, click, getByRole, press, queryByRole, render, type } from '../testing/render.js';
import { sanitizeMarkup } from '../frame/RichText.jsx';
import QuestionBankPreview from './QuestionBankPreview.jsx';
import DesktopHeader from './DesktopHeader.jsx';
import ExamDetailsModal from './ExamDetailsModal.jsx';
import StudentDetailModal from './StudentDetailModal.jsx';

let container;
afterEach(() => { vi.useRealTimers(); });
const show = async (component, props) => { ({ container } = await render(createElement(component, props))); };
const button = (text) => buttonByText(container, text);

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

  it('shows a question with a script and onerror without running either', async () => {
    window.ran = 0;
    await show(QuestionBankPreview, {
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

  it('collapses a long bank until a card is clicked', async () => {
    const mcqQuestions = Array.from({ length: 16 }, (_, i) => ({ id: i + 1, question: `Question ${i + 1}`, options: ['a', 'b'] }));
    await show(QuestionBankPreview, { isOpen: true, exam: { title: 'Long' }, mcqQuestions });
    expect(container.querySelectorAll('.ws-qcard-body')).toHaveLength(0);
    await click(container.querySelector('[data-question="Q3"] .ws-qcard-head'));
    expect(container.querySelectorAll('.ws-qcard-body')).toHaveLength(1);
    await click(container.querySelector('[data-question="Q5"] .ws-qcard-head'));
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
    await show(DesktopHeader, { role: 'admin', activeTab: 'dashboard', isOnline: true, onSyncNow, unsyncedCount: 2, userName: 'Ada' });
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

  it('opens the global search on focus and jumps with a tool', async () => {
    const onNavigate = vi.fn();
    const props = { role: 'admin', activeTab: 'dashboard', isOnline: false, onNavigate, searchValue: 'usb', searchData: { exams: [], students: [] } };
    await show(DesktopHeader, props);
    const input = container.querySelector('input[aria-label="Desktop application search"]');
    expect(container.querySelector('.desktop-global-search-dropdown')).toBeNull();
    await act(async () => input.focus());
    expect(container.querySelector('.desktop-global-search-dropdown').textContent).toContain('Application Tools');
    await click(button('USB Result Export'));
    expect(onNavigate).toHaveBeenCalledWith('export_usb');
    expect(container.querySelector('.desktop-global-search-dropdown')).toBeNull();
  });

  it('moves the focus to the search field on Ctrl+K, and "/" only outside text fields', async () => {
    await show(DesktopHeader, { role: 'teacher', activeTab: 'monitoring', isOnline: true });
    const input = container.querySelector('input[aria-label="Desktop application search"]');
    const other = document.createElement('input');
    document.body.appendChild(other);
    other.focus();
    const slash = new KeyboardEvent('keydown', { key: '/', bubbles: true, cancelable: true });
    other.dispatchEvent(slash);
    expect(document.activeElement).toBe(other);
    expect(slash.defaultPrevented).toBe(false);
    await act(async () => { other.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true })); });
    expect(document.activeElement).toBe(input);
    other.remove();
  });
});

describe('desktop header keys and clicks', () => {
  const menuOpen = () => container.querySelector('.desktop-dropdown-menu') !== null;
  const search = () => container.querySelector('input[aria-label="Desktop application search"]');

  it('"/" outside a text field moves the focus to the search field', async () => {
    await show(DesktopHeader, { role: 'admin', activeTab: 'dashboard', isOnline: true });
    document.body.focus();
    const slash = new KeyboardEvent('keydown', { key: '/', bubbles: true, cancelable: true });
    await act(async () => { document.body.dispatchEvent(slash); });
    expect(slash.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(search());
  });

  it.each([
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
    ['a press outside the header', () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
  ])('%s closes the open menu and the search dropdown, keeping the text', async (_name, close) => {
    const props = { role: 'admin', activeTab: 'dashboard', isOnline: true, userName: 'Ada', searchValue: 'usb', onSearchChange: () => {}, searchData: { exams: [], students: [] } };
    await show(DesktopHeader, props);
    await click(button('Ada'));
    expect(menuOpen()).toBe(true);
    await act(async () => search().focus());
    expect(container.querySelector('.desktop-global-search-dropdown')).not.toBeNull();
    await act(async () => close());
    expect(menuOpen()).toBe(false);
    expect(container.querySelector('.desktop-global-search-dropdown')).toBeNull();
    expect(search().value).toBe('usb');
  });

  it('opening one menu closes the other, and the logout entry signs out at once', async () => {
    const onLogout = vi.fn();
    await show(DesktopHeader, { role: 'teacher', activeTab: 'monitoring', isOnline: true, userName: 'Tola', onLogout, teacherExams: [{ id: 1, title: 'Maths' }], selectedExamId: 1 });
    await click(button('Maths'));
    expect(container.textContent).toContain('Assigned Examination Feeds');
    await click(button('Tola'));
    expect(container.textContent).not.toContain('Assigned Examination Feeds');
    expect(container.querySelectorAll('.desktop-dropdown-menu')).toHaveLength(1);
    await click(button('Log Out Session'));
    expect(onLogout).toHaveBeenCalledTimes(1);
    expect(container.querySelector('.desktop-dropdown-menu')).toBeNull();
  });
});

describe('desktop header by keyboard', () => {
  const searchData = { exams: [{ id: 3, title: 'Usbek History', subject_name: 'History' }], students: [] };

  it('walks the search results with the arrow keys and opens the highlighted one with Enter', async () => {
    const onNavigate = vi.fn();
    const onGlobalSelectExam = vi.fn();
    await show(DesktopHeader, { role: 'admin', activeTab: 'dashboard', isOnline: true, onNavigate, onGlobalSelectExam, searchValue: 'usb', searchData });
    const input = getByRole(container, 'combobox', { name: 'Desktop application search' });
    await act(async () => input.focus());
    const options = () => [...container.querySelectorAll('[role="option"]')];
    expect(options().map((o) => o.textContent)).toEqual([expect.stringContaining('Usbek History'), expect.stringContaining('USB Result Export')]);
    const highlighted = () => input.getAttribute('aria-activedescendant');

    expect((await press('ArrowDown')).defaultPrevented).toBe(true);
    expect(highlighted()).toBe(options()[0].id);
    expect(options()[0].getAttribute('aria-selected')).toBe('true');
    await press('ArrowDown');
    await press('ArrowDown');
    expect(highlighted()).toBe(options()[0].id);
    await press('ArrowUp');
    expect(highlighted()).toBe(options()[1].id);
    expect(document.activeElement).toBe(input);
    await press('Enter');
    expect(onNavigate).toHaveBeenCalledWith('export_usb');
    expect(queryByRole(container, 'listbox')).toBeNull();

    await act(async () => { input.blur(); input.focus(); });
    await press('ArrowDown');
    await press('Enter');
    expect(onGlobalSelectExam).toHaveBeenCalledWith(3);
  });

  it('opens a menu from its button, walks it with arrows, Home and End, and Escape returns to the button', async () => {
    const onLogout = vi.fn();
    await show(DesktopHeader, { role: 'teacher', activeTab: 'monitoring', isOnline: true, userName: 'Tola', onLogout, teacherExams: [{ id: 1, title: 'Maths' }, { id: 2, title: 'Physics' }], selectedExamId: 1 });
    const feeds = getByRole(container, 'button', { name: 'Maths' });
    feeds.focus();
    await press('ArrowDown');
    const menu = getByRole(container, 'menu');
    const items = [...menu.querySelectorAll('[role="menuitem"]')];
    expect(feeds.getAttribute('aria-expanded')).toBe('true');
    expect(document.activeElement).toBe(items[0]);
    await press('ArrowDown');
    expect(document.activeElement).toBe(items[1]);
    await press('ArrowDown');
    expect(document.activeElement).toBe(items[0]);
    await press('End');
    expect(document.activeElement).toBe(items[1]);
    await press('Home');
    expect(document.activeElement).toBe(items[0]);
    await press('Escape');
    expect(queryByRole(container, 'menu')).toBeNull();
    expect(document.activeElement).toBe(feeds);

    // Enter on a button is a click without a pointer: the menu opens on its first item, and
    // Enter on the item runs it.
    const user = getByRole(container, 'button', { name: 'Tola' });
    user.focus();
    await act(async () => { user.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 0 })); });
    expect(document.activeElement).toBe(getByRole(container, 'menuitem', { name: 'Log Out Session' }));
    await press('ArrowUp');
    expect(document.activeElement.textContent).toContain('Log Out Session');
    await click(document.activeElement);
    expect(onLogout).toHaveBeenCalledTimes(1);
  });
});

describe('question browser', () => {
  const exam = { title: 'Quiz', subject_name: 'Science', status: 'closed' };

  it('shows a one-option question as fill-in-the-blank, and hides its key on request', async () => {
    await show(QuestionBankPreview, { isOpen: true, exam, mcqQuestions: [{ id: 1, question: 'Is water wet?', options: ['True'], correct_answer: 'True' }] });
    const card = () => container.querySelector('[data-question="Q1"]');
    expect(card().textContent).toContain('Fill-in-the-Blank');
    expect(card().textContent).toContain('Expected Answer Input: “True”');
    expect(card().textContent).toContain('Accepted variants: True');
    expect(container.textContent).toContain('STAFF PREVIEW MODE:');
    await click(button('Keys Visible'));
    expect(card().textContent).toContain('[Candidate types answer into text box]');
    expect(card().textContent).not.toContain('Expected Answer Input');
    expect(container.textContent).not.toContain('STAFF PREVIEW MODE:');
    expect(button('Hide Keys')).toBeDefined();
  });

  it('"Reset All Filters" brings the items back and leaves the keys hidden', async () => {
    await show(QuestionBankPreview, { isOpen: true, exam, mcqQuestions: [{ id: 1, question: 'Capital?', options: ['Abuja', 'Kano'], correct_answer: 'a' }] });
    await click(button('Keys Visible'));
    const input = container.querySelector('input[aria-label="Search questions"]');
    await type(input, 'zzz');
    expect(container.textContent).toContain('No questions match your current filters');
    expect(container.textContent).toContain('Showing 0 of 1 questions');
    await click(button('Reset All Filters'));
    expect(container.querySelector('[data-question="Q1"]')).not.toBeNull();
    expect(input.value).toBe('');
    expect(button('Hide Keys')).toBeDefined();
  });

  it('shows the empty state without preview buttons for an exam with no questions', async () => {
    await show(QuestionBankPreview, { isOpen: true, exam, essayQuestions: [{ id: 5, parent_id: 99, question: 'orphan' }], onLaunchPreviewExam: () => {} });
    expect(container.textContent).toContain('No Questions Available for this Examination');
    expect(container.textContent).toContain('Showing 0 of 0 questions • Total marks: 0');
    expect(container.textContent).toContain('● Closed');
    expect(button('Staff Preview')).toBeNull();
    expect(button('Launch Staff Preview')).toBeNull();
  });
});

describe('exam details sheet', () => {
  it('offers the question browser but no preview for an exam without questions, and closes on the backdrop only', async () => {
    const onClose = vi.fn();
    const onOpenQuestionBrowser = vi.fn();
    const exam = { id: 4, title: 'Empty', subject_name: 'Maths', duration: 30 };
    await show(ExamDetailsModal, { isOpen: true, exam, onClose, onOpenQuestionBrowser, onLaunchPreviewExam: () => {} });
    expect(container.textContent).toContain('MISSING QUESTIONS');
    expect(container.textContent).toContain('Action Required:');
    expect(button('Staff Preview Player')).toBeNull();
    await click(container.querySelector('.ws-sheet'));
    expect(onClose).not.toHaveBeenCalled();
    await click(container.querySelector('.ws-sheet-overlay'));
    expect(onClose).toHaveBeenCalledTimes(1);
    await click(button('Browse Questions (0)'));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(onOpenQuestionBrowser).toHaveBeenCalledWith(exam);
  });
});

describe('staff sheets as dialogs', () => {
  const exam = { id: 4, title: 'Algebra', subject_name: 'Maths', duration: 30 };
  const student = { id: 8, first_name: 'Ada', last_name: 'Obi', roll_number: 'STD/1', class_name: 'SS1', gender: 'F' };
  it.each([
    ['exam details', ExamDetailsModal, { isOpen: true, exam }, 'Exam details', true],
    ['question browser', QuestionBankPreview, { isOpen: true, exam }, 'Question browser', true],
    ['student profile', StudentDetailModal, { student }, 'Student profile', false],
  ])('the %s sheet takes the focus, keeps Tab inside and closes on Escape', async (_name, component, props, label, backdropCloses) => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    const onClose = vi.fn();
    await show(component, { ...props, onClose });
    const dialog = getByRole(container, 'dialog', { name: label });
    expect(document.activeElement).toBe(dialog);
    const buttons = [...dialog.querySelectorAll('button:not([disabled])')];
    buttons[buttons.length - 1].focus();
    await press('Tab');
    expect(document.activeElement).toBe(buttons[0]);
    await click(container.querySelector('.ws-sheet-overlay'));
    expect(onClose).toHaveBeenCalledTimes(backdropCloses ? 1 : 0);
    await press('Escape');
    expect(onClose).toHaveBeenCalledTimes(backdropCloses ? 2 : 1);
    opener.remove();
  });
});

describe('"More" menus at 1024 pixels', () => {
  it.each([
    ['teacher', ['Students', 'AI Marking & Results', 'Help Guide'], 'Help Guide', 'instructions'],
    ['admin', ['Sync Center', '🔄 Sync & Transfer', '📦 Deployments', 'System', '💻 Terminal', '📋 Activity', '⚙️ Settings', '🚀 Check for Updates (v', '💡 Help'], '💡 Help', 'instructions'],
  ])('the %s header lists its entries under "More"', async (role, texts, choice, tab) => {
    expect(window.innerWidth).toBe(1024);
    const onNavigate = vi.fn();
    await show(DesktopHeader, { role, activeTab: 'dashboard', isOnline: false, onNavigate });
    if (role === 'teacher') expect(queryByRole(container, 'button', { name: 'Help Guide' })).toBeNull();
    await click(button('More'));
    const menu = getByRole(container, 'menu');
    const shown = [...menu.querySelectorAll('.desktop-dropdown-header, [role="menuitem"]')].map((el) => el.textContent);
    expect(shown.map((text, i) => text.startsWith(texts[i]))).toEqual(texts.map(() => true));
    await click(buttonByText(menu, choice));
    expect(onNavigate).toHaveBeenCalledWith(tab);
    expect(queryByRole(container, 'menu')).toBeNull();
  });
});
