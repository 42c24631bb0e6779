// @vitest-environment jsdom
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonByText, click, flush, getByRole, render, textOf } from '../../testing/render.js';

const native = vi.fn(async () => null);
vi.mock('../commands.js', () => ({ invokeCommand: (...args) => native(...args), listenEvent: () => () => {}, toAssetUrl: (p) => p }));
// The root starts signed in as an administrator, without any start-up work.
vi.mock('../startup.js', () => ({
  bootstrapTerminal: async ({ update }) => update({
    isInitializing: false, terminalIdentity: { terminal_uuid: 't-1' }, currentUser: { role: 'admin', id: 1, name: 'Ada', token: 'tok' },
  }),
}));
vi.mock('../../services/connectivityMonitor.js', () => ({ connectivityMonitor: { subscribe: () => () => {}, setConfiguredServerUrl: () => {} } }));
vi.mock('../../sync/useBackgroundSync.js', () => ({ useBackgroundSync: () => {} }));
let workspaceFails = true;
vi.mock('../../workspaces/AdminWorkspace.jsx', () => ({
  default: ({ adminName }) => {
    if (workspaceFails) throw new Error('tab data unreadable');
    return <main>Welcome {adminName}</main>;
  },
}));

const { default: ScreenErrorBoundary } = await import('../ScreenErrorBoundary.jsx');
const { default: App } = await import('../../App.jsx');

beforeEach(() => {
  native.mockClear();
  workspaceFails = true;
  localStorage.clear();
  localStorage.setItem('kept', 'yes');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('a screen that throws', () => {
  it('leaves the page with an error and a way back instead of a blank page', async () => {
    const view = await render(<App />);
    await flush();
    const alert = getByRole(view.container, 'alert');
    expect(textOf(alert)).toContain('Administrator workspace stopped on an error');
    expect(textOf(alert)).toContain('tab data unreadable');

    workspaceFails = false;
    await click(buttonByText(alert, 'Open the screen again'));
    expect(textOf(view.container)).toContain('Welcome Ada');
    // Nothing stored was touched on the way.
    expect(native.mock.calls.map((c) => c[0]).filter((c) => /save|delete|clear|reset/.test(c))).toEqual([]);
    expect({ ...localStorage }).toEqual({ kept: 'yes' });
  });

  it('keeps its neighbours running and opens the screen again from its start', async () => {
    let broken = true;
    let mounts = 0;
    function Flaky() {
      const [mount] = useState(() => { mounts += 1; return mounts; });
      if (broken) throw 'DATABASE ERROR: unreadable row';
      return <p>screen mounted {mount} times</p>;
    }
    const view = await render(
      <div>
        <ScreenErrorBoundary name="Results"><Flaky /></ScreenErrorBoundary>
        <p>neighbour</p>
      </div>,
    );
    expect(textOf(view.container)).toContain('Results stopped on an error');
    expect(textOf(view.container)).toContain('DATABASE ERROR: unreadable row');
    expect(textOf(view.container)).toContain('neighbour');
    broken = false;
    const before = mounts;
    await click(buttonByText(view.container, 'Open the screen again'));
    expect(textOf(view.container)).toContain(`screen mounted ${before + 1} times`);
  });
});
