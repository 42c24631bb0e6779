import { useEffect, useRef, useState } from 'react';
import ActionButton from '../frame/ActionButton.jsx';
import PasswordField from '../frame/PasswordField.jsx';
import ZipPasswordDialog from '../deployment/ZipPasswordDialog.jsx';
import CachedImage from '../frame/CachedImage.jsx';
import { errorText } from '../frame/errorText.js';
import { getApiBaseUrl, toLogoPath } from '../frame/serverAddress.js';
import { PRODUCT_TITLE } from '../frame/schoolData.js';
import { fileExtension, schoolInitials, screenBinding, showsInitials } from './loginScreenLogic.js';
import { HelpCenterModal } from '../help/index.js';
import CollectionPinModal from '../collection/CollectionPinModal.jsx';
import { isCollectionShortcut, registerLogoClick } from '../collection/collectionLogic.js';
import './LoginScreen.css';

const UNSUPPORTED = 'Unsupported file format. Please upload a .zip or .json package.';
const READ_FAILED = 'The selected file could not be read.';
const IMPORT_FAILED = 'The school data package could not be imported.';

function Notice({ kind, icon, children }) {
  return (
    <div className={`welcome-notice ${kind}`} role={kind === 'danger' ? 'alert' : 'status'}>
      <span aria-hidden="true">{icon}</span>
      <div>{children}</div>
    </div>
  );
}

