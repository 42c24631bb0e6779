// The synchronisation engine: one run uploads the waiting attempts, records the run as a batch,
// may install a newer deployment and may pull the school roster. The class takes every
// dependency (commands, fetch, identity, connectivity, time-outs), so Vitest drives it with
// fakes and the page wires the real ones in syncEngine.js.
import { errorMessage, errorText } from '../frame/errorText.js';
import { normalizeServerUrl } from '../frame/serverAddress.js';
import { RequestTimeoutError, bearerHeader, isSuccessStatus, isUsableToken, terminalHeaders } from '../frame/onlineService.js';
import {
  batchOutcome, buildUploadBody, readUploadAnswer, refusalError, runMessage, verdictFor,
} from './uploadPlan.js';

export const ALREADY_RUNNING = 'A synchronization is already in progress.';
export const PATHS = {
  upload: '/api/cbt/import-results',
  deploymentCheck: '/api/cbt/check-deployment',
  deploymentDownload: '/api/cbt/download-deployment/',
};

// A hung server must never hold a run for ever. Downloads get a base allowance plus time for
// their announced size at a slow link's speed, and give up when the body stops moving.
export const SYNC_TIMEOUTS = {
  upload: 60000,
  deploymentCheck: 15000,
  downloadBase: 30000,
  downloadBytesPerSecond: 64 * 1024,
  downloadIdle: 20000,
};

// Larger packages are refused by the installation anyway; reading stops there.
const MAX_PACKAGE_BYTES = 512 * 1024 * 1024;

function parseJsonValue(value) {
  if (typeof value !== 'string') return value;
  if (value === '') return null;
  return JSON.parse(value);
}

function emptyStats() {
  return {
    pending_count: 0, processing_count: 0, completed_count: 0, failed_count: 0, total_count: 0, last_synced_at: null,
  };
}

function randomBase36(n) {
  let out = '';
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
}

export class SyncEngine {
  // deps: { invoke, fetch, getIdentity, checkNow, syncSchoolDataLive, installPackage,
  //         getCurrentDeployment, randomUUID, sha256Hex, timeouts }
  constructor(deps) {
    this.deps = deps;
    this.isSyncing = false;
    this.running = null;
    this.state = { isSyncing: false, progressText: '', progressPercent: 0, lastResult: null };
    this.listeners = new Set();
  }

  // --- observers ---------------------------------------------------------------------------

  getState() {
    return { ...this.state };
  }

  subscribe(listener) {
    this.listeners.add(listener);
    listener(this.getState());
    return () => this.listeners.delete(listener);
  }

  setState(patch) {
    this.state = { ...this.state, ...patch };
    const copy = this.getState();
    for (const listener of [...this.listeners]) {
      try {
        listener(copy);
      } catch (error) {
        console.error('Sync engine listener error:', error);
      }
    }
  }

  timeouts() {
    return { ...SYNC_TIMEOUTS, ...(this.deps.timeouts?.() ?? {}) };
  }

  // --- thin wrappers: read failures answer neutral values ------------------------------------

  formatUrl(address) {
    return normalizeServerUrl(address);
  }

  async quietly(what, fallback, run) {
    try {
      return await run();
    } catch (error) {
      console.error(what, error);
      return fallback;
    }
  }

  async checkReachability(address) {
    try {
      const state = await this.deps.checkNow(this.formatUrl(address));
      if (state?.isServerReachable || state?.isOnline) {
        return { is_online: true, latency_ms: state.latencyMs ?? 0, server_time: new Date(state.lastCheckedAt ?? Date.now()).toISOString() };
      }
      return { is_online: false, latency_ms: state?.latencyMs ?? 0, error: state?.errorMessage || 'Tavrin Cloud server is unreachable' };
    } catch (error) {
      return { is_online: false, latency_ms: 0, error: errorText(error, 'Tavrin Cloud server is unreachable') };
    }
  }

  getSyncStats() {
    return this.quietly('Failed to query sync stats:', emptyStats(), async () => ({
      ...emptyStats(), ...parseJsonValue(await this.deps.invoke('db_get_sync_stats', {})),
    }));
  }

  populateQueue() {
    return this.quietly('Failed to populate sync queue:', 0, async () => Number(await this.deps.invoke('db_populate_sync_queue', {})) || 0);
  }

  getPendingQueue(limit = 50) {
    return this.quietly('Failed to load pending sync queue:', [], async () => parseJsonValue(await this.deps.invoke('db_get_pending_sync_queue', { limit })) ?? []);
  }

