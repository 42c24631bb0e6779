import { useEffect, useState } from 'react';
import { mayLeave } from '../frame/leaveGuard.js';
import Modal from '../frame/Modal.jsx';
import { stationLabel } from '../frame/stationLabel.js';
import CachedImage from '../frame/CachedImage.jsx';
import { normalizeServerUrl } from '../frame/serverAddress.js';
import { HelpCenterTab } from '../help/index.js';
import ResultsGradingPanel from '../grading/ResultsGradingPanel.jsx';
import DesktopShell from './DesktopShell.jsx';
import ExamSheets, { useExamSheets } from './ExamSheets.jsx';
import { PreviewPlayer } from './previewPlayer.js';
import { IMPORT_TEXTS } from './attemptTransfer.js';
import { displayName } from './headerLogic.js';
import {
  attemptMarks,
  behaviourTags,
  buildMonitoringRoster,
  currentAttempt,
  filterDirectory,
  filterRoster,
  fullName,
  initials,
  isFemale,
  observations,
  rosterCounts,
  statusBadge,
  timeRemainingText,
} from './invigilatorLogic.js';
import { useAttemptTransfer } from './useAttemptTransfer.js';
import './workspaces.css';

const WARM_UP_MS = 700;

// Adding a screen is one entry here; the header offers only the tabs listed.
const TEACHER_TABS = [
  {
    id: 'monitoring',
    title: 'Live Monitoring Feed',
    subtitle: 'Real-time candidate roster monitoring, progress, and remaining durations',
    render: (ws) => <LiveRoster ws={ws} />,
  },
  {
    id: 'students',
    title: 'Students Directory',
    subtitle: 'View and search cached candidate roster and their details',
    render: (ws) => <Directory ws={ws} />,
  },
  {
    id: 'attempts_tab',
    title: 'AI Marking & Results',
    subtitle: 'Review student test submissions, behavioral logs, and AI grade essays',
    render: (ws) => <ResultsGradingPanel {...ws.resultsProps} />,
  },
  {
    id: 'instructions',
    title: 'Operational Help & Handbook',
    subtitle: 'Invigilator procedures, offline protocols, candidate assistance, and recovery guides',
    render: (ws) => <HelpCenterTab onNavigateTab={ws.switchTab} />,
  },
];
export const TEACHER_TAB_IDS = TEACHER_TABS.map((tab) => tab.id);

function Avatar({ student, serverUrl }) {
  const fallback = (
    <span className={`ws-avatar ${isFemale(student) ? 'female' : 'male'}`}>
      <span aria-hidden="true">👤</span>
      {initials(student)}
    </span>
  );
  if (!student.image) return fallback;
  return (
    <span className="ws-avatar">
      <CachedImage imagePath={student.image} serverUrl={serverUrl} alt={student.first_name ?? ''} fallbackContent={fallback} />
    </span>
  );
}

function WarmUpSkeleton() {
  return (
    <div className="desktop-app-shell" aria-busy="true">
      <div className="desktop-header">
        <div className="desktop-header-left skeleton" style={{ width: 320, height: 28 }} />
        <div className="desktop-header-right skeleton" style={{ width: 220, height: 28 }} />
      </div>
      <main className="desktop-main-viewport ws-page">
        <div className="skeleton" style={{ width: 280, height: 28 }} />
        <div className="ws-figures">
          {[0, 1, 2, 3].map((i) => (
            <div key={i} className="skeleton" style={{ height: 84 }} />
          ))}
        </div>
        {[0, 1, 2, 3, 4].map((i) => (
          <div key={i} className="skeleton" style={{ height: 36 }} />
        ))}
      </main>
    </div>
  );
}

