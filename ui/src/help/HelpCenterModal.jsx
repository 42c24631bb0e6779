import { useEffect } from 'react';
import HelpCenter from './HelpCenter.jsx';

export default function HelpCenterModal({ isOpen, onClose, onNavigateTab, initialCategoryId, initialArticleId }) {
  // In the modal Escape leaves the whole help centre, whatever it shows.
  useEffect(() => {
    if (!isOpen) return undefined;
    function onKeyDown(event) {
      if (event.key === 'Escape') onClose?.();
    }
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [isOpen, onClose]);

  if (!isOpen) return null;
  // A click on the backdrop deliberately does nothing.
  return (
    <div className="modal-overlay help-modal-overlay" role="dialog" aria-modal="true" aria-label="Help Center">
      <div className="help-modal-panel">
        <HelpCenter
          isModal
          onClose={onClose}
          onNavigateTab={onNavigateTab}
          initialCategoryId={initialCategoryId}
          initialArticleId={initialArticleId}
        />
      </div>
    </div>
  );
}
