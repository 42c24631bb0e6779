import { describe, expect, it, vi } from 'vitest';
import { ensureAuthToken, handleLogin, recoverAuthToken } from '../signIn.js';

const SCHOOL = {
  school: { id: 9, name: 'Hillcrest Academy', username: 'hillcrest' },
  students: [{ id: 41, first_name: 'Ada', last_name: 'Obi', roll_number: 'STD/1', password: '4821' }],
  staff: [{ id: 7, first_name: 'Tola', last_name: 'Ade', email: 'tola@x.org', role: 'teacher', password: 'teach' }],
  exams: [{ id: 3 }],
};

function makeCtx({ state = {}, login, pull, stored = null, readAttempts } = {}) {
  let current = {
    isOnline: true, hasLocalData: false, schoolData: null, attempts: [], currentUser: null,
    rememberedCredentials: null, lastAuthError: null, syncOverlay: { isOpen: false }, ...state,
  };
  const tokens = new Map();
  const ctx = {
    get: () => current,
    update: (patch) => { current = { ...current, ...(typeof patch === 'function' ? patch(current) : patch) }; },
    serverBase: () => 'http://127.0.0.1:9',
    loginToServer: vi.fn(login ?? (async () => ({ success: false, status: 0, isNetworkError: true, message: 'Cannot reach' }))),
    syncSchoolDataLive: vi.fn(pull ?? (async () => ({ success: false, message: 'no' }))),
    readSchoolData: vi.fn(async () => stored),
    refreshAttempts: vi.fn(async () => {}),
    ...(readAttempts ? { readAttempts: vi.fn(readAttempts) } : {}),
    fetchDashboardData: vi.fn(async () => {}),
    scheduleOverlayClose: vi.fn(),
    now: () => new Date('2026-01-01T00:00:00Z'),
    tokens: { read: (id) => tokens.get(`cbt_token_${id}`) ?? tokens.get('cbt_auth_token') ?? null, store: (id, t) => { tokens.set('cbt_auth_token', t); tokens.set(`cbt_token_${id}`, t); } },
    tokenMap: tokens,
  };
  return ctx;
}

const answer = (status, extra = {}) => async () => ({ success: status === 200, status, ...extra });
const bound = { hasLocalData: true, schoolData: SCHOOL };

describe('handleLogin refusals and the offline road', () => {
  const cases = [
    ['blank identifier never reaches the server', {}, null, ['  ', 'x'], false, /^Please enter both your identifier/],
    ['401 with the user on the roster signs in locally', bound, answer(401, { message: 'Invalid credentials' }), ['std/1', '4821'], true, 'Signed in successfully using local workstation records for Hillcrest Academy.'],
    ['401 with a wrong local PIN gives the roster text', bound, answer(401, { message: 'Invalid credentials' }), ['STD/1', '0000'], false, /^Incorrect PIN or password for candidate Ada Obi/],
    ['401 for someone not on the roster gives the server text', bound, answer(401, { message: 'Invalid credentials' }), ['ghost', 'x'], false, 'Invalid credentials'],
    ['401 without a school gives the server text', {}, answer(401, { message: 'Invalid credentials' }), ['STD/1', '4821'], false, 'Invalid credentials'],
    ['403', bound, answer(403, { message: 'Suspended.' }), ['STD/1', '4821'], false, 'Account access restricted: Suspended. Please contact your school administrator.'],
    ['422', bound, answer(422, { message: 'Bad id' }), ['STD/1', '4821'], false, 'Validation error: Bad id'],
    ['unreachable and no school', {}, null, ['a', 'b'], false, /^Connection failed: Cannot reach\n\nThis computer has not yet been initialized/],
    ['unreachable with a school falls to the roster', bound, null, ['STD/1', '4821'], true, 'Welcome, Ada Obi!'],
    ['500 with a school falls to the roster', bound, answer(500, { message: 'boom' }), ['tola@x.org', 'teach'], true, 'Welcome, Tola Ade!'],
    ['success without a token falls to the roster', bound, answer(200, { role: 'teacher' }), ['STD/1', '4821'], true, 'Welcome, Ada Obi!'],
    ['offline without a school', { isOnline: false }, null, ['a', 'b'], false, /^Workstation Not Initialized \(Offline Mode\):\n\nThis computer is not yet attached/],
    ['offline with a wrong PIN', { isOnline: false, ...bound }, null, ['STD/1', '1'], false, /^Incorrect PIN/],
  ];
  it.each(cases)('%s', async (_name, state, login, args, success, message) => {
    const ctx = makeCtx({ state, login: login ?? undefined });
    const result = await handleLogin(ctx, ...args);
    expect(result.success).toBe(success);
    if (message instanceof RegExp) expect(result.message).toMatch(message);
    else expect(result.message).toBe(message);
    if (args[0].trim() === '') expect(ctx.loginToServer).not.toHaveBeenCalled();
    if (success) {
      expect(ctx.get().currentUser.identifier).toBe(args[0].trim());
      expect(ctx.get().rememberedCredentials).toEqual({ identifier: args[0].trim(), pass: args[1] });
    } else {
      expect(ctx.get().currentUser).toBeNull();
    }
  });

  it('offline candidate sign-in carries the last token received on the terminal', async () => {
    const ctx = makeCtx({ state: { isOnline: false, ...bound } });
    ctx.tokens.store(99, 'last-token');
    await handleLogin(ctx, 'STD/1', '4821');
    expect(ctx.get().currentUser).toEqual({ id: 41, name: 'Ada Obi', identifier: 'STD/1', role: 'student', token: 'last-token' });
    expect(ctx.refreshAttempts).toHaveBeenCalled();
  });

  it('reads the stored roster when the page holds no staff list yet', async () => {
    const ctx = makeCtx({ state: { isOnline: false, hasLocalData: true, schoolData: { ...SCHOOL, staff: [] } }, stored: SCHOOL });
    const result = await handleLogin(ctx, 'tola@x.org', 'teach');
    expect(result.success).toBe(true);
    expect(ctx.get().schoolData).toBe(SCHOOL);
  });
});

