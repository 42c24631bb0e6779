// Sign-in against the school's server and against the roster stored on the terminal.
import bcrypt from 'bcryptjs';
import { normalizeServerUrl } from './serverAddress.js';
import {
  API_PATHS, TIMEOUTS, fetchJsonWithTimeout, isSuccessStatus,
} from './onlineService.js';
import { readStoredToken } from './tokens.js';
import { errorText } from './errorText.js';

const BCRYPT_PATTERN = /^\$2[abxy]\$\d{2}\$[./A-Za-z0-9]{53}$/;

export function isBcryptHash(text) {
  return typeof text === 'string' && BCRYPT_PATTERN.test(text);
}

// Compares in time that depends only on the lengths, so a plain stored PIN cannot be
// guessed character by character from response times.
export function constantTimeEquals(a, b) {
  const left = new TextEncoder().encode(a);
  const right = new TextEncoder().encode(b);
  const length = Math.max(left.length, right.length);
  let difference = left.length ^ right.length;
  for (let i = 0; i < length; i += 1) {
    difference |= (left[i] ?? 0) ^ (right[i] ?? 0);
  }
  return difference === 0;
}

// A stored bcrypt hash is checked with bcrypt only: typing the hash itself must not
// sign anyone in. Plain comparison is kept for rosters that hold plain PINs.
export async function verifyPassword(password, stored) {
  if (typeof password !== 'string' || password === '' || typeof stored !== 'string' || stored === '') {
    return false;
  }
  if (!isBcryptHash(stored)) {
    return constantTimeEquals(password, stored);
  }
  try {
    const hash = stored.startsWith('$2y$') ? `$2a$${stored.slice(4)}` : stored;
    return await bcrypt.compare(password, hash);
  } catch (error) {
    console.error('Password verification error:', error);
    return false;
  }
}

const lower = (value) => (typeof value === 'string' ? value.toLowerCase() : null);
const text = (value) => (value === undefined || value === null ? null : String(value));

function equalsIgnoringCase(value, typed) {
  const candidate = lower(value);
  return candidate !== null && candidate !== '' && candidate === typed.toLowerCase();
}

function equalsExactly(value, typed) {
  const candidate = text(value);
  return candidate !== null && candidate !== '' && candidate === typed;
}

function idEquals(id, typed) {
  return (typeof id === 'number' || typeof id === 'string') && String(id) !== '' && String(id) === typed;
}

const NO_SCHOOL_OFFLINE = "Workstation is offline and not yet initialized with school data. Please connect this computer to the internet for initial setup, or click 'Offline USB Import' to load a CBT package.";

