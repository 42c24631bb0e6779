import { useEffect, useRef, useState } from 'react';
import Modal from '../frame/Modal.jsx';
import { errorMessage, errorText } from '../frame/errorText.js';
import { toast } from '../frame/notices.js';
import { connectivityMonitor as defaultMonitor } from '../services/connectivityMonitor.js';
import { deploymentApi as defaultDeploymentApi } from '../deployment/deploymentApi.js';
import { PinInput, collectionSession as defaultSession } from '../collection/index.js';
import { UpdateModal, updateService as defaultUpdateService } from '../updater/index.js';
import { FALLBACK_STATION_LABEL, cutLabel, labelLength } from '../frame/stationLabel.js';
import TerminalResetModal from './TerminalResetModal.jsx';
import './terminal.css';

export function pinProblem(pin, confirm) {
  if (!/^\d{4}$/.test(pin)) return 'PIN must consist of exactly 4 numeric digits.';
  if (pin !== confirm) return 'PIN entries do not match. Please ensure both fields are identical.';
  return null;
}

/** The administrator's `settings` tab: name, diagnostics, about, updates, collection PIN, reset. */
export default function SettingsPanel({
  config,
  terminalIdentity,
  isOnline,
  totalAttempts = 0,
  totalStudents = 0,
  totalExams = 0,
  onSaveConfig,
  adminId,
  adminRole = 'admin',
  onNavigateTab,
  onTerminalReset,
  monitor = defaultMonitor,
  deployments = defaultDeploymentApi,
  session = defaultSession,
  updater = defaultUpdateService,
  notify = toast,
}) {
  const [label, setLabel] = useState(() => cutLabel(terminalIdentity?.terminal_label || config?.device_label || FALLBACK_STATION_LABEL));
  const [deployment, setDeployment] = useState(null);
  const [saveMessage, setSaveMessage] = useState(null);
  const [showReset, setShowReset] = useState(false);
  const [net, setNet] = useState(() => monitor.getState());
  const [savingLabel, setSavingLabel] = useState(false);
  const [update, setUpdate] = useState(null);
  const [showUpdate, setShowUpdate] = useState(false);
  const [checking, setChecking] = useState(false);
  const [pinConfigured, setPinConfigured] = useState(null);
  const [showPin, setShowPin] = useState(false);
  const [pin, setPin] = useState('');
  const [pinConfirm, setPinConfirm] = useState('');
  const [pinError, setPinError] = useState(null);
  const [pinSaving, setPinSaving] = useState(false);
  const messageTimer = useRef(null);
  const isAdmin = String(adminRole ?? '').toLowerCase() === 'admin';

  useEffect(() => () => clearTimeout(messageTimer.current), []);
  useEffect(() => {
    let live = true;
    deployments.getCurrentDeployment().then((d) => live && setDeployment(d ?? null), () => {});
    if (terminalIdentity?.terminal_label) setLabel(cutLabel(terminalIdentity.terminal_label));
    const unsubscribe = monitor.subscribe((state) => live && setNet(state));
    session.isPinConfigured().then((v) => live && setPinConfigured(v === true), () => live && setPinConfigured(false));
    return () => {
      live = false;
      unsubscribe?.();
    };
  }, [terminalIdentity, deployments, monitor, session]);

  const uuid = terminalIdentity?.terminal_uuid || config?.device_identifier || '';
  const shownName = terminalIdentity?.terminal_label || config?.device_label || FALLBACK_STATION_LABEL;

  function flash(text, ms, failed = false) {
    setSaveMessage({ text, failed });
    clearTimeout(messageTimer.current);
    messageTimer.current = setTimeout(() => setSaveMessage(null), ms);
  }

  async function saveLabel(event) {
    event.preventDefault();
    setSavingLabel(true);
    try {
      await onSaveConfig({ ...config, device_label: label.trim() });
      flash('Workstation label updated successfully.', 3000);
    } catch (error) {
      flash(errorText(error, 'Failed to update workstation label.'), 4000, true);
    } finally {
      setSavingLabel(false);
    }
  }

  async function checkUpdates() {
    setChecking(true);
    notify.info('Checking for application updates...');
    try {
      const result = await updater.checkForUpdates({ silent: false, serverUrl: net?.serverUrl });
      if (result.update_available) {
        setUpdate(result);
        setShowUpdate(true);
      } else if (result.success) {
        notify.success(`Tavrin CBT Client is up to date (v${result.current_version}).`);
      } else {
        notify.warning(result.message || 'Update server currently unreachable. Continuing in offline mode.');
      }
    } catch (error) {
      notify.error(errorMessage(error, 'Failed to check for updates.'));
    } finally {
      setChecking(false);
    }
  }

  function openPin() {
    setPinError(null);
    setPin('');
    setPinConfirm('');
    setShowPin(true);
  }

  async function savePin(event) {
    event.preventDefault();
    setPinError(null);
    const problem = pinProblem(pin, pinConfirm);
    if (problem) {
      setPinError(problem);
      return;
    }
    setPinSaving(true);
    try {
      if ((await session.setPin(pin)) === true) {
        setPinConfigured(true);
        setShowPin(false);
        setPin('');
        setPinConfirm('');
        notify.success('Results Collection PIN configured successfully.');
      } else {
        setPinError('Failed to save PIN to secure local verifier.');
      }
    } catch (error) {
      setPinError(errorMessage(error, 'Failed to update collection PIN.'));
    } finally {
      setPinSaving(false);
    }
  }

  const tile = (title, value, sub) => (
    <div className="term-tile">
      <div className="term-help">{title}</div>
      <strong>{value}</strong>
      <div className="term-help">{sub}</div>
    </div>
  );

  return (
    <div className="term-page">
      <div>
        <h2>System Settings &amp; About</h2>
        <p className="term-help">Workstation configuration, server endpoints, and local storage diagnostics.</p>
        {saveMessage && (
          <div role={saveMessage.failed ? 'alert' : 'status'} className={`term-msg ${saveMessage.failed ? 'fail' : 'ok'}`}>{saveMessage.text}</div>
        )}
      </div>

      <form className="term-card" onSubmit={saveLabel}>
        <div className="term-row">
          <div style={{ flex: 1 }}>
            <h3>Workstation Identity &amp; Cloud Connectivity</h3>
            <p className="term-help">Physical computer identity and pre-configured Tavrin cloud network status.</p>
          </div>
          <span className={`term-pill${isOnline ? ' on' : ''}`}>{isOnline ? 'Tavrin Cloud Online' : 'Offline Local Mode'}</span>
        </div>
        <div className="term-field">
          <label htmlFor="settings-label-input">
            COMPUTER / TERMINAL LABEL * <span className="term-help">{labelLength(label)}/32</span>
          </label>
          <input
            id="settings-label-input"
            type="text"
            required
            placeholder="e.g., Computer Lab 1 - PC 05"
            value={label}
            onChange={(e) => setLabel(cutLabel(e.target.value))}
          />
          <span className="term-help">Identifies this physical machine in exam logs, invigilator monitors, and attendance records (max 32 characters).</span>
        </div>
        <div className="term-field">
          <span className="term-help">TERMINAL UUID (PERSISTENT)</span>
          <span className="term-mono">{uuid || 'Generating...'}</span>
        </div>
        <div className="term-field">
          <span className="term-help">CENTRAL SERVICE</span>
          <span>Tavrin CBT Cloud API (Pre-configured)</span>
        </div>
        <button type="submit" className="btn-primary" disabled={savingLabel}>
          {savingLabel ? 'Saving...' : 'Save Computer Name'}
        </button>
      </form>

      <section className="term-card">
        <div className="term-row">
          <h3 style={{ flex: 1 }}>Network &amp; Connectivity Diagnostics</h3>
          <button type="button" className="btn-outline btn-size-sm" onClick={() => monitor.checkNow()}>
            ⚡ Probe Connection Now
          </button>
        </div>
        <div className="term-tiles">
          {tile('NETWORK INTERFACE', net?.isNetworkConnected ? 'Connected' : 'Disconnected', 'Wi-Fi / Ethernet')}
          {tile('INTERNET REACHABLE', net?.isInternetAvailable ? 'Available' : 'Unreachable', 'Public Gateway')}
          {tile('TAVRIN CLOUD SERVER', net?.isServerReachable ? 'Reachable' : 'Unreachable', net?.latencyMs > 0 ? `${net.latencyMs}ms roundtrip` : 'No latency')}
          {tile('EFFECTIVE STATUS', net?.isOnline ? 'Online' : 'Offline', 'Header & Sync State')}
        </div>
        <p className="term-help">
          Configured Server Endpoint: <span className="term-mono">{net?.serverUrl}</span>
        </p>
        {net?.errorMessage && <p className="term-help">Diagnostic Notice: {net.errorMessage}</p>}
        {net?.lastCheckedAt && <p className="term-help">Last verified: {new Date(net.lastCheckedAt).toLocaleTimeString()}</p>}
      </section>

      <section className="term-card">
        <h3>Local Database &amp; Cache Diagnostics</h3>
        <div className="term-tiles">
          {tile('LOCAL STORAGE', 'Operational & Healthy', 'Non-destructive mode')}
          {tile('EXAM ATTEMPTS CACHED', `${totalAttempts} Records`, 'Preserved across imports')}
          {tile('ROSTER CANDIDATES', `${totalStudents} Students`, `Across ${totalExams} examinations`)}
        </div>
      </section>

      <section className="term-card">
        <h3>About Tavrin CBT Client</h3>
        <dl className="term-help">
          <div>Application Version: 1.0.0 (Linux Production)</div>
          <div>Package Format Version: Format 1</div>
          <div>Active Deployment Version: {deployment ? `v${deployment.deployment_version}` : 'v1 (Initial)'}</div>
          <div>Terminal Identifier: {uuid || '—'}</div>
          <div>Terminal Name: {shownName}</div>
          <div>Platform: Linux Desktop (Offline-First)</div>
        </dl>
        <div className="term-row">
          <span>Installed Version: v{updater.getInstalledVersion()}</span>
          <button type="button" className="btn-outline btn-size-sm" disabled={checking} onClick={checkUpdates}>
            {checking ? 'Checking...' : 'Check for Updates'}
          </button>
        </div>
      </section>

      {isAdmin && (
        <section className="term-card">
          <div className="term-row">
            <h3 style={{ flex: 1 }}>Results Collection PIN</h3>
            {pinConfigured !== null && <span className={`term-pill${pinConfigured ? ' on' : ''}`}>{pinConfigured ? '✓ Configured' : '✕ Not Configured'}</span>}
          </div>
          <p className="term-help">
            A 4-digit numeric PIN allows staff to discreetly collect and export completed examination submissions to a USB drive directly from the login screen
            without signing in to a Tavrin account on every computer.
          </p>
          <p className="term-help">
            {pinConfigured
              ? 'PIN is active on this computer. Recommended: Configure the same PIN across all CBT exam terminals.'
              : 'Unauthenticated offline collection is currently disabled on this computer until a 4-digit PIN is configured.'}
          </p>
          <button type="button" className={pinConfigured ? 'btn-outline' : 'btn-primary'} onClick={openPin}>
            {pinConfigured ? 'Change Collection PIN' : 'Configure Collection PIN'}
          </button>
        </section>
      )}

      {isAdmin && (
        <section className="term-card danger">
          <h3>⚠️ Danger Zone</h3>
          <h4>Reset Terminal</h4>
          <p className="term-help">Permanently remove all school data and terminal configuration from this computer and return it to the Tavrin first-time setup state.</p>
          <p className="term-help">This does not delete your school&apos;s data from the Tavrin server.</p>
          <button type="button" className="btn-danger" onClick={() => setShowReset(true)}>
            Reset Terminal
          </button>
        </section>
      )}

      {showPin && (
        <Modal label={pinConfigured ? 'Change Results Collection PIN' : 'Set Results Collection PIN'} as="form" onSubmit={savePin} onClose={() => !pinSaving && setShowPin(false)} className="modal-content">
          <div aria-hidden="true">🔒</div>
          <h3>{pinConfigured ? 'Change Results Collection PIN' : 'Set Results Collection PIN'}</h3>
          <div className="term-help">4-digit administrator PIN, stored on this computer as a salted hash</div>
          <p className="term-help">
            Enter a 4-digit numeric code. This PIN will be salted and hashed locally in SQLite. It is never exposed in exports, logs, or network transmissions.
          </p>
          {pinError && (
            <div role="alert" className="term-msg fail">
              ⚠ {pinError}
            </div>
          )}
          <div className="term-field">
            <span>Enter 4-Digit PIN</span>
            <PinInput value={pin} onChange={setPin} disabled={pinSaving} autoFocus idPrefix="new-pin" hasError={Boolean(pinError)} />
          </div>
          <div className="term-field">
            <span>Confirm 4-Digit PIN</span>
            <PinInput value={pinConfirm} onChange={setPinConfirm} disabled={pinSaving} idPrefix="confirm-pin" hasError={Boolean(pinError)} />
          </div>
          <div className="reset-footer">
            <button type="button" className="btn-secondary" disabled={pinSaving} onClick={() => setShowPin(false)}>
              Cancel
            </button>
            <button type="submit" className="btn-primary" disabled={pinSaving || pin.length !== 4 || pinConfirm.length !== 4}>
              {pinSaving ? 'Saving PIN...' : 'Save Collection PIN'}
            </button>
          </div>
        </Modal>
      )}

      {showReset && (
        <TerminalResetModal
          isOpen
          onClose={() => setShowReset(false)}
          adminId={adminId || 0}
          adminRole={adminRole || 'admin'}
          onNavigateTab={onNavigateTab}
          onResetSuccess={() => {
            setShowReset(false);
            onTerminalReset?.();
          }}
        />
      )}

      {update && <UpdateModal update={update} isOpen={showUpdate} onClose={() => setShowUpdate(false)} />}
    </div>
  );
}

/**
 * The workspace's configuration save: the rename runs alongside (its refusal of an empty
 * label is only logged, the configuration still keeps what was typed), then the row is saved.
 */
export function makeSaveConfig(onSaveDeviceLabel, invoke) {
  return async (nextConfig) => {
    Promise.resolve()
      .then(() => onSaveDeviceLabel?.(nextConfig.device_label))
      .catch((error) => console.error('Failed to rename terminal:', error));
    await invoke('db_save_config', { configJson: JSON.stringify(nextConfig) });
  };
}