export default function LoginScreen({
  isOnline, hasLocalData, schoolData, terminalIdentity, onLogin, onImportLocalData, onImportZipLocalData,
  onOpenOfflineCollection, integrityError,
}) {
  const [identifier, setIdentifier] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [success, setSuccess] = useState(null);
  const [helpOpen, setHelpOpen] = useState(false);
  const [zipFile, setZipFile] = useState(null);
  const fileInput = useRef(null);
  const [pinOpen, setPinOpen] = useState(false);
  const logoClicks = useRef({ count: 0, firstClickAt: 0 });

  // The hidden collection entry: no visible control, only the logo clicks and the keys.
  useEffect(() => {
    const onKey = (event) => {
      if (!isCollectionShortcut(event)) return;
      event.preventDefault();
      setPinOpen(true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const handleLogoClick = () => {
    const { tracker, open } = registerLogoClick(logoClicks.current, Date.now());
    logoClicks.current = tracker;
    if (open) setPinOpen(true);
  };

  // A failure seen while the server could not be reached is stale once it answers again.
  const wasOnline = useRef(isOnline);
  useEffect(() => {
    if (isOnline && !wasOnline.current) setError(null);
    wasOnline.current = isOnline;
  }, [isOnline]);

  const school = schoolData?.school;
  const { bound, uninitialised } = screenBinding(hasLocalData, schoolData);

  const submit = async (event) => {
    event.preventDefault();
    if (identifier.trim() === '' || password === '') {
      setError('Please fill in both your identifier and password.');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const result = await onLogin(identifier.trim(), password);
      if (result && result.success === false) setError(result.message);
    } catch (err) {
      setError(errorText(err, 'An unexpected login error occurred.'));
    } finally {
      setBusy(false);
    }
  };

  const handlePackageFile = async (event) => {
    const input = event.target;
    const file = input.files?.[0];
    if (!file) return;
    setError(null);
    setSuccess(null);
    try {
      const ext = fileExtension(file.name);
      if (ext === 'zip') {
        setZipFile(file);
      } else if (ext === 'json') {
        let text;
        try {
          text = await file.text();
        } catch (err) {
          setError(`${READ_FAILED} ${errorText(err)}`.trim());
          return;
        }
        let parses = true;
        try {
          JSON.parse(text);
        } catch {
          parses = false;
        }
        if (!parses) {
          setError('Invalid JSON file format. Please import an authoritative CBT deployment payload.');
        } else {
          const result = await onImportLocalData(text);
          if (result?.success) setSuccess('School data package imported successfully! You can now log in offline.');
          else setError(result?.message || IMPORT_FAILED);
        }
      } else {
        setError(UNSUPPORTED);
      }
    } catch (err) {
      setError(errorText(err, IMPORT_FAILED));
    } finally {
      input.value = '';
    }
  };

  const initialsBadge = showsInitials(schoolData)
    ? <div className="welcome-initials" aria-hidden="true">{schoolInitials(school.name)}</div>
    : <img src="/app-icon.png" alt={PRODUCT_TITLE} width={76} height={76} style={{ borderRadius: 18 }} />;

  return (
    <div className="welcome-screen-root">
      <div className="welcome-card-shell">
        <section className="welcome-left-pane">
          <div className="welcome-top-row">
            {isOnline ? (
              <span className="status-badge online" title="Workstation is connected to Tavrin Cloud server">
                <span className="status-dot" />Tavrin Cloud Online
              </span>
            ) : (
              <span className="status-badge offline" title="Workstation is running in offline mode using local storage">
                <span className="status-dot" />Offline Mode
              </span>
            )}
            {terminalIdentity && (
              <span className="welcome-terminal-pill" title={`Workstation: ${terminalIdentity.terminal_label}`}>
                <span aria-hidden="true">💻</span><span className="name">{terminalIdentity.terminal_label}</span>
              </span>
            )}
            <button type="button" className="welcome-help-btn" title="Open Operational Help Guide & Invigilator Handbook" onClick={() => setHelpOpen(true)}>
              <span aria-hidden="true">📖</span> Help &amp; Handbook
            </button>
          </div>

          <div>
            <div className="welcome-logo-area" title={PRODUCT_TITLE} onClick={handleLogoClick}>
              {bound ? (
                <CachedImage
                  imagePath={toLogoPath(school.logo)}
                  serverUrl={getApiBaseUrl()}
                  alt={school.name}
                  style={{ width: 72, height: 72, borderRadius: 16, objectFit: 'cover' }}
                  fallbackContent={initialsBadge}
                />
              ) : initialsBadge}
            </div>
            {bound ? (
              <>
                <h1 style={{ margin: '14px 0 4px', fontSize: 26, color: '#fff' }}>{school.name}</h1>
                {school.motto ? <p style={{ margin: 0, fontStyle: 'italic' }}>&quot;{school.motto}&quot;</p> : null}
              </>
            ) : (
              <>
                <h1 style={{ margin: '14px 0 4px', fontSize: 26, color: '#fff' }}>Tavrin CBT Client</h1>
                <p style={{ margin: 0 }}>Universal Secure Examination Workstation</p>
              </>
            )}
          </div>

          <div className="welcome-rules">
            {bound ? (
              <>
                <strong>Candidate Examination Rules</strong>
                <ul>
                  <li>Enter your assigned <strong>Roll Number</strong> and <strong>Password</strong>.</li>
                  <li>Fullscreen mode is enforced throughout the examination.</li>
                  <li>All question answers are automatically saved locally.</li>
                  <li>Raising your hand notifies the invigilator for assistance.</li>
                </ul>
              </>
            ) : (
              <>
                <strong>Workstation Setup &amp; Activation</strong>
                <ul>
                  <li><strong>Online Sign In:</strong> Log in with any registered school account to automatically download and attach CBT data.</li>
                  <li><strong>Offline USB Import:</strong> Click <strong>Offline USB Import</strong> below to initialize from a USB flash drive.</li>
                  <li><strong>Universal Client:</strong> Can be set up for any school or exam center without reconfiguration.</li>
                </ul>
              </>
            )}
          </div>

          <div className="welcome-left-footer">
            <span>Tavrin CBT Client v1.0.0</span>
            <span><span aria-hidden="true">💾</span> Local Storage</span>
          </div>
        </section>

        <section className="welcome-right-pane">
          {bound ? (
            <div>
              <h2 style={{ margin: 0 }}>Sign In to Exam Workstation</h2>
              <p style={{ margin: '4px 0 0', color: '#64748b' }}>Enter your credentials to access {school.name}.</p>
            </div>
          ) : (
            <div>
              <h2 style={{ margin: 0 }}>Workstation Sign In</h2>
              <p style={{ margin: '4px 0 0', color: '#64748b' }}>Enter your credentials to sign in and activate this workstation.</p>
            </div>
          )}

          {uninitialised && !isOnline && (
            <Notice kind="warning" icon="⚠"><strong>Workstation Offline &amp; Uninitialized:</strong> An internet connection is required for online login, or you can click <strong>Offline USB Import</strong> below to load your school package from a USB drive.</Notice>
          )}
          {uninitialised && isOnline && (
            <Notice kind="info" icon="ℹ"><strong>Universal Ready:</strong> Sign in with any active school account. The client will automatically attach your school and synchronize your exams.</Notice>
          )}
          {bound && !isOnline && (
            <Notice kind="info" icon="⚡"><strong>Offline Local Mode:</strong> Authenticating locally against pre-synchronized records for <strong>{school.name}</strong>.</Notice>
          )}
          {integrityError && <Notice kind="danger" icon="⚠">{integrityError}</Notice>}
          {error && <Notice kind="danger" icon="⚠">{error}</Notice>}
          {success && (
            <Notice kind="success" icon="✓"><strong>Package Imported Successfully</strong><div>{success}</div></Notice>
          )}

          <form onSubmit={submit} style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
            <div className="welcome-field">
              <label htmlFor="identifier">Candidate Roll Number, Email, or Phone</label>
              <input
                id="identifier"
                type="text"
                autoFocus
                autoComplete="off"
                disabled={busy}
                value={identifier}
                placeholder="e.g. STD/2026/001, admin@school.edu.ng, or 080..."
                onChange={(e) => setIdentifier(e.target.value)}
              />
              <div className="hint">Candidates enter their Roll Number or Email; staff enter their registered Email or Phone.</div>
            </div>
            <div className="welcome-field">
              <label htmlFor="password">Password</label>
              <PasswordField
                id="password"
                autoComplete="current-password"
                disabled={busy}
                value={password}
                placeholder="Enter your password"
                onChange={(e) => setPassword(e.target.value)}
              />
            </div>
            <ActionButton
              type="submit"
              className="btn-welcome-submit"
              loading={busy}
              loadingLabel={isOnline ? 'Connecting to Tavrin Cloud...' : 'Verifying offline credentials...'}
              icon="➜"
            >
              Sign In
            </ActionButton>
          </form>

          <div className="usb-import-card">
            <span aria-hidden="true" style={{ fontSize: 24 }}>💾</span>
            <div>
              <div className="title">Offline USB Import</div>
              <div className="desc">
                {bound ? `Update exams & roster for ${school.name} via USB (.zip/.json)` : 'Initiate this workstation offline from a USB flash drive (.zip/.json)'}
              </div>
            </div>
            <button
              type="button"
              className="btn-secondary"
              title="Import deployment package from USB flash drive"
              disabled={busy}
              onClick={() => fileInput.current?.click()}
            >
              {bound ? 'Update via USB' : 'Import Package'}
            </button>
            <input
              ref={fileInput}
              type="file"
              accept=".zip,.json"
              data-testid="package-file-input"
              style={{ display: 'none' }}
              onChange={handlePackageFile}
            />
          </div>

          <div className="welcome-right-footer">
            <span><span aria-hidden="true">🔒</span> Secure Offline Examination Engine</span>
            <button type="button" className="welcome-link-btn" onClick={() => setHelpOpen(true)}>Handbook →</button>
          </div>
        </section>
      </div>
      {zipFile && (
        <ZipPasswordDialog
          file={zipFile}
          busy={busy}
          setBusy={setBusy}
          onImport={onImportZipLocalData}
          onCancel={() => setZipFile(null)}
          onImported={() => {
            setSuccess('School package and candidate photos decrypted and imported successfully! You can now log in offline.');
            setZipFile(null);
          }}
        />
      )}
      <HelpCenterModal isOpen={helpOpen} onClose={() => setHelpOpen(false)} />
      <CollectionPinModal
        isOpen={pinOpen}
        onClose={() => setPinOpen(false)}
        onSuccess={() => {
          setPinOpen(false);
          onOpenOfflineCollection?.();
        }}
      />
    </div>
  );
}
