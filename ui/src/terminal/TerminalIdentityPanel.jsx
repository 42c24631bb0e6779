import { useEffect, useRef, useState } from 'react';
import { terminalIdentityService } from '../services/terminalIdentity.js';
import { errorMessage } from '../frame/errorText.js';
import './terminal.css';

import { cutLabel, labelLength } from '../frame/stationLabel.js';

export function localDateTime(value) {
  if (!value) return '—';
  const date = new Date(String(value).replace(' ', 'T'));
  return Number.isNaN(date.getTime()) ? String(value) : date.toLocaleString();
}

/** The administrator's `terminal` tab: the permanent UUID, the name and the location. */
export default function TerminalIdentityPanel({ terminalIdentity, config, isOnline, onTerminalUpdated, identityService = terminalIdentityService }) {
  const [label, setLabel] = useState(() => cutLabel(terminalIdentity?.terminal_label || config?.device_label || ''));
  const [location, setLocation] = useState(() => terminalIdentity?.terminal_location || '');
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState(null);
  const [copied, setCopied] = useState(false);
  const copyTimer = useRef(null);
  useEffect(() => () => clearTimeout(copyTimer.current), []);

  const uuid = terminalIdentity?.terminal_uuid || config?.device_identifier || '—';

  async function save(event) {
    event.preventDefault();
    const trimmed = label.trim();
    if (trimmed === '') {
      setMessage({ ok: false, text: 'Terminal Name / Label is required.' });
      return;
    }
    setSaving(true);
    setMessage(null);
    try {
      const identity = await identityService.updateTerminal(trimmed, location.trim() || null);
      setMessage({ ok: true, text: 'Terminal identity updated successfully.' });
      onTerminalUpdated?.(identity);
    } catch (error) {
      setMessage({ ok: false, text: errorMessage(error, 'Failed to update terminal identity.') });
    } finally {
      setSaving(false);
    }
  }

  async function copy() {
    if (uuid === '—') return;
    try {
      await navigator.clipboard.writeText(uuid);
      setCopied(true);
      clearTimeout(copyTimer.current);
      copyTimer.current = setTimeout(() => setCopied(false), 2000);
    } catch (error) {
      console.error('Failed to copy terminal UUID:', error);
    }
  }

  return (
    <div className="term-page">
      <div className="term-row">
        <div style={{ flex: 1 }}>
          <h2>Physical Terminal Identity</h2>
          <p className="term-help">Every CBT computer has a persistent, permanent UUID used to attribute examination attempts and queue synchronizations.</p>
        </div>
        <span className={`term-pill${isOnline ? ' on' : ''}`}>{isOnline ? 'Terminal Online' : 'Terminal Offline'}</span>
      </div>
      {message && (
        <div role={message.ok ? 'status' : 'alert'} className={`term-msg ${message.ok ? 'ok' : 'fail'}`}>
          {message.text}
        </div>
      )}
      <section className="term-card">
        <div className="term-row">
          <strong style={{ flex: 1 }}>PERMANENT HARDWARE TERMINAL UUID</strong>
          <button type="button" className="btn-outline btn-size-sm" onClick={copy}>
            {copied ? '✓ Copied!' : '📋 Copy UUID'}
          </button>
        </div>
        <div className="term-mono" data-testid="terminal-uuid">{uuid}</div>
        <p className="term-help">This UUID was generated upon first registration and remains permanently assigned to this workstation.</p>
      </section>
      <form className="term-card" onSubmit={save}>
        <div className="term-field">
          <label htmlFor="terminal-label-input">
            TERMINAL NAME / LABEL * <span className="term-help">{labelLength(label)}/32</span>
          </label>
          <input
            id="terminal-label-input"
            type="text"
            required
            placeholder="e.g. CBT Computer 01"
            value={label}
            onChange={(e) => setLabel(cutLabel(e.target.value))}
          />
          <span className="term-help">Human-friendly workstation name displayed to invigilators and on cloud sync logs (max 32 characters).</span>
        </div>
        <div className="term-field">
          <label htmlFor="terminal-location-input">PHYSICAL LOCATION (OPTIONAL)</label>
          <input
            id="terminal-location-input"
            type="text"
            placeholder="e.g. ICT Lab A - Row 2 - Desk 04"
            value={location}
            onChange={(e) => setLocation(e.target.value)}
          />
          <span className="term-help">Physical hall, classroom, or desk position to easily locate this workstation during examinations.</span>
        </div>
        <div className="term-tiles">
          <div className="term-tile">
            <div className="term-help">Registered Date</div>
            <div>{localDateTime(terminalIdentity?.registered_at)}</div>
          </div>
          <div className="term-tile">
            <div className="term-help">Last Updated</div>
            <div>{localDateTime(terminalIdentity?.updated_at)}</div>
          </div>
        </div>
        <div className="term-row" style={{ marginTop: '1rem' }}>
          <button type="submit" className="btn-primary" disabled={saving}>
            {saving ? 'Saving...' : 'Save Terminal Details'}
          </button>
        </div>
      </form>
    </div>
  );
}
