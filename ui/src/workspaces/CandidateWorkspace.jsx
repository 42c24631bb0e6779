// What a signed-in candidate sees: the exams of their class, the pre-exam page, the player,
// the page after a submission and the provisional result. Attempts are created, saved and
// reloaded only through the frame's operations.
import { useEffect, useMemo, useRef, useState } from 'react';
import DesktopShell from './DesktopShell.jsx';
import CachedImage from '../frame/CachedImage.jsx';
import { getApiBaseUrl, toLogoPath } from '../frame/serverAddress.js';
import { toast } from '../frame/notices.js';
import { errorText } from '../frame/errorText.js';
import RichText from '../frame/RichText.jsx';
import { damagedAnswersOf, shownValue } from '../grading/gradingLogic.js';
import { damagedAnswersAsListed } from '../frame/attempts.js';
import {
  canShowResult,
  componentDuration,
  computeAttemptResult,
  formatExamWindow,
  formatScheduleTime,
  getComponentAttemptStatus,
  getExamAttemptStatus,
  sameId,
} from '../exam/examRules.js';
import {
  defaultComponent,
  isMixed,
  listedExams,
  mcqPoolOf,
  playerQuestions,
  playerSetupFor,
  questionsText,
  sectionLabel,
  topLevelCount,
  visibleExams,
} from '../exam/candidateLogic.js';
import ExamPlayer from '../exam/ExamPlayer.jsx';
import PlayerDialog from '../exam/PlayerDialog.jsx';
import { exitDocumentFullscreen, requestDocumentFullscreen, setNativeFullscreen } from '../exam/fullscreen.js';
import '../exam/exam.css';

export const PRE_EXAM_RULES = [
  'Your answers are saved on this computer. Internet connection is not required to continue the examination.',
  'Please keep the examination in fullscreen mode throughout the test session.',
  'Do not switch tabs, minimize, or close the examination window.',
  'You can flag difficult questions to review before final submission.',
  'If you experience any issue, raise your hand calmly for your invigilator.',
];
const NOT_RELEASED = '🔒 Results are not released immediately for this assessment. Your responses have been safely saved.';
// A running attempt whose stored answers cannot be read is never resumed (the player would start
// empty and write over them): it is completed with that text kept, and the candidate is sent to
// the invigilator.
const DAMAGED_SCRIPT = 'The stored answers of this attempt are damaged and cannot be read';
const NOT_RESUMED = 'Your earlier answers in this attempt could not be read, so it cannot be resumed. They are kept as stored on this computer for your teacher, and the attempt counts as used. Please call your invigilator.';
const isDamaged = (attempt) => Boolean(attempt) && damagedAnswersOf(attempt) !== null;
// Kept beyond one workspace: a candidate who signs out and back in while an expired attempt
// is being stored waits for that submission instead of storing the attempt a second time.
const settlingAttempts = new Map();
const limitText = (status) => (status.isUnlimited ? 'Unlimited' : String(status.limitNum));

// Must run in the click that starts the test: the document's full-screen request needs the
// user's action, and the desktop host turns it into a full-screen window.
function enterCandidateFullscreen() {
  setNativeFullscreen(true, 'Failed to enter native fullscreen:');
  requestDocumentFullscreen(document.documentElement, (error) => console.error('Failed to enter DOM fullscreen mode:', error));
}

