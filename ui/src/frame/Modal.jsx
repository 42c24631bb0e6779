import { useEffect, useRef, useSyncExternalStore } from 'react';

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

// Open layers: the dialogs, and the full screens drawn over them (the offline collection
// screen). The one drawn on top owns the keyboard; everything else on the page is inert while
// it is open, so a covered form can neither take the focus nor the keys typed on top of it.
const layers = [];
// Layers closed lately, so that a layer opened from inside one of them (the collection PIN
// dialog that opens the collection screen as it closes) gives the focus back to where that
// one was opened from.
const closedLayers = [];
// Elements made inert here, so that only those are given back.
const madeInert = new Set();
let watcher = null;
// The layer on top when the page was last covered. A closing layer is out of the page before
// its clean-up runs (and the watcher may have seen it go), so it can no longer be ranked then:
// a top layer that left the page is marked as such.
let coveredFor = null;
// Whether a full screen (not a dialog) is open as a layer, for what must wait until it closes.
let screenOpen = false;
const screenListeners = new Set();

function noteScreens() {
  const now = layers.some((layer) => layer.screen);
  if (now === screenOpen) return;
  screenOpen = now;
  for (const listener of [...screenListeners]) listener();
}

function subscribeScreens(listener) {
  screenListeners.add(listener);
  return () => screenListeners.delete(listener);
}

/** True while a full-screen layer (the offline collection screen) is open. */
export function useScreenLayerOpen() {
  return useSyncExternalStore(subscribeScreens, () => screenOpen, () => false);
}

// The z-index a node is drawn with among the children of `ancestor`: the outermost one set
// between them.
function stackLevel(node, ancestor) {
  let level = 0;
  for (let at = node; at && at !== ancestor; at = at.parentElement) {
    const z = Number.parseInt(getComputedStyle(at).zIndex, 10);
    if (!Number.isNaN(z)) level = z;
  }
  return level;
}

// Whether layer a is drawn over layer b: a layer inside another is over it; otherwise the
// higher z-index, and on the same level the later one in the page.
function drawnOver(a, b) {
  if (a.overlay.contains(b.overlay)) return false;
  if (b.overlay.contains(a.overlay)) return true;
  let common = a.overlay.parentElement;
  while (common && !common.contains(b.overlay)) common = common.parentElement;
  const levelA = stackLevel(a.overlay, common);
  const levelB = stackLevel(b.overlay, common);
  if (levelA !== levelB) return levelA > levelB;
  return Boolean(b.overlay.compareDocumentPosition(a.overlay) & Node.DOCUMENT_POSITION_FOLLOWING);
}

function topLayer() {
  let top;
  for (const layer of layers) {
    if (layer.overlay.isConnected && (!top || drawnOver(layer, top))) top = layer;
  }
  return top;
}

// The dialog library's own containers (questions and toasts) are a layer of their own, over
// everything; a question asked over a dialog must stay usable.
const ownLayer = (element) => element.classList?.contains('swal2-container');

// Makes everything beside the path from the top layer up to the body inert, and gives back
// what an earlier top made inert. Elements added later beside that path (a toast, a dialog
// of the covered page) are caught by the watcher.
function coverAllButTop() {
  const top = topLayer();
  if (coveredFor && coveredFor !== top && !coveredFor.overlay.isConnected) coveredFor.leftOnTop = true;
  coveredFor = top ?? null;
  const wanted = new Set();
  const path = [];
  for (let node = top?.overlay; node && node.parentElement && node !== document.body; node = node.parentElement) {
    path.push(node.parentElement);
    for (const sibling of node.parentElement.children) {
      if (sibling === node || ownLayer(sibling) || sibling.tagName === 'SCRIPT' || sibling.tagName === 'STYLE') continue;
      if (madeInert.has(sibling) || !sibling.hasAttribute('inert')) wanted.add(sibling);
    }
  }
  for (const element of madeInert) {
    if (!wanted.has(element)) {
      element.removeAttribute('inert');
      madeInert.delete(element);
    }
  }
  for (const element of wanted) {
    if (!madeInert.has(element)) {
      element.setAttribute('inert', '');
      madeInert.add(element);
    }
  }
  watcher?.disconnect();
  watcher = null;
  if (path.length > 0 && typeof MutationObserver === 'function') {
    watcher = new MutationObserver(coverAllButTop);
    for (const parent of path) watcher.observe(parent, { childList: true });
  }
}

/**
 * Whether a layer the element is not part of is drawn over it. Key handlers that listen on the
 * whole window (a player's question keys, a search shortcut) ask this of their own element,
 * so that keys typed on a dialog or screen on top never act on what it covers.
 */
