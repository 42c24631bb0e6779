// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, useState } from 'react';

vi.mock('../frame/commands.js', () => ({
  invokeCommand: vi.fn(async () => null),
  toAssetUrl: (p) => p,
  listenEvent: () => () => {},
}));
vi.mock('../platform/bridge.js', () => ({ invokePlugin: vi.fn(async () => null) }));
const toasts = [];
vi.mock('../frame/notices.js', () => {
  const record = (kind) => (text) => toasts.push({ kind, text: String(text) });
  return { toast: { success: record('success'), error: record('error'), warning: record('warning'), info: record('info') }, confirmAction: async () => true };
});
vi.spyOn(console, 'error').mockImplementation(() => {});

const { default: CandidateWorkspace } = await import('./CandidateWorkspace.jsx');
const { buttonByText, click, render } = await import('../testing/render.js');
const { toPageAttempt } = await import('../frame/attempts.js');

const NOW = new Date('2026-03-01T10:00:00.000Z');
const ago = (seconds) => new Date(NOW.getTime() - seconds * 1000).toISOString();
const MCQS = [{ id: 1, assessment_id: 9, question: 'One?', options: ['a', 'b'], correct_answer: '0' }];

function running(seconds, extra = {}) {
  return {
    student_id: 4, exam_id: 9, component_type: 'mcq', type: 'mcq', attempt_number: 1, attempt_uuid: 'att-run-1',
    started_at: ago(seconds), completed_at: null, answers: [{ question_id: 1, type: 'mcq', selected_option: '0' }],
    behavior: { tab_switch_count: 1 }, ...extra,
  };
}

// A workspace whose attempt list follows what the frame's operations stored, as the root's does.
// `afterSave`, when given, runs once the submission is stored and the list shows it, as the
// root's list does, and holds the submission's answer back until it settles.
async function workspace({ exam, attempts, submit = async () => {}, afterSave = null, isOnline = false }) {
  let list = attempts;
  let setShown = null;
  function Harness(props) {
    const [shown, set] = useState(list);
    setShown = set;
    return <CandidateWorkspace {...props} attempts={shown} />;
  }
  const props = {
    school: { name: 'Hillcrest' },
    studentName: 'Ada Obi',
    studentId: 4,
    student: { id: 4, roll_number: 'R4' },
    exams: [exam],
    mcqQuestions: MCQS,
    essayQuestions: [],
    isOnline,
    onLogout: vi.fn(),
    onOpenOfflineCollection: vi.fn(),
    onStartAttempt: vi.fn(async (examId, component) => {
      if (!afterSave) return null;
      const number = list.length + 1;
      const fresh = { ...running(0), component_type: component, type: component, attempt_number: number, attempt_uuid: `att-run-${number}`, answers: [] };
      list = [...list, fresh];
      setShown(list);
      return fresh;
    }),
    onSubmitAttempt: vi.fn(async (examId, answers, behavior, component, number, uuid) => {
      await submit();
      list = list.map((a) => (a.attempt_uuid === uuid ? { ...a, completed_at: new Date().toISOString() } : a));
      if (afterSave) {
        setShown(list);
        await afterSave();
      }
    }),
    onRefreshAttempts: vi.fn(async () => { setShown(list); }),
  };
  const view = await render(<Harness {...props} />);
  await advance(400);
  return { props, container: view.container, unmount: view.unmount };
}

const deferred = () => {
  let release;
  const promise = new Promise((resolve) => { release = resolve; });
  return { promise, release };
};

const advance = (ms) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  toasts.length = 0;
});
afterEach(() => {
  vi.useRealTimers();
});

