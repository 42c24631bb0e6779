import { useCallback, useEffect, useRef, useState } from 'react';
import { toast } from '../frame/notices.js';
import { errorText } from '../frame/errorText.js';
import { useLayer } from '../frame/Modal.jsx';
import { collectionSession as defaultSession } from './collectionSession.js';
import {
  collectionDestinationRefusal,
  formatCompletedAt,
  formatSize,
  isCollectionShortcut,
  preselectDrive,
} from './collectionLogic.js';
import { DEFAULT_DESTINATION_LABEL, EXAMPLE_DRIVE_FOLDER } from '../frame/exportPlaces.js';
import './collection.css';

const COPIED_MS = 2000;

/**
 * "Offline Results Collection": what a collector with the PIN sees. It shows counts and the
 * list of completed attempts without answers or names, and writes them as a result archive to
 * a listed drive or the default exports folder. The archive's path is shown; nothing here
 * opens a file manager.
 */
export default function OfflineCollectionScreen({ onExit, terminalIdentity, schoolData, session = defaultSession }) {
  const [summary, setSummary] = useState(null);
  const [loading, setLoading] = useState(true);
  const [drives, setDrives] = useState([]);
  const [selectedDrive, setSelectedDrive] = useState(null);
  const [useCustomPath, setUseCustomPath] = useState(false);
  const [customPath, setCustomPath] = useState('');
  const [scope, setScope] = useState('unexported');
  const [exporting, setExporting] = useState(false);
  const [destinationError, setDestinationError] = useState(null);
  const [outcome, setOutcome] = useState(null);
  const [copied, setCopied] = useState(false);
  const exitRef = useRef(onExit);
  exitRef.current = onExit;
  const leaving = useRef(false);
  const copiedTimer = useRef(null);
  const screenRef = useRef(null);
  // The screen covers the workspace and whatever dialog it has open (the settings' PIN form,
  // an exam's sheet): those go inert and the focus comes here, and back there on exit. Escape
  // belongs to no covered dialog; the screen itself is left by its exit button.
  useLayer(screenRef, { screen: true });

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const [nextSummary, nextDrives] = await Promise.all([session.getMinimalSummary(), session.getAvailableDrives()]);
      setSummary(nextSummary);
      setDrives(nextDrives);
      const pick = preselectDrive(nextDrives);
      setSelectedDrive(pick);
      if (!pick) setUseCustomPath(true);
    } catch (error) {
      toast.error(`Failed to load collection data: ${errorText(error)}`);
    } finally {
      setLoading(false);
    }
  }, [session]);

  // The workspace behind this screen stays mounted; its collection keys would open a PIN
  // dialog underneath, out of sight, and take the focus there. The collector is already in.
  useEffect(() => {
    const swallow = (event) => {
      if (!isCollectionShortcut(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    window.addEventListener('keydown', swallow, true);
    return () => window.removeEventListener('keydown', swallow, true);
  }, []);

  useEffect(() => {
    load();
    const unsubscribe = session.subscribe((authorized) => {
      if (authorized === false && !leaving.current) {
        toast.warning('Collection session expired due to inactivity.');
        exitRef.current?.();
      }
    });
    return () => {
      unsubscribe();
      clearTimeout(copiedTimer.current);
    };
  }, [load, session]);

  async function refreshDrives() {
    const nextDrives = await session.getAvailableDrives();
    setDrives(nextDrives);
    const removable = nextDrives.find((d) => d?.is_removable === true);
    if (removable) setSelectedDrive(removable);
    toast.info(`Detected ${nextDrives.length} available drive(s).`);
  }

  async function exit() {
    // The session's end reaches this screen's own listener too; that one is for expiry.
    leaving.current = true;
    await session.clearAuthorization();
    onExit?.();
  }

  const ready = summary?.ready_for_export ?? 0;
  const total = summary?.total_completed ?? 0;
  const showDriveList = drives.length > 0 && !useCustomPath;
  const destination = (showDriveList ? selectedDrive?.path ?? '' : customPath).trim();
  const exportDisabled = exporting || loading || (scope === 'unexported' && ready === 0);

  async function runExport() {
    if (exportDisabled) return;
    setDestinationError(null);
    const refusal = collectionDestinationRefusal(destination, drives);
    if (refusal) {
      setDestinationError(refusal);
      toast.error(refusal);
      return;
    }
    setExporting(true);
    try {
      const check = await session.validateDestination(destination);
      if (!check?.is_valid || !check?.is_writable) {
        setDestinationError(check?.message ?? 'Destination check failed.');
        toast.error(check?.message ?? 'Destination check failed.');
        return;
      }
      const result = await session.exportResults(destination, scope === 'unexported');
      setOutcome(result);
      toast.success(`Exported ${result?.attempts_exported ?? 0} examination attempt(s) to USB package.`);
      await load();
    } catch (error) {
      // The export's own refusal says what is wrong (nothing eligible, a full drive...).
      console.error('Collection export failed:', error);
      toast.error(errorText(error, 'Failed to create result export package.'));
    } finally {
      setExporting(false);
    }
  }

  async function copyChecksum() {
    try {
      await navigator.clipboard.writeText(outcome.package_checksum);
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (error) {
      console.error('Failed to copy the checksum:', error);
    }
  }

  const counter = (value) => (loading && !summary ? '...' : value ?? 0);
  const attempts = Array.isArray(summary?.attempts) ? summary.attempts : [];

  return (
    <main ref={screenRef} tabIndex={-1} className="collection-screen" aria-label="Offline Results Collection">
      <header className="collection-header">
        <div>
          <h1>
            Offline Results Collection <span className="collection-badge">PIN Authorized</span>
          </h1>
          <div className="collection-subtitle">
            Workstation: {terminalIdentity?.terminal_label || 'CBT Workstation'} • School: {schoolData?.school?.name || 'Tavrin School'}
          </div>
        </div>
        <button type="button" className="btn-secondary" onClick={exit}>✕ Exit &amp; Back to Login</button>
      </header>

      <section className="collection-counters" aria-label="Collection counters">
        <Counter title="Ready for Collection" value={counter(summary?.ready_for_export)} caption="Unexported completed attempts" />
        <Counter title="Previously Exported" value={counter(summary?.already_exported)} caption="Saved to USB packages" />
        <Counter title="Pending Online Sync" value={counter(summary?.pending_sync)} caption="Not yet uploaded to cloud" />
        <Counter title="Total Completed" value={counter(summary?.total_completed)} caption="Historical completed submissions" />
      </section>

      <section className="collection-card">
        <h2>Export Configuration</h2>
        <fieldset className="collection-scope">
          <legend>Collection Scope</legend>
          <label className={scope === 'unexported' ? 'selected' : ''}>
            <input type="radio" name="collection-scope" checked={scope === 'unexported'} onChange={() => setScope('unexported')} />
            <span>
              <strong>Unexported attempts only</strong> <span className="collection-tag">Recommended</span>
              <small>{ready} attempts ready</small>
            </span>
          </label>
          <label className={scope === 'all' ? 'selected' : ''}>
            <input type="radio" name="collection-scope" checked={scope === 'all'} onChange={() => setScope('all')} />
            <span>
              <strong>All completed attempts</strong>
              <small>{total} total</small>
              <small>For re-exporting if previous USB was lost</small>
            </span>
          </label>
        </fieldset>

        <div className="collection-destination">
          <div className="collection-destination-head">
            <h3>USB Flash Drive Destination</h3>
            <button type="button" className="btn-secondary" onClick={refreshDrives}>🔄 Refresh Drives</button>
          </div>
          {showDriveList ? (
            <div className="collection-drives" role="radiogroup" aria-label="Detected drives">
              {drives.map((drive) => (
                <label key={drive.path} className={selectedDrive?.path === drive.path ? 'selected' : ''}>
                  <input
                    type="radio"
                    name="collection-drive"
                    checked={selectedDrive?.path === drive.path}
                    onChange={() => setSelectedDrive(drive)}
                  />
                  {drive.display_name} {drive.is_removable ? '(Removable USB)' : '(Local Drive)'}
                </label>
              ))}
              <button type="button" className="btn-secondary" onClick={() => setUseCustomPath(true)}>Custom Path...</button>
            </div>
          ) : (
            <div className="collection-custom-path">
              <input
                type="text"
                aria-label="Destination folder"
                placeholder={`e.g. ${EXAMPLE_DRIVE_FOLDER} or leave empty for default ${DEFAULT_DESTINATION_LABEL}`}
                value={customPath}
                onChange={(event) => { setCustomPath(event.target.value); setDestinationError(null); }}
              />
              {drives.length > 0 && (
                <button type="button" className="btn-secondary" onClick={() => setUseCustomPath(false)}>Select Detected Drive</button>
              )}
            </div>
          )}
          {destinationError && <div className="collection-error" role="alert">⚠️ {destinationError}</div>}
        </div>

        <p className="collection-note">Original local attempt records are strictly preserved during export.</p>
        <button type="button" className="btn-primary collection-export-btn" disabled={exportDisabled} onClick={runExport}>
          {exporting ? 'Packaging & Verifying...' : 'Export Results to USB'}
        </button>

        {outcome && (
          <div className="collection-outcome" role="status">
            <h3>✅ Export Package Successfully Created &amp; Verified!</h3>
            <dl>
              <dt>Package:</dt><dd>{outcome.filename}</dd>
              <dt>Location:</dt><dd className="collection-path">{outcome.file_path}</dd>
              <dt>Attempts:</dt><dd>{outcome.attempts_exported} exported</dd>
              <dt>Size:</dt><dd>{formatSize(outcome.file_size)}</dd>
              <dt>Checksum:</dt>
              <dd>
                <code>{String(outcome.package_checksum ?? '').slice(0, 16)}...</code>{' '}
                <button type="button" className="btn-secondary" onClick={copyChecksum}>{copied ? 'Copied!' : 'Copy'}</button>
              </dd>
            </dl>
          </div>
        )}
      </section>

      <section className="collection-card">
        <h2>Completed Examination Records</h2>
        <p className="collection-note">Minimal audit summary. Sensitive candidate answers are never exposed in collection mode.</p>
        <p>Total: <strong>{attempts.length}</strong> record(s)</p>
        {attempts.length === 0 ? (
          <p>No completed examination attempts found on this workstation.</p>
        ) : (
          <table className="collection-table">
            <thead>
              <tr>
                <th>Assessment</th>
                <th>Class / Group</th>
                <th>Completed Date</th>
                <th>Collection Status</th>
                <th>Sync Status</th>
              </tr>
            </thead>
            <tbody>
              {attempts.map((a, i) => (
                // Identifiers can repeat ("unknown-attempt"); the position keeps rows apart.
                // eslint-disable-next-line react/no-array-index-key
                <tr key={`${a.attempt_uuid}-${i}`}>
                  <td>{a.exam_title}</td>
                  <td>{a.class_name || 'All Classes'}</td>
                  <td>{formatCompletedAt(a.completed_at)}</td>
                  <td>{a.is_exported ? 'Exported to USB' : 'Ready for Collection'}</td>
                  <td>{a.is_synced ? 'Synced' : 'Unsynced'}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </main>
  );
}

function Counter({ title, value, caption }) {
  return (
    <div className="collection-counter">
      <div className="collection-counter-title">{title}</div>
      <div className="collection-counter-value">{value}</div>
      <div className="collection-counter-caption">{caption}</div>
    </div>
  );
}
