// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import '../../testing/dialogLibrary.js';
import { useRef, useState } from 'react';
import Modal, { isCovered, useLayer, useScreenLayerOpen } from '../Modal.jsx';
import { errorMessage, errorText } from '../errorText.js';
import { confirmAction } from '../notices.js';
import { FALLBACK_STATION_LABEL, stationLabel } from '../stationLabel.js';
import { click, flush, getByRole, press, queryByRole, render } from '../../testing/render.js';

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

// A full screen over the page, as the offline collection screen is: a layer, not a dialog.
function Screen({ onExit }) {
  const ref = useRef(null);
  useLayer(ref, { screen: true });
  return (
    <main ref={ref} role="main" tabIndex={-1} aria-label="Collection">
      <button type="button" onClick={onExit}>Exit</button>
      <input aria-label="Destination" />
    </main>
  );
}

// A settings page with its PIN form open; the form's keys open a PIN dialog (drawn later in the
// page, as the header's is), whose success closes it and opens the screen in the same update.
function Page({ openForm = true, onFormClose = () => {} }) {
  const [pinOpen, setPinOpen] = useState(false);
  const [screen, setScreen] = useState(false);
  const [late, setLate] = useState(false);
  return (
    <>
      <section aria-label="Workspace">
        <button type="button">Behind</button>
        {openForm && (
          <Modal label="Change PIN" as="form" onClose={onFormClose}>
            <input aria-label="New PIN" />
            <button type="button" onClick={() => setPinOpen(true)}>Collect</button>
          </Modal>
        )}
        {late && <Modal label="Late sheet"><button type="button">Late button</button></Modal>}
        <button type="button" onClick={() => setLate(true)}>Open late</button>
      </section>
      {screen && <Screen onExit={() => setScreen(false)} />}
      {pinOpen && (
        <Modal label="Collection access">
          <input aria-label="Digit" autoFocus />
          <button type="button" onClick={() => { setPinOpen(false); setScreen(true); }}>Unlock</button>
        </Modal>
      )}
      <ScreenFlag />
    </>
  );
}

function ScreenFlag() {
  return <output role="status" aria-label="screen flag">{useScreenLayerOpen() ? 'screen' : 'none'}</output>;
}

