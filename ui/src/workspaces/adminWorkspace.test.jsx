// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';

vi.mock('../frame/commands.js', () => ({ invokeCommand: vi.fn(async () => { throw 'not available'; }), toAssetUrl: (p) => p }));
const { default: AdminWorkspace } = await import('./AdminWorkspace.jsx');
const { buttonByText, click, flush, render } = await import('../testing/render.js');
const { holdLeave } = await import('../frame/leaveGuard.js');

describe('administrator workspace', () => {
  it('shows a renamed terminal at once, in the header and on the home screen', async () => {
    const identity = (label) => ({ terminal_uuid: '3f2b9c1e-8a4d-4e6f-9b2a-1c3d5e7f9a0b', terminal_label: label, terminal_location: 'Lab' });
    const props = { school: { id: 1, name: 'Hillcrest' }, config: {}, isOnline: false, adminName: 'Kemi' };
    const view = await render(<AdminWorkspace {...props} terminalIdentity={identity('Lab A - PC 04')} />);
    const header = () => view.container.querySelector('header').textContent;
    expect(header()).toContain('Lab A - PC 04');
    await view.rerender(<AdminWorkspace {...props} terminalIdentity={identity('Exam Hall 2')} />);
    expect(header()).toContain('Exam Hall 2');
    expect(header()).not.toContain('Lab A - PC 04');
    expect(view.container.querySelector('main').textContent).toContain('Exam Hall 2');
  });

  it('shows another screen or signs out only when the one on show lets it go (it may hold marks not saved)', async () => {
    const onLogout = vi.fn();
    const view = await render(<AdminWorkspace school={{ id: 1, name: 'Hillcrest' }} config={{}} isOnline={false} adminName="Kemi" onLogout={onLogout} />);
    const logOut = async () => {
      await click(buttonByText(view.container.querySelector('header'), 'KK'));
      await click(buttonByText(view.container.querySelector('header'), 'Log Out Session'));
      await flush();
    };
    const main = () => view.container.querySelector('main').textContent;
    const answer = { stay: true };
    const check = vi.fn(async () => !answer.stay);
    const release = holdLeave(check);
    await click(buttonByText(view.container.querySelector('header'), 'Students'));
    await flush();
    expect(check).toHaveBeenCalledTimes(1);
    expect(main()).toContain('Terminal Details');
    await logOut();
    expect(check).toHaveBeenCalledTimes(2);
    expect(onLogout).not.toHaveBeenCalled();
    answer.stay = false;
    await click(buttonByText(view.container.querySelector('header'), 'Students'));
    await flush();
    expect(main()).not.toContain('Terminal Details');
    await logOut();
    expect(onLogout).toHaveBeenCalledTimes(1);
    release();
  });
});
