// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';

vi.mock('../frame/commands.js', () => ({ invokeCommand: vi.fn(async () => null), toAssetUrl: (p) => p, listenEvent: () => () => {} }));
vi.mock('../platform/bridge.js', () => ({ invokePlugin: vi.fn(async () => null) }));

const { default: CandidateWorkspace } = await import('./CandidateWorkspace.jsx');
const { buttonByText, click, flush, queryByRole, render } = await import('../testing/render.js');
const { toPageAttempt } = await import('../frame/attempts.js');

// A marked essay whose stored answers hold what an older or foreign writer left: a null entry and
// feedback that is an object.
const exam = { id: 9, title: 'Geography', subject_name: 'Geo', question_types: 'mixed', attempt_limit: 1, show_result: 1 };
const mcqQuestions = [{ id: 5, assessment_id: 9, question: 'One?', options: ['a', 'b'], correct_answer: '0' }];
const essayQuestions = [{ id: 1, assessment_id: 9, question: 'Explain erosion', marks: 10 }];
async function openResult(attempts) {
  const { container } = await render(
    <CandidateWorkspace
      school={{ name: 'Hillcrest' }} studentName="Ada Obi" studentId={4} student={{ id: 4, roll_number: 'R4' }} exams={[exam]}
      mcqQuestions={mcqQuestions} essayQuestions={essayQuestions} attempts={attempts}
      isOnline={false} onLogout={vi.fn()} onOpenOfflineCollection={vi.fn()} onStartAttempt={vi.fn()} onSubmitAttempt={vi.fn()} onRefreshAttempts={vi.fn()}
    />,
  );
  // The workspace shows its cards after a short loading screen; a busy machine takes longer.
  const end = Date.now() + 10000;
  while (!buttonByText(container, 'View Objectives Result') && Date.now() < end) await flush();
  await click(buttonByText(container, 'View Objectives Result'));
  await flush();
  return container;
}

describe('the candidate\'s result view', () => {
  it('says that an attempt whose stored answers are damaged is not "no response", and only for that one', async () => {
    const base = {
      student_id: 4, exam_id: 9, attempt_number: 1, started_at: '2026-03-01T09:00:00.000Z', completed_at: '2026-03-01T09:30:00.000Z', is_synced: 0,
    };
    const essay = toPageAttempt({ ...base, component_type: 'essay', attempt_uuid: 'att-e', answers: '[{"question_id":1,"type":"essay","written_text":"Water mo' });
    const mcq = toPageAttempt({ ...base, component_type: 'mcq', attempt_uuid: 'att-m', answers: [{ question_id: 5, type: 'mcq', selected_option: '0' }] });
    let container = await openResult([mcq, essay]);
    expect(queryByRole(document.body, 'alert', { name: 'Damaged answers' })).not.toBeNull();
    container = await openResult([mcq, toPageAttempt({ ...base, component_type: 'essay', attempt_uuid: 'att-e', answers: [] })]);
    expect(container.textContent).toContain('No response submitted');
    expect(queryByRole(document.body, 'alert', { name: 'Damaged answers' })).toBeNull();
  });

  it('shows feedback that is an object as it is and skips an answer that is null', async () => {
    const attempt = {
      student_id: 4, exam_id: 9, component_type: 'essay', type: 'essay', attempt_number: 1, attempt_uuid: 'att-1',
      started_at: '2026-03-01T09:00:00.000Z', completed_at: '2026-03-01T09:30:00.000Z',
      answers: [null, { question_id: 1, type: 'essay', written_text: 'Water moves soil', score: 6, feedback: { text: 'see me' }, marking_status: 'admin_overridden' }],
    };
    const mcq = { ...attempt, component_type: 'mcq', type: 'mcq', attempt_uuid: 'att-m', answers: [{ question_id: 5, type: 'mcq', selected_option: '0' }] };
    const container = await openResult([mcq, attempt]);
    expect(queryByRole(document.body, 'alert')).toBeNull();
    expect(container.textContent).toContain('Water moves soil');
    expect(container.textContent).toContain('Teacher Feedback: {"text":"see me"}');
  });
});
