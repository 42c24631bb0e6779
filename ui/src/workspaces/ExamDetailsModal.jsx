import Modal from '../frame/Modal.jsx';
import { examDetails } from './sheetsLogic.js';

export default function ExamDetailsModal({
  exam,
  mcqQuestions = [],
  essayQuestions = [],
  attempts = [],
  studentsList = [],
  classesList = [],
  sessionsList = [],
  isOpen,
  onClose,
  onOpenQuestionBrowser,
  onLaunchPreviewExam,
}) {
  if (!isOpen || !exam) return null;
  const d = examDetails({ exam, mcqQuestions, essayQuestions, attempts, studentsList, classesList, sessionsList });
  const v = d.verdict;
  const figures = [
    ['Questions in Terminal', d.N, `${d.mcqCount} MCQ • ${d.essayCount} Theory`],
    ['Total Score Capacity', <>{d.totalMarks}<small className="ws-figure-unit">Pts</small></>, 'Calculated from item marks'],
    ['Testing Time', <>{exam.duration}<small className="ws-figure-unit">Mins</small></>, d.timing],
    ['Eligible Candidates', d.eligible, d.classLine],
  ];
  return (
    <Modal label="Exam details" onClose={onClose} closeOnBackdrop overlayClassName="ws-sheet-overlay" className="ws-sheet">
        <div className="ws-sheet-head">
          <div>
            <div>
              <span className="ws-chip">{exam.subject_name}</span>
              {exam.exam_body && (
                <span className="ws-chip">
                  {String(exam.exam_body).toUpperCase()} {exam.exam_year ?? ''}
                </span>
              )}
              {(exam.is_tournament === true || exam.is_tournament === 1) && <span className="ws-chip">🏆 Tournament Mode</span>}
            </div>
            <h2 style={{ fontSize: '1.25rem', margin: '.35rem 0 .15rem' }}>📋 {exam.title}</h2>
            <div style={{ fontSize: '.78rem', opacity: 0.75 }}>Authoritative Assessment Details • Tavrin CBT System</div>
          </div>
          <button type="button" className="ws-close" title="Close Details" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="ws-sheet-body">
          <section className="ws-readiness" style={{ background: v.bg, borderColor: v.color }} aria-label="Readiness">
            <div className="ws-spread">
              <strong style={{ color: v.color }}>
                {v.icon} {v.label}
              </strong>
              <span className="ws-tag grey">Local Storage State</span>
            </div>
            <p style={{ fontSize: '.85rem' }}>{v.description}</p>
            {v.state === 'missing_questions' && (
              <div className="ws-card" style={{ fontSize: '.85rem' }}>
                <strong>Action Required:</strong> Go to the <strong>Tavrin web application</strong> to author, import, or
                generate questions for this assessment. Then use <strong>Sync Now</strong> or the offline USB deployment
                workflow to download the questions to this terminal.
              </div>
            )}
          </section>
          <div className="ws-figures">
            {figures.map(([caption, value, line]) => (
              <div key={caption} className="ws-figure">
                <span className="ws-figure-caption">{caption}</span>
                <span className="ws-figure-value">{value}</span>
                <span className="ws-small">{line}</span>
              </div>
            ))}
          </div>
          <section className="ws-card">
            <div className="ws-spread" style={{ marginBottom: '.6rem' }}>
              <strong>⚙️ CBT Configuration & Delivery Parameters</strong>
              <span className="ws-tag purple">Authoritative from Tavrin Cloud</span>
            </div>
            <div className="ws-params">
              <Param caption="Subject Name">{exam.subject_name}</Param>
              <Param caption="Question Types Supported">{d.questionTypesText}</Param>
              <Param caption="Assigned Class Roster">
                {d.assignedClasses.length === 0 ? (
                  <em>All Enrolled Candidates (School-Wide)</em>
                ) : (
                  d.assignedClasses.map((c) => (
                    <span key={c.id} className="ws-chip light">
                      {c.name}
                    </span>
                  ))
                )}
              </Param>
              <Param caption="Academic Session">{d.session}</Param>
              <Param caption="Attempt Limit">{d.attemptLimitText}</Param>
              <Param caption="Show Results to Candidate">
                <span style={{ color: d.showResult.color }}>{d.showResult.text}</span>
              </Param>
              <Param caption="Schedule Window">{d.schedule}</Param>
              <Param caption="Deployment Synchronization">Synchronized via API Live</Param>
              <Param caption="Local Attempt History">
                <strong>{d.completed}</strong> Completed • <strong>{d.inProgress}</strong> In-Progress •{' '}
                <strong>{d.pendingSync}</strong> Pending Sync
              </Param>
            </div>
          </section>
        </div>
        <div className="ws-sheet-foot">
          <button type="button" className="btn-secondary" onClick={onClose}>
            Close
          </button>
          <button
            type="button"
            className="btn-outline"
            onClick={() => {
              onClose?.();
              onOpenQuestionBrowser?.(exam);
            }}
          >
            📖 Browse Questions ({d.N})
          </button>
          {d.N > 0 && onLaunchPreviewExam && (
            <button
              type="button"
              className="btn-primary"
              onClick={() => {
                onClose?.();
                onLaunchPreviewExam?.(exam);
              }}
            >
              👁️ Staff Preview Player
            </button>
          )}
        </div>
    </Modal>
  );
}

function Param({ caption, children }) {
  return (
    <div>
      <div className="ws-param-caption">{caption}</div>
      <div style={{ fontSize: '.87rem' }}>{children}</div>
    </div>
  );
}