  getAllQueue(limit = 100) {
    return this.quietly('Failed to load sync queue:', [], async () => parseJsonValue(await this.deps.invoke('db_get_all_sync_queue', { limit })) ?? []);
  }

  getSyncBatches(limit = 50) {
    return this.quietly('Failed to load sync batches:', [], async () => parseJsonValue(await this.deps.invoke('db_get_sync_batches', { limit })) ?? []);
  }

  resetFailedQueue() {
    return this.quietly('Failed to reset failed sync queue:', 0, async () => Number(await this.deps.invoke('db_reset_failed_sync_queue', {})) || 0);
  }

  checkActiveExam() {
    return this.quietly('Failed to check active exam status:', false, async () => (await this.deps.invoke('db_check_active_exam', {})) === true);
  }

  // --- server calls ------------------------------------------------------------------------

  // A request whose answer (headers and body) must arrive within `ms`.
  async request(url, init, ms) {
    const controller = new AbortController();
    let timer;
    const expired = new Promise((_resolve, reject) => {
      timer = setTimeout(() => {
        reject(new RequestTimeoutError(ms));
        controller.abort();
      }, ms);
    });
    expired.catch(() => {});
    try {
      const response = await Promise.race([this.deps.fetch(url, { ...init, signal: controller.signal }), expired]);
      const text = await Promise.race([response.text(), expired]);
      let body = null;
      let isJson = false;
      try {
        body = text === '' ? null : JSON.parse(text);
        isJson = text !== '';
      } catch {
        body = null;
      }
      return { status: response.status, statusText: response.statusText ?? '', text, body, isJson };
    } finally {
      clearTimeout(timer);
    }
  }

  async uploadAttemptBatch(base, { batchUuid, identity, schoolId, token, items }) {
    const headers = {
      'Content-Type': 'application/json',
      Accept: 'application/json',
      ...terminalHeaders({ terminal_uuid: identity.uuid, terminal_label: identity.label }),
      ...bearerHeader(token),
    };
    if (schoolId) headers['X-School-Id'] = String(schoolId);
    const body = buildUploadBody({ batchUuid, identity, schoolId, items });
    return this.request(`${base}${PATHS.upload}`, { method: 'POST', headers, body: JSON.stringify(body) }, this.timeouts().upload);
  }

  async checkDeploymentUpdate(address, schoolId, token) {
    try {
      const base = this.formatUrl(address);
      const current = await this.getCurrentDeployment();
      const query = new URLSearchParams();
      if (schoolId) query.set('school_id', String(schoolId));
      if (current) {
        query.set('current_version', String(current.deployment_version ?? ''));
        query.set('current_uuid', String(current.deployment_uuid ?? ''));
      }
      const headers = { Accept: 'application/json', ...bearerHeader(token) };
      if (schoolId) headers['X-School-Id'] = String(schoolId);
      const qs = query.toString();
      const answer = await this.request(`${base}${PATHS.deploymentCheck}${qs ? `?${qs}` : ''}`, { method: 'GET', headers }, this.timeouts().deploymentCheck);
      if (!isSuccessStatus(answer.status)) return { has_update: false };
      if (!answer.isJson || !answer.body || typeof answer.body !== 'object') {
        console.error('Failed to check deployment update:', 'answer is not JSON');
        return { has_update: false };
      }
      const body = answer.body;
      const nested = body.deployment && typeof body.deployment === 'object' ? body.deployment : {};
      const pick = (key, nestedKey = key) => body[key] ?? nested[nestedKey];
      const currentVersion = Number(current?.deployment_version) || 0;
      const latestVersion = Number(pick('deployment_version')) || 0;
      const latestUuid = pick('deployment_uuid') ?? null;
      return {
        has_update: latestVersion > currentVersion && Boolean(latestUuid),
        latest_deployment_uuid: latestUuid,
        latest_version: latestVersion,
        current_version: currentVersion,
        title: pick('title') ?? null,
        checksum: pick('checksum', 'package_checksum') ?? null,
        download_available: (typeof body.download_url === 'string' && body.download_url !== '') || Boolean(body.deployment_uuid),
      };
    } catch (error) {
      console.error('Failed to check deployment update:', error);
      return { has_update: false };
    }
  }

  async getCurrentDeployment() {
    try {
      return parseJsonValue(await this.deps.getCurrentDeployment()) ?? null;
    } catch (error) {
      console.error('Failed to load current deployment:', error);
      return null;
    }
  }

