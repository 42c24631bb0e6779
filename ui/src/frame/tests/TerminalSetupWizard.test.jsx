// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';

const UUID = '3f2b8c1e-9d4a-4b6f-8a2c-1e5d7f9b0a3c';
const initializeTerminal = vi.fn();
const identityService = { generateTerminalUuid: () => UUID, initializeTerminal: (...a) => initializeTerminal(...a) };
const { default: TerminalSetupWizard } = await import('../TerminalSetupWizard.jsx');
const { buttonByText, click, flush, render, submit, type } = await import('../../testing/render.js');

async function setup() {
  const onSetupComplete = vi.fn();
  const view = await render(<TerminalSetupWizard identityService={identityService} onSetupComplete={onSetupComplete} />);
  const q = (sel) => view.container.querySelector(sel);
  return { ...view, q, onSetupComplete };
}

describe('TerminalSetupWizard', () => {
  it('cuts the name to 32 characters and refuses a blank one', async () => {
    const { container, q } = await setup();
    expect(q('#terminalUuid').value).toBe(UUID);
    await type(q('#terminalName'), 'x'.repeat(40));
    expect(q('#terminalName').value).toHaveLength(32);
    expect(container.textContent).toContain('32/32');
    await type(q('#terminalName'), '   ');
    await submit(q('form'));
    expect(container.querySelector('[role="alert"]').textContent).toContain('Please enter a terminal name (e.g. CBT Computer 01).');
    expect(q('#terminalName')).not.toBeNull();
  });

  it('a failed registration returns to the form with the typed values, the UUID and the error', async () => {
    initializeTerminal.mockRejectedValueOnce(new Error('DATABASE ERROR: disk full'));
    const { container, q } = await setup();
    await type(q('#terminalName'), '  Lab PC  ');
    await type(q('#terminalLocation'), '   ');
    await submit(q('form'));
    // A blank location shows as typed on the review; it is sent as none.
    expect(container.textContent).not.toContain('Not specified');
    await click(buttonByText(container, 'Register This Computer'));
    await flush();
    expect(initializeTerminal).toHaveBeenCalledWith('Lab PC', null, UUID);
    expect(container.querySelector('[role="alert"]').textContent).toContain('DATABASE ERROR: disk full');
    expect(q('#terminalName').value).toBe('  Lab PC  ');
    expect(q('#terminalLocation').value).toBe('   ');
    expect(q('#terminalUuid').value).toBe(UUID);
  });

  it('shows the identity the command answered and hands it over on launch', async () => {
    const answered = { terminal_uuid: UUID, terminal_label: 'Stored Label', terminal_location: null };
    initializeTerminal.mockResolvedValueOnce(answered);
    const { container, q, onSetupComplete } = await setup();
    await type(q('#terminalName'), 'Typed Label');
    await submit(q('form'));
    await click(buttonByText(container, 'Edit Information'));
    expect(q('#terminalName').value).toBe('Typed Label');
    await submit(q('form'));
    await click(buttonByText(container, 'Register This Computer'));
    await flush();
    expect(container.textContent).toContain('Terminal Ready');
    expect(container.textContent).toContain('Stored Label');
    expect(container.textContent).toContain('Not specified');
    await click(buttonByText(container, 'Launch Examination Portal'));
    expect(onSetupComplete).toHaveBeenCalledWith(answered);
  });
});
