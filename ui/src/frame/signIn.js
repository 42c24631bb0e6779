// The root's sign-in decisions. Every function takes a context object that gives the
// current root state (`get`), applies changes (`update`) and carries the services, so that
// the decisions can be exercised without a page.
import { authenticateOffline } from './auth.js';
import { EMPTY_SCHOOL_PAYLOAD, hasSchool, schoolIdOf } from './schoolData.js';
import { hasTokenValue } from './tokens.js';
import { errorText } from './errorText.js';

const refuse = (message) => ({ success: false, message });

const NOT_INITIALIZED_ONLINE = 'Workstation Not Initialized: This computer has not yet been configured with school examination data. Please ask an administrator to sign in first to initialize and synchronize this workstation.';

const NOT_INITIALIZED_OFFLINE = [
  'Workstation Not Initialized (Offline Mode):',
  '',
  'This computer is not yet attached to any school. To get started:',
  '1. Connect this computer to the internet and sign in with your school account, OR',
  "2. Click 'Offline USB Import' below to load your school's deployment package (.zip or .json) from a USB flash drive.",
].join('\n');

function adoptSchoolData(ctx, data) {
  ctx.update({ schoolData: data, hasLocalData: true });
}

async function reloadStoredSchool(ctx) {
  try {
    const data = await ctx.readSchoolData();
    if (data) {
      adoptSchoolData(ctx, data);
      return data;
    }
  } catch {
    // The roster check goes on with what the page holds.
  }
  return null;
}

async function rosterCheck(ctx, identifier, password) {
  let data = ctx.get().schoolData;
  if (!data || !Array.isArray(data.staff) || data.staff.length === 0) {
    data = (await reloadStoredSchool(ctx)) ?? data;
  }
  const readToken = (id) => ctx.tokens.read(id);
  let result = await authenticateOffline(identifier, password, data, { readToken });
  if (!result.success && !result.userFoundButWrongPassword) {
    const again = await reloadStoredSchool(ctx);
    if (again) result = await authenticateOffline(identifier, password, again, { readToken });
  }
  return result;
}

function signInOffline(ctx, identifier, password, user) {
  const token = (hasTokenValue(user.token) ? user.token : null) ?? ctx.tokens.read(user.id) ?? null;
  ctx.update({
    rememberedCredentials: { identifier, pass: password },
    currentUser: { id: user.id, name: user.name, identifier, role: user.role, token },
  });
}

async function pullWithOverlay(ctx, base, token, overlay, accept) {
  ctx.update({ syncOverlay: { isOpen: true, ...overlay } });
  try {
    return await ctx.syncSchoolDataLive(base, token, (statusText, progressPercent) => {
      ctx.update({ syncOverlay: { ...ctx.get().syncOverlay, statusText, progressPercent } });
    }, accept);
  } finally {
    ctx.scheduleOverlayClose();
  }
}

async function signInOnline(ctx, identifier, password, answer, role) {
  const user = answer.user ?? { id: 0, name: identifier };
  ctx.update({
    rememberedCredentials: { identifier, pass: password },
    currentUser: { id: user.id ?? 0, name: user.name ?? identifier, identifier, role, token: answer.token },
  });
  ctx.tokens.store(user.id ?? 0, answer.token);
  await ctx.fetchDashboardData(answer.token);
  await ctx.refreshAttempts();
  return { success: true, message: `Welcome ${user.name ?? identifier}` };
}

