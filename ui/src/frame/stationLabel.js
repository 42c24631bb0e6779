export const FALLBACK_STATION_LABEL = 'CBT Station';

/** The name this terminal goes by on screen: its registered label, then the configured one. */
export function stationLabel(identity, config) {
  return identity?.terminal_label || config?.device_label || FALLBACK_STATION_LABEL;
}

export const LABEL_MAX = 32;

const graphemes = (text) => {
  if (typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function') {
    return [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)].map((s) => s.segment);
  }
  return [...text];
};

/** Characters as a person counts them toward the limit: code points, not UTF-16 units. */
export const labelLength = (text) => [...String(text ?? '')].length;

/**
 * `text` cut to `max` characters. What one sees as a single character (an emoji, with its
 * modifiers and joiners) is kept whole or dropped, never split: half an emoji is not text, and
 * the bridge refuses it.
 */
export function cutLabel(text, max = LABEL_MAX) {
  const value = String(text ?? '');
  if (labelLength(value) <= max) return value;
  let kept = '';
  let count = 0;
  for (const piece of graphemes(value)) {
    const size = labelLength(piece);
    if (count + size > max) break;
    kept += piece;
    count += size;
  }
  return kept;
}
