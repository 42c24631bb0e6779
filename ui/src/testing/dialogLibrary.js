// For jsdom test files that show the dialog library's real popups.
import { afterAll } from 'vitest';

// jsdom has no media queries; the dialog library asks one.
window.matchMedia ??= () => ({ matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} });

// The library gives the focus back 100 ms after a popup closes, and the page must still be
// there then: a timer of ours set later for longer runs after it, whatever the load.
afterAll(() => new Promise((resolve) => setTimeout(resolve, 150)));
