// The text of a failure. It lives beside the bridge, whose calls reject with it; the page
// takes it through frame/errorText.js.
/**
 * The text of a failure, whatever was thrown or rejected: the native side rejects with plain
 * strings, fetch with TypeErrors, hosts now and then with odd values. `fallback` stands in when
 * there is nothing to say (no value, an empty text, an error without a message).
 */
export function errorText(error, fallback = '') {
  if (typeof error === 'string') return error === '' ? fallback : error;
  if (error === undefined || error === null) return fallback;
  if (typeof error === 'object' && typeof error.message === 'string') {
    return error.message === '' ? fallback : error.message;
  }
  try {
    const text = JSON.stringify(error);
    return text === undefined ? String(error) : text;
  } catch {
    return String(error);
  }
}