export default function CandidateWorkspace({
  school,
  studentName,
  studentId,
  student,
  exams = [],
  activeExam,
  mcqQuestions = [],
  essayQuestions = [],
  attempts = [],
  onStartAttempt,
  onSubmitAttempt,
  onLogout,
  isOnline = true,
  onRefreshAttempts,
  onOpenOfflineCollection,
}) {
  const [view, setShownView] = useState('exam_list');
  const [selectedExamId, setSelectedExamId] = useState(null);
  const [selectedComponent, setSelectedComponent] = useState(null);
  const [lastComponent, setLastComponent] = useState(null);
  const [selectedAttemptNumber, setSelectedAttemptNumber] = useState(null);
  const [setup, setSetup] = useState(null);
  const [search, setSearch] = useState('');
  const [starting, setStarting] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [loading, setLoading] = useState(true);
  const startingRef = useRef(false);
  // The submissions of expired attempts under way, by attempt: a second click, or the start of
  // the retake, waits for the one already running instead of submitting again.
  const settling = useRef(settlingAttempts);
  const [submitting, setSubmitting] = useState(() => new Set(settlingAttempts.keys()));
  const mark = (key, change) => setSubmitting((keys) => {
    const next = new Set(keys);
    next[change](key);
    return next;
  });
  // Counts the candidate's moves between views. A view chosen before a wait is shown only when
  // the candidate has not moved since: a late answer never takes over a later screen.
  const moves = useRef(0);
  const setView = (next) => {
    moves.current += 1;
    setShownView(next);
  };

  const refresh = async () => {
    try {
      await onRefreshAttempts?.();
    } catch (error) {
      console.error('Failed to refresh attempts:', error);
    }
  };

  // Signing out drops the workspace: that too is a move, so nothing waiting acts for a
  // candidate who has gone. A submission still being stored from before is shown busy here
  // until it ends.
  useEffect(() => {
    for (const [key, running] of settlingAttempts) running.finally(() => mark(key, 'delete'));
    return () => { moves.current += 1; };
    // Once, when the workspace opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    (async () => {
      try {
        await onRefreshAttempts?.();
      } catch (error) {
        console.error('Failed to refresh attempts on mount:', error);
      }
    })();
    const timer = setTimeout(() => setLoading(false), 300);
    return () => clearTimeout(timer);
    // Once, when the workspace opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const visible = useMemo(() => visibleExams(exams, student, attempts, studentId), [exams, student, attempts, studentId]);
  const listed = useMemo(() => listedExams(visible, search), [visible, search]);
  const selectedExam = selectedExamId !== null
    ? exams.find((e) => sameId(e.id, selectedExamId)) ?? null
    : activeExam ?? (visible.length === 1 ? visible[0] : null);
  const mine = (a) => sameId(a.student_id, studentId);
  // An exam the school data no longer lists has no card to go back to: the banner is for a
  // running attempt that has one (the other stays as stored).
  const openAttempt = attempts.find((a) => mine(a) && (a.completed_at === null || a.completed_at === undefined)
    && exams.some((e) => sameId(e.id, a.exam_id))) ?? null;
  const openAttemptExam = openAttempt ? exams.find((e) => sameId(e.id, openAttempt.exam_id)) : null;

  const statusOf = (exam, component) => getComponentAttemptStatus(exam, component, attempts, studentId);
  const resultFor = (attempt, exam) => {
    const result = computeAttemptResult(attempt, mcqQuestions, essayQuestions, exam);
    return { ...result, earnedMarks: result.totalEarnedMarks };
  };

  // Submits the component's running attempt that cannot go on (its time is over, or its stored
  // answers cannot be read: then they go back as listed, so that the store keeps them). A
  // refused save is told to the candidate and answers false: the attempt stays open and is
  // never shown as submitted.
  function settleExpired(exam, component, status) {
    const attempt = status.expiredInProgress;
    if (!attempt) return Promise.resolve(true);
    const key = attempt.attempt_uuid;
    const running = settling.current.get(key);
    if (running) return running;
    mark(key, 'add');
    const submission = (async () => {
      let saved = true;
      try {
        const answers = damagedAnswersAsListed(attempt) ?? attempt.answers ?? [];
        await onSubmitAttempt?.(exam.id, answers, attempt.behavior ?? {}, component, attempt.attempt_number, attempt.attempt_uuid, attempt.started_at);
      } catch (error) {
        saved = false;
        console.error('Failed to submit expired attempt:', error);
        const which = isDamaged(attempt) ? 'Your earlier attempt' : 'Your earlier attempt, whose time is over,';
        toast.error(`${which} could not be submitted: ${errorText(error, 'the answers could not be stored')}. Please try again, or ask your invigilator for help.`);
      }
      await refresh();
      return saved;
    })().finally(() => {
      settling.current.delete(key);
      mark(key, 'delete');
    });
    settling.current.set(key, submission);
    return submission;
  }

  function backToExamList() {
    setView('exam_list');
    setSelectedExamId(null);
    setSelectedComponent(null);
    setSelectedAttemptNumber(null);
    setSetup(null);
    setConfirmOpen(false);
    refresh();
  }

  function showCompleted(exam, component) {
    setSelectedExamId(exam.id);
    setSelectedComponent(component);
    setSelectedAttemptNumber(null);
    setLastComponent(component);
    if (component === 'essay' || String(exam.question_types).toLowerCase() === 'essay') setView('submitted');
    else setView(canShowResult(exam) ? 'result' : 'submitted');
  }

  async function openExamComponent(exam, component) {
    setSelectedExamId(exam.id);
    setSelectedComponent(component);
    const status = statusOf(exam, component);
    if (status.expiredInProgress) {
      const since = moves.current;
      const saved = await settleExpired(exam, component, status);
      if (saved && moves.current === since) showCompleted(exam, component);
      return;
    }
    if (status.inProgressAttempt) {
      setSetup(playerSetupFor(exam, component, status.inProgressAttempt));
      setView('pre_exam');
    } else if (status.completedAttempts.length > 0) {
      showCompleted(exam, component);
    } else if (status.availability.isAvailable) {
      setSetup(null);
      setView('pre_exam');
    }
  }

  // A card or "View Results": a running attempt whose time is over is submitted first.
  function viewCompleted(exam, component) {
    if (statusOf(exam, component).expiredInProgress) openExamComponent(exam, component);
    else showCompleted(exam, component);
  }

  function openPreExam(exam, component) {
    setSelectedExamId(exam.id);
    setSelectedComponent(component);
    setSetup(null);
    setView('pre_exam');
  }

  // Submits the component's expired attempt, then resumes the running attempt or has the frame
  // start one, and shows the player. Without a stored attempt the player does not open: every
  // answer must have a row to land in. `status` is taken before the expired attempt was
  // submitted; that attempt already counts in it, so it may have been the last one allowed.
  async function launchPlayer(exam, component, status) {
    const since = moves.current;
    if (!(await settleExpired(exam, component, status))) {
      exitDocumentFullscreen();
      return;
    }
    if (!status.inProgressAttempt && !status.canAttemptMore) {
      exitDocumentFullscreen();
      toast.warning(status.availability.isAvailable
        ? 'You have exhausted the maximum allowed attempts for this examination.'
        : status.availability.reason || 'This examination is not currently available.');
      if (moves.current !== since) return;
      if (status.hasCompleted) showCompleted(exam, component);
      else backToExamList();
      return;
    }
    // The candidate left while the expired attempt was being stored: starting one now would
    // run its clock with nobody there, or make it for whoever signs in next.
    if (moves.current !== since) {
      exitDocumentFullscreen();
      return;
    }
    const attempt = status.inProgressAttempt ?? await onStartAttempt?.(exam.id, component);
    if (!attempt || !attempt.attempt_number || !attempt.attempt_uuid) {
      exitDocumentFullscreen();
      toast.error('Failed to start the next examination attempt. Please try again.');
      return;
    }
    // The candidate left the page while the attempt was being made: it waits on the list, to
    // be resumed, rather than open over whatever the candidate went to.
    if (moves.current !== since) {
      exitDocumentFullscreen();
      return;
    }
    setSelectedExamId(exam.id);
    setSelectedComponent(component);
    setSetup(playerSetupFor(exam, component, attempt));
    setView('testing');
  }

  async function startExamSession(component, exam) {
    if (startingRef.current || !exam) return;
    startingRef.current = true;
    setStarting(true);
    setConfirmOpen(false);
    try {
      const chosen = component || selectedComponent || defaultComponent(exam);
      await launchPlayer(exam, chosen, statusOf(exam, chosen));
    } catch (error) {
      console.error('Failed to start exam session:', error);
    } finally {
      startingRef.current = false;
      setStarting(false);
    }
  }

  async function takeNextAttempt(exam) {
    if (startingRef.current) return;
    const mixed = isMixed(exam);
    const mcqInfo = statusOf(exam, 'mcq');
    const essayInfo = statusOf(exam, 'essay');
    let component = defaultComponent(exam);
    if (mixed && mcqInfo.hasCompleted && !essayInfo.hasCompleted && essayInfo.canAttempt) component = 'essay';
    const status = component === 'essay' ? essayInfo : mcqInfo;
    if (!status.availability.isAvailable) {
      toast.warning(status.availability.reason || 'This examination is not currently available.');
      return;
    }
    const blocked = !status.inProgressAttempt && !status.canAttemptMore;
    if (blocked && !status.expiredInProgress) {
      toast.warning('You have exhausted the maximum allowed attempts for this examination.');
      return;
    }
    if (!blocked) enterCandidateFullscreen();
    startingRef.current = true;
    setStarting(true);
    try {
      await launchPlayer(exam, component, status);
    } catch (error) {
      console.error('Failed to take next attempt:', error);
      toast.error(error?.message || 'An unexpected error occurred while starting the next attempt.');
    } finally {
      startingRef.current = false;
      setStarting(false);
    }
  }

  function onPlayerClose(component) {
    const exam = selectedExam;
    if (!component || !exam) {
      backToExamList();
      return;
    }
    setLastComponent(component);
    setSetup(null);
    setSelectedAttemptNumber(null);
    if (component === 'essay') setView('submitted');
    else setView(canShowResult(exam) ? 'result' : 'submitted');
  }

  // ---- views ---------------------------------------------------------------------------------

  if (view === 'testing' && selectedExam && setup) {
    const component = setup.component;
    const continued = attempts.find((a) => a.attempt_uuid && a.attempt_uuid === setup.attemptUuid) ?? openAttempt;
    const lists = playerQuestions(selectedExam, component, mcqQuestions, essayQuestions, continued);
    return (
      <ExamPlayer
        school={school}
        studentName={studentName}
        studentId={studentId}
        exam={selectedExam}
        componentType={component}
        mcqQuestions={lists.mcq}
        essayQuestions={lists.essay}
        isPreviewMode={false}
        initialAnswers={setup.initialAnswers}
        initialTimeLeft={setup.initialTimeLeft}
        initialBehavior={setup.initialBehavior}
        deadlineAt={setup.deadlineAt}
        attemptNumber={setup.attemptNumber}
        attemptUuid={setup.attemptUuid}
        startedAt={setup.startedAt}
        onSubmitAttempt={(examId, answers, behavior, comp, number, uuid, started) => onSubmitAttempt(
          examId, answers, behavior, comp || component, number || setup.attemptNumber, uuid || setup.attemptUuid, started || setup.startedAt,
        )}
        onClose={onPlayerClose}
      />
    );
  }

  const shellTab = view === 'submitted' || view === 'result' ? 'submitted' : 'exam_list';
  const searchSlot = search.trim() !== '' ? (
    <span className="cw-row cw-muted">
      Showing {listed.length} of {visible.length} exams
      <button type="button" className="btn-secondary btn-size-sm" onClick={() => setSearch('')}>Clear</button>
    </span>
  ) : null;

  let content;
  if (loading) {
    content = <p className="cw-empty cw-muted">Loading candidate profile and assessments...</p>;
  } else if (view === 'pre_exam' && selectedExam) {
    content = (
      <PreExam
        exam={selectedExam}
        component={selectedComponent || defaultComponent(selectedExam)}
        school={school}
        student={student}
        studentId={studentId}
        status={statusOf(selectedExam, selectedComponent || defaultComponent(selectedExam))}
        resumedNumber={setup?.attemptNumber}
        mcqQuestions={mcqQuestions}
        essayQuestions={essayQuestions}
        starting={starting}
        confirmOpen={confirmOpen}
        onBack={backToExamList}
        onAskStart={() => setConfirmOpen(true)}
        onCancelStart={() => setConfirmOpen(false)}
        onStart={(component) => {
          enterCandidateFullscreen();
          startExamSession(component, selectedExam);
        }}
      />
    );
  } else if (view === 'submitted' && selectedExam) {
    content = (
      <SubmittedView
        exam={selectedExam}
        component={lastComponent || selectedComponent || defaultComponent(selectedExam)}
        studentName={studentName}
        isOnline={isOnline}
        statusOf={statusOf}
        onProceed={(component) => openExamComponent(selectedExam, component)}
        onShowResult={() => {
          setSelectedAttemptNumber(null);
          setView('result');
        }}
        onBack={backToExamList}
        onLogout={onLogout}
      />
    );
  } else if (view === 'result' && selectedExam) {
    content = (
      <ResultView
        exam={selectedExam}
        attempts={attempts.filter((a) => mine(a) && sameId(a.exam_id, selectedExam.id))}
        student={student}
        studentName={studentName}
        selectedNumber={selectedAttemptNumber}
        onSelectNumber={setSelectedAttemptNumber}
        resultFor={resultFor}
        statusOf={statusOf}
        starting={starting}
        onBack={backToExamList}
        onTakeNext={() => takeNextAttempt(selectedExam)}
        onStartSection={(component) => openExamComponent(selectedExam, component)}
        onLogout={onLogout}
      />
    );
  } else {
    content = (
      <ExamList
        visible={visible}
        listed={listed}
        search={search}
        onClearSearch={() => setSearch('')}
        student={student}
        studentName={studentName}
        studentId={studentId}
        openAttempt={openAttempt}
        openAttemptExam={openAttemptExam}
        mcqQuestions={mcqQuestions}
        essayQuestions={essayQuestions}
        attempts={attempts}
        statusOf={statusOf}
        resultFor={resultFor}
        onOpen={openExamComponent}
        onShowCompleted={viewCompleted}
        onRetake={openPreExam}
        onLogout={onLogout}
        submitting={submitting}
      />
    );
  }

  return (
    <DesktopShell
      mainLabel="Candidate workspace"
      role="student"
      school={school}
      activeTab={shellTab}
      onNavigate={(tab) => {
        if (tab === 'exam_list') backToExamList();
      }}
      isOnline={isOnline}
      userName={studentName}
      userRoleLabel={student?.roll_number ? `Roll: ${student.roll_number}` : 'Candidate'}
      userAvatarPath={student?.image || `students/${studentId}.jpg`}
      onLogout={onLogout}
      onOpenOfflineCollection={onOpenOfflineCollection}
      searchValue={search}
      onSearchChange={setSearch}
      searchPlaceholder="Search available examinations by subject or title..."
      searchContextSlot={searchSlot}
    >
      <div className="cw-page">{content}</div>
    </DesktopShell>
  );
}

