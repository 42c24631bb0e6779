// Full screen for the exam: the window-level request goes to the desktop framework, whose
// permission set refuses it (the refusal is only logged); the document's own full-screen mode
// is what the desktop host honours by making the window full screen.
import { invokePlugin } from '../platform/bridge.js';

export function setNativeFullscreen(on, failureLabel) {
  return invokePlugin('window', 'set_fullscreen', { fullscreen: Boolean(on) }).catch((error) => {
    console.error(failureLabel, error);
  });
}

export function fullscreenElement() {
  return typeof document !== 'undefined' ? document.fullscreenElement ?? null : null;
}

// Must run inside the user's click handler: a document full-screen request made after an
// awaited step may no longer count as the user's action.
export function requestDocumentFullscreen(element, onFailure) {
  if (!element || fullscreenElement() || typeof element.requestFullscreen !== 'function') return;
  try {
    const pending = element.requestFullscreen();
    if (pending && typeof pending.catch === 'function') pending.catch((error) => onFailure?.(error));
  } catch (error) {
    onFailure?.(error);
  }
}

export function exitDocumentFullscreen() {
  if (!fullscreenElement() || typeof document.exitFullscreen !== 'function') return;
  try {
    const pending = document.exitFullscreen();
    if (pending && typeof pending.catch === 'function') pending.catch(() => {});
  } catch {
    // Already left.
  }
}
