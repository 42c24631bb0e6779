// The export screens' road to the native result commands. Reads never throw: a failed read
// shows as zeros or empty tables. The export itself passes its rejection on, so the screen can
// show the native text.
import { invokeCommand } from '../frame/commands.js';

export const EMPTY_EXPORT_SUMMARY = Object.freeze({
  total_completed_attempts: 0,
  unsynced_attempts: 0,
  synced_attempts: 0,
  unique_students_count: 0,
  unique_exams_count: 0,
  last_export_at: null,
  exams_breakdown: [],
});

export function createResultExportApi(invoke = invokeCommand) {
  return {
    async getExportSummary() {
      try {
        return await invoke('db_get_result_export_summary', {});
      } catch (error) {
        console.error('Failed to fetch result export summary:', error);
        return { ...EMPTY_EXPORT_SUMMARY, exams_breakdown: [] };
      }
    },

    async getDetailedAttempts() {
      try {
        return (await invoke('db_get_detailed_export_attempts', {})) ?? [];
      } catch (error) {
        console.error('Failed to fetch detailed attempts:', error);
        return [];
      }
    },

    createPackage(targetDirectory = '', onlyUnsynced = false, selectedAttemptUuids = null) {
      const selection = Array.isArray(selectedAttemptUuids) && selectedAttemptUuids.length > 0
        ? selectedAttemptUuids
        : null;
      return invoke('db_create_result_package', {
        targetDirectory: targetDirectory ?? '',
        onlyUnsynced: Boolean(onlyUnsynced),
        selectedAttemptUuids: selection,
      });
    },

    async getPackagesHistory() {
      try {
        return (await invoke('db_get_result_packages_history', {})) ?? [];
      } catch (error) {
        console.error('Failed to fetch result packages history:', error);
        return [];
      }
    },

    async revealInExplorer(filePath) {
      try {
        await invoke('reveal_file_in_explorer', { filePath });
      } catch (error) {
        console.error('Failed to open explorer for file:', error);
      }
    },
  };
}

export const resultExportApi = createResultExportApi();
