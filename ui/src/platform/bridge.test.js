import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  assetUrlFor,
  createLoopbackTransport,
  encodeAssetPath,
  invoke,
  invokePlugin,
  listen,
  normalizeArgs,
  UPLOAD_PART_BYTES,
  pickTransport,
  readToken,
  setTransportForTesting,
  settleHttpAnswer,
  toErrorText,
  toWireArgs,
  TOKEN_STORAGE_KEY,
} from './bridge.js';

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
    data,
  };
}

function answer(status, body, outcome = null) {
  return { status, headers: { get: (name) => (name === 'X-Bridge-Outcome' ? outcome : null) }, text: async () => body };
}

// A stand-in for EventSource that lets a test deliver server-sent events by hand.
class FakeEventSource {
  static last = null;
  constructor(url) {
    this.url = url;
    this.handlers = new Map();
    FakeEventSource.last = this;
  }
  addEventListener(name, fn) {
    if (!this.handlers.has(name)) this.handlers.set(name, []);
    this.handlers.get(name).push(fn);
  }
  emit(name, data) {
    for (const fn of this.handlers.get(name) || []) fn({ data });
  }
}

afterEach(() => setTransportForTesting(null));

describe('transport pick', () => {
  it.each([
    ['no window (tests, workers)', undefined, 'loopback'],
    ['plain browser window', {}, 'loopback'],
    ['injected bridge', { __TAVRIN_BRIDGE__: { invoke() {}, listen() {} } }, 'desktop'],
    ['half-formed global without invoke', { __TAVRIN_BRIDGE__: {} }, 'loopback'],
  ])('%s', (_name, win, expected) => {
    expect(pickTransport(win)).toBe(expected);
  });
});

describe('argument conversion', () => {
  it('turns byte buffers into arrays of numbers at any depth and leaves the rest alone', () => {
    const bytes = new Uint8Array([0, 127, 255]);
    const wire = toWireArgs({
      zipBytes: bytes,
      nested: { buf: new Uint8Array([1, 2]).buffer, list: [new Uint8ClampedArray([9])] },
      name: 'x',
      count: 3,
      flag: false,
      none: null,
    });
    expect(wire).toEqual({
      zipBytes: [0, 127, 255],
      nested: { buf: [1, 2], list: [[9]] },
      name: 'x',
      count: 3,
      flag: false,
      none: null,
    });
    // JSON of a raw Uint8Array would be {"0":0,...}; the wire form must be a JSON array.
    expect(JSON.stringify(wire.zipBytes)).toBe('[0,127,255]');
    expect(bytes).toEqual(new Uint8Array([0, 127, 255]));
  });

  it('sends {} for a command called without arguments', async () => {
    const calls = [];
    setTransportForTesting({ invoke: async (cmd, wire) => calls.push([cmd, wire]) });
    await invoke('exit_app');
    await invoke('get_terminal_identity', null);
    expect(calls).toEqual([
      ['exit_app', {}],
      ['get_terminal_identity', {}],
    ]);
  });
});

