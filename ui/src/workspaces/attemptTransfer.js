// Bringing attempts made elsewhere onto this terminal: the server fetch and
// the results-file import shared by both staff workspaces.
import { errorMessage } from '../frame/errorText.js';

export const FETCH_ATTEMPTS_TIMEOUT_MS = 60000;

const given = (value) => value !== undefined && value !== null;
const usable = (value) => given(value) && value !== false && value !== 0 && value !== '';
const firstUsable = (...values) => values.find(usable);

function behaviourValue(record, name, fallback) {
  if (given(record.behavior?.[name])) return record.behavior[name];
  if (given(record[name])) return record[name];
  return fallback;
}

function behaviour(record) {
  return {
    tab_switch_count: behaviourValue(record, 'tab_switch_count', 0),
    inactive_time: behaviourValue(record, 'inactive_time', 0),
    attempted_navigation: behaviourValue(record, 'attempted_navigation', false),
    attempted_close: behaviourValue(record, 'attempted_close', false),
  };
}

function serverAnswers(sa, component) {
  if (given(sa.answers)) return sa.answers;
  if (!given(sa.responses)) return [];
  return sa.responses.map((r) => ({
    question_id: r.question_id,
    // A chosen option of 0 or false is still a choice: only a missing one makes an essay.
    type: firstUsable(sa.type, sa.component_type) ?? (given(r.selected_option) && r.selected_option !== '' ? 'mcq' : 'essay'),
    selected_option: given(r.selected_option) ? r.selected_option : component === 'mcq' ? r.response : undefined,
    written_text: given(r.written_text) ? r.written_text : component === 'essay' ? r.response : undefined,
    response: r.response,
    score: r.score,
    feedback: r.feedback,
  }));
}

function completeAnswer(a, component) {
  const type = usable(a.type) ? a.type : component;
  let writtenText = firstUsable(a.written_text, a.response, a.user_answer, a.answer);
  if (writtenText === undefined && type === 'essay') writtenText = a.response;
  return {
    ...a,
    type,
    written_text: writtenText,
    response: firstUsable(a.response, a.written_text, a.user_answer),
  };
}

/**
 * One attempt of the server's fetch answer in the stored form. It counts as
 * uploaded unless the server says otherwise, so it is never queued again.
 * `keepExported` false leaves `is_exported` out (the invigilator's form).
 */
export function mapServerAttempt(sa, now, { keepExported = true } = {}) {
  const component = firstUsable(sa.component_type, sa.type) ?? 'mcq';
  const answers = serverAnswers(sa, component).map((a) => completeAnswer(a, component));
  return {
    student_id: sa.student_id,
    exam_id: firstUsable(sa.exam_id, sa.assessment_id),
    attempt_number: sa.attempt_number,
    attempt_uuid: sa.attempt_uuid,
    component_type: component,
    type: component,
    started_at: given(sa.started_at) ? sa.started_at : now.toISOString(),
    completed_at: sa.completed_at,
    answers,
    is_synced: given(sa.is_synced) ? sa.is_synced : true,
    is_exported: keepExported ? (given(sa.is_exported) ? sa.is_exported : false) : undefined,
    ...behaviour(sa),
  };
}

/**
 * One element of a results file in the stored form. Reads both the file the
 * terminal writes itself (`assessment_id`, `type`, `responses`, `behavior`)
 * and files of stored attempts; both workspaces import through it.
 */
export function mapResultsFileAttempt(e, now) {
  const type = e.type;
  let answers = [];
  if (given(e.answers)) answers = e.answers;
  else if (given(e.responses)) {
    answers = e.responses.map((r) => ({
      question_id: r.question_id,
      type,
      selected_option: type === 'mcq' ? r.response : undefined,
      written_text: type === 'essay' ? r.response : undefined,
      score: r.score,
      feedback: r.feedback,
    }));
  }
  const record = {
    student_id: e.student_id,
    exam_id: [e.exam_id, e.assessment_id].find((v) => given(v) && v !== 0 && v !== ''),
    attempt_number: e.attempt_number,
    attempt_uuid: e.attempt_uuid,
    component_type: [e.component_type, e.type].find((v) => given(v) && v !== '') ?? 'mcq',
    started_at: given(e.started_at) ? e.started_at : now.toISOString(),
    completed_at: e.completed_at,
    answers,
    is_synced: given(e.is_synced) ? e.is_synced : false,
    // An attempt already carried off on USB must not be queued for upload again.
    is_exported: e.is_exported === true ? true : undefined,
    ...behaviour(e),
  };
  return record;
}

