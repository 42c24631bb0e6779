// User-facing wording of an error: never a raw database, network or HTTP text,
// never a local file path.
import { errorText } from './errorText.js';

const DEFAULT_TEXT = 'An unexpected error occurred. Please try again.';

const RULES = [
  [/sqlite|UNIQUE constraint/i,
    'A local data storage error occurred. Your examination attempt data remains safely cached.'],
  [/syntax error|no such table/i,
    'Data storage structure mismatch. Please refresh or update workstation data.'],
  [/network error|failed to fetch|load failed|ECONNREFUSED|ENOTFOUND/i,
    'Unable to connect to the Tavrin central service. Please verify your internet or local network connection.'],
  [/401|unauthorized|unauthenticated/i,
    'Authentication session expired. Please sign in again with your credentials.'],
  [/403|forbidden/i,
    'You do not have permission to perform this administrative operation.'],
  [/500|internal server error/i,
    'The Tavrin central service encountered an internal error. Please try again shortly.'],
  [/invalid token|token expired/i,
    'Security session token is invalid or expired. Please re-authenticate.'],
];

export function hideLocalPaths(text) {
  return text
    .replace(/[A-Za-z]:\\[^:\n]*/g, 'local file')
    .replace(/\/[A-Za-z0-9_.-]+\/[A-Za-z0-9_.-]+/g, 'local file');
}

export function toFriendlyErrorMessage(error) {
  if (error === undefined || error === null || error === '') return DEFAULT_TEXT;
  const text = errorText(error, String(error));
  if (text === '') return DEFAULT_TEXT;
  for (const [pattern, wording] of RULES) {
    if (pattern.test(text)) return wording;
  }
  return hideLocalPaths(text);
}