describe('layers over layers', () => {
  const inert = (element) => element.closest('[inert]') !== null;

  it('a screen opened from a dialog over a form takes the keys, and gives the focus back to the form', async () => {
    const onFormClose = vi.fn();
    const { container } = await render(<Page onFormClose={onFormClose} />);
    const form = getByRole(container, 'dialog', { name: 'Change PIN' });
    const field = getByRole(form, 'textbox', { name: 'New PIN' });
    field.focus();
    await click(getByRole(form, 'button', { name: 'Collect' }));
    const access = getByRole(document.body, 'dialog', { name: 'Collection access' });
    // The dialog drawn last in the page is on top even though the form opened first.
    expect(inert(form)).toBe(true);
    expect(isCovered(form)).toBe(true);
    await click(getByRole(access, 'button', { name: 'Unlock' }));
    expect(queryByRole(document.body, 'dialog', { name: 'Collection access' })).toBeNull();

    const screen = getByRole(container, 'main', { name: 'Collection' });
    expect(document.activeElement).toBe(screen);
    expect(inert(form)).toBe(true);
    expect(inert(getByRole(container, 'button', { name: 'Behind' }))).toBe(true);
    expect(inert(screen)).toBe(false);
    expect(isCovered(form)).toBe(true);
    expect(isCovered(screen)).toBe(false);
    expect(getByRole(container, 'status', { name: 'screen flag' }).textContent).toBe('screen');

    // Tab wraps inside the screen; Escape there closes nothing underneath.
    const exit = getByRole(screen, 'button', { name: 'Exit' });
    const destination = getByRole(screen, 'textbox', { name: 'Destination' });
    destination.focus();
    expect((await press('Tab')).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(exit);
    expect((await press('Tab', { shiftKey: true })).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(destination);
    await press('Escape');
    expect(onFormClose).not.toHaveBeenCalled();

    // A dialog the covered page opens meanwhile stays under the screen: no focus, inert.
    await click(getByRole(container, 'button', { name: 'Open late' }));
    const late = getByRole(container, 'dialog', { name: 'Late sheet' });
    expect(inert(late)).toBe(true);
    expect(document.activeElement).toBe(destination);

    await click(exit);
    expect(queryByRole(container, 'main')).toBeNull();
    expect(getByRole(container, 'status', { name: 'screen flag' }).textContent).toBe('none');
    // Now the late sheet, last in the page, is on top; the form under it stays inert.
    expect(inert(late)).toBe(false);
    expect(inert(form)).toBe(true);
  });

  // The PIN dialog's boxes are disabled while the PIN is checked: the focus may be on the body
  // when the screen opens.
  it.each([['the PIN box'], ['nothing']])('focus goes back to the field the screen was opened from, through the closed PIN dialog (focus on %s at unlock)', async (at) => {
    const { container } = await render(<Page />);
    const form = getByRole(container, 'dialog', { name: 'Change PIN' });
    const field = getByRole(form, 'textbox', { name: 'New PIN' });
    field.focus();
    await click(getByRole(form, 'button', { name: 'Collect' }));
    const digit = getByRole(document.body, 'textbox', { name: 'Digit' });
    digit.focus();
    if (at === 'nothing') digit.blur();
    await click(getByRole(document.body, 'button', { name: 'Unlock' }));
    await click(getByRole(container, 'button', { name: 'Exit' }));
    expect(document.activeElement).toBe(field);
    expect(inert(form)).toBe(false);
    expect(container.querySelector('[inert]')?.getAttribute('aria-label') ?? null).toBe(null);
  });

  it('what is added beside an open dialog later is inert too (a question of the dialog library is not), and nothing stays inert after it', async () => {
    const { container, unmount } = await render(<Modal label="Only"><button type="button">In</button></Modal>);
    const added = document.createElement('button');
    document.body.appendChild(added);
    // A question of the dialog library asked over the dialog is a layer of its own.
    const question = Object.assign(document.createElement('div'), { className: 'swal2-container' });
    document.body.appendChild(question);
    await flush();
    expect(added.hasAttribute('inert')).toBe(true);
    expect(question.hasAttribute('inert')).toBe(false);
    question.remove();
    // An element the page made inert itself keeps its mark.
    const own = document.createElement('div');
    own.setAttribute('inert', '');
    document.body.appendChild(own);
    await unmount();
    expect(added.hasAttribute('inert')).toBe(false);
    expect(own.hasAttribute('inert')).toBe(true);
    expect(container.isConnected).toBe(false);
    added.remove();
    own.remove();
  });
});

describe('a dialog that opens under a question of the dialog library', () => {
  // What the dialog library leaves in the page while a question closes.
  function question(className) {
    const container = Object.assign(document.createElement('div'), { className });
    const popup = Object.assign(document.createElement('div'), { className: 'swal2-popup swal2-modal swal2-hide' });
    const confirm = Object.assign(document.createElement('button'), { textContent: 'Yes, Proceed' });
    popup.appendChild(confirm);
    container.appendChild(popup);
    document.body.appendChild(container);
    confirm.focus();
    return { container, confirm };
  }

  // The header's update dialog after its silent check: the question is drawn over it, so the
  // keys typed for the question must reach it.
  it('leaves the focus and the keys to an open question, and takes Tab after it', async () => {
    const answer = confirmAction({ title: 'Leave this script?', confirmLabel: 'Leave without saving', cancelLabel: 'Stay', destructive: true });
    for (let i = 0; i < 200 && !document.querySelector('.swal2-cancel'); i += 1) await flush();
    // jsdom lays nothing out, so the library cannot find its button visible to focus it.
    const stay = document.querySelector('.swal2-cancel');
    stay.focus();
    const onClose = vi.fn();
    const { container, unmount } = await render(<Modal label="Update Available" onClose={onClose}><button type="button">Later</button></Modal>);
    expect(document.activeElement).toBe(stay);
    await press('Escape');
    expect(await answer).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
    for (let i = 0; i < 200 && document.querySelector('.swal2-container'); i += 1) await flush();
    await press('Tab');
    expect(document.activeElement).toBe(getByRole(container, 'button', { name: 'Later' }));
    await unmount();
  });

  it('takes the focus from a question on its way out (its answer opened the dialog)', async () => {
    const { container: asked } = question('swal2-container swal2-center swal2-backdrop-hide');
    const { container, unmount } = await render(<Modal label="Next"><button type="button">In</button></Modal>);
    expect(document.activeElement).toBe(getByRole(container, 'dialog', { name: 'Next' }));
    asked.remove();
    await unmount();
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
