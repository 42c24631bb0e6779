import { useState } from 'react';
import { mayLeave } from '../frame/leaveGuard.js';
import { stationLabel } from '../frame/stationLabel.js';
import CachedImage from '../frame/CachedImage.jsx';
import { getApiBaseUrl } from '../frame/serverAddress.js';
import ActivityLog from '../activity/ActivityLog.jsx';
import ResultsGradingPanel from '../grading/ResultsGradingPanel.jsx';
import UsbExportCenter from '../results/UsbExportCenter.jsx';
import { HelpCenterTab } from '../help/index.js';
import DeploymentManager from '../deployment/DeploymentManager.jsx';
import { SettingsPanel, TerminalIdentityPanel, makeSaveConfig } from '../terminal/index.js';
import { invokeCommand } from '../frame/commands.js';
import SyncCenter from '../sync/SyncCenter.jsx';
import AdminHome from './AdminHome.jsx';
import DesktopShell from './DesktopShell.jsx';
import ExamSheets, { useExamSheets } from './ExamSheets.jsx';
import PinReminder from './PinReminder.jsx';
import StudentDetailModal from './StudentDetailModal.jsx';
import { PreviewPlayer } from './previewPlayer.js';
import { adminSearchData, examCard, filterExams, filterStudents, terminalUuidOf, unsyncedCount } from './adminLogic.js';
import { IMPORT_TEXTS } from './attemptTransfer.js';
import { displayName } from './headerLogic.js';
import { useAttemptTransfer } from './useAttemptTransfer.js';
import './workspaces.css';

// Adding a screen is one entry here: the header's menus, the global search's
// tools and the home's controls offer only the tabs listed.
const ADMIN_TABS = [
  { id: 'dashboard', render: (ws) => <AdminHome {...ws.homeProps} /> },
  { id: 'exams', render: (ws) => <ExamList ws={ws} /> },
  { id: 'students', render: (ws) => <StudentList ws={ws} /> },
  { id: 'attempts_tab', render: (ws) => <ResultsGradingPanel {...ws.resultsProps} /> },
  {
    id: 'export_usb',
    render: (ws) => <UsbExportCenter onBack={() => ws.switchTab('dashboard')} classesList={ws.resultsProps.classesList} />,
  },
  { id: 'activity', render: (ws) => <ActivityLog {...ws.activityProps} /> },
  { id: 'deployment', render: (ws) => <DeploymentManager {...ws.deploymentProps} /> },
  { id: 'terminal', render: (ws) => <TerminalIdentityPanel {...ws.terminalProps} /> },
  { id: 'settings', render: (ws) => <SettingsPanel {...ws.settingsProps} /> },
  { id: 'instructions', render: (ws) => <HelpCenterTab onNavigateTab={ws.switchTab} /> },
  { id: 'sync', render: (ws) => <SyncCenter {...ws.syncProps} /> },
];
export const ADMIN_TAB_IDS = ADMIN_TABS.map((tab) => tab.id);

