// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { buttonByText, click, render, submit, type } from '../testing/render.js';
import CollectionPinModal from './CollectionPinModal.jsx';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const advance = (ms) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });

function fakeSession({ configured = true, lockout = { is_locked: false, remaining_lockout_seconds: 0 }, verify } = {}) {
  return {
    isPinConfigured: vi.fn(async () => configured),
    getLockoutStatus: vi.fn(async () => lockout),
    verifyPin: vi.fn(verify ?? (async () => ({ success: false, is_locked: false, message: 'Incorrect PIN. 4 attempt(s) remaining.' }))),
  };
}

async function open(session) {
  const onClose = vi.fn();
  const onSuccess = vi.fn();
  const { container } = await render(<CollectionPinModal isOpen onClose={onClose} onSuccess={onSuccess} session={session} />);
  await advance(0);
  const boxes = () => [...container.querySelectorAll('input')];
  const text = () => container.textContent;
  const enter = async (digits) => {
    for (const [i, d] of [...digits].entries()) await type(boxes()[i], d);
  };
  return { container, boxes, text, enter, onClose, onSuccess };
}

describe('CollectionPinModal', () => {
  it('without a PIN explains where to set one and returns to the sign-in screen', async () => {
    const ui = await open(fakeSession({ configured: false }));
    expect(ui.text()).toContain('PIN Not Configured');
    expect(ui.text()).toContain('configure a collection PIN in Settings.');
    expect(ui.boxes()).toEqual([]);
    await click(buttonByText(ui.container, 'Return to Login'));
    expect(ui.onClose).toHaveBeenCalled();
  });

  it('verifies by itself 50 ms after the fourth digit; a wrong PIN clears the boxes and shows the answer', async () => {
    const session = fakeSession();
    const ui = await open(session);
    expect(document.activeElement).toBe(ui.boxes()[0]);
    await ui.enter('1234');
    await advance(49);
    expect(session.verifyPin).not.toHaveBeenCalled();
    await advance(1);
    expect(session.verifyPin).toHaveBeenCalledWith('1234');
    expect(ui.text()).toContain('Incorrect PIN. 4 attempt(s) remaining.');
    expect(ui.boxes().map((b) => b.value)).toEqual(['', '', '', '']);
    // Typing again clears the error.
    await type(ui.boxes()[0], '5');
    expect(ui.text()).not.toContain('Incorrect PIN');
  });

  it('a quick Enter after the fourth digit verifies once, not twice', async () => {
    let settle;
    const session = fakeSession({ verify: () => new Promise((resolve) => { settle = resolve; }) });
    const ui = await open(session);
    await ui.enter('4321');
    const form = ui.container.querySelector('form');
    await submit(form);
    await submit(form);
    await advance(100);
    expect(session.verifyPin).toHaveBeenCalledTimes(1);
    expect(buttonByText(ui.container, 'Verifying...').disabled).toBe(true);
    expect(buttonByText(ui.container, 'Cancel').disabled).toBe(true);
    await act(async () => settle({ success: true, auth_token: 'col-x' }));
    expect(ui.onSuccess).toHaveBeenCalledTimes(1);
  });

  it('opens with the countdown when locked, boxes disabled until it reaches zero', async () => {
    const session = fakeSession({ lockout: { is_locked: true, remaining_lockout_seconds: 3 } });
    const ui = await open(session);
    expect(ui.text()).toContain('⛔ Verification Locked');
    expect(ui.text()).toContain('Please wait 3s before trying again.');
    expect(ui.boxes().every((b) => b.disabled)).toBe(true);
    await advance(1000);
    expect(ui.text()).toContain('Please wait 2s');
    await advance(2000);
    expect(ui.text()).not.toContain('Verification Locked');
    expect(ui.boxes().every((b) => !b.disabled)).toBe(true);
  });

  it('a locking answer starts the countdown and hides the error text until it ends', async () => {
    const session = fakeSession({
      verify: async () => ({ success: false, is_locked: true, remaining_lockout_seconds: 30, message: 'Too many incorrect PIN attempts. Locked for 30 seconds.' }),
    });
    const ui = await open(session);
    await ui.enter('0000');
    await advance(50);
    expect(ui.text()).toContain('Please wait 30s');
    expect(ui.text()).not.toContain('Too many incorrect PIN attempts');
    await advance(30000);
    expect(ui.text()).not.toContain('Verification Locked');
    expect(ui.text()).not.toContain('Too many incorrect PIN attempts');
  });

  it.each([
    ['automatic', false, 'Verification failed.'],
    ['submitted', true, 'Verification failed unexpectedly.'],
  ])('a failing %s call says so and clears the digits', async (_, submitted, message) => {
    const session = fakeSession({ verify: async () => { throw 'DB connection error: locked'; } });
    const ui = await open(session);
    await ui.enter('9999');
    if (submitted) await submit(ui.container.querySelector('form'));
    await advance(50);
    expect(session.verifyPin).toHaveBeenCalledTimes(1);
    expect(ui.text()).toContain(message);
    expect(ui.boxes().map((b) => b.value).join('')).toBe('');
  });

  it('closed, it renders nothing and asks nothing', async () => {
    const session = fakeSession();
    const { container } = await render(<CollectionPinModal isOpen={false} onClose={() => {}} onSuccess={() => {}} session={session} />);
    expect(container.innerHTML).toBe('');
    expect(session.isPinConfigured).not.toHaveBeenCalled();
  });
});
