// What the page forgets once the native terminal reset has succeeded: every account, the
// school's data and attempts, and the old school's server, which the connectivity monitor
// must stop calling at once rather than at the next start.
import { EMPTY_SCHOOL_PAYLOAD } from './schoolData.js';
import { getApiBaseUrl } from './serverAddress.js';
import { initialConfig } from './terminalConfig.js';

export function forgetTerminal({ update, monitor, storage = globalThis.localStorage }) {
  try {
    storage?.clear();
  } catch (error) {
    console.error('Failed to clear localStorage during terminal reset:', error);
  }
  const serverUrl = getApiBaseUrl();
  update({
    rememberedCredentials: null,
    lastAuthError: null,
    currentUser: null,
    schoolData: EMPTY_SCHOOL_PAYLOAD,
    hasLocalData: false,
    attempts: [],
    config: { ...initialConfig(), server_url: serverUrl },
    dashboardData: null,
    integrityError: null,
    terminalIdentity: null,
  });
  monitor?.setConfiguredServerUrl(serverUrl);
}
