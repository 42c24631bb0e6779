import Modal from './Modal.jsx';

const OVERLAY_STYLE = { position: 'fixed', inset: 0, background: 'rgba(15, 23, 42, 0.85)', backdropFilter: 'blur(6px)', zIndex: 9999, display: 'flex', alignItems: 'center', justifyContent: 'center' };

export default function SyncOverlay({ isOpen, schoolName, statusText, progressPercent }) {
  if (!isOpen) return null;
  const percent = Number(progressPercent) || 0;
  const filled = Math.min(100, Math.max(5, percent));
  // The bar takes its new length in the same frame as the figure beside it, without a
  // transition: over the blurred backdrop a software-rendered page draws its first frames
  // slowly, and a transition then left the bar near its start while the figure read 100%.
  return (
    <Modal label="Synchronizing CBT Workspace" closeOnEscape={false} overlayClassName="sync-overlay" overlayStyle={OVERLAY_STYLE}
      style={{ width: '100%', maxWidth: 480, background: '#1e293b', borderRadius: 16, padding: 28, color: '#e2e8f0', boxSizing: 'border-box' }}>
      <style>{'@keyframes tavrin-overlay-spin { to { transform: rotate(360deg); } }'}</style>
      <div aria-hidden="true" style={{ fontSize: 32, display: 'inline-block', animation: 'tavrin-overlay-spin 2s linear infinite' }}>⟳</div>
      <h2 style={{ margin: '10px 0 4px', fontSize: 20 }}>Synchronizing CBT Workspace</h2>
      {schoolName ? <div style={{ color: '#a5b4fc', marginBottom: 14 }}>{schoolName}</div> : null}
      <div role="progressbar" aria-label="Synchronization progress" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(percent)}
        style={{ height: 10, background: '#334155', borderRadius: 5, overflow: 'hidden', margin: '14px 0 8px' }}>
        <div className="sync-overlay-fill" style={{ width: `${filled}%`, height: '100%', background: 'linear-gradient(90deg, #6366f1, #22d3ee)' }} />
      </div>
      <div style={{ display: 'flex', justifyContent: 'space-between', gap: 12, fontSize: 13 }}>
        <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{statusText}</span>
        <span>{Math.round(percent)}%</span>
      </div>
      <div style={{ marginTop: 18, fontSize: 12, color: '#94a3b8' }}>
        <span aria-hidden="true">{'\u{1F512}'}</span> Preserving candidate attempts and writing securely to local storage.
      </div>
    </Modal>
  );
}