async function staffOnline(ctx, identifier, password, answer, localSchool) {
  const base = ctx.serverBase();
  const state = ctx.get();
  let pulled = null;
  let serverSchool = answer.school ?? null;

  const localId = schoolIdOf(state.schoolData);
  // Unsent results decide whether the terminal may move to another school, so they are read
  // from the store now; when that read fails the move is refused instead of counting none.
  let unsent = { count: 0 };
  if (localSchool) {
    try {
      const stored = ctx.readAttempts ? await ctx.readAttempts() : null;
      unsent = { count: (stored ?? state.attempts ?? []).filter((a) => !a.is_synced).length };
    } catch (error) {
      unsent = { error: errorText(error, String(error)) };
    }
  }
  const localName = state.schoolData?.school?.name;
  const conflictText = (name) => {
    if (unsent.error !== undefined) {
      return `Workstation School Conflict: This computer is currently assigned to '${localName}' and its exam attempts could not be read (${unsent.error}). You signed in under '${name}'. Please try again before switching this computer to another school.`;
    }
    if (unsent.count === 0) return null;
    return `Workstation School Conflict: This computer is currently assigned to '${localName}' with ${unsent.count} unsynced exam attempt(s). You signed in under '${name}'. Please log in as a staff member for '${localName}' and sync/export all remaining attempts before switching this computer to another school.`;
  };

  if (!serverSchool) {
    // The school of the signed-in account is known only from the pulled set: check it before
    // the set is stored, so that another school's data never lands beside unsent results.
    const accept = (payload) => {
      const id = Number(payload?.school?.id) > 0 ? Number(payload.school.id) : 0;
      if (!localSchool || id === 0 || id === localId) return null;
      return conflictText(payload.school.name || 'School');
    };
    const pull = await pullWithOverlay(ctx, base, answer.token, {
      schoolName: 'Tavrin Cloud',
      statusText: 'Connecting to school account and downloading examination package...',
      progressPercent: 25,
    }, accept);
    if (pull?.refused) return refuse(pull.message);
    if (pull?.success && pull.payload) {
      pulled = pull.payload;
      serverSchool = pulled.school ?? null;
    } else {
      console.warn('Initial school sync after login warning:', pull?.message);
    }
  }

  const serverId = Number(serverSchool?.id) > 0 ? Number(serverSchool.id) : 0;
  const serverName = serverSchool?.name || 'School';
  const conflict = localSchool && serverId > 0 && serverId !== localId;
  if (conflict) {
    const refusal = conflictText(serverName);
    if (refusal) return refuse(refusal);
  }

  if (pulled) {
    adoptSchoolData(ctx, pulled);
  } else if (serverSchool) {
    const current = ctx.get().schoolData ?? {};
    const keep = (key) => (conflict ? [] : current[key] ?? []);
    const set = {
      ...EMPTY_SCHOOL_PAYLOAD,
      school: serverSchool,
      exported_at: ctx.now().toISOString(),
      exams: keep('exams'),
      mcq_questions: keep('mcq_questions'),
      essay_questions: keep('essay_questions'),
      students: keep('students'),
      staff: keep('staff'),
      sessions: keep('sessions'),
      classes: keep('classes'),
      subjects: keep('subjects'),
    };
    if (!conflict && current.deployment) set.deployment = current.deployment;
    adoptSchoolData(ctx, set);
    if (answer.role === 'admin') {
      const pull = await pullWithOverlay(ctx, base, answer.token, {
        schoolName: serverName,
        statusText: `Connected to ${serverName}. Synchronizing examination data...`,
        progressPercent: 20,
      });
      if (pull?.success) {
        let stored = null;
        try {
          stored = await ctx.readSchoolData();
        } catch {
          stored = null;
        }
        const data = stored ?? pull.payload;
        if (data) adoptSchoolData(ctx, data);
      } else {
        console.warn('Live sync encountered error:', pull?.message);
      }
    }
  }
  return signInOnline(ctx, identifier, password, answer, answer.role);
}

