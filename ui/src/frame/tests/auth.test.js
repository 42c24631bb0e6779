import { describe, expect, it, vi } from 'vitest';
import bcrypt from 'bcryptjs';
import { authenticateOffline, loginToServer, mapServerRole, verifyPassword } from '../auth.js';

const hashA = bcrypt.hashSync('4821', 4);
const hashY = `$2y$${hashA.slice(4)}`;

describe('verifyPassword', () => {
  const cases = [
    ['bcrypt $2a$ match', '4821', hashA, true],
    ['bcrypt $2y$ read as $2a$', '4821', hashY, true],
    ['bcrypt mismatch', '4822', hashA, false],
    ['typing the stored hash itself is refused', hashA, hashA, false],
    ['plain stored text equal', 'secret', 'secret', true],
    ['plain stored text differs', 'secret', 'Secret', false],
    ['59 characters, neither equal nor a hash', 'x', hashA.slice(0, 59), false],
    ['empty password', '', 'secret', false],
    ['missing stored value', 'secret', undefined, false],
    ['non-text stored value', '1234', 1234, false],
  ];
  it.each(cases)('%s', async (_name, typed, stored, expected) => {
    expect(await verifyPassword(typed, stored)).toBe(expected);
  });
});

const school = (over = {}) => ({
  school: { id: 9, name: 'Hillcrest Academy', username: 'hillcrest' },
  students: [
    { id: 41, first_name: 'Ada', last_name: 'Obi', roll_number: 'STD/2026/001', email: 'ada@x.org', phone: '0801', password: hashY },
    { id: 42, first_name: 'Ben', last_name: 'Eze', roll_number: null, email: null, phone: '0802', password: '1111' },
  ],
  staff: [
    { id: 7, first_name: 'Tola', last_name: 'Ade', email: 'tola@x.org', phone: '0901', username: 'tola', role: 'teacher', password: 'teach' },
    { id: 8, first_name: 'Kemi', last_name: 'Bello', email: 'kemi@x.org', phone: '0902', username: 'kemi', role: 'ADMIN', password: 'boss' },
    { id: 41, first_name: 'Same', last_name: 'Id', email: 's@x.org', role: 'teacher', password: 'staffpw' },
  ],
  ...over,
});

describe('authenticateOffline', () => {
  const readToken = (id) => (id === 8 ? 'tok-8' : null);
  const cases = [
    ['roll number ignoring case, bcrypt PIN', 'std/2026/001', '4821', { success: true, role: 'student', id: 41 }],
    ['email ignoring case', 'ADA@X.ORG', '4821', { success: true, role: 'student', id: 41 }],
    ['phone exact', '0802', '1111', { success: true, role: 'student', id: 42 }],
    ['id as decimal text', '42', '1111', { success: true, role: 'student', id: 42 }],
    ['student matched by id before a staff member with the same id', '41', 'staffpw', { success: false, found: true }],
    ['staff by username', 'TOLA', 'teach', { success: true, role: 'teacher', id: 7 }],
    ['admin role in capitals, token from storage', 'kemi@x.org', 'boss', { success: true, role: 'admin', id: 8, token: 'tok-8' }],
    ['admin by the school username', 'Hillcrest', 'boss', { success: true, role: 'admin', id: 8 }],
    ['teacher cannot use the school username', 'hillcrest', 'teach', { success: false, found: true }],
  ];
  it.each(cases)('%s', async (_name, identifier, password, expected) => {
    const result = await authenticateOffline(` ${identifier} `, password, school(), { readToken });
    expect(result.success).toBe(expected.success);
    if (expected.success) {
      expect(result.user).toMatchObject({ id: expected.id, role: expected.role });
      if (expected.token) expect(result.user.token).toBe(expected.token);
    } else {
      expect(result.userFoundButWrongPassword).toBe(expected.found);
    }
  });

  it('gives the specified texts', async () => {
    const wrongPin = await authenticateOffline('STD/2026/001', '0000', school(), { readToken });
    expect(wrongPin.message).toBe('Incorrect PIN or password for candidate Ada Obi (STD/2026/001). Please verify your exam slip and try again.');
    const noRoll = await authenticateOffline('0802', 'bad', school(), { readToken });
    expect(noRoll.message).toContain('candidate Ben Eze (0802)');
    const staff = await authenticateOffline('tola', 'bad', school(), { readToken });
    expect(staff.message).toBe('Incorrect password for staff member Tola Ade. Please try again or contact your administrator.');
    const ok = await authenticateOffline('STD/2026/001', '4821', school(), { readToken });
    expect(ok.message).toBe('Welcome, Ada Obi!');
    const unknown = await authenticateOffline('nobody', 'x', school({ school: { id: 9 } }), { readToken });
    expect(unknown.message.split('\n')[0]).toBe("User 'nobody' was not found in the offline records for this school.");
    expect(unknown.userFoundButWrongPassword).toBe(false);
    for (const data of [null, { school: null }, { school: { id: 0 } }]) {
      expect((await authenticateOffline('x', 'y', data)).message).toMatch(/^Workstation is offline and not yet initialized/);
    }
  });
});

