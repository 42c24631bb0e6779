// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import SyncOverlay from '../SyncOverlay.jsx';
import { getByRole, press, queryByRole, render } from '../../testing/render.js';

describe('SyncOverlay', () => {
  it.each([
    [0, '0', '5%'],
    [10, '10', '10%'],
    [62.6, '63', '62.6%'],
    [100, '100', '100%'],
    [140, '140', '100%'],
  ])('at %s %% the bar and the figure say the same', async (percent, figure, width) => {
    const { container } = await render(<SyncOverlay isOpen statusText="Working" progressPercent={percent} />);
    const bar = getByRole(container, 'progressbar', { name: 'Synchronization progress' });
    expect(bar.getAttribute('aria-valuenow')).toBe(figure);
    expect(bar.firstElementChild.style.width).toBe(width);
    expect(bar.firstElementChild.style.transition).toBe('');
    expect(container.textContent).toContain(`${figure}%`);
  });

  it('holds the focus and cannot be dismissed', async () => {
    const { container } = await render(<SyncOverlay isOpen schoolName="Hillcrest" statusText="Storing" progressPercent={60} />);
    const dialog = getByRole(container, 'dialog', { name: 'Synchronizing CBT Workspace' });
    expect(document.activeElement).toBe(dialog);
    await press('Escape');
    expect((await press('Tab')).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(dialog);
    expect(queryByRole(container, 'dialog')).not.toBeNull();
  });
});
