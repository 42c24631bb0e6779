// @vitest-environment jsdom
import { act, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonByText, click, flush, getByRole, queryByRole, queryByText, render, textOf, type } from '../testing/render.js';

const native = vi.fn();
const notices = vi.fn();
vi.mock('../frame/commands.js', () => ({ invokeCommand: (...args) => native(...args), toAssetUrl: (p) => p, listenEvent: () => () => {} }));
vi.mock('../frame/notify.js', () => ({ notify: (...args) => notices(...args) }));
// Leaving a script with marks the store refused asks first; the test answers.
const confirms = vi.fn(async () => true);
vi.mock('../frame/notices.js', async (original) => ({ ...(await original()), confirmAction: (...args) => confirms(...args) }));
// A question whose text holds "⚡" cannot be drawn: a stand-in for any fault inside a script.
vi.mock('./Markup.jsx', async (original) => {
  const real = await original();
  return {
    ...real,
    default: (props) => {
      if (String(props.html ?? '').includes('⚡')) throw new Error('this question cannot be drawn');
      return <real.default {...props} />;
    },
  };
});

const { default: ResultsGradingPanel } = await import('./ResultsGradingPanel.jsx');
const { DAMAGED_ANSWERS_REFUSAL, LOCAL_ONLY_WARNING } = await import('./gradingLogic.js');
const { toPageAttempt } = await import('../frame/attempts.js');
const { mayLeave } = await import('../frame/leaveGuard.js');
const { default: CaScoreConversionModal } = await import('./CaScoreConversionModal.jsx');

const exam = { id: 9, title: 'Geography', subject_name: 'Geo', question_types: 'essay', class_ids: [3] };
const essays = [{ id: 1, assessment_id: 9, question: 'Explain <b>erosion</b>', answer_guideline: 'Water, wind', marks: 10 }];
const students = [{ id: 1, first_name: 'Ada', last_name: 'Obi', roll_number: 'R1', class_id: 3, gender: 'female' }];
const attempt = (extra = {}) => ({
  student_id: 1, exam_id: 9, attempt_number: 1, attempt_uuid: 'att-1', component_type: 'essay', started_at: '2026-01-01T09:00:00Z',
  completed_at: '2026-01-01T09:30:00Z', is_synced: false, is_exported: false,
  behavior: { tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false },
  answers: [{ question_id: 1, type: 'essay', written_text: 'Water moves soil', marking_status: 'pending' }],
  ...extra,
});

// The store behind the screen: db_get_attempts lists what db_save_attempt last wrote.
let saved;
let stored;
let questions;
const sameRow = (a, b) => a.attempt_uuid === b.attempt_uuid;
function storeCommands(command, args) {
  if (command === 'db_get_mcq_questions') return '[]';
  if (command === 'db_get_essay_questions') return JSON.stringify(questions);
  if (command === 'db_get_attempts') return JSON.stringify(stored);
  if (command === 'db_save_attempt') {
    const record = JSON.parse(args.attemptJson);
    saved.push(record);
    stored = stored.some((a) => sameRow(a, record)) ? stored.map((a) => (sameRow(a, record) ? record : a)) : [...stored, record];
    return null;
  }
  throw 'not cached';
}
beforeEach(() => {
  saved = [];
  stored = [attempt()];
  questions = essays;
  notices.mockReset();
  native.mockReset();
  native.mockImplementation(async (command, args) => storeCommands(command, args));
});

async function openScript(props = {}) {
  if (props.attempts) stored = structuredClone(props.attempts);
  const view = await render(
    <ResultsGradingPanel exams={[exam]} students={students} attempts={[attempt()]} initialExamId={9} isOnline userToken="tok" onRefreshAttempts={vi.fn(async () => {})} {...props} />,
  );
  await flush();
  await click(getByRole(document.body, 'tab', { name: 'Essay Responses' }));
  return view;
}

const block = () => getByRole(document.body, 'group', { name: 'Essay Question 1' });

