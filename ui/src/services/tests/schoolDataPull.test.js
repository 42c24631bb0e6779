import { describe, expect, it, vi } from 'vitest';
import { SchoolDataPull } from '../schoolDataPullCore.js';
import { TIMEOUTS, readBodyBytes } from '../../frame/onlineService.js';
import { bytesToBase64 } from '../base64.js';

function memoryStorage() {
  const map = new Map();
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)), map };
}

function setup({ payload, pullStatus = 200, pullBody, cached = new Set(), failSave = false, images = {} } = {}) {
  const files = new Map();
  const invoke = vi.fn(async (cmd, args) => {
    switch (cmd) {
      case 'get_local_file_path':
        if (cached.has(args.filename) || files.has(args.filename)) return `/data/storage/${args.filename}`;
        throw `File not found: ${args.filename}`;
      case 'write_local_binary_file':
        files.set(args.filename, args.base64Content);
        return null;
      case 'db_save_sync_payload':
        if (failSave) throw 'DATABASE ERROR: Failed to upsert school';
        return null;
      case 'db_get_school_data':
        return JSON.stringify({ reread: true });
      default:
        throw `Command ${cmd} not found`;
    }
  });
  const requested = [];
  const fetchImpl = vi.fn(async (url, init) => {
    requested.push(url);
    if (url.endsWith('/api/cbt/sync')) {
      const body = pullBody ?? { success: true, data: { payload_base64: bytesToBase64(new TextEncoder().encode(JSON.stringify(payload))) } };
      return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status: pullStatus });
    }
    const image = images[url];
    if (image === undefined) return new Response(new Uint8Array([1, 2, 3]), { status: 200 });
    return new Response(image.body, { status: image.status });
  });
  const storage = memoryStorage();
  const pull = new SchoolDataPull({
    invoke, fetch: fetchImpl, storage,
    getIdentity: async () => ({ terminal_uuid: 'u-1', terminal_label: 'Lab PC' }),
    defaultBase: () => 'https://default.example',
  });
  return { pull, invoke, fetchImpl, requested, files, storage };
}

const students = (n) => Array.from({ length: n }, (_, i) => ({ id: i + 1, image_url: `http://img.test/s${i + 1}.jpg`, image_hash: `h${i + 1}` }));

describe('syncSchoolDataLive', () => {
  it('stores nothing and caches nothing when the caller refuses the pulled set', async () => {
    const payload = { school: { id: 10, name: 'Other College' }, students: students(2) };
    const { pull, invoke, files } = setup({ payload });
    const seen = [];
    const result = await pull.syncSchoolDataLive('127.0.0.1:5000', 'tok', undefined, (p) => { seen.push(p.school.id); return 'refused'; });
    expect(result).toEqual({ success: false, refused: true, message: 'refused' });
    expect(seen).toEqual([10]);
    expect(invoke.mock.calls.map(([cmd]) => cmd)).not.toContain('db_save_sync_payload');
    expect(files.size).toBe(0);
  });

  it('stores the payload text before any photo and reports photo progress per group of five', async () => {
    const payload = { school: { id: 9, logo: 'logo/crest.png', logo_url: 'http://img.test/crest.png' }, students: students(12), staff: [{ id: 3, image_url: '/uploads/staff3.jpg' }] };
    const { pull, invoke, fetchImpl, requested, files, storage } = setup({ payload });
    const reports = [];
    const result = await pull.syncSchoolDataLive('127.0.0.1:5000', ' tok ', (t, p) => reports.push([t, p]));
    expect(result).toEqual({ success: true, payload: { reread: true }, message: 'School data and assets synchronized successfully.' });
    const order = invoke.mock.calls.map(([cmd]) => cmd);
    expect(order.indexOf('db_save_sync_payload')).toBeLessThan(order.indexOf('write_local_binary_file'));
    expect(reports.filter(([t]) => t.startsWith('Cached'))).toEqual([
      ['Cached 5 of 12 candidate photos...', 81], ['Cached 10 of 12 candidate photos...', 88], ['Cached 12 of 12 candidate photos...', 90],
    ]);
    expect(reports.at(-1)).toEqual(['Synchronization complete and ready!', 100]);
    expect(files.has('logo/crest.png')).toBe(true);
    expect(files.has('students/12.jpg')).toBe(true);
    // Relative image paths come from the default base, not the pull's server.
    expect(requested).toContain('https://default.example/uploads/staff3.jpg');
    expect(storage.getItem('cbt_asset_hash_students/1.jpg')).toBe('h1');
    const [, init] = fetchImpl.mock.calls[0];
    expect(init.headers).toMatchObject({ Authorization: 'Bearer tok', 'X-Terminal-Uuid': 'u-1', 'X-Device-Label': 'Lab PC', 'X-Client-Version': '1.0.0' });
  });

  it('a photo with an unchanged hash and a cached file is not downloaded again', async () => {
    const payload = { school: { id: 9 }, students: students(2) };
    const { pull, requested, storage } = setup({ payload, cached: new Set(['students/1.jpg', 'students/2.jpg']) });
    storage.setItem('cbt_asset_hash_students/1.jpg', 'h1');
    storage.setItem('cbt_asset_hash_students/2.jpg', 'old');
    await pull.syncSchoolDataLive('http://127.0.0.1:5000', 'tok');
    expect(requested.filter((u) => u.startsWith('http://img.test'))).toEqual(['http://img.test/s2.jpg']);
  });

  const failures = [
    ['401', { pullStatus: 401, pullBody: { message: 'nope' } }, 'Authentication required (401): Please sign in with your school administrator account to authorize synchronization.'],
    ['other status with message', { pullStatus: 500, pullBody: { message: 'Server exploded' } }, 'Server exploded'],
    ['other status without body', { pullStatus: 502, pullBody: 'oops' }, 'Server returned HTTP 502'],
    ['no payload', { pullBody: { success: true, data: {} } }, 'Invalid sync response received from server.'],
    ['no payload, server message', { pullBody: { success: false, message: 'School suspended' } }, 'School suspended'],
    ['store refused', { payload: { school: { id: 1 }, students: students(1) }, failSave: true }, 'DATABASE ERROR: Failed to upsert school'],
  ];
  it.each(failures)('fails without photos: %s', async (_name, options, message) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { pull, invoke } = setup(options);
    const result = await pull.syncSchoolDataLive('http://127.0.0.1:5000', 'tok');
    expect(result).toEqual({ success: false, message });
    expect(invoke).not.toHaveBeenCalledWith('write_local_binary_file', expect.anything());
  });

  it('stores a payload that is not valid UTF-8, decoded byte by byte', async () => {
    const text = '{"school":{"id":1,"name":"Caf\u00e9"}}';
    const latin1 = Uint8Array.from(text, (c) => c.charCodeAt(0));
    const { pull, invoke } = setup({ pullBody: { success: true, data: { payload_base64: bytesToBase64(latin1) } } });
    expect((await pull.syncSchoolDataLive('http://127.0.0.1:5000', 'tok')).success).toBe(true);
    expect(invoke).toHaveBeenCalledWith('db_save_sync_payload', { payloadJson: text });
  });
});

