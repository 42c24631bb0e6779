import { describe, expect, it } from 'vitest';
import { DEFAULT_SERVER_URL, getApiBaseUrl, normalizeServerUrl, toLogoPath } from '../serverAddress.js';

const storageWith = (value) => ({ getItem: (key) => (key === 'tavrin_dev_api_url' ? value : null) });
const noOverride = { storage: storageWith(null), buildValue: '' };

describe('normalizeServerUrl', () => {
  const cases = [
    ['host and port, blanks, three slashes', '  school.example.org:8443/// ', 'https://school.example.org:8443'],
    ['localhost gets plain http', 'localhost:8000', 'http://localhost:8000'],
    ['loopback address gets plain http', '127.0.0.1:9000/', 'http://127.0.0.1:9000'],
    ['private address gets https', '192.168.1.20:8000', 'https://192.168.1.20:8000'],
    ['scheme in capitals is not a scheme', 'HTTP://Example.org', 'https://HTTP://Example.org'],
    ['http kept', 'http://example.org/', 'http://example.org'],
    ['path and case kept', 'https://Example.org/API/', 'https://Example.org/API'],
    ['empty gives the base', '', DEFAULT_SERVER_URL],
    ['blank gives the base', '   ', DEFAULT_SERVER_URL],
    ['not a text gives the base', null, DEFAULT_SERVER_URL],
  ];
  it.each(cases)('%s', (_name, input, expected) => {
    expect(normalizeServerUrl(input, noOverride)).toBe(expected);
  });
});

describe('getApiBaseUrl', () => {
  const throwing = { getItem: () => { throw new Error('denied'); } };
  const cases = [
    ['build value wins, trimmed, slashes removed', { buildValue: ' https://b.example// ', storage: storageWith('http://x') }, 'https://b.example'],
    ['override when build value blank', { buildValue: '  ', storage: storageWith(' http://127.0.0.1:4000/ ') }, 'http://127.0.0.1:4000'],
    ['blank override ignored', { buildValue: '', storage: storageWith('   ') }, DEFAULT_SERVER_URL],
    ['failing storage counts as absent', { buildValue: '', storage: throwing }, DEFAULT_SERVER_URL],
  ];
  it.each(cases)('%s', (_name, options, expected) => {
    expect(getApiBaseUrl(options)).toBe(expected);
  });
});

describe('toLogoPath', () => {
  it.each([[null, null], ['', null], ['crest.png', 'logo/crest.png'], ['logo/crest.png', 'logo/crest.png']])(
    '%s -> %s', (input, expected) => expect(toLogoPath(input)).toBe(expected));
});
