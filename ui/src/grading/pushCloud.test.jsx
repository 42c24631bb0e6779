// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonByText, click, flush, render } from '../testing/render.js';

const notices = vi.fn();
vi.mock('../frame/commands.js', () => ({ invokeCommand: async () => '[]', toAssetUrl: (p) => p, listenEvent: () => () => {} }));
vi.mock('../frame/notify.js', () => ({ notify: (...args) => notices(...args) }));

const { default: ResultsGradingPanel } = await import('./ResultsGradingPanel.jsx');

beforeEach(() => notices.mockReset());

describe('"📤 Push Cloud"', () => {
  it.each([
    ['an upload', async () => ({ success: true, message: 'Uploaded 1 attempt(s).', count: 1 }), ['success', 'Uploaded 1 attempt(s).']],
    ['a refusal', async () => ({ success: false, message: 'Network unavailable. Connect to internet first.', count: 0 }), ['error', 'Network unavailable. Connect to internet first.']],
    ['a failure', async () => { throw new Error('Server said no'); }, ['error', 'Server said no']],
    ['nothing to send', async () => ({ success: false, message: 'No new attempts to upload.', count: 0, tone: 'info' }), ['info', 'No new attempts to upload.']],
  ])('shows the outcome of %s', async (_name, upload, shown) => {
    const onExportResultsCloud = vi.fn(upload);
    await render(<ResultsGradingPanel exams={[]} students={[]} attempts={[]} isOnline userToken="t" onRefreshAttempts={async () => {}} onExportResultsCloud={onExportResultsCloud} />);
    await flush();
    await click(buttonByText(document.body, '📤 Push Cloud'));
    await flush();
    expect(onExportResultsCloud).toHaveBeenCalledTimes(1);
    expect(notices).toHaveBeenCalledWith(...shown);
    expect(buttonByText(document.body, '📤 Push Cloud').disabled).toBe(false);
  });
});