function ExamList({
  visible, listed, search, onClearSearch, student, studentName, studentId, openAttempt, openAttemptExam,
  mcqQuestions, essayQuestions, statusOf, resultFor, onOpen, onShowCompleted, onRetake, onLogout, submitting,
}) {
  const letter = (studentName || 'S').charAt(0).toUpperCase();
  const openComponent = openAttempt ? String(openAttempt.component_type || openAttempt.type || 'mcq') : 'mcq';
  const openSection = openComponent === 'essay' ? 'Section B: Theory / Essay' : 'Section A: Objectives';
  const unreadable = isDamaged(openAttempt);
  const bannerTitle = unreadable ? 'Exam Session Cannot Be Resumed' : 'Exam Session in Progress';
  return (
    <>
      {openAttempt && openAttemptExam && (
        <section className="cw-banner" aria-label={bannerTitle}>
          <span aria-hidden="true">{unreadable ? '⚠️' : '⏳'}</span>
          <div>
            <strong>{bannerTitle}</strong>
            {unreadable ? (
              <p className="cw-bad" role="alert" aria-label="Damaged answers">
                {openAttemptExam.title} ({openSection}): {NOT_RESUMED}
              </p>
            ) : (
              <p className="cw-muted">
                We found an unfinished session for {openAttemptExam.title} ({openSection}). Your saved responses are safe on this PC.
              </p>
            )}
          </div>
          <button type="button" className="btn-primary" onClick={() => onOpen(openAttemptExam, openComponent)}>
            {unreadable ? 'Complete Session' : openComponent === 'essay' ? '▶ Resume Theory' : '▶ Resume Objectives'}
          </button>
        </section>
      )}
      <div className="cw-head">
        <div>
          <h1 className="dashboard-h1">Available Assessments</h1>
          <p className="dashboard-subtitle">Select an examination scheduled for your class to start or resume your assessment session.</p>
        </div>
        <div className="cw-profile">
          <CachedImage
            imagePath={student?.image || `students/${studentId}.jpg`}
            serverUrl={getApiBaseUrl()}
            alt={studentName}
            className="cw-photo"
            fallbackContent={<span className="cw-photo">{letter}</span>}
          />
          <div>
            <strong>{studentName}</strong>
            <div className="cw-muted">
              {student?.class_name ? `${student.class_name} • ` : ''}{student?.roll_number ? `Roll: ${student.roll_number}` : 'Candidate'}
            </div>
          </div>
        </div>
      </div>
      {visible.length === 0 ? (
        <section className="cw-panel cw-empty">
          <div aria-hidden="true">🔒</div>
          <h2>No Active Examinations Available</h2>
          <p className="cw-muted">There are no scheduled CBT or Essay exams assigned to your class roster at this time. Please consult your invigilator.</p>
          <button type="button" className="btn-secondary" onClick={onLogout}>Logout &amp; Exit</button>
        </section>
      ) : listed.length === 0 ? (
        <section className="cw-panel cw-empty">
          <div aria-hidden="true">🔍</div>
          <h2>No Matching Examinations Found</h2>
          <p className="cw-muted">No active examinations match “{search.trim()}”. Try searching by subject or exam title.</p>
          <button type="button" className="btn-secondary" onClick={onClearSearch}>Clear Search</button>
        </section>
      ) : (
        <div className="cw-grid">
          {listed.map((exam) => (isMixed(exam) ? (
            <MixedCard key={exam.id} exam={exam} statusOf={statusOf} resultFor={resultFor} mcqQuestions={mcqQuestions} essayQuestions={essayQuestions}
              onOpen={onOpen} onShowCompleted={onShowCompleted} onRetake={onRetake} submitting={submitting} />
          ) : (
            <SingleCard key={exam.id} exam={exam} statusOf={statusOf} resultFor={resultFor} mcqQuestions={mcqQuestions} essayQuestions={essayQuestions}
              onOpen={onOpen} onShowCompleted={onShowCompleted} onRetake={onRetake} submitting={submitting} />
          )))}
        </div>
      )}
    </>
  );
}