export async function handleLogin(ctx, rawIdentifier, password) {
  const identifier = String(rawIdentifier ?? '').trim();
  if (identifier === '' || !password) {
    return refuse('Please enter both your identifier (Roll Number, Email, or Phone) and Password/PIN.');
  }
  const state = ctx.get();
  const localSchool = Boolean(state.hasLocalData) && hasSchool(state.schoolData);

  if (state.isOnline) {
    const answer = await ctx.loginToServer(ctx.serverBase(), identifier, password);
    if (answer.success && hasTokenValue(answer.token)) {
      if (answer.role === 'student') {
        const answerSchoolId = Number(answer.school?.id) > 0 ? Number(answer.school.id) : 0;
        if (!localSchool && !answer.school) return refuse(NOT_INITIALIZED_ONLINE);
        if (localSchool && answerSchoolId > 0 && answerSchoolId !== schoolIdOf(state.schoolData)) {
          return refuse(`Workstation School Mismatch: You are enrolled in '${answer.school.name || 'School'}', but this computer is configured for '${state.schoolData.school.name}'. Please ask your exam administrator to configure this terminal for your school.`);
        }
        return signInOnline(ctx, identifier, password, answer, 'student');
      }
      // A stored school that could not be read at start-up leaves the page looking empty; the
      // store is asked again before a staff sign-in may bring a school onto the terminal.
      let boundToSchool = localSchool;
      if (!boundToSchool) {
        try {
          const stored = await ctx.readSchoolData();
          if (hasSchool(stored)) {
            adoptSchoolData(ctx, stored);
            boundToSchool = true;
          }
        } catch (error) {
          const reason = errorText(error, String(error));
          return refuse(`Cannot read the school data stored on this computer: ${reason}`);
        }
      }
      return staffOnline(ctx, identifier, password, answer, boundToSchool);
    }
    if (answer.status === 401) {
      if (localSchool) {
        const roster = await rosterCheck(ctx, identifier, password);
        if (roster.success) {
          signInOffline(ctx, identifier, password, roster.user);
          return { success: true, message: `Signed in successfully using local workstation records for ${ctx.get().schoolData?.school?.name ?? state.schoolData.school.name}.` };
        }
        if (roster.userFoundButWrongPassword) return refuse(roster.message);
      }
      return refuse(answer.message);
    }
    if (answer.status === 403) {
      return refuse(`Account access restricted: ${answer.message} Please contact your school administrator.`);
    }
    if (answer.status === 422) return refuse(`Validation error: ${answer.message}`);
    if (answer.isNetworkError && !localSchool) {
      return refuse(`Connection failed: ${answer.message}\n\nThis computer has not yet been initialized with school examination data. Please verify your internet connection for first-time setup, or click 'Offline USB Import' below to load a package from a USB drive.`);
    }
  }

  if (!localSchool) return refuse(NOT_INITIALIZED_OFFLINE);
  const roster = await rosterCheck(ctx, identifier, password);
  if (!roster.success) return refuse(roster.message);
  signInOffline(ctx, identifier, password, roster.user);
  await ctx.refreshAttempts();
  return { success: true, message: roster.message };
}

async function silentSignIn(ctx, logText) {
  const { rememberedCredentials } = ctx.get();
  try {
    const answer = await ctx.loginToServer(ctx.serverBase(), rememberedCredentials.identifier, rememberedCredentials.pass);
    if (answer.success && hasTokenValue(answer.token)) {
      const user = ctx.get().currentUser;
      if (user) ctx.update({ currentUser: { ...user, token: answer.token } });
      ctx.tokens.store(user?.id ?? answer.user?.id ?? 0, answer.token);
      return answer.token;
    }
    const message = answer.message || 'Cloud authentication renewal failed.';
    console.warn(logText.refused, message);
    ctx.update({ lastAuthError: message });
  } catch (error) {
    console.warn(logText.failed, error);
    ctx.update({ lastAuthError: error?.message || 'Cloud authentication renewal failed.' });
  }
  return null;
}

export async function ensureAuthToken(ctx) {
  ctx.update({ lastAuthError: null });
  const { currentUser } = ctx.get();
  if (currentUser && hasTokenValue(currentUser.token)) return currentUser.token;
  const stored = ctx.tokens.read(currentUser ? currentUser.id : undefined);
  if (stored) {
    if (currentUser) ctx.update({ currentUser: { ...currentUser, token: stored } });
    return stored;
  }
  const { rememberedCredentials, isOnline } = ctx.get();
  if (rememberedCredentials && isOnline) {
    return silentSignIn(ctx, {
      refused: 'Silent background authentication was not successful:',
      failed: 'Silent background authentication failed:',
    });
  }
  ctx.update({
    lastAuthError: isOnline
      ? 'Cloud session expired. Please sign in with your school account.'
      : 'Workstation is offline. Cannot reach Tavrin Cloud.',
  });
  return null;
}

export async function recoverAuthToken(ctx) {
  const { rememberedCredentials, isOnline } = ctx.get();
  let token = null;
  if (rememberedCredentials && isOnline) {
    token = await silentSignIn(ctx, {
      refused: 'Silent background authentication was not successful:',
      failed: 'Silent recovery after 401 failed:',
    });
  }
  if (!token) console.warn('Cloud token expired or invalid; silent recovery was unable to re-authenticate.');
  return null;
}
