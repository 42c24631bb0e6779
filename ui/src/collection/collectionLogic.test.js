import { describe, expect, it } from 'vitest';
import {
  collectionDestinationRefusal,
  formatSize,
  isCollectionShortcut,
  isFourDigitPin,
  registerLogoClick,
  spreadDigits,
} from './collectionLogic.js';

describe('spreading pasted digits over the four boxes', () => {
  it.each([
    ['six digits into the second box', ['', '', '', ''], 1, '123456', ['', '1', '2', '3'], 3],
    ['two digits into the first box', ['', '', '', ''], 0, '98', ['9', '8', '', ''], 2],
    ['non-digits are skipped', ['', '', '', ''], 0, '1-2 a3', ['1', '2', '3', ''], 3],
    ['nothing usable leaves the boxes', ['5', '', '', ''], 2, 'abc', ['5', '', '', ''], 2],
    ['other scripts are not digits', ['', '', '', ''], 0, '١٢٣٤', ['', '', '', ''], 0],
  ])('%s', (_, cells, index, text, expected, focus) => {
    expect(spreadDigits(cells, index, text)).toEqual({ cells: expected, focus });
  });
});

describe('the hidden logo entry', () => {
  const clicks = (times) => {
    let tracker = { count: 0, firstClickAt: 0 };
    return times.map((t) => {
      const step = registerLogoClick(tracker, t);
      tracker = step.tracker;
      return step.open;
    });
  };

  it('opens on the fifth click within 3 s of the first, then starts a new series', () => {
    expect(clicks([10000, 10500, 11000, 12000, 13000, 13100])).toEqual([false, false, false, false, true, false]);
  });

  it('measures the window from the first click, not the previous one', () => {
    // Clicks 800 ms apart: the fifth falls 3,200 ms after the first and starts a new series.
    expect(clicks([10000, 10800, 11600, 12400, 13200, 13300, 13400, 13500, 13600])).toEqual(
      [false, false, false, false, false, false, false, false, true],
    );
  });

  it('counts a click exactly 3,000 ms after the first', () => {
    expect(clicks([5000, 6000, 7000, 7500, 8000])).toEqual([false, false, false, false, true]);
  });

  it('four clicks, a pause and one more leave a series of one', () => {
    expect(clicks([1e6, 1e6 + 100, 1e6 + 200, 1e6 + 300, 1e6 + 3500, 1e6 + 3600])).toEqual(
      [false, false, false, false, false, false],
    );
  });

  it.each([
    [{ ctrlKey: true, shiftKey: true, key: 'U' }, true],
    [{ ctrlKey: true, shiftKey: true, key: 'u' }, true],
    [{ metaKey: true, shiftKey: true, key: 'U' }, true],
    [{ ctrlKey: true, key: 'u' }, false],
    [{ shiftKey: true, key: 'U' }, false],
    [{ ctrlKey: true, shiftKey: true, key: 'I' }, false],
  ])('shortcut %o → %s', (event, expected) => {
    expect(isCollectionShortcut(event)).toBe(expected);
  });
});

describe('where a collector may write', () => {
  const drives = [
    { path: '/media/exams/USB01', is_removable: true },
    { path: 'E:\\', is_removable: true },
  ];
  it.each([
    ['empty: the default exports folder', '   ', true],
    ['a listed drive', '/media/exams/USB01', true],
    ['a folder on a listed drive', ' /media/exams/USB01/Term2 ', true],
    ['a drive-letter folder', 'E:\\CBT_Results', true],
    ['a folder beside the drive', '/media/exams/USB012', false],
    ['climbing out of the drive', '/media/exams/USB01/../../../home', false],
    ['elsewhere on the machine', '/home/teacher', false],
    ['a relative folder', 'media/exams/USB01', false],
  ])('%s', (_, path, allowed) => {
    expect(collectionDestinationRefusal(path, drives) === null).toBe(allowed);
  });
  it('refuses every non-empty path when no drive is listed', () => {
    expect(collectionDestinationRefusal('/media/exams/USB01', [])).toMatch(/detected drive/);
  });
});

describe('formats', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.00 MB'],
    [5767168, '5.50 MB'],
  ])('%i bytes → %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
  it('PIN format: four ASCII digits only', () => {
    expect(['0123', '9999'].every(isFourDigitPin)).toBe(true);
    expect(['012', '01234', '12a4', '١٢٣٤', ' 0123'].some(isFourDigitPin)).toBe(false);
  });
});
