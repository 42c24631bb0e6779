import { describe, expect, it, vi } from 'vitest';
import { toPageAttempt } from '../../frame/attempts.js';
import { buildAttemptUuid, completeExpiredAttempts, expiredAttempts, startAttempt, submitAndUpload, submitAttempt } from '../attemptRoad.js';

const NOW = new Date('2026-03-01T10:00:00.000Z');
const ago = (s) => new Date(NOW.getTime() - s * 1000).toISOString();

function context({ attempts = [], fail = false, exams = [{ id: 12, mcq_duration: 30 }] } = {}) {
  const saved = [];
  const ctx = {
    get: () => ({
      currentUser: { id: 7, role: 'student' },
      attempts,
      terminalIdentity: { terminal_uuid: 'a1b2c3d4-0000-4000-8000-000000000000' },
      schoolData: { school: { session_id: 5, term: '' }, exams, deployment: { deployment_uuid: 'dep-1', deployment_version: 3 } },
    }),
    invoke: vi.fn(async (command, args) => {
      if (fail) throw 'DATABASE ERROR: Save attempt failed: database is locked';
      saved.push(JSON.parse(args.attemptJson));
      return null;
    }),
    refreshAttempts: vi.fn(async () => {}),
    now: () => NOW,
  };
  return { ctx, saved };
}

describe('attempt identifiers', () => {
  it('has the full form, with "term" without a terminal', () => {
    expect(buildAttemptUuid('a1b2c3d4-9999', 7, 12, 'essay', 2, '2025-01-02T03:04:05.678Z')).toBe('att-a1b2c3d4-7-12-essay-2-2025-01-02T03-04-05.678Z');
    expect(buildAttemptUuid(null, 7, 12, 'essay', 2, '2025-01-02T03:04:05.678Z')).toBe('att-term-7-12-essay-2-2025-01-02T03-04-05.678Z');
  });
});