export default function AdminWorkspace(props) {
  const {
    school,
    exams = [],
    attempts = [],
    students = [],
    config,
    terminalIdentity,
    isOnline,
    adminName,
    userToken = '',
    onSyncNow,
    onRefreshAttempts,
    onDeploymentUpdated,
    onExportResultsCloud,
    onLogout,
    onOpenOfflineCollection,
    classesList = [],
    subjectsList = [],
    sessionsList = [],
    mcqQuestionsList = [],
    essayQuestionsList = [],
    collectionSession,
    onSaveDeviceLabel,
    onTerminalReset,
    adminId,
    onExportResultsFile,
    onManualImport,
    onSaveConfig,
  } = props;

  const [activeTab, setActiveTab] = useState('dashboard');
  const [examSearch, setExamSearch] = useState('');
  const [examSubject, setExamSubject] = useState('all');
  const [examClass, setExamClass] = useState('all');
  const [studentSearch, setStudentSearch] = useState('');
  const [studentClass, setStudentClass] = useState('all');
  const [otherSearch, setOtherSearch] = useState('');
  const [selectedStudent, setSelectedStudent] = useState(null);
  const sheets = useExamSheets(mcqQuestionsList, essayQuestionsList);
  const transfer = useAttemptTransfer({
    isOnline, userToken, config, onRefreshAttempts, texts: IMPORT_TEXTS.admin, students, exams,
  });

  // The screen on show may hold work not saved yet: it says whether it may be left.
  const switchTab = async (tab) => {
    if (tab !== activeTab && !(await mayLeave())) return;
    setActiveTab(tab);
  };
  const logOut = async () => {
    if (await mayLeave()) onLogout?.();
  };

  const shownExams = filterExams(exams, { search: examSearch, subject: examSubject, classId: examClass });
  const shownStudents = filterStudents(students, { search: studentSearch, classId: studentClass });

  const examSelects = (
    <>
      <select className="ws-select" aria-label="Subject" value={examSubject} onChange={(e) => setExamSubject(e.target.value)}>
        <option value="all">All Subjects</option>
        {subjectsList.map((s) => (
          <option key={s.id} value={String(s.id)}>
            {s.name}
          </option>
        ))}
      </select>
      <select className="ws-select" aria-label="Class" value={examClass} onChange={(e) => setExamClass(e.target.value)}>
        <option value="all">All Classes</option>
        {classesList.map((c) => (
          <option key={c.id} value={String(c.id)}>
            {c.name}
          </option>
        ))}
      </select>
    </>
  );
  const studentSelect = (
    <select className="ws-select" aria-label="Student class" value={studentClass} onChange={(e) => setStudentClass(e.target.value)}>
      <option value="all">All Classes ({students.length})</option>
      {classesList.map((c) => (
        <option key={c.id} value={String(c.id)}>
          {c.name}
        </option>
      ))}
    </select>
  );

  let search = { value: otherSearch, onChange: setOtherSearch, placeholder: 'Search students, examinations, results... (Ctrl+K)', slot: null };
  if (activeTab === 'exams') {
    search = {
      value: examSearch,
      onChange: setExamSearch,
      placeholder: 'Search examinations by title or subject...',
      slot: (
        <span className="ws-row">
          {examSelects}
          <span className="ws-small">
            {shownExams.length} of {exams.length}
          </span>
        </span>
      ),
    };
  } else if (activeTab === 'students') {
    search = {
      value: studentSearch,
      onChange: setStudentSearch,
      placeholder: 'Search students by name or roll number...',
      slot: (
        <span className="ws-row">
          {studentSelect}
          <span className="ws-small">
            {shownStudents.length} of {students.length}
          </span>
        </span>
      ),
    };
  } else if (activeTab === 'attempts_tab') {
    search = { ...search, placeholder: 'Search candidate results & scores...' };
  } else if (activeTab === 'dashboard') {
    search = {
      ...search,
      slot: (
        <span className="ws-row">
          <span className="ws-small">Quick Jump:</span>
          <button type="button" className="btn-ghost btn-size-sm" onClick={() => switchTab('exams')}>
            Exams ({exams.length})
          </button>
          <button type="button" className="btn-ghost btn-size-sm" onClick={() => switchTab('students')}>
            Students ({students.length})
          </button>
        </span>
      ),
    };
  }

  const ws = {
    switchTab,
    homeProps: {
      school,
      exams,
      students,
      attempts,
      terminalIdentity,
      config,
      isOnline,
      onNavigate: switchTab,
      availableTabs: ADMIN_TAB_IDS,
    },
    resultsProps: {
      exams,
      students,
      classesList,
      attempts,
      config,
      isOnline,
      userToken,
      onRefreshAttempts: onRefreshAttempts ?? (async () => {}),
      onExportResultsCloud,
      ...transfer,
      initialExamId: null,
      onOpenUsbExport: ADMIN_TAB_IDS.includes('export_usb') ? () => switchTab('export_usb') : undefined,
    },
    activityProps: { attempts, exams, students, onRefresh: onRefreshAttempts },
    terminalProps: {
      terminalIdentity,
      config,
      isOnline,
      // The frame renames once more with this label and adopts the answer as the page's identity.
      onTerminalUpdated: (identity) =>
        onSaveDeviceLabel?.(identity.terminal_label)?.catch?.((error) => console.error('Failed to save device label:', error)),
    },
    settingsProps: {
      config,
      terminalIdentity,
      isOnline,
      totalAttempts: attempts.length,
      totalStudents: students.length,
      totalExams: exams.length,
      onSaveConfig: makeSaveConfig(onSaveDeviceLabel, invokeCommand),
      adminId,
      adminRole: 'admin',
      onNavigateTab: switchTab,
      onTerminalReset,
    },
    deploymentProps: { terminalIdentity, onDeploymentUpdated: onDeploymentUpdated ?? onRefreshAttempts },
    syncProps: {
      config,
      terminalIdentity,
      attempts,
      schoolId: school?.id,
      userToken,
      onRefreshAttempts,
      onExportResultsFile,
      onManualImport,
      onSaveConfig,
      onSyncNow,
    },
    exams,
    shownExams,
    examSearch,
    setExamSearch,
    examSelects,
    students,
    shownStudents,
    studentSearch,
    setStudentSearch,
    studentSelect,
    attempts,
    classesList,
    mcqQuestionsList,
    essayQuestionsList,
    openDetails: sheets.setDetailsExam,
    openQuestions: sheets.openQuestions,
    openStudent: setSelectedStudent,
  };
  const tab = ADMIN_TABS.find((t) => t.id === activeTab);

  return (
    <DesktopShell
      mainLabel="Admin workspace"
      role="admin"
      school={school}
      activeTab={activeTab}
      onNavigate={switchTab}
      onOpenOfflineCollection={onOpenOfflineCollection}
      isOnline={isOnline}
      onSyncNow={onSyncNow}
      onLogout={logOut}
      terminalLabel={stationLabel(terminalIdentity, config)}
      terminalUuid={terminalUuidOf(terminalIdentity, config)}
      userName={displayName('admin', adminName)}
      userRoleLabel="Admin"
      unsyncedCount={unsyncedCount(attempts)}
      searchValue={search.value}
      onSearchChange={search.onChange}
      searchPlaceholder={search.placeholder}
      searchContextSlot={search.slot}
      searchData={adminSearchData(exams, students, classesList)}
      onGlobalSelectExam={(id) => {
        switchTab('exams');
        const exam = exams.find((e) => e.id === id);
        if (exam) setExamSearch(exam.title ?? '');
      }}
      onGlobalSelectStudent={(id) => {
        switchTab('students');
        const student = students.find((s) => s.id === id);
        if (student) setSelectedStudent(student);
      }}
      availableTabs={ADMIN_TAB_IDS}
    >
      {tab ? tab.render(ws) : null}

      <ExamSheets
        sheets={sheets}
        school={school}
        previewStudentName="Administrator Invigilator (Preview Mode)"
        classesList={classesList}
        mcqQuestionsList={mcqQuestionsList}
        essayQuestionsList={essayQuestionsList}
        attempts={attempts}
        studentsList={students}
        sessionsList={sessionsList}
      />
      {selectedStudent && (
        <StudentDetailModal student={selectedStudent} exams={exams} attempts={attempts} onClose={() => setSelectedStudent(null)} />
      )}
      <PinReminder collectionSession={collectionSession} />
    </DesktopShell>
  );
}