/**
 * ctx: { isOnline, userToken, baseUrl, fetch, invoke, refreshAttempts?, notify(kind, text), now(), keepExported }
 */
export async function fetchCloudAttempts(ctx) {
  if (!ctx.isOnline) {
    ctx.notify('warning', 'Internet connection required to fetch attempts from server.');
    return;
  }
  if (!ctx.userToken) {
    ctx.notify('error', 'Authorization session expired. Please sign in again.');
    return;
  }
  ctx.setFetching?.(true);
  try {
    const response = await ctx.fetch(`${ctx.baseUrl}/api/cbt/fetch-attempts`, {
      method: 'GET',
      headers: { Accept: 'application/json', Authorization: `Bearer ${ctx.userToken}` },
      signal: AbortSignal.timeout(ctx.timeoutMs ?? FETCH_ATTEMPTS_TIMEOUT_MS),
    });
    const body = await response.json();
    if (body && body.success && given(body.attempts)) {
      let count = 0;
      for (const sa of body.attempts) {
        const record = mapServerAttempt(sa, ctx.now(), { keepExported: ctx.keepExported !== false });
        await ctx.invoke('db_save_attempt', { attemptJson: JSON.stringify(record) });
        count += 1;
      }
      if (ctx.refreshAttempts) await ctx.refreshAttempts();
      ctx.notify('success', `Successfully fetched and merged ${count} student attempts.`);
    } else {
      ctx.notify('error', body?.message || 'Failed to fetch student attempts from server.');
    }
  } catch (error) {
    ctx.notify('error', errorMessage(error, 'Failed to connect to central service to fetch attempts.'));
  } finally {
    ctx.setFetching?.(false);
  }
}

export const IMPORT_TEXTS = {
  admin: {
    success: (n) => `Imported ${n} student attempts successfully!`,
    failure: 'Failed to parse results file.',
  },
  teacher: {
    success: (n) => `Successfully imported and merged ${n} attempts from backup file.`,
    failure: 'Failed to parse and import results file.',
  },
};

/**
 * ctx: { invoke, refreshAttempts?, notify, now(), texts, setImporting?, clearInput? }
 * `file` is the first chosen file (anything with an async text()).
 */
export async function importResultsFile(ctx, file) {
  if (!file) return;
  ctx.setImporting?.(true);
  try {
    const parsed = JSON.parse(await file.text());
    if (!parsed || !Array.isArray(parsed.attempts)) {
      ctx.notify('error', "Invalid results file format. Could not find 'attempts' list.");
      return;
    }
    let count = 0;
    for (const element of parsed.attempts) {
      const record = mapResultsFileAttempt(element, ctx.now());
      await ctx.invoke('db_save_attempt', { attemptJson: JSON.stringify(record) });
      count += 1;
    }
    if (ctx.refreshAttempts) await ctx.refreshAttempts();
    ctx.notify('success', ctx.texts.success(count));
  } catch (error) {
    ctx.notify('error', errorMessage(error, ctx.texts.failure));
  } finally {
    ctx.setImporting?.(false);
    ctx.clearInput?.();
  }
}

/**
 * The exam's questions from the question commands, each list falling back to
 * the stored school data when the command fails or answers nothing usable.
 */
export async function loadExamQuestions(invoke, exam, mcqQuestionsList, essayQuestionsList) {
  async function load(command, cached) {
    try {
      const answer = await invoke(command, { examId: exam.id });
      const list = typeof answer === 'string' && answer !== '' ? JSON.parse(answer) : answer;
      if (Array.isArray(list)) return list;
    } catch {
      // falls back to the stored lists below
    }
    return (cached ?? []).filter((q) => q.assessment_id === exam.id);
  }
  const mcq = await load('db_get_mcq_questions', mcqQuestionsList);
  const essay = await load('db_get_essay_questions', essayQuestionsList);
  return { mcq, essay };
}