describe('a running attempt whose time is over', () => {
  const exam = { id: 9, title: 'Maths', subject_name: 'Maths', question_types: 'mcq', mcq_duration: 30, attempt_limit: 1, show_result: 1 };

  it('"View Results" submits it first, then shows its result', async () => {
    const { props, container } = await workspace({ exam, attempts: [running(1800)] });
    await click(buttonByText(container, 'View Results'));
    await advance(0);
    expect(props.onSubmitAttempt).toHaveBeenCalledTimes(1);
    expect(props.onSubmitAttempt.mock.calls[0]).toEqual([9, running(0).answers, { tab_switch_count: 1 }, 'mcq', 1, 'att-run-1', ago(1800)]);
    expect(container.textContent).toContain('Question-by-Question Review');
  });

  it('clicking the card submits it first too', async () => {
    const { props, container } = await workspace({ exam, attempts: [running(1800)] });
    await click(container.querySelector('article.cw-card'));
    await advance(0);
    expect(props.onSubmitAttempt).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['an essay exam', { ...exam, question_types: 'essay', essay_duration: 30 }, 'essay', 'View Submission Status'],
    ['a multiple-choice exam', exam, 'mcq', 'View Results'],
  ])('a refused submission of %s is shown as a failure, never as saved', async (_name, shown, component, button) => {
    const { props, container } = await workspace({
      exam: shown,
      attempts: [running(1800, { component_type: component, type: component })],
      submit: async () => { throw 'DATABASE ERROR: Save attempt failed: disk I/O error'; },
    });
    await click(buttonByText(container, button));
    await advance(0);
    expect(props.onSubmitAttempt).toHaveBeenCalledTimes(1);
    expect(toasts).toEqual([{ kind: 'error', text: expect.stringContaining('disk I/O error') }]);
    expect(container.textContent).not.toMatch(/Securely Saved|Saved & Sealed|Submitted|Question-by-Question Review/);
    expect(container.textContent).toContain('Available Assessments');
  });

  it('a one-attempt exam resumed, then run out on the pre-exam page, offers no second attempt', async () => {
    const { props, container } = await workspace({ exam, attempts: [running(1795)] });
    await click(buttonByText(container, 'Resume Attempt 1'));
    expect(container.textContent).toContain('Ready to Begin');
    await advance(10000);
    await click(buttonByText(container, '🚀 Start Examination'));
    await click(buttonByText(document.body, 'Yes, Begin Test'));
    await advance(0);
    expect(props.onSubmitAttempt).toHaveBeenCalledTimes(1);
    expect(props.onStartAttempt).not.toHaveBeenCalled();
    expect(toasts).toContainEqual({ kind: 'warning', text: 'You have exhausted the maximum allowed attempts for this examination.' });
    expect(container.textContent).toContain('Question-by-Question Review');
  });

  it('a refused submission on the pre-exam page starts nothing', async () => {
    const { props, container } = await workspace({
      exam: { ...exam, attempt_limit: 3 },
      attempts: [running(1795)],
      submit: async () => { throw 'DATABASE ERROR: Save attempt failed: database is locked'; },
    });
    await click(buttonByText(container, 'Resume Attempt 1'));
    await advance(10000);
    await click(buttonByText(container, '🚀 Start Examination'));
    await click(buttonByText(document.body, 'Yes, Begin Test'));
    await advance(0);
    expect(props.onStartAttempt).not.toHaveBeenCalled();
    expect(toasts).toEqual([{ kind: 'error', text: expect.stringContaining('database is locked') }]);
  });
});

