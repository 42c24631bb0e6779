// The page's only road to the native side. Every call rejects with the native error
// text (a plain string), exactly as the command answered it.
import { invoke, listen, toAssetUrl as bridgeAssetUrl } from '../platform/bridge.js';

// `options.onProgress` hears how far byte arguments have been handed over (see the bridge).
export function invokeCommand(command, args = {}, options = undefined) {
  return invoke(command, args ?? {}, options);
}

export function toAssetUrl(path) {
  return bridgeAssetUrl(path);
}

export function listenEvent(name, callback) {
  return listen(name, callback);
}
