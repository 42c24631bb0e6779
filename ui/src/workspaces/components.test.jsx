// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { sanitizeMarkup } from './RichText.jsx';
import QuestionBankPreview from './QuestionBankPreview.jsx';
import DesktopHeader from './DesktopHeader.jsx';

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
