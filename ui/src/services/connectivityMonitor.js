// The page's single authority on whether the terminal is online: the configured server
// answered its health call. A public probe tells a server failure from a missing internet
// connection, and one failed check after being online is retried before going offline.
import { getApiBaseUrl, normalizeServerUrl } from '../frame/serverAddress.js';
import { API_PATHS, TIMEOUTS, fetchJsonWithTimeout, fetchWithTimeout } from '../frame/onlineService.js';
import { errorText } from '../frame/errorText.js';

export const PROBE_URL = 'https://cloudflare.com/cdn-cgi/trace';
export const HEARTBEAT_MS = 10000;
const RETRY_MS = 1500;

function isReachableStatus(status) {
  return status === 200 || status === 401 || status === 403 || (status >= 500 && status <= 504);
}

export class ConnectivityMonitor {
  // `env` replaces the browser for tests: fetch, now, monotonic, navigator, setTimeout,
  // setInterval, clearInterval and window/document for the event registrations.
  constructor(env = {}) {
    const g = globalThis;
    this.env = {
      fetch: (...args) => g.fetch(...args),
      now: () => Date.now(),
      monotonic: () => (g.performance ? g.performance.now() : Date.now()),
      navigator: g.navigator,
      setTimeout: (...args) => g.setTimeout(...args),
      setInterval: (...args) => g.setInterval(...args),
      clearInterval: (...args) => g.clearInterval(...args),
      window: typeof g.window !== 'undefined' ? g.window : null,
      document: typeof g.document !== 'undefined' ? g.document : null,
      autoStart: true,
      ...env,
    };
    this.activeServerUrl = getApiBaseUrl();
    this.currentState = {
      isNetworkConnected: this.networkFlag(),
      isInternetAvailable: false,
      isServerReachable: false,
      isOnline: false,
      serverUrl: this.activeServerUrl,
      latencyMs: 0,
      lastCheckedAt: this.env.now(),
      errorMessage: null,
    };
    this.listeners = new Set();
    this.intervalId = null;
    this.isChecking = false;
    this.consecutiveFailures = 0;

    const win = this.env.window;
    if (win && this.env.autoStart) {
      win.addEventListener('online', () => {
        this.currentState = { ...this.currentState, isNetworkConnected: true };
        this.notifyListeners();
        this.checkNow();
      });
      win.addEventListener('offline', () => {
        this.currentState = {
          ...this.currentState,
          isNetworkConnected: false,
          isInternetAvailable: false,
          isServerReachable: false,
          isOnline: false,
          errorMessage: 'Local network interface disconnected (Wi-Fi/Ethernet offline)',
          lastCheckedAt: this.env.now(),
        };
        this.notifyListeners();
      });
      this.env.document?.addEventListener('visibilitychange', () => {
        if (this.env.document.visibilityState === 'visible') this.checkNow();
      });
      win.addEventListener('focus', () => this.checkNow());
      this.startHeartbeat(HEARTBEAT_MS);
      this.checkNow();
    }
  }

  networkFlag() {
    const flag = this.env.navigator?.onLine;
    return typeof flag === 'boolean' ? flag : false;
  }

  setConfiguredServerUrl(address) {
    const url = normalizeServerUrl(address);
    if (url === this.activeServerUrl) return;
    this.activeServerUrl = url;
    this.currentState = { ...this.currentState, serverUrl: url };
    this.checkNow();
  }

  getActiveServerUrl() {
    return this.activeServerUrl;
  }

  subscribe(listener) {
    this.listeners.add(listener);
    listener({ ...this.currentState });
    return () => {
      this.listeners.delete(listener);
    };
  }

  getState() {
    return { ...this.currentState };
  }

  startHeartbeat(intervalMs) {
    if (this.intervalId !== null) this.env.clearInterval(this.intervalId);
    this.intervalId = this.env.setInterval(() => this.checkNow(), intervalMs);
  }

  notifyListeners() {
    const copy = { ...this.currentState };
    for (const listener of [...this.listeners]) {
      try {
        listener(copy);
      } catch (error) {
        console.error('Connectivity listener error:', error);
      }
    }
  }

  async checkServerHealth(url) {
    const started = this.env.monotonic();
    try {
      // The body is read within the same time-out: a stalled answer would otherwise keep this
      // check running, and with it every later check, for the life of the page.
      const response = await fetchJsonWithTimeout(`${url}${API_PATHS.health}?_t=${this.env.now()}`, {
        method: 'GET',
        headers: { Accept: 'application/json' },
        cache: 'no-store',
      }, TIMEOUTS.health, this.env.fetch);
      const latencyMs = Math.round(this.env.monotonic() - started);
      if (isReachableStatus(response.status)) return { reachable: true, latencyMs };
      return { reachable: false, latencyMs, failure: `HTTP ${response.status}: ${response.statusText ?? ''}` };
    } catch (error) {
      const latencyMs = Math.round(this.env.monotonic() - started);
      if (error?.isTimeout) return { reachable: false, latencyMs, failure: 'Server request timed out (4.5s)' };
      return { reachable: false, latencyMs, failure: errorText(error, 'Server unreachable') };
    }
  }

  async probeInternet() {
    try {
      await fetchWithTimeout(PROBE_URL, { method: 'GET', mode: 'no-cors', cache: 'no-store' },
        TIMEOUTS.probe, this.env.fetch);
      return true;
    } catch {
      return false;
    }
  }

  async checkNow(address) {
    if (this.isChecking) return { ...this.currentState };
    this.isChecking = true;
    const url = address !== undefined ? normalizeServerUrl(address) : this.activeServerUrl;
    try {
      if (!this.networkFlag()) {
        this.consecutiveFailures += 1;
        this.currentState = {
          isNetworkConnected: false,
          isInternetAvailable: false,
          isServerReachable: false,
          isOnline: false,
          serverUrl: url,
          latencyMs: 0,
          lastCheckedAt: this.env.now(),
          errorMessage: 'Network interface is offline (No Wi-Fi or Ethernet connection)',
        };
        this.isChecking = false;
        this.notifyListeners();
        return { ...this.currentState };
      }
      const health = await this.checkServerHealth(url);
      if (health.reachable) {
        this.consecutiveFailures = 0;
        this.currentState = {
          isNetworkConnected: true,
          isInternetAvailable: true,
          isServerReachable: true,
          isOnline: true,
          serverUrl: url,
          latencyMs: health.latencyMs,
          lastCheckedAt: this.env.now(),
          errorMessage: null,
        };
        this.isChecking = false;
        this.notifyListeners();
        return { ...this.currentState };
      }
      this.consecutiveFailures += 1;
      const internet = await this.probeInternet();
      if (this.currentState.isOnline && this.consecutiveFailures < 2) {
        this.env.setTimeout(() => this.checkNow(address), RETRY_MS);
        this.isChecking = false;
        return { ...this.currentState };
      }
      this.currentState = {
        isNetworkConnected: true,
        isInternetAvailable: internet,
        isServerReachable: false,
        isOnline: false,
        serverUrl: url,
        latencyMs: health.latencyMs,
        lastCheckedAt: this.env.now(),
        errorMessage: internet
          ? `Internet available, but Tavrin Server at ${url} is unreachable (${health.failure})`
          : `No internet connection available (${health.failure})`,
      };
      this.isChecking = false;
      this.notifyListeners();
      return { ...this.currentState };
    } finally {
      this.isChecking = false;
    }
  }
}

export const connectivityMonitor = new ConnectivityMonitor();
