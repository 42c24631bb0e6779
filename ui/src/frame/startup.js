// Start-up of the root: identity first (it decides the first screen), then the
// configuration, the school data and the attempts, each on its own so that one failed
// read does not hide the others.
import { normalizeServerUrl } from './serverAddress.js';
import { CONFIG_MIRROR_FILE, initialConfig } from './terminalConfig.js';
import { parseStoredJson } from './schoolData.js';
import { refreshAttempts } from './attempts.js';

export const SCHOOL_DATA_FILE = 'school_data.json';
const STARTUP_FAILURE = 'Failed to load local config or cache files from SQLite:';

async function loadConfig(ctx, identity) {
  const answer = await ctx.invoke('db_get_config', {});
  if (typeof answer === 'string' && answer !== '') {
    const stored = JSON.parse(answer);
    const serverUrl = normalizeServerUrl(stored.server_url);
    const config = {
      ...stored,
      device_label: identity?.terminal_label || stored.device_label || '',
      device_identifier: identity?.terminal_uuid || stored.device_identifier || '',
      server_url: serverUrl,
    };
    ctx.update({ config });
    if (serverUrl !== stored.server_url) {
      await ctx.invoke('db_save_config', { configJson: JSON.stringify(config) });
    }
    return config;
  }
  let base = initialConfig();
  if (await ctx.invoke('local_file_exists', { filename: CONFIG_MIRROR_FILE })) {
    base = JSON.parse(await ctx.invoke('read_local_file', { filename: CONFIG_MIRROR_FILE }));
  }
  const config = { ...base, server_url: normalizeServerUrl(base.server_url) };
  if (identity) {
    config.device_label = identity.terminal_label;
    config.device_identifier = identity.terminal_uuid;
  }
  ctx.update({ config });
  await ctx.invoke('db_save_config', { configJson: JSON.stringify(config) });
  return config;
}

async function loadSchoolData(ctx) {
  const stored = parseStoredJson(await ctx.invoke('db_get_school_data', {}));
  if (stored) {
    ctx.update({ schoolData: stored, hasLocalData: true });
    return;
  }
  if (await ctx.invoke('local_file_exists', { filename: SCHOOL_DATA_FILE })) {
    const text = await ctx.invoke('read_local_file', { filename: SCHOOL_DATA_FILE });
    const parsed = JSON.parse(text);
    await ctx.invoke('db_save_sync_payload', { payloadJson: text });
    ctx.update({ schoolData: parsed, hasLocalData: true });
  }
}

// ctx: { identityService, invoke, update, setServerUrl }
export async function bootstrapTerminal(ctx) {
  let identity = null;
  try {
    identity = await ctx.identityService.getTerminalIdentity();
    if (identity) {
      ctx.update((state) => ({
        terminalIdentity: identity,
        config: {
          ...state.config,
          device_label: identity.terminal_label,
          device_identifier: identity.terminal_uuid,
        },
      }));
    }
  } finally {
    ctx.update({ isInitializing: false });
  }

  let serverUrl = null;
  try {
    serverUrl = (await loadConfig(ctx, identity)).server_url;
  } catch (error) {
    console.error(STARTUP_FAILURE, error);
  }
  // The monitor gets an address even when the configuration could not be read, so the
  // terminal still learns whether the built-in server is reachable.
  ctx.setServerUrl(serverUrl ?? normalizeServerUrl(''));

  try {
    await loadSchoolData(ctx);
  } catch (error) {
    console.error(STARTUP_FAILURE, error);
  }
  await refreshAttempts(ctx);
}
