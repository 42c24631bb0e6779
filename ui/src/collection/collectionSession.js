// The page's side of the offline collection route: one wrapper per native command, and the
// page's own collection session, which ends after five minutes without mouse, keyboard or
// touch activity and then clears the native session too.
//
// The token answered by a verification is kept in memory only: nothing stores it or sends it
// anywhere. Its only use is to say that a session is running.
import { invokeCommand } from '../frame/commands.js';
import { errorText } from '../frame/errorText.js';
import { isFourDigitPin } from './collectionLogic.js';

export const INACTIVITY_TIMEOUT_MS = 300000;
const ACTIVITY_EVENTS = ['mousemove', 'keydown', 'click', 'touchstart'];

export const NEUTRAL_LOCKOUT_STATUS = Object.freeze({
  is_configured: false,
  is_locked: false,
  remaining_lockout_seconds: 0,
  failed_attempts: 0,
  max_attempts: 5,
});

const trimmed = (text) => String(text ?? '').trim();

export class CollectionSessionManager {
  // `env` replaces the browser for tests: invoke, now, setTimeout, clearTimeout, target (the
  // window whose events count as activity).
  constructor(env = {}) {
    const g = globalThis;
    this.env = {
      invoke: invokeCommand,
      now: () => Date.now(),
      setTimeout: (...args) => g.setTimeout(...args),
      clearTimeout: (...args) => g.clearTimeout(...args),
      target: typeof g.window !== 'undefined' ? g.window : null,
      ...env,
    };
    this.inMemoryToken = null;
    this.tokenExpiresAt = null;
    this.inactivityTimeoutMs = INACTIVITY_TIMEOUT_MS;
    this.timerId = null;
    this.listeners = new Set();
    this.boundUserActivityHandler = null;
  }

  hasSession() {
    return this.inMemoryToken !== null;
  }

  async isPinConfigured() {
    try {
      return (await this.env.invoke('db_is_collection_pin_configured', {})) === true;
    } catch (error) {
      console.error('Failed to check if collection PIN is configured:', error);
      return false;
    }
  }

  async getLockoutStatus() {
    try {
      return await this.env.invoke('db_get_collection_lockout_status', {});
    } catch (error) {
      console.error('Failed to query lockout status:', error);
      return { ...NEUTRAL_LOCKOUT_STATUS };
    }
  }

  async setPin(pin) {
    const clean = trimmed(pin);
    if (!isFourDigitPin(clean)) throw new Error('PIN must consist of exactly four digits.');
    return this.env.invoke('db_set_collection_pin', { pin: clean });
  }

  async verifyPin(pin) {
    const outcome = await this.env.invoke('db_verify_collection_pin', { pin: trimmed(pin) });
    if (outcome?.success && outcome.auth_token) this.setSession(outcome.auth_token);
    return outcome;
  }

  setSession(token) {
    this.inMemoryToken = token;
    this.tokenExpiresAt = this.env.now() + this.inactivityTimeoutMs;
    this.startInactivityTracking();
    this.notifyListeners(true);
  }

  async clearAuthorization() {
    this.inMemoryToken = null;
    this.tokenExpiresAt = null;
    this.stopInactivityTracking();
    try {
      await this.env.invoke('db_clear_collection_session', {});
    } catch (error) {
      console.error('Failed to clear the native collection session:', error);
    }
    this.notifyListeners(false);
  }

  async getMinimalSummary() {
    return this.env.invoke('db_get_minimal_collection_summary', {});
  }

  async getAvailableDrives() {
    try {
      const drives = await this.env.invoke('get_available_removable_drives', {});
      return Array.isArray(drives) ? drives : [];
    } catch (error) {
      console.error('Failed to query drives:', error);
      return [];
    }
  }

  async validateDestination(path) {
    try {
      return await this.env.invoke('validate_export_destination', { targetPath: trimmed(path) });
    } catch (error) {
      return {
        is_valid: false,
        is_writable: false,
        free_bytes: 0,
        message: errorText(error, 'Destination check failed.'),
      };
    }
  }

  async exportResults(path, onlyUnsynced = false, selectedAttemptUuids = null) {
    return this.env.invoke('db_create_result_package', {
      targetDirectory: trimmed(path),
      onlyUnsynced: Boolean(onlyUnsynced),
      selectedAttemptUuids: Array.isArray(selectedAttemptUuids) && selectedAttemptUuids.length > 0
        ? selectedAttemptUuids
        : null,
    });
  }

  resetInactivityTimer() {
    if (this.inMemoryToken === null) return;
    this.tokenExpiresAt = this.env.now() + this.inactivityTimeoutMs;
    if (this.timerId !== null) this.env.clearTimeout(this.timerId);
    this.timerId = this.env.setTimeout(() => {
      this.timerId = null;
      this.clearAuthorization();
    }, this.inactivityTimeoutMs);
  }

  startInactivityTracking() {
    this.stopInactivityTracking();
    const target = this.env.target;
    this.boundUserActivityHandler = () => this.resetInactivityTimer();
    if (target) {
      for (const name of ACTIVITY_EVENTS) target.addEventListener(name, this.boundUserActivityHandler, { passive: true });
    }
    this.resetInactivityTimer();
  }

  stopInactivityTracking() {
    if (this.timerId !== null) {
      this.env.clearTimeout(this.timerId);
      this.timerId = null;
    }
    const target = this.env.target;
    if (this.boundUserActivityHandler && target) {
      for (const name of ACTIVITY_EVENTS) target.removeEventListener(name, this.boundUserActivityHandler);
    }
    this.boundUserActivityHandler = null;
  }

  subscribe(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  notifyListeners(authorized) {
    for (const listener of [...this.listeners]) {
      try {
        listener(authorized);
      } catch (error) {
        console.error('Auth listener error:', error);
      }
    }
  }
}

export const collectionSession = new CollectionSessionManager();
