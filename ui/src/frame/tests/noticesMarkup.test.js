// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import Swal from 'sweetalert2';
import { confirmAction, toast } from '../notices.js';

// jsdom has no media queries; the dialog library asks one.
window.matchMedia ??= () => ({ matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} });

describe('notices with markup in their texts', () => {
  afterEach(() => Swal.close());

  it('show a title and message from school data as text', async () => {
    const markup = '<img id="planted" src="x" onerror="window.__ran=1">';
    const answer = confirmAction({ title: `Remove ${markup}?`, message: markup });
    await new Promise((r) => setTimeout(r, 0));
    expect(document.querySelector('#planted')).toBeNull();
    expect(document.querySelector('.swal2-html-container').textContent).toBe(markup);
    Swal.clickCancel();
    expect(await answer).toBe(false);

    toast.info(markup, { title: markup });
    await new Promise((r) => setTimeout(r, 0));
    expect(document.querySelector('#planted')).toBeNull();
    expect(document.querySelector('.swal2-html-container').textContent).toBe(markup);
    // The dialog library's first start in jsdom is slow on a busy machine.
  }, 20000);
});
