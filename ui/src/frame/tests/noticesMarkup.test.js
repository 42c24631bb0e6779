// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import '../../testing/dialogLibrary.js';
import Swal from 'sweetalert2';
import { confirmAction, showReport, toast } from '../notices.js';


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

  it('show a report\'s rows as a list of texts, however many', async () => {
    const markup = '<img id="planted" src="x" onerror="window.__ran=1">';
    const items = Array.from({ length: 40 }, (_, i) => `Row ${i + 1}: ${markup}`);
    const shown = showReport({ icon: 'warning', title: `Refused ${markup}`, message: 'Attempts stored: 0. Refused: 40.', items });
    await new Promise((r) => setTimeout(r, 0));
    expect(document.querySelector('#planted')).toBeNull();
    // The library writes a text title through innerText, which jsdom only keeps as a property.
    expect(Swal.getTitle().innerText).toBe(`Refused ${markup}`);
    expect(document.querySelector('.tavrin-swal-report p').textContent).toBe('Attempts stored: 0. Refused: 40.');
    expect([...document.querySelectorAll('.tavrin-swal-report li')].map((li) => li.textContent)).toEqual(items);
    Swal.clickConfirm();
    await shown;
  }, 20000);
});