describe('an expired attempt that takes its time to submit', () => {
  const exam = { id: 9, title: 'Maths', subject_name: 'Maths', question_types: 'mcq', mcq_duration: 30, attempt_limit: 2, show_result: 1 };
  const player = (container) => container.querySelector('[role="application"][aria-label="Examination player"]');

  it('the card shows it busy, and a second click submits nothing more', async () => {
    const held = deferred();
    const { props, container } = await workspace({ exam, attempts: [running(1800)], submit: () => held.promise });
    await click(buttonByText(container, 'View Results'));
    const card = container.querySelector('article.cw-card');
    expect(card.getAttribute('aria-busy')).toBe('true');
    expect(buttonByText(card, '⏳ Submitting...').disabled).toBe(true);
    expect(buttonByText(card, 'Start Attempt 2 (Retake)').disabled).toBe(true);
    await click(card);
    await advance(0);
    expect(props.onSubmitAttempt).toHaveBeenCalledTimes(1);
    held.release();
    await advance(0);
    expect(container.textContent).toContain('Question-by-Question Review');
    expect(props.onSubmitAttempt).toHaveBeenCalledTimes(1);
  });

  it('an answer that comes after the candidate started the retake leaves the player open', async () => {
    const late = deferred();
    const { props, container } = await workspace({ exam, attempts: [running(1800)], afterSave: () => late.promise });
    await click(buttonByText(container, 'View Results'));
    await advance(0);
    // Stored, and shown as stored; the submission has not answered yet.
    await click(buttonByText(container, 'Start Attempt 2 (Retake)'));
    await click(buttonByText(container, '🚀 Start Examination'));
    await click(buttonByText(document.body, 'Yes, Begin Test'));
    await advance(0);
    expect(props.onStartAttempt).toHaveBeenCalledTimes(1);
    expect(player(container)).not.toBeNull();
    late.release();
    await advance(0);
    expect(player(container)).not.toBeNull();
    expect(container.textContent).not.toContain('Question-by-Question Review');
    expect(props.onSubmitAttempt).toHaveBeenCalledTimes(1);
  });

  it('an attempt that starts after the candidate left the pre-exam page does not open over the list', async () => {
    const { props, container } = await workspace({ exam, attempts: [] });
    const made = deferred();
    props.onStartAttempt.mockImplementationOnce(() => made.promise);
    await click(buttonByText(container, 'Start Objectives (MCQ)'));
    await click(buttonByText(container, '🚀 Start Examination'));
    await click(buttonByText(document.body, 'Yes, Begin Test'));
    await click(buttonByText(container, 'Cancel'));
    expect(container.textContent).toContain('Available Assessments');
    made.release({ ...running(0), attempt_uuid: 'att-run-late' });
    await advance(0);
    expect(player(container)).toBeNull();
    expect(container.textContent).toContain('Available Assessments');
  });

  // The retake waits for the expired attempt's save; the candidate goes back to the list, or
  // signs out (the root then drops the workspace), before that save ends.
  it.each([
    ['goes back to the list', async ({ container }) => click(buttonByText(container, 'Cancel'))],
    ['signs out', async ({ unmount }) => unmount()],
  ])('a candidate who %s while the expired attempt is being stored has no attempt started', async (_name, leave) => {
    const held = deferred();
    const shown = await workspace({ exam, attempts: [running(1800)], submit: () => held.promise });
    const { props, container } = shown;
    await click(buttonByText(container, 'Start Attempt 2 (Retake)'));
    await click(buttonByText(container, '🚀 Start Examination'));
    await click(buttonByText(document.body, 'Yes, Begin Test'));
    expect(props.onSubmitAttempt).toHaveBeenCalledTimes(1);
    await leave(shown);
    held.release();
    await advance(0);
    expect(props.onStartAttempt).not.toHaveBeenCalled();
    expect(player(container)).toBeNull();
  });

  it('a candidate who signs out and back in while it is stored does not store it again', async () => {
    const held = deferred();
    const submit = vi.fn(() => held.promise);
    const first = await workspace({ exam, attempts: [running(1800)], submit });
    await click(buttonByText(first.container, 'View Results'));
    await first.unmount();
    const again = await workspace({ exam, attempts: [running(1800)], submit });
    const card = again.container.querySelector('article.cw-card');
    expect(card.getAttribute('aria-busy')).toBe('true');
    await click(card);
    expect(submit).toHaveBeenCalledTimes(1);
    held.release();
    await advance(0);
    expect(submit).toHaveBeenCalledTimes(1);
    expect(again.props.onSubmitAttempt).not.toHaveBeenCalled();
  });

  it('a workspace opened while an earlier one stores an expired attempt shows it busy until it ends', async () => {
    const held = deferred();
    const first = await workspace({ exam, attempts: [running(1800)], submit: () => held.promise });
    await click(buttonByText(first.container, 'View Results'));
    await first.unmount();
    const again = await workspace({ exam, attempts: [running(1800)] });
    const card = again.container.querySelector('article.cw-card');
    expect(card.getAttribute('aria-busy')).toBe('true');
    held.release();
    await advance(0);
    expect(card.getAttribute('aria-busy')).toBe('false');
  });

  it('the pre-exam page of a resumed attempt that runs out there still reads its own number', async () => {
    const first = running(4000, { completed_at: ago(2200) });
    const second = running(1795, { attempt_number: 2, attempt_uuid: 'att-run-2' });
    const { container } = await workspace({ exam, attempts: [first, second] });
    await click(buttonByText(container, 'Resume Attempt 2'));
    expect(container.textContent).toContain('Attempt: 2 of 2');
    await advance(10000);
    await click(buttonByText(container, '🚀 Start Examination'));
    expect(container.textContent).toContain('Attempt: 2 of 2');
    expect(container.textContent).not.toContain('Attempt: 3 of 2');
  });
});

