import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import Modal from '../frame/Modal.jsx';
import { errorText } from '../frame/errorText.js';
import { terminalIdentityService } from '../services/terminalIdentity.js';
import { resultExportApi as defaultApi } from './resultExportApi.js';
import { DEFAULT_DESTINATION_LABEL, EXAMPLE_DRIVE_FOLDER } from '../frame/exportPlaces.js';
import {
  EMPTY_FILTERS,
  classOptions,
  destinationLabel,
  eligibleUuids,
  examOptions,
  filterAttempts,
  formatDateTime,
  formatFileSize,
  isEligible,
  rowBadges,
  rowKey,
  selectionCounts,
  summaryFigures,
  toggleAllState,
  toggleOne,
} from './usbExportLogic.js';
import './usbExport.css';

/**
 * The administrator's USB export centre: what is ready, every completed attempt with its
 * transfer state, a hand-picked selection and one signed archive of it, and the archives this
 * terminal wrote. `api` and `identityService` are seams for the tests.
 */
export default function UsbExportCenter({
  onBack,
  classesList = [],
  api = defaultApi,
  identityService = terminalIdentityService,
}) {
  const [summary, setSummary] = useState(null);
  const [history, setHistory] = useState([]);
  const [identity, setIdentity] = useState(null);
  const [attempts, setAttempts] = useState([]);
  const [loading, setLoading] = useState(true);
  const [packaging, setPackaging] = useState(false);
  const [destination, setDestination] = useState('');
  const [filters, setFilters] = useState(EMPTY_FILTERS);
  const [selection, setSelection] = useState(() => new Set());
  const [outcome, setOutcome] = useState(null);
  const [error, setError] = useState(null);
  const [inspected, setInspected] = useState(null);
  const [confirming, setConfirming] = useState(false);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef(null);

  const loadExportData = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const [nextSummary, nextHistory, nextIdentity, nextAttempts] = await Promise.all([
        api.getExportSummary(),
        api.getPackagesHistory(),
        identityService.getTerminalIdentity().catch(() => null),
        api.getDetailedAttempts(),
      ]);
      const list = Array.isArray(nextAttempts) ? nextAttempts : [];
      setSummary(nextSummary);
      setHistory(Array.isArray(nextHistory) ? nextHistory : []);
      setIdentity(nextIdentity);
      setAttempts(list);
      setSelection(new Set(eligibleUuids(list)));
    } catch (e) {
      setError(errorText(e, 'Failed to load result export data.'));
    } finally {
      setLoading(false);
    }
  }, [api, identityService]);

  useEffect(() => { loadExportData(); }, [loadExportData]);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const filtered = useMemo(() => filterAttempts(attempts, filters), [attempts, filters]);
  const figures = summaryFigures(summary, attempts);
  const toggle = toggleAllState(selection, filtered);
  const exams = useMemo(() => examOptions(attempts), [attempts]);
  const classes = useMemo(() => classOptions(classesList, attempts), [classesList, attempts]);
  const setFilter = (key) => (event) => setFilters((f) => ({ ...f, [key]: event.target.value }));

  async function createSelectedPackage() {
    if (selection.size === 0) {
      setError('Please select at least one examination attempt to export.');
      return;
    }
    setConfirming(false);
    setPackaging(true);
    setError(null);
    setOutcome(null);
    try {
      const result = await api.createPackage(destination, false, [...selection]);
      setOutcome(result);
      await loadExportData();
    } catch (e) {
      setError(errorText(e, 'Failed to create the result package.'));
    } finally {
      setPackaging(false);
    }
  }

  async function copyChecksum() {
    try {
      await navigator.clipboard.writeText(outcome?.package_checksum ?? '');
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), 2000);
    } catch (e) {
      console.error('Failed to copy checksum:', e);
    }
  }

  const cards = [
    ['Total Completed', figures.total, 'Finished attempts'],
    ['Ready for Export', figures.ready, figures.ready > 0 ? 'Pending USB transfer' : 'All up to date'],
    ['Exported Packages', figures.exported, `${history.length} historical ZIP(s)`],
    ['Synced Online', figures.synced, 'Server confirmed'],
    ['Examinees', figures.students, 'Unique candidates'],
    ['Assessments', figures.exams, 'Active exam titles'],
  ];
  const picked = selectionCounts(selection, attempts);

  return (
    <div className="ws-page usb-export">
      <div className="ws-spread">
        <div className="ws-row">
          {onBack && <button type="button" className="btn-secondary" onClick={onBack}>← Back</button>}
          <div>
            <h2>USB Result Export Center</h2>
            <p className="ws-small">
              Package completed student exam results into HMAC-signed ZIP files for physical USB drive transfer to Tavrin.
            </p>
          </div>
        </div>
        <div className="ws-row">
          <span className="ws-tag usb-station">Station: {identity?.terminal_label || 'Terminal'}</span>
          <button type="button" className="btn-secondary" onClick={loadExportData} disabled={loading}>
            {loading ? 'Refreshing...' : 'Refresh 🔄'}
          </button>
        </div>
      </div>

      {error && (
        <div className="usb-banner usb-banner-error" role="alert">
          <span aria-hidden="true">⚠️</span>
          <span className="ws-grow">{error}</span>
          <button type="button" className="ws-close" aria-label="Dismiss error" onClick={() => setError(null)}>✕</button>
        </div>
      )}

      {outcome && (
        <section className="ws-card usb-outcome" aria-label="Export outcome">
          <div className="ws-spread">
            <div className="ws-row">
              <span className="usb-outcome-mark" aria-hidden="true">✓</span>
              <div>
                <h3>{outcome.message}</h3>
                <p className="ws-small">
                  {`Exported ${outcome.attempts_exported} attempt(s) across ${outcome.exams_count} exam(s) for ${outcome.students_count} student(s).`}
                </p>
              </div>
            </div>
            <div className="ws-row">
              <button type="button" className="btn-secondary" onClick={() => api.revealInExplorer(outcome.file_path)}>
                📂 Reveal in File Explorer
              </button>
              <button type="button" className="btn-secondary" onClick={() => setOutcome(null)}>Dismiss</button>
            </div>
          </div>
          <dl className="usb-facts">
            <dt>Package Filename</dt><dd>{outcome.filename}</dd>
            <dt>File Size</dt><dd>{formatFileSize(outcome.file_size)}</dd>
            <dt>Full Destination Path</dt><dd className="usb-mono">{outcome.file_path}</dd>
            <dt>SHA-256 Checksum</dt>
            <dd className="ws-row">
              <span className="usb-mono" data-testid="outcome-checksum">{outcome.package_checksum}</span>
              <button type="button" className="btn-secondary" onClick={copyChecksum}>{copied ? '✓ Copied' : 'Copy Checksum'}</button>
            </dd>
          </dl>
          <p className="ws-small">
            <strong>→ Next Step:</strong>{' '}
            Copy this file onto your USB flash drive, sign in to the Tavrin Web Portal, and navigate to{' '}
            <strong>CBT Offline Center → Import Results</strong>.
          </p>
        </section>
      )}

      <div className="ws-figures">
        {cards.map(([title, value, caption]) => (
          <div key={title} className="ws-figure" role="group" aria-label={title}>
            <span className="ws-figure-caption">{title}</span>
            <span className="ws-figure-value">{value}</span>
            <span className="ws-small">{caption}</span>
          </div>
        ))}
      </div>

      <section className="ws-card">
        <div className="ws-spread">
          <div>
            <h3>Select Examination Attempts to Package</h3>
            <p className="ws-small">Choose the student attempts to include in the exported USB result package.</p>
          </div>
          <div className="ws-row">
            <span className="ws-small" data-testid="selection-counter">{`${selection.size} of ${filtered.length} selected`}</span>
            <button type="button" className="btn-secondary" onClick={() => setSelection(toggle.next)}>{toggle.label}</button>
            <button type="button" className="btn-secondary" onClick={() => setSelection(new Set(eligibleUuids(filtered)))}>
              ⚡ Select Ready Only
            </button>
            <button type="button" className="btn-primary" disabled={selection.size === 0 || packaging} onClick={() => setConfirming(true)}>
              {`💾 Export Selected (${selection.size})`}
            </button>
          </div>
        </div>
        <label className="usb-field">
          <span>Custom Destination / USB Flash Drive Folder (Optional)</span>
          <input
            type="text"
            className="ws-input"
            value={destination}
            placeholder={`Leave blank for default ${DEFAULT_DESTINATION_LABEL} folder, or enter e.g. ${EXAMPLE_DRIVE_FOLDER}`}
            onChange={(e) => setDestination(e.target.value)}
          />
        </label>
        <p className="ws-small">{`📁 Default: ${DEFAULT_DESTINATION_LABEL} (with 1-click “Reveal in File Explorer”)`}</p>
        <div className="usb-filters">
          <label className="usb-field"><span>Examination</span>
            <select className="ws-select" value={filters.exam} onChange={setFilter('exam')}>
              <option value="all">{`All Exams (${attempts.length})`}</option>
              {exams.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
            </select>
          </label>
          <label className="usb-field"><span>Class</span>
            <select className="ws-select" value={filters.className} onChange={setFilter('className')}>
              <option value="all">All Classes</option>
              {classes.map((name) => <option key={name} value={name}>{name}</option>)}
            </select>
          </label>
          <label className="usb-field"><span>Section / Stage</span>
            <select className="ws-select" value={filters.component} onChange={setFilter('component')}>
              <option value="all">All Components</option>
              <option value="mcq">Section A: Objectives (MCQ)</option>
              <option value="essay">Section B: Theory / Essay</option>
            </select>
          </label>
          <label className="usb-field"><span>Export Status</span>
            <select className="ws-select" value={filters.exportStatus} onChange={setFilter('exportStatus')}>
              <option value="all">All Statuses</option>
              <option value="ready">Ready for Export Only</option>
              <option value="exported">Already Exported Only</option>
            </select>
          </label>
          <label className="usb-field"><span>Cloud Sync</span>
            <select className="ws-select" value={filters.syncStatus} onChange={setFilter('syncStatus')}>
              <option value="all">All Cloud States</option>
              <option value="unsynced">Pending Sync Only</option>
              <option value="synced">Already Synced Only</option>
            </select>
          </label>
          <label className="usb-field"><span>Search Examinee</span>
            <input type="text" className="ws-input" value={filters.search} placeholder="Name, roll no, subject..." onChange={setFilter('search')} />
          </label>
        </div>

        <AttemptTable
          loading={loading}
          attempts={attempts}
          filtered={filtered}
          selection={selection}
          toggle={toggle}
          onToggleAll={() => setSelection(toggle.next)}
          onToggle={(a) => setSelection((s) => toggleOne(s, a))}
          onInspect={setInspected}
          onClearFilters={() => setFilters(EMPTY_FILTERS)}
        />
      </section>

      <HistoryTable history={history} onReveal={(path) => api.revealInExplorer(path)} />

      {confirming && (
        <Modal label="Export Examination Results?" onClose={() => setConfirming(false)} closeOnBackdrop
          overlayClassName="ws-sheet-overlay" className="ws-sheet usb-confirm">
          <div className="ws-sheet-body">
            <h3>Export Examination Results?</h3>
            <p>You are about to package candidate examination attempts for physical USB transfer:</p>
            <dl className="usb-facts">
              <dt>Selected Attempts:</dt><dd>{`${selection.size} attempt(s)`}</dd>
              <dt>Examinees:</dt><dd>{`${picked.students} student(s)`}</dd>
              <dt>Examinations:</dt><dd>{`${picked.exams} assessment(s)`}</dd>
              <dt>Destination:</dt><dd className="usb-mono">{destinationLabel(destination)}</dd>
            </dl>
            <p className="ws-small">🛡️ Package is cryptographically signed with HMAC-SHA256 and checksummed with SHA-256.</p>
          </div>
          <div className="ws-sheet-foot">
            <button type="button" className="btn-secondary" onClick={() => setConfirming(false)}>Cancel</button>
            <button type="button" className="btn-primary" disabled={packaging} onClick={createSelectedPackage}>
              {packaging ? 'Packaging & Signing...' : '🚀 Generate Export Package'}
            </button>
          </div>
        </Modal>
      )}

      {inspected && <AttemptDetails attempt={inspected} onClose={() => setInspected(null)} />}
    </div>
  );
}

