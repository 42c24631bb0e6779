import Modal from '../frame/Modal.jsx';
import HelpCenter from './HelpCenter.jsx';

// In the modal Escape leaves the whole help centre, whatever it shows; a click on the
// backdrop deliberately does nothing.
export default function HelpCenterModal({ isOpen, onClose, onNavigateTab, initialCategoryId, initialArticleId }) {
  if (!isOpen) return null;
  return (
    <Modal label="Help Center" onClose={onClose} overlayClassName="modal-overlay help-modal-overlay" className="help-modal-panel">
      <HelpCenter
        isModal
        onClose={onClose}
        onNavigateTab={onNavigateTab}
        initialCategoryId={initialCategoryId}
        initialArticleId={initialArticleId}
      />
    </Modal>
  );
}