describe('mapServerRole', () => {
  it.each([
    [{ role: 'ADMIN' }, 'admin'], [{ userRole: 'Proprietor' }, 'admin'], [{ user: { role: 'superadmin' } }, 'admin'],
    [{ role: 'Teacher' }, 'teacher'], [{ role: 'bursar' }, 'student'], [{ role: 5 }, 'student'], [{}, 'student'],
  ])('%j -> %s', (data, role) => expect(mapServerRole(data)).toBe(role));
});

function fakeServer(routes) {
  const calls = [];
  const fetchImpl = vi.fn(async (url, init) => {
    const path = new URL(url).pathname;
    calls.push(path);
    const route = routes[path];
    if (route === undefined || route === 'down') throw new TypeError('Failed to fetch');
    const [status, body] = route;
    return new Response(body === undefined ? '' : JSON.stringify(body), { status });
  });
  return { fetchImpl, calls };
}

describe('loginToServer', () => {
  const ok = [200, { message: 'Hi', data: { token: 't1', role: 'Teacher', user: { id: 5, first_name: 'Tola', last_name: 'Ade' }, school: { id: 9 } } }];
  const cases = [
    ['first answer used', { '/api/cbt/login': ok }, { success: true, status: 200, token: 't1', role: 'teacher' }, ['/api/cbt/login']],
    ['404 then fallback 200', { '/api/cbt/login': [404], '/api/login': ok }, { success: true }, ['/api/cbt/login', '/api/login']],
    ['500 then fallback 422 used', { '/api/cbt/login': [500], '/api/login': [422, { message: 'Bad id' }] }, { success: false, status: 422, message: 'Bad id' }],
    ['404 then fallback 500: first answer stays', { '/api/cbt/login': [404], '/api/login': [500] }, { success: false, status: 404, message: 'Server returned HTTP 404' }],
    ['404 then fallback unreachable: first answer stays', { '/api/cbt/login': [404, { message: 'gone' }], '/api/login': 'down' }, { success: false, status: 404, message: 'gone' }],
    ['401 not retried', { '/api/cbt/login': [401, { message: 'Invalid credentials' }] }, { success: false, status: 401 }, ['/api/cbt/login']],
    ['first unreachable: fallback used whatever its status', { '/api/login': [503] }, { success: false, status: 503 }],
    ['both unreachable', {}, { success: false, status: 0, isNetworkError: true, message: 'Cannot reach Tavrin Cloud at http://127.0.0.1:9 (Failed to fetch). Please check your internet connection.' }],
  ];
  it.each(cases)('%s', async (_name, routes, expected, expectedCalls) => {
    const { fetchImpl, calls } = fakeServer(routes);
    const result = await loginToServer('127.0.0.1:9/', ' tola ', 'pw', { fetch: fetchImpl });
    expect(result).toMatchObject(expected);
    if (expectedCalls) expect(calls).toEqual(expectedCalls);
  });

  it('sends the trimmed identifier and reads the user and school', async () => {
    const { fetchImpl } = fakeServer({ '/api/cbt/login': ok });
    const result = await loginToServer('http://127.0.0.1:9', ' tola ', ' pw ', { fetch: fetchImpl });
    const [, init] = fetchImpl.mock.calls[0];
    expect(JSON.parse(init.body)).toEqual({ user_identifier: 'tola', password: ' pw ' });
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Accept: 'application/json' });
    expect(result.user).toEqual({ id: 5, name: 'Tola Ade' });
    expect(result.school).toEqual({ id: 9 });
    expect(result.message).toBe('Hi');
  });

  it('without a user takes userId and the identifier; without a message says Login successful', async () => {
    const { fetchImpl } = fakeServer({ '/api/cbt/login': [200, { data: { token: 't', userId: 12 } }] });
    const result = await loginToServer('http://127.0.0.1:9', 'x@y', 'pw', { fetch: fetchImpl });
    expect(result).toMatchObject({ user: { id: 12, name: 'x@y' }, role: 'student', school: null, message: 'Login successful' });
  });

  it('a hung server counts as unreachable after the time-out', async () => {
    const hanging = (_url, init) => new Promise((_resolve, reject) => {
      init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    });
    const result = await loginToServer('http://127.0.0.1:9', 'a', 'b', { fetch: hanging, timeoutMs: 20 });
    expect(result).toMatchObject({ status: 0, isNetworkError: true });
    expect(result.message).toContain('timed out');
  });

  it('a server that sends its headers and then stalls counts as unreachable after the time-out', async () => {
    const stalled = async () => new Response(new ReadableStream({ start() {} }), { status: 200 });
    const result = await loginToServer('http://127.0.0.1:9', 'a', 'b', { fetch: stalled, timeoutMs: 20 });
    expect(result).toMatchObject({ status: 0, isNetworkError: true });
    expect(result.message).toBe('Cannot reach Tavrin Cloud at http://127.0.0.1:9 (Request timed out after 0.02s). Please check your internet connection.');
  });
});