// A loaded machine runs these jsdom renders several times slower than an idle one.
describe('results and grading screen', { timeout: 20000 }, () => {
  it('refuses a manual score above the maximum, then saves a valid one with the stored times and identifier', async () => {
    await openScript();
    await click(buttonByText(block(), 'Enter Manual Score'));
    const score = block().querySelector('input[type="number"]');
    await type(score, '11');
    await click(buttonByText(block(), 'Save Question Grade'));
    expect(notices).toHaveBeenCalledWith('warning', 'Invalid score. Enter a numeric score between 0 and 10.');
    expect(saved).toEqual([]);
    await type(score, '7.5');
    await click(buttonByText(block(), 'Save Question Grade'));
    await flush();
    expect(saved).toHaveLength(1);
    expect(saved[0]).toMatchObject({
      attempt_uuid: 'att-1', started_at: '2026-01-01T09:00:00Z', completed_at: '2026-01-01T09:30:00Z', is_synced: false, cheat_status: 'cleared',
    });
    expect(saved[0].answers[0]).toMatchObject({ score: 7.5, admin_score: 7.5, marking_status: 'admin_overridden' });
    expect(textOf(block())).toContain('Graded Manually');
    expect(notices).toHaveBeenCalledWith('success', 'Question grade saved!');
  });

  it('refuses to accept a suggestion outside 0..max, and warns that changes to an uploaded attempt stay here', async () => {
    const suggested = attempt({
      is_synced: true,
      answers: [{ question_id: 1, type: 'essay', written_text: 'x', ai_score: 12, ai_feedback: 'too generous', marking_status: 'ai_marked' }],
    });
    await openScript({ attempts: [suggested] });
    await click(buttonByText(block(), 'Accept AI Grade'));
    expect(saved).toEqual([]);
    expect(notices.mock.calls[0][0]).toBe('warning');
    expect(notices.mock.calls[0][1]).toMatch(/outside 0 to 10 marks/);

    await click(buttonByText(block(), 'Overwrite / Adjust'));
    expect(block().querySelector('input[type="number"]').value).toBe('12');
    await type(block().querySelector('input[type="number"]'), '9');
    await click(buttonByText(block(), 'Save Question Grade'));
    await flush();
    expect(saved[0].answers[0]).toMatchObject({ score: 9, ai_score: 12, marking_status: 'admin_overridden' });
    expect(notices).toHaveBeenCalledWith('warning', expect.stringMatching(/kept on this terminal only/));
  });

  it('keeps an unsaved typed grade and notes when the attempt list is reloaded under it', async () => {
    const view = await openScript();
    native.mockImplementation(async (command, args) => {
      if (command === 'db_save_attempt') throw 'DATABASE ERROR: Save attempt failed: disk I/O error';
      return storeCommands(command, args);
    });
    await click(buttonByText(block(), 'Enter Manual Score'));
    await type(block().querySelector('input[type="number"]'), '6');
    await click(buttonByText(block(), 'Save Question Grade'));
    await flush();
    expect(notices).toHaveBeenCalledWith('error', 'Failed to auto-save manual grade: DATABASE ERROR: Save attempt failed: disk I/O error');
    // A failed save leaves the working copy changed; then a reload brings a new verdict.
    await click(getByRole(document.body, 'tab', { name: 'Behaviour' }));
    await type(document.querySelector('textarea'), 'typed, not saved');
    await view.rerender(
      <ResultsGradingPanel exams={[exam]} students={students} attempts={[attempt({ cheat_status: 'flagged_cheating' })]} initialExamId={9} isOnline userToken="tok" />,
    );
    expect(document.querySelector('textarea').value).toBe('typed, not saved');
    expect(getByRole(document.body, 'combobox', { name: 'Verdict Selection' }).value).toBe('flagged_cheating');
    await click(buttonByText(document.body, 'Apply Verdict Decision'));
    await flush();
    expect(queryByText(document.body, 'Failed to save script: DATABASE ERROR: Save attempt failed: disk I/O error')).not.toBeNull();
    await click(getByRole(document.body, 'tab', { name: 'Essay Responses' }));
    expect(textOf(block())).toContain('Score Awarded: 6 / 10');
  });

  it('lists a candidate missing from the school data with a placeholder and flags a risky script', async () => {
    await render(
      <ResultsGradingPanel
        exams={[exam]}
        students={students}
        attempts={[attempt(), attempt({ student_id: 44, attempt_uuid: 'att-44', behavior: { tab_switch_count: 2, attempted_navigation: true } })]}
        initialExamId={9}
      />,
    );
    await flush();
    const roster = document.querySelector('aside[aria-label="Candidates"]');
    expect(textOf(roster)).toContain('Candidate ID 44');
    expect(textOf(roster)).toContain('Roll: UNCACHED-44');
    expect(roster.querySelectorAll('.ws-tag.red')).toHaveLength(1);
    expect(textOf(document.body)).toContain('Filtered: 2 candidates');
  });
});

// The screen as the workspace holds it: a reload lists the attempts as stored now.
function Screen() {
  const [list, setList] = useState(() => structuredClone(stored));
  return (
    <ResultsGradingPanel
      exams={[exam]} students={[...students, { id: 2, first_name: 'Ben', last_name: 'Eze', roll_number: 'R2', class_id: 3 }]} attempts={list}
      initialExamId={9} isOnline userToken="tok" onRefreshAttempts={async () => setList(structuredClone(stored))}
    />
  );
}

// A server whose suggestions wait until the test answers them, one by one.
let requests;
const suggestion = (score) => ({ success: true, data: { score, feedback: `gave ${score}`, reasoning: 'points counted' } });
function holdSuggestions() {
  requests = [];
  vi.stubGlobal('fetch', vi.fn((url, init) => new Promise((resolve) => {
    requests.push({ body: JSON.parse(init.body), answer: (b) => resolve(new Response(JSON.stringify(b), { status: 200 })) });
  })));
}
const requestFor = (text) => requests.find((r) => r.body.question === text);
async function until(condition) {
  for (let i = 0; i < 100 && !condition(); i += 1) await flush();
  expect(condition()).toBe(true);
}
const storedRow = (uuid) => stored.find((a) => a.attempt_uuid === uuid);
const byQuestion = (row) => Object.fromEntries(row.answers.map((a) => [a.question_id, a]));
const essayBlock = (n) => getByRole(document.body, 'group', { name: `Essay Question ${n}` });
async function openScreen() {
  await render(<Screen />);
  await flush();
  await click(getByRole(document.body, 'tab', { name: 'Essay Responses' }));
}