export function isCovered(element) {
  const top = topLayer();
  if (!top || !element) return false;
  return !top.overlay.contains(element) && !element.contains(top.overlay);
}

function usable(element) {
  return Boolean(element) && element !== document.body && element.isConnected
    && typeof element.focus === 'function' && !element.closest('[inert]');
}

// Where the focus goes back to when a layer closes: where it was when the layer opened. When
// that is gone with a layer closed meanwhile (the collection PIN dialog that opened the
// screen), or was lost to the body while another layer was on top (its boxes disabled while
// the PIN is checked), it is where that other layer was opened from.
function returnPoint(layer) {
  let at = layer;
  for (let hops = 0; at && hops <= closedLayers.length + layers.length; hops++) {
    const target = at.opener;
    if (target && target !== document.body && target.isConnected) return target;
    const from = at;
    // The owner may be out of the page with its clean-up still to come.
    at = target && target !== document.body
      ? [...closedLayers, ...layers].find((other) => other !== from && other.overlay.contains(target))
      : from.under;
  }
  return null;
}

export function focusableIn(element) {
  if (!element) return [];
  return [...element.querySelectorAll(FOCUSABLE)].filter((el) => !el.closest('[hidden],[inert]'));
}

/**
 * Makes an element a layer over the page while the component is mounted: it takes the focus
 * when it opens (when it is the one on top), keeps Tab and Shift+Tab inside, makes the rest
 * of the page inert, and gives the focus back where it was when it closes.
 *
 *   overlayRef     the element that covers the page (a dialog's backdrop, a full screen)
 *   panelRef       the part that holds the focus (the dialog itself); the overlay by default
 *   initialFocus   ref of the element to focus first; otherwise the panel
 *   onEscape       called for Escape on this layer when it is on top; answers whether it took it
 *   screen         a full screen rather than a dialog (see useScreenLayerOpen)
 */
export function useLayer(overlayRef, { panelRef, initialFocus, onEscape, screen = false } = {}) {
  const opener = useRef(undefined);
  // Read while rendering, before a child takes the focus in its own effect; with it the layer
  // then in front, in case the focus was nowhere.
  if (opener.current === undefined) {
    opener.current = { element: typeof document === 'undefined' ? null : document.activeElement, under: topLayer() };
  }
  const latest = useRef({});
  latest.current = { onEscape };

  useEffect(() => {
    const overlay = overlayRef.current;
    const panel = panelRef?.current ?? overlay;
    // The opener is followed back only when the layer closes: the layer it sat in (the PIN
    // dialog that opened this screen) may be cleaned up after this one is set up.
    const layer = { overlay, panel, screen, opener: opener.current.element, under: opener.current.under };
    layers.push(layer);
    coverAllButTop();
    noteScreens();
    // A question of the dialog library is drawn over every layer: while it holds the focus,
    // a layer that opens by itself beneath it (the update dialog after its silent check) leaves
    // the focus there, so that the keys typed for the question still answer it. A question on
    // its way out (its answer opened this layer) hands the focus over.
    const active = document.activeElement;
    const question = active?.closest?.('.swal2-modal');
    const questionOpen = Boolean(question) && !question.closest('.swal2-backdrop-hide');
    if (topLayer() === layer && !panel.contains(active) && !questionOpen) {
      (initialFocus?.current ?? panel).focus({ preventScroll: true });
    }

    function onKeyDown(event) {
      if (topLayer() !== layer) return;
      const active = document.activeElement;
      // Focus in another layer (a confirmation box of SweetAlert2, say) belongs to that layer.
      if (active && active !== document.body && !overlay.contains(active)) return;
      if (event.key === 'Escape') {
        if (event.defaultPrevented) return;
        if (latest.current.onEscape?.()) {
          event.preventDefault();
          event.stopPropagation();
        }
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
      const wasTop = coveredFor === layer || layer.leftOnTop === true;
      const at = layers.indexOf(layer);
      if (at >= 0) layers.splice(at, 1);
      closedLayers.push(layer);
      if (closedLayers.length > 8) closedLayers.shift();
      coverAllButTop();
      noteScreens();
      // A layer closing under another one leaves the focus where it is, on top.
      if (!wasTop && !overlay.contains(document.activeElement)) return;
      const back = returnPoint(layer);
      if (usable(back)) {
        back.focus({ preventScroll: true });
      } else {
        const top = topLayer();
        if (top) top.panel.focus({ preventScroll: true });
      }
    };
    // A layer is set up once per opening; later prop changes go through `latest`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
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
  useLayer(overlayRef, {
    panelRef,
    initialFocus,
    onEscape: () => {
      if (!latest.current.closeOnEscape) return false;
      latest.current.onClose?.();
      return true;
    },
  });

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
