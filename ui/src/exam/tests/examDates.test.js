// Schedule times are read in a zone far from UTC, so that reading local time as UTC shows.
process.env.TZ = 'America/New_York';
const { describe, expect, it } = await import('vitest');
const { formatExamWindow, formatScheduleTime, getExamAvailability, resumeTimeLeft } = await import('../examRules.js');

describe('schedule date-times', () => {
  it.each([
    ['a date alone is local midnight', '2025-03-05', 'Mar 5, 00:00'],
    ['a date-time without a zone is local', '2025-03-05T09:30', 'Mar 5, 09:30'],
    ['a space instead of T, with seconds', '2025-03-05 09:30:15', 'Mar 5, 09:30'],
    ['UTC is shown in local time', '2025-03-05T14:30:00Z', 'Mar 5, 09:30'],
    ['an offset is applied', '2025-03-05T15:30:00+01:00', 'Mar 5, 09:30'],
    ['fractions of a second', '2025-03-05T14:30:00.250Z', 'Mar 5, 09:30'],
  ])('%s', (_name, text, shown) => {
    expect(formatScheduleTime(text)).toBe(shown);
  });

  it.each([
    'soon', '2025-13-01', '2025-02-30', '2025-03-05T25:00', '5 March 2025', '   ', 12345,
    // With a zone too: no month 0, no offset beyond 23:59.
    '2025-00-05T10:00Z', '2025-03-05T09:30+24:00', '2025-03-05T09:30+05:60', '2025-03-05T09:30-9999',
  ])('%j counts as absent', (text) => {
    expect(formatExamWindow({ start_datetime: text })).toBe('Always Available (Flexible)');
    expect(getExamAvailability({ start_datetime: text, end_datetime: text }, new Date()).label).toBe('Active');
  });

  it('an exam opening on a date opens at local midnight, not at UTC midnight', () => {
    const exam = { start_datetime: '2025-03-05' };
    expect(getExamAvailability(exam, new Date(2025, 2, 4, 23, 0)).code).toBe('scheduled');
    expect(getExamAvailability(exam, new Date(2025, 2, 5, 0, 0)).code).toBe('open');
  });

  it('an exam ending at a local time without a zone ends then', () => {
    const exam = { end_datetime: '2025-03-05T16:00:00' };
    expect(getExamAvailability(exam, new Date(2025, 2, 5, 16, 0)).code).toBe('open');
    expect(getExamAvailability(exam, new Date(2025, 2, 5, 16, 0, 1)).code).toBe('ended');
  });

  it('a stored start time with its zone still gives the time left', () => {
    expect(resumeTimeLeft('2025-03-05T14:00:00.000Z', 30, new Date('2025-03-05T14:10:00Z'))).toBe(20 * 60);
  });
});