function scoreLine(result) {
  return `${result.percentage}% (${result.earnedMarks}/${result.totalMarksPossible} pts)`;
}

// The attempt a card reports on: the one still to be completed, else the latest completed one.
const latestOf = (status) => status.expiredInProgress ?? status.latestCompletedAttempt;

// Stored answers that cannot be read have no score and no submission to report.
function DamagedLine() {
  return <span className="cw-bad" role="alert" aria-label="Damaged answers">⚠️ {DAMAGED_SCRIPT}. Please call your invigilator.</span>;
}

const stop = (handler) => (event) => {
  event.stopPropagation();
  handler();
};

// True while the component's expired attempt is being stored.
const isSubmitting = (status, submitting) => Boolean(status.expiredInProgress && submitting?.has(status.expiredInProgress.attempt_uuid));
const SUBMITTING_TEXT = '⏳ Submitting...';

function SingleCard({ exam, statusOf, resultFor, mcqQuestions, essayQuestions, onOpen, onShowCompleted, onRetake, submitting }) {
  const component = defaultComponent(exam);
  const status = statusOf(exam, component);
  const busy = isSubmitting(status, submitting);
  const essay = component === 'essay';
  const running = Boolean(status.inProgressAttempt);
  const completed = status.hasCompleted;
  const available = status.availability.isAvailable;
  let badge = { text: 'Ready', color: '#28c76f', bg: 'rgba(40, 199, 111, 0.1)' };
  if (running) badge = { text: `⏳ Attempt ${status.nextAttemptNumber} in Progress`, color: '#ff9f43', bg: 'rgba(255, 159, 67, 0.12)' };
  else if (completed) badge = { text: status.isLocked ? '✓ Completed' : `✓ Attempt ${status.completedCount} Completed`, color: '#28c76f', bg: 'rgba(40, 199, 111, 0.1)' };
  else if (!available) badge = { text: status.availability.label, color: status.availability.badgeColor, bg: status.availability.badgeBg };
  const count = essay ? topLevelCount(exam, essayQuestions) : mcqPoolOf(exam, mcqQuestions).length;
  const latest = status.latestCompletedAttempt;
  const unreadable = isDamaged(latestOf(status));
  const closedText = status.availability.code === 'scheduled' ? `Upcoming (Opens ${formatScheduleTime(exam.start_datetime)})` : 'Examination Closed';
  return (
    <article
      className="cw-card"
      aria-label={exam.title}
      aria-busy={busy}
      onClick={() => (completed && !running ? onShowCompleted(exam, component) : onOpen(exam, component))}
    >
      <div className="cw-spread">
        <span className="cw-muted">{exam.subject_name || 'Assessment'}</span>
        <span className="cw-badge" style={{ color: badge.color, background: badge.bg }}>{badge.text}</span>
      </div>
      <h2 style={{ fontSize: '1.05rem', margin: 0 }}>{exam.title}</h2>
      <ul>
        <li>⏱️ {componentDuration(exam, component)} mins</li>
        <li>{count > 0 ? `📝 ${count} Questions` : '📝 Assessment'}</li>
        <li>{essay ? '📌 THEORY / ESSAY' : '📌 OBJECTIVES (MCQ)'}</li>
        <li>📅 Window: {formatExamWindow(exam)}</li>
        <li>🔄 Attempts: {status.completedCount} of {status.isUnlimited ? 'Unlimited' : status.limitNum} used</li>
      </ul>
      {completed && (latest || unreadable) && (
        <div className="cw-section">
          {unreadable ? (
            <DamagedLine />
          ) : essay ? (
            <span>Latest Submission: Submitted • Under Review</span>
          ) : (
            <span>Latest Score: {canShowResult(exam) ? scoreLine(resultFor(latest, exam)) : 'Score Recorded'}</span>
          )}
        </div>
      )}
      <div className="cw-row">
        {running ? (
          <button type="button" className="btn-primary" onClick={stop(() => onOpen(exam, component))}>Resume Attempt {status.nextAttemptNumber}</button>
        ) : completed ? (
          <>
            <button type="button" className="btn-secondary" disabled={busy} onClick={stop(() => onShowCompleted(exam, component))}>
              {busy ? SUBMITTING_TEXT : essay ? 'View Submission Status' : 'View Results'}
            </button>
            {status.canAttemptMore && (
              <button type="button" className="btn-primary" disabled={busy} onClick={stop(() => onRetake(exam, component))}>
                Start Attempt {status.completedCount + 1} (Retake)
              </button>
            )}
          </>
        ) : available ? (
          <button type="button" className="btn-primary" onClick={stop(() => onOpen(exam, component))}>
            {essay ? 'Start Theory (Essay)' : 'Start Objectives (MCQ)'}
          </button>
        ) : (
          <button type="button" className="btn-secondary" disabled>{closedText}</button>
        )}
      </div>
    </article>
  );
}