describe('the submitted view', () => {
  it('says where the answers are, and claims no secure storage', async () => {
    const essay = { id: 9, title: 'English', question_types: 'essay', essay_duration: 30 };
    const done = running(3000, { component_type: 'essay', type: 'essay', completed_at: ago(1000) });
    const { container } = await workspace({ exam: essay, attempts: [done] });
    await click(buttonByText(container, 'View Submission Status'));
    expect(container.textContent).toContain('Workstation Storage: ● Saved on this computer');
    expect(container.textContent).not.toMatch(/Secure Storage|encrypted/i);
  });

  // The upload runs after the submission, on its own: online is not sent.
  it.each([
    ['online, not yet sent', true, false, /queued for sending/],
    ['offline', false, false, /when an internet connection becomes available/],
    ['sent', true, true, /has been transmitted/],
  ])('an essay %s is told as it stands', async (_name, isOnline, sent, told) => {
    const essay = { id: 9, title: 'English', question_types: 'essay', essay_duration: 30 };
    const done = running(3000, { component_type: 'essay', type: 'essay', completed_at: ago(1000), is_synced: sent });
    const { container } = await workspace({ exam: essay, attempts: [done], isOnline });
    await click(buttonByText(container, 'View Submission Status'));
    expect(container.textContent).toMatch(told);
    if (!sent) expect(container.textContent).not.toMatch(/transmitted/);
  });
});

// What a power failure left of a running attempt's answers: the page lists it with no answers
// and the text beside them.
const CUT = '[{"question_id":1,"type":"mcq","selected_opt';
const unreadable = (seconds, extra = {}) => running(seconds, { answers: [], damaged_answers: CUT, ...extra });

describe('a running attempt whose stored answers cannot be read', () => {
  const exam = { id: 9, title: 'Maths', subject_name: 'Maths', question_types: 'mcq', mcq_duration: 30, attempt_limit: 1, show_result: 1 };
  const player = (container) => container.querySelector('[role="application"][aria-label="Examination player"]');
  const damagedAlerts = (root) => [...root.querySelectorAll('[role="alert"][aria-label="Damaged answers"]')];

  it('is not offered for resuming: the card and the banner say why, and send the candidate to the invigilator', async () => {
    const { container } = await workspace({ exam, attempts: [unreadable(60)] });
    expect(buttonByText(container, 'Resume Attempt 1')).toBeNull();
    const banner = container.querySelector('section[aria-label="Exam Session Cannot Be Resumed"]');
    expect(banner.textContent).toMatch(/could not be read, so it cannot be resumed.*call your invigilator/);
    expect(banner.textContent).not.toContain('safe on this PC');
    const card = container.querySelector('article.cw-card');
    expect(card.textContent).toContain('The stored answers of this attempt are damaged and cannot be read. Please call your invigilator.');
    expect(card.textContent).toContain('1 of 1 used');
  });

  // However the candidate gets there, the attempt is completed once, with its text as listed,
  // and the player never opens on it; a click while that is stored adds nothing.
  it.each([
    ['the card', (c) => c.querySelector('article.cw-card')],
    ['"View Results"', (c) => buttonByText(c, 'View Results')],
    ['the banner', (c) => buttonByText(c, 'Complete Session')],
  ])('%s completes it with its text as stored and shows it damaged, never an empty player', async (_name, target) => {
    const held = deferred();
    const { props, container } = await workspace({ exam, attempts: [unreadable(60)], submit: () => held.promise });
    await click(target(container));
    await click(container.querySelector('article.cw-card'));
    await advance(0);
    expect(props.onSubmitAttempt).toHaveBeenCalledTimes(1);
    expect(props.onSubmitAttempt.mock.calls[0]).toEqual([9, CUT, { tab_switch_count: 1 }, 'mcq', 1, 'att-run-1', ago(60)]);
    held.release();
    await advance(0);
    expect(props.onSubmitAttempt).toHaveBeenCalledTimes(1);
    expect(props.onStartAttempt).not.toHaveBeenCalled();
    expect(player(container)).toBeNull();
    expect(damagedAlerts(container).map((a) => a.textContent)).toEqual([expect.stringContaining('please call your invigilator')]);
  });

  // Answers the store listed as JSON that is not a list: their text is only for showing; the
  // store keeps its bytes only when it gets back what it listed.
  it('answers listed as an object go back as that object', async () => {
    const listed = { 1: '0', 2: '3' };
    const { props, container } = await workspace({ exam, attempts: [toPageAttempt({ ...running(60), answers: listed })] });
    await click(buttonByText(container, 'View Results'));
    await advance(0);
    expect(props.onSubmitAttempt).toHaveBeenCalledTimes(1);
    expect(props.onSubmitAttempt.mock.calls[0][1]).toEqual(listed);
  });

  // An exam a new deployment left out has no card to go back to; its attempt stays as stored
  // and must not hide the banner of the one the candidate can go back to.
  it.each([
    ['a running attempt', running(60, { exam_id: 77, attempt_uuid: 'att-gone' })],
    ['a damaged one', unreadable(60, { exam_id: 77, attempt_uuid: 'att-gone' })],
  ])('%s of an exam no longer listed leaves the banner to the listed exam', async (_name, gone) => {
    const { props, container } = await workspace({ exam, attempts: [gone, running(60)] });
    const banner = container.querySelector('section[aria-label="Exam Session in Progress"]');
    expect(banner?.textContent).toContain('Maths');
    await advance(0);
    expect(props.onSubmitAttempt).not.toHaveBeenCalled();
  });

  it('the attempt limit decides the next start: with one left, the retake starts a new attempt', async () => {
    const { props, container } = await workspace({ exam: { ...exam, attempt_limit: 2 }, attempts: [unreadable(60)], afterSave: async () => {} });
    await click(buttonByText(container, 'Start Attempt 2 (Retake)'));
    await click(buttonByText(container, '🚀 Start Examination'));
    await click(buttonByText(document.body, 'Yes, Begin Test'));
    await advance(0);
    expect(props.onSubmitAttempt).toHaveBeenCalledTimes(1);
    expect(props.onSubmitAttempt.mock.calls[0][1]).toBe(CUT);
    expect(props.onStartAttempt).toHaveBeenCalledTimes(1);
    expect(player(container)).not.toBeNull();
    expect(container.textContent).toContain('0 of 1 Answered');
  });

  it('a refused completion is told as a failure, without "time is over", and leaves nothing shown as submitted', async () => {
    const { props, container } = await workspace({
      exam, attempts: [unreadable(60)], submit: async () => { throw 'DATABASE ERROR: Save attempt failed: disk I/O error'; },
    });
    await click(buttonByText(container, 'View Results'));
    await advance(0);
    expect(props.onSubmitAttempt).toHaveBeenCalledTimes(1);
    expect(toasts).toEqual([{ kind: 'error', text: expect.stringMatching(/^Your earlier attempt could not be submitted: .*disk I\/O error/) }]);
    expect(container.textContent).toContain('Available Assessments');
  });
});