function ExamList({ ws }) {
  return (
    <div className="ws-page">
      <div className="ws-row">
        <input
          className="ws-input"
          type="text"
          aria-label="Search exams"
          placeholder="🔍 Search exam title or subject..."
          value={ws.examSearch}
          onChange={(e) => ws.setExamSearch(e.target.value)}
        />
        {ws.examSelects}
      </div>
      {ws.shownExams.length === 0 ? (
        <p className="ws-empty">No examinations found matching your criteria.</p>
      ) : (
        <div className="ws-grid">
          {ws.shownExams.map((exam) => {
            const card = examCard(exam, {
              mcqQuestionsList: ws.mcqQuestionsList,
              essayQuestionsList: ws.essayQuestionsList,
              classesList: ws.classesList,
              students: ws.students,
              attempts: ws.attempts,
            });
            const tone = { danger: 'red', warning: 'amber', success: 'green' }[card.readiness.tone];
            return (
              <article key={exam.id} className="ws-card" aria-label={exam.title}>
                <div className="ws-row" style={{ marginBottom: '.4rem' }}>
                  <span className="ws-tag purple">{card.typeTag}</span>
                  <span className={`ws-tag ${tone}`}>{card.readiness.label}</span>
                  <span
                    className="ws-tag"
                    style={{ color: card.availability.badgeColor, background: card.availability.badgeBg }}
                    title={card.availability.reason}
                  >
                    {card.availability.label}
                  </span>
                </div>
                <h3 style={{ fontSize: '1rem' }}>{exam.title}</h3>
                <div className="ws-small">{exam.subject_name}</div>
                <ul className="ws-small" style={{ listStyle: 'none', margin: '.5rem 0', display: 'grid', gap: '.15rem' }}>
                  <li>⏱ Duration: {card.duration}</li>
                  <li>🔄 Retakes: {card.retakes}</li>
                  <li>📅 Window: {card.window}</li>
                  <li>🎓 Assigned: {card.assigned}</li>
                  <li>📝 Bank: {card.bank}</li>
                  <li>👥 Candidates: {card.candidates}</li>
                  <li>✓ Submissions: {card.submissions}</li>
                </ul>
                <div className="ws-row">
                  <button type="button" className="btn-secondary btn-size-sm" title="Inspect Exam Details" onClick={() => ws.openDetails(exam)}>
                    Details
                  </button>
                  <button type="button" className="btn-secondary btn-size-sm" title="Browse Assessment Questions" onClick={() => ws.openQuestions(exam, 'bank')}>
                    Browse Qs
                  </button>
                  {PreviewPlayer && (
                    <button
                      type="button"
                      className="btn-primary btn-size-sm"
                      title="Experience Examination in Preview Player"
                      onClick={() => ws.openQuestions(exam, 'preview')}
                    >
                      Preview
                    </button>
                  )}
                </div>
              </article>
            );
          })}
        </div>
      )}
    </div>
  );
}

