// Pure rules of the synchronisation centre: counters, badges, pills and texts.
import { errorText } from '../frame/errorText.js';
import { isWaitingUpload } from './rootSync.js';

export const INTERVALS = [
  [60, 'Every 1 minute'],
  [180, 'Every 3 minutes'],
  [300, 'Every 5 minutes'],
  [600, 'Every 10 minutes'],
];

export function localWaitingCount(attempts) {
  return (attempts ?? []).filter(isWaitingUpload).length;
}

export function pendingCounter(stats, attempts) {
  const local = localWaitingCount(attempts);
  return {
    value: stats?.pending_count ? stats.pending_count : local,
    caption: local > 0 ? `${local} local attempt(s) queued` : 'All local attempts synced',
  };
}

export function statusPill({ testing, reachability }) {
  if (testing) return { text: 'Testing...', tone: 'grey' };
  if (reachability?.is_online) return { text: `Online (${reachability.latency_ms}ms)`, tone: 'green' };
  return { text: 'Server Offline', tone: 'red' };
}

export function syncButton({ running, reachability }) {
  const online = Boolean(reachability?.is_online);
  let title = 'Synchronize local attempts with Tavrin cloud';
  if (running) title = 'Synchronization in progress...';
  else if (!online) title = 'Cannot sync: Tavrin server offline or unreachable';
  return { label: running ? 'Synchronizing...' : 'Sync Now 🔄', disabled: running || !online, title };
}

export function queueStatusTone(status) {
  if (status === 'completed') return 'green';
  if (status === 'exported' || status === 'processing') return 'purple';
  if (status === 'failed') return 'red';
  return 'orange';
}

export function batchStatusTone(status) {
  if (status === 'completed') return 'green';
  if (status === 'in_progress') return 'purple';
  return 'red';
}

export function deploymentCell(batch) {
  if (batch?.deployment_updated) return '✓ Updated';
  if (batch?.deployment_checked) return 'Up to date';
  return '—';
}

export function shortUuid(uuid) {
  return `${String(uuid ?? '').slice(0, 18)}...`;
}

// Stored times are UTC texts without a zone ("2026-01-02 03:04:05") or ISO texts.
export function parseStoredTime(text) {
  if (!text) return null;
  const value = String(text);
  const iso = /[zZ]|[+-]\d\d:?\d\d$/.test(value) ? value : `${value.replace(' ', 'T')}Z`;
  const time = new Date(iso);
  return Number.isNaN(time.getTime()) ? null : time;
}

export function lastSyncFigure(stats, config) {
  const stored = parseStoredTime(stats?.last_synced_at);
  const fallback = stored ?? parseStoredTime(config?.last_sync_at);
  return {
    time: fallback ? fallback.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' }) : 'Never',
    date: stored ? stored.toLocaleDateString() : 'No sync recorded',
  };
}

// The outcome of one centre synchronisation from what the root's handler answered.
export function runOutcome(answer) {
  if (answer && typeof answer === 'object' && 'success' in answer) return answer;
  return { success: true, message: 'Synchronization completed successfully.' };
}

export function failureOutcome(error) {
  return { success: false, message: errorText(error, 'Synchronization failed') };
}
