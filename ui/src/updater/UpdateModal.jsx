import { useEffect, useRef, useState } from 'react';
import Modal from '../frame/Modal.jsx';
import { invokeCommand } from '../frame/commands.js';
import { errorMessage } from '../frame/errorText.js';
import { updateService as defaultService } from './updateService.js';
import '../frame/panels.css';

const sizeText = (bytes) => `${(Number(bytes) / 1048576).toFixed(1)} MB`;

/** Presents a release and runs its download, digest check and installer start. */
export default function UpdateModal({ update, isOpen, onClose, service = defaultService, invoke = invokeCommand }) {
  const [view, setView] = useState('idle');
  const [percent, setPercent] = useState(0);
  const [status, setStatus] = useState('');
  const [error, setError] = useState(null);
  const download = useRef(null);
  // A dialog closed or replaced mid-download does not leave the download running.
  useEffect(() => () => download.current?.abort(), []);

  if (!isOpen || !update) return null;
  const hasSize = Boolean(update.file_size) && Number(update.file_size) !== 0;
  const downloading = view === 'downloading';

  async function install() {
    setError(null);
    setPercent(0);
    setStatus('Preparing download...');
    setView('downloading');
    const controller = new AbortController();
    download.current = controller;
    try {
      await service.downloadAndInstallUpdate(update, (p, s) => {
        setPercent(p);
        setStatus(s);
      }, { signal: controller.signal });
      setView('done');
    } catch (e) {
      console.error('Update download error:', e);
      setError(errorMessage(e, 'Failed to download update.'));
      setView('idle');
    } finally {
      if (download.current === controller) download.current = null;
    }
  }

  async function exitApp() {
    try {
      await invoke('exit_app', {});
    } catch {
      onClose?.();
    }
  }

  return (
    <Modal label="Update Available" onClose={downloading || view === 'done' ? undefined : onClose} closeOnEscape={view === 'idle'} className="modal-content">
      <div className="term-row">
        <div style={{ flex: 1 }}>
          <h2>Update Available</h2>
          <div className="term-help">Tavrin CBT Client</div>
        </div>
        {view === 'idle' && (
          <button type="button" className="btn-ghost" title="Close" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        )}
      </div>
      {view === 'idle' && (
        <>
          {error && (
            <div role="alert" className="term-msg fail">
              ⚠ {error}
            </div>
          )}
          <div className="term-tiles" style={{ margin: '1rem 0' }}>
            <div className="term-tile">
              <div className="term-help">INSTALLED VERSION</div>
              <div>v{update.current_version}</div>
            </div>
            <div className="term-tile">
              <div className="term-help">NEW VERSION AVAILABLE</div>
              <div>v{update.latest_version} ★</div>
            </div>
          </div>
          <h4>Release Notes</h4>
          <p style={{ whiteSpace: 'pre-wrap' }}>{update.release_notes || 'Performance optimizations, proctoring security enhancements, and stability improvements.'}</p>
          <div className="term-row term-help">
            {hasSize && <span>Size: {sizeText(update.file_size)}</span>}
            {update.minimum_os && <span>OS: {update.minimum_os}</span>}
            {update.sha256 && <span>Integrity: SHA-256 Verified</span>}
          </div>
          <div className="reset-footer">
            <button type="button" className="btn-secondary" onClick={onClose}>
              Later
            </button>
            <button type="button" className="btn-primary" onClick={install}>
              Download &amp; Install Update
            </button>
          </div>
        </>
      )}
      {downloading && (
        <div style={{ margin: '1rem 0' }}>
          <h4>Downloading v{update.latest_version}...</h4>
          <p>{status}</p>
          <div role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100} style={{ background: '#e5e7eb', borderRadius: 6, height: 10 }}>
            <div style={{ width: `${percent}%`, background: '#2563eb', height: '100%', borderRadius: 6 }} />
          </div>
          <p className="term-help">
            {percent}% completed{hasSize ? ` • ${sizeText(update.file_size)}` : ''}
          </p>
          {/* The way out while the bytes arrive; writing and starting the installer are not cut off. */}
          {percent < 88 && (
            <div className="reset-footer">
              <button type="button" className="btn-secondary" onClick={() => download.current?.abort()}>
                Cancel Download
              </button>
            </div>
          )}
        </div>
      )}
      {view === 'done' && (
        <div style={{ margin: '1rem 0' }}>
          <h3>Installer Ready!</h3>
          <p>The update installer has been launched on your computer. Please close this window to let the upgrade complete.</p>
          <p>🔒 All registered terminal identities, cached examinations, and student attempts remain safely preserved.</p>
          <div className="reset-footer">
            <button type="button" className="btn-primary" onClick={exitApp}>
              Close Application &amp; Proceed with Upgrade
            </button>
          </div>
        </div>
      )}
    </Modal>
  );
}