function MixedCard({ exam, statusOf, resultFor, mcqQuestions, essayQuestions, onOpen, onShowCompleted, onRetake, submitting }) {
  const mcq = statusOf(exam, 'mcq');
  const essay = statusOf(exam, 'essay');
  const available = mcq.availability.isAvailable;
  let badge = 'Ready';
  if (!available && !mcq.hasCompleted && !essay.hasCompleted) badge = mcq.availability.label;
  else if (mcq.hasCompleted && essay.hasCompleted) badge = mcq.isLocked && essay.isLocked ? '✓ Fully Completed' : '✓ Completed (Retakes Open)';
  else if (mcq.inProgressAttempt || essay.inProgressAttempt) badge = '⏳ In Progress';
  else if (mcq.hasCompleted || essay.hasCompleted) badge = 'Partially Completed';
  const block = (component, status) => {
    const isEssay = component === 'essay';
    const running = Boolean(status.inProgressAttempt);
    const busy = isSubmitting(status, submitting);
    const durationField = isEssay ? exam.essay_duration : exam.mcq_duration;
    const count = isEssay
      ? (Number(exam.essay_num_questions) > 0 ? exam.essay_num_questions : topLevelCount(exam, essayQuestions))
      : (Number(exam.mcq_num_questions) > 0 ? exam.mcq_num_questions : mcqPoolOf(exam, mcqQuestions).length);
    let state = 'Closed';
    if (running) state = 'In Progress';
    else if (status.hasCompleted) state = isEssay ? 'Submitted ✓' : 'Completed ✓';
    else if (status.availability.isAvailable) state = 'Not Started';
    return (
      <div className="cw-section" aria-busy={busy}>
        <div className="cw-spread">
          <strong>{isEssay ? 'Section B: Theory / Essay' : 'Section A: Objectives'}</strong>
          <span className="cw-badge">{state}</span>
        </div>
        <span>Time: {durationField ? `${durationField} mins` : 'Unlimited'} • Questions: {count} Qs</span>
        <span>Attempts Used: {status.completedCount} • Remaining: {status.remainingRetakes}</span>
        {status.hasCompleted && isDamaged(latestOf(status)) ? (
          <DamagedLine />
        ) : (
          <>
            {!isEssay && status.hasCompleted && status.latestCompletedAttempt && canShowResult(exam) && (
              <span>Latest Score: {scoreLine(resultFor(status.latestCompletedAttempt, exam))}</span>
            )}
            {isEssay && status.hasCompleted && <span>📝 Submitted • Awaiting Teacher Marking</span>}
          </>
        )}
        <div className="cw-row">
          {running ? (
            <button type="button" className="btn-primary btn-size-sm" onClick={stop(() => onOpen(exam, component))}>
              {isEssay ? 'Resume Theory (Essay)' : 'Resume Objectives (MCQ)'}
            </button>
          ) : status.hasCompleted ? (
            <>
              <button type="button" className="btn-secondary btn-size-sm" disabled={busy} onClick={stop(() => onShowCompleted(exam, component))}>
                {busy ? SUBMITTING_TEXT : isEssay ? 'View Theory Submission' : 'View Objectives Result'}
              </button>
              {status.canAttemptMore && (
                <button type="button" className="btn-primary btn-size-sm" disabled={busy} title={`Start Retake (Attempt ${status.completedCount + 1})`} onClick={stop(() => onRetake(exam, component))}>
                  Retake ({status.completedCount + 1})
                </button>
              )}
            </>
          ) : status.availability.isAvailable ? (
            <button type="button" className="btn-primary btn-size-sm" onClick={stop(() => onOpen(exam, component))}>
              {isEssay ? 'Start Theory (Essay)' : 'Start Objectives (MCQ)'}
            </button>
          ) : (
            <button type="button" className="btn-secondary btn-size-sm" disabled>{isEssay ? 'Theory Closed' : 'Objectives Closed'}</button>
          )}
        </div>
      </div>
    );
  };
  return (
    <article className="cw-card" aria-label={exam.title} style={{ cursor: 'default' }}>
      <div className="cw-spread">
        <span className="cw-muted">{exam.subject_name || 'Assessment'}</span>
        <span className="cw-badge">{badge}</span>
      </div>
      <h2 style={{ fontSize: '1.05rem', margin: 0 }}>{exam.title}</h2>
      <ul>
        <li>Format: Objectives + Theory (Mixed)</li>
        <li>📅 Window: {formatExamWindow(exam)}</li>
      </ul>
      {block('mcq', mcq)}
      {block('essay', essay)}
    </article>
  );
}

