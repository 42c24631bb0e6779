import { useCallback, useEffect, useRef, useState } from 'react';
import Modal from '../frame/Modal.jsx';
import { invokeCommand } from '../frame/commands.js';
import { errorMessage } from '../frame/errorText.js';
import './terminal.css';

const CONFIRMATION = 'RESET';

const REMOVED_ITEMS = [
  'Logged-in users and cached authentication credentials',
  'Local students, staff, classes, and subjects rosters',
  'Downloaded CBT assessments, MCQ questions, and essay questions',
  'Local cached school logos and student profile images',
  'Terminal friendly name and current school hardware association',
  'Local synchronization history and queue records',
  'Downloaded CBT deployment packages and manifests',
];

export function pendingResultsText(report) {
  const queue = Number(report?.pending_queue_count) > 0 ? `, ${report.pending_queue_count} in sync queue` : '';
  return `Unsynchronized Examination Records Detected (${report?.unsynced_unexported_count ?? 0} attempt(s)${queue})`;
}

function titleOf(step, report) {
  switch (step) {
    case 'blocked':
      return report?.has_active_exam ? 'Reset Unavailable' : 'Reset Blocked';
    case 'step1_warning':
      return 'Reset Terminal';
    case 'step2_confirm':
      return 'Final Confirmation';
    case 'resetting':
      return 'Resetting Terminal...';
    case 'error':
      return 'Terminal Reset Error';
    default:
      return 'Verifying Terminal Safety...';
  }
}

/**
 * The guarded two-step reset. Mounted only while open by the settings screen, so every
 * opening starts from a fresh safety check.
 */
