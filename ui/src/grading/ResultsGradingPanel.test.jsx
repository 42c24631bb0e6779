// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonByText, click, flush, getByRole, queryByText, render, textOf, type } from '../testing/render.js';

const native = vi.fn();
const notices = vi.fn();
vi.mock('../frame/commands.js', () => ({ invokeCommand: (...args) => native(...args), toAssetUrl: (p) => p, listenEvent: () => () => {} }));
vi.mock('../frame/notify.js', () => ({ notify: (...args) => notices(...args) }));

const { default: ResultsGradingPanel } = await import('./ResultsGradingPanel.jsx');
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

let saved;
beforeEach(() => {
  saved = [];
  notices.mockReset();
  native.mockReset();
  native.mockImplementation(async (command, args) => {
    if (command === 'db_get_mcq_questions') return '[]';
    if (command === 'db_get_essay_questions') return JSON.stringify(essays);
    if (command === 'db_save_attempt') {
      saved.push(JSON.parse(args.attemptJson));
      return null;
    }
    throw 'not cached';
  });
});

async function openScript(props = {}) {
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
    await click(buttonByText(block(), 'Enter Manual Score'));
    await type(block().querySelector('input[type="number"]'), '6');
    await click(buttonByText(block(), 'Save Question Grade'));
    await flush();
    native.mockImplementation(async (command, args) => {
      if (command === 'db_get_essay_questions') return JSON.stringify(essays);
      if (command === 'db_save_attempt') throw 'DATABASE ERROR: Save attempt failed: disk I/O error';
      return '[]';
    });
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
});
