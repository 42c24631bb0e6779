// Live pull of the school data set from the server, and the local photo cache it fills.
// The class takes every dependency, so the same code runs in the page and in tools.
import { getApiBaseUrl, normalizeServerUrl } from '../frame/serverAddress.js';
import {
  API_PATHS, TIMEOUTS, bearerHeader, fetchWithTimeout, isSuccessStatus, readBodyBytes, readJsonBodyWithin, terminalHeaders,
} from '../frame/onlineService.js';
import { base64ToBytes, bytesToBase64, decodeText } from './base64.js';

export const ASSET_HASH_PREFIX = 'cbt_asset_hash_';
const GROUP_SIZE = 5;

function failure(message) {
  const error = new Error(message);
  error.isPullFailure = true;
  return error;
}

export class SchoolDataPull {
  // deps: { invoke, fetch, storage, getIdentity, defaultBase }
  constructor(deps) {
    this.deps = deps;
  }

  storage() {
    try {
      return this.deps.storage === undefined ? globalThis.localStorage ?? null : this.deps.storage;
    } catch {
      return null;
    }
  }

  async downloadAndCacheAsset(address, fileName, hash) {
    try {
      if (typeof address !== 'string' || address.trim() === '') return false;
      const lowered = address.toLowerCase();
      if (lowered.includes('no-image') || lowered.includes('default.png') || lowered.includes('placeholder')) {
        return false;
      }
      let exists = false;
      try {
        exists = Boolean(await this.deps.invoke('get_local_file_path', { filename: fileName }));
      } catch {
        exists = false;
      }
      const store = this.storage();
      let storedHash = null;
      try {
        storedHash = store ? store.getItem(ASSET_HASH_PREFIX + fileName) : null;
      } catch {
        storedHash = null;
      }
      const wanted = hash === undefined || hash === null || hash === '' ? null : String(hash);
      if (exists && (wanted === null || storedHash === wanted)) return true;

      const url = /^https?:\/\//.test(address)
        ? address
        : `${this.deps.defaultBase?.() ?? getApiBaseUrl()}/${address.replace(/^\/+/, '')}`;
      const response = await fetchWithTimeout(url, { method: 'GET' }, TIMEOUTS.asset, this.deps.fetch);
      if (!isSuccessStatus(response.status)) return false;
      const bytes = await readBodyBytes(response, TIMEOUTS.asset);
      if (bytes.length === 0) return false;
      try {
        await this.deps.invoke('write_local_binary_file', {
          filename: fileName,
          base64Content: bytesToBase64(bytes),
        });
      } catch (error) {
        console.error(`Failed to store asset ${fileName}:`, error);
        return false;
      }
      if (wanted !== null) {
        try { store?.setItem(ASSET_HASH_PREFIX + fileName, wanted); } catch { /* ignored */ }
      }
      return true;
    } catch (error) {
      console.error(`Asset cache failed for ${fileName}:`, error);
      return false;
    }
  }

  async cacheInGroups(items, fileNameOf, afterGroup) {
    let done = 0;
    for (let i = 0; i < items.length; i += GROUP_SIZE) {
      const group = items.slice(i, i + GROUP_SIZE);
      await Promise.all(group.map((item) => this.downloadAndCacheAsset(item.image_url, fileNameOf(item), item.image_hash)));
      done += group.length;
      afterGroup?.(done);
    }
  }

  // `accept(payload)` may refuse a pulled set before anything of it is stored: it answers a
  // refusal text, or nothing to let the pull go on.
  async syncSchoolDataLive(address, token, onProgress, accept) {
    const report = (textValue, percent) => {
      try { onProgress?.(textValue, percent); } catch { /* a progress view never stops the pull */ }
    };
    try {
      report('Connecting to Tavrin CBT server...', 10);
      let identity = null;
      try {
        identity = await this.deps.getIdentity();
      } catch {
        identity = null;
      }
      const base = normalizeServerUrl(address);
      const response = await fetchWithTimeout(`${base}${API_PATHS.schoolPull}`, {
        method: 'GET',
        headers: { Accept: 'application/json', ...terminalHeaders(identity), ...bearerHeader(token) },
      }, TIMEOUTS.schoolPull, this.deps.fetch);
      if (!isSuccessStatus(response.status)) {
        const body = await readJsonBodyWithin(response, TIMEOUTS.schoolPull);
        if (response.status === 401) {
          throw failure('Authentication required (401): Please sign in with your school administrator account to authorize synchronization.');
        }
        throw failure(body?.message || `Server returned HTTP ${response.status}`);
      }
      report('Downloading school examination payload...', 30);
      const body = await readJsonBodyWithin(response, TIMEOUTS.schoolPull);
      const encoded = body?.data?.payload_base64;
      if (body?.success !== true || typeof encoded !== 'string') {
        throw failure(body?.message || 'Invalid sync response received from server.');
      }
      report('Decoding & validating CBT data package...', 45);
      const payloadText = decodeText(base64ToBytes(encoded));
      const payload = JSON.parse(payloadText);
      const refusal = accept?.(payload);
      if (refusal) return { success: false, refused: true, message: refusal };

      report('Storing examination package safely...', 60);
      await this.deps.invoke('db_save_sync_payload', { payloadJson: payloadText });

      report('Synchronizing school logo & candidate photos...', 75);
      const school = payload?.school ?? {};
      if (school.logo_url && school.logo) {
        const logoName = `logo/${String(school.logo).replace(/^logo\//, '')}`;
        await this.downloadAndCacheAsset(school.logo_url, logoName, school.logo_hash);
      }
      const students = (Array.isArray(payload?.students) ? payload.students : []).filter((s) => s?.image_url);
      const total = Math.max(students.length, 1);
      await this.cacheInGroups(students, (s) => `students/${s.id}.jpg`, (done) => {
        report(`Cached ${done} of ${students.length} candidate photos...`, Math.round(75 + (done / total) * 15));
      });
      const staff = (Array.isArray(payload?.staff) ? payload.staff : []).filter((m) => m?.image_url);
      await this.cacheInGroups(staff, (m) => `staff/${m.id}.jpg`);

      report('Synchronization complete and ready!', 100);
      let result = payload;
      try {
        const stored = await this.deps.invoke('db_get_school_data', {});
        if (typeof stored === 'string' && stored !== '') result = JSON.parse(stored);
      } catch (error) {
        console.error('Failed to reload authoritative sync payload from db:', error);
      }
      return { success: true, payload: result, message: 'School data and assets synchronized successfully.' };
    } catch (error) {
      console.error('syncSchoolDataLive failed:', error);
      const message = typeof error === 'string' ? error : error?.message;
      return { success: false, message: message || 'Failed to complete live school synchronization.' };
    }
  }
}
