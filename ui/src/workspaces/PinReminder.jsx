import { useEffect, useRef, useState } from 'react';
import Modal from '../frame/Modal.jsx';
import { errorMessage } from '../frame/errorText.js';
import { toast } from '../frame/notices.js';
import { PIN_REMINDER_KEY, pinDigits, reminderPinError } from './adminLogic.js';

function dismissedThisSession() {
  try {
    return Boolean(sessionStorage.getItem(PIN_REMINDER_KEY));
  } catch {
    return false;
  }
}

/**
 * Reminds an administrator to set the collection PIN. `collectionSession`
 * answers isPinConfigured() and setPin(pin); without it nothing is shown.
 */
export default function PinReminder({ collectionSession }) {
  const [open, setOpen] = useState(false);
  const [pin, setPin] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState(null);
  const [saving, setSaving] = useState(false);
  const firstField = useRef(null);

  useEffect(() => {
    if (!collectionSession || dismissedThisSession()) return undefined;
    let shown = true;
    Promise.resolve()
      .then(() => collectionSession.isPinConfigured())
      .then((configured) => {
        if (configured === false && shown) setOpen(true);
      })
      .catch((err) => console.error('Failed to check collection PIN status:', err));
    return () => {
      shown = false;
    };
  }, [collectionSession]);

  useEffect(() => {
    if (open) firstField.current?.focus();
  }, [open]);

  if (!open) return null;

  function dismiss() {
    try {
      sessionStorage.setItem(PIN_REMINDER_KEY, '1');
    } catch {
      // without session storage the reminder simply returns at the next sign-in
    }
    setOpen(false);
  }

  async function save(event) {
    event.preventDefault();
    setError(null);
    const problem = reminderPinError(pin, confirmation);
    if (problem) {
      setError(problem);
      return;
    }
    setSaving(true);
    try {
      const stored = await collectionSession.setPin(pin.trim());
      if (stored === true) {
        toast.success('Results Collection PIN configured successfully! Staff can now collect exam results via USB.');
        setOpen(false);
        setPin('');
        setConfirmation('');
      } else {
        setError('Failed to save PIN to secure local verifier.');
      }
    } catch (err) {
      setError(errorMessage(err, 'Failed to set collection PIN.'));
    } finally {
      setSaving(false);
    }
  }

  return (
    <Modal
      as="form"
      label="Configure Results Collection PIN"
      onClose={dismiss}
      initialFocus={firstField}
      overlayClassName="ws-sheet-overlay"
      className="ws-sheet"
      style={{ width: 'min(520px, 100%)' }}
      onSubmit={save}
    >
        <div className="ws-sheet-head light">
          <div>
            <div style={{ fontSize: '1.6rem' }}>🔐</div>
            <h2 style={{ fontSize: '1.1rem' }}>Configure Results Collection PIN</h2>
            <div className="ws-small">Security Setup for Offline USB Results Export</div>
          </div>
          <button type="button" className="ws-close" title="Dismiss" onClick={dismiss}>
            ✕
          </button>
        </div>
        <div className="ws-sheet-body">
          <p style={{ fontSize: '.88rem' }}>
            <strong>Welcome Administrator!</strong> No 4-digit Collection PIN is currently configured on this computer.
            <br />
            <br />
            A Collection PIN allows teachers and invigilators to export completed student exams directly to a USB drive
            from the welcome screen without typing your admin password on every workstation.
          </p>
          {error && <div className="ws-error">{error}</div>}
          <label>
            New 4-Digit Collection PIN:
            <input
              ref={firstField}
              type="password"
              inputMode="numeric"
              className="ws-pin-field"
              placeholder="1234"
              value={pin}
              onChange={(event) => setPin(pinDigits(event.target.value))}
            />
          </label>
          <label>
            Confirm 4-Digit PIN:
            <input
              type="password"
              inputMode="numeric"
              className="ws-pin-field"
              placeholder="1234"
              value={confirmation}
              onChange={(event) => setConfirmation(pinDigits(event.target.value))}
            />
          </label>
        </div>
        <div className="ws-sheet-foot">
          <button type="button" className="btn-secondary" disabled={saving} onClick={dismiss}>
            Remind Me Later
          </button>
          <button type="submit" className="btn-primary" disabled={saving || pin.length < 4 || confirmation.length < 4}>
            {saving ? 'Saving...' : 'Save & Activate PIN'}
          </button>
        </div>
    </Modal>
  );
}
