// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { act } from 'react';

vi.mock('../../frame/commands.js', () => ({ invokeCommand: vi.fn(async () => { throw 'not cached'; }), toAssetUrl: (p) => p }));
const { default: LoginScreen } = await import('../../signin/LoginScreen.jsx');
const { handleZipImport } = await import('../zipImport.js');
const { buttonByText, click, flush, render, submit, type } = await import('../../testing/render.js');

function rootContext(invoke) {
  let state = { config: { device_label: '', sync_logs: [] }, schoolData: null };
  return {
    get: () => state,
    update: (patch) => { state = { ...state, ...patch }; },
    invoke,
    now: () => new Date('2026-03-01T08:00:00Z'),
    refreshAttempts: vi.fn(async () => {}),
    state: () => state,
  };
}

const SUCCESS = 'DATABASE SUCCESS: ZIP payload and photos imported successfully.';

describe('handleZipImport', () => {
  it('imports, reloads the stored school data and the attempts, logs the import and answers the command\'s message', async () => {
    const school = { school: { id: 1, name: 'G' }, students: [{ id: 1 }, { id: 2 }] };
    const invoke = vi.fn(async (command) => {
      if (command === 'db_get_school_data') return JSON.stringify(school);
      return command === 'db_import_zip_payload' ? SUCCESS : null;
    });
    const ctx = rootContext(invoke);
    const onProgress = vi.fn();
    const result = await handleZipImport(ctx, new Uint8Array([80, 75]), ' pw ', { onProgress });
    expect(result).toEqual({ success: true, message: SUCCESS });
    expect(ctx.refreshAttempts).toHaveBeenCalledTimes(1);
    // The bytes go as bytes, with the caller's progress listener.
    expect(invoke.mock.calls[0]).toEqual(['db_import_zip_payload', { zipBytes: new Uint8Array([80, 75]), password: ' pw ' }, { onProgress }]);
    expect(invoke.mock.calls[0][1].zipBytes).toBeInstanceOf(Uint8Array);
    expect(ctx.state().schoolData).toEqual(school);
    const log = ctx.state().config.sync_logs.at(-1);
    expect(log).toMatchObject({ device_label: 'Manual USB ZIP', sync_type: 'manual_import', students_affected: 2 });
    expect(invoke.mock.calls.map((c) => c[0])).toContain('write_local_file');
  });

  it('refuses without a password and passes the native error text on, logged', async () => {
    const invoke = vi.fn(async () => { throw 'Incorrect password for ZIP archive'; });
    const ctx = rootContext(invoke);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await handleZipImport(ctx, new Uint8Array([1]), '')).toEqual({ success: false, message: 'Package decryption password is required.' });
    expect(invoke).not.toHaveBeenCalled();
    expect(await handleZipImport(ctx, new Uint8Array([1]), 'x')).toEqual({ success: false, message: 'Incorrect password for ZIP archive' });
    expect(ctx.state().schoolData).toBeNull();
    expect(ctx.refreshAttempts).not.toHaveBeenCalled();
    expect(log).toHaveBeenCalledWith('ZIP manual import failed:', 'Incorrect password for ZIP archive');
    log.mockRestore();
  });
});

describe('sign-in screen ZIP route', () => {
  async function open(onImportZipLocalData) {
    const view = await render(
      <LoginScreen isOnline={false} hasLocalData={false} schoolData={null} terminalIdentity={null}
        onLogin={vi.fn()} onImportLocalData={vi.fn()} onImportZipLocalData={onImportZipLocalData} integrityError={null} />,
    );
    const input = view.container.querySelector('[data-testid="package-file-input"]');
    Object.defineProperty(input, 'files', { value: [new File([new Uint8Array([80, 75, 5, 6])], 'School.ZIP')], configurable: true });
    await act(async () => { input.dispatchEvent(new Event('change', { bubbles: true })); });
    await flush();
    return view;
  }
  const dialog = () => document.querySelector('[role="dialog"]');
  const dialogAlert = () => dialog()?.querySelector('[role="alert"]')?.textContent ?? null;

  it('asks for the password, keeps the dialog on a failure and closes it on success', async () => {
    const onImport = vi.fn()
      .mockResolvedValueOnce({ success: false, message: 'Incorrect password for ZIP archive' })
      .mockResolvedValueOnce({ success: true, message: 'ok' });
    const { container } = await open(onImport);
    expect(dialog().textContent).toContain('ZIP Decryption Password');
    expect(dialog().textContent).toContain('School.ZIP');
    expect(document.activeElement.id).toBe('zipPass');

    await submit(dialog());
    expect(dialogAlert()).toContain('Package decryption password is required.');
    expect(onImport).not.toHaveBeenCalled();

    await type(document.getElementById('zipPass'), ' ');
    await submit(dialog());
    await flush();
    expect([...onImport.mock.calls[0][0]]).toEqual([80, 75, 5, 6]);
    expect(onImport.mock.calls[0][1]).toBe(' ');
    expect(dialogAlert()).toContain('Incorrect password for ZIP archive');

    await submit(dialog());
    await flush();
    expect(dialog()).toBeNull();
    expect(container.textContent).toContain('School package and candidate photos decrypted and imported successfully! You can now log in offline.');
  });

  it('reads the archive once for both tries and shows the hand-over', async () => {
    let release;
    const onImport = vi.fn()
      .mockResolvedValueOnce({ success: false, message: 'Incorrect password for ZIP archive' })
      .mockImplementationOnce((bytes, password, { onProgress }) => new Promise((resolve) => {
        onProgress(bytes.byteLength, bytes.byteLength);
        release = () => resolve({ success: true, message: 'ok' });
      }));
    const view = await render(
      <LoginScreen isOnline={false} hasLocalData={false} schoolData={null} terminalIdentity={null}
        onLogin={vi.fn()} onImportLocalData={vi.fn()} onImportZipLocalData={onImport} integrityError={null} />,
    );
    const input = view.container.querySelector('[data-testid="package-file-input"]');
    const file = new File([new Uint8Array([80, 75, 5, 6])], 'School.zip');
    const reads = vi.spyOn(file, 'arrayBuffer');
    const streams = typeof file.stream === 'function' ? vi.spyOn(file, 'stream') : { mock: { calls: [] } };
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    await act(async () => { input.dispatchEvent(new Event('change', { bubbles: true })); });
    await flush();
    await type(document.getElementById('zipPass'), 'wrong');
    await submit(dialog());
    await flush();
    expect(dialogAlert()).toContain('Incorrect password for ZIP archive');
    await type(document.getElementById('zipPass'), 'right');
    await submit(dialog());
    await flush();
    expect(dialog().textContent).toContain('Checking package...');
    expect(reads.mock.calls.length + streams.mock.calls.length).toBe(1);
    expect(onImport.mock.calls[1][0]).toBe(onImport.mock.calls[0][0]);
    await act(async () => { release(); });
    await flush();
    expect(dialog()).toBeNull();
  });

  it('cancel forgets the file; a rejection shows its text', async () => {
    const onImport = vi.fn(async () => { throw new Error(''); });
    await open(onImport);
    await type(document.getElementById('zipPass'), 'pw');
    await submit(dialog());
    await flush();
    expect(dialogAlert()).toContain('Failed to decompress and process package archive.');
    await click(buttonByText(dialog(), 'Cancel'));
    expect(dialog()).toBeNull();
  });
});
