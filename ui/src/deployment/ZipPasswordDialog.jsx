import { useRef, useState } from 'react';
import ActionButton from '../frame/ActionButton.jsx';
import { errorText } from '../frame/errorText.js';
import Modal from '../frame/Modal.jsx';
import PasswordField from '../frame/PasswordField.jsx';
import { readFileBytes, transferSteps } from './packageTransfer.js';
import TransferProgress from './TransferProgress.jsx';
import './deployment.css';

/**
 * The sign-in screen's password dialog for a payload archive. The busy flag is the screen's
 * own (shared with sign-in), so it is handed in.
 */
export default function ZipPasswordDialog({ file, busy, setBusy, onImport, onCancel, onImported }) {
  const [password, setPassword] = useState('');
  const [error, setError] = useState(null);
  const [transfer, setTransfer] = useState(null);
  const field = useRef(null);
  // The archive is read once for this dialog's file; a second try with another password sends
  // the same bytes again.
  const read = useRef(null);

  const bytesOf = (chosen) => {
    if (read.current?.file !== chosen) {
      const bytes = readFileBytes(chosen, transferSteps(setTransfer).reading);
      read.current = { file: chosen, bytes };
      // A failed read is tried again on the next submit.
      bytes.catch(() => { if (read.current?.bytes === bytes) read.current = null; });
    }
    return read.current.bytes;
  };

  const submit = async (event) => {
    event.preventDefault();
    if (!file) return;
    if (password === '') {
      setError('Package decryption password is required.');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const bytes = await bytesOf(file);
      const steps = transferSteps(setTransfer);
      steps.sending(0, bytes.byteLength);
      const result = await onImport(bytes, password, { onProgress: steps.sending });
      if (result?.success) onImported();
      else setError(result?.message || 'Failed to decompress and process package archive.');
    } catch (err) {
      setError(errorText(err, 'Failed to decompress and process package archive.'));
    } finally {
      setTransfer(null);
      setBusy(false);
    }
  };

  return (
    <Modal
      as="form"
      labelledBy="zip-dialog-title"
      className="modal-content zip-dialog"
      initialFocus={field}
      closeOnEscape={!busy}
      onClose={onCancel}
      onSubmit={submit}
    >
      <h2 id="zip-dialog-title">ZIP Decryption Password</h2>
      <p>
        The deployment package <strong>{file.name}</strong> is encrypted. Please enter the decryption key generated on
        your admin portal.
      </p>
      {error && (
        <div className="welcome-notice danger" role="alert">
          <span aria-hidden="true">⚠️</span>
          <div>{error}</div>
        </div>
      )}
      <div className="welcome-field">
        <label htmlFor="zipPass">Decryption Password</label>
        <PasswordField
          id="zipPass"
          ref={field}
          autoComplete="off"
          placeholder="Enter deployment password"
          disabled={busy}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </div>
      <TransferProgress transfer={transfer} />
      <div className="zip-dialog-actions">
        <button type="button" className="btn-secondary" disabled={busy} onClick={onCancel}>Cancel</button>
        <ActionButton type="submit" loading={busy} loadingLabel="Decrypting...">Decrypt &amp; Import</ActionButton>
      </div>
    </Modal>
  );
}
