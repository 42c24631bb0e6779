// The application root's synchronisation actions: the staff synchronisation, the result upload,
// the plain results file, the upload after a submission and one background tick. Each takes
// the root's context, so Vitest drives them with a fake engine and fake commands.
//
// ctx: { get, update, invoke, now, serverBase, refreshAttempts, fetchDashboardData,
//        engine, ensureAuthToken, recoverAuthToken, alert }
import { damagedAnswersOf } from '../frame/attempts.js';
import { errorText } from '../frame/errorText.js';
import { appendSyncLog, currentStoredConfig, saveConfig } from '../frame/terminalConfig.js';
import { ALREADY_RUNNING } from './syncEngineCore.js';
import { nonEmpty } from './uploadPlan.js';

export const RESULTS_FILE = 'cbt_results_export.json';
export const OFFLINE_TEXT = 'Workstation is offline. Cannot synchronize with Tavrin Cloud.';
export const CANDIDATE_REFUSAL = 'Candidate accounts cannot synchronize examination data. Please sign in as a teacher or administrator.';

// What each caller asks of a run: only the staff synchronisation upgrades the deployment, and
// only the staff roads may pull the roster.
export function runOptionsFor(caller, { token, schoolId, userRole, onProgress } = {}) {
  switch (caller) {
    case 'syncNow':
      return { token: token ?? undefined, schoolId, autoUpgradeDeployments: true, onProgress };
    case 'exportCloud':
      return { token, schoolId, autoUpgradeDeployments: false };
    case 'submission':
      return { token: token ?? undefined, schoolId, autoUpgradeDeployments: false, pullRoster: false, userRole: userRole || 'student' };
    case 'background':
      return { token: token ?? undefined, schoolId, autoUpgradeDeployments: false, pullRoster: false, userRole };
    default:
      throw new Error(`unknown caller ${caller}`);
  }
}

const schoolIdOf = (state) => state.schoolData?.school?.id;
const tookSomething = (result) => (result?.items_accepted ?? 0) > 0 || (result?.items_already_processed ?? 0) > 0;

export function isWaitingUpload(attempt) {
  return Boolean(attempt?.completed_at) && !attempt.is_synced && !attempt.is_exported;
}

async function logAndSave(ctx, entry) {
  const base = await currentStoredConfig(ctx.invoke, ctx.get().config);
  const config = appendSyncLog(base, entry, ctx.now());
  ctx.update({ config });
  await saveConfig(ctx.invoke, config);
}

// An installed deployment without a roster pull still shows at once.
async function adoptStoredSchoolData(ctx) {
  try {
    const stored = await ctx.readSchoolData();
    if (stored) ctx.update({ schoolData: stored, hasLocalData: true });
  } catch (error) {
    console.error('Failed to reload school data after a deployment:', error);
  }
}

// Another run is going (a candidate's upload that outlived the submission, a background tick):
// the press waits for it and answers how it ended, rather than a failure of its own.
async function joinRunningSync(ctx, report) {
  report(ALREADY_RUNNING);
  const outcome = await ctx.engine.runOutcome();
  if (!outcome) throw new Error(ALREADY_RUNNING);
  if (!outcome.success) throw new Error(outcome.message || outcome.error || 'Synchronization failed.');
  await ctx.refreshAttempts();
  return { success: true, message: outcome.message };
}

export async function handleSyncNow(ctx, options = {}) {
  const report = (text, percent) => {
    try { options?.onProgress?.(text, percent); } catch { /* a progress view never stops a run */ }
  };
  const refuse = (text) => {
    report(text, 0);
    throw new Error(text);
  };
  const state = ctx.get();
  if (!state.isOnline) refuse(OFFLINE_TEXT);
  report('Checking cloud authentication...', 10);
  const token = await ctx.ensureAuthToken();
  if (!token) {
    const { schoolData, currentUser, lastAuthError } = ctx.get();
    if (!schoolData?.school?.id) refuse(lastAuthError || 'Cloud authentication required. Please sign in with your school account.');
    if (currentUser?.role === 'student') refuse(CANDIDATE_REFUSAL);
    if (lastAuthError && !lastAuthError.includes('Cloud session expired') && !lastAuthError.includes('Workstation is offline')) {
      report(lastAuthError, 0);
      throw new Error(`Cloud authentication failed: ${lastAuthError}`);
    }
  }
  try {
    const result = await ctx.engine.runSync(ctx.serverBase(), runOptionsFor('syncNow', {
      token, schoolId: schoolIdOf(ctx.get()), onProgress: options?.onProgress,
    }));
    if (result.message === ALREADY_RUNNING && ctx.engine.runOutcome) return await joinRunningSync(ctx, report);
    if (!result.success) throw new Error(result.message || result.error || 'Synchronization failed.');
    if (result.payload) ctx.update({ schoolData: result.payload, hasLocalData: true });
    else if (result.deployment_updated) await adoptStoredSchoolData(ctx);
    await ctx.refreshAttempts();
    await logAndSave(ctx, {
      defaultLabel: 'Terminal',
      syncType: 'sync',
      studentsAffected: Array.isArray(result.payload?.students) ? result.payload.students.length : 0,
      summary: result.message,
    });
    const user = ctx.get().currentUser;
    if (user?.token) await ctx.fetchDashboardData(user.token);
    return { success: true, message: result.message };
  } catch (error) {
    console.error('Unified sync failed:', error);
    throw error;
  }
}

