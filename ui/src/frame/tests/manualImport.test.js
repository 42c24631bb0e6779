import { describe, expect, it, vi } from 'vitest';
import { DATE_ROLLBACK_WARNING, handleManualImport } from '../manualImport.js';

const NOW = new Date('2026-03-01T10:00:00.000Z');

function makeCtx({ schoolData = null } = {}) {
  let state = { schoolData, hasLocalData: false, integrityError: 'old', config: { device_label: '', sync_logs: [] } };
  const invoke = vi.fn(async (cmd) => {
    if (cmd === 'db_get_config') return null;
    return null;
  });
  return {
    get: () => state,
    update: (patch) => { state = { ...state, ...patch }; },
    invoke,
    now: () => NOW,
  };
}

const set = (over = {}) => ({
  school: { id: 9, name: 'Hillcrest' },
  exams: [{ id: 1 }, { id: 2 }],
  students: [{ id: 10 }, { id: 11 }, { id: 12 }],
  mcq_questions: [{ id: 100 }],
  essay_questions: [{ id: 200 }, { id: 201 }],
  ...over,
});

const secondsAhead = (s) => new Date(NOW.getTime() + s * 1000).toISOString();

describe('handleManualImport', () => {
  const cases = [
    ['59 s ahead is accepted', set({ exported_at: secondsAhead(59) }), true, null],
    ['61 s ahead is refused', set({ exported_at: secondsAhead(61) }), false, 'Data integrity check failed: System date rollback.'],
    ['no export time is accepted', set(), true, null],
    ['unreadable export time is accepted', set({ exported_at: 'yesterday-ish' }), true, null],
    ['missing students', set({ students: undefined }), false, 'Data integrity check failed. Please re-sync or re-import a fresh file.'],
    ['missing question list', set({ mcq_questions: undefined }), false, /^Failed to parse school payload file: mcq_questions/],
  ];
  it.each(cases)('%s', async (_name, payload, success, message) => {
    const ctx = makeCtx();
    const result = await handleManualImport(ctx, JSON.stringify(payload));
    expect(result.success).toBe(success);
    if (success) {
      expect(result.message).toBe('School data manual import completed successfully.');
      expect(ctx.get()).toMatchObject({ hasLocalData: true, integrityError: null });
    } else {
      if (message instanceof RegExp) expect(result.message).toMatch(message);
      else expect(result.message).toBe(message);
      expect(ctx.get().hasLocalData).toBe(false);
      expect(ctx.invoke).not.toHaveBeenCalledWith('db_save_sync_payload', expect.anything());
    }
  });

  it('the date refusal sets the warning shown on the sign-in screen', async () => {
    const ctx = makeCtx();
    await handleManualImport(ctx, JSON.stringify(set({ exported_at: secondsAhead(120) })));
    expect(ctx.get().integrityError).toBe(DATE_ROLLBACK_WARNING);
  });

  it('unparsable text answers the parse failure', async () => {
    const result = await handleManualImport(makeCtx(), '{nope');
    expect(result.message).toMatch(/^Failed to parse school payload file: /);
  });

  it('adopts the set without storing it, logs the changes against the current set and saves the configuration and mirror', async () => {
    const ctx = makeCtx({ schoolData: set({ exams: [{ id: 1 }], students: [{ id: 10 }], mcq_questions: [], essay_questions: [{ id: 200 }] }) });
    const text = JSON.stringify(set());
    await handleManualImport(ctx, text);
    expect(ctx.invoke).not.toHaveBeenCalledWith('db_save_sync_payload', expect.anything());
    expect(ctx.get().schoolData).toEqual(set());
    const { config } = ctx.get();
    expect(config.sync_logs).toEqual([{
      device_label: 'Manual USB',
      last_synced_at: NOW.toISOString(),
      sync_type: 'manual_import',
      students_affected: 3,
      summary: 'USB: +1 exams, +2 Qs, +2 students',
    }]);
    expect(config).toMatchObject({ last_sync_at: NOW.toISOString(), last_sync_device: 'Manual USB' });
    const saved = ctx.invoke.mock.calls.find(([cmd]) => cmd === 'db_save_config')[1].configJson;
    expect(JSON.parse(saved)).toEqual(config);
    expect(ctx.invoke).toHaveBeenCalledWith('write_local_file', { filename: 'cbt_config.json', content: saved });
  });

});