export default function InvigilatorWorkspace(props) {
  const {
    school,
    exams = [],
    attempts = [],
    teacherName,
    studentsList = [],
    dashboardData,
    isOnline,
    userToken = '',
    config,
    mcqQuestionsList = [],
    essayQuestionsList = [],
    classesList = [],
    sessionsList = [],
    onRefreshAttempts,
    onSyncNow,
    onLogout,
    onOpenOfflineCollection,
  } = props;

  const [warmingUp, setWarmingUp] = useState(true);
  const [activeTab, setActiveTab] = useState('monitoring');
  const [selectedExamId, setSelectedExamId] = useState(() => (exams.length > 0 ? exams[0].id : null));
  const [statusFilter, setStatusFilter] = useState('all');
  const [rosterSearch, setRosterSearch] = useState('');
  const [studentSearch, setStudentSearch] = useState('');
  const [profileStudent, setProfileStudent] = useState(null);
  const [gradingExamId, setGradingExamId] = useState(null);
  const sheets = useExamSheets(mcqQuestionsList, essayQuestionsList);
  const transfer = useAttemptTransfer({
    isOnline, userToken, config, onRefreshAttempts, texts: IMPORT_TEXTS.teacher, keepExported: false,
    students: studentsList, exams,
  });

  useEffect(() => {
    const timer = setTimeout(() => setWarmingUp(false), WARM_UP_MS);
    return () => clearTimeout(timer);
  }, []);

  if (warmingUp) return <WarmUpSkeleton />;

  // The screen on show may hold work not saved yet: it says whether it may be left.
  const switchTab = async (tab) => {
    if (tab !== activeTab && !(await mayLeave())) return;
    setActiveTab(tab);
  };
  const logOut = async () => {
    if (await mayLeave()) onLogout?.();
  };
  const selectedExam = exams.find((e) => e.id === selectedExamId);
  const roster = buildMonitoringRoster({ exams, selectedExamId, dashboardData, studentsList, attempts, now: new Date() });
  const counts = rosterCounts(roster);

  async function syncNow() {
    try {
      if (onSyncNow) await onSyncNow();
      else if (onRefreshAttempts) await onRefreshAttempts();
    } catch (error) {
      console.error('Teacher sync error:', error);
      throw error;
    }
  }

  const resultsProps = {
    exams,
    students: studentsList,
    classesList,
    attempts,
    config,
    isOnline,
    userToken,
    onRefreshAttempts: onRefreshAttempts ?? (async () => {}),
    onExportResultsCloud: props.onExportResultsCloud,
    ...transfer,
    initialExamId: gradingExamId,
  };

  let search = { value: '', onChange: () => {}, placeholder: 'Search candidate assessments & results...', slot: null };
  if (activeTab === 'monitoring') {
    const toggle = (value, label) => statusFilterButton(statusFilter, setStatusFilter, value, label);
    search = {
      value: rosterSearch,
      onChange: setRosterSearch,
      placeholder: 'Search candidate roster by name or roll number...',
      slot: (
        <span className="ws-row">
          {toggle('all', `All (${counts.total})`)}
          {toggle('in_progress', `Active (${counts.in_progress})`)}
          {toggle('submitted', `Done (${counts.submitted})`)}
        </span>
      ),
    };
  } else if (activeTab === 'students') {
    search = {
      value: studentSearch,
      onChange: setStudentSearch,
      placeholder: 'Search students by name, roll, or class...',
      slot: <span className="ws-small">Total Candidates: {studentsList.length}</span>,
    };
  } else if (activeTab === 'instructions') {
    search = { ...search, placeholder: 'Search help topics, offline procedures, shortcuts...' };
  }

  const ws = {
    switchTab,
    exams,
    selectedExam,
    setSelectedExamId,
    roster,
    counts,
    statusFilter,
    setStatusFilter,
    rosterSearch,
    attempts,
    config,
    studentsList,
    studentSearch,
    setStudentSearch,
    openDetails: sheets.setDetailsExam,
    openQuestions: sheets.openQuestions,
    openProfile: setProfileStudent,
    resultsProps,
  };
  const tab = TEACHER_TABS.find((t) => t.id === activeTab);

  return (
    <DesktopShell
      mainLabel="Invigilator workspace"
      role="teacher"
      school={school}
      activeTab={activeTab}
      onNavigate={switchTab}
      onOpenOfflineCollection={onOpenOfflineCollection}
      isOnline={isOnline}
      onLogout={logOut}
      userName={displayName('teacher', teacherName)}
      userRoleLabel="Invigilator"
      terminalLabel={stationLabel(null, config)}
      terminalUuid={config?.device_identifier || undefined}
      teacherExams={exams.map((e) => ({ id: e.id, title: e.title }))}
      selectedExamId={selectedExamId}
      onSelectExamId={setSelectedExamId}
      onSyncNow={syncNow}
      searchValue={search.value}
      onSearchChange={search.onChange}
      searchPlaceholder={search.placeholder}
      searchContextSlot={search.slot}
      searchData={{
        exams: exams.map((e) => ({ id: e.id, title: e.title, subject_name: e.subject_name })),
        students: studentsList.map((s) => ({ id: s.id, first_name: s.first_name, last_name: s.last_name, roll_number: s.roll_number })),
      }}
      onGlobalSelectExam={(id) => {
        setSelectedExamId(id);
        switchTab('monitoring');
      }}
      onGlobalSelectStudent={(id) => {
        switchTab('students');
        const student = studentsList.find((s) => s.id === id);
        if (student) setProfileStudent(student);
      }}
      availableTabs={TEACHER_TAB_IDS}
    >
      <div className="ws-page">
        <div className="dashboard-title-bar">
          {tab && (
            <>
              <h1 className="dashboard-h1">{tab.title}</h1>
              <p className="dashboard-subtitle">{tab.subtitle}</p>
            </>
          )}
        </div>
        {tab ? tab.render(ws) : null}
      </div>

      <ExamSheets
        sheets={sheets}
        school={school}
        previewStudentName={`Invigilator ${teacherName} (Preview Mode)`}
        classesList={classesList}
        mcqQuestionsList={mcqQuestionsList}
        essayQuestionsList={essayQuestionsList}
        attempts={attempts}
        studentsList={studentsList}
        sessionsList={sessionsList}
      />
      {profileStudent && (
        <ProfileSheet
          student={profileStudent}
          exams={exams}
          attempts={attempts}
          config={config}
          mcqQuestionsList={mcqQuestionsList}
          essayQuestionsList={essayQuestionsList}
          onClose={() => setProfileStudent(null)}
          onGrade={(examId) => {
            setProfileStudent(null);
            switchTab('attempts_tab');
            setGradingExamId(examId);
          }}
        />
      )}
    </DesktopShell>
  );
}

