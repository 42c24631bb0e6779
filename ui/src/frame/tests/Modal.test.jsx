// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import Modal from '../Modal.jsx';
import { errorMessage, errorText } from '../errorText.js';
import { FALLBACK_STATION_LABEL, stationLabel } from '../stationLabel.js';
import { click, getByRole, press, queryByRole, render } from '../../testing/render.js';

function Opener({ modal = {}, children }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>Open</button>
      {open && (
        <Modal label="Edit exam" onClose={() => setOpen(false)} {...modal}>
          <button type="button">First</button>
          <input aria-label="Title" />
          <button type="button" disabled>Never</button>
          <button type="button">Last</button>
          {children}
        </Modal>
      )}
    </>
  );
}

describe('Modal', () => {
  it('is a labelled modal dialog that takes the focus, keeps Tab inside and gives the focus back', async () => {
    const { container } = await render(<Opener />);
    const opener = getByRole(container, 'button', { name: 'Open' });
    opener.focus();
    await click(opener);
    const dialog = getByRole(container, 'dialog', { name: 'Edit exam' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(dialog);

    const first = getByRole(dialog, 'button', { name: 'First' });
    const last = getByRole(dialog, 'button', { name: 'Last' });
    last.focus();
    expect((await press('Tab')).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(first);
    expect((await press('Tab', { shiftKey: true })).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(last);
    // Inside the dialog Tab is left to the browser.
    getByRole(dialog, 'textbox', { name: 'Title' }).focus();
    expect((await press('Tab')).defaultPrevented).toBe(false);
    // Focus lost to the page body is brought back in.
    document.activeElement.blur();
    await press('Tab', { target: document.body });
    expect(document.activeElement).toBe(first);

    await press('Escape');
    expect(queryByRole(container, 'dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it.each([
    ['Escape, allowed by default', {}, () => press('Escape'), true],
    ['Escape, refused', { closeOnEscape: false }, () => press('Escape'), false],
    ['the backdrop, refused by default', {}, (c) => click(c.querySelector('.modal-overlay')), false],
    ['the backdrop, allowed', { closeOnBackdrop: true }, (c) => click(c.querySelector('.modal-overlay')), true],
    ['a click inside, never', { closeOnBackdrop: true }, (c) => click(getByRole(c, 'dialog')), false],
  ])('%s', async (_name, modal, act, closes) => {
    const onClose = vi.fn();
    const { container } = await render(<Modal label="Sheet" onClose={onClose} {...modal}><p>Body</p></Modal>);
    await act(container);
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  it('answers Escape in the innermost dialog only, and names itself by a heading when asked', async () => {
    const outer = vi.fn();
    const inner = vi.fn();
    const { container } = await render(
      <Modal label="Outer" onClose={outer}>
        <Modal labelledBy="inner-title" onClose={inner}><h2 id="inner-title">Confirm deletion</h2></Modal>
      </Modal>,
    );
    expect(getByRole(container, 'dialog', { name: 'Confirm deletion' })).not.toBeNull();
    await press('Escape');
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
  });
});

describe('errorText and errorMessage', () => {
  it.each([
    ['native text', 'Disk full', 'fb', 'Disk full', 'fb'],
    ['an Error', new TypeError('Failed to fetch'), 'fb', 'Failed to fetch', 'Failed to fetch'],
    ['an Error without message', new Error(''), 'fb', 'fb', 'fb'],
    ['an object with a message', { message: 'boom' }, 'fb', 'boom', 'boom'],
    ['another object', { code: 7 }, 'fb', '{"code":7}', 'fb'],
    ['a number', 0, 'fb', '0', 'fb'],
    ['nothing', undefined, 'fb', 'fb', 'fb'],
    ['an empty text', '', 'fb', 'fb', 'fb'],
  ])('%s', (_name, error, fallback, text, message) => {
    expect(errorText(error, fallback)).toBe(text);
    expect(errorMessage(error, fallback)).toBe(message);
  });

  it('names a terminal by its registered label, then the configured one, then the fallback', () => {
    expect(stationLabel({ terminal_label: 'Lab 2' }, { device_label: 'Old' })).toBe('Lab 2');
    expect(stationLabel({ terminal_label: '' }, { device_label: 'Old' })).toBe('Old');
    expect(stationLabel(null, null)).toBe(FALLBACK_STATION_LABEL);
    expect(FALLBACK_STATION_LABEL).toBe('CBT Station');
  });
});