describe('error shape', () => {
  it.each([
    ['plain text stays as it is', 'Command nope not found', 'Command nope not found'],
    ['Error object gives its message', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['object with message', { message: 'boom' }, 'boom'],
    ['other object gives its JSON', { code: 7 }, '{"code":7}'],
    ['nothing gives empty text', undefined, ''],
  ])('%s', (_name, reason, expected) => {
    expect(toErrorText(reason)).toBe(expected);
  });

  it('rejects with a string whatever the host throws', async () => {
    setTransportForTesting({
      invoke: async () => {
        throw new Error('socket closed');
      },
    });
    await expect(invoke('db_get_config', {})).rejects.toBe('socket closed');
  });

  it.each([
    ['200 with a value', 200, '{"a":1}', { ok: true, value: { a: 1 } }],
    ['200 with null', 200, 'null', { ok: true, value: null }],
    ['200 with empty body', 200, '', { ok: true, value: null }],
    ['a 200 marked rejected carries the error text as a JSON string', 200, '"Command nope not found"', { ok: false, error: 'Command nope not found' }, 'rejected'],
    ['a string value is a value', 200, '"DATABASE SUCCESS"', { ok: true, value: 'DATABASE SUCCESS' }],
    ['401 too', 401, '"invalid bridge token"', { ok: false, error: 'invalid bridge token' }],
    ['non-JSON error body is passed through', 500, 'oops', { ok: false, error: 'oops' }],
    ['empty error body names the status', 502, '', { ok: false, error: 'Request failed with status 502' }],
  ])('HTTP answer: %s', (_name, status, body, expected, outcome = null) => {
    expect(settleHttpAnswer(status, body, outcome)).toEqual(expected);
  });

  it('a 200 whose body is not JSON is a failure, not a value', () => {
    expect(settleHttpAnswer(200, '<html>').ok).toBe(false);
  });
});

describe('loopback transport', () => {
  it('posts to the invoke path with the token and rejects with the error text', async () => {
    const fetchImpl = vi.fn(async (url) =>
      url.endsWith('/nope') ? answer(200, '"Command nope not found"', 'rejected') : answer(200, '42'),
    );
    const t = createLoopbackTransport({ fetchImpl, token: 'abc' });
    await expect(t.invoke('db_get_x', { examId: 1 })).resolves.toBe(42);
    const [url, init] = fetchImpl.mock.calls[0];
    expect(url).toBe('/__bridge/invoke/db_get_x');
    expect(init.method).toBe('POST');
    expect(init.headers['X-Bridge-Token']).toBe('abc');
    expect(JSON.parse(init.body)).toEqual({ examId: 1 });
    await expect(t.invoke('nope', {})).rejects.toBe('Command nope not found');
  });

  it('a large byte argument is uploaded in parts first and named in the call, with its progress', async () => {
    const parts = [];
    const fetchImpl = vi.fn(async (url, init) => {
      if (url.startsWith('/__bridge/bytes/')) {
        parts.push({ url, init, bytes: new Uint8Array(await init.body.arrayBuffer()) });
        return answer(204, '');
      }
      return answer(200, '"Incorrect password for ZIP archive"', 'rejected');
    });
    const t = createLoopbackTransport({ fetchImpl, token: 'tok' });
    const onProgress = vi.fn();
    const size = UPLOAD_PART_BYTES * 2 + 5;
    const zip = new Uint8Array(size);
    zip[0] = 80;
    zip[size - 1] = 255;
    await expect(t.invoke('db_import_zip_payload', { zipBytes: zip, password: 'p w' }, { onProgress }))
      .rejects.toBe('Incorrect password for ZIP archive');
    const id = /^\/__bridge\/bytes\/([0-9a-f]{32})\/0$/.exec(parts[0].url)[1];
    expect(parts.map((p) => p.url)).toEqual([0, UPLOAD_PART_BYTES, UPLOAD_PART_BYTES * 2].map((at) => `/__bridge/bytes/${id}/${at}`));
    for (const p of parts) expect(p.init.headers).toMatchObject({ 'X-Bridge-Token': 'tok', 'X-Bridge-Total': String(size) });
    expect(parts.map((p) => p.bytes.length)).toEqual([UPLOAD_PART_BYTES, UPLOAD_PART_BYTES, 5]);
    expect([parts[0].bytes[0], parts[2].bytes[4]]).toEqual([80, 255]);
    const [url, init] = fetchImpl.mock.calls.at(-1);
    expect(url).toBe('/__bridge/invoke/db_import_zip_payload');
    expect(init.headers).toMatchObject({ 'X-Bridge-Staged': `zipBytes=${id}`, 'Content-Type': 'application/json' });
    expect(init.body).toBe('{"password":"p w"}');
    expect(onProgress).toHaveBeenLastCalledWith(size, size);
  });

  // The host holds uploaded parts until a call takes them: a page that goes away, a call that
  // was refused and an upload that failed half-way each tell it to let them go.
  it('uploads no call took are dropped on the host: page going away, call refused, part refused', async () => {
    const pagehide = [];
    const win = { addEventListener: (name, cb) => name === 'pagehide' && pagehide.push(cb) };
    const deletes = [];
    let answerCall;
    let partStatus = 204;
    const fetchImpl = vi.fn(async (url, init) => {
      if (init.method === 'DELETE') {
        deletes.push({ url, init });
        return answer(204, '');
      }
      if (url.startsWith('/__bridge/bytes/')) {
        return url.endsWith(`/${UPLOAD_PART_BYTES}`) && partStatus !== 204
          ? answer(partStatus, '"byte upload part differs from the part already received"')
          : answer(204, '');
      }
      return new Promise((resolve) => {
        answerCall = resolve;
      });
    });
    const t = createLoopbackTransport({ fetchImpl, token: 'tok', win });
    const zip = new Uint8Array(UPLOAD_PART_BYTES * 3);
    const idOf = () => /^\/__bridge\/bytes\/([0-9a-f]{32})\//.exec(fetchImpl.mock.calls.find(([u]) => u.startsWith('/__bridge/bytes/'))[0])[1];

    // Waiting for its answer when the page goes away.
    const pending = t.invoke('db_install_deployment_package', { zipBytes: zip });
    await vi.waitFor(() => expect(answerCall).toBeTypeOf('function'));
    const first = idOf();
    pagehide.forEach((cb) => cb());
    expect(deletes).toEqual([{ url: `/__bridge/bytes/${first}`, init: { method: 'DELETE', keepalive: true, headers: { 'X-Bridge-Token': 'tok' } } }]);
    answerCall(answer(200, 'null'));
    await pending;
    pagehide.forEach((cb) => cb());
    expect(deletes).toHaveLength(1);

    // Taken by its call (200): nothing to drop; refused (400): dropped.
    for (const [status, drops] of [[200, 0], [400, 1]]) {
      fetchImpl.mockClear();
      deletes.length = 0;
      answerCall = null;
      const call = t.invoke('db_install_deployment_package', { zipBytes: zip });
      await vi.waitFor(() => expect(answerCall).toBeTypeOf('function'));
      answerCall(answer(status, status === 200 ? 'null' : '"byte argument zipBytes was not uploaded whole"'));
      await call.catch(() => {});
      expect(deletes.map((d) => d.url)).toEqual(drops ? [`/__bridge/bytes/${idOf()}`] : []);
      pagehide.forEach((cb) => cb());
      expect(deletes).toHaveLength(drops);
    }

    // A part refused: the call is never sent, the upload is dropped with the refusal's text.
    fetchImpl.mockClear();
    deletes.length = 0;
    partStatus = 400;
    await expect(t.invoke('db_install_deployment_package', { zipBytes: zip }))
      .rejects.toBe('byte upload part differs from the part already received');
    expect(fetchImpl.mock.calls.some(([u]) => u.startsWith('/__bridge/invoke/'))).toBe(false);
    expect(deletes.map((d) => d.url)).toEqual([`/__bridge/bytes/${idOf()}`]);
  });

  it('a small byte argument travels as raw bytes after the JSON text; a call without bytes stays JSON', async () => {
    const fetchImpl = vi.fn(async () => answer(200, '{"is_valid":true}'));
    const t = createLoopbackTransport({ fetchImpl, token: 'tok' });
    const wire = normalizeArgs({ zipBytes: new Uint8Array([1, 2]).buffer, nested: { b: new Uint8Array([3]) } });
    await expect(t.invoke('db_inspect_deployment_package', wire)).resolves.toEqual({ is_valid: true });
    const [, init] = fetchImpl.mock.calls[0];
    expect(init.headers['X-Bridge-Binary']).toBe('zipBytes=2');
    expect([...new Uint8Array(await init.body.arrayBuffer())]).toEqual([...new TextEncoder().encode('{"nested":{"b":[3]}}'), 1, 2]);
    await t.invoke('db_get_config', { a: 1 });
    expect(fetchImpl.mock.calls[1][1].body).toBe('{"a":1}');
  });

  it('a network failure rejects with its message as text', async () => {
    const t = createLoopbackTransport({
      fetchImpl: async () => {
        throw new TypeError('Failed to fetch');
      },
      token: 'abc',
    });
    await expect(t.invoke('exit_app', {})).rejects.toBe('Failed to fetch');
  });

  it('one event stream serves every listener; unlisten stops only that callback', () => {
    const t = createLoopbackTransport({ fetchImpl: vi.fn(), EventSourceImpl: FakeEventSource, token: 't k' });
    const a = vi.fn();
    const b = vi.fn();
    const c = vi.fn();
    const offA = t.listen('app-close-requested', a);
    t.listen('app-close-requested', b);
    t.listen('other-event', c);
    const source = FakeEventSource.last;
    expect(source.url).toBe('/__bridge/events?token=t%20k');

    source.emit('app-close-requested', 'null');
    expect(a).toHaveBeenCalledWith(null);
    expect(b).toHaveBeenCalledTimes(1);
    expect(c).not.toHaveBeenCalled();

    offA();
    source.emit('app-close-requested', '{"x":1}');
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenLastCalledWith({ x: 1 });
    expect(FakeEventSource.last).toBe(source);
  });

  it('a throwing listener does not stop the others', () => {
    const t = createLoopbackTransport({ fetchImpl: vi.fn(), EventSourceImpl: FakeEventSource, token: 'k' });
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    t.listen('app-close-requested', () => {
      throw new Error('bad listener');
    });
    t.listen('app-close-requested', after);
    FakeEventSource.last.emit('app-close-requested', 'null');
    expect(after).toHaveBeenCalledTimes(1);
    spy.mockRestore();
  });

  it('framework operations: queries answer, full screen is refused like on the desktop host', async () => {
    const opened = [];
    const t = createLoopbackTransport({
      fetchImpl: vi.fn(),
      token: 'k',
      win: { innerWidth: 1024, innerHeight: 768, document: {} },
      openWindow: (url) => opened.push(url),
    });
    await expect(t.plugin('window', 'inner_size')).resolves.toEqual({ width: 1024, height: 768 });
    await expect(t.plugin('window', 'is_fullscreen')).resolves.toBe(false);
    await expect(t.plugin('window', 'set_fullscreen', { fullscreen: true })).rejects.toBe(
      'window.set_fullscreen not allowed on window main',
    );
    await expect(t.plugin('opener', 'open_url', { url: 'https://example.org' })).resolves.toBe(null);
    await expect(t.plugin('opener', 'open_url', { url: 'file:///etc/passwd' })).rejects.toBe(
      'Not allowed to open url file:///etc/passwd',
    );
    expect(opened).toEqual(['https://example.org']);
  });
});

describe('desktop transport', () => {
  it('hands the byte arguments to the injected bridge as they are, with the progress listener', async () => {
    const calls = [];
    const win = {
      __TAVRIN_BRIDGE__: {
        invoke: async (cmd, args, options) => { calls.push([cmd, args]); options.onProgress(3, 3); return 'ok'; },
        listen() {},
      },
    };
    vi.stubGlobal('window', win);
    try {
      const onProgress = vi.fn();
      const zip = new Uint8Array([5, 6, 7]);
      await expect(invoke('db_import_zip_payload', { zipBytes: zip, password: 'x' }, { onProgress })).resolves.toBe('ok');
      expect(calls[0][1].zipBytes).toBeInstanceOf(Uint8Array);
      expect([...calls[0][1].zipBytes]).toEqual([5, 6, 7]);
      expect(onProgress).toHaveBeenCalledWith(3, 3);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('listen wrapper', () => {
  it('the unlisten function may be called twice without removing anything else', () => {
    const removed = vi.fn();
    setTransportForTesting({ listen: () => removed });
    const off = listen('app-close-requested', () => {});
    off();
    off();
    expect(removed).toHaveBeenCalledTimes(1);
  });
});

describe('invokePlugin', () => {
  it('rejects with a string', async () => {
    setTransportForTesting({
      plugin: async () => {
        throw { message: 'window.set_fullscreen not allowed on window main' };
      },
    });
    await expect(invokePlugin('window', 'set_fullscreen', {})).rejects.toBe(
      'window.set_fullscreen not allowed on window main',
    );
  });
});

describe('token', () => {
  it('takes the token from the address and keeps it for later loads', () => {
    const storage = memoryStorage();
    expect(readToken('?token=abc123', storage)).toBe('abc123');
    expect(storage.data.get(TOKEN_STORAGE_KEY)).toBe('abc123');
    expect(readToken('', storage)).toBe('abc123');
  });

  it('works when storage throws', () => {
    const broken = {
      getItem() {
        throw new Error('denied');
      },
      setItem() {
        throw new Error('denied');
      },
    };
    expect(readToken('?token=zz', broken)).toBe('zz');
    expect(readToken('', broken)).toBe('');
  });
});

describe('asset URLs', () => {
  it.each([
    ['desktop', '/home/u/a b/c#d.png', undefined, 'tavrin-asset://localhost/home/u/a%20b/c%23d.png'],
    ['loopback', '/tmp/x/%.jpg', 'tok', '/__asset/tmp/x/%25.jpg?token=tok'],
    ['desktop', 'C:\\data\\p.png', undefined, 'tavrin-asset://localhost/C%3A/data/p.png'],
  ])('%s %s', (transport, path, token, expected) => {
    expect(assetUrlFor(transport, path, token)).toBe(expected);
  });

  it('keeps the separators and encodes every segment', () => {
    expect(encodeAssetPath('/a/?/b')).toBe('/a/%3F/b');
  });
});
