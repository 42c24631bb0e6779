import { useEffect, useRef } from 'react';

const FOCUSABLE = [
  'a[href]',
  'area[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'iframe',
  '[contenteditable="true"]',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

// Open dialogs in the order they opened. Only the innermost answers Tab and Escape: the one
// opened last among those that hold no other open dialog inside them (a dialog rendered
// inside another one opens before its parent does).
const openDialogs = [];

function innermost() {
  const leaves = openDialogs.filter((d) => !openDialogs.some((o) => o !== d && d.overlay.contains(o.overlay)));
  return leaves[leaves.length - 1];
}

export function focusableIn(element) {
  if (!element) return [];
  return [...element.querySelectorAll(FOCUSABLE)].filter((el) => !el.closest('[hidden],[inert]'));
}

/**
 * The one modal dialog of the page. While it is open the focus stays inside it (Tab and
 * Shift+Tab wrap round), and it goes back to where it was when the dialog closes.
 *
 *   label / labelledBy   what a screen reader announces (aria-label or aria-labelledby)
 *   onClose              called by Escape and the backdrop when they are allowed to close it
 *   closeOnEscape        default true
 *   closeOnBackdrop      default false: a stray click beside a form must not lose it
 *   initialFocus         ref of the element to focus first; otherwise the dialog itself, so a
 *                        screen reader starts reading at its top
 *   overlayClassName, overlayStyle   the backdrop
 *   as, className, style and any other prop   the dialog element itself (a form, say)
 */
export default function Modal({
  label,
  labelledBy,
  describedBy,
  onClose,
  closeOnEscape = true,
  closeOnBackdrop = false,
  initialFocus,
  overlayClassName = 'modal-overlay',
  overlayStyle,
  as: Panel = 'div',
  className,
  children,
  ...panelProps
}) {
  const overlayRef = useRef(null);
  const panelRef = useRef(null);
  const pressStartedOnBackdrop = useRef(false);
  const latest = useRef({});
  latest.current = { onClose, closeOnEscape };

  useEffect(() => {
    const overlay = overlayRef.current;
    const panel = panelRef.current;
    const entry = { overlay };
    openDialogs.push(entry);
    const previous = document.activeElement;
    if (!panel.contains(document.activeElement)) {
      (initialFocus?.current ?? panel).focus({ preventScroll: true });
    }

    function onKeyDown(event) {
      if (innermost() !== entry) return;
      const active = document.activeElement;
      // Focus in another layer (a confirmation box of SweetAlert2, say) belongs to that layer.
      if (active && active !== document.body && !overlay.contains(active)) return;
      if (event.key === 'Escape') {
        if (event.defaultPrevented || !latest.current.closeOnEscape) return;
        event.preventDefault();
        event.stopPropagation();
        latest.current.onClose?.();
      } else if (event.key === 'Tab') {
        const items = focusableIn(panel);
        if (items.length === 0) {
          event.preventDefault();
          panel.focus();
          return;
        }
        const first = items[0];
        const last = items[items.length - 1];
        const inPanel = panel.contains(active);
        if (event.shiftKey && (!inPanel || active === panel || active === first)) {
          event.preventDefault();
          last.focus();
        } else if (!event.shiftKey && (!inPanel || active === last)) {
          event.preventDefault();
          first.focus();
        }
      }
    }
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      const at = openDialogs.indexOf(entry);
      if (at >= 0) openDialogs.splice(at, 1);
      if (previous && previous !== document.body && previous.isConnected && typeof previous.focus === 'function') {
        previous.focus({ preventScroll: true });
      }
    };
    // The dialog is set up once per opening; later prop changes go through `latest`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <div
      ref={overlayRef}
      className={overlayClassName}
      style={overlayStyle}
      onMouseDown={(event) => { pressStartedOnBackdrop.current = event.target === event.currentTarget; }}
      onClick={(event) => {
        // Only a press that began and ended on the backdrop closes: selecting text inside
        // and releasing outside must not.
        const onBackdrop = event.target === event.currentTarget && pressStartedOnBackdrop.current;
        pressStartedOnBackdrop.current = false;
        if (onBackdrop && closeOnBackdrop) onClose?.();
      }}
    >
      <Panel
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-label={labelledBy ? undefined : label}
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        tabIndex={-1}
        className={className}
        {...panelProps}
      >
        {children}
      </Panel>
    </div>
  );
}