function AttemptTable({ loading, attempts, filtered, selection, toggle, onToggleAll, onToggle, onInspect, onClearFilters }) {
  if (loading) return <p className="ws-empty">Loading completed examination records...</p>;
  if (filtered.length === 0) {
    return attempts.length === 0 ? (
      <div className="ws-empty">
        <div aria-hidden="true">📭</div>
        <strong>No completed results found</strong>
        <p>Completed student examination attempts will appear here when candidates finish their exams.</p>
      </div>
    ) : (
      <div className="ws-empty">
        <p>No examination attempts match your current search and filter criteria.</p>
        <button type="button" className="btn-secondary" onClick={onClearFilters}>Clear Filters</button>
      </div>
    );
  }
  return (
    <div className="usb-table-wrap">
      <table className="ws-table usb-table">
        <thead>
          <tr>
            <th>
              <input
                type="checkbox"
                aria-label="Select all eligible pending attempts"
                title={toggle.headerDisabled ? 'No eligible pending attempts to select' : 'Select all eligible pending attempts'}
                checked={toggle.headerChecked}
                disabled={toggle.headerDisabled}
                onChange={onToggleAll}
              />
            </th>
            <th>Roll Number</th><th>Student Name</th><th>Class</th><th>Examination</th><th>Stage / Section</th>
            <th>Attempt</th><th>Completed At</th><th>Responses</th><th>Export Status</th><th>Sync</th><th>Actions</th>
          </tr>
        </thead>
        <tbody>
          {filtered.map((a) => {
            const eligible = isEligible(a);
            const key = rowKey(a);
            const selected = selection.has(key);
            const badges = rowBadges(a);
            return (
              <tr
                key={key}
                className={`${selected ? 'usb-selected' : ''} ${eligible ? 'usb-eligible' : 'usb-ineligible'}`}
                onClick={() => onToggle(a)}
              >
                <td>
                  <input
                    type="checkbox"
                    aria-label={`Select ${a.student_name} ${a.exam_title}`}
                    title={badges.checkboxHint}
                    checked={selected}
                    disabled={!eligible}
                    onClick={(e) => e.stopPropagation()}
                    onChange={() => onToggle(a)}
                  />
                </td>
                <td>{a.roll_number}</td>
                <td>{a.student_name}</td>
                <td>{a.class_name || 'N/A'}</td>
                <td>{a.exam_title}{a.subject_name && <div className="ws-small">{a.subject_name}</div>}</td>
                <td>{String(a.component_type ?? '').toLowerCase() === 'essay' ? '✍️ Theory / Essay' : '📝 Objectives (MCQ)'}</td>
                <td>{`Attempt ${a.attempt_number ?? 1}`}</td>
                <td>{formatDateTime(a.completed_at)}</td>
                <td>{`${a.answers_count} Qs`}</td>
                <td><span className={`ws-tag usb-${badges.exportBadge.tone}`} title={badges.exportBadge.hint}>{badges.exportBadge.text}</span></td>
                <td><span className={`ws-tag usb-${badges.syncBadge.tone}`} title={badges.syncBadge.hint}>{badges.syncBadge.text}</span></td>
                <td>
                  <button type="button" className="btn-secondary" title="Inspect attempt details"
                    onClick={(e) => { e.stopPropagation(); onInspect(a); }}>👁️ View</button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function HistoryTable({ history, onReveal }) {
  return (
    <section className="ws-card" aria-label="Exported USB Packages on this Terminal">
      <div className="ws-spread">
        <div>
          <h3>Exported USB Packages on this Terminal</h3>
          <p className="ws-small">Historical archive of all generated ZIP result packages recorded locally.</p>
        </div>
        <span className="ws-tag">{`${history.length} Record(s)`}</span>
      </div>
      {history.length === 0 ? (
        <p className="ws-empty">No result packages exported on this terminal yet. Select completed attempts above and click “Export Selected”.</p>
      ) : (
        <div className="usb-table-wrap">
          <table className="ws-table">
            <thead>
              <tr>
                <th>Package Filename</th><th>Attempts</th><th>Students</th><th>Exams</th><th>File Size</th>
                <th>Exported At</th><th>SHA-256 Checksum</th><th>Actions</th>
              </tr>
            </thead>
            <tbody>
              {history.map((p) => (
                <tr key={p.id}>
                  <td title={p.file_path}>{p.filename}</td>
                  <td>{p.attempts_count}</td>
                  <td>{p.students_count}</td>
                  <td>{p.exams_count}</td>
                  <td>{formatFileSize(p.file_size)}</td>
                  <td>{formatDateTime(p.exported_at)}</td>
                  <td className="usb-mono" title={p.package_checksum}>{`${String(p.package_checksum ?? '').slice(0, 14)}...`}</td>
                  <td><button type="button" className="btn-secondary" onClick={() => onReveal(p.file_path)}>📂 Show in Folder</button></td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

function AttemptDetails({ attempt: a, onClose }) {
  const component = a.component_type || 'mcq';
  const flagged = a.cheat_status === 'flagged';
  return (
    <Modal label="Attempt Verification Details" onClose={onClose} closeOnBackdrop
      overlayClassName="ws-sheet-overlay" className="ws-sheet">
      <div className="ws-sheet-head">
        <h3><span aria-hidden="true">📋</span> Attempt Verification Details</h3>
        <button type="button" className="ws-close" aria-label="Close details" onClick={onClose}>✕</button>
      </div>
      <div className="ws-sheet-body">
        <section>
          <h4>Candidate Information</h4>
          <p>Name: {a.student_name}</p>
          <p>Roll Number: {a.roll_number}</p>
          <p>Class: {a.class_name || 'N/A'}</p>
          <p>Student ID: {a.student_id}</p>
        </section>
        <section>
          <h4>Assessment &amp; Attempt Details</h4>
          <p>Title: {a.exam_title}</p>
          <p>Subject: {a.subject_name || 'N/A'}</p>
          <p>Stage / Section: {component === 'essay' ? 'Section B: Theory / Essay' : 'Section A: Objectives (MCQ)'}</p>
          <p>Attempt Number: {`Attempt ${a.attempt_number ?? 1}`}</p>
          <p>Started: {formatDateTime(a.started_at)}</p>
          <p>Completed: {formatDateTime(a.completed_at)}</p>
          <p>Total Responses: {`${a.answers_count} answered`}</p>
          <p>Cheat Status: <span className={flagged ? 'ws-flagged' : 'ws-normal'}>{a.cheat_status || 'Cleared'}</span></p>
        </section>
        <section>
          <h4>Transfer &amp; Technical Identifiers</h4>
          <p>Export Status: {a.is_exported ? '✓ Exported to USB Package' : '⚡ Ready for Export (Not yet exported)'}</p>
          <p>Online Sync Status: {a.is_synced ? '✓ Synced with Cloud' : 'Local Only'}</p>
          <p>Attempt UUID: <span className="usb-mono">{a.attempt_uuid}</span></p>
        </section>
      </div>
      <div className="ws-sheet-foot">
        <button type="button" className="btn-secondary" onClick={onClose}>Close</button>
      </div>
    </Modal>
  );
}
