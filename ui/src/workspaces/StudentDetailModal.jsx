import Modal from '../frame/Modal.jsx';
import CachedImage from '../frame/CachedImage.jsx';
import { getApiBaseUrl } from '../frame/serverAddress.js';
import { fullName } from './invigilatorLogic.js';
import { localHoursMinutes } from './homeLogic.js';
import { studentAttemptTag, studentAttempts, tabSwitchFlag } from './sheetsLogic.js';

function shortDateTime(value) {
  const time = new Date(value);
  if (Number.isNaN(time.getTime())) return '';
  return time.toLocaleString(undefined, { dateStyle: 'short', timeStyle: 'short' });
}

// Read-only: a click beside it does nothing; Escape, "✕" and "Close Profile" close it.
export default function StudentDetailModal({ student, exams = [], attempts = [], onClose }) {
  const list = studentAttempts(student, attempts);
  const shortName = `${student.first_name ?? ''} ${student.last_name ?? ''}`;
  return (
    <Modal label="Student profile" onClose={onClose} overlayClassName="ws-sheet-overlay" className="ws-sheet" style={{ width: 'min(720px, 100%)' }}>
        <div className="ws-sheet-head light">
          <div className="ws-person">
            <span className="ws-avatar" style={{ width: 56, height: 56 }}>
              <CachedImage
                imagePath={student.image || `students/${student.id}.jpg`}
                serverUrl={getApiBaseUrl()}
                alt={shortName}
                fallbackContent={(student.first_name ?? '').charAt(0)}
              />
            </span>
            <div>
              <h2 style={{ fontSize: '1.15rem' }}>{fullName(student)}</h2>
              <div className="ws-small">
                {student.roll_number} • {student.class_name} • {student.gender}
              </div>
            </div>
          </div>
          <button type="button" className="ws-close" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="ws-sheet-body">
          <h3>Examination Attempt History ({list.length})</h3>
          {list.length === 0 ? (
            <p className="ws-empty">No examination attempts recorded for this candidate on this terminal.</p>
          ) : (
            list.map((attempt, i) => {
              const exam = exams.find((e) => e.id === attempt.exam_id);
              const tag = studentAttemptTag(attempt);
              const flag = tabSwitchFlag(attempt);
              return (
                <div key={i} className="ws-card ws-spread">
                  <div className="ws-grow">
                    <strong>{exam ? exam.title : `Exam #${attempt.exam_id}`}</strong>
                    <div className="ws-small">
                      Started: {shortDateTime(attempt.started_at)}
                      {attempt.completed_at ? ` • Submitted: ${localHoursMinutes(attempt.completed_at)}` : ''}
                    </div>
                    {flag && <div style={{ color: '#dc2626', fontSize: '.8rem', fontWeight: 600 }}>{flag}</div>}
                  </div>
                  <span className={`ws-tag ${tag.tone}`}>{tag.label}</span>
                </div>
              );
            })
          )}
        </div>
        <div className="ws-sheet-foot">
          <button type="button" className="btn-secondary" onClick={onClose}>
            Close Profile
          </button>
        </div>
    </Modal>
  );
}