export async function authenticateOffline(identifier, password, schoolData, options = {}) {
  const readToken = options.readToken ?? ((id) => readStoredToken(id));
  const school = schoolData?.school;
  if (!schoolData || !school || !(Number(school.id) > 0)) {
    return { success: false, message: NO_SCHOOL_OFFLINE, userFoundButWrongPassword: false };
  }
  const typed = String(identifier ?? '').trim();

  const students = Array.isArray(schoolData.students) ? schoolData.students : [];
  const student = students.find((s) => s && (
    equalsIgnoringCase(s.roll_number, typed)
    || equalsIgnoringCase(s.email, typed)
    || equalsExactly(s.phone, typed)
    || idEquals(s.id, typed)));
  if (student) {
    if (await verifyPassword(password, student.password)) {
      return {
        success: true,
        message: `Welcome, ${student.first_name} ${student.last_name}!`,
        user: {
          id: student.id,
          name: `${student.first_name} ${student.last_name}`,
          role: 'student',
          token: null,
        },
        userFoundButWrongPassword: false,
      };
    }
    return {
      success: false,
      userFoundButWrongPassword: true,
      message: `Incorrect PIN or password for candidate ${student.first_name} ${student.last_name} (${student.roll_number || typed}). Please verify your exam slip and try again.`,
    };
  }

  const staffList = Array.isArray(schoolData.staff) ? schoolData.staff : [];
  const matches = staffList.filter((m) => m && (
    equalsIgnoringCase(m.email, typed)
    || equalsExactly(m.phone, typed)
    || equalsIgnoringCase(m.username, typed)
    || idEquals(m.id, typed)
    || (lower(m.role) === 'admin' && equalsIgnoringCase(school.username, typed))));
  for (const member of matches) {
    if (await verifyPassword(password, member.password)) {
      return {
        success: true,
        message: `Welcome, ${member.first_name} ${member.last_name}!`,
        user: {
          id: member.id,
          name: `${member.first_name} ${member.last_name}`,
          role: lower(member.role) === 'admin' ? 'admin' : 'teacher',
          token: readToken(member.id) ?? null,
        },
        userFoundButWrongPassword: false,
      };
    }
  }
  if (matches.length > 0) {
    const first = matches[0];
    return {
      success: false,
      userFoundButWrongPassword: true,
      message: `Incorrect password for staff member ${first.first_name} ${first.last_name}. Please try again or contact your administrator.`,
    };
  }

  return {
    success: false,
    userFoundButWrongPassword: false,
    message: `User '${typed}' was not found in the offline records for ${school.name || 'this school'}.\n\nWhen running in offline mode, only pre-synchronized candidates and staff can sign in. Please verify your Roll Number or Email, connect to the internet to sync the latest roster, or use 'Offline USB Import' to update the workstation database.`,
  };
}

const ADMIN_ROLES = new Set(['admin', 'proprietor', 'director', 'superadmin']);

export function mapServerRole(data) {
  const raw = data?.role ?? data?.userRole ?? data?.user?.role ?? 'student';
  const role = typeof raw === 'string' ? raw.toLowerCase() : 'student';
  if (ADMIN_ROLES.has(role)) return 'admin';
  if (role === 'teacher') return 'teacher';
  return 'student';
}

function serverUser(data, identifier) {
  const user = data.user;
  if (user && typeof user === 'object') {
    const joined = `${user.first_name ?? ''} ${user.last_name ?? ''}`.trim();
    return {
      id: user.id ?? data.userId ?? 0,
      name: user.name || joined || identifier,
    };
  }
  return { id: data.userId ?? 0, name: identifier };
}

export async function loginToServer(address, identifier, password, options = {}) {
  const fetchImpl = options.fetch ?? globalThis.fetch;
  const timeoutMs = options.timeoutMs ?? TIMEOUTS.login;
  const typed = String(identifier ?? '').trim();
  const base = normalizeServerUrl(address);
  const send = (path) => fetchJsonWithTimeout(`${base}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
    body: JSON.stringify({ user_identifier: typed, password }),
  }, timeoutMs, fetchImpl);

  let response;
  try {
    response = await send(API_PATHS.login);
    if (response.status === 500 || response.status === 404) {
      try {
        const fallback = await send(API_PATHS.loginFallback);
        if (isSuccessStatus(fallback.status) || [401, 403, 422].includes(fallback.status)) {
          response = fallback;
        }
      } catch {
        // The first answer stays in force.
      }
    }
  } catch (firstError) {
    const remembered = errorText(firstError, 'Network unreachable');
    try {
      response = await send(API_PATHS.loginFallback);
    } catch {
      return {
        success: false,
        status: 0,
        isNetworkError: true,
        message: `Cannot reach Tavrin Cloud at ${base} (${remembered}). Please check your internet connection.`,
      };
    }
  }

  const { body } = response;
  if (!isSuccessStatus(response.status)) {
    return {
      success: false,
      status: response.status,
      message: body?.message || `Server returned HTTP ${response.status}`,
    };
  }
  const data = body?.data && typeof body.data === 'object' ? body.data : {};
  return {
    success: true,
    status: 200,
    token: data.token,
    role: mapServerRole(data),
    user: serverUser(data, typed),
    school: data.school ?? null,
    message: body?.message || 'Login successful',
  };
}