function PreExam({
  exam, component, school, student, studentId, status, resumedNumber, mcqQuestions, essayQuestions, starting, confirmOpen, onBack, onAskStart, onCancelStart, onStart,
}) {
  const mixed = isMixed(exam);
  const label = sectionLabel(exam, component);
  const duration = componentDuration(exam, component);
  const essay = component === 'essay';
  // A resumed attempt keeps its own number, also once its time has run out on this page and
  // it counts as used.
  const attemptNumber = Number(resumedNumber) || status.nextAttemptNumber;
  return (
    <section className="cw-panel" aria-label="Pre-exam">
      <div className="cw-spread">
        <span className="cw-badge">Ready to Begin{mixed ? ` • ${label}` : ''}</span>
        <button type="button" className="btn-secondary btn-size-sm" onClick={onBack}>← Back to Exam List</button>
      </div>
      <h1 className="dashboard-h1">{exam.title}</h1>
      <p className="cw-muted">
        Subject: {exam.subject_name || 'Assessment'} • Duration: {duration} Minutes • Questions: {questionsText(exam, component, mcqQuestions, essayQuestions)} • Attempt: {attemptNumber} of {status.isUnlimited ? 'Unlimited' : status.limitNum}
      </p>
      <div className="cw-spread cw-section">
        <span>Candidate ID: {student?.roll_number || studentId} • Class: {student?.class_name || 'N/A'}</span>
        {school?.logo && <CachedImage imagePath={toLogoPath(school.logo)} serverUrl={getApiBaseUrl()} alt={school?.name || ''} className="exam-logo" />}
      </div>
      {mixed && (
        <p><strong>ℹ️ Component-Specific Stage:</strong> You are starting {label}. It runs on a dedicated timer of {duration} minutes and is submitted independently of the other section.</p>
      )}
      <p><strong>🛡️ Offline Automatic Saving:</strong> {PRE_EXAM_RULES[0]}</p>
      <div>
        <strong>📋 Examination Instructions:</strong>
        <ol>{PRE_EXAM_RULES.map((rule) => <li key={rule}>{rule}</li>)}</ol>
      </div>
      <div className="cw-row">
        <button type="button" className="btn-secondary" onClick={onBack}>Cancel</button>
        <button type="button" className="btn-primary" disabled={starting} onClick={onAskStart}>🚀 Start {mixed ? label : 'Examination'}</button>
      </div>
      <PlayerDialog
        dialog={confirmOpen ? {
          title: `Start ${mixed ? label : 'Examination'} Timer?`,
          glyph: '⏰',
          lines: [`You are about to start ${mixed ? label : 'the examination'} for ${exam.title} (${duration} minutes). Once you start, the timer will begin immediately.`],
          showCancel: true,
          cancelText: 'Go Back',
          confirmText: mixed ? (essay ? 'Yes, Begin Theory' : 'Yes, Begin Objectives') : 'Yes, Begin Test',
          onCancel: onCancelStart,
          onConfirm: () => onStart(component),
        } : null}
        sealing={false}
        onClose={(run) => {
          onCancelStart();
          run?.();
        }}
      />
    </section>
  );
}

