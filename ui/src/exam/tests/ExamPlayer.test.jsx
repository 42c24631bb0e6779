// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';

const saves = [];
let saveFails = false;
vi.mock('../../frame/commands.js', () => ({
  invokeCommand: vi.fn(async (command, args) => {
    if (command !== 'db_save_attempt') return null;
    saves.push({ at: Date.now(), record: JSON.parse(args.attemptJson) });
    if (saveFails) throw 'DATABASE ERROR: Save attempt failed: disk I/O error';
    return null;
  }),
  toAssetUrl: (p) => p,
  listenEvent: () => () => {},
}));
vi.spyOn(console, 'error').mockImplementation(() => {});
vi.mock('../../platform/bridge.js', () => ({
  invokePlugin: vi.fn(async () => { throw 'window.set_fullscreen not allowed on window main'; }),
}));

const { invokeCommand } = await import('../../frame/commands.js');
const { default: ExamPlayer } = await import('../ExamPlayer.jsx');
const { default: Modal } = await import('../../frame/Modal.jsx');
const { buttonByText, click, press, queryByRole, render, type } = await import('../../testing/render.js');

const MCQ_EXAM = { id: 9, title: 'Maths', question_types: 'mcq', mcq_duration: 30 };
const ESSAY_EXAM = { id: 9, title: 'English', question_types: 'essay', essay_duration: 30 };
const MCQS = [
  { id: 1, question: 'One?', options: ['a', 'b', 'c'] },
  { id: 2, question: 'Two?', options: ['a', 'b'] },
];
const ESSAYS = [
  { id: 10, parent_id: null, question: '<p>Write.</p>' },
  { id: 20, parent_id: null, question: '' },
  { id: 21, parent_id: 20, question: 'Part a' },
  { id: 22, parent_id: 20, question: 'Part b' },
];

function props(extra = {}) {
  return {
    school: { name: 'Hillcrest' },
    studentName: 'Ada Obi',
    studentId: 1,
    exam: MCQ_EXAM,
    mcqQuestions: MCQS,
    essayQuestions: [],
    attemptNumber: 1,
    attemptUuid: 'att-x-1-9-mcq-1-T',
    startedAt: '2026-03-01T10:00:00.000Z',
    onClose: vi.fn(),
    onSubmitAttempt: vi.fn(async () => {}),
    ...extra,
  };
}

const advance = (ms) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });
const dialogTitle = () => queryByRole(document.body, 'alertdialog')?.querySelector('h2')?.textContent ?? null;
const lastSave = () => saves[saves.length - 1]?.record;

