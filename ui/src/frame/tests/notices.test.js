import { describe, expect, it, vi } from 'vitest';

const fire = vi.fn(async () => ({ isConfirmed: true }));
const toastFire = vi.fn();
vi.mock('sweetalert2', () => ({
  default: { fire: (...a) => fire(...a), mixin: () => ({ fire: (...a) => toastFire(...a) }), stopTimer: vi.fn(), resumeTimer: vi.fn() },
}));
const { confirmAction, toast } = await import('../notices.js');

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
