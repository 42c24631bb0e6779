import { useEffect, useRef, useState } from 'react';
import Modal from '../frame/Modal.jsx';
import PinInput from './PinInput.jsx';
import { collectionSession as defaultSession } from './collectionSession.js';
import { PIN_LENGTH } from './collectionLogic.js';
import './collection.css';

export const AUTO_VERIFY_DELAY_MS = 50;

/**
 * "Results Collection Access": verifies the collection PIN; on success the collection session
 * has already started when `onSuccess` is called. Renders nothing while closed.
 */
export default function CollectionPinModal({ isOpen, onClose, onSuccess, session = defaultSession }) {
  if (!isOpen) return null;
  return <PinDialog onClose={onClose} onSuccess={onSuccess} session={session} />;
}

// Mounted once per opening, so closing forgets the digits, the error and the countdown.
function PinDialog({ onClose, onSuccess, session }) {
  const [checking, setChecking] = useState(true);
  const [configured, setConfigured] = useState(false);
  const [pin, setPin] = useState('');
  const [error, setError] = useState(null);
  const [verifying, setVerifying] = useState(false);
  const [lockSeconds, setLockSeconds] = useState(0);
  const alive = useRef(true);
  // One verification at a time: the automatic one and a quick Enter on the same four digits
  // must not count as two wrong entries.
  const inFlight = useRef(false);

  useEffect(() => {
    alive.current = true;
    (async () => {
      try {
        const isSet = await session.isPinConfigured();
        if (!alive.current) return;
        setConfigured(isSet);
        if (isSet) {
          const status = await session.getLockoutStatus();
          if (!alive.current) return;
          if (status?.is_locked && status.remaining_lockout_seconds > 0) setLockSeconds(status.remaining_lockout_seconds);
        }
      } catch (err) {
        console.error('Failed to check PIN status:', err);
      } finally {
        if (alive.current) setChecking(false);
      }
    })();
    return () => {
      alive.current = false;
    };
  }, [session]);

  const locked = lockSeconds > 0;
  useEffect(() => {
    if (!locked) return undefined;
    const id = setInterval(() => {
      setLockSeconds((s) => {
        if (s <= 1) {
          setError(null);
          return 0;
        }
        return s - 1;
      });
    }, 1000);
    return () => clearInterval(id);
  }, [locked]);

  async function verify(digits, failureText) {
    if (inFlight.current) return;
    inFlight.current = true;
    setVerifying(true);
    try {
      const outcome = await session.verifyPin(digits);
      if (!alive.current) return;
      setPin('');
      if (outcome?.success) {
        onSuccess?.();
      } else if (outcome?.is_locked) {
        setLockSeconds(outcome.remaining_lockout_seconds);
        setError(outcome.message);
      } else {
        setError(outcome?.message || 'Incorrect PIN. Please try again.');
      }
    } catch (err) {
      console.error('Collection PIN verification failed:', err);
      if (!alive.current) return;
      setPin('');
      setError(failureText);
    } finally {
      inFlight.current = false;
      if (alive.current) setVerifying(false);
    }
  }

  useEffect(() => {
    if (pin.length !== PIN_LENGTH || locked || verifying) return undefined;
    const id = setTimeout(() => verify(pin, 'Verification failed.'), AUTO_VERIFY_DELAY_MS);
    return () => clearTimeout(id);
    // Only a change of the digits starts an automatic verification.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pin]);

  function changeDigits(next) {
    setError(null);
    setPin(next);
  }

  function submit(event) {
    event.preventDefault();
    if (pin.length < PIN_LENGTH) {
      setError('Please enter your four-digit collection PIN.');
      return;
    }
    if (locked || verifying) return;
    verify(pin, 'Verification failed unexpectedly.');
  }

  return (
    <Modal
      label="Results Collection Access"
      onClose={verifying ? undefined : onClose}
      closeOnEscape={!verifying}
      className="collection-modal"
    >
      <div className="collection-modal-head">
        <div>
          <h2>Results Collection Access</h2>
          <div className="collection-modal-sub">Authorized Administrator Verification</div>
        </div>
        <button type="button" className="collection-modal-close" title="Cancel" aria-label="Cancel" disabled={verifying} onClick={onClose}>
          ✕
        </button>
      </div>
      <div className="collection-modal-body">
        {checking ? (
          <div className="collection-checking" role="status">
            <span className="collection-spinner" aria-hidden="true" />
            Checking workstation security status...
          </div>
        ) : !configured ? (
          <div className="collection-warning">
            <h3>PIN Not Configured</h3>
            <p>The offline results collection PIN has not yet been set up on this computer.</p>
            <p>
              Please log into your school administrator account and configure a collection PIN in <strong>Settings</strong>.
            </p>
            <div className="collection-modal-actions">
              <button type="button" className="btn-primary" onClick={onClose}>Return to Login</button>
            </div>
          </div>
        ) : (
          <form onSubmit={submit}>
            <p>Enter the four-digit Results Collection PIN configured for this computer:</p>
            <PinInput
              value={pin}
              onChange={changeDigits}
              idPrefix="login-collection-pin"
              autoFocus={!locked}
              disabled={verifying || locked}
              hasError={Boolean(error) || locked}
            />
            {locked && (
              <div className="collection-lockout" role="alert">
                <div className="collection-lockout-title">⛔ Verification Locked</div>
                <div>
                  Too many incorrect attempts. Please wait <strong>{lockSeconds}s</strong> before trying again.
                </div>
              </div>
            )}
            {!locked && error && <div className="collection-error" role="alert">{error}</div>}
            <div className="collection-modal-actions">
              <button type="button" className="btn-secondary" disabled={verifying} onClick={onClose}>Cancel</button>
              <button type="submit" className="btn-primary" disabled={pin.length < PIN_LENGTH || locked || verifying}>
                {verifying ? 'Verifying...' : 'Authorize Access'}
              </button>
            </div>
          </form>
        )}
      </div>
    </Modal>
  );
}
