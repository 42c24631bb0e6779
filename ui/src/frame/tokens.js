// Server tokens kept in the page's local storage across restarts. Storage errors never
// block a sign-in: a token that cannot be read or written is simply absent.

export const AUTH_TOKEN_KEY = 'cbt_auth_token';
export const userTokenKey = (userId) => `cbt_token_${userId}`;

function storageOf(storage) {
  try {
    return storage === undefined ? globalThis.localStorage ?? null : storage;
  } catch {
    return null;
  }
}

function readKey(store, key) {
  try {
    const value = store ? store.getItem(key) : null;
    if (value === null || value === undefined || value === '' || value === 'null' || value === 'undefined') {
      return null;
    }
    return value;
  } catch {
    return null;
  }
}

export function hasTokenValue(token) {
  return typeof token === 'string' && token !== '' && token !== 'null' && token !== 'undefined';
}

// The user's own last token, else the last token received on this terminal.
export function readStoredToken(userId, storage) {
  const store = storageOf(storage);
  if (userId !== undefined && userId !== null) {
    const own = readKey(store, userTokenKey(userId));
    if (own) return own;
  }
  return readKey(store, AUTH_TOKEN_KEY);
}

export function storeToken(userId, token, storage) {
  const store = storageOf(storage);
  if (!store || !hasTokenValue(token)) return;
  try {
    store.setItem(AUTH_TOKEN_KEY, token);
    store.setItem(userTokenKey(userId), token);
  } catch {
    // Ignored on purpose: a missing token only means a later silent re-sign-in.
  }
}
