// The page's only road to the native side. Every call rejects with the native error
// text (a plain string), exactly as the command answered it.
import { invoke, listen, toAssetUrl as bridgeAssetUrl } from '../platform/bridge.js';

export function invokeCommand(command, args = {}) {
  return invoke(command, args ?? {});
}

export function toAssetUrl(path) {
  return bridgeAssetUrl(path);
}

export function listenEvent(name, callback) {
  return listen(name, callback);
}