  // Reads the package body within a time scaled to its announced size, stopping when it stalls.
  async downloadPackage(base, deploymentUuid, token) {
    const t = this.timeouts();
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), t.deploymentCheck);
    let response;
    try {
      response = await this.deps.fetch(`${base}${PATHS.deploymentDownload}${encodeURIComponent(deploymentUuid)}`, {
        method: 'GET',
        headers: { Accept: 'application/octet-stream, application/zip, */*', ...bearerHeader(token) },
        signal: controller.signal,
      });
    } catch (error) {
      if (controller.signal.aborted) throw new RequestTimeoutError(t.deploymentCheck);
      throw error;
    } finally {
      clearTimeout(timer);
    }
    if (!isSuccessStatus(response.status)) {
      controller.abort();
      throw new Error(`Failed to download package (HTTP ${response.status}: ${response.statusText ?? ''})`);
    }
    const announced = Number(response.headers?.get?.('content-length'));
    if (Number.isFinite(announced) && announced > MAX_PACKAGE_BYTES) {
      controller.abort();
      throw new Error('Deployment package is too large.');
    }
    const allowance = t.downloadBase + (Number.isFinite(announced) && announced > 0 ? (announced / t.downloadBytesPerSecond) * 1000 : 0);
    const deadline = Date.now() + allowance;
    const reader = response.body?.getReader?.();
    if (!reader) return new Uint8Array(await response.arrayBuffer());
    const chunks = [];
    let total = 0;
    try {
      for (;;) {
        const wait = Math.max(0, Math.min(t.downloadIdle, deadline - Date.now()));
        let stallTimer;
        const stalled = new Promise((_resolve, reject) => {
          stallTimer = setTimeout(() => reject(new RequestTimeoutError(wait)), wait);
        });
        let step;
        try {
          step = await Promise.race([reader.read(), stalled]);
        } finally {
          clearTimeout(stallTimer);
        }
        if (step.done) break;
        total += step.value.length;
        if (total > MAX_PACKAGE_BYTES) throw new Error('Deployment package is too large.');
        chunks.push(step.value);
      }
    } catch (error) {
      reader.cancel().catch(() => {});
      controller.abort();
      throw error;
    }
    const out = new Uint8Array(total);
    let offset = 0;
    for (const chunk of chunks) {
      out.set(chunk, offset);
      offset += chunk.length;
    }
    return out;
  }

  // `expectedChecksum` is the SHA-256 (hex) the deployment check announced: bytes that do not
  // match it are never handed to the installation.
  async downloadAndInstallDeployment(address, deploymentUuid, token, password, onText, expectedChecksum) {
    const say = (text) => {
      try { onText?.(text); } catch { /* a progress view never stops the install */ }
    };
    try {
      if (await this.checkActiveExam()) {
        return { success: false, message: 'Active exam in progress on this terminal. Deployment update deferred.' };
      }
      const base = this.formatUrl(address);
      say('Downloading deployment package from server...');
      const bytes = await this.downloadPackage(base, deploymentUuid, token);
      say('Reading package data...');
      const wanted = typeof expectedChecksum === 'string' ? expectedChecksum.trim().toLowerCase().replace(/^sha256:/, '') : '';
      if (!/^[0-9a-f]{64}$/.test(wanted)) {
        return { success: false, message: 'Deployment package refused: the server announced no SHA-256 checksum for it.' };
      }
      const actual = (await this.deps.sha256Hex(bytes)).toLowerCase();
      if (actual !== wanted) {
        return { success: false, message: 'Deployment package refused: its checksum does not match the one the server announced.' };
      }
      say('Installing package non-destructively...');
      const outcome = parseJsonValue(await this.deps.installPackage(bytes, password ?? null, `online-deploy-${String(deploymentUuid).slice(0, 8)}.tavrin`));
      return { success: Boolean(outcome?.success), message: outcome?.message ?? '' };
    } catch (error) {
      return { success: false, message: errorMessage(error, 'Failed to download/install deployment package') };
    }
  }

  // --- the run -----------------------------------------------------------------------------

  async identity() {
    let found = null;
    try {
      found = await this.deps.getIdentity();
    } catch {
      found = null;
    }
    return { uuid: found?.terminal_uuid || 'unknown-terminal', label: found?.terminal_label || 'Terminal' };
  }

  batchUuid() {
    const uuid = this.deps.randomUUID?.();
    return `sb-${uuid || randomBase36(8)}`;
  }

  async runSync(address, options = {}) {
    if (this.isSyncing) {
      return {
        success: false, batch_uuid: '', items_total: 0, items_accepted: 0, items_already_processed: 0, items_failed: 0,
        deployment_checked: false, deployment_updated: false, message: ALREADY_RUNNING, error: ALREADY_RUNNING,
      };
    }
    this.isSyncing = true;
    this.setState({ isSyncing: true, progressText: '', progressPercent: 0 });
    this.running = (async () => {
      try {
        const result = await this.run(address, options);
        this.setState({ lastResult: result });
        return result;
      } finally {
        this.isSyncing = false;
        this.running = null;
        this.setState({ isSyncing: false, progressText: '', progressPercent: 0 });
      }
    })();
    return this.running;
  }

  // The outcome of the run going now, for a caller that was refused because of it and reports
  // how it ends instead; the last run's when it has ended meanwhile.
  runOutcome() {
    return this.running ?? Promise.resolve(this.state.lastResult);
  }

  async run(address, options) {
    const {
      token, schoolId, autoUpgradeDeployments = true, pullRoster, userRole, onProgress,
    } = options;
    const report = (text, percent) => {
      this.setState(percent === undefined ? { progressText: text } : { progressText: text, progressPercent: percent });
      try { onProgress?.(text, percent); } catch { /* ignored */ }
    };
    const identity = await this.identity();
    const batchUuid = this.batchUuid();
    const base = this.formatUrl(address);
    const r = {
      itemsTotal: 0, accepted: 0, already: 0, checked: false, updated: false, payload: undefined,
    };
    const processing = new Set();

    try {
      report('Checking server reachability...', 10);
      const reach = await this.checkReachability(address);
      if (!reach.is_online) throw new Error(`Cannot reach server at ${address}: ${reach.error || 'Connection offline'}`);

      report('Scanning for completed examination attempts...', 20);
      await this.populateQueue();
      // The batch counts only the items this run really took: one exported meanwhile stays out.
      const items = await this.take(await this.getPendingQueue(100), batchUuid, processing);
      r.itemsTotal = items.length;
      await this.deps.invoke('db_record_sync_batch_start', {
        batchUuid, terminalUuid: identity.uuid, direction: 'bidirectional', itemsCount: items.length,
      });

      let notCompleted = 0;
      let serverFailed = 0;
      if (items.length > 0) {
        report(`Uploading ${items.length} candidate attempt(s)...`, 35);
        const answer = await this.uploadAttemptBatch(base, { batchUuid, identity, schoolId, token, items });
        if (!isSuccessStatus(answer.status)) throw new Error(refusalError(answer.status, answer.text, answer.isJson ? answer.body : null));
        if (!answer.isJson || !answer.body || typeof answer.body !== 'object') {
          throw new Error(`Server answer is not valid JSON: ${String(answer.text ?? '').slice(0, 150)}`);
        }
        const read = readUploadAnswer(answer.body);
        r.accepted = read.accepted;
        r.already = read.alreadyProcessed;
        serverFailed = read.failed;
        for (const item of items) {
          const verdict = verdictFor(item, read);
          notCompleted += await this.settle(item, verdict, batchUuid);
          processing.delete(item.attempt_uuid);
        }
      }
      const { itemsFailed, status } = batchOutcome(serverFailed, notCompleted);

      if (autoUpgradeDeployments) {
        report('Checking for package updates...', 75);
        r.checked = true;
        const check = await this.checkDeploymentUpdate(address, schoolId, token);
        if (check.has_update && check.latest_deployment_uuid) {
          if (await this.checkActiveExam()) {
            report('Active exam in progress; package update deferred.', 90);
          } else {
            report(`Upgrading deployment to v${check.latest_version}...`, 85);
            const installed = await this.downloadAndInstallDeployment(
              address, check.latest_deployment_uuid, token, null, (text) => report(text), check.checksum,
            );
            r.updated = installed.success;
            if (!installed.success) console.warn('Deployment upgrade skipped:', installed.message);
          }
        }
      }

      if (pullRoster !== false && userRole !== 'student' && isUsableToken(token)) {
        report('Pulling latest school examination package & roster...', 88);
        try {
          const pulled = await this.deps.syncSchoolDataLive(address, token, (text, percent) => {
            report(text, percent === undefined ? undefined : Math.round(88 + percent * 0.08));
          });
          if (pulled?.success && pulled.payload) r.payload = pulled.payload;
          else if (pulled && !pulled.success) console.warn('Live roster pull during runSync encountered warning:', pulled.message);
        } catch (error) {
          console.warn('Live roster pull during runSync encountered warning:', error);
        }
      }

      report('Finalizing synchronization...', 98);
      await this.deps.invoke('db_record_sync_batch_finish', {
        batchUuid,
        status,
        itemsAccepted: r.accepted,
        itemsAlreadyProcessed: r.already,
        itemsFailed,
        deploymentChecked: r.checked,
        deploymentUpdated: r.updated,
        errorMessage: null,
        responseSummaryJson: JSON.stringify({
          items_total: r.itemsTotal,
          items_accepted: r.accepted,
          items_already_processed: r.already,
          items_failed: itemsFailed,
          deployment_updated: r.updated,
        }),
      });
      report('Sync completed successfully.', 100);
      const result = {
        success: true,
        batch_uuid: batchUuid,
        items_total: r.itemsTotal,
        items_accepted: r.accepted,
        items_already_processed: r.already,
        items_failed: itemsFailed,
        deployment_checked: r.checked,
        deployment_updated: r.updated,
        message: runMessage(r.accepted, r.payload, r.updated),
      };
      if (r.payload) result.payload = r.payload;
      return result;
    } catch (error) {
      const text = errorMessage(error, 'Sync failed unexpectedly');
      console.error('Sync error:', error);
      try {
        await this.deps.invoke('db_record_sync_batch_finish', {
          batchUuid,
          status: 'failed',
          itemsAccepted: r.accepted,
          itemsAlreadyProcessed: r.already,
          itemsFailed: r.itemsTotal,
          deploymentChecked: r.checked,
          deploymentUpdated: false,
          errorMessage: text,
          responseSummaryJson: null,
        });
      } catch (finishError) {
        console.error('Failed to record batch failure:', finishError);
      }
      for (const uuid of processing) {
        try {
          await this.deps.invoke('db_update_sync_queue_item', { attemptUuid: uuid, status: 'failed', batchUuid, errorMessage: text });
        } catch (itemError) {
          console.error('Failed to record batch failure:', itemError);
        }
      }
      return {
        success: false,
        batch_uuid: batchUuid,
        items_total: r.itemsTotal,
        items_accepted: r.accepted,
        items_already_processed: r.already,
        items_failed: r.itemsTotal,
        deployment_checked: r.checked,
        deployment_updated: false,
        message: text,
        error: text,
      };
    }
  }

  // Sets each item `processing`, in queue order, and answers the items that were taken. The
  // store refuses an item whose attempt was exported after the queue was read (a "CONFLICT: "
  // text): that attempt left by USB and is not uploaded. Any other failure fails the run.
  async take(items, batchUuid, processing) {
    const taken = [];
    for (const item of items) {
      try {
        await this.deps.invoke('db_update_sync_queue_item', {
          attemptUuid: item.attempt_uuid, status: 'processing', batchUuid, errorMessage: null,
        });
      } catch (error) {
        if (!errorText(error, '').startsWith('CONFLICT: ')) throw error;
        console.warn('Attempt left by USB export; not uploaded:', error);
        continue;
      }
      processing.add(item.attempt_uuid);
      taken.push(item);
    }
    return taken;
  }

  // Applies one verdict; answers 1 when the item did not end completed. An attempt exported
  // while the run waited is refused by the store: it is then reported failed with the store's
  // text, never counted as uploaded.
  async settle(item, verdict, batchUuid) {
    const attemptUuid = item.attempt_uuid;
    if (verdict.status !== 'completed') {
      await this.deps.invoke('db_update_sync_queue_item', { attemptUuid, status: verdict.status, batchUuid, errorMessage: verdict.error });
      return 1;
    }
    try {
      await this.deps.invoke('db_update_sync_queue_item', { attemptUuid, status: 'completed', batchUuid, errorMessage: null });
    } catch (error) {
      const text = errorText(error, 'Could not set queue status completed');
      console.warn('Could not set queue status completed (possibly exported):', error);
      await this.deps.invoke('db_update_sync_queue_item', { attemptUuid, status: 'failed', batchUuid, errorMessage: text });
      return 1;
    }
    try {
      await this.deps.invoke('db_mark_attempt_synced', {
        studentId: item.student_id, examId: item.exam_id, attemptNumber: null, attemptUuid,
      });
    } catch (error) {
      console.warn('Could not mark attempt synced (possibly exported):', error);
    }
    return 0;
  }
}