function SubmittedView({ exam, component, studentName, isOnline, statusOf, onProceed, onShowResult, onBack, onLogout }) {
  const mixed = isMixed(exam);
  const essay = component === 'essay';
  const other = essay ? 'mcq' : 'essay';
  const mcqInfo = statusOf(exam, 'mcq');
  const essayInfo = statusOf(exam, 'essay');
  const otherInfo = other === 'essay' ? essayInfo : mcqInfo;
  const offerOther = mixed && !otherInfo.hasCompleted && otherInfo.canAttempt;
  const otherLabel = sectionLabel(exam, other);
  const unreadable = isDamaged(latestOf(essay ? essayInfo : mcqInfo));
  let heading;
  if (unreadable) heading = 'Earlier Answers Could Not Be Read';
  else if (essay) heading = 'Essay Responses Securely Saved';
  else if (mixed && mcqInfo.hasCompleted && essayInfo.hasCompleted) heading = 'All Examination Stages Completed';
  else heading = `${mixed ? sectionLabel(exam, component) : essay ? 'Theory / Essay Examination' : 'Objectives (MCQ) Examination'} Submitted`;
  let text;
  if (unreadable) {
    text = NOT_RESUMED;
  } else if (essay) {
    // The answers are stored and signed later, not encrypted: the offline text says only that.
    // The upload follows the submission on its own, so "transmitted" waits for the store to
    // record it as sent.
    if (essayInfo.latestCompletedAttempt?.is_synced) {
      text = 'Your essay response has been successfully submitted and sealed. It has been transmitted to Tavrin and will be processed for evaluation and marking when reviewed.';
    } else if (isOnline) {
      text = 'Your essay response has been securely saved on this computer and sealed. It is queued for sending to Tavrin Cloud, where it will be processed for evaluation and marking.';
    } else {
      text = 'Your essay response has been securely saved on this computer. It will be synchronized with Tavrin Cloud when an internet connection becomes available or via USB export.';
    }
  } else if (offerOther) {
    text = `Your answers for ${sectionLabel(exam, component)} have been recorded and sealed. You may proceed immediately to ${otherLabel} or return to your assessments dashboard.`;
  } else {
    text = 'Your objective answers have been successfully recorded and securely saved on this computer.';
  }
  const sectionState = (info, done) => (info.hasCompleted ? done : info.inProgressAttempt ? 'In Progress' : 'Not Started');
  return (
    <section className="cw-panel" aria-label="Submission">
      <div style={{ fontSize: '2.4rem' }} aria-hidden="true">{essay ? '📝' : '✓'}</div>
      <h1 className="dashboard-h1">{heading}</h1>
      {unreadable ? <p className="cw-bad" role="alert" aria-label="Damaged answers">⚠️ {text}</p> : <p>{text}</p>}
      {offerOther && (
        <div className="cw-section">
          <strong>⚡ Next Component Ready</strong>
          <span>{otherLabel}</span>
          <span>Dedicated Timer: {componentDuration(exam, other)} Minutes • Independent Submission</span>
          <button type="button" className="btn-primary" onClick={() => onProceed(other)}>
            {other === 'essay' ? '🚀 Proceed to Theory / Essay →' : '🚀 Proceed to Objectives →'}
          </button>
        </div>
      )}
      <dl className="cw-section">
        <div><dt>Candidate:</dt> <dd>{studentName}</dd></div>
        <div><dt>Assessment:</dt> <dd>{exam.title || 'Assessment'}</dd></div>
        {mixed ? (
          <>
            <div><dt>Section A (Objectives):</dt> <dd>{sectionState(mcqInfo, '✓ Completed')}</dd></div>
            <div><dt>Section B (Theory / Essay):</dt> <dd>{sectionState(essayInfo, '✓ Responses Saved (Awaiting Review)')}</dd></div>
          </>
        ) : (
          <div><dt>Component:</dt> <dd>{essay ? 'Theory / Essay (Responses Saved)' : 'Objectives / MCQ'}</dd></div>
        )}
        {/* Stored in this computer's database, not encrypted: the text says only that. */}
        <div><dt>Workstation Storage:</dt> <dd>● Saved on this computer</dd></div>
      </dl>
      {essay ? (
        <p className="cw-muted">ℹ️ Theory / Essay responses undergo teacher or AI review. Scores are released once marking is finalized.</p>
      ) : canShowResult(exam) ? (
        <button type="button" className="btn-primary" onClick={onShowResult}>📊 View Objectives Result &amp; Review</button>
      ) : (
        <p className="cw-muted">{NOT_RELEASED}</p>
      )}
      {essay && mixed && mcqInfo.hasCompleted && canShowResult(exam) && (
        <button type="button" className="btn-secondary" onClick={onShowResult}>📊 View Section A (MCQ) Score &amp; Breakdown</button>
      )}
      <div className="cw-row">
        <button type="button" className="btn-secondary" onClick={onBack}>Return to Dashboard</button>
        <button type="button" className="btn-secondary" onClick={onLogout}>Logout &amp; Exit Terminal</button>
      </div>
    </section>
  );
}