describe('starting an attempt', () => {
  const running = (seconds) => ({ student_id: 7, exam_id: 12, component_type: 'mcq', attempt_number: 1, attempt_uuid: 'att-run', started_at: ago(seconds), completed_at: null, answers: [{ question_id: 1, selected_option: '0' }], behavior: { tab_switch_count: 2 } });

  it('answers the running attempt while its time lasts (1,799 s of 30 min)', async () => {
    const attempt = running(1799);
    const { ctx, saved } = context({ attempts: [attempt] });
    expect(await startAttempt(ctx, 12, 'mcq')).toBe(attempt);
    expect(saved).toEqual([]);
  });

  it('at 1,800 s submits the running attempt with its answers and starts the next number', async () => {
    const { ctx, saved } = context({ attempts: [running(1800)] });
    const fresh = await startAttempt(ctx, 12, 'mcq');
    expect(saved).toHaveLength(2);
    expect(saved[0]).toMatchObject({ attempt_uuid: 'att-run', completed_at: NOW.toISOString(), tab_switch_count: 2, answers: [{ question_id: 1, selected_option: '0' }], session_id: 5, term: null });
    expect(saved[1]).toMatchObject({ attempt_number: 2, completed_at: null, answers: [], deployment_uuid: 'dep-1', deployment_version: 3 });
    expect(fresh.attempt_uuid).toBe(`att-a1b2c3d4-7-12-mcq-2-${NOW.toISOString().replaceAll(':', '-')}`);
  });

  it('an expired attempt goes through the given submission road; when that is refused, nothing new is created', async () => {
    const { ctx, saved } = context({ attempts: [running(1800)] });
    ctx.submit = vi.fn(async () => { throw 'DATABASE ERROR: Save attempt failed: disk I/O error'; });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await startAttempt(ctx, 12, 'mcq')).toBe(null);
    expect(ctx.submit).toHaveBeenCalledWith(12, [{ question_id: 1, selected_option: '0' }], { tab_switch_count: 2 }, 'mcq', 1, 'att-run', running(1800).started_at);
    expect(saved).toEqual([]);
    ctx.submit = vi.fn(async () => {});
    expect(await startAttempt(ctx, 12, 'mcq')).toMatchObject({ attempt_number: 2, completed_at: null });
    expect(ctx.submit).toHaveBeenCalledTimes(1);
    expect(saved).toHaveLength(1);
  });

  it.each([
    ['one attempt, the running one expired', 1, [{ n: 1, open: true }], 0],
    ['two attempts, one done and one expired', 2, [{ n: 1 }, { n: 2, open: true }], 0],
    ['one attempt, already done', '1', [{ n: 1 }], 0],
    ['two attempts, one done', 2, [{ n: 1 }], 1],
  ])('the limit holds: %s', async (_name, limit, list, created) => {
    const attempts = list.map(({ n, open }) => ({
      student_id: 7, exam_id: 12, component_type: 'mcq', attempt_number: n, attempt_uuid: `att-${n}`, started_at: ago(4000), completed_at: open ? null : ago(3000), answers: [],
    }));
    const { ctx, saved } = context({ attempts, exams: [{ id: 12, mcq_duration: 30, attempt_limit: limit }] });
    ctx.submit = vi.fn(async () => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fresh = await startAttempt(ctx, 12, 'mcq');
    expect(saved.filter((r) => r.completed_at === null)).toHaveLength(created);
    expect(fresh === null).toBe(created === 0);
  });

  // A player resumed on it would start empty, and its first answer would replace the text.
  it.each([
    ['one attempt allowed: nothing new', 1, 0],
    ['two allowed: a new, empty attempt', 2, 1],
  ])('a running attempt whose stored answers cannot be read is submitted with its text as listed; %s', async (_name, limit, created) => {
    const CUT = '[{"question_id":1,"selected_opt';
    const attempt = { ...running(60), answers: [], damaged_answers: CUT };
    const { ctx, saved } = context({ attempts: [attempt], exams: [{ id: 12, mcq_duration: 30, attempt_limit: limit }] });
    ctx.submit = vi.fn(async () => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fresh = await startAttempt(ctx, 12, 'mcq');
    expect(ctx.submit).toHaveBeenCalledWith(12, CUT, { tab_switch_count: 2 }, 'mcq', 1, 'att-run', attempt.started_at);
    expect(saved).toHaveLength(created);
    if (created) expect(fresh).toMatchObject({ attempt_number: 2, completed_at: null, answers: [] });
    else expect(fresh).toBe(null);
  });

  // The store takes back what it listed as the same answers and keeps its bytes; the text of
  // an object sent in its place would be stored as a new string.
  it.each([
    ['a text cut off', '[{"question_id":1,"selected_opt'],
    ['an object keyed by question', { 1: '0', 2: '3' }],
    ['a number', 42],
  ])('stored answers listed as %s go back as listed', async (_name, listed) => {
    const attempt = toPageAttempt({ ...running(60), answers: listed });
    const { ctx } = context({ attempts: [attempt], exams: [{ id: 12, mcq_duration: 30, attempt_limit: 1 }] });
    ctx.submit = vi.fn(async () => {});
    expect(await startAttempt(ctx, 12, 'mcq')).toBe(null);
    expect(ctx.submit).toHaveBeenCalledTimes(1);
    expect(ctx.submit.mock.calls[0][1]).toEqual(listed);
  });

  it('a failed save answers null', async () => {
    const { ctx } = context({ fail: true });
    expect(await startAttempt(ctx, 12, 'mcq')).toBe(null);
  });
});

describe('submitting an attempt', () => {
  it('a refused save rejects with the store\'s text and reloads nothing', async () => {
    const { ctx } = context({ fail: true });
    await expect(submitAttempt(ctx, 12, [], {}, 'mcq', 1, 'att-1', ago(60))).rejects.toBe('DATABASE ERROR: Save attempt failed: database is locked');
    expect(ctx.refreshAttempts).not.toHaveBeenCalled();
  });

  it('without a number takes the open attempt\'s identity; the behaviour carries cheat status and notes', async () => {
    const open = { student_id: 7, exam_id: 12, component_type: 'essay', attempt_number: 3, attempt_uuid: 'att-open', started_at: ago(100), completed_at: null };
    const { ctx, saved } = context({ attempts: [open] });
    await submitAttempt(ctx, 12, [{ question_id: 4, type: 'essay', written_text: 'x' }], { tab_switch_count: 1, cheat_status: 'flagged_cheating', admin_notes: 'n' }, 'essay');
    expect(saved[0]).toMatchObject({
      attempt_number: 3, attempt_uuid: 'att-open', started_at: open.started_at, cheat_status: 'flagged_cheating', admin_notes: 'n',
      tab_switch_count: 1, inactive_time: 0, behavior: { tab_switch_count: 1, inactive_time: 0, attempted_navigation: false, attempted_close: false },
    });
  });
});

describe('a submission and the upload after it', () => {
  it.each([
    ['never answers', () => new Promise(() => {})],
    ['fails', async () => { throw new Error('HTTP 502'); }],
  ])('ends once the attempt is stored, when the upload %s', async (_name, answer) => {
    const { ctx, saved } = context();
    const upload = vi.fn(answer);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await submitAndUpload(ctx, upload, 12, [], {}, 'mcq', 1, 'att-1', ago(60));
    expect(saved).toMatchObject([{ attempt_uuid: 'att-1', completed_at: NOW.toISOString() }]);
    expect(ctx.refreshAttempts).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(upload).toHaveBeenCalledTimes(1));
    await new Promise((resolve) => setTimeout(resolve, 0));
    warn.mockRestore();
  });

  it('a refused save rejects with the store\'s text and sends nothing', async () => {
    const { ctx } = context({ fail: true });
    const upload = vi.fn(async () => {});
    await expect(submitAndUpload(ctx, upload, 12, [], {}, 'mcq', 1, 'att-1', ago(60))).rejects.toBe('DATABASE ERROR: Save attempt failed: database is locked');
    await Promise.resolve();
    expect(upload).not.toHaveBeenCalled();
  });
});

