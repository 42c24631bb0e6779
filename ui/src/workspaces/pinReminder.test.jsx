// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createElement } from 'react';
import { buttonByText, click, render, submit as submitForm, type } from '../testing/render.js';

const toastSuccess = vi.fn();
vi.mock('../frame/notices.js', () => ({ toast: { success: (...args) => toastSuccess(...args) } }));
const { default: PinReminder } = await import('./PinReminder.jsx');

let container;
beforeEach(() => {
  sessionStorage.clear();
  toastSuccess.mockReset();
});

const dialog = () => container.querySelector('[role="dialog"]');
const button = (text) => buttonByText(container, text);
const fields = () => [...container.querySelectorAll('input')];

async function show(session) {
  ({ container } = await render(createElement(PinReminder, { collectionSession: session })));
}

const submit = () => submitForm(container.querySelector('form'));

describe('collection PIN reminder', () => {
  it('opens only when no PIN is configured and the reminder was not dismissed in this session', async () => {
    const configured = { isPinConfigured: vi.fn(async () => true) };
    await show(configured);
    expect(dialog()).toBeNull();

    await show({ isPinConfigured: async () => false });
    expect(dialog().textContent).toContain('Configure Results Collection PIN');
    expect(document.activeElement).toBe(fields()[0]);

    await click(button('Remind Me Later'));
    expect(dialog()).toBeNull();
    expect(sessionStorage.getItem('collection_pin_reminder_dismissed')).toBe('1');

    const asked = { isPinConfigured: vi.fn(async () => false) };
    await show(asked);
    expect(asked.isPinConfigured).not.toHaveBeenCalled();
    expect(dialog()).toBeNull();
  });

  it('keeps at most four digits and enables saving only with two full entries', async () => {
    await show({ isPinConfigured: async () => false });
    const [pin, confirmation] = fields();
    await type(pin, '12ab345');
    expect(pin.value).toBe('1234');
    expect(button('Save & Activate PIN').disabled).toBe(true);
    await type(confirmation, '12');
    expect(button('Save & Activate PIN').disabled).toBe(true);
    await type(confirmation, '1234');
    expect(button('Save & Activate PIN').disabled).toBe(false);
  });

  it.each([
    ['a mismatch', '4321', async () => true, 'PIN confirmation does not match. Please re-enter identical 4-digit PINs.'],
    ['a refusal', '1234', async () => false, 'Failed to save PIN to secure local verifier.'],
    ['a failure with a message', '1234', async () => { throw new Error('verifier locked'); }, 'verifier locked'],
    ['a failure without one', '1234', async () => { throw 'x'; }, 'Failed to set collection PIN.'],
  ])('shows %s in the dialog and keeps it open', async (_name, confirmation, setPin, text) => {
    const session = { isPinConfigured: async () => false, setPin: vi.fn(setPin) };
    await show(session);
    await type(fields()[0], '1234');
    await type(fields()[1], confirmation);
    await submit();
    expect(dialog().querySelector('.ws-error').textContent).toBe(text);
    expect(toastSuccess).not.toHaveBeenCalled();
    expect(button('Save & Activate PIN').disabled).toBe(false);
  });

  it('stores the PIN, reports it and closes without setting the dismissal', async () => {
    const session = { isPinConfigured: async () => false, setPin: vi.fn(async () => true) };
    await show(session);
    await type(fields()[0], '0420');
    await type(fields()[1], '0420');
    await submit();
    expect(session.setPin).toHaveBeenCalledWith('0420');
    expect(toastSuccess).toHaveBeenCalledWith('Results Collection PIN configured successfully! Staff can now collect exam results via USB.');
    expect(dialog()).toBeNull();
    expect(sessionStorage.getItem('collection_pin_reminder_dismissed')).toBeNull();
  });

  it('writes a failed status check to the console and stays closed', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await show({ isPinConfigured: async () => { throw new Error('store down'); } });
    expect(dialog()).toBeNull();
    expect(errors).toHaveBeenCalledWith('Failed to check collection PIN status:', expect.any(Error));
    errors.mockRestore();
  });
});