export async function handleExportResultsCloud(ctx) {
  if (!ctx.get().isOnline) return { success: false, message: 'Network unavailable. Connect to internet first.', count: 0 };
  const token = await ctx.ensureAuthToken();
  if (!token) {
    await ctx.recoverAuthToken();
    return { success: false, message: 'Authentication required to upload results.', count: 0 };
  }
  const waiting = (ctx.get().attempts ?? []).filter((a) => !a.is_synced);
  // Nothing waiting is no failure: `tone` tells the screen to show the text as information.
  if (waiting.length === 0) return { success: false, message: 'No new attempts to upload.', count: 0, tone: 'info' };
  try {
    const result = await ctx.engine.runSync(ctx.serverBase(), runOptionsFor('exportCloud', { token, schoolId: schoolIdOf(ctx.get()) }));
    if (!result.success && !tookSomething(result)) throw new Error(result.message || 'Failed to upload attempts.');
    await ctx.refreshAttempts();
    await logAndSave(ctx, { defaultLabel: 'Exam Terminal', syncType: 'import', studentsAffected: waiting.length, summary: result.message });
    return {
      success: true,
      message: result.message || 'Sync successful',
      count: (result.items_accepted ?? 0) + (result.items_already_processed ?? 0),
    };
  } catch (error) {
    return { success: false, message: errorText(error, 'Result sync failed.'), count: 0 };
  }
}

const blankToNull = (value) => (value === undefined || value === null || value === '' || value === 0 ? null : value);

const FILE_COMPONENTS = ['mcq', 'essay'];
// What an answer holds for a component: that component's own member, else a name other stores give
// the candidate's answer (a copy from elsewhere), never the other component's member.
const RESPONSE_MEMBERS = {
  mcq: ['selected_option', 'response', 'answer', 'user_answer'],
  essay: ['written_text', 'writtenText', 'response', 'user_answer', 'answer'],
};
const responseOf = (answer, component) => RESPONSE_MEMBERS[component].map((m) => answer[m]).find(nonEmpty) ?? '';

// The components an attempt's entries go under: the exam's ("mixed" being both), and the
// script's own when the school data no longer list the exam.
function examComponents(exam, own) {
  if (!exam) return [own];
  const listed = String(exam.question_types ?? '').split(',').map((c) => c.trim().toLowerCase())
    .flatMap((c) => (c === 'mixed' ? FILE_COMPONENTS : [c]));
  return [...new Set(listed.filter((c) => FILE_COMPONENTS.includes(c)))];
}

