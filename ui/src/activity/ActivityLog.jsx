import { useEffect, useMemo, useState } from 'react';
import ActionButton from '../frame/ActionButton.jsx';
import { syncEngine } from '../sync/syncEngine.js';
import { BATCH_LIMIT, buildActivityEntries, filterActivity, sortActivity } from './activityLog.js';

const ICONS = {
  attempt: { icon: '📝', color: '#28c76f' },
  security: { icon: '⚠️', color: '#ea5455' },
  sync: { icon: '🔄', color: '#7367f0' },
};
const FILTERS = [['attempt', 'Submissions'], ['security', 'Proctoring Flags'], ['sync', 'Sync Batches']];

function shortTime(value) {
  const t = new Date(value);
  if (Number.isNaN(t.getTime())) return String(value ?? '');
  return t.toLocaleString(undefined, { dateStyle: 'short', timeStyle: 'short' });
}

// The batches come through the synchronisation engine, which answers an empty list when they
// cannot be read, so the attempts' entries still show.
export default function ActivityLog({ attempts = [], exams = [], students = [], onRefresh }) {
  const [batches, setBatches] = useState([]);
  const [filter, setFilter] = useState('all');

  useEffect(() => {
    let current = true;
    syncEngine.getSyncBatches(BATCH_LIMIT).then((list) => { if (current) setBatches(list); });
    return () => { current = false; };
  }, []);

  const entries = useMemo(() => sortActivity(buildActivityEntries({ attempts, exams, students, batches })), [attempts, exams, students, batches]);
  const shown = filterActivity(entries, filter);

  async function refresh() {
    if (onRefresh) await onRefresh();
    setBatches(await syncEngine.getSyncBatches(BATCH_LIMIT));
  }

  const filterButton = (id, label) => (
    <button type="button" key={id} aria-pressed={filter === id} className={`btn-size-sm ${filter === id ? 'btn-primary' : 'btn-secondary'}`} onClick={() => setFilter(id)}>
      {label}
    </button>
  );

  return (
    <div className="ws-page">
      <div className="ws-card ws-spread">
        <div>
          <h2 style={{ fontSize: '1.15rem' }}>Terminal Activity & Audit Trail</h2>
          <div className="ws-small">Comprehensive audit log of candidate submissions, anti-cheat proctoring events, and synchronization batches.</div>
        </div>
        <ActionButton variant="outline" size="sm" onClick={refresh}>🔄 Refresh Logs</ActionButton>
      </div>
      <div className="ws-row" role="group" aria-label="Activity filter">
        {filterButton('all', `All Activity (${entries.length})`)}
        {FILTERS.map(([id, label]) => filterButton(id, label))}
      </div>
      {shown.length === 0 ? (
        <p className="ws-empty">No activity events recorded matching this filter.</p>
      ) : (
        <ul className="ws-card" aria-label="Activity entries" style={{ listStyle: 'none', margin: 0, display: 'flex', flexDirection: 'column', gap: '.6rem' }}>
          {shown.map((e) => (
            <li key={e.id} className="ws-spread" style={{ alignItems: 'flex-start', borderBottom: '1px solid #f1f5f9', paddingBottom: '.5rem' }}>
              <span className="ws-row" style={{ alignItems: 'flex-start', flexWrap: 'nowrap' }}>
                <span aria-hidden="true" style={{ color: ICONS[e.type].color, fontSize: '1.2rem' }}>{ICONS[e.type].icon}</span>
                <span>
                  <strong>{e.title}</strong>
                  <div>{e.description}</div>
                  {e.details && <div className="ws-small">{e.details}</div>}
                </span>
              </span>
              <span style={{ textAlign: 'right' }}>
                <span className="ws-tag" style={{ color: '#fff', background: e.badgeColor }}>{e.badge}</span>
                <div className="ws-small">{shortTime(e.timestamp)}</div>
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