// The roster's status filters, in the header and on the exam card alike: every one is a
// secondary button, and the current one is marked primary as well.
function statusFilterButton(current, setFilter, value, label) {
  return (
    <button
      type="button"
      key={value}
      className={`btn-secondary btn-size-sm${current === value ? ' btn-primary' : ''}`}
      aria-pressed={current === value}
      onClick={() => setFilter(value)}
    >
      {label}
    </button>
  );
}

function LiveRoster({ ws }) {
  const { exams, selectedExam, counts } = ws;
  const rows = filterRoster(ws.roster, ws.statusFilter, ws.rosterSearch);
  const serverUrl = normalizeServerUrl(ws.config?.server_url);
  const filterButton = (value, label) => statusFilterButton(ws.statusFilter, ws.setStatusFilter, value, label);
  return (
    <>
      <div className="alert-banner info">
        <span aria-hidden="true">ℹ️</span>
        <span>
          <strong>Read-Only Monitoring:</strong> Exam creation, edits, and overrides are managed online. Use this dashboard to track local student completion status and grades.
        </span>
      </div>
      {exams.length > 1 && (
        <div className="ws-row">
          <span className="ws-small">Assigned Exam:</span>
          {exams.map((exam) => (
            <button
              type="button"
              key={exam.id}
              className={`btn-size-sm ${exam.id === selectedExam?.id ? 'btn-success' : 'btn-secondary'}`}
              aria-pressed={exam.id === selectedExam?.id}
              onClick={() => ws.setSelectedExamId(exam.id)}
            >
              📝 {exam.title}
            </button>
          ))}
        </div>
      )}
      {!selectedExam ? (
        <p className="ws-empty">No exams cached or class assignments found for your account.</p>
      ) : (
        <>
          <section className="ws-card">
            <div className="ws-spread">
              <h2 style={{ fontSize: '1.05rem' }}>{selectedExam.title}</h2>
              <div className="ws-row">
                <button type="button" className="btn-secondary btn-size-sm" title="View Exam Details and Local Readiness" onClick={() => ws.openDetails(selectedExam)}>
                  ℹ️ Details
                </button>
                <button type="button" className="btn-secondary btn-size-sm" title="Browse Question Bank & Keys" onClick={() => ws.openQuestions(selectedExam, 'bank')}>
                  📖 Browse Qs
                </button>
                {PreviewPlayer && (
                  <button type="button" className="btn-primary btn-size-sm" title="Experience in Preview Player" onClick={() => ws.openQuestions(selectedExam, 'preview')}>
                    👁️ Staff Preview
                  </button>
                )}
              </div>
            </div>
            <p className="ws-small">
              Subject: {selectedExam.subject_name} | Standard Duration: {selectedExam.duration} mins
            </p>
            <div className="ws-row" style={{ marginTop: '.6rem' }}>
              {filterButton('all', `All (${counts.total})`)}
              {filterButton('not_started', `Not Started (${counts.not_started})`)}
              {filterButton('in_progress', `In Progress (${counts.in_progress})`)}
              {filterButton('submitted', `Submitted (${counts.submitted})`)}
            </div>
          </section>
          <table className="ws-table" aria-label="Live roster">
            <thead>
              <tr>
                <th>Candidate</th>
                <th>Registration No</th>
                <th>Exam Status</th>
                <th>Time Remaining</th>
                <th>Observations</th>
              </tr>
            </thead>
            <tbody>
              {rows.length === 0 ? (
                <tr>
                  <td colSpan={5} className="ws-empty">
                    No students found matching this status filter.
                  </td>
                </tr>
              ) : (
                rows.map((entry) => {
                  const badge = statusBadge(entry.status);
                  const attempt = currentAttempt(ws.attempts, entry.id, selectedExam.id);
                  const note = observations(entry, attempt);
                  return (
                    <tr key={entry.id}>
                      <td>
                        <span className="ws-person">
                          <span className="ws-avatar">
                            <CachedImage
                              imagePath={entry.image || `students/${entry.id}.jpg`}
                              serverUrl={serverUrl}
                              alt={entry.name ?? ''}
                              fallbackContent={String(entry.name ?? '').charAt(0)}
                            />
                          </span>
                          <span>
                            {entry.name}
                            <div className="ws-small">ID: {entry.id}</div>
                          </span>
                        </span>
                      </td>
                      <td>{entry.roll_number}</td>
                      <td>
                        <span className={`badge ${badge.className}`}>{badge.label}</span>
                      </td>
                      <td>{timeRemainingText(entry)}</td>
                      <td className={note.flagged ? 'ws-flagged' : entry.status === 'not_started' ? '' : 'ws-normal'}>{note.text}</td>
                    </tr>
                  );
                })
              )}
            </tbody>
          </table>
        </>
      )}
    </>
  );
}

