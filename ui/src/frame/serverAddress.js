// Server address rules shared by every server call of the page.

export const CLIENT_VERSION = '1.0.0';

// The online service's built-in address. Its host must stay in the content-security
// policy's connect-src, or every server call is blocked by the web view.
export const DEFAULT_SERVER_URL = 'https://tavrin.app';

export const DEV_API_URL_KEY = 'tavrin_dev_api_url';

function readBuildEnv() {
  try {
    return import.meta.env ?? {};
  } catch {
    return {};
  }
}

export const buildEnv = {
  VITE_API_BASE_URL: readBuildEnv().VITE_API_BASE_URL ?? '',
};

function stripTrailingSlashes(text) {
  return text.replace(/\/+$/, '');
}

function readOverride(storage) {
  try {
    const store = storage === undefined ? globalThis.localStorage : storage;
    return store ? store.getItem(DEV_API_URL_KEY) : null;
  } catch {
    return null;
  }
}

// `options` lets tests supply their own build value and storage.
export function getApiBaseUrl(options = {}) {
  const built = 'buildValue' in options ? options.buildValue : buildEnv.VITE_API_BASE_URL;
  if (typeof built === 'string' && built.trim() !== '') {
    return stripTrailingSlashes(built.trim());
  }
  const override = readOverride(options.storage);
  if (typeof override === 'string' && override.trim() !== '') {
    return stripTrailingSlashes(override.trim());
  }
  return DEFAULT_SERVER_URL;
}

export function normalizeServerUrl(address, options = {}) {
  if (typeof address !== 'string' || address.trim() === '') {
    return getApiBaseUrl(options);
  }
  const text = stripTrailingSlashes(address.trim());
  if (text.startsWith('http://') || text.startsWith('https://')) {
    return text;
  }
  // Only the loop-back names may be reached over plain HTTP.
  if (text.includes('localhost') || text.includes('127.0.0.1')) {
    return `http://${text}`;
  }
  return `https://${text}`;
}

export function toLogoPath(name) {
  if (!name) return null;
  return name.startsWith('logo/') ? name : `logo/${name}`;
}
