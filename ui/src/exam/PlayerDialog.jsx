// The player's one dialog slot, on the page's shared modal: a new dialog replaces the one
// shown. Its confirm button takes the focus, so Enter and Space press it; the player leaves
// those keys to the dialog.
import { useRef } from 'react';
import Modal from '../frame/Modal.jsx';

const ICONS = { error: '⛔', warning: '⚠️', question: '❓', info: 'ℹ️' };

export default function PlayerDialog({ dialog, sealing, onClose }) {
  if (!dialog) return null;
  // A new key per dialog: the focus moves to the confirm button of each one that replaces another.
  return <DialogBody key={`${dialog.title}|${(dialog.lines ?? [dialog.text]).join('|')}`} dialog={dialog} sealing={sealing} onClose={onClose} />;
}

function DialogBody({ dialog, sealing, onClose }) {
  const confirmRef = useRef(null);
  const lines = dialog.lines ?? (dialog.text ? [dialog.text] : []);
  return (
    <Modal
      role="alertdialog"
      labelledBy="exam-dialog-title"
      overlayClassName="exam-overlay"
      className="exam-dialog"
      initialFocus={confirmRef}
      closeOnEscape={!sealing}
      onClose={() => onClose(dialog.onCancel)}
    >
      <div className={`exam-dialog-icon exam-dialog-icon-${dialog.icon ?? 'info'}`} aria-hidden="true">{dialog.glyph ?? ICONS[dialog.icon] ?? ICONS.info}</div>
      <h2 id="exam-dialog-title">{dialog.title}</h2>
      {lines.map((line) => <p key={line}>{line}</p>)}
      <div className="exam-dialog-actions">
        {dialog.showCancel && (
          <button type="button" className="btn-secondary" onClick={() => onClose(dialog.onCancel)}>
            {dialog.cancelText || 'Cancel'}
          </button>
        )}
        <button type="button" className="btn-primary" ref={confirmRef} disabled={sealing} onClick={() => onClose(dialog.onConfirm)}>
          {sealing ? <><span className="exam-spinner exam-spinner-small" aria-hidden="true" /> Saving...</> : dialog.confirmText || 'Confirm'}
        </button>
      </div>
    </Modal>
  );
}
