// Marking every pending essay of an exam with the server's suggestions, one script after the
// other. Everything outside (server, store, dialogs, clock) comes in through `deps`, so the
// run can be driven in tests exactly as the screen drives it.
import { countPendingEssays } from '../exam/examRules.js';
import { stripMarkup } from '../exam/playerLogic.js';
import { isAiResult } from './aiGrading.js';
import {
  LOCAL_ONLY_WARNING, aiResultFields, answerChange, candidateName, essayText, examAttempts, isHandMarked, wentOut,
} from './gradingLogic.js';
import { storeGradingChange } from './gradingStore.js';

export const BATCH_PAUSE_MS = 350;
const isPendingEssayAnswer = (answer) => countPendingEssays({ answers: [answer] }) === 1;
const RULE = '-'.repeat(50);

// How a run's scripts ended, counted from its log, so that the summary and the counters never
// tell another story than the lines above them: one outcome line per script.
export function batchTally(lines) {
  const count = (tag) => (lines ?? []).filter((line) => String(line).startsWith(tag)).length;
  return { saved: count('[SUCCESS]'), skipped: count('[SKIPPED]'), failed: count('[FAILED]') + count('[ERROR]') };
}

export const batchScripts = (attempts, examId) => examAttempts(attempts, examId).filter((a) => countPendingEssays(a) > 0);

// A run's mark goes into the answer as it is stored when the script is saved, and only while
// that answer still waits: an answer someone marked by hand meanwhile keeps that mark.
const batchMark = (questionId, data) => answerChange(questionId, (a) => (a && isPendingEssayAnswer(a) ? { ...a, ...aiResultFields(data) } : undefined));

/**
 * deps: { exam, attempts, essayQuestions, students, isOnline, token, notify(kind, text),
 *   confirm(options) → boolean, request(payload) → server answer, readAttempts() → the stored
 *   attempts, save(record), refresh(), sleep(ms), log(line), progress(counters) }
 * Answers the final counters (scripts in all, processed, and saved, skipped and failed as the
 * log tells them), or null when the run did not start.
 */
export async function runBatchAiGrading(deps) {
  const { exam, essayQuestions = [] } = deps;
  if (!exam || essayQuestions.length === 0) return null;
  if (!deps.isOnline) {
    deps.notify('warning', 'Internet connection required for AI Batch grading.');
    return null;
  }
  if (!deps.token) {
    deps.notify('error', 'Authorisation session missing. Please log out and back in.');
    return null;
  }
  const scripts = batchScripts(deps.attempts, exam.id);
  if (scripts.length === 0) {
    deps.notify('info', 'No pending essay scripts to evaluate for this assessment.');
    return null;
  }
  const confirmed = await deps.confirm({
    title: 'Start AI Batch Grading?',
    message: `Start sequential AI batch grading on ${scripts.length} pending candidate scripts?`,
    confirmLabel: 'Start Batch Grading',
    destructive: false,
  });
  if (!confirmed) return null;

  const counters = { total: scripts.length, processed: 0, saved: 0, skipped: 0, failed: 0 };
  const lines = [];
  const log = (line) => {
    lines.push(line);
    deps.log(line);
  };
  const report = () => deps.progress({ ...counters });
  log(`[SYSTEM] AI Batch Grading started for Assessment ID: ${exam.id}`);
  log(`[SYSTEM] Found ${scripts.length} candidate scripts requiring evaluation.`);
  log('[SYSTEM] Initiating connection to AI model...');
  log(RULE);
  report();

  for (let i = 0; i < scripts.length; i += 1) {
    const script = scripts[i];
    log(`[EVALUATING] Candidate: ${candidateName(deps.students, script.student_id)} (ID: ${script.student_id})`);
    const jobs = [];
    for (const answer of script.answers ?? []) {
      if (!isPendingEssayAnswer(answer)) continue;
      const question = essayQuestions.find((q) => String(q.id) === String(answer.question_id));
      if (!question) continue;
      const text = stripMarkup(question.question);
      log(`  └ Grading Essay Question: "${text.slice(0, 30)}..."`);
      jobs.push((async () => {
        try {
          const body = await deps.request({
            question: question.question ?? '',
            guideline: question.answer_guideline ?? '',
            answer: essayText(answer),
            maxMarks: question.marks,
          });
          if (!isAiResult(body)) throw new Error(body?.message || 'Failed request');
          return { id: String(answer.question_id), data: body.data, score: `${body.data.score}/${question.marks}` };
        } catch (error) {
          return { error: error?.message || 'Failed request' };
        }
      })());
    }
    const results = await Promise.all(jobs);

    if (results.some((r) => r.error !== undefined)) {
      for (const r of results) log(r.error !== undefined ? `  └ ❌ AI error: ${r.error}` : `  └ ✅ AI score assigned: ${r.score}`);
      log('[FAILED] Script skipped due to connection anomalies.');
      log(' ');
    } else {
      // The log says what the store holds: a score is "assigned" only when it was written.
      try {
        const { stored } = await storeGradingChange(deps, script, { answers: results.map((r) => batchMark(r.id, r.data)), component: 'essay' });
        const storedAnswer = (id) => (stored.answers ?? []).find((a) => String(a?.question_id) === id);
        let assigned = 0;
        for (const r of results) {
          const now = storedAnswer(r.id);
          if (now && isPendingEssayAnswer(now)) {
            assigned += 1;
            log(`  └ ✅ AI score assigned: ${r.score}`);
          } else {
            let why = 'the answer is no longer stored';
            if (isHandMarked(now)) why = 'the answer was marked by hand meanwhile, and that mark stays';
            else if (now) why = 'another suggestion for the answer was stored meanwhile, and it stays';
            log(`  └ ⏭️ AI score ${r.score} not assigned: ${why}.`);
          }
        }
        if (assigned > 0 || results.length === 0) {
          log('[SUCCESS] Saved updated marks locally.');
          // Judged on the attempt as stored at the save: it may have gone out since the run began.
          if (wentOut(stored)) log(`[WARNING] ${LOCAL_ONLY_WARNING}`);
        } else {
          log('[SKIPPED] No AI score stored for this script: none of its answers waits for marking any more.');
        }
      } catch (error) {
        for (const r of results) log(`  └ ❌ AI score ${r.score} not saved.`);
        log(`[ERROR] Failed to save DB updates: ${error?.message ?? error}`);
      }
      log(' ');
    }
    counters.processed += 1;
    Object.assign(counters, batchTally(lines));
    report();
    if (i < scripts.length - 1) await deps.sleep(BATCH_PAUSE_MS);
  }

  log(RULE);
  log(`[BATCH COMPLETE] Processed: ${counters.processed} scripts`);
  log(`🎉 Successfully Graded: ${counters.saved} candidates`);
  log(`⚠️ Skipped/Failed: ${counters.skipped + counters.failed} candidates`);
  await deps.refresh();
  return counters;
}

export function batchLineColour(line) {
  if (line.includes('[SUCCESS]')) return '#28c76f';
  if (line.includes('[ERROR]') || line.includes('[FAILED]')) return '#ea5455';
  if (line.includes('[WARNING]')) return '#ff9f43';
  if (line.includes('[EVALUATING]')) return '#d1d5db';
  if (line.includes('🤖')) return '#7367f0';
  return '#7dd3fc';
}
