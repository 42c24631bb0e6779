import { describe, expect, it, vi } from 'vitest';
import { batchLineColour, batchTally, runBatchAiGrading } from './batchGrading.js';
import { LOCAL_ONLY_WARNING } from './gradingLogic.js';

const essays = [
  { id: 1, assessment_id: 9, question: 'Explain the water cycle in your own words please', marks: 10 },
  { id: 2, assessment_id: 9, question: 'Name two rivers', marks: 4 },
];
const script = (student, extra = {}) => ({
  student_id: student, exam_id: 9, attempt_number: 1, attempt_uuid: `att-${student}`, component_type: 'essay',
  started_at: '2026-01-01T09:00:00Z', completed_at: '2026-01-01T09:30:00Z',
  answers: [{ question_id: 1, type: 'essay', written_text: `answer of ${student}` }], ...extra,
});

// A store behind db_get_attempts / db_save_attempt, and a server answering by the answer text.
function harness(attempts, answerFor, options = {}) {
  let stored = structuredClone(attempts);
  const log = [];
  const progress = [];
  const saves = [];
  const deps = {
    exam: { id: 9 },
    attempts,
    essayQuestions: essays,
    students: [{ id: 1, first_name: 'Ada', last_name: 'Obi' }],
    isOnline: true,
    token: 'tok',
    notify: vi.fn(),
    confirm: vi.fn(async () => true),
    request: vi.fn(async (payload) => answerFor(payload)),
    readAttempts: async () => structuredClone(stored),
    save: vi.fn(async (record) => {
      if (options.failSave?.(record)) throw 'DATABASE ERROR: Save attempt failed: disk full';
      saves.push(record);
      stored = stored.map((a) => (a.attempt_uuid === record.attempt_uuid ? { ...a, ...record } : a));
    }),
    refresh: vi.fn(async () => {}),
    sleep: vi.fn(async () => {}),
    log: (line) => log.push(line),
    progress: (c) => progress.push(c),
    ...options.deps,
  };
  return { deps, log, progress, saves, stored: () => stored, setStored: (fn) => { stored = fn(stored); } };
}

const ok = (score) => ({ success: true, data: { score, feedback: 'fine', reasoning: 'because' } });

