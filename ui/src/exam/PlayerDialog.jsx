// The player's one dialog slot: a new dialog replaces the one shown. Its confirm button takes
// the focus, so Enter and Space press it; the player leaves those keys to the dialog.
import { useEffect, useRef } from 'react';

const ICONS = { error: '⛔', warning: '⚠️', question: '❓', info: 'ℹ️' };

export default function PlayerDialog({ dialog, sealing, onClose }) {
  const confirmRef = useRef(null);
  useEffect(() => {
    if (dialog) confirmRef.current?.focus();
  }, [dialog]);
  if (!dialog) return null;
  const lines = dialog.lines ?? (dialog.text ? [dialog.text] : []);
  return (
    <div className="exam-overlay">
      <div className="exam-dialog" role="alertdialog" aria-modal="true" aria-labelledby="exam-dialog-title">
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
      </div>
    </div>
  );
}
