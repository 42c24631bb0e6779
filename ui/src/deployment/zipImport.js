// The sign-in screen's import of a payload archive (root action): the native side checks
// and stores it, then the page reloads the stored school data and logs the import.
import { appendSyncLog, currentStoredConfig, saveConfig } from '../frame/terminalConfig.js';
import { errorText } from '../frame/errorText.js';
import { toBytes } from './deploymentApi.js';

function parseStored(answer) {
  if (typeof answer === 'string') return answer === '' ? null : JSON.parse(answer);
  return answer ?? null;
}

// ctx: { get, update, invoke, now, refreshAttempts }. `options.onProgress` (sent, total) hears
// how far the archive has been handed over.
export async function handleZipImport(ctx, bytes, password, options = undefined) {
  if (!password) return { success: false, message: 'Package decryption password is required.' };
  try {
    const args = { zipBytes: toBytes(bytes), password };
    const answer = options ? await ctx.invoke('db_import_zip_payload', args, options) : await ctx.invoke('db_import_zip_payload', args);
    const schoolData = parseStored(await ctx.invoke('db_get_school_data', {}));
    const students = Array.isArray(schoolData?.students) ? schoolData.students.length : 0;
    if (schoolData) ctx.update({ schoolData, hasLocalData: true });
    const base = await currentStoredConfig(ctx.invoke, ctx.get().config);
    const config = appendSyncLog(base, {
      defaultLabel: 'Manual USB ZIP',
      syncType: 'manual_import',
      studentsAffected: students,
    }, ctx.now());
    ctx.update({ config });
    await saveConfig(ctx.invoke, config);
    await ctx.refreshAttempts?.();
    return { success: true, message: typeof answer === 'string' && answer !== '' ? answer : 'School package and candidate photos imported successfully.' };
  } catch (error) {
    console.error('ZIP manual import failed:', error);
    return { success: false, message: errorText(error, 'Failed to decompress and process package archive.') };
  }
}