function StudentList({ ws }) {
  return (
    <div className="ws-page">
      <div className="ws-row">
        <input
          className="ws-input"
          type="text"
          aria-label="Search students"
          placeholder="🔍 Search candidate name or admission roll number..."
          value={ws.studentSearch}
          onChange={(e) => ws.setStudentSearch(e.target.value)}
        />
        {ws.studentSelect}
      </div>
      <table className="ws-table">
        <thead>
          <tr>
            <th>Student</th>
            <th>Roll / Reg Number</th>
            <th>Class</th>
            <th>Gender</th>
            <th>Local Attempts</th>
            <th>Action</th>
          </tr>
        </thead>
        <tbody>
          {ws.shownStudents.length === 0 ? (
            <tr>
              <td colSpan={6} className="ws-empty">
                No candidates found matching your filter.
              </td>
            </tr>
          ) : (
            ws.shownStudents.map((s) => {
              const name = `${s.first_name ?? ''} ${s.last_name ?? ''}`;
              const count = ws.attempts.filter((a) => a.student_id === s.id).length;
              return (
                <tr key={s.id}>
                  <td>
                    <span className="ws-person">
                      <span className="ws-avatar">
                        <CachedImage
                          imagePath={s.image || `students/${s.id}.jpg`}
                          serverUrl={getApiBaseUrl()}
                          alt={name}
                          fallbackContent={(s.first_name ?? '').charAt(0)}
                        />
                      </span>
                      {name}
                    </span>
                  </td>
                  <td>{s.roll_number}</td>
                  <td>{s.class_name}</td>
                  <td>{s.gender}</td>
                  <td>{count} attempt(s)</td>
                  <td>
                    <button type="button" className="btn-outline btn-size-sm" onClick={() => ws.openStudent(s)}>
                      View Profile
                    </button>
                  </td>
                </tr>
              );
            })
          )}
        </tbody>
      </table>
    </div>
  );
}
