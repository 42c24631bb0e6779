// @vitest-environment jsdom
// The real "Leave this script?" question, drawn by the dialog library, with a notice arriving
// while it is open (a suggestion saved for another script, say): the question stays until the
// person answers it, and the notice shows afterwards.
import { describe, expect, it, vi } from 'vitest';
import '../testing/dialogLibrary.js';
import Swal from 'sweetalert2';
import { buttonByText, click, flush, getByRole, render, textOf } from '../testing/render.js';

const native = vi.fn();
vi.mock('../frame/commands.js', () => ({ invokeCommand: (...args) => native(...args), toAssetUrl: (p) => p, listenEvent: () => () => {} }));
const { default: ResultsGradingPanel } = await import('./ResultsGradingPanel.jsx');
const { notify } = await import('../frame/notify.js');


const exam = { id: 9, title: 'Geography', subject_name: 'Geo', question_types: 'essay', class_ids: [3] };
const essays = [{ id: 1, assessment_id: 9, question: 'Explain erosion', answer_guideline: 'Water, wind', marks: 10 }];
const students = [
  { id: 1, first_name: 'Ada', last_name: 'Obi', roll_number: 'R1', class_id: 3, gender: 'female' },
  { id: 2, first_name: 'Ben', last_name: 'Eze', roll_number: 'R2', class_id: 3, gender: 'male' },
];
const script = (student, uuid, answer) => ({
  student_id: student, exam_id: 9, attempt_number: 1, attempt_uuid: uuid, component_type: 'essay', started_at: '2026-01-01T09:00:00Z',
  completed_at: '2026-01-01T09:30:00Z', is_synced: false, is_exported: false,
  behavior: { tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false },
  answers: [{ question_id: 1, type: 'essay', ...answer }],
});
const stored = [
  script(1, 'att-1', { written_text: 'Water moves soil', ai_score: 2.4, ai_feedback: 'thin', marking_status: 'ai_marked' }),
  script(2, 'att-2', { written_text: 'Wind', marking_status: 'pending' }),
];

async function until(check) {
  for (let i = 0; i < 400 && !check(); i += 1) await flush();
  expect(check()).toBe(true);
}

// jsdom draws no title text (it has no innerText): the question is known by its message.
const LEAVE_MESSAGE = /1 mark of this script is not saved/;
const question = () => document.querySelector('.swal2-popup.swal2-modal .swal2-html-container')?.textContent ?? '';
const toastText = () => document.querySelector('.swal2-toast')?.textContent ?? '';

describe('the leave question with a notice arriving', () => {
  it('stays open until the person answers, and the notice shows after it', async () => {
    native.mockImplementation(async (command) => {
      if (command === 'db_get_mcq_questions') return '[]';
      if (command === 'db_get_essay_questions') return JSON.stringify(essays);
      if (command === 'db_get_attempts') return JSON.stringify(stored);
      // The store refuses every save: the accepted mark stays unsaved, so leaving asks.
      if (command === 'db_save_attempt') throw 'DATABASE ERROR: Save attempt failed: disk I/O error';
      throw 'not cached';
    });
    await render(<ResultsGradingPanel exams={[exam]} students={students} attempts={stored} initialExamId={9} isOnline userToken="tok" onRefreshAttempts={async () => {}} />);
    await flush();
    await click(getByRole(document.body, 'tab', { name: 'Essay Responses' }));
    const block = () => getByRole(document.body, 'group', { name: 'Essay Question 1' });
    await click(buttonByText(block(), 'Accept AI Grade'));
    await until(() => textOf(block()).includes('Not Saved'));

    await click(buttonByText(document.querySelector('aside[aria-label="Candidates"]'), 'Ben Eze'));
    await until(() => LEAVE_MESSAGE.test(question()));
    notify('success', 'AI suggestion saved for Ben Eze, question 1');
    await flush();
    await flush();
    expect(question()).toMatch(LEAVE_MESSAGE);
    expect(toastText()).not.toContain('AI suggestion saved');

    // The person's answer, and only that, decides.
    await click(buttonByText(document.querySelector('.swal2-popup'), 'Stay'));
    await until(() => toastText().includes('AI suggestion saved for Ben Eze, question 1'));
    expect(question()).toBe('');
    expect(textOf(block())).toContain('Water moves soil');
    expect(textOf(block())).toContain('Not Saved');
    Swal.close();
  }, 60000);
});
