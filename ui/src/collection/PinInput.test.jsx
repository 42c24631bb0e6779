// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { act, useState } from 'react';
import { press, render, type } from '../testing/render.js';
import PinInput from './PinInput.jsx';

function Harness({ initial = '', ...props }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <PinInput value={value} onChange={setValue} {...props} />
      <output data-testid="value">{value}</output>
    </>
  );
}

async function setup(props) {
  const { container } = await render(<Harness {...props} />);
  const boxes = [...container.querySelectorAll('input')];
  const value = () => container.querySelector('[data-testid="value"]').textContent;
  return { container, boxes, value };
}

async function paste(box, text) {
  const event = new Event('paste', { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'clipboardData', { value: { getData: () => text } });
  await act(async () => { box.dispatchEvent(event); });
}

describe('PinInput', () => {
  it('renders four labelled password boxes with the id prefix and focuses the first with autoFocus', async () => {
    const { container, boxes } = await setup({ autoFocus: true, idPrefix: 'login-collection-pin' });
    expect(container.querySelector('[role="group"]').getAttribute('aria-label')).toBe('4-digit PIN input');
    expect(boxes.map((b) => [b.id, b.type, b.getAttribute('aria-label')])).toEqual([
      ['login-collection-pin-cell-0', 'password', 'Digit 1 of 4'],
      ['login-collection-pin-cell-1', 'password', 'Digit 2 of 4'],
      ['login-collection-pin-cell-2', 'password', 'Digit 3 of 4'],
      ['login-collection-pin-cell-3', 'password', 'Digit 4 of 4'],
    ]);
    expect(document.activeElement).toBe(boxes[0]);
  });

  it('typing keeps digits only and moves on; the last box keeps the focus', async () => {
    const { boxes, value } = await setup({ autoFocus: true });
    await type(boxes[0], 'x');
    expect(value()).toBe('');
    expect(document.activeElement).toBe(boxes[0]);
    for (const [i, d] of ['4', '0', '9', '1'].entries()) await type(boxes[i], d);
    expect(value()).toBe('4091');
    expect(document.activeElement).toBe(boxes[3]);
  });

  it('pasting six digits into the second box fills boxes two to four and focuses the last', async () => {
    const { boxes, value } = await setup({ initial: '7' });
    await paste(boxes[1], 'PIN: 123456');
    expect(value()).toBe('7123');
    expect(document.activeElement).toBe(boxes[3]);
    // Autofill of several digits into one box spreads the same way.
    const second = await setup();
    await type(second.boxes[0], '5678');
    expect(second.value()).toBe('5678');
  });

  it('Backspace in an empty box empties the one before; arrows move one box, not past the ends', async () => {
    const { boxes, value } = await setup({ initial: '123' });
    boxes[3].focus();
    await press('Backspace');
    expect(value()).toBe('12');
    expect(document.activeElement).toBe(boxes[2]);
    await press('Backspace'); // box 3 is now empty: clears box 2
    expect(value()).toBe('1');
    expect(document.activeElement).toBe(boxes[1]);
    boxes[0].focus();
    await press('Backspace'); // filled box: cleared in place
    expect(value()).toBe('');
    expect(document.activeElement).toBe(boxes[0]);
    await press('ArrowLeft');
    expect(document.activeElement).toBe(boxes[0]);
    await press('ArrowRight');
    await press('ArrowRight');
    await press('ArrowRight');
    await press('ArrowRight');
    expect(document.activeElement).toBe(boxes[3]);
  });
});
