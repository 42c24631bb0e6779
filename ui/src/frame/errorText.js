// The page's one way from a failure to the text it shows.
export { errorText } from '../platform/errorText.js';

/**
 * The message of a thrown error object, or `fallback`: for places whose own wording is better
 * than a bare rejected value (a native code, a stray string).
 */
export function errorMessage(error, fallback = null) {
  return error && typeof error === 'object' && typeof error.message === 'string' && error.message !== ''
    ? error.message
    : fallback;
}
