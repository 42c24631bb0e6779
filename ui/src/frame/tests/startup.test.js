import { describe, expect, it, vi } from 'vitest';
import { bootstrapTerminal } from '../startup.js';
import { DEFAULT_SERVER_URL } from '../serverAddress.js';

function makeCtx(answers, identity = { terminal_uuid: 'u-1', terminal_label: 'Lab PC' }) {
  let state = { isInitializing: true, terminalIdentity: null, config: { device_label: '', device_identifier: '', server_url: DEFAULT_SERVER_URL }, schoolData: null, hasLocalData: false, attempts: [] };
  const invoke = vi.fn(async (cmd, args) => {
    const answer = answers[cmd];
    const value = typeof answer === 'function' ? answer(args) : answer;
    if (value instanceof Error) throw value.message;
    return value ?? null;
  });
  const ctx = {
    invoke,
    identityService: { getTerminalIdentity: async () => identity },
    update: (patch) => { state = { ...state, ...(typeof patch === 'function' ? patch(state) : patch) }; },
    setServerUrl: vi.fn(),
    get: () => state,
  };
  return ctx;
}

const configText = (over = {}) => JSON.stringify({ device_label: 'old', device_identifier: 'old-id', server_url: 'https://school.example.org', sync_logs: [], ...over });

describe('bootstrapTerminal', () => {
  it('adopts the identity, the stored configuration, the school data and the attempts', async () => {
    const ctx = makeCtx({
      db_get_config: configText(),
      db_get_school_data: JSON.stringify({ school: { id: 9 } }),
      db_get_attempts: JSON.stringify([{ student_id: 1, exam_id: 2, type: 'essay', is_exported: 1 }]),
    });
    await bootstrapTerminal(ctx);
    const state = ctx.get();
    expect(state.isInitializing).toBe(false);
    expect(state.config).toMatchObject({ device_label: 'Lab PC', device_identifier: 'u-1', server_url: 'https://school.example.org' });
    expect(ctx.invoke).not.toHaveBeenCalledWith('db_save_config', expect.anything());
    expect(ctx.setServerUrl).toHaveBeenCalledWith('https://school.example.org');
    expect(state.hasLocalData).toBe(true);
    expect(state.attempts[0]).toMatchObject({ component_type: 'essay', type: 'essay', is_synced: false, is_exported: true, answers: [], behavior: { tab_switch_count: 0 } });
  });

  it('writes back a stored address in its normalised form', async () => {
    const ctx = makeCtx({ db_get_config: configText({ server_url: 'localhost:8000/' }) });
    await bootstrapTerminal(ctx);
    const saved = JSON.parse(ctx.invoke.mock.calls.find(([c]) => c === 'db_save_config')[1].configJson);
    expect(saved.server_url).toBe('http://localhost:8000');
  });

  it('without a row or mirror saves the initial configuration at once', async () => {
    const ctx = makeCtx({ local_file_exists: false }, null);
    await bootstrapTerminal(ctx);
    const saved = JSON.parse(ctx.invoke.mock.calls.find(([c]) => c === 'db_save_config')[1].configJson);
    expect(saved).toMatchObject({ device_label: '', server_url: DEFAULT_SERVER_URL, sync_logs: [] });
    expect(ctx.get().terminalIdentity).toBeNull();
  });

  it('reads the legacy files once and stores the school file text unchanged', async () => {
    const schoolText = '{"school":{"id":4,"name":"Legacy"},"students":[]}';
    const ctx = makeCtx({
      local_file_exists: () => true,
      read_local_file: ({ filename }) => (filename === 'cbt_config.json' ? configText({ server_url: '127.0.0.1:7000' }) : schoolText),
    });
    await bootstrapTerminal(ctx);
    expect(ctx.invoke).toHaveBeenCalledWith('db_save_sync_payload', { payloadJson: schoolText });
    expect(ctx.invoke).not.toHaveBeenCalledWith('write_local_file', expect.anything());
    expect(ctx.get().config.server_url).toBe('http://127.0.0.1:7000');
    expect(ctx.get().schoolData.school.name).toBe('Legacy');
  });

  it('a failed configuration read does not hide the school data or the attempts', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const ctx = makeCtx({
      db_get_config: new Error('DATABASE ERROR: DB conn fail'),
      db_get_school_data: new Error('DATABASE ERROR: locked'),
      db_get_attempts: JSON.stringify([{ student_id: 1, exam_id: 2 }]),
    });
    await bootstrapTerminal(ctx);
    expect(ctx.setServerUrl).toHaveBeenCalledWith(DEFAULT_SERVER_URL);
    expect(ctx.invoke).toHaveBeenCalledWith('db_get_school_data', {});
    expect(ctx.get().attempts).toHaveLength(1);
    expect(ctx.get().isInitializing).toBe(false);
  });
});
