export default function SyncOverlay({ isOpen, schoolName, statusText, progressPercent }) {
  if (!isOpen) return null;
  const percent = Number(progressPercent) || 0;
  const width = Math.min(100, Math.max(5, percent));
  return (
    <div role="dialog" aria-modal="true" aria-label="Synchronizing CBT Workspace" style={{ position: 'fixed', inset: 0, background: 'rgba(15, 23, 42, 0.85)', backdropFilter: 'blur(6px)', zIndex: 9999, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
      <style>{'@keyframes tavrin-overlay-spin { to { transform: rotate(360deg); } }'}</style>
      <div style={{ width: '100%', maxWidth: 480, background: '#1e293b', borderRadius: 16, padding: 28, color: '#e2e8f0', boxSizing: 'border-box' }}>
        <div aria-hidden="true" style={{ fontSize: 32, display: 'inline-block', animation: 'tavrin-overlay-spin 2s linear infinite' }}>⟳</div>
        <h2 style={{ margin: '10px 0 4px', fontSize: 20 }}>Synchronizing CBT Workspace</h2>
        {schoolName ? <div style={{ color: '#a5b4fc', marginBottom: 14 }}>{schoolName}</div> : null}
        <div style={{ height: 10, background: '#334155', borderRadius: 5, overflow: 'hidden', margin: '14px 0 8px' }}>
          <div style={{ width: `${width}%`, height: '100%', background: 'linear-gradient(90deg, #6366f1, #22d3ee)', transition: 'width 0.3s' }} />
        </div>
        <div style={{ display: 'flex', justifyContent: 'space-between', gap: 12, fontSize: 13 }}>
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{statusText}</span>
          <span>{Math.round(percent)}%</span>
        </div>
        <div style={{ marginTop: 18, fontSize: 12, color: '#94a3b8' }}>
          <span aria-hidden="true">{'\u{1F512}'}</span> Preserving candidate attempts and writing securely to local storage.
        </div>
      </div>
    </div>
  );
}
