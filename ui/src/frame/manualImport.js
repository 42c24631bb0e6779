// Import of a plain JSON school data file chosen on the sign-in screen.
import { appendSyncLog, currentStoredConfig, saveConfig } from './terminalConfig.js';
import { errorText } from './errorText.js';

export const DATE_ROLLBACK_WARNING = 'A system date issue was detected. Please connect to the internet to verify the time, or contact your administrator.';
const FUTURE_TOLERANCE_MS = 60000;

function countChanges(next, current) {
  const known = new Set((Array.isArray(current) ? current : []).map((item) => item?.id));
  let added = 0;
  let updated = 0;
  for (const item of next) {
    if (known.has(item?.id)) updated += 1;
    else added += 1;
  }
  return { added, updated };
}

function listOf(set, key) {
  const value = set[key];
  if (!Array.isArray(value)) throw new TypeError(`${key} is not a list`);
  return value;
}

// ctx: { get, update, invoke, now }
export async function handleManualImport(ctx, text) {
  try {
    const set = JSON.parse(text);
    if (!set || typeof set !== 'object' || !set.school || !set.students || !set.exams) {
      return { success: false, message: 'Data integrity check failed. Please re-sync or re-import a fresh file.' };
    }
    const exportedAt = typeof set.exported_at === 'string' ? Date.parse(set.exported_at) : NaN;
    if (Number.isFinite(exportedAt) && ctx.now().getTime() < exportedAt - FUTURE_TOLERANCE_MS) {
      ctx.update({ integrityError: DATE_ROLLBACK_WARNING });
      return { success: false, message: 'Data integrity check failed: System date rollback.' };
    }
    ctx.update({ integrityError: null });

    const current = ctx.get().schoolData ?? {};
    const exams = countChanges(listOf(set, 'exams'), current.exams);
    const mcqs = countChanges(listOf(set, 'mcq_questions'), current.mcq_questions);
    const essays = countChanges(listOf(set, 'essay_questions'), current.essay_questions);
    const students = countChanges(listOf(set, 'students'), current.students);
    console.info(`[CBT Manual Import Changelog] Exams: +${exams.added} added, ${exams.updated} updated | MCQs: +${mcqs.added} added, ${mcqs.updated} updated | Essays: +${essays.added} added, ${essays.updated} updated | Students: +${students.added} added, ${students.updated} updated`);

    // The set is adopted by the page only, never stored: the file comes from whoever stands at
    // the sign-in screen, unsigned and unchecked against the terminal's school, so it must not
    // replace the stored roster. A restart or sign-out shows the stored set again.
    const base = await currentStoredConfig(ctx.invoke, ctx.get().config);
    const config = appendSyncLog(base, {
      defaultLabel: 'Manual USB',
      syncType: 'manual_import',
      studentsAffected: set.students.length,
      summary: `USB: +${exams.added} exams, +${mcqs.added + essays.added} Qs, +${students.added} students`,
    }, ctx.now());
    ctx.update({ config });
    await saveConfig(ctx.invoke, config);

    ctx.update({ schoolData: set, hasLocalData: true });
    return { success: true, message: 'School data manual import completed successfully.' };
  } catch (error) {
    const message = errorText(error, String(error));
    return { success: false, message: `Failed to parse school payload file: ${message}` };
  }
}
