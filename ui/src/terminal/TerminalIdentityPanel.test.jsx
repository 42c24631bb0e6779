// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonByText, click, flush, render, submit, type } from '../testing/render.js';
import { TerminalIdentityService } from '../services/terminalIdentity.js';
import TerminalIdentityPanel from './TerminalIdentityPanel.jsx';

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

const IDENTITY = { terminal_uuid: 'a3c1e0f2-1111-4222-8333-444455556666', terminal_label: 'Lab PC 1', terminal_location: 'Row 2', registered_at: '2026-01-02 10:00:00', updated_at: null };

async function mount({ identity = IDENTITY, config = {}, invoke } = {}) {
  const service = new TerminalIdentityService(invoke ?? vi.fn(async (_cmd, args) => ({ ...IDENTITY, terminal_label: args.terminalLabel, terminal_location: args.terminalLocation })));
  const onTerminalUpdated = vi.fn();
  await render(<TerminalIdentityPanel terminalIdentity={identity} config={config} isOnline={false} onTerminalUpdated={onTerminalUpdated} identityService={service} />);
  return { service, onTerminalUpdated, invoke: service.invoke, label: document.getElementById('terminal-label-input'), location: document.getElementById('terminal-location-input'), form: document.querySelector('form') };
}

describe('TerminalIdentityPanel', () => {
  it('a blank label is refused before any call', async () => {
    const v = await mount();
    await type(v.label, '   ');
    await submit(v.form);
    expect(v.invoke).not.toHaveBeenCalled();
    expect(document.body.textContent).toContain('Terminal Name / Label is required.');
  });

  it('a pasted 40-character name keeps 32; a cleared location is sent as null', async () => {
    const v = await mount();
    await type(v.label, 'X'.repeat(40));
    expect(v.label.value).toHaveLength(32);
    expect(document.body.textContent).toContain('32/32');
    await type(v.location, '   ');
    await submit(v.form);
    await flush();
    expect(v.invoke).toHaveBeenCalledWith('update_terminal_identity', { terminalLabel: 'X'.repeat(32), terminalLocation: null });
    expect(document.body.textContent).toContain('Terminal identity updated successfully.');
    expect(v.onTerminalUpdated).toHaveBeenCalledWith(expect.objectContaining({ terminal_label: 'X'.repeat(32), terminal_location: null }));
  });

  it('an unregistered terminal: the config id or a dash, no copy, and the native refusal shown', async () => {
    const notInit = 'Terminal has not been initialized yet. Please complete registration first.';
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const v = await mount({ identity: null, config: { device_label: 'Old' }, invoke: vi.fn(async () => { throw notInit; }) });
    expect(document.querySelector('[data-testid="terminal-uuid"]').textContent).toBe('—');
    await click(buttonByText(document.body, '📋 Copy UUID'));
    expect(writeText).not.toHaveBeenCalled();
    expect(v.label.value).toBe('Old');
    await submit(v.form);
    await flush();
    expect(document.body.textContent).toContain(notInit);

    await mount({ identity: null, config: { device_identifier: 'cfg-id' } });
    expect(document.querySelector('[data-testid="terminal-uuid"]').textContent).toBe('cfg-id');
    await click(buttonByText(document.body, '📋 Copy UUID'));
    expect(writeText).toHaveBeenCalledWith('cfg-id');
    expect(buttonByText(document.body, '✓ Copied!')).toBeTruthy();
  });
});
