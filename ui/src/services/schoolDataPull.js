// The page's instance of the live school data pull.
import { invokeCommand } from '../frame/commands.js';
import { terminalIdentityService } from './terminalIdentity.js';
import { SchoolDataPull } from './schoolDataPullCore.js';

export const schoolDataPull = new SchoolDataPull({
  invoke: invokeCommand,
  fetch: (...args) => globalThis.fetch(...args),
  getIdentity: () => terminalIdentityService.getTerminalIdentity(),
});

export const syncSchoolDataLive = (address, token, onProgress, accept) =>
  schoolDataPull.syncSchoolDataLive(address, token, onProgress, accept);
export const downloadAndCacheAsset = (address, fileName, hash) =>
  schoolDataPull.downloadAndCacheAsset(address, fileName, hash);
