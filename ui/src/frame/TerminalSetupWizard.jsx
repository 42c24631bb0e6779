import { useEffect, useState } from 'react';
import ActionButton from './ActionButton.jsx';
import { LABEL_MAX, cutLabel, labelLength } from './stationLabel.js';

const FAQ = [
  ['What is a Terminal?', 'A terminal is a physical computer running the Tavrin CBT desktop application.'],
  ['What is the Terminal ID?', 'The Terminal ID uniquely identifies this CBT computer within Tavrin across all academic sessions and deployments.'],
  ['Can I use the same deployment package on other computers?', 'Yes. A single deployment package can be installed on multiple CBT terminals. Each terminal keeps its own permanent identity.'],
  ['What happens if I rename the computer in Windows?', 'The Tavrin Terminal ID remains unchanged. The terminal label is separate from the Windows computer name.'],
];

const s = {
  page: { minHeight: '100vh', background: '#0f172a', color: '#e2e8f0', display: 'flex', justifyContent: 'center', alignItems: 'flex-start', padding: '40px 16px', boxSizing: 'border-box' },
  card: { width: '100%', maxWidth: 680, background: '#1e293b', borderRadius: 16, padding: 32, boxShadow: '0 20px 50px rgba(0,0,0,0.4)' },
  pill: { display: 'inline-flex', gap: 6, alignItems: 'center', background: 'rgba(245,158,11,0.15)', color: '#f59e0b', borderRadius: 999, padding: '4px 12px', fontSize: 12, fontWeight: 700, letterSpacing: 0.5 },
  label: { display: 'flex', justifyContent: 'space-between', alignItems: 'center', fontSize: 12, fontWeight: 700, color: '#94a3b8', marginBottom: 6, letterSpacing: 0.5 },
  input: { width: '100%', boxSizing: 'border-box', padding: '10px 12px', borderRadius: 8, border: '1px solid #334155', background: '#0f172a', color: '#f1f5f9', fontSize: 14 },
  hint: { fontSize: 12, color: '#64748b', marginTop: 6 },
  field: { marginBottom: 20 },
  error: { display: 'flex', gap: 8, background: 'rgba(239,68,68,0.12)', border: '1px solid #ef4444', color: '#fca5a5', borderRadius: 8, padding: '10px 12px', marginBottom: 16 },
  box: { background: '#0f172a', border: '1px solid #334155', borderRadius: 12, padding: 16, marginBottom: 16 },
  mono: { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace', wordBreak: 'break-all' },
};

// `identityService` (the root's terminal identity service) makes the UUID and registers it.
export default function TerminalSetupWizard({ identityService, onSetupComplete }) {
  const [step, setStep] = useState('form');
  const [uuid, setUuid] = useState('');
  const [name, setName] = useState('');
  const [location, setLocation] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [copied, setCopied] = useState(false);
  const [identity, setIdentity] = useState(null);

  useEffect(() => {
    setUuid((current) => current || identityService.generateTerminalUuid());
  }, []);

  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = async () => {
    if (!uuid) return;
    try {
      await navigator.clipboard.writeText(uuid);
      setCopied(true);
    } catch (err) {
      console.error('Failed to copy terminal ID:', err);
    }
  };

  const onContinue = (event) => {
    event.preventDefault();
    if (name.trim() === '') {
      setError('Please enter a terminal name (e.g. CBT Computer 01).');
      return;
    }
    setError(null);
    setStep('confirm');
  };

  const register = async () => {
    setBusy(true);
    setError(null);
    try {
      const location2 = location.trim() === '' ? null : location.trim();
      const answered = await identityService.initializeTerminal(name.trim(), location2, uuid);
      setIdentity(answered);
      setStep('ready');
    } catch (err) {
      const message = typeof err === 'string' ? err : err?.message;
      setError(message || 'Failed to save terminal identity to local database.');
      setStep('form');
    } finally {
      setBusy(false);
    }
  };

  const atLimit = labelLength(name) >= LABEL_MAX;

  return (
    <div style={s.page}>
      <div style={s.card}>
        <div style={{ marginBottom: 24 }}>
          <span style={s.pill}><span aria-hidden="true">🖥</span>TAVRIN CBT DESKTOP ECOSYSTEM</span>
          <h1 style={{ fontSize: 26, margin: '14px 0 8px', color: '#f8fafc' }}>Set Up This CBT Computer</h1>
          <p style={{ margin: 0, color: '#94a3b8' }}>This computer needs to be registered as a Tavrin CBT Client terminal before it can be used for offline examinations.</p>
        </div>

        {error && (
          <div role="alert" style={s.error}><span aria-hidden="true">⚠</span><span>{error}</span></div>
        )}

        {step === 'form' && (
          <form onSubmit={onContinue}>
            <div style={s.field}>
              <label htmlFor="terminalUuid" style={s.label}>
                <span>TERMINAL ID (PERMANENT) <span style={{ marginLeft: 6, color: '#38bdf8', fontWeight: 600 }}>Auto-generated</span></span>
              </label>
              <div style={{ display: 'flex', gap: 8 }}>
                <input id="terminalUuid" readOnly value={uuid} style={{ ...s.input, ...s.mono }} />
                <button type="button" className="btn-secondary" onClick={copy} style={{ whiteSpace: 'nowrap', padding: '0 14px', borderRadius: 8 }}>
                  {copied ? 'Copied!' : 'Copy'}
                </button>
              </div>
              <div style={s.hint}>This unique ID identifies this physical computer across all offline deployments and academic sessions.</div>
            </div>
            <div style={s.field}>
              <label htmlFor="terminalName" style={s.label}>
                <span>TERMINAL NAME <span style={{ color: '#ef4444' }}>*</span></span>
                <span style={{ color: atLimit ? '#f59e0b' : '#64748b' }}>{labelLength(name)}/32</span>
              </label>
              <input
                id="terminalName"
                required
                value={name}
                placeholder="e.g. CBT Computer 01, Lab A - PC 04"
                onChange={(e) => setName(cutLabel(e.target.value))}
                style={s.input}
              />
              <div style={s.hint}>A human-readable label to easily recognize this workstation in examination rosters and reports (max 32 characters).</div>
            </div>
            <div style={s.field}>
              <label htmlFor="terminalLocation" style={s.label}>
                <span>LOCATION (OPTIONAL)</span><span>Optional</span>
              </label>
              <input
                id="terminalLocation"
                maxLength={64}
                value={location}
                placeholder="e.g. ICT Lab A, Room 3, Senior Lab"
                onChange={(e) => setLocation(e.target.value)}
                style={s.input}
              />
            </div>
            <ActionButton type="submit" variant="primary" size="lg" icon="→" iconPosition="right" style={{ width: '100%' }}>
              Continue to Review
            </ActionButton>
          </form>
        )}

        {step === 'confirm' && (
          <div>
            <div style={s.box}>
              <h2 style={{ fontSize: 16, marginTop: 0 }}>Confirm Terminal Information</h2>
              <dl style={{ margin: 0 }}>
                <dt style={s.label}>Terminal Name</dt>
                <dd style={{ margin: '0 0 12px', whiteSpace: 'pre' }}>{name}</dd>
                <dt style={s.label}>Location</dt>
                <dd style={{ margin: '0 0 12px', whiteSpace: 'pre' }}>
                  {location === '' ? <span style={{ color: '#64748b' }}>Not specified</span> : location}
                </dd>
                <dt style={s.label}>Permanent Terminal ID</dt>
                <dd style={{ margin: 0, ...s.mono }}>{uuid}</dd>
              </dl>
            </div>
            <p style={{ fontSize: 13, color: '#94a3b8', margin: '0 0 16px' }}>
              <strong>Persistent Binding:</strong> This identity will be stored in local storage and will survive application restarts, offline logins, logouts, and future deployment updates.
            </p>
            <div style={{ display: 'flex', gap: 12 }}>
              <button type="button" className="btn-secondary" disabled={busy} onClick={() => setStep('form')} style={{ flex: 1, borderRadius: 8, padding: '10px 0' }}>
                Edit Information
              </button>
              <ActionButton variant="success" loading={busy} loadingLabel="Registering Computer..." onClick={register} style={{ flex: 2 }}>
                Register This Computer
              </ActionButton>
            </div>
          </div>
        )}

        {step === 'ready' && identity && (
          <div style={{ textAlign: 'center' }}>
            <div aria-hidden="true" style={{ width: 64, height: 64, borderRadius: '50%', background: 'rgba(16,185,129,0.15)', color: '#10b981', fontSize: 32, display: 'flex', alignItems: 'center', justifyContent: 'center', margin: '0 auto 12px' }}>✓</div>
            <h2 style={{ margin: '0 0 6px' }}>Terminal Ready</h2>
            <p style={{ color: '#94a3b8', marginTop: 0 }}>This physical workstation has been successfully configured.</p>
            <div style={{ ...s.box, textAlign: 'left' }}>
              <div><strong>Terminal Name:</strong> {identity.terminal_label}</div>
              <div><strong>Location:</strong> {identity.terminal_location || 'Not specified'}</div>
              <div><strong>Terminal ID:</strong> <span style={s.mono}>{identity.terminal_uuid}</span></div>
            </div>
            <ActionButton variant="primary" size="lg" onClick={() => onSetupComplete?.(identity)} style={{ width: '100%' }}>
              Launch Examination Portal
            </ActionButton>
          </div>
        )}

        <section style={{ marginTop: 32, borderTop: '1px solid #334155', paddingTop: 20 }}>
          <h3 style={{ fontSize: 15, marginTop: 0 }}>Frequently Asked Questions</h3>
          {FAQ.map(([q, a]) => (
            <div key={q} style={{ marginBottom: 12 }}>
              <div style={{ fontWeight: 600, fontSize: 14 }}>{q}</div>
              <div style={{ color: '#94a3b8', fontSize: 13 }}>{a}</div>
            </div>
          ))}
        </section>
      </div>
    </div>
  );
}