describe('grading saves change only their own attempt and answers', { timeout: 30000 }, () => {
  beforeEach(holdSuggestions);
  afterEach(() => vi.unstubAllGlobals());

  it('a suggestion that arrives after another candidate was opened and saved lands on its own attempt only', async () => {
    const ben = attempt({ student_id: 2, attempt_uuid: 'att-2', answers: [{ question_id: 1, type: 'essay', written_text: 'Wind carries sand', marking_status: 'pending' }] });
    stored = [attempt(), ben];
    await openScreen();
    await click(buttonByText(block(), 'Autograde with AI'));
    expect(requests).toHaveLength(1);
    await click(buttonByText(document.querySelector('aside[aria-label="Candidates"]'), 'Ben Eze'));
    await click(getByRole(document.body, 'tab', { name: 'Behaviour' }));
    await click(buttonByText(document.body, 'Apply Verdict Decision'));
    await until(() => saved.length === 1);

    requests[0].answer(suggestion(4));
    await until(() => saved.length === 2);
    expect(byQuestion(storedRow('att-1'))[1]).toMatchObject({ ai_score: 4, marking_status: 'ai_marked', written_text: 'Water moves soil' });
    // Ben's script, on screen and stored, still holds only Ben's answers, also after his next save.
    await click(buttonByText(document.body, 'Apply Verdict Decision'));
    await until(() => saved.length === 3);
    expect(storedRow('att-2').answers).toEqual(ben.answers);
    await click(getByRole(document.body, 'tab', { name: 'Essay Responses' }));
    expect(textOf(block())).toContain('Wind carries sand');
    expect(textOf(block())).not.toContain('AI AUTOGRADING');
  });

  it('two suggestions asked at once and a hand mark saved meanwhile all stay', async () => {
    questions = [essays[0], { id: 2, question: 'Name a river', marks: 5 }, { id: 3, question: 'Name a lake', marks: 5 }];
    stored = [attempt({ answers: [1, 2, 3].map((id) => ({ question_id: id, type: 'essay', written_text: `text ${id}`, marking_status: 'pending' })) })];
    await openScreen();
    await click(buttonByText(essayBlock(1), 'Autograde with AI'));
    await click(buttonByText(essayBlock(2), 'Autograde with AI'));
    await click(buttonByText(essayBlock(3), 'Enter Manual Score'));
    await type(essayBlock(3).querySelector('input[type="number"]'), '4');
    await click(buttonByText(essayBlock(3), 'Save Question Grade'));
    await until(() => saved.length === 1);

    requestFor('Name a river').answer(suggestion(3));
    await until(() => saved.length === 2);
    requestFor('Explain <b>erosion</b>').answer(suggestion(8));
    await until(() => saved.length === 3);
    const answers = byQuestion(storedRow('att-1'));
    expect([1, 2, 3].map((id) => [answers[id].marking_status, answers[id].ai_score, answers[id].score])).toEqual([
      ['ai_marked', 8, undefined], ['ai_marked', 3, undefined], ['admin_overridden', undefined, 4],
    ]);
    expect([1, 2, 3].map((n) => textOf(essayBlock(n)).match(/AI Evaluated|Graded Manually|Pending Review/)[0]))
      .toEqual(['AI Evaluated', 'AI Evaluated', 'Graded Manually']);
  });

  it('accept and overwrite act on the attempt that holds the shown answer, and an accepted "7" is stored as 7', async () => {
    questions = [essays[0], { id: 2, question: 'Name a river', marks: 5 }];
    const mcq = attempt({ attempt_uuid: 'att-m', attempt_number: 2, component_type: 'mcq', answers: [{ question_id: 50, type: 'mcq', selected_option: 'A' }] });
    const essay = attempt({ attempt_uuid: 'att-e', answers: [
      { question_id: 1, type: 'essay', written_text: 'Water moves soil', ai_score: '7', ai_feedback: 'good', marking_status: 'ai_marked' },
      { question_id: 2, type: 'essay', written_text: 'Niger', ai_score: 3, ai_feedback: 'short', marking_status: 'ai_marked' },
    ] });
    stored = [mcq, essay];
    await render(<Screen />);
    await flush();
    await click(buttonByText(document.body, 'Attempt #2'));
    await click(getByRole(document.body, 'tab', { name: 'Essay Responses' }));
    expect(textOf(document.body)).toContain('Attempt #2 (MCQ)');

    await click(buttonByText(essayBlock(1), 'Accept AI Grade'));
    await until(() => saved.length === 1);
    await click(buttonByText(essayBlock(2), 'Overwrite / Adjust'));
    await type(essayBlock(2).querySelector('input[type="number"]'), '4');
    await click(buttonByText(essayBlock(2), 'Save Question Grade'));
    await until(() => saved.length === 2);

    expect(storedRow('att-m').answers).toEqual(mcq.answers);
    const answers = byQuestion(storedRow('att-e'));
    expect(answers[1].score).toBe(7);
    expect(answers[1].marking_status).toBe('admin_reviewed');
    expect(answers[2]).toMatchObject({ score: 4, marking_status: 'admin_overridden', written_text: 'Niger' });
    expect(textOf(essayBlock(1))).toContain('Score Awarded: 7 / 10');
  });

  it('a suggestion whose save fails is reported as a failure and saved with the next save of the script', async () => {
    await openScreen();
    native.mockImplementation(async (command, args) => {
      if (command === 'db_save_attempt') throw 'DATABASE ERROR: Save attempt failed: disk full';
      return storeCommands(command, args);
    });
    await click(buttonByText(block(), 'Autograde with AI'));
    requests[0].answer(suggestion(5));
    await until(() => notices.mock.calls.length > 0);
    expect(notices.mock.calls).toEqual([['error', 'Failed to save AI evaluation: DATABASE ERROR: Save attempt failed: disk full']]);
    expect(textOf(block())).toContain('Suggested Score: 5 / 10');

    native.mockImplementation(async (command, args) => storeCommands(command, args));
    await click(buttonByText(document.body, 'Save Grades & Remarks'));
    await until(() => saved.length === 1);
    expect(saved[0].answers[0]).toMatchObject({ ai_score: 5, marking_status: 'ai_marked' });
  });

  it('shows marks summed to two decimals', async () => {
    questions = [essays[0], { id: 2, question: 'Name a river', marks: 5 }];
    stored = [attempt({ answers: [
      { question_id: 1, type: 'essay', written_text: 'a', score: 0.1, marking_status: 'admin_overridden' },
      { question_id: 2, type: 'essay', written_text: 'b', score: 0.2, marking_status: 'admin_overridden' },
    ] })];
    await openScreen();
    expect(textOf(document.body)).toContain('Scored 0.3 out of total 15 marks (MCQ: 0 marks, Theory: 0.3 marks).');
  });
});

