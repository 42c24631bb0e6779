import { describe, expect, it, vi } from 'vitest';

vi.mock('../../frame/commands.js', () => ({ invokeCommand: vi.fn() }));
const { TerminalIdentityService, generateTerminalUuid, isValidTerminalUuid } = await import('../terminalIdentity.js');

describe('terminal UUID validation', () => {
  const cases = [
    ['version 4, lower case', '3f2b8c1e-9d4a-4b6f-8a2c-1e5d7f9b0a3c', true],
    ['version 1, upper case', '3F2B8C1E-9D4A-1B6F-BA2C-1E5D7F9B0A3C', true],
    ['version 6 refused', '3f2b8c1e-9d4a-6b6f-8a2c-1e5d7f9b0a3c', false],
    ['variant c refused', '3f2b8c1e-9d4a-4b6f-ca2c-1e5d7f9b0a3c', false],
    ['version 0 refused', '3f2b8c1e-9d4a-0b6f-8a2c-1e5d7f9b0a3c', false],
    ['short last group', '3f2b8c1e-9d4a-4b6f-8a2c-1e5d7f9b0a3', false],
    ['no hyphens', '3f2b8c1e9d4a4b6f8a2c1e5d7f9b0a3c', false],
    ['not hex', '3f2b8c1e-9d4a-4b6f-8a2c-1e5d7f9b0a3g', false],
  ];
  it.each(cases)('%s', (_name, uuid, valid) => expect(isValidTerminalUuid(uuid)).toBe(valid));

  it('the fallback generator makes valid lower-case version-4 UUIDs', () => {
    let n = 0;
    const fakeCrypto = { getRandomValues: (a) => { a[0] = (n += 7) % 256; return a; } };
    for (let i = 0; i < 50; i += 1) {
      const uuid = generateTerminalUuid(fakeCrypto);
      expect(uuid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    }
  });
});

describe('TerminalIdentityService', () => {
  const VALID = '3f2b8c1e-9d4a-4b6f-8a2c-1e5d7f9b0a3c';

  it('initializeTerminal applies the label, UUID and location rules before calling the command', async () => {
    const invoke = vi.fn(async (_cmd, args) => ({ terminal_uuid: args.terminalUuid, terminal_label: args.terminalLabel }));
    const service = new TerminalIdentityService(invoke);
    const cases = [
      [['   ', null, VALID], 'Terminal name/label is required.'],
      [['x'.repeat(33), null, VALID], 'Terminal name/label cannot exceed 32 characters.'],
      [['🏫'.repeat(33), null, VALID], 'Terminal name/label cannot exceed 32 characters.'],
      [['Lab PC', null, '3f2b8c1e-9d4a-6b6f-8a2c-1e5d7f9b0a3c'], 'Invalid UUID format generated for terminal.'],
    ];
    for (const [args, message] of cases) {
      await expect(service.initializeTerminal(...args)).rejects.toThrow(message);
    }
    expect(invoke).not.toHaveBeenCalled();

    await service.initializeTerminal(` ${'y'.repeat(32)} `, '   ', ` ${VALID} `);
    expect(invoke).toHaveBeenLastCalledWith('initialize_terminal', {
      terminalUuid: VALID, terminalLabel: 'y'.repeat(32), terminalLocation: null,
    });
    // Characters count, not UTF-16 units: 32 emoji are 32 characters.
    await service.initializeTerminal('🏫'.repeat(32), null, VALID);
    expect(invoke.mock.lastCall[1].terminalLabel).toBe('🏫'.repeat(32));
    await service.initializeTerminal('Lab PC', ' Room 3 ');
    const generated = invoke.mock.lastCall[1];
    expect(isValidTerminalUuid(generated.terminalUuid)).toBe(true);
    expect(generated.terminalLocation).toBe('Room 3');
  });

  it('passes the native error text on, with a default for an empty one', async () => {
    const service = new TerminalIdentityService(vi.fn().mockRejectedValueOnce('DATABASE ERROR: disk full').mockRejectedValueOnce(''));
    await expect(service.initializeTerminal('PC', null, VALID)).rejects.toThrow('DATABASE ERROR: disk full');
    await expect(service.initializeTerminal('PC', null, VALID)).rejects.toThrow('Failed to initialize terminal in local database.');
  });

  it('updateTerminal has its own empty-label text and sends a blank location as null', async () => {
    const invoke = vi.fn(async () => ({}));
    const service = new TerminalIdentityService(invoke);
    await expect(service.updateTerminal(' ')).rejects.toThrow('Terminal name/label cannot be empty.');
    await service.updateTerminal('PC 2', ' ');
    expect(invoke).toHaveBeenCalledWith('update_terminal_identity', { terminalLabel: 'PC 2', terminalLocation: null });
  });

  it('an unreadable identity counts as an unregistered terminal', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const service = new TerminalIdentityService(vi.fn().mockRejectedValue('no database'));
    expect(await service.getTerminalIdentity()).toBeNull();
    expect(await service.isTerminalInitialized()).toBe(false);
    spy.mockRestore();
  });
});