export default function TerminalResetModal({ isOpen, onClose, adminId = 0, adminRole = 'admin', onNavigateTab, onResetSuccess, invoke = invokeCommand }) {
  const [step, setStep] = useState('checking');
  const [report, setReport] = useState(null);
  const [confirmText, setConfirmText] = useState('');
  const [error, setError] = useState(null);
  const confirmRef = useRef(null);
  const isAdmin = String(adminRole ?? '').toLowerCase() === 'admin';
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const runCheck = useCallback(async () => {
    setStep('checking');
    setError(null);
    try {
      const answer = await invoke('db_check_reset_safety', {});
      if (!live.current) return;
      setReport(answer);
      setStep(answer?.has_active_exam ? 'blocked' : 'step1_warning');
    } catch (e) {
      console.error('Safety check invocation error:', e);
      if (!live.current) return;
      setError(typeof e === 'string' ? e : 'Failed to verify terminal safety.');
      setStep('error');
    }
  }, [invoke]);

  useEffect(() => {
    if (!isOpen) {
      setStep('checking');
      setConfirmText('');
      setError(null);
      return;
    }
    if (!isAdmin) {
      setStep('blocked');
      return;
    }
    runCheck();
  }, [isOpen, isAdmin, runCheck]);

  useEffect(() => {
    if (step === 'step2_confirm') confirmRef.current?.focus();
  }, [step]);

  if (!isOpen) return null;

  const confirmed = confirmText === CONFIRMATION;
  const busy = step === 'resetting';

  async function doReset() {
    if (!confirmed || !isAdmin) return;
    setStep('resetting');
    setError(null);
    try {
      await invoke('db_reset_terminal', { confirmationPhrase: confirmText, adminId, adminRole });
      onResetSuccess?.();
    } catch (e) {
      console.error('Reset execution failure:', e);
      if (!live.current) return;
      setError(typeof e === 'string' && e !== '' ? e : errorMessage(e, 'Failed to execute terminal reset.'));
      setStep('error');
    }
  }

  const leaveTo = (tab) => {
    onClose?.();
    onNavigateTab?.(tab);
  };

  let body = null;
  let footer = null;
  if (step === 'checking') {
    body = (
      <div className="reset-center">
        <div className="reset-spinner" aria-hidden="true" />
        <p>Scanning local candidate attempts and synchronization queues...</p>
      </div>
    );
  } else if (step === 'blocked') {
    body = !isAdmin ? (
      <div className="reset-alert danger">
        <strong>Unauthorized Action</strong>
        <p>Only authenticated school administrators have permission to perform a terminal reset.</p>
      </div>
    ) : report?.has_active_exam ? (
      <div className="reset-alert danger">
        <strong>Active Examination In Progress</strong>
        <p>
          An examination is currently in progress on this terminal ({report.active_exam_count} candidate session active). Finish or safely exit the
          examination before resetting the terminal.
        </p>
        <p>To prevent accidental loss of ongoing exam papers, terminal resets are strictly prohibited while student sessions remain unfinalized.</p>
      </div>
    ) : null;
    footer = (
      <>
        <button type="button" className="btn-secondary" onClick={onClose}>
          Close
        </button>
        {report?.has_pending_results && onNavigateTab && (
          <>
            <button type="button" className="btn-outline" onClick={() => leaveTo('sync')}>
              🔄 Sync Center
            </button>
            <button type="button" className="btn-outline" onClick={() => leaveTo('export_usb')}>
              💾 Export USB
            </button>
          </>
        )}
      </>
    );
  } else if (step === 'step1_warning') {
    body = (
      <>
        <p>This will permanently remove this terminal&apos;s local Tavrin data and return this computer to the first-time setup state.</p>
        <h4>School-Specific Local Data That Will Be Removed:</h4>
        <ul>
          {REMOVED_ITEMS.map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
        <p>
          <strong>Server Data Safety:</strong> This does not delete your school&apos;s data from the Tavrin server. All assessments, results, and
          records already synchronized remain securely intact in the cloud.
        </p>
        {report?.has_pending_results ? (
          <div className="reset-alert warning">
            <strong>{pendingResultsText(report)}</strong>
            <p>
              If you have already exported these results offline via USB or intentionally wish to discard them, you can proceed. Otherwise, please
              synchronize or export results before continuing.
            </p>
          </div>
        ) : (
          <p>
            <strong>Note:</strong> All local attempts on this terminal have been synchronized or exported.
          </p>
        )}
      </>
    );
    footer = (
      <>
        <button type="button" className="btn-secondary" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="btn-danger" onClick={() => setStep('step2_confirm')}>
          Continue to Reset →
        </button>
      </>
    );
  } else if (step === 'step2_confirm') {
    body = (
      <>
        <p>
          <strong>This is the final step.</strong>
        </p>
        <p>
          Resetting this terminal will remove its local school data and terminal configuration. To confirm, type <strong>RESET</strong> below.
        </p>
        <label htmlFor="reset-confirm-input">Type RESET to confirm *</label>
        <input
          id="reset-confirm-input"
          ref={confirmRef}
          type="text"
          autoComplete="off"
          placeholder="Type RESET"
          value={confirmText}
          onChange={(e) => setConfirmText(e.target.value)}
        />
        {confirmText !== '' && !confirmed && <p className="reset-hint">Exact uppercase &quot;RESET&quot; required.</p>}
      </>
    );
    footer = (
      <>
        <button
          type="button"
          className="btn-secondary"
          onClick={() => {
            setConfirmText('');
            setStep('step1_warning');
          }}
        >
          ← Back
        </button>
        <button type="button" className="btn-secondary" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="btn-danger" disabled={!confirmed} onClick={doReset}>
          Reset Terminal
        </button>
      </>
    );
  } else if (step === 'resetting') {
    body = (
      <div className="reset-center">
        <div className="reset-spinner" aria-hidden="true" />
        <p>
          <strong>Resetting Terminal to Factory State...</strong>
        </p>
        <p>Resetting local storage, workstation cache, and terminal configuration. Please do not close the application.</p>
      </div>
    );
  } else if (step === 'error') {
    body = (
      <div className="reset-alert danger">
        <strong>Terminal Reset Failed</strong>
        <p>{error || 'An unexpected error occurred while resetting local data.'}</p>
      </div>
    );
    footer = (
      <>
        <button type="button" className="btn-secondary" onClick={onClose}>
          Close
        </button>
        <button type="button" className="btn-primary" onClick={runCheck}>
          Retry Safety Check
        </button>
      </>
    );
  }

  return (
    <Modal
      label={titleOf(step, report)}
      onClose={busy ? undefined : onClose}
      closeOnEscape={!busy}
      closeOnBackdrop={!busy}
      className="modal-content reset-modal"
    >
      <div className="reset-head">
        <span className="reset-icon" aria-hidden="true">
          ⚠
        </span>
        <div>
          <h2>{titleOf(step, report)}</h2>
          <div className="reset-sub">Administrator Danger Zone Action</div>
        </div>
        {!busy && (
          <button type="button" className="btn-ghost" title="Close modal" aria-label="Close modal" onClick={onClose}>
            ✕
          </button>
        )}
      </div>
      <div className="reset-body">{body}</div>
      {footer && <div className="reset-footer">{footer}</div>}
    </Modal>
  );
}
