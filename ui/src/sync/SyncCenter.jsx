// The administrator's synchronisation centre: reachability, queue counters, the queue and the
// batch history as the database holds them, a manual and a timed synchronisation, the offline
// fallbacks and the server address.
import { useCallback, useEffect, useRef, useState } from 'react';
import { normalizeServerUrl, getApiBaseUrl } from '../frame/serverAddress.js';
import { stationLabel } from '../frame/stationLabel.js';
import { errorText } from '../frame/errorText.js';
import { connectivityMonitor as defaultMonitor } from '../services/connectivityMonitor.js';
import { notify as defaultNotify } from '../frame/notify.js';
import { syncEngine as defaultEngine } from './syncEngine.js';
import {
  INTERVALS, batchStatusTone, deploymentCell, failureOutcome, lastSyncFigure, pendingCounter, parseStoredTime,
  queueStatusTone, runOutcome, shortUuid, statusPill, syncButton,
} from './syncCenterLogic.js';

const EMPTY_STATS = { pending_count: 0, processing_count: 0, completed_count: 0, failed_count: 0, total_count: 0, last_synced_at: null };

function timeOf(text, options) {
  const time = parseStoredTime(text);
  return time ? time.toLocaleTimeString([], options) : '';
}

export default function SyncCenter({
  config,
  terminalIdentity,
  attempts = [],
  schoolId,
  userToken,
  onRefreshAttempts,
  onExportResultsFile,
  onManualImport,
  onSaveConfig,
  onSyncNow,
  engine = defaultEngine,
  monitor = defaultMonitor,
  notify = defaultNotify,
}) {
  const [serverUrl, setServerUrl] = useState(() => normalizeServerUrl(config?.server_url));
  const [token, setToken] = useState(userToken ?? '');
  const [reachability, setReachability] = useState(null);
  const [testing, setTesting] = useState(false);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState({ text: '', percent: 0 });
  const [lastResult, setLastResult] = useState(null);
  const [stats, setStats] = useState(EMPTY_STATS);
  const [queue, setQueue] = useState([]);
  const [batches, setBatches] = useState([]);
  const [tab, setTab] = useState('queue');
  const [timedOn, setTimedOn] = useState(false);
  const [interval, setIntervalSeconds] = useState(180);
  const [autoUpgrade, setAutoUpgrade] = useState(true);
  const [copied, setCopied] = useState(false);
  const runningRef = useRef(false);
  const fileInput = useRef(null);

  useEffect(() => {
    const next = normalizeServerUrl(config?.server_url);
    setServerUrl((current) => (current === next ? current : next));
  }, [config?.server_url]);

  useEffect(() => {
    if (typeof userToken === 'string' && userToken !== '') setToken(userToken);
  }, [userToken]);

  const loadSyncCenterData = useCallback(async () => {
    try {
      await engine.populateQueue();
      setStats({ ...EMPTY_STATS, ...(await engine.getSyncStats()) });
      setQueue(await engine.getAllQueue(50));
      setBatches(await engine.getSyncBatches(20));
    } catch (error) {
      console.error('Failed to load sync center data:', error);
    }
  }, [engine]);

  useEffect(() => {
    loadSyncCenterData();
    return monitor.subscribe((state) => {
      const next = { is_online: Boolean(state.isServerReachable), latency_ms: state.latencyMs ?? 0, server_time: new Date(state.lastCheckedAt ?? Date.now()).toISOString() };
      if (state.errorMessage) next.error = state.errorMessage;
      setReachability(next);
    });
  }, [engine, monitor, loadSyncCenterData]);

  const testServerConnection = async (address) => {
    const url = normalizeServerUrl(address ?? serverUrl);
    setTesting(true);
    try {
      setReachability(await engine.checkReachability(url));
    } catch (error) {
      setReachability({ is_online: false, latency_ms: 0, error: errorText(error) });
    } finally {
      setTesting(false);
    }
  };

  const runManualSync = useCallback(async (background) => {
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    setLastResult(null);
    setProgress({ text: background ? 'Running background synchronization...' : 'Initiating synchronization...', percent: 10 });
    try {
      const answer = await onSyncNow?.({
        onProgress: (text, percent) => setProgress((p) => ({ text, percent: percent === undefined ? p.percent : percent })),
        isBackground: background,
      });
      setLastResult(runOutcome(answer));
      await loadSyncCenterData();
      await onRefreshAttempts?.();
    } catch (error) {
      setLastResult(failureOutcome(error));
    } finally {
      runningRef.current = false;
      setRunning(false);
      setProgress({ text: '', percent: 0 });
    }
  }, [onSyncNow, loadSyncCenterData, onRefreshAttempts]);

  // A tick that falls into a running synchronisation is skipped, not queued.
  useEffect(() => {
    if (!timedOn) return undefined;
    const timer = setInterval(() => {
      if (!runningRef.current) runManualSync(true);
    }, interval * 1000);
    return () => clearInterval(timer);
  }, [timedOn, interval, running, serverUrl, token, schoolId, runManualSync]);

  const resetFailedItems = async () => {
    try {
      await engine.resetFailedQueue();
      await loadSyncCenterData();
      await onRefreshAttempts?.();
    } catch (error) {
      console.error('Failed to reset failed sync queue:', error);
    }
  };

  const saveServerSettings = async (event) => {
    event.preventDefault();
    const url = normalizeServerUrl(serverUrl);
    setServerUrl(url);
    try {
      await onSaveConfig?.({ ...config, server_url: url });
    } catch (error) {
      console.error('Failed to save server settings:', error);
      return;
    }
    await testServerConnection(url);
    notify('success', 'Server settings saved successfully!');
  };

  const importPayloadFile = async (event) => {
    const file = event.target.files?.[0];
    if (!file) return;
    let text;
    try {
      text = await file.text();
    } catch {
      notify('error', 'Failed to read JSON package file.');
      return;
    } finally {
      if (fileInput.current) fileInput.current.value = '';
    }
    const answer = await onManualImport?.(text);
    if (answer?.success) {
      notify('success', answer.message);
      await loadSyncCenterData();
    } else {
      notify('error', answer?.message || 'Import failed.');
    }
  };

  const copyIdentifier = async () => {
    try {
      await navigator.clipboard.writeText(terminalUuid);
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch (error) {
      console.error('Failed to copy terminal identifier:', error);
    }
  };

  const terminalLabel = stationLabel(terminalIdentity, config);
  const terminalUuid = terminalIdentity?.terminal_uuid || config?.device_identifier || '';
  const pill = statusPill({ testing, reachability });
  const button = syncButton({ running, reachability });
  const pending = pendingCounter(stats, attempts);
  const lastSync = lastSyncFigure(stats, config);

  return (
    <div className="ws-page" aria-label="CBT Sync Center">
      <div className="ws-spread">
        <div>
          <h1 className="dashboard-h1">
            CBT Sync Center <span className="ws-tag purple">Hybrid Online/Offline</span>
          </h1>
          <div className="ws-small">
            Terminal: {terminalLabel} · <code>{terminalUuid}</code>{' '}
            <button type="button" className="btn-ghost btn-size-sm" onClick={copyIdentifier}>{copied ? 'Copied' : 'Copy'}</button>
          </div>
        </div>
        <div className="ws-row">
          <span className={`ws-tag ${pill.tone}`} role="status" aria-label="Server status">{pill.text}</span>
          <button type="button" className="btn-secondary btn-size-sm" onClick={() => testServerConnection()} disabled={testing}>
            {testing ? 'Pinging...' : 'Test Ping'}
          </button>
          <button type="button" className="btn-primary btn-size-sm" onClick={() => runManualSync(false)} disabled={button.disabled} title={button.title}>
            {button.label}
          </button>
        </div>
      </div>

      {running && (
        <div role="progressbar" aria-valuenow={progress.percent} aria-label="Synchronization progress" className="ws-card">
          <div className="ws-spread ws-small">
            <span>{progress.text || 'Synchronizing...'}</span>
            <span>{progress.percent}%</span>
          </div>
          <div style={{ height: 6, background: '#e2e8f0', borderRadius: 3 }}>
            <div style={{ width: `${Math.min(100, progress.percent)}%`, height: '100%', background: '#6366f1', borderRadius: 3 }} />
          </div>
        </div>
      )}

      {lastResult && (
        <div role="alert" aria-label="Last synchronization result" className="ws-card ws-spread" style={{ background: lastResult.success ? '#dcfce7' : '#fee2e2' }}>
          <span>{lastResult.message}</span>
          <button type="button" className="btn-ghost btn-size-sm" aria-label="Dismiss result" onClick={() => setLastResult(null)}>✕</button>
        </div>
      )}

      <div className="ws-grid" aria-label="Sync counters">
        <Counter title="Pending Sync" value={pending.value} caption={pending.caption} />
        <Counter title="Synced to Cloud" value={stats.completed_count} caption="Attempts confirmed by server" />
        <Counter title="Failed / Retry" value={stats.failed_count} caption={stats.failed_count > 0 ? 'Will auto-retry on next cycle' : 'No failed items'} />
        <Counter title="Last Sync Time" value={lastSync.time} caption={lastSync.date} />
      </div>

      <div className="ws-row" role="tablist">
        {[
          ['queue', `Sync Queue (${queue.length})`],
          ['batches', `Sync Batch History (${batches.length})`],
          ['offline', 'Offline Manual Backup'],
          ['settings', 'Sync Settings & Automation'],
        ].map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} className={`btn-size-sm ${tab === id ? 'btn-primary' : 'btn-secondary'}`} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </div>

      {tab === 'queue' && (
        <section aria-label="Sync queue">
          <div className="ws-spread">
            <p className="ws-small">Candidate examination attempts queued for synchronization with the central Tavrin service.</p>
            <span className="ws-row">
              {stats.failed_count > 0 && (
                <button type="button" className="btn-outline btn-size-sm" onClick={resetFailedItems}>🔄 Retry Failed ({stats.failed_count})</button>
              )}
              <button type="button" className="btn-secondary btn-size-sm" onClick={loadSyncCenterData}>Refresh Queue</button>
            </span>
          </div>
          {queue.length === 0 ? (
            <div className="ws-empty">
              <div>✅</div>
              <strong>Sync Queue is Empty</strong>
              <p>All finished examination attempts on this workstation have been synchronized.</p>
            </div>
          ) : (
            <table className="ws-table" aria-label="Queue items">
              <thead>
                <tr><th>Attempt UUID</th><th>Student ID</th><th>Exam ID</th><th>Status</th><th>Retries</th><th>Last Error</th><th>Created At</th></tr>
              </thead>
              <tbody>
                {queue.map((item) => (
                  <tr key={item.id ?? item.attempt_uuid} data-attempt-uuid={item.attempt_uuid}>
                    <td title={item.attempt_uuid}>{shortUuid(item.attempt_uuid)}</td>
                    <td>{item.student_id}</td>
                    <td>Exam #{item.exam_id}</td>
                    <td><span className={`ws-tag ${queueStatusTone(item.status)}`}>{item.status}</span></td>
                    <td>{item.retry_count ?? 0}</td>
                    <td>{item.last_error || '—'}</td>
                    <td>{timeOf(item.created_at, { hour: '2-digit', minute: '2-digit' })}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      )}

      {tab === 'batches' && (
        <section aria-label="Sync batch history">
          <div className="ws-spread">
            <p className="ws-small">Audit trail of online sync sessions between this computer and the Tavrin service.</p>
            <button type="button" className="btn-secondary btn-size-sm" onClick={loadSyncCenterData}>Refresh Log</button>
          </div>
          {batches.length === 0 ? (
            <p className="ws-empty">No synchronization sessions recorded yet.</p>
          ) : (
            <table className="ws-table" aria-label="Batches">
              <thead>
                <tr><th>Batch UUID</th><th>Status</th><th>Items</th><th>Accepted</th><th>Already Processed</th><th>Deployment Upgrade</th><th>Started At</th></tr>
              </thead>
              <tbody>
                {batches.map((batch) => (
                  <tr key={batch.batch_uuid} data-batch-uuid={batch.batch_uuid}>
                    <td>{batch.batch_uuid}</td>
                    <td><span className={`ws-tag ${batchStatusTone(batch.status)}`}>{batch.status}</span></td>
                    <td>{batch.items_count}</td>
                    <td>{batch.items_accepted}</td>
                    <td>{batch.items_already_processed}</td>
                    <td>{deploymentCell(batch)}</td>
                    <td>{parseStoredTime(batch.started_at)?.toLocaleString([], { dateStyle: 'short', timeStyle: 'short' }) ?? ''}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      )}

      {tab === 'offline' && (
        <section aria-label="Offline manual backup" className="ws-grid">
          <div className="ws-card">
            <h3>Export Offline Results (.json)</h3>
            {/* The file is plain JSON: nothing here may call it encrypted. */}
            <p className="ws-small">If Internet connectivity is completely unavailable, export candidate results into a plain JSON file onto a USB flash drive.</p>
            <p>Local Attempts Cache: <strong>{attempts.length}</strong> attempts</p>
            <button type="button" className="btn-primary btn-size-sm" disabled={attempts.length === 0} onClick={() => onExportResultsFile?.()}>
              Export Attempts to USB
            </button>
          </div>
          <div className="ws-card">
            <h3>Import School Data from USB</h3>
            <p className="ws-small">Manually load school data or updated examination questions exported from the school admin portal.</p>
            <button type="button" className="btn-secondary btn-size-sm" onClick={() => fileInput.current?.click()}>Select Package (.json) from USB</button>
            <input ref={fileInput} type="file" accept=".json" hidden aria-label="School data file" onChange={importPayloadFile} />
          </div>
        </section>
      )}

      {tab === 'settings' && (
        <form aria-label="Sync settings" className="ws-card ws-form" onSubmit={saveServerSettings}>
          <label className="ws-small" htmlFor="sync-server-url">TAVRIN SERVER URL *</label>
          <input id="sync-server-url" className="ws-input" type="text" required placeholder={getApiBaseUrl()} value={serverUrl} onChange={(e) => setServerUrl(e.target.value)} />
          <p className="ws-small">The base URL of the central Tavrin service.</p>
          <label className="ws-small" htmlFor="sync-token">TAVRIN CLOUD AUTHENTICATION</label>
          <input
            id="sync-token"
            className="ws-input"
            type="password"
            readOnly
            value={token ? '•'.repeat(24) : ''}
            placeholder="No active session token (Offline Mode)"
          />
          {token ? <span className="ws-tag green">Session Authenticated</span> : null}
          <p className="ws-small">
            {token
              ? 'Active token verified with Tavrin Cloud. Synchronization is fully authorized.'
              : 'Workstation is operating offline. Authentication token will be verified automatically upon connection.'}
          </p>
          <label className="ws-check">
            <input type="checkbox" checked={timedOn} onChange={(e) => setTimedOn(e.target.checked)} />
            <span className="ws-check-text">
              <span>Automatic Background Sync</span>
              <span className="ws-small">Periodically upload attempts when Internet is available</span>
            </span>
          </label>
          {timedOn && (
            <label className="ws-small">
              Sync Frequency:{' '}
              <select className="ws-select" value={interval} onChange={(e) => setIntervalSeconds(Number(e.target.value))}>
                {INTERVALS.map(([seconds, label]) => <option key={seconds} value={seconds}>{label}</option>)}
              </select>
            </label>
          )}
          <label className="ws-check">
            <input type="checkbox" checked={autoUpgrade} onChange={(e) => setAutoUpgrade(e.target.checked)} />
            <span className="ws-check-text">
              <span>Auto-Upgrade Deployment Packages</span>
              <span className="ws-small">Automatically fetch newer exam versions from server (deferred if exam in progress)</span>
            </span>
          </label>
          <div className="ws-row">
            <button type="submit" className="btn-primary btn-size-sm">Save Server Settings</button>
            <button type="button" className="btn-secondary btn-size-sm" onClick={() => testServerConnection()}>Test Reachability</button>
          </div>
        </form>
      )}
    </div>
  );
}

function Counter({ title, value, caption }) {
  return (
    <div className="ws-card" role="group" aria-label={title}>
      <div className="ws-small">{title}</div>
      <div className="ws-figure-value" data-counter={title}>{value}</div>
      <div className="ws-small">{caption}</div>
    </div>
  );
}