describe('downloadAndCacheAsset', () => {
  it.each([
    ['placeholder in any case', 'http://img.test/PlaceHolder.png'], ['no-image', 'http://img.test/no-image.jpg'], ['blank', '  '],
  ])('never downloads: %s', async (_name, url) => {
    const { pull, fetchImpl } = setup();
    expect(await pull.downloadAndCacheAsset(url, 'students/1.jpg', 'h')).toBe(false);
    expect(fetchImpl).not.toHaveBeenCalled();
  });

  it('an existing file without a hash is never refreshed; failed downloads report false', async () => {
    const { pull, fetchImpl } = setup({ cached: new Set(['staff/1.jpg']), images: { 'http://img.test/x.jpg': { status: 404, body: 'no' }, 'http://img.test/e.jpg': { status: 200, body: new Uint8Array() } } });
    expect(await pull.downloadAndCacheAsset('http://img.test/a.jpg', 'staff/1.jpg')).toBe(true);
    expect(fetchImpl).not.toHaveBeenCalled();
    expect(await pull.downloadAndCacheAsset('http://img.test/x.jpg', 'staff/2.jpg')).toBe(false);
    expect(await pull.downloadAndCacheAsset('http://img.test/e.jpg', 'staff/3.jpg')).toBe(false);
  });
});

// A body that sends `first` and then never another byte.
function stalledBody(first) {
  return new ReadableStream({ start(controller) { controller.enqueue(new TextEncoder().encode(first)); } });
}

describe('bodies that stall half-way', () => {
  it('readBodyBytes takes a slow body while it moves and gives up once it stops', async () => {
    const parts = ['ab', 'cd', 'ef'];
    const slow = new ReadableStream({
      async pull(controller) {
        await new Promise((r) => setTimeout(r, 30));
        const next = parts.shift();
        if (next === undefined) controller.close();
        else controller.enqueue(new TextEncoder().encode(next));
      },
    });
    // 90 ms in all, but never 60 ms without data.
    expect(new TextDecoder().decode(await readBodyBytes(new Response(slow), 60))).toBe('abcdef');
    await expect(readBodyBytes(new Response(stalledBody('{"success":')), 60)).rejects.toMatchObject({ isTimeout: true });
  });

  it('a school pull whose answer stalls ends as a failure instead of waiting for ever', async () => {
    const saved = { ...TIMEOUTS };
    TIMEOUTS.schoolPull = 60;
    TIMEOUTS.asset = 60;
    try {
      const { pull, invoke } = setup({ payload: {} });
      const stalling = vi.fn(async () => new Response(stalledBody('{"success":true,"data":{"payload_base64":"'), { status: 200 }));
      pull.deps.fetch = stalling;
      const result = await pull.syncSchoolDataLive('127.0.0.1:5000', 'tok');
      expect(result).toEqual({ success: false, message: 'Request timed out after 0.06s' });
      expect(invoke.mock.calls.map(([cmd]) => cmd)).not.toContain('db_save_sync_payload');

      // A photo whose body stalls is not cached, and the pull goes on.
      pull.deps.fetch = vi.fn(async () => new Response(stalledBody('JFIF'), { status: 200 }));
      expect(await pull.downloadAndCacheAsset('http://img.test/s1.jpg', 'students/1.jpg', 'h1')).toBe(false);
      expect(invoke.mock.calls.map(([cmd]) => cmd)).not.toContain('write_local_binary_file');
    } finally {
      Object.assign(TIMEOUTS, saved);
    }
  });
});
