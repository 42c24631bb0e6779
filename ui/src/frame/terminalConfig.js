// The terminal configuration as the root keeps it, its synchronisation log, and how a
// change is saved (database row first, then the legacy mirror file).
import { getApiBaseUrl } from './serverAddress.js';

export const CONFIG_MIRROR_FILE = 'cbt_config.json';

export function initialConfig() {
  return {
    device_label: '',
    device_identifier: '',
    server_url: getApiBaseUrl(),
    last_sync_at: null,
    last_sync_device: null,
    sync_logs: [],
  };
}

export function appendSyncLog(config, entry, now = new Date()) {
  const at = now.toISOString();
  const logEntry = {
    device_label: config.device_label || entry.defaultLabel,
    last_synced_at: at,
    sync_type: entry.syncType,
    students_affected: entry.studentsAffected,
  };
  if (entry.summary !== undefined) logEntry.summary = entry.summary;
  return {
    ...config,
    sync_logs: [...(Array.isArray(config.sync_logs) ? config.sync_logs : []), logEntry],
    last_sync_at: at,
    last_sync_device: logEntry.device_label,
  };
}

// Another screen may have saved the configuration row directly (a new server address);
// starting from the stored row keeps such a change instead of writing an older copy over it.
export async function currentStoredConfig(invoke, fallback) {
  try {
    const answer = await invoke('db_get_config', {});
    if (typeof answer === 'string' && answer !== '') {
      const stored = JSON.parse(answer);
      return {
        ...fallback,
        ...stored,
        device_label: fallback.device_label || stored.device_label || '',
        device_identifier: fallback.device_identifier || stored.device_identifier || '',
        sync_logs: Array.isArray(stored.sync_logs) ? stored.sync_logs : fallback.sync_logs ?? [],
      };
    }
  } catch {
    // The root's own copy is the best there is.
  }
  return fallback;
}

export async function saveConfig(invoke, config) {
  const text = JSON.stringify(config);
  await invoke('db_save_config', { configJson: text });
  await invoke('write_local_file', { filename: CONFIG_MIRROR_FILE, content: text });
}
