import { useEffect, useRef } from 'react';
import { PIN_LENGTH, asciiDigits, pinCells, spreadDigits } from './collectionLogic.js';

/**
 * Four one-digit password boxes. `value` is the digits so far; every change reports the boxes
 * joined through `onChange`. Box i has the id `${idPrefix}-cell-${i}`.
 */
export default function PinInput({
  value = '',
  onChange,
  disabled = false,
  autoFocus = false,
  idPrefix = 'pin',
  hasError = false,
}) {
  const boxes = useRef([]);
  const cells = pinCells(value);

  useEffect(() => {
    if (autoFocus && !disabled) boxes.current[0]?.focus();
  }, [autoFocus, disabled]);

  const focusBox = (i) => {
    const box = boxes.current[i];
    if (box) {
      box.focus();
      box.select?.();
    }
  };
  const report = (next) => onChange?.(next.join(''));

  function handleInput(i, event) {
    const digits = asciiDigits(event.target.value);
    if (digits.length === 0) {
      const next = [...cells];
      next[i] = '';
      report(next);
    } else if (digits.length === 1) {
      const next = [...cells];
      next[i] = digits;
      report(next);
      if (i < PIN_LENGTH - 1) focusBox(i + 1);
    } else {
      // Autofill (or a box that still held its digit): spread as a paste would.
      const typed = cells[i] && digits.length === 2 && digits.startsWith(cells[i]) ? digits.slice(1) : digits;
      if (typed.length === 1) {
        const next = [...cells];
        next[i] = typed;
        report(next);
        if (i < PIN_LENGTH - 1) focusBox(i + 1);
        return;
      }
      const spread = spreadDigits(cells, i, typed);
      report(spread.cells);
      focusBox(spread.focus);
    }
  }

  function handleKeyDown(i, event) {
    if (event.key === 'Backspace') {
      event.preventDefault();
      const next = [...cells];
      if (cells[i] === '' && i > 0) {
        next[i - 1] = '';
        report(next);
        focusBox(i - 1);
      } else {
        next[i] = '';
        report(next);
      }
    } else if (event.key === 'ArrowLeft') {
      event.preventDefault();
      if (i > 0) focusBox(i - 1);
    } else if (event.key === 'ArrowRight') {
      event.preventDefault();
      if (i < PIN_LENGTH - 1) focusBox(i + 1);
    }
  }

  function handlePaste(i, event) {
    event.preventDefault();
    const text = event.clipboardData?.getData('text') ?? '';
    const spread = spreadDigits(cells, i, text);
    report(spread.cells);
    focusBox(spread.focus);
  }

  return (
    <div className="collection-pin-input" role="group" aria-label="4-digit PIN input">
      {cells.map((digit, i) => (
        <input
          // The four boxes never change places.
          // eslint-disable-next-line react/no-array-index-key
          key={i}
          id={`${idPrefix}-cell-${i}`}
          ref={(el) => { boxes.current[i] = el; }}
          type="password"
          inputMode="numeric"
          autoComplete="off"
          maxLength={PIN_LENGTH}
          aria-label={`Digit ${i + 1} of 4`}
          className={`collection-pin-cell${hasError ? ' error' : ''}${digit ? ' filled' : ''}`}
          value={digit}
          disabled={disabled}
          onChange={(event) => handleInput(i, event)}
          onKeyDown={(event) => handleKeyDown(i, event)}
          onPaste={(event) => handlePaste(i, event)}
          onFocus={(event) => event.target.select()}
        />
      ))}
    </div>
  );
}
