// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonByText, click, flush, render, type } from '../testing/render.js';
import TerminalResetModal, { pendingResultsText } from './TerminalResetModal.jsx';

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

const SAFE = { has_active_exam: false, active_exam_count: 0, has_pending_results: false, unsynced_unexported_count: 0, pending_queue_count: 0 };

async function open(props = {}, invoke = vi.fn(async () => SAFE)) {
  const handlers = { onClose: vi.fn(), onResetSuccess: vi.fn(), onNavigateTab: vi.fn() };
  const view = await render(<TerminalResetModal isOpen adminId={7} {...handlers} {...props} invoke={invoke} />);
  await flush();
  return { ...view, ...handlers, invoke, text: () => document.body.textContent };
}

const confirmField = () => document.getElementById('reset-confirm-input');

describe('TerminalResetModal', () => {
  it('blocks a non-administrator without asking the native side', async () => {
    const v = await open({ adminRole: 'teacher' });
    expect(v.invoke).not.toHaveBeenCalled();
    expect(v.text()).toContain('Reset Blocked');
    expect(v.text()).toContain('Only authenticated school administrators have permission to perform a terminal reset.');
  });

  it('refuses during an active exam and offers the sync and export tabs when results are unsent', async () => {
    const report = { ...SAFE, has_active_exam: true, active_exam_count: 2, has_pending_results: true, unsynced_unexported_count: 3 };
    const v = await open({}, vi.fn(async () => report));
    expect(v.text()).toContain('Reset Unavailable');
    expect(v.text()).toContain('(2 candidate session active)');
    expect(buttonByText(document.body, 'Continue to Reset →')).toBeFalsy();
    await click(buttonByText(document.body, '💾 Export USB'));
    expect(v.onClose).toHaveBeenCalled();
    expect(v.onNavigateTab).toHaveBeenCalledWith('export_usb');
  });

  it.each([
    [{ unsynced_unexported_count: 4, pending_queue_count: 0 }, 'Unsynchronized Examination Records Detected (4 attempt(s))'],
    [{ unsynced_unexported_count: 4, pending_queue_count: 2 }, 'Unsynchronized Examination Records Detected (4 attempt(s), 2 in sync queue)'],
  ])('warns about unsent results %o', async (counts, expected) => {
    expect(pendingResultsText(counts)).toBe(expected);
    const v = await open({}, vi.fn(async () => ({ ...SAFE, has_pending_results: true, ...counts })));
    expect(v.text()).toContain(expected);
    expect(buttonByText(document.body, 'Continue to Reset →')).toBeTruthy();
  });

  it('needs exactly RESET; Back clears the text; the reset call carries the properties', async () => {
    const invoke = vi.fn(async (cmd) => (cmd === 'db_check_reset_safety' ? SAFE : null));
    const v = await open({ adminRole: 'Admin' }, invoke);
    expect(v.text()).toContain('Note: All local attempts on this terminal have been synchronized or exported.');
    await click(buttonByText(document.body, 'Continue to Reset →'));
    expect(document.activeElement).toBe(confirmField());
    await type(confirmField(), 'RESET ');
    expect(buttonByText(document.body, 'Reset Terminal').disabled).toBe(true);
    expect(v.text()).toContain('Exact uppercase "RESET" required.');
    await click(buttonByText(document.body, '← Back'));
    await click(buttonByText(document.body, 'Continue to Reset →'));
    expect(confirmField().value).toBe('');
    await type(confirmField(), 'RESET');
    expect(v.text()).not.toContain('Exact uppercase');
    await click(buttonByText(document.body, 'Reset Terminal'));
    await flush();
    expect(invoke).toHaveBeenLastCalledWith('db_reset_terminal', { confirmationPhrase: 'RESET', adminId: 7, adminRole: 'Admin' });
    expect(v.onResetSuccess).toHaveBeenCalledTimes(1);
  });

  it('offers no way out while resetting, shows a rejection, and Retry keeps the typed text', async () => {
    let rejectReset;
    const invoke = vi.fn((cmd) => (cmd === 'db_check_reset_safety' ? Promise.resolve(SAFE) : new Promise((_, r) => { rejectReset = r; })));
    const v = await open({}, invoke);
    await click(buttonByText(document.body, 'Continue to Reset →'));
    await type(confirmField(), 'RESET');
    await click(buttonByText(document.body, 'Reset Terminal'));
    expect(v.text()).toContain('Resetting Terminal to Factory State...');
    expect(document.body.querySelector('[title="Close modal"]')).toBeNull();
    expect(document.body.querySelectorAll('button')).toHaveLength(0);
    await click(document.body.querySelector('.modal-overlay'));
    expect(v.onClose).not.toHaveBeenCalled();

    rejectReset('Security violation: only administrators may reset');
    await flush();
    expect(v.text()).toContain('Terminal Reset Error');
    expect(v.text()).toContain('Security violation: only administrators may reset');
    await click(buttonByText(document.body, 'Retry Safety Check'));
    await flush();
    await click(buttonByText(document.body, 'Continue to Reset →'));
    expect(confirmField().value).toBe('RESET');
  });

  it('a failing safety check shows its text or the fallback', async () => {
    await open({}, vi.fn(async () => { throw 'Failed to count attempts'; }));
    expect(document.body.textContent).toContain('Failed to count attempts');
    await open({}, vi.fn(async () => { throw new Error('x'); }));
    expect(document.body.textContent).toContain('Failed to verify terminal safety.');
  });
});