describe('handleLogin online', () => {
  const serverOk = (role, school, user = { id: 5, name: 'Server User' }) =>
    async () => ({ success: true, status: 200, token: 'tok', role, user, school, message: 'ok' });

  it('a candidate needs a school somewhere, and the same school', async () => {
    let ctx = makeCtx({ login: serverOk('student', null) });
    expect((await handleLogin(ctx, 'STD/1', 'x')).message).toMatch(/^Workstation Not Initialized: /);
    ctx = makeCtx({ state: bound, login: serverOk('student', { id: 10, name: 'Other College' }) });
    expect((await handleLogin(ctx, 'STD/1', 'x')).message).toBe("Workstation School Mismatch: You are enrolled in 'Other College', but this computer is configured for 'Hillcrest Academy'. Please ask your exam administrator to configure this terminal for your school.");
    ctx = makeCtx({ state: bound, login: serverOk('student', { id: 9 }) });
    const ok = await handleLogin(ctx, 'STD/1', 'x');
    expect(ok).toEqual({ success: true, message: 'Welcome Server User' });
    expect(ctx.get().schoolData).toBe(SCHOOL);
    expect(ctx.tokenMap.get('cbt_token_5')).toBe('tok');
    expect(ctx.fetchDashboardData).toHaveBeenCalledWith('tok');
  });

  it('staff without a school in the answer pull the school data under the overlay', async () => {
    const pulled = { ...SCHOOL, school: { id: 9, name: 'Hillcrest Academy' } };
    const progress = [];
    const ctx = makeCtx({
      login: serverOk('teacher', null),
      pull: async (_base, token, onProgress) => {
        progress.push(ctx.get().syncOverlay);
        onProgress('Storing examination package safely...', 60);
        progress.push(ctx.get().syncOverlay);
        return { success: true, payload: pulled };
      },
    });
    const result = await handleLogin(ctx, 'tola@x.org', 'pw');
    expect(result.success).toBe(true);
    expect(ctx.syncSchoolDataLive).toHaveBeenCalledWith('http://127.0.0.1:9', 'tok', expect.any(Function), expect.any(Function));
    expect(progress[0]).toMatchObject({ isOpen: true, schoolName: 'Tavrin Cloud', progressPercent: 25 });
    expect(progress[1]).toMatchObject({ statusText: 'Storing examination package safely...', progressPercent: 60 });
    expect(ctx.scheduleOverlayClose).toHaveBeenCalled();
    expect(ctx.get()).toMatchObject({ schoolData: pulled, hasLocalData: true });
    expect(ctx.get().currentUser).toMatchObject({ role: 'teacher', token: 'tok' });
  });

  it('a failed pull does not stop a staff sign-in', async () => {
    const ctx = makeCtx({ login: serverOk('teacher', null) });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect((await handleLogin(ctx, 'a', 'b')).success).toBe(true);
    expect(ctx.get().schoolData).toBeNull();
  });

  it('an administrator of another school is refused only while unsynchronised attempts exist', async () => {
    const other = { id: 10, name: 'Other College' };
    let ctx = makeCtx({ state: { ...bound, attempts: [{ is_synced: true }, { is_synced: false }] }, login: serverOk('admin', other) });
    expect((await handleLogin(ctx, 'a', 'b')).message).toBe("Workstation School Conflict: This computer is currently assigned to 'Hillcrest Academy' with 1 unsynced exam attempt(s). You signed in under 'Other College'. Please log in as a staff member for 'Hillcrest Academy' and sync/export all remaining attempts before switching this computer to another school.");
    expect(ctx.syncSchoolDataLive).not.toHaveBeenCalled();

    ctx = makeCtx({ state: { ...bound, attempts: [{ is_synced: true }] }, login: serverOk('admin', other) });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect((await handleLogin(ctx, 'a', 'b')).success).toBe(true);
    // On a conflict the old school's lists are not carried over to the new school.
    expect(ctx.get().schoolData).toMatchObject({ school: other, students: [], staff: [], exams: [], exported_at: '2026-01-01T00:00:00.000Z' });
    expect(ctx.get().schoolData.deployment).toBeUndefined();
    expect(ctx.syncSchoolDataLive).toHaveBeenCalledTimes(1);
  });

  it('staff whose pulled school is another one are refused before that school is stored, while unsynchronised attempts exist', async () => {
    const other = { ...SCHOOL, school: { id: 10, name: 'Other College' } };
    const stored = [];
    const pull = async (_base, _token, _progress, accept) => {
      const refusal = accept?.(other);
      if (refusal) return { success: false, refused: true, message: refusal };
      stored.push(other);
      return { success: true, payload: other };
    };
    let ctx = makeCtx({ state: { ...bound, attempts: [{ is_synced: false }] }, login: serverOk('teacher', null), pull });
    const result = await handleLogin(ctx, 'a', 'b');
    expect(result).toEqual({ success: false, message: "Workstation School Conflict: This computer is currently assigned to 'Hillcrest Academy' with 1 unsynced exam attempt(s). You signed in under 'Other College'. Please log in as a staff member for 'Hillcrest Academy' and sync/export all remaining attempts before switching this computer to another school." });
    expect(stored).toEqual([]);
    expect(ctx.get().schoolData).toBe(SCHOOL);
    expect(ctx.get().currentUser).toBeNull();

    // With everything sent the terminal may move to the other school.
    ctx = makeCtx({ state: { ...bound, attempts: [{ is_synced: true }] }, login: serverOk('teacher', null), pull });
    expect((await handleLogin(ctx, 'a', 'b')).success).toBe(true);
    expect(stored).toEqual([other]);
  });

  it('a move to another school counts the stored attempts, and is refused when they cannot be read', async () => {
    const other = { id: 10, name: 'Other College' };
    // The page's copy says everything is sent; the store knows better.
    let ctx = makeCtx({ state: { ...bound, attempts: [] }, login: serverOk('admin', other), readAttempts: async () => [{ is_synced: false }, { is_synced: false }] });
    expect((await handleLogin(ctx, 'a', 'b')).message).toMatch(/^Workstation School Conflict: This computer is currently assigned to 'Hillcrest Academy' with 2 unsynced exam attempt\(s\)\./);

    ctx = makeCtx({ state: { ...bound, attempts: [] }, login: serverOk('admin', other), readAttempts: async () => { throw 'database is locked'; } });
    expect(await handleLogin(ctx, 'a', 'b')).toEqual({
      success: false,
      message: "Workstation School Conflict: This computer is currently assigned to 'Hillcrest Academy' and its exam attempts could not be read (database is locked). You signed in under 'Other College'. Please try again before switching this computer to another school.",
    });
    expect(ctx.get().schoolData).toBe(SCHOOL);
    expect(ctx.syncSchoolDataLive).not.toHaveBeenCalled();

    // The pulled school is checked the same way before it is stored.
    const pulled = { ...SCHOOL, school: other };
    let refusal = null;
    ctx = makeCtx({
      state: bound,
      login: serverOk('teacher', null),
      readAttempts: async () => { throw new Error('disk I/O error'); },
      pull: async (_base, _token, _progress, accept) => {
        refusal = accept(pulled);
        return { success: false, refused: true, message: refusal };
      },
    });
    expect((await handleLogin(ctx, 'a', 'b')).message).toContain('its exam attempts could not be read (disk I/O error)');
    expect(refusal).toContain("You signed in under 'Other College'");

    // The same school needs no count, so an unreadable store does not stop its staff.
    ctx = makeCtx({ state: bound, login: serverOk('teacher', { id: 9, name: 'Hillcrest' }), readAttempts: async () => { throw new Error('disk I/O error'); } });
    expect((await handleLogin(ctx, 'a', 'b')).success).toBe(true);
  });

  it('a page that holds no school asks the store again before staff bring one onto the terminal', async () => {
    const other = { id: 10, name: 'Other College' };
    let ctx = makeCtx({ login: serverOk('admin', other), stored: SCHOOL, readAttempts: async () => [{ is_synced: false }] });
    expect((await handleLogin(ctx, 'a', 'b')).message).toMatch(/^Workstation School Conflict: This computer is currently assigned to 'Hillcrest Academy' with 1 unsynced/);
    expect(ctx.get()).toMatchObject({ schoolData: SCHOOL, hasLocalData: true });

    ctx = makeCtx({ login: serverOk('teacher', null) });
    ctx.readSchoolData.mockImplementation(async () => { throw 'database disk image is malformed'; });
    expect(await handleLogin(ctx, 'a', 'b')).toEqual({ success: false, message: 'Cannot read the school data stored on this computer: database disk image is malformed' });
    expect(ctx.syncSchoolDataLive).not.toHaveBeenCalled();
    expect(ctx.get().currentUser).toBeNull();
  });

  it('an administrator of the same school keeps the lists and adopts the stored set after the pull', async () => {
    const stored = { ...SCHOOL, exams: [{ id: 3 }, { id: 4 }] };
    const ctx = makeCtx({ state: { ...bound, schoolData: { ...SCHOOL, deployment: { id: 1 } } }, login: serverOk('admin', { id: 9, name: 'Hillcrest' }), pull: async () => ({ success: true, payload: SCHOOL }), stored });
    expect((await handleLogin(ctx, 'a', 'b')).success).toBe(true);
    expect(ctx.get().schoolData).toBe(stored);
  });

  it('a teacher with a school in the answer is not pulled for', async () => {
    const ctx = makeCtx({ state: bound, login: serverOk('teacher', { id: 9, name: 'Hillcrest' }) });
    await handleLogin(ctx, 'a', 'b');
    expect(ctx.syncSchoolDataLive).not.toHaveBeenCalled();
    expect(ctx.get().schoolData).toMatchObject({ school: { id: 9, name: 'Hillcrest' }, students: SCHOOL.students });
  });
});

