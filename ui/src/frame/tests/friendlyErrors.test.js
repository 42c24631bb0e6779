import { describe, expect, it } from 'vitest';
import { toFriendlyErrorMessage } from '../friendlyErrors.js';

const STORAGE = 'A local data storage error occurred. Your examination attempt data remains safely cached.';
const SESSION = 'Authentication session expired. Please sign in again with your credentials.';

describe('toFriendlyErrorMessage', () => {
  const cases = [
    ['no error', undefined, 'An unexpected error occurred. Please try again.'],
    ['empty text', '', 'An unexpected error occurred. Please try again.'],
    ['storage and 401: first rule wins', 'SQLite error after HTTP 401', STORAGE],
    ['unique constraint, any case', 'unique CONSTRAINT failed', STORAGE],
    ['schema mismatch', 'no such table: exams', 'Data storage structure mismatch. Please refresh or update workstation data.'],
    ['fetch failure from an error object', new TypeError('Failed to fetch'), 'Unable to connect to the Tavrin central service. Please verify your internet or local network connection.'],
    ['401 inside a longer number', 'code 14012', SESSION],
    ['forbidden', 'Forbidden', 'You do not have permission to perform this administrative operation.'],
    ['server error', 'HTTP 500', 'The Tavrin central service encountered an internal error. Please try again shortly.'],
    ['token', 'Invalid token supplied', 'Security session token is invalid or expired. Please re-authenticate.'],
    ['windows path hidden', 'Cannot open C:\\Users\\exam\\file.db: denied', 'Cannot open local file: denied'],
    ['unix path hidden', 'Cannot open /home/exam now', 'Cannot open local file now'],
    ['plain text unchanged', 'Label too long', 'Label too long'],
    ['non-error value uses its text form', 42, '42'],
  ];
  it.each(cases)('%s', (_name, input, expected) => {
    expect(toFriendlyErrorMessage(input)).toBe(expected);
  });
});