function Directory({ ws }) {
  const rows = filterDirectory(ws.studentsList, ws.studentSearch);
  return (
    <>
      <div className="ws-row">
        <input
          className="ws-input"
          type="text"
          aria-label="Search student directory"
          placeholder="🔍 Search students by name, roll number, or class..."
          value={ws.studentSearch}
          onChange={(e) => ws.setStudentSearch(e.target.value)}
        />
        <span className="ws-small">Total Cached Candidates: {ws.studentsList.length}</span>
      </div>
      <table className="ws-table">
        <thead>
          <tr>
            <th>Student</th>
            <th>Roll Number</th>
            <th>Class</th>
            <th>Gender</th>
            <th>Local Attempts</th>
            <th>Actions</th>
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td colSpan={6} className="ws-empty">
                No students match the search query.
              </td>
            </tr>
          ) : (
            rows.map((s) => (
              <tr key={s.id}>
                <td>
                  <span className="ws-person">
                    <Avatar student={s} serverUrl={ws.config?.server_url} />
                    <span>
                      {fullName(s)}
                      <div className="ws-small">ID: {s.id}</div>
                    </span>
                  </span>
                </td>
                <td>{s.roll_number}</td>
                <td>{s.class_name}</td>
                <td>{s.gender}</td>
                <td>{ws.attempts.filter((a) => a.student_id === s.id).length} attempt(s)</td>
                <td>
                  <button type="button" className="btn-outline btn-size-sm" onClick={() => ws.openProfile(s)}>
                    🔍 View Details
                  </button>
                </td>
              </tr>
            ))
          )}
        </tbody>
      </table>
    </>
  );
}