describe('a completed attempt whose stored answers cannot be read', () => {
  const done = (component, extra = {}) => unreadable(3000, { component_type: component, type: component, completed_at: ago(1000), ...extra });
  const mcq = { id: 9, title: 'Maths', subject_name: 'Maths', question_types: 'mcq', mcq_duration: 30, attempt_limit: 1, show_result: 1 };
  const essay = { ...mcq, question_types: 'essay', essay_duration: 30 };
  const mixed = { ...mcq, question_types: 'mixed', essay_duration: 30 };

  // A score of 0 or "Submitted" would say the candidate's answers were read.
  it.each([
    ['a multiple-choice card', mcq, [done('mcq')], /Latest Score/],
    ['an essay card', essay, [done('essay')], /Latest Submission/],
    ['the objectives half of a mixed card', mixed, [done('mcq')], /Latest Score/],
    ['the essay half of a mixed card', mixed, [done('mcq', { damaged_answers: undefined, answers: running(0).answers }), done('essay', { attempt_uuid: 'att-e' })], /Awaiting Teacher Marking/],
  ])('%s says the answers are damaged instead of a score', async (_name, exam, attempts, claim) => {
    const { container } = await workspace({ exam, attempts });
    const card = container.querySelector('article.cw-card');
    expect(card.textContent).toContain('The stored answers of this attempt are damaged and cannot be read');
    expect(card.textContent).not.toMatch(claim);
  });

  it('the essay submission page does not call the answers securely saved', async () => {
    const { container } = await workspace({ exam: essay, attempts: [done('essay')] });
    await click(buttonByText(container, 'View Submission Status'));
    expect(container.textContent).toContain('Earlier Answers Could Not Be Read');
    expect(container.textContent).not.toMatch(/Securely Saved|securely saved/);
  });
});
