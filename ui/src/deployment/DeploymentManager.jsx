import { useCallback, useEffect, useRef, useState } from 'react';
import ActionButton from '../frame/ActionButton.jsx';
import { errorText } from '../frame/errorText.js';
import { deploymentApi as defaultApi } from './deploymentApi.js';
import { readFileBytes, transferSteps } from './packageTransfer.js';
import TransferProgress from './TransferProgress.jsx';
import {
  ACCEPTED_PACKAGES, checksumPreview, formatLocalDateTime, formatTermLabel, inspectionTitle, versionLine,
} from './deploymentLogic.js';
import './deployment.css';

function Tile({ label, children }) {
  return (
    <div className="dep-tile">
      <div className="dep-tile-label">{label}</div>
      <div className="dep-tile-value">{children}</div>
    </div>
  );
}

/**
 * The administrator's deployment tab: the active deployment, choosing and inspecting a
 * package, installing it, and the deployment and import histories. `api` is for tests.
 */
export default function DeploymentManager({ terminalIdentity, onDeploymentUpdated, api = defaultApi }) {
  const [current, setCurrent] = useState(null);
  const [history, setHistory] = useState([]);
  const [imports, setImports] = useState([]);
  const [loading, setLoading] = useState(true);
  // The chosen package: { file, bytes } once read. Every inspection answer is kept with the
  // package it inspected, so a late answer for an earlier file, or an earlier password, never
  // stands for the file now chosen, and "Install" installs the bytes whose inspection is shown.
  const [chosen, setChosen] = useState(null);
  const [password, setPassword] = useState('');
  const [inspecting, setInspecting] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [inspected, setInspected] = useState(null); // { package, result }
  const [outcome, setOutcome] = useState(null);
  const [error, setError] = useState(null);
  const [dragging, setDragging] = useState(false);
  const [transfer, setTransfer] = useState(null);
  const fileInput = useRef(null);
  const passwordRef = useRef(password);
  passwordRef.current = password;
  const chosenRef = useRef(null);
  // Bumped by every file choice and every inspection: only the newest request's answer counts.
  const requestRef = useRef(0);
  const inspection = inspected?.result ?? null;
  const file = chosen?.file ?? null;

  const loadRecords = useCallback(async () => {
    setLoading(true);
    try {
      const [cur, hist, imp] = await Promise.all([
        api.getCurrentDeployment(), api.getDeploymentHistory(), api.getImportHistory(),
      ]);
      setCurrent(cur);
      setHistory(hist);
      setImports(imp);
    } catch (err) {
      console.error('Failed to load deployment records:', err);
    } finally {
      setLoading(false);
    }
  }, [api]);

  useEffect(() => { loadRecords(); }, [loadRecords]);

  const choosePackage = (pkg) => {
    chosenRef.current = pkg;
    setChosen(pkg);
  };

  const inspect = async (pkg, pw) => {
    const request = ++requestRef.current;
    const current = () => request === requestRef.current;
    setInspecting(true);
    setError(null);
    const steps = transferSteps((t) => { if (current()) setTransfer(t); });
    steps.sending(0, pkg.bytes.byteLength);
    try {
      const result = await api.inspectPackage(pkg.bytes, pw, { onProgress: steps.sending });
      if (!current()) return;
      setInspected({ package: pkg, result });
      if (result && result.can_install === false && result.rejection_reason) setError(result.rejection_reason);
    } catch (err) {
      if (!current()) return;
      setInspected(null);
      setError(errorText(err, 'Package inspection failed.'));
    } finally {
      if (current()) {
        setInspecting(false);
        setTransfer(null);
      }
    }
  };

  const chooseFile = async (picked) => {
    if (!picked) return;
    const request = ++requestRef.current;
    const current = () => request === requestRef.current;
    choosePackage({ file: picked, bytes: null });
    setInspected(null);
    setOutcome(null);
    setError(null);
    setInspecting(false);
    const steps = transferSteps((t) => { if (current()) setTransfer(t); });
    let bytes;
    try {
      bytes = await readFileBytes(picked, steps.reading);
    } catch (err) {
      if (!current()) return;
      setTransfer(null);
      // The previous file's bytes went with its choice: nothing of it can be verified or installed.
      setError(`Failed to read file: ${err?.message ?? err}`);
      return;
    }
    if (!current()) return;
    const pkg = { file: picked, bytes };
    choosePackage(pkg);
    await inspect(pkg, passwordRef.current);
  };

  const verify = async (event) => {
    event.preventDefault();
    const pkg = chosenRef.current;
    if (!pkg?.bytes || inspecting) return;
    await inspect(pkg, password);
  };

  const install = async () => {
    const pkg = inspected?.package;
    if (!pkg?.bytes) return;
    setInstalling(true);
    setError(null);
    try {
      const result = await api.installPackage(pkg.bytes, password, pkg.file?.name);
      setOutcome(result);
      // A file chosen while the installation ran stays chosen.
      if (chosenRef.current === pkg) {
        setInspected(null);
        choosePackage(null);
      }
      await loadRecords();
      if (onDeploymentUpdated) await onDeploymentUpdated();
    } catch (err) {
      setError(errorText(err, 'Failed to install deployment package.'));
    } finally {
      setInstalling(false);
    }
  };

  const cancel = () => {
    requestRef.current += 1;
    setInspected(null);
    choosePackage(null);
    setInspecting(false);
    setTransfer(null);
  };

  const bytes = chosen?.bytes ?? null;

  return (
    <div className="dep-root">
      <section className="dep-card dep-header">
        <div>
          <h2>CBT Deployment &amp; Non-Destructive Version Engine</h2>
          <p>Install and update school exam packages with zero downtime and 100% operational persistence.</p>
        </div>
        {terminalIdentity && (
          <div className="dep-terminal-box">
            <div className="dep-tile-label">Physical Terminal</div>
            <div>{terminalIdentity.terminal_label}</div>
            <code>{`${String(terminalIdentity.terminal_uuid ?? '').slice(0, 16)}...`}</code>
          </div>
        )}
        <div className="dep-banner">
          <strong>Non-Destructive Invariant:</strong>
          {' Existing student examination attempts, candidate answer sheets, pending sync queues, and terminal UUID are permanently preserved across deployment updates.'}
        </div>
      </section>

      <section className="dep-card" aria-labelledby="dep-current-title">
        <h3 id="dep-current-title">Current Active Deployment</h3>
        {loading ? (
          <p>Loading deployment records...</p>
        ) : current ? (
          <div className="dep-tiles">
            <Tile label="Version & Code">
              <div>Version {current.deployment_version}</div>
              <div>{current.deployment_code}</div>
            </Tile>
            <Tile label="School & Context">
              <div>{current.school_name || 'Active School'}</div>
              <div>{current.academic_session_name || 'Academic Session'} • {formatTermLabel(current.term)}</div>
            </Tile>
            <Tile label="Installed At">
              <div>{formatLocalDateTime(current.installed_at)}</div>
              <div className="dep-active">● Active</div>
            </Tile>
            <Tile label="Package SHA-256">
              <code>{checksumPreview(current.package_checksum)}</code>
            </Tile>
          </div>
        ) : (
          <div className="dep-empty">
            <strong>No Deployment Package Installed</strong>
            <p>This terminal is running in stand-alone default state. Import a deployment package (.tavrin or .zip) below to provision school exams and student rosters.</p>
          </div>
        )}
      </section>

      {outcome && (
        <section className="dep-card dep-success" role="status">
          <h3>{outcome.message}</h3>
          <p>Deployment Version {outcome.deployment_version} is now active and ready for examinations.</p>
          <div className="dep-tiles">
            <Tile label="Students">+{outcome.students_added} added, {outcome.students_updated} updated</Tile>
            <Tile label="Exams & Questions">+{outcome.exams_added} exams, +{outcome.questions_added} questions</Tile>
            <Tile label="Attempts Preserved">{outcome.attempts_preserved} attempts intact</Tile>
          </div>
        </section>
      )}

      <section className="dep-card" aria-labelledby="dep-import-title">
        <h3 id="dep-import-title">Import Deployment Package (.tavrin / .zip)</h3>
        <div
          className={`dep-dropzone${dragging ? ' is-dragging' : ''}`}
          role="button"
          tabIndex={0}
          onClick={() => fileInput.current?.click()}
          onKeyDown={(event) => {
            if (event.key === 'Enter' || event.key === ' ') {
              event.preventDefault();
              fileInput.current?.click();
            }
          }}
          onDragOver={(event) => { event.preventDefault(); setDragging(true); }}
          onDragLeave={() => setDragging(false)}
          onDrop={(event) => {
            event.preventDefault();
            setDragging(false);
            chooseFile(event.dataTransfer?.files?.[0]);
          }}
        >
          <div className="dep-dropzone-name">{file ? file.name : 'Click to select or drag and drop deployment package here'}</div>
          <div className="dep-small">Supports standard encrypted packages exported from Tavrin CBT Offline Center</div>
        </div>
        <input
          ref={fileInput}
          type="file"
          accept={ACCEPTED_PACKAGES}
          data-testid="deployment-file-input"
          style={{ display: 'none' }}
          onChange={(event) => {
            const input = event.target;
            const chosen = input.files?.[0];
            input.value = '';
            chooseFile(chosen);
          }}
        />
        <form className="dep-password-row" onSubmit={verify}>
          <input
            type="password"
            className="ws-input"
            aria-label="Decryption password"
            placeholder="Decryption password (optional, auto-detected from school)"
            autoComplete="off"
            value={password}
            onChange={(event) => setPassword(event.target.value)}
          />
          <button type="submit" className="btn-secondary" disabled={!bytes || inspecting}>
            {inspecting ? 'Verifying...' : 'Verify / Unlock'}
          </button>
        </form>
        <TransferProgress transfer={transfer} />
      </section>

      {error && (
        <div className="dep-error" role="alert">
          <strong>Import Validation Failed:</strong> {error}
        </div>
      )}

      {inspection?.is_valid && (
        <section className="dep-card dep-inspection" aria-labelledby="dep-inspection-title">
          <h3 id="dep-inspection-title">Package Verification Succeeded</h3>
          <div className="dep-inspection-title">{inspectionTitle(inspection)}</div>
          <div>{versionLine(inspection)}</div>
          {inspection.warning_message && <div className="dep-warning">ℹ️ {inspection.warning_message}</div>}
          <div className="dep-tiles">
            <Tile label="Students">+{inspection.students_new} ~{inspection.students_changed} ={inspection.students_unchanged}</Tile>
            <Tile label="Classes & Subjects">+{inspection.classes_new} cls +{inspection.subjects_new} sub</Tile>
            <Tile label="Exams & Questions">+{inspection.exams_new} ~{inspection.exams_changed} (+{inspection.questions_new} q)</Tile>
            <Tile label="Attempts Protected">🔒 {inspection.attempts_preserved} Preserved</Tile>
          </div>
          <div className="dep-actions">
            <button type="button" className="btn-secondary" onClick={cancel}>Cancel</button>
            <ActionButton
              onClick={install}
              disabled={!inspection.can_install || installing}
              loading={installing}
              loadingLabel="Applying Atomic Update..."
            >
              {`Install Deployment v${inspection.new_version}`}
            </ActionButton>
          </div>
        </section>
      )}

      <section className="dep-card" aria-labelledby="dep-history-title">
        <h3 id="dep-history-title">Deployment &amp; Import History</h3>
        {history.length === 0 ? (
          <p>No previous deployment records found.</p>
        ) : (
          <table className="ws-table" aria-label="Deployment history">
            <thead>
              <tr><th>Version</th><th>Deployment Code</th><th>School &amp; Term</th><th>Installed At</th><th>Status</th></tr>
            </thead>
            <tbody>
              {history.map((d) => (
                <tr key={d.id}>
                  <td>v{d.deployment_version}</td>
                  <td>{d.deployment_code}</td>
                  <td>{d.school_name} ({formatTermLabel(d.term)})</td>
                  <td>{formatLocalDateTime(d.installed_at)}</td>
                  <td>{d.status === 'active' ? '● Active' : 'Superseded'}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {imports.length > 0 && (
          <>
            <h4>Detailed Import Audit Trail</h4>
            <table className="ws-table" aria-label="Import audit trail">
              <thead>
                <tr><th>Import ID</th><th>Version</th><th>Changes (Students / Exams / Questions)</th><th>Timestamp</th><th>Status</th></tr>
              </thead>
              <tbody>
                {imports.map((h) => (
                  <tr key={h.id}>
                    <td><code>{h.import_uuid}</code></td>
                    <td>v{h.deployment_version}</td>
                    <td>+{h.students_added} std, +{h.exams_added} exams, +{h.questions_added} q</td>
                    <td>{formatLocalDateTime(h.started_at)}</td>
                    <td>{String(h.status ?? '').toUpperCase()}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </>
        )}
      </section>
    </div>
  );
}