// The plain (unsigned, unencrypted) results file for a flash drive. It carries every script with
// all its answers: an answer of a component the exam does not list (the exam changed since)
// goes under that component, and a script none of whose components holds an answer still goes
// once, under its own.
export function buildResultsExportFile(attempts, schoolData, config) {
  const exams = Array.isArray(schoolData?.exams) ? schoolData.exams : [];
  const school = schoolData?.school ?? {};
  const entries = [];
  for (const attempt of attempts ?? []) {
    const exam = exams.find((e) => e.id === attempt.exam_id);
    const own = String(attempt.component_type || attempt.type || 'mcq').toLowerCase();
    const answers = (Array.isArray(attempt.answers) ? attempt.answers : []).filter((a) => a && typeof a === 'object');
    // Every entry names the attempt's own component besides its type, so the entries of one
    // attempt are read back as that attempt.
    const entry = (component, list) => ({
      student_id: attempt.student_id,
      assessment_id: attempt.exam_id,
      type: component,
      component_type: own,
      session_id: blankToNull(school.session_id),
      term: blankToNull(school.term),
      completed_at: attempt.completed_at ?? null,
      attempt_number: attempt.attempt_number || 1,
      attempt_uuid: attempt.attempt_uuid,
      responses: list.map((a) => ({
        question_id: a.question_id,
        response: responseOf(a, component),
        score: a.score ?? null,
        feedback: a.feedback ?? null,
        marking_status: a.score !== undefined && a.score !== null ? 'marked' : 'pending',
      })),
      behavior: attempt.behavior ?? {},
    });
    // A script whose stored answers cannot be read goes as its text under its own component (as
    // in the result archive): written as no responses, or left out, it would be lost on the
    // terminal that imports the file.
    const damaged = damagedAnswersOf(attempt);
    if (damaged !== null) {
      entries.push({ ...entry(own, []), answers: damaged });
      continue;
    }
    // An answer of no known type goes by what it holds, a chosen option or a text (under the
    // other component it would be written empty); one that holds both or neither, by the
    // attempt's component.
    const componentOf = (a) => {
      if (FILE_COMPONENTS.includes(a.type)) return a.type;
      const option = nonEmpty(a.selected_option);
      const text = nonEmpty(a.written_text) || nonEmpty(a.writtenText);
      if (option !== text) return option ? 'mcq' : 'essay';
      if (FILE_COMPONENTS.includes(own)) return own;
      return option ? 'mcq' : 'essay';
    };
    const components = examComponents(exam, own);
    for (const a of answers) if (!components.includes(componentOf(a))) components.push(componentOf(a));
    let written = 0;
    for (const component of components) {
      const list = answers.filter((a) => componentOf(a) === component);
      if (list.length === 0 && components.length > 1) continue;
      entries.push(entry(component, list));
      written += 1;
    }
    if (written === 0) entries.push(entry(FILE_COMPONENTS.includes(own) ? own : 'mcq', []));
  }
  return {
    device_identifier: config?.device_identifier ?? '',
    device_label: config?.device_label || 'Exam Terminal',
    attempts: entries,
  };
}

export async function handleExportResultsFile(ctx) {
  try {
    const { attempts, schoolData, config } = ctx.get();
    const file = buildResultsExportFile(attempts, schoolData, config);
    await ctx.invoke('write_local_file', { filename: RESULTS_FILE, content: JSON.stringify(file, null, 2) });
    ctx.alert(`Results exported successfully as '${RESULTS_FILE}' in the app data directory. Please copy this file to your flash drive.`);
  } catch (error) {
    ctx.alert(`Export file failed: ${errorText(error)}`);
  }
}

// Right after a candidate's submission: upload only, quietly; the background schedule retries.
export async function uploadAfterSubmission(ctx) {
  if (!ctx.get().isOnline) return;
  try {
    let token = null;
    try {
      token = await ctx.ensureAuthToken();
    } catch {
      token = ctx.get().currentUser?.token ?? null;
    }
    const state = ctx.get();
    const result = await ctx.engine.runSync(ctx.serverBase(), runOptionsFor('submission', {
      token, schoolId: schoolIdOf(state), userRole: state.currentUser?.role,
    }));
    if (tookSomething(result)) await ctx.refreshAttempts();
    else if (!result.success) console.warn('Immediate submission auto-sync deferred to background sync queue:', result.message);
  } catch (error) {
    console.warn('Immediate submission auto-sync deferred to background sync queue:', error);
  }
}

// One background attempt. Answers what it did, for the tests: 'offline', 'exam', 'idle' or
// 'ran'.
export async function runBackgroundSync(ctx) {
  try {
    const state = ctx.get();
    if (!state.isOnline || !ctx.serverBase()) return 'offline';
    if (await ctx.engine.checkActiveExam()) return 'exam';
    const pending = await ctx.engine.getPendingQueue(1);
    if (pending.length === 0 && !(state.attempts ?? []).some(isWaitingUpload)) return 'idle';
    let token = null;
    try {
      token = await ctx.ensureAuthToken();
    } catch {
      token = null;
    }
    if (!token) token = ctx.get().currentUser?.token || null;
    const now = ctx.get();
    const result = await ctx.engine.runSync(ctx.serverBase(), runOptionsFor('background', {
      token, schoolId: schoolIdOf(now), userRole: now.currentUser?.role,
    }));
    if (tookSomething(result)) await ctx.refreshAttempts();
    return 'ran';
  } catch (error) {
    console.warn('[Background Sync] Deferred attempt sync check:', error);
    return 'failed';
  }
}
