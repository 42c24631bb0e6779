import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CollectionSessionManager, INACTIVITY_TIMEOUT_MS } from './collectionSession.js';

function fakeWindow() {
  const target = new EventTarget();
  return target;
}

function manager(answers = {}) {
  const calls = [];
  const invoke = vi.fn(async (command, args) => {
    calls.push([command, args]);
    const answer = answers[command];
    if (answer instanceof Error || typeof answer === 'string') throw answer;
    return typeof answer === 'function' ? answer(args) : answer;
  });
  const target = fakeWindow();
  const m = new CollectionSessionManager({ invoke, target });
  return { m, calls, target };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('collection session service', () => {
  it('a verified PIN starts a session that ends after 300 s without activity and clears the native one', async () => {
    const { m, calls, target } = manager({
      db_verify_collection_pin: { success: true, auth_token: 'col-abc', message: 'PIN verified successfully.' },
      db_clear_collection_session: null,
    });
    const heard = [];
    m.subscribe((authorized) => heard.push(authorized));
    await m.verifyPin(' 1234 ');
    expect(calls[0]).toEqual(['db_verify_collection_pin', { pin: '1234' }]);
    expect(m.hasSession()).toBe(true);
    expect(heard).toEqual([true]);

    // Activity pushes the end out again.
    vi.advanceTimersByTime(INACTIVITY_TIMEOUT_MS - 1000);
    target.dispatchEvent(new Event('keydown'));
    vi.advanceTimersByTime(INACTIVITY_TIMEOUT_MS - 1000);
    expect(m.hasSession()).toBe(true);
    target.dispatchEvent(new Event('touchstart'));
    await vi.advanceTimersByTimeAsync(INACTIVITY_TIMEOUT_MS);
    expect(m.hasSession()).toBe(false);
    expect(heard).toEqual([true, false]);
    expect(calls.map(([c]) => c)).toContain('db_clear_collection_session');

    // Tracking stopped: later activity neither restarts the timer nor calls anything.
    const before = calls.length;
    target.dispatchEvent(new Event('mousemove'));
    await vi.advanceTimersByTimeAsync(INACTIVITY_TIMEOUT_MS * 2);
    expect(calls.length).toBe(before);
  });

  it('a refused or failed verification starts nothing', async () => {
    const { m } = manager({ db_verify_collection_pin: { success: false, auth_token: null, message: 'Incorrect PIN. 4 attempt(s) remaining.' } });
    const outcome = await m.verifyPin('0000');
    expect(outcome.message).toBe('Incorrect PIN. 4 attempt(s) remaining.');
    expect(m.hasSession()).toBe(false);
    const failing = manager({ db_verify_collection_pin: 'DB connection error: disk I/O error' }).m;
    await expect(failing.verifyPin('1234')).rejects.toBe('DB connection error: disk I/O error');
  });

  it('read methods answer neutral values when the command fails', async () => {
    const { m } = manager({
      db_is_collection_pin_configured: 'unknown path',
      db_get_collection_lockout_status: 'unknown path',
      get_available_removable_drives: new Error('gone'),
      validate_export_destination: 'host went away',
    });
    expect(await m.isPinConfigured()).toBe(false);
    expect(await m.getLockoutStatus()).toEqual({
      is_configured: false, is_locked: false, remaining_lockout_seconds: 0, failed_attempts: 0, max_attempts: 5,
    });
    expect(await m.getAvailableDrives()).toEqual([]);
    expect(await m.validateDestination('/x')).toEqual({ is_valid: false, is_writable: false, free_bytes: 0, message: 'host went away' });
  });

  it('setPin checks four ASCII digits before any command; exportResults sends the trimmed path', async () => {
    const { m, calls } = manager({ db_set_collection_pin: true, db_create_result_package: { success: true } });
    await expect(m.setPin('12a4')).rejects.toThrow('PIN must consist of exactly four digits.');
    await expect(m.setPin('١٢٣٤')).rejects.toThrow('PIN must consist of exactly four digits.');
    expect(calls).toEqual([]);
    expect(await m.setPin(' 0042 ')).toBe(true);
    await m.exportResults('  /media/usb  ', true, []);
    await m.exportResults('', undefined, ['a-1']);
    expect(calls).toEqual([
      ['db_set_collection_pin', { pin: '0042' }],
      ['db_create_result_package', { targetDirectory: '/media/usb', onlyUnsynced: true, selectedAttemptUuids: null }],
      ['db_create_result_package', { targetDirectory: '', onlyUnsynced: false, selectedAttemptUuids: ['a-1'] }],
    ]);
  });

  it('a throwing listener does not stop the others', async () => {
    const { m } = manager({ db_clear_collection_session: 'refused' });
    const second = vi.fn();
    m.subscribe(() => { throw new Error('boom'); });
    const unsubscribe = m.subscribe(second);
    await m.clearAuthorization();
    expect(second).toHaveBeenCalledWith(false);
    expect(console.error).toHaveBeenCalledWith('Auth listener error:', expect.any(Error));
    unsubscribe();
    await m.clearAuthorization();
    expect(second).toHaveBeenCalledTimes(1);
  });
});