function submittedText(value) {
  const time = new Date(value);
  if (Number.isNaN(time.getTime())) return String(value);
  const hh = String(time.getHours()).padStart(2, '0');
  const mm = String(time.getMinutes()).padStart(2, '0');
  return `${time.toLocaleDateString()} ${hh}:${mm}`;
}

function ProfileSheet({ student, exams, attempts, config, mcqQuestionsList, essayQuestionsList, onClose, onGrade }) {
  const list = attempts.filter((a) => a.student_id === student.id);
  return (
    <Modal label="Candidate profile" onClose={onClose} className="modal-content" style={{ maxWidth: 900, width: '100%' }}>
        <div className="ws-spread">
          <h2 style={{ fontSize: '1.1rem' }}>🎓 Candidate Profile & Attempts</h2>
          <button type="button" className="ws-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="ws-person" style={{ margin: '.8rem 0' }}>
          <Avatar student={student} serverUrl={config?.server_url} />
          <div>
            <strong>{fullName(student)}</strong>
            <div className="ws-small">
              Roll Number: <strong>{student.roll_number}</strong> · Class: <strong>{student.class_name}</strong> · Gender:{' '}
              <strong>{student.gender}</strong>
            </div>
          </div>
        </div>
        <h3 style={{ fontSize: '.95rem' }}>Attempts History ({list.length})</h3>
        {list.length === 0 ? (
          <p className="ws-empty">No examination attempts recorded for this candidate.</p>
        ) : (
          <table className="ws-table">
            <thead>
              <tr>
                <th>Assessment</th>
                <th>Submitted Date</th>
                <th>Grades / Marks</th>
                <th>Behavior Logs</th>
                <th>Actions</th>
              </tr>
            </thead>
            <tbody>
              {list.map((attempt, i) => {
                const exam = exams.find((e) => e.id === attempt.exam_id);
                const marks = attemptMarks(attempt, exam, mcqQuestionsList, essayQuestionsList);
                return (
                  <tr key={i}>
                    <td>{exam ? exam.title : `Exam ID: ${attempt.exam_id}`}</td>
                    <td>{attempt.completed_at ? submittedText(attempt.completed_at) : '⏳ In Progress'}</td>
                    <td>
                      <strong>{marks.total}</strong>
                      <div className="ws-small">{marks.detail}</div>
                    </td>
                    <td>
                      {behaviourTags(attempt).map((tag) => (
                        <span key={tag} className="ws-tag grey" style={{ marginRight: 4 }}>
                          {tag}
                        </span>
                      ))}
                    </td>
                    <td>
                      <button type="button" className="btn-outline btn-size-sm" onClick={() => onGrade(attempt.exam_id)}>
                        ✍️ Grade
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
        <div className="ws-row" style={{ justifyContent: 'flex-end', marginTop: '.8rem' }}>
          <button type="button" className="btn-primary" onClick={onClose}>
            Close
          </button>
        </div>
    </Modal>
  );
}