beforeEach(() => {
  vi.useFakeTimers();
  saves.length = 0;
  saveFails = false;
  invokeCommand.mockClear();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('autosave schedule', () => {
  it('continuous typing is still saved every 10 s; a pause of a second saves once', async () => {
    await render(<ExamPlayer {...props({ exam: ESSAY_EXAM, mcqQuestions: [], essayQuestions: ESSAYS })} />);
    const box = document.querySelector('textarea');
    const started = Date.now();
    for (let i = 1; i <= 50; i += 1) {
      await type(box, 'word '.repeat(i));
      await advance(500);
    }
    const during = saves.map((s) => Math.round((s.at - started) / 1000));
    expect(during).toEqual([10, 20]);
    await advance(1000);
    expect(saves).toHaveLength(3);
    expect(lastSave().answers).toEqual([
      { question_id: 10, type: 'essay', written_text: 'word '.repeat(50) },
      { question_id: 21, type: 'essay', written_text: '' },
      { question_id: 22, type: 'essay', written_text: '' },
    ]);
    await advance(10000);
    expect(saves).toHaveLength(4);
  }, 30000);

  it('a choice and a focus loss are saved at once, the loss with its counter and a warning', async () => {
    await render(<ExamPlayer {...props({ initialBehavior: { tab_switch_count: 2, inactive_time: 30, attempted_navigation: true } })} />);
    await press('3');
    expect(saves).toHaveLength(1);
    expect(lastSave()).toMatchObject({ answers: [{ question_id: 1, type: 'mcq', selected_option: '2' }], tab_switch_count: 2, completed_at: null });
    await act(async () => { window.dispatchEvent(new Event('blur')); });
    expect(saves).toHaveLength(2);
    expect(lastSave()).toMatchObject({ tab_switch_count: 3, attempted_navigation: true, inactive_time: 30 });
    expect(dialogTitle()).toBe('⚠️ Focus Lost Warning');
    // The dialog has the keys now: an option key changes nothing behind it.
    await press('1');
    expect(saves).toHaveLength(2);
  });

  it('a failed save is not shown as saved, and the next trigger carries everything', async () => {
    saveFails = true;
    const { container } = await render(<ExamPlayer {...props()} />);
    await press('2');
    await advance(500);
    expect(container.textContent).toContain('Not stored yet');
    expect(container.textContent).not.toContain('Saved to PC');
    saveFails = false;
    await press('ArrowRight');
    await press('1');
    await advance(500);
    expect(lastSave().answers.map((a) => a.selected_option)).toEqual(['1', '0']);
    expect(container.textContent).toContain('Saved to PC');
  });
});

describe('countdown', () => {
  it.each([
    ['310 s left warns at 300', 310, 10, true],
    ['a resume at 299 never warns', 299, 200, false],
  ])('%s', async (_, left, wait, warns) => {
    await render(<ExamPlayer {...props({ initialTimeLeft: left })} />);
    await advance(wait * 1000);
    expect(dialogTitle() === '⏰ 5 Minutes Remaining!').toBe(warns);
  });

  it('keeps the attempt\'s own deadline to the millisecond, not whole seconds from opening', async () => {
    const p = props({ initialTimeLeft: 60, deadlineAt: Date.now() + 58600 });
    await render(<ExamPlayer {...p} />);
    await advance(58500);
    expect(p.onSubmitAttempt).not.toHaveBeenCalled();
    await advance(200);
    expect(p.onSubmitAttempt).toHaveBeenCalledTimes(1);
  });

  it('time running out during the confirmation dialogs submits exactly once', async () => {
    const p = props({ initialTimeLeft: 20 });
    await render(<ExamPlayer {...p} />);
    await press('2');
    await press('Enter', { ctrlKey: true });
    await click(buttonByText(document.body, 'Submit Anyway'));
    expect(dialogTitle()).toBe('Final Submission Confirmation');
    await advance(20000);
    expect(p.onSubmitAttempt).toHaveBeenCalledTimes(1);
    const savesBefore = saves.length;
    const [examId, answers, behavior, component, number, uuid, started] = p.onSubmitAttempt.mock.calls[0];
    expect([examId, component, number, uuid, started]).toEqual([9, 'mcq', 1, 'att-x-1-9-mcq-1-T', '2026-03-01T10:00:00.000Z']);
    expect(answers).toEqual([{ question_id: 1, type: 'mcq', selected_option: '1' }]);
    expect(behavior).toEqual({ tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false });
    expect(p.onClose).toHaveBeenCalledWith('mcq');
    expect(dialogTitle()).toBe(null);
    await press('Enter', { ctrlKey: true });
    await advance(30000);
    expect(p.onSubmitAttempt).toHaveBeenCalledTimes(1);
    expect(saves).toHaveLength(savesBefore);
  });
});

describe('integrity record', () => {
  it.each([[7000, 7], [5000, 0]])('idle %i ms, then a pointer move, adds %i s', async (idle, added) => {
    await render(<ExamPlayer {...props()} />);
    await advance(idle);
    await act(async () => { document.dispatchEvent(new Event('mousemove')); });
    await press('2');
    expect(lastSave().inactive_time).toBe(added);
  });

  it('the periodic save adds the idle gap without counting it', async () => {
    await render(<ExamPlayer {...props()} />);
    await advance(10000);
    expect(lastSave().inactive_time).toBe(10);
    await press('2');
    expect(lastSave().inactive_time).toBe(10);
  });
});

describe('submission', () => {
  it('a refused submission is shown as a failure, saves nothing more, and is retried', async () => {
    const p = props();
    p.onSubmitAttempt.mockRejectedValueOnce('DATABASE ERROR: Save attempt failed: database is locked');
    const { container } = await render(<ExamPlayer {...p} />);
    await press('1');
    await press('ArrowRight');
    await press('1');
    await press('Enter', { ctrlKey: true });
    await click(buttonByText(document.body, 'Yes, Submit Exam'));
    expect(dialogTitle()).toBe('Final Submission Confirmation');
    await click(buttonByText(document.body, '🚀 Confirm & Submit'));
    await advance(0);
    expect(dialogTitle()).toBe('Submission Failed');
    expect(container.textContent).toContain('database is locked');
    expect(container.textContent).not.toMatch(/saved/i);
    expect(p.onClose).not.toHaveBeenCalled();
    const savesAfter = saves.length;
    await advance(60000);
    expect(saves).toHaveLength(savesAfter);
    await click(buttonByText(queryByRole(document.body, 'alertdialog'), 'Retry Submission'));
    await advance(0);
    expect(p.onSubmitAttempt).toHaveBeenCalledTimes(2);
    expect(p.onClose).toHaveBeenCalledWith('mcq');
  });

  it('after a refused submission the answers are stored, and leaving the page still asks and saves', async () => {
    const p = props({ exam: ESSAY_EXAM, mcqQuestions: [], essayQuestions: ESSAYS });
    p.onSubmitAttempt.mockRejectedValueOnce('DATABASE ERROR: Save attempt failed: database is locked');
    await render(<ExamPlayer {...p} />);
    // Typed just before Submit: the one-second essay save never ran.
    await type(document.querySelector('textarea'), 'My last words');
    await press('Enter', { ctrlKey: true });
    await click(buttonByText(document.body, 'Submit Anyway'));
    await click(buttonByText(document.body, '🚀 Confirm & Submit'));
    await advance(0);
    expect(dialogTitle()).toBe('Submission Failed');
    expect(lastSave()).toMatchObject({ completed_at: null, answers: expect.arrayContaining([{ question_id: 10, type: 'essay', written_text: 'My last words' }]) });
    const before = saves.length;
    const leaving = new Event('beforeunload', { cancelable: true });
    await act(async () => { window.dispatchEvent(leaving); });
    expect(leaving.defaultPrevented).toBe(true);
    expect(saves).toHaveLength(before + 1);
    expect(lastSave()).toMatchObject({ attempted_close: true, answers: expect.arrayContaining([{ question_id: 10, type: 'essay', written_text: 'My last words' }]) });
  });

  it('once the submission succeeded, leaving the page neither asks nor saves', async () => {
    const p = props();
    await render(<ExamPlayer {...p} />);
    await press('Enter', { ctrlKey: true });
    await click(buttonByText(document.body, 'Submit Anyway'));
    await click(buttonByText(document.body, '🚀 Confirm & Submit'));
    await advance(0);
    expect(p.onClose).toHaveBeenCalledWith('mcq');
    const before = saves.length;
    const leaving = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(leaving);
    expect(leaving.defaultPrevented).toBe(false);
    expect(saves).toHaveLength(before);
  });

  it('unanswered compulsory tiles block the submission', async () => {
    const essays = [{ id: 10, parent_id: null, question: 'Must', is_compulsory: '1' }, { id: 20, parent_id: null, question: '' }, { id: 21, parent_id: 20, question: 'x', is_compulsory: true }];
    const p = props({ exam: ESSAY_EXAM, mcqQuestions: [], essayQuestions: essays });
    const { container } = await render(<ExamPlayer {...p} />);
    await press('Enter', { ctrlKey: true });
    expect(dialogTitle()).toBe('Compulsory Questions Missing');
    expect(container.textContent).toContain('You must complete the following compulsory questions before submitting: Q1, Q2a');
  });

  it('opens without an attempt identity only in preview', async () => {
    const p = props({ attemptUuid: undefined });
    const { container } = await render(<ExamPlayer {...p} />);
    expect(container.textContent).toContain('Examination Session Not Ready');
    await advance(15000);
    expect(invokeCommand).not.toHaveBeenCalled();
  });
});

describe('keys pressed faster than the screen is drawn', () => {
  const FOUR = [
    { id: 1, question: 'One?', options: ['a', 'b', 'c'] },
    { id: 2, question: 'Two?', options: ['w', 'x', 'y', 'z'] },
  ];
  // All keys go in before React draws again, as when a candidate types quickly.
  const burst = (keys) => act(async () => {
    for (const key of keys) document.body.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  });

  it('"→, ↓, ↓, Enter" chooses the third option of the next question', async () => {
    await render(<ExamPlayer {...props({ mcqQuestions: FOUR, initialAnswers: { 1: '2' } })} />);
    await burst(['ArrowRight', 'ArrowDown', 'ArrowDown', 'Enter']);
    expect(lastSave().answers).toEqual([
      { question_id: 1, type: 'mcq', selected_option: '2' },
      { question_id: 2, type: 'mcq', selected_option: '2' },
    ]);
    expect(document.querySelector('.exam-option-highlighted').textContent).toBe('Cy');
  });

  // The header's PIN dialog (or the collection screen) over a running exam: the keys typed
  // there never reach the question out of sight.
  it('keys typed on a dialog over the player leave the answers alone', async () => {
    const p = props({ mcqQuestions: FOUR, initialAnswers: { 1: '0' } });
    const page = (covered) => (
      <>
        <ExamPlayer {...p} />
        {covered && <Modal label="Results Collection Access"><input aria-label="Digit 1 of 4" /></Modal>}
      </>
    );
    const view = await render(page(true));
    const before = saves.length;
    const highlighted = () => document.querySelector('.exam-option-highlighted')?.textContent;
    const seen = highlighted();
    await burst(['ArrowDown', 'ArrowDown', 'Enter', 'ArrowRight', 'b']);
    expect(saves.length).toBe(before);
    expect(highlighted()).toBe(seen);
    await view.rerender(page(false));
    await burst(['ArrowDown', 'Enter']);
    expect(lastSave().answers[0]).toEqual({ question_id: 1, type: 'mcq', selected_option: '1' });
  });

  it('"→, ←, ↓, Enter" moves from the first question\'s own answer', async () => {
    await render(<ExamPlayer {...props({ mcqQuestions: FOUR, initialAnswers: { 1: '0', 2: '3' } })} />);
    await burst(['ArrowRight', 'ArrowLeft', 'ArrowDown', 'Enter']);
    expect(lastSave().answers[0]).toEqual({ question_id: 1, type: 'mcq', selected_option: '1' });
    expect(lastSave().answers[1]).toEqual({ question_id: 2, type: 'mcq', selected_option: '3' });
  });
});

describe('staff preview', () => {
  it('saves nothing, counts nothing, asks before closing and closes itself at zero', async () => {
    const p = props({ isPreviewMode: true, attemptNumber: undefined, attemptUuid: undefined, initialTimeLeft: 30 });
    const { container } = await render(<ExamPlayer {...p} />);
    expect(container.textContent).toContain('STAFF PREVIEW');
    await press('2');
    await act(async () => { window.dispatchEvent(new Event('blur')); });
    const copy = new Event('copy', { cancelable: true, bubbles: true });
    document.dispatchEvent(copy);
    expect(copy.defaultPrevented).toBe(false);
    await click(container.querySelector('.exam-preview-banner').nextSibling.querySelector('.exam-header-right').lastChild);
    expect(p.onClose).toHaveBeenCalledTimes(1);
    const again = props({ isPreviewMode: true, attemptNumber: undefined, attemptUuid: undefined, initialTimeLeft: 30 });
    await render(<ExamPlayer {...again} />);
    await press('Enter', { ctrlKey: true });
    expect(dialogTitle()).toBe('Close Preview?');
    await press('Escape');
    expect(dialogTitle()).toBe(null);
    await advance(30000);
    expect(again.onClose).toHaveBeenCalledTimes(1);
    expect(again.onSubmitAttempt).not.toHaveBeenCalled();
    expect(invokeCommand).not.toHaveBeenCalled();
  });
});