describe('attempts whose time ran out while nobody was there', () => {
  const exams = [{ id: 1, mcq_duration: 30, essay_duration: 20 }, { id: 2 }];
  const open = (extra) => ({ student_id: 3, exam_id: 1, component_type: 'mcq', started_at: ago(3600), completed_at: null, tab_switch_count: 4, ...extra });

  it.each([
    ['timed and over: completed at start + duration', open(), '2026-03-01T09:30:00.000Z'],
    ['essay duration applies to the essay component', open({ component_type: 'essay', started_at: ago(1200) }), '2026-03-01T10:00:00.000Z'],
    ['still running', open({ started_at: ago(1799) }), null],
    ['untimed exam', open({ exam_id: 2 }), null],
    ['unknown exam', open({ exam_id: 99 }), null],
    ['already completed', open({ completed_at: ago(10) }), null],
  ])('%s', (_, attempt, completedAt) => {
    const done = expiredAttempts([attempt], exams, NOW);
    expect(done.length ? done[0].completed_at : null).toBe(completedAt);
    if (done.length) expect(done[0].tab_switch_count).toBe(4);
  });

  it('saves each expired attempt as the store returned it, and goes on after a failure', async () => {
    const stored = [open({ attempt_uuid: 'a' }), open({ attempt_uuid: 'b' }), open({ attempt_uuid: 'c', started_at: ago(5) })];
    const sent = [];
    const invoke = vi.fn(async (command, args) => {
      if (command === 'db_get_attempts') return JSON.stringify(stored);
      const record = JSON.parse(args.attemptJson);
      sent.push(record.attempt_uuid);
      if (record.attempt_uuid === 'a') throw 'DATABASE ERROR: busy';
      return null;
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await completeExpiredAttempts({ invoke, exams, now: () => NOW })).toBe(1);
    expect(sent).toEqual(['a', 'b']);
  });
});
