// @vitest-environment jsdom
import { act, useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonByText, click, flush, render } from '../testing/render.js';
import UpdateModal from './UpdateModal.jsx';
import { useUpdateChecks } from './useUpdateChecks.jsx';
import { useLayer } from '../frame/Modal.jsx';

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const RELEASE = { success: true, update_available: true, current_version: '1.0.0', latest_version: '1.2.0', file_size: 3145728, sha256: 'ab', download_url: 'http://x' };

describe('UpdateModal', () => {
  it('a failed download returns to the release with its reason; a command rejection gets the fallback', async () => {
    const service = { downloadAndInstallUpdate: vi.fn(async () => { throw new Error('Cryptographic SHA-256 verification failed!'); }) };
    await render(<UpdateModal update={RELEASE} isOpen onClose={() => {}} service={service} />);
    expect(document.body.textContent).toContain('Size: 3.0 MB');
    await click(buttonByText(document.body, 'Download & Install Update'));
    await flush();
    expect(document.body.textContent).toContain('⚠ Cryptographic SHA-256 verification failed!');
    service.downloadAndInstallUpdate.mockImplementation(async () => { throw 'launch refused'; });
    await click(buttonByText(document.body, 'Download & Install Update'));
    await flush();
    expect(document.body.textContent).toContain('Failed to download update.');
  });

  it('shows progress while downloading, then only the exit button, which closes when exit is refused', async () => {
    let finish;
    let progressOf;
    const service = { downloadAndInstallUpdate: vi.fn((_u, progress) => new Promise((r) => { progressOf = progress; progress(50, 'Half way'); finish = r; })) };
    const onClose = vi.fn();
    const invoke = vi.fn(async () => { throw 'no'; });
    await render(<UpdateModal update={RELEASE} isOpen onClose={onClose} service={service} invoke={invoke} />);
    await click(buttonByText(document.body, 'Download & Install Update'));
    expect(document.body.textContent).toContain('Downloading v1.2.0...');
    expect(document.body.textContent).toContain('50% completed');
    expect([...document.body.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Cancel Download']);
    await act(async () => progressOf(88, 'Reassembling installer package...'));
    expect(document.body.querySelectorAll('button')).toHaveLength(0);
    await act(async () => finish());
    expect(document.body.textContent).toContain('Installer Ready!');
    await click(buttonByText(document.body, 'Close Application & Proceed with Upgrade'));
    await flush();
    expect(invoke).toHaveBeenCalledWith('exit_app', {});
    expect(onClose).toHaveBeenCalled();
  });
});

describe('a download that hangs', () => {
  it('can be cancelled: the release shows again with the reason, and the dialog closes', async () => {
    const { DOWNLOAD_CANCELLED } = await import('./updateService.js');
    const service = {
      downloadAndInstallUpdate: vi.fn((_u, progress, { signal }) => new Promise((_, reject) => {
        progress(16, 'Downloading installer: 0.3 MB / 2.0 MB (16%)');
        signal.addEventListener('abort', () => reject(new Error(DOWNLOAD_CANCELLED)));
      })),
    };
    const onClose = vi.fn();
    await render(<UpdateModal update={RELEASE} isOpen onClose={onClose} service={service} />);
    await click(buttonByText(document.body, 'Download & Install Update'));
    expect(document.body.textContent).toContain('16% completed');
    await click(buttonByText(document.body, 'Cancel Download'));
    await flush();
    expect(document.body.textContent).toContain(`⚠ ${DOWNLOAD_CANCELLED}`);
    await click(buttonByText(document.body, 'Later'));
    expect(onClose).toHaveBeenCalled();
  });
});

function Probe({ online, service }) {
  const updates = useUpdateChecks(online, { service, notify: { info() {}, success() {}, warning() {}, error() {} } });
  return updates.modal;
}

describe('the header check', () => {
  it('runs silently 5 s after coming online, and not at all when the state changes first', async () => {
    vi.useFakeTimers();
    const service = { getInstalledVersion: () => '1.0.0', checkForUpdates: vi.fn(async () => RELEASE) };
    const view = await render(<Probe online service={service} />);
    await view.rerender(<Probe online={false} service={service} />);
    await act(async () => { await vi.advanceTimersByTimeAsync(6000); });
    expect(service.checkForUpdates).not.toHaveBeenCalled();
    await view.rerender(<Probe online service={service} />);
    await act(async () => { await vi.advanceTimersByTimeAsync(5000); });
    expect(service.checkForUpdates).toHaveBeenCalledWith({ silent: true });
    expect(document.body.textContent).toContain('Update Available');
  });

  it('an update found while the collection screen is up waits until the screen is left', async () => {
    vi.useFakeTimers();
    const service = { getInstalledVersion: () => '1.0.0', checkForUpdates: vi.fn(async () => RELEASE) };
    function CollectionScreen() {
      const ref = useRef(null);
      useLayer(ref, { screen: true });
      return <main ref={ref} tabIndex={-1}><button type="button">Export Results to USB</button></main>;
    }
    const page = (screen) => <><Probe online service={service} />{screen && <CollectionScreen />}</>;
    const view = await render(page(true));
    await act(async () => { await vi.advanceTimersByTimeAsync(5000); });
    expect(service.checkForUpdates).toHaveBeenCalledWith({ silent: true });
    expect(document.body.textContent).not.toContain('Update Available');
    expect(document.activeElement.tagName).toBe('MAIN');
    await view.rerender(page(false));
    expect(document.body.textContent).toContain('Update Available');
  });
});