describe('batch AI marking', () => {
  it('does not save a script whose second of three requests fails, and logs it as specified', async () => {
    const three = script(2, { answers: [1, 2, 3].map((id) => ({ question_id: id, type: 'essay', written_text: `t${id}` })) });
    const h = harness([three], (p) => (p.answer === 't2' ? { success: false, message: 'Model overloaded' } : ok(3)), {
      deps: { essayQuestions: [...essays, { id: 3, assessment_id: 9, question: 'Third', marks: 5 }] },
    });
    const counters = await runBatchAiGrading(h.deps);
    expect(counters).toEqual({ total: 1, processed: 1, saved: 0, skipped: 0, failed: 1 });
    expect(h.deps.save).not.toHaveBeenCalled();
    expect(h.log).toEqual([
      '[SYSTEM] AI Batch Grading started for Assessment ID: 9',
      '[SYSTEM] Found 1 candidate scripts requiring evaluation.',
      '[SYSTEM] Initiating connection to AI model...',
      '-'.repeat(50),
      '[EVALUATING] Candidate: ID 2 (ID: 2)',
      '  └ Grading Essay Question: "Explain the water cycle in you..."',
      '  └ Grading Essay Question: "Name two rivers..."',
      '  └ Grading Essay Question: "Third..."',
      '  └ ✅ AI score assigned: 3/10',
      '  └ ❌ AI error: Model overloaded',
      '  └ ✅ AI score assigned: 3/5',
      '[FAILED] Script skipped due to connection anomalies.',
      ' ',
      '-'.repeat(50),
      '[BATCH COMPLETE] Processed: 1 scripts',
      '🎉 Successfully Graded: 0 candidates',
      '⚠️ Skipped/Failed: 1 candidates',
    ]);
    expect(h.deps.refresh).toHaveBeenCalledOnce();
  });

  it('saves an answer whose question is not loaded unchanged, and reports progress 2 / 4 at 50 %', async () => {
    const orphan = script(1, { answers: [{ question_id: 77, type: 'essay', written_text: 'lost question' }] });
    const scripts = [orphan, script(2), script(3), script(4)];
    const h = harness(scripts, () => ok(6));
    await runBatchAiGrading(h.deps);
    expect(h.deps.request).toHaveBeenCalledTimes(3);
    expect(h.saves[0].answers).toEqual(orphan.answers);
    expect(h.log).toContain('[EVALUATING] Candidate: Ada Obi (ID: 1)');
    const half = h.progress.find((c) => c.processed === 2);
    expect([half.processed, half.total, Math.round((half.processed / half.total) * 100)]).toEqual([2, 4, 50]);
    expect(h.progress.at(-1)).toEqual({ total: 4, processed: 4, saved: 4, skipped: 0, failed: 0 });
    expect(h.deps.sleep).toHaveBeenCalledTimes(3);
    expect(h.deps.sleep).toHaveBeenCalledWith(350);
    // Two attempts' marks land in their own attempts; verdicts, numbers and flags unchanged.
    expect(h.stored()[1].answers[0]).toMatchObject({ ai_score: 6, ai_feedback: 'fine', ai_reasoning: 'because', marking_status: 'ai_marked' });
    expect(h.saves[1]).toMatchObject({ attempt_uuid: 'att-2', completed_at: '2026-01-01T09:30:00Z', is_synced: false, cheat_status: 'cleared' });
  });

  it('logs the question as plain text, not its markup, and still sends the markup to the server', async () => {
    const question = '<p>Describe the process of <b>photosynthesis</b>&nbsp;in plants.</p>';
    const h = harness([script(1)], () => ok(4), { deps: { essayQuestions: [{ id: 1, assessment_id: 9, question, marks: 10 }] } });
    await runBatchAiGrading(h.deps);
    expect(h.log).toContain('  └ Grading Essay Question: "Describe the process of photos..."');
    expect(h.deps.request.mock.calls[0][0].question).toBe(question);
  });

  it('keeps a grade saved by hand while the batch ran, and every other answer of the stored script', async () => {
    const one = script(1, { answers: [
      { question_id: 1, type: 'essay', written_text: 'a' },
      { question_id: 2, type: 'essay', written_text: 'b' },
    ] });
    let h;
    h = harness([one], async (p) => {
      // While the server thinks, staff mark question 1 by hand and save the verdict.
      if (p.answer === 'a') {
        h.setStored((list) => list.map((a) => ({
          ...a,
          cheat_status: 'flagged_cheating',
          admin_notes: 'checked',
          answers: a.answers.map((x) => (x.question_id === 1 ? { ...x, score: 9, admin_score: 9, marking_status: 'admin_overridden' } : x)),
        })));
      }
      return ok(2);
    });
    await runBatchAiGrading(h.deps);
    const saved = h.stored()[0];
    expect(saved.answers[0]).toMatchObject({ score: 9, marking_status: 'admin_overridden' });
    expect(saved.answers[0].ai_score).toBeUndefined();
    expect(saved.answers[1]).toMatchObject({ ai_score: 2, marking_status: 'ai_marked' });
    expect([saved.cheat_status, saved.admin_notes]).toEqual(['flagged_cheating', 'checked']);
  });

  it('logs what was stored: no "assigned" for an answer marked by hand meanwhile, no success for a script it left alone', async () => {
    const two = script(1, { answers: [
      { question_id: 1, type: 'essay', written_text: 'a' },
      { question_id: 2, type: 'essay', written_text: 'b' },
    ] });
    const one = script(2);
    let h;
    h = harness([two, one], async (p) => {
      // Staff mark question 1 of both scripts by hand while the server thinks.
      if (p.answer === 'a' || p.answer === 'answer of 2') {
        h.setStored((list) => list.map((a) => ({
          ...a, answers: a.answers.map((x) => (x.question_id === 1 ? { ...x, score: 9, marking_status: 'admin_overridden' } : x)),
        })));
      }
      return ok(2);
    });
    const counters = await runBatchAiGrading(h.deps);
    const script1 = h.log.slice(h.log.indexOf('[EVALUATING] Candidate: Ada Obi (ID: 1)'), h.log.indexOf('[EVALUATING] Candidate: ID 2 (ID: 2)'));
    expect(script1.slice(3)).toEqual([
      '  └ ⏭️ AI score 2/10 not assigned: the answer was marked by hand meanwhile, and that mark stays.',
      '  └ ✅ AI score assigned: 2/4',
      '[SUCCESS] Saved updated marks locally.',
      ' ',
    ]);
    const script2 = h.log.slice(h.log.indexOf('[EVALUATING] Candidate: ID 2 (ID: 2)'));
    expect(script2.slice(2, 5)).toEqual([
      '  └ ⏭️ AI score 2/10 not assigned: the answer was marked by hand meanwhile, and that mark stays.',
      '[SKIPPED] No AI score stored for this script: none of its answers waits for marking any more.',
      ' ',
    ]);
    // The script left alone is counted as the log tells it: skipped, in the summary and the counters.
    expect(counters).toEqual({ total: 2, processed: 2, saved: 1, skipped: 1, failed: 0 });
    expect(h.log.slice(-2)).toEqual(['🎉 Successfully Graded: 1 candidates', '⚠️ Skipped/Failed: 1 candidates']);
    expect(h.progress.at(-1)).toEqual(counters);
    expect(h.stored()[1].answers[0]).toMatchObject({ score: 9, marking_status: 'admin_overridden' });
  });

  it('says that the marks of a script already uploaded or exported stay on this terminal, also when it went out during the run', async () => {
    const uploaded = script(1, { is_synced: true });
    const later = script(2);
    const untouched = script(3);
    let h;
    h = harness([uploaded, later, untouched], async (p) => {
      // Student 2's script is exported while the server thinks about it.
      if (p.answer === 'answer of 2') h.setStored((list) => list.map((a) => (a.student_id === 2 ? { ...a, is_exported: true } : a)));
      return ok(1);
    });
    await runBatchAiGrading(h.deps);
    const warning = `[WARNING] ${LOCAL_ONLY_WARNING}`;
    const part = (id) => {
      const from = h.log.findIndex((l) => l.includes(`(ID: ${id})`));
      return h.log.slice(from, h.log.indexOf(' ', from));
    };
    expect(part(1)).toContain(warning);
    expect(part(2)).toContain(warning);
    expect(part(3)).not.toContain(warning);
    expect(part(1).indexOf(warning)).toBe(part(1).indexOf('[SUCCESS] Saved updated marks locally.') + 1);
    expect(batchLineColour(warning)).not.toBe(batchLineColour('[SYSTEM] x'));
  });

  it('says a suggestion stored meanwhile (asked on the screen before the run) is why its own was not assigned', async () => {
    let h;
    h = harness([script(1)], async () => {
      h.setStored((list) => list.map((a) => ({ ...a, answers: a.answers.map((x) => ({ ...x, ai_score: 6, marking_status: 'ai_marked' })) })));
      return ok(2);
    });
    await runBatchAiGrading(h.deps);
    expect(h.log).toContain('  └ ⏭️ AI score 2/10 not assigned: another suggestion for the answer was stored meanwhile, and it stays.');
    expect(h.stored()[0].answers[0]).toMatchObject({ ai_score: 6, marking_status: 'ai_marked' });
  });

  it('counts the scripts\' outcomes from the log\'s outcome lines only', () => {
    const log = [
      '[SYSTEM] AI Batch Grading started for Assessment ID: 9',
      '[EVALUATING] Candidate: Ada Obi (ID: 1)',
      '  └ ✅ AI score assigned: 3/10',
      '[SUCCESS] Saved updated marks locally.',
      `[WARNING] ${LOCAL_ONLY_WARNING}`,
      '[EVALUATING] Candidate: ID 2 (ID: 2)',
      '  └ ⏭️ AI score 2/10 not assigned: the answer was marked by hand meanwhile, and that mark stays.',
      '[SKIPPED] No AI score stored for this script: none of its answers waits for marking any more.',
      '[EVALUATING] Candidate: ID 3 (ID: 3)',
      '  └ ❌ AI error: Model overloaded [ERROR] upstream',
      '[FAILED] Script skipped due to connection anomalies.',
      '[EVALUATING] Candidate: ID 4 (ID: 4)',
      '  └ ❌ AI score 1/10 not saved.',
      '[ERROR] Failed to save DB updates: DATABASE ERROR: Save attempt failed: disk full',
      '[EVALUATING] Candidate: ID 5 (ID: 5)',
      '[SKIPPED] No AI score stored for this script: none of its answers waits for marking any more.',
    ];
    expect(batchTally(log)).toEqual({ saved: 1, skipped: 2, failed: 2 });
    expect(batchTally([])).toEqual({ saved: 0, skipped: 0, failed: 0 });
  });

  it('counts a refused save as failed with the store\'s text', async () => {
    const h = harness([script(1), script(2)], () => ok(1), { failSave: (r) => r.student_id === 2 });
    const counters = await runBatchAiGrading(h.deps);
    expect(counters).toMatchObject({ saved: 1, failed: 1, processed: 2 });
    expect(h.log).toContain('[ERROR] Failed to save DB updates: DATABASE ERROR: Save attempt failed: disk full');
  });

  it.each([
    ['offline', { isOnline: false }, ['warning', 'Internet connection required for AI Batch grading.']],
    ['no token', { token: '' }, ['error', 'Authorisation session missing. Please log out and back in.']],
    ['nothing pending', { attempts: [script(1, { answers: [{ question_id: 1, type: 'essay', marking_status: 'ai_marked', ai_score: 1 }] })] },
      ['info', 'No pending essay scripts to evaluate for this assessment.']],
  ])('does not start when %s', async (_name, deps, notice) => {
    const h = harness([script(1)], () => ok(1), { deps });
    expect(await runBatchAiGrading(h.deps)).toBeNull();
    expect(h.deps.notify).toHaveBeenCalledWith(...notice);
    expect(h.deps.request).not.toHaveBeenCalled();
  });

  it('asks first and sends nothing when refused', async () => {
    const h = harness([script(1), script(1, { attempt_uuid: 'att-1b', attempt_number: 2 })], () => ok(1), { deps: { confirm: vi.fn(async () => false) } });
    expect(await runBatchAiGrading(h.deps)).toBeNull();
    expect(h.deps.confirm).toHaveBeenCalledWith({
      title: 'Start AI Batch Grading?', message: 'Start sequential AI batch grading on 2 pending candidate scripts?',
      confirmLabel: 'Start Batch Grading', destructive: false,
    });
    expect(h.deps.request).not.toHaveBeenCalled();
  });
});