describe('what the screen shows is what the store holds', { timeout: 30000 }, () => {
  beforeEach(() => {
    holdSuggestions();
    confirms.mockReset();
    confirms.mockImplementation(async () => true);
  });
  afterEach(() => vi.unstubAllGlobals());
  const refuseSaves = () => native.mockImplementation(async (command, args) => {
    if (command === 'db_save_attempt') throw 'DATABASE ERROR: Save attempt failed: disk full';
    return storeCommands(command, args);
  });
  const lastNotice = () => notices.mock.calls.at(-1);

  it('a suggestion that arrives after a hand mark stays a suggestion, on screen and in the store', async () => {
    await openScreen();
    await click(buttonByText(block(), 'Autograde with AI'));
    await click(buttonByText(block(), 'Enter Manual Score'));
    await type(block().querySelector('input[type="number"]'), '5');
    await click(buttonByText(block(), 'Save Question Grade'));
    await until(() => saved.length === 1);

    requests[0].answer(suggestion(2.4));
    await until(() => saved.length === 2);
    expect(byQuestion(storedRow('att-1'))[1]).toMatchObject({ score: 5, marking_status: 'admin_overridden', ai_score: 2.4 });
    expect(textOf(block())).toContain('Graded Manually');
    expect(textOf(block())).toContain('Score Awarded: 5 / 10');
    expect(textOf(block())).not.toContain('Accept AI Grade');
    expect(lastNotice()[1]).toMatch(/kept as a suggestion, and the hand mark stays/);
  });

  it('an Accept over a hand mark stored meanwhile is refused and the screen shows the hand mark', async () => {
    stored = [attempt({ answers: [{ question_id: 1, type: 'essay', written_text: 'w', ai_score: 2.4, ai_feedback: 'thin', marking_status: 'ai_marked' }] })];
    await openScreen();
    stored = [attempt({ answers: [{ question_id: 1, type: 'essay', written_text: 'w', ai_score: 2.4, score: 5, marking_status: 'admin_overridden' }] })];
    await click(buttonByText(block(), 'Accept AI Grade'));
    await until(() => textOf(block()).includes('Graded Manually'));
    expect(saved).toEqual([]);
    expect(notices).toHaveBeenCalledWith('error', 'Failed to save accepted AI grade: the answer was marked by hand meanwhile; that mark stays');
    expect(textOf(block())).toContain('Score Awarded: 5 / 10');
    // Nothing is left on screen that a later save of the script could write over the hand mark.
    await click(buttonByText(document.body, 'Save Grades & Remarks'));
    await until(() => saved.length === 1);
    expect(saved[0].answers[0]).toMatchObject({ score: 5, marking_status: 'admin_overridden' });
  });

  it.each([
    ['a mark of 0.5 accepted meanwhile', { ai_score: 0.5, ai_feedback: 'half', score: 0.5, feedback: 'half', marking_status: 'admin_reviewed' },
      'a suggestion for the answer was accepted meanwhile; that mark stays', ['Reviewed', 'Score Awarded: 0.5 / 10']],
    ['another suggestion stored meanwhile, the mark unchanged', { ai_score: 5, ai_feedback: 'five', marking_status: 'ai_marked' },
      'the answer holds another suggestion now; it is shown, to be accepted only if it is right', ['AI Evaluated', 'Suggested Score: 5 / 10']],
  ])('an Accept of a suggestion of 3 on a stale screen, with %s, stores nothing and shows the store', async (_name, now, why, shows) => {
    stored = [attempt({ answers: [{ question_id: 1, type: 'essay', written_text: 'w', ai_score: 3, ai_feedback: 'thin', marking_status: 'ai_marked' }] })];
    await openScreen();
    expect(textOf(block())).toContain('Suggested Score: 3 / 10');
    // A second caller changes the stored answer; the screen still shows the suggestion of 3.
    stored = [attempt({ answers: [{ question_id: 1, type: 'essay', written_text: 'w', ...now }] })];
    const before = structuredClone(stored);
    await click(buttonByText(block(), 'Accept AI Grade'));
    await until(() => shows.every((text) => textOf(block()).includes(text)));
    expect(saved).toEqual([]);
    expect(stored).toEqual(before);
    expect(notices.mock.calls).toEqual([['error', `Failed to save accepted AI grade: ${why}`]]);
    expect(textOf(block())).not.toContain('Suggested Score: 3 / 10');
    if (now.marking_status === 'ai_marked') {
      // The suggestion now shown is the one an Accept applies.
      await click(buttonByText(block(), 'Accept AI Grade'));
      await until(() => saved.length === 1);
      expect(saved[0].answers[0]).toMatchObject({ score: 5, ai_score: 5, feedback: 'five', marking_status: 'admin_reviewed' });
      expect(notices).toHaveBeenLastCalledWith('success', 'AI grade accepted and saved!');
    }
  });

  it('an Accept while a batch runs lands, and so does the batch\'s suggestion for the other answer of the script', async () => {
    questions = [essays[0], { id: 2, question: 'Name a river', marks: 5 }];
    stored = [attempt({ answers: [
      { question_id: 1, type: 'essay', written_text: 'Water moves soil', ai_score: 3, ai_feedback: 'thin', marking_status: 'ai_marked' },
      { question_id: 2, type: 'essay', written_text: 'Niger', marking_status: 'pending' },
    ] })];
    await openScreen();
    await click(buttonByText(document.body, 'AI Mark Batch (1 Pending)'));
    await until(() => requests.length === 1);
    expect(requests[0].body.question).toBe('Name a river');

    await click(buttonByText(essayBlock(1), 'Accept AI Grade'));
    await until(() => saved.length === 1);
    requests[0].answer(suggestion(4));
    await until(() => saved.length === 2);
    const answers = byQuestion(storedRow('att-1'));
    expect([answers[1].marking_status, answers[1].score, answers[2].marking_status, answers[2].ai_score])
      .toEqual(['admin_reviewed', 3, 'ai_marked', 4]);
    const overlay = getByRole(document.body, 'dialog', { name: 'AI Batch Marking Queue' });
    await until(() => textOf(overlay).includes('Successfully Graded: 1 candidates'));
    expect(textOf(overlay)).toContain('Errors/Skipped: 0');
    expect(notices).toHaveBeenCalledWith('success', 'AI grade accepted and saved!');
  });

  it('a double click on Accept stores the mark once and says it was saved, with no failure after it', async () => {
    stored = [attempt({ answers: [{ question_id: 1, type: 'essay', written_text: 'w', ai_score: 3, ai_feedback: 'thin', marking_status: 'ai_marked' }] })];
    await openScreen();
    const accept = buttonByText(block(), 'Accept AI Grade');
    // Both presses reach the button before the screen is drawn again.
    await act(async () => {
      accept.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      accept.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    });
    await until(() => textOf(block()).includes('Reviewed'));
    await flush();
    expect(saved).toHaveLength(1);
    expect(saved[0].answers[0]).toMatchObject({ score: 3, marking_status: 'admin_reviewed' });
    expect(notices.mock.calls).toEqual([['success', 'AI grade accepted and saved!']]);
    expect(textOf(document.querySelector('.gr-script'))).not.toMatch(/Failed/);
  });

  it('a response stored as an object is shown as its JSON, with no word count', async () => {
    stored = [attempt({ answers: [{ question_id: 1, type: 'essay', written_text: { text: 'Water moves soil', lines: 2 }, marking_status: 'pending' }] })];
    await openScreen();
    expect(textOf(block())).toContain('{"text":"Water moves soil","lines":2}');
    expect(textOf(block())).not.toContain('[object Object]');
    expect(textOf(block())).not.toMatch(/\d+ words?/);
  });

  it('a refused Accept shows as not saved, and leaving the script asks first', async () => {
    const ben = attempt({ student_id: 2, attempt_uuid: 'att-2', answers: [{ question_id: 1, type: 'essay', written_text: 'Wind', marking_status: 'pending' }] });
    stored = [attempt({ answers: [{ question_id: 1, type: 'essay', written_text: 'w', ai_score: 2.4, ai_feedback: 'thin', marking_status: 'ai_marked' }] }), ben];
    await openScreen();
    refuseSaves();
    await click(buttonByText(block(), 'Accept AI Grade'));
    await until(() => notices.mock.calls.length === 1);
    expect(textOf(block())).toContain('Not Saved');
    expect(textOf(block())).not.toContain('Reviewed');
    expect(textOf(block())).toContain('NOT SAVED');
    expect(textOf(block())).toContain('(not saved');

    confirms.mockImplementation(async () => false);
    await click(buttonByText(document.querySelector('aside[aria-label="Candidates"]'), 'Ben Eze'));
    expect(confirms).toHaveBeenCalledWith(expect.objectContaining({ title: 'Leave this script?', confirmLabel: 'Leave without saving', destructive: true }));
    expect(textOf(block())).toContain('w');
    expect(textOf(block())).toContain('Not Saved');

    confirms.mockImplementation(async () => true);
    await click(buttonByText(document.querySelector('aside[aria-label="Candidates"]'), 'Ben Eze'));
    await until(() => textOf(block()).includes('Wind'));
    expect(confirms).toHaveBeenCalledTimes(2);
    // With nothing unsaved, moving on asks nothing.
    await click(buttonByText(document.querySelector('aside[aria-label="Candidates"]'), 'Ada Obi'));
    await until(() => textOf(block()).includes('Suggested Score: 2.4'));
    expect(confirms).toHaveBeenCalledTimes(2);
    expect(textOf(block())).toContain('AI Evaluated');
  });

  it('a verdict and notes the store refused, or not applied yet, are not dropped without asking when the script is left', async () => {
    const ben = attempt({ student_id: 2, attempt_uuid: 'att-2', answers: [{ question_id: 1, type: 'essay', written_text: 'Wind', marking_status: 'pending' }] });
    stored = [attempt(), ben];
    await openScreen();
    refuseSaves();
    await click(getByRole(document.body, 'tab', { name: 'Behaviour' }));
    await type(document.querySelector('textarea'), 'copied from a neighbour');
    await click(buttonByText(document.body, 'Apply Verdict Decision'));
    await until(() => textOf(document.querySelector('.gr-script')).includes('Failed to save script'));

    confirms.mockImplementation(async () => false);
    await click(buttonByText(document.querySelector('aside[aria-label="Candidates"]'), 'Ben Eze'));
    expect(confirms).toHaveBeenCalledTimes(1);
    expect(confirms.mock.calls[0][0].message).toMatch(/verdict and notes of this script are not saved/);
    expect(document.querySelector('textarea').value).toBe('copied from a neighbour');

    // Another screen of the workspace in this one's place asks the same.
    expect(await mayLeave()).toBe(false);
    expect(confirms).toHaveBeenCalledTimes(2);

    // Saved at last: moving on asks nothing.
    native.mockImplementation(async (command, args) => storeCommands(command, args));
    await click(buttonByText(document.body, 'Apply Verdict Decision'));
    await until(() => saved.length === 1);
    expect(saved[0].admin_notes).toBe('copied from a neighbour');
    await click(buttonByText(document.querySelector('aside[aria-label="Candidates"]'), 'Ben Eze'));
    await until(() => document.querySelector('textarea').value === '');
    expect(confirms).toHaveBeenCalledTimes(2);
    expect(await mayLeave()).toBe(true);
  });

  it('a reload that lists a new attempt of the candidate leaves the script on screen, with its mark not saved', async () => {
    const first = attempt();
    stored = [first];
    const props = { exams: [exam], students, initialExamId: 9, isOnline: true, userToken: 'tok' };
    const view = await render(<ResultsGradingPanel {...props} attempts={[first]} />);
    await flush();
    await click(getByRole(document.body, 'tab', { name: 'Essay Responses' }));
    refuseSaves();
    await click(buttonByText(block(), 'Enter Manual Score'));
    await type(block().querySelector('input[type="number"]'), '5');
    await click(buttonByText(block(), 'Save Question Grade'));
    await until(() => textOf(block()).includes('Not Saved'));

    // The candidate's retake comes in (another terminal's upload fetched, an import).
    const retake = attempt({ attempt_number: 2, attempt_uuid: 'att-retake', started_at: '2026-01-02T09:00:00Z', completed_at: '2026-01-02T09:30:00Z',
      answers: [{ question_id: 1, type: 'essay', written_text: 'Ice grinds rock', marking_status: 'pending' }] });
    await view.rerender(<ResultsGradingPanel {...props} attempts={[first, retake]} />);
    await flush();
    expect(textOf(document.querySelector('.gr-summary'))).toContain('Attempt #1');
    expect(textOf(block())).toContain('Water moves soil');
    expect(textOf(block())).toContain('Not Saved');
    expect(confirms).not.toHaveBeenCalled();
    // Choosing the retake is leaving the script: it asks.
    confirms.mockImplementation(async () => false);
    await click(buttonByText(getByRole(document.body, 'group', { name: 'Attempts' }), 'Attempt #2'));
    expect(confirms).toHaveBeenCalledTimes(1);
    expect(textOf(block())).toContain('Not Saved');
  });

  it('a reload that lists an attempt of a candidate listed earlier leaves the candidate shown, with the mark not saved', async () => {
    const roster = [...students, { id: 2, first_name: 'Ben', last_name: 'Eze', roll_number: 'R2', class_id: 3 }];
    const ben = attempt({ student_id: 2, attempt_uuid: 'att-2', answers: [{ question_id: 1, type: 'essay', written_text: 'Wind', marking_status: 'pending' }] });
    stored = [ben];
    const props = { exams: [exam], students: roster, initialExamId: 9, isOnline: true, userToken: 'tok' };
    const view = await render(<ResultsGradingPanel {...props} attempts={[ben]} />);
    await flush();
    await click(getByRole(document.body, 'tab', { name: 'Essay Responses' }));
    expect(textOf(block())).toContain('Wind');
    refuseSaves();
    await click(buttonByText(block(), 'Enter Manual Score'));
    await type(block().querySelector('input[type="number"]'), '5');
    await click(buttonByText(block(), 'Save Question Grade'));
    await until(() => textOf(block()).includes('Not Saved'));

    await view.rerender(<ResultsGradingPanel {...props} attempts={[attempt(), ben]} />);
    await flush();
    expect(textOf(block())).toContain('Wind');
    expect(textOf(block())).toContain('Not Saved');
    expect(confirms).not.toHaveBeenCalled();
  });

  it('a mark refused after its script was left says whose it was, and nothing lands on the script shown', async () => {
    const ben = attempt({ student_id: 2, attempt_uuid: 'att-2', answers: [{ question_id: 1, type: 'essay', written_text: 'Wind', marking_status: 'pending' }] });
    stored = [attempt(), ben];
    await openScreen();
    let release;
    native.mockImplementation(async (command, args) => {
      if (command !== 'db_save_attempt') return storeCommands(command, args);
      await new Promise((resolve) => { release = resolve; });
      throw 'DATABASE ERROR: Save attempt failed: disk full';
    });
    await click(buttonByText(block(), 'Enter Manual Score'));
    await type(block().querySelector('input[type="number"]'), '5');
    await click(buttonByText(block(), 'Save Question Grade'));
    await until(() => Boolean(release));
    await click(buttonByText(document.querySelector('aside[aria-label="Candidates"]'), 'Ben Eze'));
    await until(() => textOf(block()).includes('Wind'));
    release();
    await until(() => notices.mock.calls.length === 1);
    expect(notices.mock.calls[0]).toEqual(['error',
      'Failed to auto-save manual grade for Ada Obi, attempt #1 (not kept: open that script and mark it again): DATABASE ERROR: Save attempt failed: disk full']);
    expect(textOf(block())).toContain('Pending Review');
    expect(textOf(document.querySelector('.gr-script'))).not.toContain('Failed to auto-save');
    expect(saved).toEqual([]);
  });

  it('the warning that an uploaded attempt\'s grades stay here is said with the success, not replaced by it', async () => {
    stored = [attempt({ is_exported: true })];
    await openScreen();
    await click(buttonByText(block(), 'Enter Manual Score'));
    await type(block().querySelector('input[type="number"]'), '6');
    await click(buttonByText(block(), 'Save Question Grade'));
    await until(() => saved.length === 1);
    expect(notices.mock.calls).toEqual([['warning', `Question grade saved! ${LOCAL_ONLY_WARNING}`]]);

    // The store keeps the flag through a save, as the native store does.
    stored = stored.map((a) => ({ ...a, is_exported: true }));
    await click(buttonByText(document.body, 'Save Grades & Remarks'));
    await until(() => saved.length === 2);
    const line = queryByText(document.body, 'Grades, anti-cheat audit and invigilator notes saved locally!');
    expect(textOf(line.closest('.gr-ok'))).toContain(LOCAL_ONLY_WARNING);
    // A later failed save replaces that line: it no longer tells how the script stands.
    refuseSaves();
    await click(buttonByText(block(), 'Edit Manual Grade'));
    await type(block().querySelector('input[type="number"]'), '7');
    await click(buttonByText(block(), 'Save Question Grade'));
    await until(() => notices.mock.calls.length === 2);
    expect(queryByText(document.body, 'Grades, anti-cheat audit and invigilator notes saved locally!')).toBeNull();
    expect(textOf(document.querySelector('.gr-script'))).toContain('Failed to auto-save manual grade: DATABASE ERROR: Save attempt failed: disk full');
  });

  it('a script whose stored answers are not JSON is shown as damaged with its text, marking it is refused, a verdict is not', async () => {
    const cut = '[{"question_id":1,"type":"essay","written_text":"Water moves so';
    stored = [attempt({ answers: cut })];
    // The workspace lists attempts in the page's form; the saves re-read the store's own list.
    await render(<ResultsGradingPanel exams={[exam]} students={students} attempts={stored.map(toPageAttempt)} initialExamId={9} isOnline userToken="tok" />);
    await flush();
    await click(getByRole(document.body, 'tab', { name: 'Essay Responses' }));
    expect(textOf(getByRole(document.body, 'alert', { name: 'Damaged answers' }))).toContain(cut);
    expect(textOf(block())).toContain('Damaged');
    expect(textOf(block())).not.toContain('Unanswered');
    await click(buttonByText(block(), 'Enter Manual Score'));
    expect(block().querySelector('input[type="number"]')).toBeNull();
    await click(buttonByText(block(), 'Autograde with AI'));
    expect(requests).toEqual([]);
    expect(notices.mock.calls).toEqual([['error', DAMAGED_ANSWERS_REFUSAL], ['error', DAMAGED_ANSWERS_REFUSAL]]);
    expect(saved).toEqual([]);
    // A verdict and notes are not marks: they go in, with the answers sent back exactly as listed
    // (the store keeps them as they are).
    await click(getByRole(document.body, 'tab', { name: 'Behaviour' }));
    const verdict = getByRole(document.body, 'combobox', { name: 'Verdict Selection' });
    await act(async () => {
      verdict.value = 'flagged_cheating';
      verdict.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await type(document.querySelector('textarea'), 'phone out during the exam');
    await click(buttonByText(document.body, 'Apply Verdict Decision'));
    await until(() => saved.length === 1);
    expect(saved[0]).toMatchObject({ answers: cut, cheat_status: 'flagged_cheating', admin_notes: 'phone out during the exam' });
    expect(textOf(document.querySelector('.gr-script'))).toContain('Grades, anti-cheat audit and invigilator notes saved locally!');
  });

  it('a null answer, a reload and answers holding objects do not stop the screen', async () => {
    const odd = { question_id: 1, type: 'essay', written_text: 'Water moves soil', ai_score: { value: 3 }, feedback: { text: 'see me' }, score: 4, marking_status: 'admin_reviewed' };
    stored = [attempt({ answers: [null, 7, odd] })];
    await openScreen();
    expect(textOf(block())).toContain('Suggested Score: {"value":3} / 10');
    expect(textOf(block())).toContain('Feedback Remarks: {"text":"see me"}');
    await click(getByRole(document.body, 'tab', { name: 'Behaviour' }));
    await type(document.querySelector('textarea'), 'typed, not saved');
    // "Sync Now": the list is read again while the script is open.
    stored = [attempt({ answers: [null, odd], cheat_status: 'flagged_cheating' })];
    await click(getByRole(document.body, 'tab', { name: 'Essay Responses' }));
    await click(buttonByText(block(), 'Edit Manual Grade'));
    await type(block().querySelector('input[type="number"]'), '6');
    await click(buttonByText(block(), 'Save Question Grade'));
    await until(() => saved.length === 1);
    expect(queryByRole(document.body, 'alert')).toBeNull();
    expect(saved[0].answers[0]).toBeNull();
    expect(saved[0].answers[1]).toMatchObject({ score: 6, marking_status: 'admin_overridden' });
    await click(getByRole(document.body, 'tab', { name: 'Behaviour' }));
    expect(document.querySelector('textarea').value).toBe('typed, not saved');
    expect(getByRole(document.body, 'combobox', { name: 'Verdict Selection' }).value).toBe('flagged_cheating');
  });

  it('"Open the screen again" on a script that stopped opens it on a tab that can be drawn', async () => {
    questions = [{ id: 1, assessment_id: 9, question: '⚡ Explain erosion', marks: 10 }];
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await openScreen();
    expect(textOf(getByRole(document.body, 'alert'))).toContain('Candidate script stopped on an error');
    await click(buttonByText(document.body, 'Open the screen again'));
    expect(queryByRole(document.body, 'alert')).toBeNull();
    expect(textOf(document.querySelector('.gr-script'))).toContain('No multiple-choice questions in this assessment.');
    console.error.mockRestore();
  });
});

describe('CA conversion dialog', () => {
  const answer = (body) => new Response(JSON.stringify(body), { status: 200 });
  it('for an essay exam with every scheme locked: no component choice, nothing preselected, convert disabled', async () => {
    const fetchMock = vi.fn(async (url) => {
      if (String(url).includes('get-conversion-options')) {
        return answer({ success: true, data: { classes: [{ id: 3, name: 'JSS 3A' }], assigned_subjects: [{ id: 1, class_id: 3, subject_id: 11, subject_name: 'Maths' }], assessment: { total_marks: 0 } } });
      }
      return answer({ success: true, data: [{ id: 21, code: 'CA1', description: 'First', max_marks: 20, is_locked: true }] });
    });
    vi.stubGlobal('fetch', fetchMock);
    await render(
      <CaScoreConversionModal
        isOpen onClose={() => {}} assessmentId={9} assessmentTitle="Geography" assessmentQuestionTypes="essay" serverUrl="http://s" userToken="tok" isOnline
        targetStudentIds={[1, 2, 3, 4, 5]} allStudents={[{ id: 1, first_name: 'Ada', last_name: 'Obi' }, { id: 2, first_name: 'Ben', last_name: 'Eze' }]}
      />,
    );
    await flush();
    await flush();
    const dialog = getByRole(document.body, 'dialog', { name: 'Convert CBT Scores' });
    expect(textOf(dialog)).toContain('Ada Obi, Ben Eze, ID 3 +2 more');
    expect(textOf(dialog)).toContain('CA1 — First (Max: 20 marks) [LOCKED: Marks Already Entered]');
    expect(getByRole(dialog, 'combobox', { name: 'CA scheme' }).value).toBe('');
    expect(textOf(dialog)).not.toContain('Include MCQ Marks');
    expect(buttonByText(dialog, 'Confirm & Convert Scores').disabled).toBe(true);
    vi.unstubAllGlobals();
  });

  const dialogFor = (examId, onClose = () => {}) => (
    <CaScoreConversionModal
      isOpen onClose={onClose} assessmentId={examId} assessmentTitle="Geography" assessmentQuestionTypes="essay" serverUrl="http://s" userToken="tok" isOnline
      targetStudentIds={[1]} allStudents={students}
    />
  );
  const choose = (select, value) => act(async () => {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });

  it('drops an answer for an exam, class or subject no longer chosen', async () => {
    const pending = [];
    vi.stubGlobal('fetch', vi.fn((url, init) => new Promise((resolve) => {
      pending.push({ url: String(url), body: init?.body, answer: (b) => resolve(answer(b)) });
    })));
    const waiting = (part) => pending.find((p) => p.url.includes(part));
    const options = (examId) => ({ success: true, data: {
      classes: [{ id: 3, name: `JSS 3A of ${examId}` }, { id: 4, name: 'JSS 4A' }],
      assigned_subjects: [{ id: 13, class_id: 3, subject_id: 11, subject_name: 'Maths' }, { id: 14, class_id: 4, subject_id: 11, subject_name: 'Maths' }],
      assessment: { total_marks: 30 },
    } });
    const scheme = (id) => ({ success: true, data: [{ id, code: `CA${id}`, description: 'Test', max_marks: 20, is_locked: false }] });

    const view = await render(dialogFor(9));
    await view.rerender(dialogFor(10));
    waiting('assessment_id=10').answer(options(10));
    await until(() => Boolean(waiting('class_id=3')));
    waiting('assessment_id=9').answer(options(9));
    await flush();
    const dialog = getByRole(document.body, 'dialog', { name: 'Convert CBT Scores' });
    expect(textOf(dialog)).toContain('JSS 3A of 10');
    expect(textOf(dialog)).not.toContain('JSS 3A of 9');

    // Class 4 is chosen while class 3's schemes are on their way; they arrive last.
    await choose(dialog.querySelector('select'), '4');
    waiting('class_id=4').answer(scheme(40));
    await until(() => queryByRole(dialog, 'combobox', { name: 'CA scheme' }) !== null);
    waiting('class_id=3').answer(scheme(30));
    await flush();
    expect(getByRole(dialog, 'combobox', { name: 'CA scheme' }).value).toBe('40');
    await click(buttonByText(dialog, 'Confirm & Convert Scores'));
    expect(JSON.parse(waiting('convert-scores').body)).toMatchObject({ class_id: 4, subject_id: 11, class_subject_id: 14, ca_scheme_id: 40 });
    vi.unstubAllGlobals();
  });

  it.each([
    ['classes that are an object', { classes: { 3: 'JSS 3A' }, assigned_subjects: [] }, null, 'Failed to retrieve conversion configuration: the server sent classes or subjects that are not lists.'],
    ['subjects that are a text', { classes: [{ id: 3, name: 'JSS 3A' }], assigned_subjects: 'Maths' }, null, 'Failed to retrieve conversion configuration: the server sent classes or subjects that are not lists.'],
    ['schemes holding a null', { classes: [{ id: 3, name: 'JSS 3A' }], assigned_subjects: [{ id: 1, class_id: 3, subject_id: 11, subject_name: 'Maths' }] }, [null], 'Failed to load CA schemes: the server sent CA schemes that are not a list.'],
    ['schemes that are an object', { classes: [{ id: 3, name: 'JSS 3A' }], assigned_subjects: [{ id: 1, class_id: 3, subject_id: 11, subject_name: 'Maths' }] }, { 21: 'CA1' }, 'Failed to load CA schemes: the server sent CA schemes that are not a list.'],
  ])('refuses %s with a message', async (_name, data, schemes, message) => {
    vi.stubGlobal('fetch', vi.fn(async (url) => answer(String(url).includes('get-conversion-options') ? { success: true, data } : { success: true, data: schemes })));
    const onClose = vi.fn();
    await render(dialogFor(9, onClose));
    await until(() => notices.mock.calls.length > 0);
    expect(notices).toHaveBeenCalledWith('error', message);
    expect(onClose).toHaveBeenCalledTimes(schemes === null ? 1 : 0);
    vi.unstubAllGlobals();
  });
});