describe('ensureAuthToken', () => {
  it('takes the user token, then storage, then a silent sign-in', async () => {
    let ctx = makeCtx({ state: { currentUser: { id: 5, token: 'mine' } } });
    expect(await ensureAuthToken(ctx)).toBe('mine');

    ctx = makeCtx({ state: { currentUser: { id: 5, token: 'undefined' } } });
    ctx.tokenMap.set('cbt_token_5', 'stored');
    expect(await ensureAuthToken(ctx)).toBe('stored');
    expect(ctx.get().currentUser.token).toBe('stored');

    ctx = makeCtx({ state: { currentUser: { id: 5, token: null }, rememberedCredentials: { identifier: 'a', pass: 'b' } },
      login: async () => ({ success: true, status: 200, token: 'fresh' }) });
    expect(await ensureAuthToken(ctx)).toBe('fresh');
    expect(ctx.tokenMap.get('cbt_token_5')).toBe('fresh');

    ctx = makeCtx({ state: { isOnline: false, currentUser: { id: 5, token: null } } });
    expect(await ensureAuthToken(ctx)).toBeNull();
    expect(ctx.get().lastAuthError).toBe('Workstation is offline. Cannot reach Tavrin Cloud.');
  });
});

describe('silent renewal failures', () => {
  it('records why no token could be had, and recovery answers null either way', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const remembered = { currentUser: { id: 5, token: null }, rememberedCredentials: { identifier: 'a', pass: 'b' } };
    let ctx = makeCtx({ state: remembered, login: async () => ({ success: false, status: 401, message: 'Invalid credentials' }) });
    expect(await ensureAuthToken(ctx)).toBeNull();
    expect(ctx.get().lastAuthError).toBe('Invalid credentials');

    ctx = makeCtx({ state: remembered, login: async () => { throw new Error('socket closed'); } });
    expect(await ensureAuthToken(ctx)).toBeNull();
    expect(ctx.get().lastAuthError).toBe('socket closed');

    ctx = makeCtx({ state: { currentUser: null } });
    expect(await ensureAuthToken(ctx)).toBeNull();
    expect(ctx.get().lastAuthError).toBe('Cloud session expired. Please sign in with your school account.');

    ctx = makeCtx({ state: remembered, login: async () => ({ success: true, status: 200, token: 'renewed' }) });
    expect(await recoverAuthToken(ctx)).toBeNull();
    expect(ctx.get().currentUser.token).toBe('renewed');
    expect(ctx.tokenMap.get('cbt_auth_token')).toBe('renewed');
  });
});
