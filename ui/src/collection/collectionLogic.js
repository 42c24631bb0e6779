// Pure decisions of the offline collection route: PIN digits, the hidden entry, formats, and
// where a collector may write.

export const PIN_LENGTH = 4;
export const LOGO_CLICK_WINDOW_MS = 3000;
export const LOGO_CLICKS_TO_OPEN = 5;

// ASCII digits only: the native side refuses digits of other scripts.
export const isFourDigitPin = (text) => /^[0-9]{4}$/.test(String(text ?? ''));
export const asciiDigits = (text) => String(text ?? '').replace(/[^0-9]/g, '');

/** Four boxes from a digit text (shorter texts leave the last boxes empty). */
export function pinCells(value) {
  const digits = asciiDigits(value).slice(0, PIN_LENGTH);
  return Array.from({ length: PIN_LENGTH }, (_, i) => digits[i] ?? '');
}

/**
 * Writes pasted (or autofilled) digits into the boxes from `index` on; digits beyond the last
 * box are dropped. Answers the new boxes and the box to focus.
 */
export function spreadDigits(cells, index, text) {
  const digits = asciiDigits(text).slice(0, PIN_LENGTH);
  const next = [...cells];
  for (let i = 0; i < digits.length && index + i < PIN_LENGTH; i += 1) next[index + i] = digits[i];
  return { cells: next, focus: Math.min(PIN_LENGTH - 1, index + digits.length) };
}

/**
 * One click on the sign-in logo. A series opens the dialog on its fifth click when that falls
 * within 3 s of the series' first click; a later click starts a new series.
 */
export function registerLogoClick(tracker, now) {
  if (now - tracker.firstClickAt > LOGO_CLICK_WINDOW_MS) return { tracker: { count: 1, firstClickAt: now }, open: false };
  const count = tracker.count + 1;
  if (count >= LOGO_CLICKS_TO_OPEN) return { tracker: { count: 0, firstClickAt: 0 }, open: true };
  return { tracker: { count, firstClickAt: tracker.firstClickAt }, open: false };
}

/** Ctrl+Shift+U, or Cmd+Shift+U on a Mac keyboard. */
export function isCollectionShortcut(event) {
  return Boolean((event.ctrlKey || event.metaKey) && event.shiftKey && String(event.key ?? '').toUpperCase() === 'U');
}

export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1048576) return `${(n / 1048576).toFixed(2)} MB`;
  if (n >= 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${n} B`;
}

export function formatCompletedAt(text) {
  if (!text) return 'N/A';
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return String(text);
  const pad = (v) => String(v).padStart(2, '0');
  return `${date.toLocaleDateString()} ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/** The first removable drive, else the first drive, else none. */
export function preselectDrive(drives) {
  if (!Array.isArray(drives) || drives.length === 0) return null;
  return drives.find((d) => d?.is_removable === true) ?? drives[0];
}

function pathParts(path) {
  return String(path).split(/[\\/]+/).filter((part) => part !== '');
}

/**
 * Someone with only the PIN writes to a listed drive (or a folder on one) or to the default
 * exports folder (empty path), nowhere else on the machine. Answers the refusal text or null.
 */
export function collectionDestinationRefusal(path, drives) {
  const wanted = String(path ?? '').trim();
  if (wanted === '') return null;
  const parts = pathParts(wanted);
  const absolute = /^([\\/]|[A-Za-z]:[\\/])/.test(wanted);
  if (absolute && !parts.includes('..') && !parts.includes('.')) {
    for (const drive of Array.isArray(drives) ? drives : []) {
      const root = pathParts(drive?.path ?? '');
      if (root.length > 0 && root.every((part, i) => parts[i] === part)) return null;
    }
  }
  return 'Collection exports can only be written to a detected drive or to the default exports folder.';
}