function ResultView({
  exam, attempts, student, studentName, selectedNumber, onSelectNumber, resultFor, statusOf, starting, onBack, onTakeNext, onStartSection, onLogout,
}) {
  const completed = attempts
    .filter((a) => a.completed_at !== null && a.completed_at !== undefined)
    .sort((a, b) => (Number(a.attempt_number) || 1) - (Number(b.attempt_number) || 1));
  if (completed.length === 0) {
    return (
      <section className="cw-panel cw-empty">
        <p>No completed attempt records found for this assessment.</p>
        <button type="button" className="btn-secondary" onClick={onBack}>Return to Assessments</button>
      </section>
    );
  }
  const numberOf = (a) => Number(a.attempt_number) || 1;
  const numbers = [...new Set(completed.map(numberOf))].sort((a, b) => a - b);
  const shown = selectedNumber ?? numbers[numbers.length - 1];
  const ofNumber = completed.filter((a) => numberOf(a) === shown);
  const mcqAttempt = ofNumber.find((a) => (a.component_type || a.type || 'mcq') === 'mcq');
  const essayAttempt = ofNumber.find((a) => (a.component_type || a.type) === 'essay');
  const anyAttempt = ofNumber[0] ?? completed[completed.length - 1];
  const type = String(exam.question_types || 'mcq').toLowerCase();
  const mixed = type === 'mixed';
  const mcqSource = mixed ? mcqAttempt : type === 'mcq' ? anyAttempt : null;
  const essaySource = mixed ? essayAttempt : type === 'essay' ? anyAttempt : null;
  const mcqResult = mcqSource ? resultFor(mcqSource, exam) : null;
  const essayResult = essaySource ? resultFor(essaySource, exam) : null;
  const shownAttempts = mixed ? [mcqAttempt, essayAttempt].filter(Boolean) : [anyAttempt];
  const confirmed = shownAttempts.every((a) => a.is_synced);
  const completedAt = anyAttempt?.completed_at ? new Date(anyAttempt.completed_at) : null;
  const status = getExamAttemptStatus(exam, attempts, anyAttempt?.student_id);
  const next = mixed ? status : statusOf(exam, defaultComponent(exam));
  return (
    <section className="cw-panel" aria-label="Examination result">
      <div className="cw-spread">
        <button type="button" className="btn-secondary btn-size-sm" onClick={onBack}>← Back to Assessments</button>
        <span className="cw-muted">{exam.subject_name}</span>
      </div>
      <h1 className="dashboard-h1">{exam.title}</h1>
      <p className="cw-muted">
        Candidate: {studentName} ({student?.roll_number ?? ''}) • Completed: {completedAt && !Number.isNaN(completedAt.getTime()) ? completedAt.toLocaleString() : 'Recently'}
      </p>
      <strong className={confirmed ? 'cw-good' : ''}>{confirmed ? '✓ Server Confirmed' : '⚠️ Provisional Result (Offline)'}</strong>
      {numbers.length > 1 && (
        <div className="cw-row">
          <span>Attempts:</span>
          {numbers.map((n) => {
            const pending = completed.some((a) => numberOf(a) === n && !a.is_synced);
            return (
              <button type="button" key={n} className={n === shown ? 'btn-primary btn-size-sm' : 'btn-secondary btn-size-sm'} onClick={() => onSelectNumber(n)}>
                Attempt {n} {pending ? '⏳' : '✓'}
              </button>
            );
          })}
        </div>
      )}
      {shownAttempts.some((a) => damagedAnswersOf(a) !== null) && (
        <p className="cw-bad" role="alert" aria-label="Damaged answers">
          ⚠️ {DAMAGED_SCRIPT}, so they are not counted below. They are kept as stored on this workstation: please call your
          invigilator.
        </p>
      )}
      {!confirmed && (
        <p className="cw-muted">ℹ️ <strong>Provisional Result:</strong> This score was calculated locally on this workstation. It will be officially confirmed with the cloud server automatically when connected.</p>
      )}
      {mcqResult && (
        <div className="cw-stats">
          <div className="cw-stat">{mixed ? 'Objectives Score (Sec A)' : 'Objectives Score'}<strong>{mcqResult.mcqEarnedMarks} / {mcqResult.mcqTotalMarks}</strong>Points Earned</div>
          <div className={`cw-stat ${mcqResult.mcqPercentage >= 50 ? 'cw-good' : 'cw-bad'}`}>
            {mixed ? 'Objectives Percentage' : 'Percentage'}<strong>{mcqResult.mcqPercentage}%</strong>{mcqResult.mcqPercentage >= 50 ? 'Passing Grade' : 'Needs Improvement'}
          </div>
          {mixed ? (
            <div className="cw-stat">
              Component Status
              <div>Sec A: {`${mcqResult.mcqEarnedMarks} / ${mcqResult.mcqTotalMarks} pts (${mcqResult.mcqPercentage}%)`}</div>
              <div>Sec B: {!essayResult ? 'Not Attempted' : essayResult.pendingEssayCount === 0 && essayResult.essayEarnedMarks > 0 ? `${essayResult.essayEarnedMarks} / ${essayResult.essayTotalMarks} pts` : 'Awaiting Teacher Review'}</div>
            </div>
          ) : (
            <div className="cw-stat">Accuracy<strong>{mcqResult.correctCount} / {mcqResult.totalQuestions}</strong>{mcqResult.incorrectCount} incorrect • {mcqResult.unansweredCount} skipped</div>
          )}
        </div>
      )}
      {mcqResult && (
        <>
          <h2>Examination Question Breakdown</h2>
          <div className="cw-stats">
            <div className="cw-stat">Total Questions<strong>{mcqResult.totalQuestions}</strong></div>
            <div className="cw-stat">Questions Answered<strong>{mcqResult.answeredCount}</strong></div>
            <div className="cw-stat">Correct<strong>{mcqResult.correctCount}</strong></div>
            <div className="cw-stat">Incorrect Answered<strong>{mcqResult.incorrectCount}</strong></div>
            <div className="cw-stat">Unanswered<strong>{mcqResult.unansweredCount}</strong></div>
            <div className="cw-stat">Score<strong>{mcqResult.mcqPercentage}%</strong></div>
          </div>
          <h2>{mixed ? 'Section A: Objectives (MCQ) Review' : 'Question-by-Question Review'}</h2>
          <p className="cw-muted">Score: {mcqResult.mcqEarnedMarks} / {mcqResult.mcqTotalMarks} ({mcqResult.mcqPercentage}%)</p>
          {mcqResult.mcqReview.map((item) => (
            <div className="cw-review" key={item.index}>
              <div className="cw-spread">
                <strong>Question {item.index} • {item.marks} mark{item.marks > 1 ? 's' : ''}</strong>
                <span className={item.isCorrect ? 'cw-good' : item.isAnswered ? 'cw-bad' : 'cw-muted'}>
                  {item.isCorrect ? '✓ Correct' : item.isAnswered ? '✗ Incorrect' : '— Unanswered'}
                </span>
              </div>
              <RichText html={item.question.question} />
              {item.isAnswered && <span>Your Answer: {item.chosenDisplay}</span>}
              <span>Correct Answer: {item.correctDisplay}</span>
              {item.explanation && <span>Explanation: {item.explanation}</span>}
            </div>
          ))}
        </>
      )}
      {mixed && !mcqAttempt && (
        <div className="cw-section">
          <strong>Section A: Objectives (MCQ) — Not Attempted</strong>
          <span>You have not completed Section A for this attempt.</span>
          <button type="button" className="btn-primary btn-size-sm" onClick={() => onStartSection('mcq')}>🚀 Start Section A (MCQ)</button>
        </div>
      )}
      {essayResult && (
        <>
          <h2>{mixed ? 'Section B: Theory / Essay Responses' : 'Submitted Essay Responses'}</h2>
          <p className="cw-muted">
            {essayResult.pendingEssayCount > 0 ? 'Under Review / Awaiting Teacher Marking' : essayResult.essayEarnedMarks > 0 ? `Marked: ${essayResult.essayEarnedMarks} / ${essayResult.essayTotalMarks}` : 'Under Review'}
          </p>
          {essayResult.essayReview.map((item) => (
            <div className="cw-review" key={item.index}>
              <div className="cw-spread">
                <strong>Essay Question {item.index} • Max: {item.marks} marks</strong>
                <span>{item.score !== undefined ? `${item.score} / ${item.marks} Marks` : 'Responses Sealed & Under Review'}</span>
              </div>
              <RichText html={item.question.question} />
              <p style={{ whiteSpace: 'pre-wrap' }}>{item.writtenText || 'No response submitted for this question.'}</p>
              {item.feedback && <span>Teacher Feedback: {shownValue(item.feedback)}</span>}
            </div>
          ))}
        </>
      )}
      {mixed && !essayAttempt && (
        <div className="cw-section">
          <strong>Section B: Theory / Essay — Not Attempted</strong>
          <span>You have not completed Section B for this attempt.</span>
          <button type="button" className="btn-primary btn-size-sm" onClick={() => onStartSection('essay')}>🚀 Start Section B (Theory)</button>
        </div>
      )}
      <div className="cw-row">
        <button type="button" className="btn-secondary" onClick={onBack}>← Back to Assessments</button>
        {(next.inProgressAttempt || next.canAttemptMore) && (
          <button type="button" className="btn-primary" disabled={starting} onClick={onTakeNext}>
            {starting ? 'Starting...' : `🚀 Take Next Attempt (Attempt ${next.nextAttemptNumber} of ${limitText(next)})`}
          </button>
        )}
        <button type="button" className="btn-secondary" onClick={onLogout}>Logout &amp; Exit</button>
      </div>
    </section>
  );
}

