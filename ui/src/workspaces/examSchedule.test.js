// The staff exam sheet reads schedule dates as the candidates' cards do; read in a zone far
// from UTC, so that a date taken as UTC midnight shows as the evening before.
process.env.TZ = 'America/New_York';
const { describe, expect, it } = await import('vitest');
const { examDetails } = await import('./sheetsLogic.js');
const { formatExamWindow } = await import('../exam/examRules.js');

const local = (...parts) => new Date(...parts).toLocaleString();

describe('the exam sheet\'s schedule', () => {
  it.each([
    ['a date alone is local midnight', { start_datetime: '2026-12-13' }, `${local(2026, 11, 13)} (No end deadline)`, 'Dec 13, 00:00'],
    ['a date-time without a zone is local', { end_datetime: '2026-12-14T08:00' }, `Immediate Open → ${local(2026, 11, 14, 8, 0)}`, 'Dec 14, 08:00'],
    ['a zone is applied', { start_datetime: '2026-12-13T14:00:00Z', end_datetime: '2026-12-13 16:30' },
      `${local(2026, 11, 13, 9, 0)} → ${local(2026, 11, 13, 16, 30)}`, 'Dec 13, 09:00'],
    ['a day-first window is no window', { start_datetime: '13/12/2026 08:00', end_datetime: '14/12/2026 08:00' }, 'Immediate Open (No end deadline)', 'Always Available (Flexible)'],
    ['other text is no date', { start_datetime: 'soon', end_datetime: '2026-02-30' }, 'Immediate Open (No end deadline)', 'Always Available (Flexible)'],
  ])('%s, as on the cards', (_name, dates, schedule, card) => {
    const exam = { id: 1, ...dates };
    expect(examDetails({ exam }).schedule).toBe(schedule);
    expect(formatExamWindow(exam)).toContain(card);
  });
});
