// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';

const cached = new Map();
vi.mock('../commands.js', () => ({
  invokeCommand: vi.fn(async (_cmd, { filename }) => {
    if (cached.has(filename)) return cached.get(filename);
    throw `File not found: ${filename}`;
  }),
  toAssetUrl: (path) => `asset:${path}`,
}));
const { default: CachedImage } = await import('../CachedImage.jsx');
const { invokeCommand } = await import('../commands.js');
const { flush, render } = await import('../../testing/render.js');

const fallback = <span className="fallback">AB</span>;
const SERVER = 'http://127.0.0.1:5000/';

describe('CachedImage', () => {
  beforeEach(() => { cached.clear(); invokeCommand.mockClear(); });

  const cases = [
    ['cached file through the asset URL', 'students/4.jpg', { 'students/4.jpg': '/data/storage/students/4.jpg' }, 'asset:/data/storage/students/4.jpg'],
    ['uncached cache name shows the fallback even with a server', 'students/4.jpg', {}, null],
    ['uncached other folder loads from storage on the server', 'photos/4.jpg', {}, 'http://127.0.0.1:5000/storage/photos/4.jpg'],
    ['uploads path loads from the server as is', '/uploads/a.png', {}, 'http://127.0.0.1:5000/uploads/a.png'],
  ];
  it.each(cases)('%s', async (_name, imagePath, files, expected) => {
    for (const [k, v] of Object.entries(files)) cached.set(k, v);
    const { container } = await render(<CachedImage imagePath={imagePath} serverUrl={SERVER} alt="x" fallbackContent={fallback} />);
    await flush();
    const img = container.querySelector('img');
    if (expected === null) {
      expect(img).toBeNull();
      expect(container.querySelector('.fallback')).not.toBeNull();
    } else {
      expect(img.getAttribute('src')).toBe(expected);
    }
  });

  it('placeholders load nothing, and a failed image falls back', async () => {
    const { container } = await render(<CachedImage imagePath="avatar.png" serverUrl={SERVER} fallbackContent={fallback} />);
    await flush();
    expect(invokeCommand).not.toHaveBeenCalled();
    expect(container.querySelector('.fallback')).not.toBeNull();

    const second = await render(<CachedImage imagePath="photos/9.jpg" serverUrl={SERVER} fallbackContent={fallback} />);
    await flush();
    await act(async () => { second.container.querySelector('img').dispatchEvent(new Event('error')); });
    expect(second.container.querySelector('img')).toBeNull();
    expect(second.container.querySelector('.fallback')).not.toBeNull();
  });
});
