// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';

const fire = vi.fn(async () => ({ isConfirmed: true }));
const toastFire = vi.fn();
vi.mock('sweetalert2', () => ({
  default: { fire: (...a) => fire(...a), mixin: () => ({ fire: (...a) => toastFire(...a) }), stopTimer: vi.fn(), resumeTimer: vi.fn() },
}));
const { confirmAction, showReport, toast } = await import('../notices.js');

describe('confirmAction', () => {
  const cases = [
    ['normal', {}, { icon: 'question', confirmButtonText: 'Confirm', confirmButtonColor: '#4f46e5', focusConfirm: true, focusCancel: false, confirm: 'btn-primary' }],
    ['destructive', { destructive: true }, { icon: 'warning', confirmButtonText: 'Yes, Proceed', confirmButtonColor: '#ef4444', focusConfirm: false, focusCancel: true, confirm: 'btn-danger' }],
    ['caller labels win', { destructive: true, icon: 'info', confirmLabel: 'Reset', cancelLabel: 'Keep' }, { icon: 'info', confirmButtonText: 'Reset', cancelButtonText: 'Keep' }],
  ];
  it.each(cases)('%s', async (_name, options, expected) => {
    await confirmAction({ title: 'T', message: 'M', ...options });
    const { customClass, ...sent } = fire.mock.lastCall[0];
    // Title and message go in as text, never as markup.
    expect(sent.title).toBeUndefined();
    expect(sent.html).toBeUndefined();
    expect(sent).toMatchObject({ titleText: 'T', text: 'M', showCancelButton: true, reverseButtons: true, cancelButtonColor: '#94a3b8', cancelButtonText: expected.cancelButtonText ?? 'Cancel' });
    const { confirm, ...rest } = expected;
    expect(sent).toMatchObject(rest);
    expect(customClass.popup).toBe('tavrin-swal-popup');
    if (confirm) expect(customClass.confirmButton).toBe(confirm);
  });

  it('anything but a confirmation answers false', async () => {
    fire.mockResolvedValueOnce({ isDismissed: true, dismiss: 'esc' });
    expect(await confirmAction({ title: 'x' })).toBe(false);
  });
});

describe('toast', () => {
  it('uses the default durations and shows errors in friendly wording', () => {
    toast.success('Saved');
    expect(toastFire).toHaveBeenLastCalledWith(expect.objectContaining({ icon: 'success', text: 'Saved', timer: 3200, position: 'top-end' }));
    toast.error('SQLITE_BUSY: database is locked', { duration: 0, title: 'Oops' });
    expect(toastFire).toHaveBeenLastCalledWith(expect.objectContaining({ icon: 'error', timer: 4500, titleText: 'Oops', text: 'A local data storage error occurred. Your examination attempt data remains safely cached.' }));
    toast.warning('Careful', { duration: 900, position: 'bottom' });
    expect(toastFire).toHaveBeenLastCalledWith(expect.objectContaining({ timer: 900, position: 'bottom' }));
  });
});

describe('a notice while a question is open', () => {
  // Questions the test answers by hand, in the order they were put.
  function heldQuestions() {
    const answers = [];
    fire.mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
    return answers;
  }

  it('waits for the answer, then shows, in order; the answer is the person\'s', async () => {
    const answers = heldQuestions();
    toastFire.mockClear();
    const leave = confirmAction({ title: 'Leave this script?', destructive: true });
    await Promise.resolve();
    toast.success('Suggestion saved for question 2');
    toast.warning('Upload refused');
    expect(toastFire).not.toHaveBeenCalled();
    expect(answers).toHaveLength(1);

    answers[0]({ isConfirmed: true });
    expect(await leave).toBe(true);
    await vi.waitFor(() => expect(toastFire).toHaveBeenCalledTimes(2));
    expect(toastFire.mock.calls.map(([n]) => n.text)).toEqual(['Suggestion saved for question 2', 'Upload refused']);
    // With nothing held, a toast shows at once again.
    toast.info('Back');
    expect(toastFire).toHaveBeenCalledTimes(3);
    fire.mockReset();
  });

  it('a second question waits for the first one\'s answer; toasts wait for both', async () => {
    const answers = heldQuestions();
    toastFire.mockClear();
    const first = confirmAction({ title: 'Leave this script?' });
    const second = confirmAction({ title: 'Delete?' });
    await Promise.resolve();
    expect(fire).toHaveBeenCalledTimes(1);
    toast.warning('Synced');
    answers[0]({ isConfirmed: false, isDismissed: true });
    expect(await first).toBe(false);
    await vi.waitFor(() => expect(fire).toHaveBeenCalledTimes(2));
    expect(fire.mock.lastCall[0].titleText).toBe('Delete?');
    expect(toastFire).not.toHaveBeenCalled();
    answers[1]({ isConfirmed: true });
    expect(await second).toBe(true);
    await vi.waitFor(() => expect(toastFire).toHaveBeenCalledTimes(1));
    fire.mockReset();
  });

  it('a question asked while held toasts are shown stops them until it is answered', async () => {
    const answers = heldQuestions();
    toastFire.mockClear();
    const closeToast = [];
    toastFire.mockImplementation(() => new Promise((resolve) => closeToast.push(resolve)));
    const first = confirmAction({ title: 'One' });
    await Promise.resolve();
    toast.info('a');
    toast.info('b');
    answers[0]({ isConfirmed: true });
    await first;
    await vi.waitFor(() => expect(toastFire).toHaveBeenCalledTimes(1));
    // The next question replaces toast "a" on screen; "b" waits for its answer.
    const second = confirmAction({ title: 'Two' });
    closeToast[0]({ isDismissed: true });
    await vi.waitFor(() => expect(fire).toHaveBeenCalledTimes(2));
    expect(toastFire).toHaveBeenCalledTimes(1);
    answers[1]({ isConfirmed: false });
    await second;
    await vi.waitFor(() => expect(toastFire).toHaveBeenCalledTimes(2));
    expect(toastFire.mock.lastCall[0].text).toBe('b');
    closeToast[1]({});
    toastFire.mockReset();
    fire.mockReset();
  });

  it('a report waits for an open question, and holds the toasts until it is read', async () => {
    const answers = heldQuestions();
    toastFire.mockClear();
    const leave = confirmAction({ title: 'Leave this script?' });
    const report = showReport({ title: 'Some attempts were refused', items: ['Row 2: …'] });
    await Promise.resolve();
    // The report would otherwise replace the question, which would answer as "Stay".
    expect(fire).toHaveBeenCalledTimes(1);
    answers[0]({ isConfirmed: true });
    expect(await leave).toBe(true);
    await vi.waitFor(() => expect(fire).toHaveBeenCalledTimes(2));
    expect(fire.mock.lastCall[0].titleText).toBe('Some attempts were refused');
    toast.success('Synced');
    expect(toastFire).not.toHaveBeenCalled();
    answers[1]({ isConfirmed: true });
    await report;
    await vi.waitFor(() => expect(toastFire).toHaveBeenCalledTimes(1));
    fire.mockReset();
  });
});
