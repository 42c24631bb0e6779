// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import ActionButton from '../ActionButton.jsx';
import { click, flush, render } from '../../testing/render.js';

describe('ActionButton', () => {
  it('stays busy while the promise of its click is pending and ignores further clicks', async () => {
    let settle;
    const onClick = vi.fn(() => new Promise((resolve, reject) => { settle = { resolve, reject }; }));
    const { container } = await render(<ActionButton onClick={onClick} loadingLabel="Saving...">Save</ActionButton>);
    const button = container.querySelector('button');
    await click(button);
    await click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(button.disabled).toBe(true);
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.className).toContain('is-loading');
    expect(button.textContent).toContain('Saving...');
    expect(button.querySelector('.action-btn-spinner')).not.toBeNull();

    settle.reject(new Error('failed'));
    await flush();
    expect(button.disabled).toBe(false);
    await click(button);
    expect(onClick).toHaveBeenCalledTimes(2);
  });

  it('maps variants and sizes, falls back for unknown ones, and lets the loading property decide', async () => {
    const onClick = vi.fn();
    const { container } = await render(
      <>
        <ActionButton variant="danger" size="lg" className="extra">A</ActionButton>
        <ActionButton variant="weird" size="xl" success successLabel="Done">B</ActionButton>
        <ActionButton loading={false} disabled onClick={onClick} icon="+" iconPosition="right">C</ActionButton>
      </>,
    );
    const [a, b, c] = container.querySelectorAll('button');
    expect(a.className).toBe('action-btn btn-danger btn-size-lg extra');
    expect(a.type).toBe('button');
    expect(b.className).toBe('action-btn btn-primary btn-size-md is-success');
    expect(b.textContent).toBe('✓Done');
    expect(c.getAttribute('aria-disabled')).toBe('true');
    expect(c.lastChild.className).toBe('action-btn-icon');
    await click(c);
    expect(onClick).not.toHaveBeenCalled();
  });
});
