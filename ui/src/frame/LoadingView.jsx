export default function LoadingView() {
  return (
    <div style={{ minHeight: '100vh', background: '#0f172a', color: '#cbd5e1', display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 16 }}>
      <style>{'@keyframes tavrin-loading-spin { to { transform: rotate(360deg); } }'}</style>
      <div aria-hidden="true" style={{ width: 36, height: 36, borderRadius: '50%', border: '3px solid #334155', borderTopColor: '#6366f1', animation: 'tavrin-loading-spin 1s linear infinite' }} />
      <div>Initializing Tavrin CBT Terminal...</div>
    </div>
  );
}
