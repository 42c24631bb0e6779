// The full-screen player in which a candidate sits one component of an exam: answers, the
// countdown against a fixed deadline, autosave into the attempt store, the integrity record and
// the submission. In staff preview nothing is saved and no integrity rule applies.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invokeCommand } from '../frame/commands.js';
import { errorText } from '../frame/errorText.js';
import CachedImage from '../frame/CachedImage.jsx';
import { getApiBaseUrl, toLogoPath } from '../frame/serverAddress.js';
import RichText from '../frame/RichText.jsx';
import { isCovered } from '../frame/Modal.jsx';
import { componentDuration, isCompulsoryQuestion, isOptionChosen, parseOptions } from './examRules.js';
import {
  WARNING_SECONDS,
  buildAnswerList,
  buildAutosaveRecord,
  buildQuestionPalette,
  countWords,
  derivedHighlight,
  essayTree,
  formatTimeLeft,
  initialBehavior,
  isTypingTarget,
  keyAction,
  resolveComponent,
  stripMarkup,
  subLetter,
  timerStyle,
} from './playerLogic.js';
import { exitDocumentFullscreen, fullscreenElement, requestDocumentFullscreen, setNativeFullscreen } from './fullscreen.js';
import PlayerDialog from './PlayerDialog.jsx';
import './exam.css';

export const AUTOSAVE_INTERVAL_MS = 10000;
export const ESSAY_SAVE_DELAY_MS = 1000;
const INDICATOR_HOLD_MS = 400;
const IDLE_THRESHOLD_MS = 5000;
const MIN_RESUME_MS = 10000;
// A timer may fire a hair before its time; the deadline counts as reached within this margin.
const DEADLINE_MARGIN_MS = 20;

// A clock that only moves forward: the deadline must not follow changes of the wall clock.
const monotonicNow = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

export default function ExamPlayer(props) {
  const hasIdentity = Boolean(props.attemptNumber) && Boolean(props.attemptUuid);
  if (!props.isPreviewMode && !hasIdentity) {
    // Every answer must land in a stored attempt; without one the exam does not open.
    return (
      <div className="exam-player exam-player-waiting" role="alert">
        <h2>Examination Session Not Ready</h2>
        <p>This examination cannot open because its attempt was not stored on this computer. Please return to the dashboard and start again, or ask your invigilator for help.</p>
        <button type="button" className="btn-primary" onClick={() => props.onClose?.()}>Return to Dashboard</button>
      </div>
    );
  }
  return <PlayerSession {...props} />;
}

function PlayerSession({
  school,
  studentName,
  studentId,
  exam,
  componentType,
  mcqQuestions = [],
  essayQuestions = [],
  isPreviewMode = false,
  initialAnswers,
  initialTimeLeft,
  initialBehavior: storedBehavior,
  deadlineAt,
  attemptNumber,
  attemptUuid,
  startedAt,
  onClose,
  onSubmitAttempt,
}) {
  const preview = Boolean(isPreviewMode);
  const component = resolveComponent(componentType, exam);
  const isMcq = component === 'mcq';
  const tree = useMemo(() => essayTree(essayQuestions), [essayQuestions]);
  const questions = isMcq ? mcqQuestions : tree;
  const duration = componentDuration(exam, component);
  const timed = duration > 0;
  const startSeconds = timed ? (Number(initialTimeLeft) > 0 ? Math.floor(Number(initialTimeLeft)) : Math.floor(duration * 60)) : 0;
  // The attempt's own deadline (start + duration), when the owner knows it, is kept to the
  // millisecond: whole seconds counted from the moment the player opens would drift by up to
  // the time it took to open.
  const startMs = timed && Number.isFinite(deadlineAt) ? Math.max(MIN_RESUME_MS, deadlineAt - Date.now()) : startSeconds * 1000;

  const [answers, setAnswers] = useState(() => ({ ...(initialAnswers ?? {}) }));
  const [flags, setFlags] = useState({});
  const [index, setIndex] = useState(0);
  const [pick, setPick] = useState(null);
  const [timeLeft, setTimeLeft] = useState(() => Math.ceil(startMs / 1000));
  const [isFullscreen, setIsFullscreen] = useState(() => Boolean(fullscreenElement()));
  const [saving, setSaving] = useState(false);
  const [saveFailed, setSaveFailed] = useState(false);
  const [sealing, setSealing] = useState(false);
  const [submitFailed, setSubmitFailed] = useState(false);
  const [dialog, setDialog] = useState(null);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [tabCount, setTabCount] = useState(() => initialBehavior(storedBehavior).tab_switch_count);

  const rootRef = useRef(null);
  const answersRef = useRef(answers);
  const behaviorRef = useRef(initialBehavior(storedBehavior));
  const violatedRef = useRef(false);
  const submittedRef = useRef(false);
  const retryRef = useRef(false);
  const lastInputRef = useRef(Date.now());
  const startedAtRef = useRef(startedAt || new Date().toISOString());
  const wasFullscreenRef = useRef(Boolean(fullscreenElement()));
  const timers = useRef({ periodic: null, essay: null, tick: null, deadline: null });
  const pendingSaves = useRef(0);
  const indicatorTimer = useRef(null);
  const stateRef = useRef({});
  stateRef.current = { dialog, sheetOpen };
  // Where the keys act: moved at once by every key, so that keys pressed faster than the
  // screen is drawn act on the question and option they follow, not on the last drawn ones.
  const cursorRef = useRef({ index: 0, pick: null });

  const current = questions[index] ?? null;
  const currentMcq = isMcq ? current : null;
  const options = useMemo(() => (currentMcq ? parseOptions(currentMcq.options) : []), [currentMcq]);
  const highlight = currentMcq ? derivedHighlight(pick, String(currentMcq.id), answers[String(currentMcq.id)], options) : 0;
  const palette = buildQuestionPalette(component, mcqQuestions, essayQuestions, answers);

  // ---- saving ---------------------------------------------------------------------------

  const settleIndicator = useCallback(() => {
    pendingSaves.current = Math.max(0, pendingSaves.current - 1);
    clearTimeout(indicatorTimer.current);
    indicatorTimer.current = setTimeout(() => {
      if (pendingSaves.current === 0) setSaving(false);
    }, INDICATOR_HOLD_MS);
  }, []);

  const saveRef = useRef(null);
  // While a submission runs or has succeeded nothing else is saved: an open record would
  // reopen the completed attempt. After a refused submission the attempt is still open, and
  // its answers must reach the store (on the way out, too) until the retry succeeds.
  const sealedRef = () => submittedRef.current && !retryRef.current;
  const armPeriodic = useCallback(() => {
    clearTimeout(timers.current.periodic);
    if (preview || submittedRef.current) return;
    timers.current.periodic = setTimeout(() => {
      const gap = Date.now() - lastInputRef.current;
      saveRef.current(gap > IDLE_THRESHOLD_MS ? Math.floor(gap / 1000) : 0);
    }, AUTOSAVE_INTERVAL_MS);
  }, [preview]);

  // Every trigger sends the whole current state, so a failed save loses nothing that the next
  // one does not carry. The 10-second timer counts from the last save of any kind, so that
  // answers that keep changing are still on disk at least every 10 seconds.
  const saveProgress = useCallback((idleSeconds = 0) => {
    if (preview || sealedRef()) return;
    pendingSaves.current += 1;
    setSaving(true);
    armPeriodic();
    const list = buildAnswerList(component, mcqQuestions, essayQuestions, answersRef.current);
    if (!attemptNumber || !attemptUuid) {
      console.warn('ExamPlayer autosave skipped: Missing explicit attemptNumber or attemptUuid.');
      settleIndicator();
      return;
    }
    const behavior = behaviorRef.current;
    const record = buildAutosaveRecord({
      studentId,
      examId: exam?.id,
      attemptNumber,
      attemptUuid,
      component,
      startedAt: startedAtRef.current,
      answers: list,
      behavior: { ...behavior, inactive_time: behavior.inactive_time + idleSeconds },
      violated: violatedRef.current,
    });
    invokeCommand('db_save_attempt', { attemptJson: JSON.stringify(record) })
      .then(() => setSaveFailed(false))
      .catch((error) => {
        console.error('Failed to auto-save attempt progress to SQLite:', error);
        setSaveFailed(true);
      })
      .finally(settleIndicator);
  }, [preview, armPeriodic, component, mcqQuestions, essayQuestions, attemptNumber, attemptUuid, studentId, exam, settleIndicator]);
  saveRef.current = saveProgress;

  const stopEverything = useCallback(() => {
    const t = timers.current;
    clearInterval(t.tick);
    clearTimeout(t.deadline);
    clearTimeout(t.periodic);
    clearTimeout(t.essay);
  }, []);

  // ---- submission ---------------------------------------------------------------------------

  const enterFullscreen = useCallback(() => {
    setNativeFullscreen(true, 'Native fullscreen failed:');
    requestDocumentFullscreen(rootRef.current);
  }, []);

  const finalizeSubmission = useCallback(async () => {
    if (submittedRef.current && !retryRef.current) return;
    submittedRef.current = true;
    retryRef.current = false;
    stopEverything();
    setDialog(null);
    setSealing(true);
    const list = buildAnswerList(component, mcqQuestions, essayQuestions, answersRef.current);
    const behavior = { ...behaviorRef.current };
    if (!preview) {
      try {
        await onSubmitAttempt?.(exam?.id, list, behavior, component, attemptNumber, attemptUuid, startedAtRef.current);
      } catch (error) {
        console.error('Failed to submit examination attempt:', error);
        setSealing(false);
        setSubmitFailed(true);
        retryRef.current = true;
        saveRef.current();
        const reason = errorText(error, 'the answers could not be stored');
        setDialog({
          title: 'Submission Failed',
          text: `Your answers could not be submitted: ${reason}. They stay in this examination until the submission succeeds. Please try again, or ask your invigilator for help.`,
          icon: 'error',
          confirmText: 'Retry Submission',
          onConfirm: () => finalizeSubmission(),
        });
        return;
      }
    }
    setSealing(false);
    exitDocumentFullscreen();
    setNativeFullscreen(false, 'Native exit fullscreen failed:');
    onClose?.(component);
  }, [component, mcqQuestions, essayQuestions, preview, onSubmitAttempt, exam, attemptNumber, attemptUuid, stopEverything, onClose]);

  const finalizeRef = useRef(finalizeSubmission);
  finalizeRef.current = finalizeSubmission;

  const requestSubmission = useCallback(() => {
    if (retryRef.current) {
      finalizeRef.current();
      return;
    }
    if (submittedRef.current) return;
    if (preview) {
      setDialog({
        title: 'Close Preview?',
        text: 'You are currently previewing this assessment. Responses will not be saved.',
        icon: 'question',
        showCancel: true,
        confirmText: 'Exit Preview',
        cancelText: 'Keep Previewing',
        onConfirm: () => onClose?.(),
      });
      return;
    }
    const now = buildQuestionPalette(component, mcqQuestions, essayQuestions, answersRef.current);
    if (now.missingCompulsory.length > 0) {
      setDialog({
        title: 'Compulsory Questions Missing',
        text: `You must complete the following compulsory questions before submitting: ${now.missingCompulsory.join(', ')}`,
        icon: 'error',
        confirmText: 'Return to Exam',
      });
      return;
    }
    const unanswered = now.total - now.answered;
    const sealed = '🔒 Once submitted, this attempt is permanently sealed.';
    const finalStep = () => setDialog({
      title: 'Final Submission Confirmation',
      lines: [
        'Are you absolutely sure you want to finish?',
        isMcq ? 'Your objective answers will be sealed and saved to local storage.' : 'Your essay responses will be securely sealed and saved for marking.',
      ],
      icon: 'warning',
      showCancel: true,
      confirmText: '🚀 Confirm & Submit',
      cancelText: 'Cancel',
      onConfirm: () => finalizeRef.current(),
    });
    setDialog({
      title: isMcq ? 'Submit Objectives (MCQ) Examination?' : 'Submit Theory / Essay Examination?',
      lines: unanswered > 0
        ? [`You have ${unanswered} unanswered question(s) out of ${now.total}.`, '⚠️ Unanswered questions will receive zero marks.', sealed]
        : [`✅ Excellent! You have answered all ${now.total} questions.`, sealed],
      icon: unanswered > 0 ? 'warning' : 'question',
      showCancel: true,
      confirmText: unanswered > 0 ? 'Submit Anyway' : 'Yes, Submit Exam',
      cancelText: '← Go Back & Review',
      onConfirm: finalStep,
    });
  }, [preview, component, mcqQuestions, essayQuestions, isMcq, onClose]);

  // ---- answering ------------------------------------------------------------------------

  const setAnswer = useCallback((id, value) => {
    answersRef.current = { ...answersRef.current, [String(id)]: value };
    setAnswers(answersRef.current);
  }, []);

  const selectOption = useCallback((question, key) => {
    if (!question || (submittedRef.current && !preview)) return;
    setAnswer(question.id, key);
    saveRef.current();
  }, [preview, setAnswer]);

  const updateEssayAnswer = useCallback((id, text) => {
    if (submittedRef.current && !preview) return;
    setAnswer(id, text);
    if (preview) return;
    clearTimeout(timers.current.essay);
    timers.current.essay = setTimeout(() => saveRef.current(), ESSAY_SAVE_DELAY_MS);
  }, [preview, setAnswer]);

  const toggleFlag = useCallback(() => {
    const question = questions[cursorRef.current.index];
    const id = isMcq ? question?.id : question?.question?.id;
    if (id === undefined) return;
    setFlags((f) => ({ ...f, [String(id)]: !f[String(id)] }));
  }, [questions, isMcq]);

  const goTo = useCallback((i) => {
    cursorRef.current = { ...cursorRef.current, index: i };
    setIndex(i);
  }, []);

  const move = useCallback((delta) => {
    goTo(Math.min(Math.max(0, cursorRef.current.index + delta), Math.max(0, questions.length - 1)));
  }, [questions.length, goTo]);

  // Highlights option `at` of a multiple-choice question and, when asked, chooses it.
  const pickOption = useCallback((question, list, at, choose) => {
    const questionKey = String(question.id);
    const stored = choose ? list[at].key : answersRef.current[questionKey];
    const next = { question: questionKey, stored, index: at };
    cursorRef.current = { ...cursorRef.current, pick: next };
    setPick(next);
    if (choose) selectOption(question, list[at].key);
  }, [selectOption]);

  // ---- lifetime: countdown, autosave, guards ------------------------------------------------

  useEffect(() => {
    const t = timers.current;
    if (timed) {
      const deadline = monotonicNow() + startMs;
      let warned = startMs <= WARNING_SECONDS * 1000;
      const tick = () => {
        if (submittedRef.current) return;
        const remaining = deadline - monotonicNow();
        const left = remaining <= DEADLINE_MARGIN_MS ? 0 : Math.ceil(remaining / 1000);
        setTimeLeft(left);
        if (left <= 0) {
          finalizeRef.current();
          return;
        }
        if (!warned && left <= WARNING_SECONDS) {
          warned = true;
          if (!preview) {
            setDialog({
              title: '⏰ 5 Minutes Remaining!',
              text: 'You have 5 minutes left. Please review your answers before the timer runs out.',
              icon: 'warning',
              confirmText: 'Continue',
            });
          }
        }
      };
      t.tick = setInterval(tick, 1000);
      // One timer for the deadline itself: a hidden page slows repeating timers down, but this
      // one still fires on time, and a page coming back into view re-reads the clock at once.
      t.deadline = setTimeout(tick, startMs);
      const onVisible = () => {
        if (document.visibilityState === 'visible') tick();
      };
      document.addEventListener('visibilitychange', onVisible);
      t.removeVisible = () => document.removeEventListener('visibilitychange', onVisible);
    }
    if (!preview) armPeriodic();
    return () => {
      clearInterval(t.tick);
      clearTimeout(t.deadline);
      clearTimeout(t.periodic);
      clearTimeout(t.essay);
      t.removeVisible?.();
      clearTimeout(indicatorTimer.current);
    };
    // The countdown and the guards live exactly as long as the player.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (preview) return undefined;
    enterFullscreen();
    let clicked = false;
    const onFirstClick = () => {
      if (clicked) return;
      clicked = true;
      enterFullscreen();
    };
    const violation = (source) => {
      if (submittedRef.current) return;
      const behavior = behaviorRef.current;
      behaviorRef.current = { ...behavior, tab_switch_count: behavior.tab_switch_count + 1, attempted_navigation: true };
      violatedRef.current = true;
      setTabCount(behaviorRef.current.tab_switch_count);
      saveRef.current();
      return behaviorRef.current.tab_switch_count;
    };
    const onHidden = () => {
      if (document.visibilityState !== 'hidden' || submittedRef.current) return;
      const count = violation('tab');
      setDialog({
        title: '⚠️ Focus Lost Warning',
        text: `Focus switched away from the exam (tab). Please remain focused. Violation #${count}.`,
        icon: 'warning',
        confirmText: 'Return to Exam',
      });
    };
    const onBlur = () => {
      if (submittedRef.current) return;
      const count = violation('blur');
      setDialog({
        title: '⚠️ Focus Lost Warning',
        text: `Focus switched away from the exam (blur). Please remain focused. Violation #${count}.`,
        icon: 'warning',
        confirmText: 'Return to Exam',
      });
    };
    const onFullscreenChange = () => {
      const now = Boolean(fullscreenElement());
      setIsFullscreen(now);
      if (now) {
        wasFullscreenRef.current = true;
        return;
      }
      if (!wasFullscreenRef.current || submittedRef.current) return;
      wasFullscreenRef.current = false;
      const count = violation('fullscreen');
      setDialog({
        title: '🚨 Fullscreen Exited!',
        text: `Maintaining fullscreen mode is strictly required during this examination. This violation has been logged (#${count}).`,
        icon: 'error',
        confirmText: 'Return to Fullscreen',
        onConfirm: () => enterFullscreen(),
      });
    };
    const onActivity = (event) => {
      if (event.type === 'keydown' && String(event.key).length !== 1) return;
      const now = Date.now();
      const gap = now - lastInputRef.current;
      if (gap > IDLE_THRESHOLD_MS) {
        const behavior = behaviorRef.current;
        behaviorRef.current = { ...behavior, inactive_time: behavior.inactive_time + Math.floor(gap / 1000) };
      }
      lastInputRef.current = now;
    };
    const block = (event) => {
      if (!submittedRef.current) event.preventDefault();
    };
    const onBeforeUnload = (event) => {
      if (sealedRef()) return undefined;
      behaviorRef.current = { ...behaviorRef.current, attempted_navigation: true, attempted_close: true };
      violatedRef.current = true;
      saveRef.current();
      const text = 'Your exam progress will be saved. Are you sure you want to leave?';
      event.preventDefault();
      event.returnValue = text;
      return text;
    };
    document.addEventListener('click', onFirstClick, true);
    document.addEventListener('visibilitychange', onHidden);
    window.addEventListener('blur', onBlur);
    document.addEventListener('fullscreenchange', onFullscreenChange);
    document.addEventListener('mousemove', onActivity, true);
    document.addEventListener('keydown', onActivity, true);
    for (const name of ['contextmenu', 'copy', 'cut', 'paste']) document.addEventListener(name, block, true);
    window.addEventListener('beforeunload', onBeforeUnload);
    return () => {
      document.removeEventListener('click', onFirstClick, true);
      document.removeEventListener('visibilitychange', onHidden);
      window.removeEventListener('blur', onBlur);
      document.removeEventListener('fullscreenchange', onFullscreenChange);
      document.removeEventListener('mousemove', onActivity, true);
      document.removeEventListener('keydown', onActivity, true);
      for (const name of ['contextmenu', 'copy', 'cut', 'paste']) document.removeEventListener(name, block, true);
      window.removeEventListener('beforeunload', onBeforeUnload);
    };
  }, [preview, enterFullscreen]);

  // ---- keyboard -------------------------------------------------------------------------

  // Closes the dialog, then runs the chosen button's action (which may show the next one).
  const closeDialog = useCallback((run) => {
    setDialog(null);
    run?.();
  }, []);

  const onKeyRef = useRef(null);
  onKeyRef.current = (event) => {
    // Keys typed on a layer over the player (the collection screen, the header's PIN dialog)
    // are that layer's; they must not move or answer a question out of sight.
    if (isCovered(rootRef.current)) return;
    const { dialog: shown, sheetOpen: sheet } = stateRef.current;
    const cursor = cursorRef.current;
    const question = isMcq ? questions[cursor.index] ?? null : null;
    const list = question ? parseOptions(question.options) : [];
    const at = question ? derivedHighlight(cursor.pick, String(question.id), answersRef.current[String(question.id)], list) : 0;
    const action = keyAction(event, {
      typing: isTypingTarget(document.activeElement),
      isMcq,
      options: list,
      highlight: at,
      sheetOpen: sheet,
      dialogShown: Boolean(shown) || sealing,
    });
    if (!action) return;
    event.preventDefault();
    switch (action.type) {
      case 'closeSheet': setSheetOpen(false); break;
      case 'cancelDialog': closeDialog(shown?.onCancel); break;
      case 'toggleSheet': setSheetOpen((open) => !open); break;
      case 'submit': requestSubmission(); break;
      case 'prev': move(-1); break;
      case 'next': move(1); break;
      case 'highlight':
        if (question) pickOption(question, list, action.index, action.select);
        break;
      default: break;
    }
  };
  useEffect(() => {
    const onKey = (event) => onKeyRef.current(event);
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  // ---- screen ---------------------------------------------------------------------------

  const sectionLabel = isMcq ? 'Section A: Objectives (MCQ)' : 'Section B: Theory / Essay';
  const logoPath = school?.logo ? toLogoPath(school.logo) : null;
  const locked = sealing || submitFailed;
  const currentId = isMcq ? current?.id : current?.question?.id;
  const flagged = currentId !== undefined && Boolean(flags[String(currentId)]);
  const style = timerStyle(timeLeft, timed);

  if (!preview && questions.length === 0) {
    return (
      <div className="exam-player exam-player-waiting" ref={rootRef}>
        <div className="exam-spinner" aria-hidden="true" />
        <h2>Loading Examination Questions...</h2>
        <p>Please wait while your questions are being verified.</p>
        <button type="button" className="btn-secondary" onClick={() => onClose?.()}>Return to Dashboard</button>
        <PlayerDialog dialog={dialog} sealing={sealing} onClose={closeDialog} />
      </div>
    );
  }

  return (
    <div className={`exam-player${preview ? ' exam-player-preview' : ''}`} ref={rootRef} role="application" aria-label="Examination player">
      {preview && (
        <div className="exam-preview-banner">
          <span className="exam-preview-tag">STAFF PREVIEW</span>
          <span>You are viewing this assessment in staff preview mode. Responses will not be saved or submitted, and proctoring restrictions are bypassed.</span>
          <button type="button" className="btn-secondary btn-size-sm" onClick={() => onClose?.()}>Exit Preview</button>
        </div>
      )}
      <header className="exam-header">
        <div className="exam-header-left">
          <CachedImage
            imagePath={logoPath}
            serverUrl={getApiBaseUrl()}
            alt={school?.name || 'Tavrin CBT'}
            className="exam-logo"
            fallbackContent={<span className="exam-logo exam-logo-fallback" aria-hidden="true">🎓</span>}
          />
          <div>
            <h1 className="exam-title">{exam?.title}</h1>
            <span className="exam-section-badge">{sectionLabel}</span>
            <div className="exam-school">{school?.name || 'Tavrin CBT Terminal'}</div>
          </div>
        </div>
        <div className="exam-header-right">
          <div className={`exam-timer exam-timer-${style}`} role="timer" aria-label="Time left">
            <span aria-hidden="true">🕒</span> {formatTimeLeft(timeLeft, timed)}
          </div>
          {/* Never "saved" while the last save or the submission failed. */}
          <div className="exam-save-indicator" aria-live="polite">
            <span className={`exam-dot ${saving ? 'exam-dot-saving' : saveFailed || submitFailed ? 'exam-dot-failed' : 'exam-dot-saved'}`} />
            {saving ? 'Saving...' : submitFailed ? 'Submission pending' : saveFailed ? 'Not stored yet' : 'Saved to PC'}
          </div>
          <button type="button" className="btn-secondary btn-size-sm" title="Keyboard Navigation Shortcuts (?)" onClick={() => setSheetOpen((o) => !o)}>
            ⌨️ Shortcuts (?)
          </button>
          {current && (
            <button type="button" className="btn-secondary btn-size-sm" aria-pressed={flagged} onClick={toggleFlag}>
              {flagged ? '⚑ Flagged' : '⚐ Flag'}
            </button>
          )}
          {preview ? (
            <button type="button" className="btn-primary btn-size-sm" onClick={() => onClose?.()}>Exit Preview</button>
          ) : (
            <button type="button" className="btn-primary btn-size-sm" onClick={requestSubmission} disabled={sealing}>
              {submitFailed ? 'Retry Submission' : isMcq ? 'Submit Objectives' : 'Submit Theory'}
            </button>
          )}
        </div>
      </header>
      <div className="exam-progress" aria-hidden="true"><div style={{ width: `${palette.percent}%` }} /></div>
      <div className="exam-body">
        <main className="exam-main" aria-label="Question">
          {!current ? (
            <p className="exam-empty">No questions found in this assessment.</p>
          ) : (
            <>
              <div className="exam-question-head">
                <strong>Question {index + 1} of {questions.length}</strong>
                <span className="exam-marks">⭐ {(isMcq ? current.marks : current.question.marks) ?? 0} marks</span>
                {!isMcq && isCompulsoryQuestion(current.question) && <span className="exam-compulsory">Compulsory</span>}
              </div>
              <RichText className="exam-question-text" html={isMcq ? current.question : current.question.question} />
              {isMcq ? (
                <div className="exam-options" role="radiogroup" aria-label="Options">
                  {options.map((option) => {
                    const chosen = isOptionChosen(answers[String(current.id)], option, options);
                    return (
                      <button
                        type="button"
                        key={option.key}
                        role="radio"
                        aria-checked={chosen}
                        className={`exam-option${chosen ? ' exam-option-selected' : ''}${highlight === option.index ? ' exam-option-highlighted' : ''}`}
                        disabled={locked}
                        onMouseEnter={() => pickOption(current, options, option.index, false)}
                        onClick={() => pickOption(current, options, option.index, true)}
                      >
                        <span className="exam-option-letter">{option.letter}</span>
                        <span className="exam-option-text">{option.text}</span>
                      </button>
                    );
                  })}
                </div>
              ) : (
                <EssayAnswers item={current} answers={answers} locked={locked} onChange={updateEssayAnswer} />
              )}
            </>
          )}
          <footer className="exam-footer">
            <button type="button" className="btn-secondary" disabled={index === 0} onClick={() => move(-1)}>← Previous (Alt+Left)</button>
            <span>{palette.answered} of {palette.total} Answered ({palette.percent}%)</span>
            <button type="button" className="btn-secondary" disabled={index >= questions.length - 1} onClick={() => move(1)}>Next → (Alt+Right)</button>
          </footer>
        </main>
        <aside className="exam-side">
          <section aria-label="Question Navigator">
            <h3>Question Navigator</h3>
            <div className="exam-navigator">
              {questions.map((q, i) => {
                const id = isMcq ? q.id : q.question.id;
                const answered = String(answers[String(id)] ?? '').trim() !== '';
                return (
                  <button
                    type="button"
                    key={String(id)}
                    className={`exam-tile${i === index ? ' exam-tile-current' : ''}${answered ? ' exam-tile-answered' : ''}`}
                    aria-label={`Question ${i + 1}${answered ? ', answered' : ''}${flags[String(id)] ? ', flagged' : ''}`}
                    aria-current={i === index ? 'true' : undefined}
                    onClick={() => goTo(i)}
                  >
                    {i + 1}{flags[String(id)] ? ' ⚑' : ''}
                  </button>
                );
              })}
            </div>
            <div className="exam-legend">
              <span className="exam-legend-current">Current</span>
              <span className="exam-legend-answered">Answered</span>
              <span>⚑ Flagged</span>
              <span className="exam-legend-unvisited">Unvisited</span>
            </div>
          </section>
          <section className="exam-proctoring" aria-label="Proctoring Active">
            <h3>Proctoring Active</h3>
            <div>Tab Switches: <strong>{tabCount}</strong></div>
            <div>Fullscreen Lock: <strong>{isFullscreen ? 'Active' : 'Exited'}</strong></div>
          </section>
          <section className="exam-candidate">
            <span className="exam-avatar" aria-hidden="true">{(studentName || 'S').charAt(0).toUpperCase()}</span>
            <div>
              <strong>{studentName}</strong>
              <div className="exam-small">Candidate ID: STD-{studentId}</div>
            </div>
          </section>
        </aside>
      </div>
      {sealing && (
        <div className="exam-sealing" role="status">
          <div className="exam-spinner" aria-hidden="true" />
          <h2>Sealing Examination</h2>
          {/* Answers are stored, not encrypted: the text says only what happens. */}
          <p>Storing candidate responses on this computer...</p>
        </div>
      )}
      <PlayerDialog dialog={dialog} sealing={sealing} onClose={closeDialog} />
      {sheetOpen && <ShortcutsSheet onClose={() => setSheetOpen(false)} />}
    </div>
  );
}

function EssayAnswers({ item, answers, locked, onChange }) {
  const { question, subs } = item;
  const own = answers[String(question.id)] ?? '';
  return (
    <div className="exam-essay">
      {stripMarkup(question.question) !== '' && (
        <label className="exam-essay-block">
          <span className="exam-essay-label">✍️ Written Essay Response:</span>
          <textarea
            value={own}
            disabled={locked}
            placeholder="Write your explanation or essay response here..."
            onChange={(e) => onChange(question.id, e.target.value)}
          />
          <span className="exam-small">Words: {countWords(own)} · Auto-saved to local database</span>
        </label>
      )}
      {subs.length > 0 && (
        <div className="exam-subs">
          <h3>Sub-Questions:</h3>
          {subs.map((sub, i) => {
            const text = answers[String(sub.id)] ?? '';
            return (
              <div className="exam-sub" key={String(sub.id)}>
                <div className="exam-sub-head"><strong>({subLetter(i)})</strong> <span>{sub.marks ?? 0} marks</span></div>
                <RichText html={sub.question} />
                <textarea
                  value={text}
                  disabled={locked}
                  aria-label={`Response to sub-question (${subLetter(i)})`}
                  placeholder="Type response for sub-question..."
                  onChange={(e) => onChange(sub.id, e.target.value)}
                />
                <span className="exam-small">Words: {countWords(text)} · Auto-saved</span>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

const MCQ_KEYS = [
  ['↑ / ↓ or W/S', 'Move option highlight up or down'],
  ['1 – 9', 'Select corresponding option by number'],
  ['A – F', 'Select corresponding option by letter'],
  ['Enter / Space', 'Confirm selection of highlighted option'],
  ['Home / End', 'Jump highlight to first / last option'],
  ['← / →', 'Navigate to Previous / Next question'],
];
const ESSAY_KEYS = [
  ['Text Editing', 'Standard typing, arrows move cursor, Enter creates newlines'],
  ['Ctrl + Enter', 'Open exam final-submission modal safely'],
  ['Esc', 'Close dialogs / shortcut window'],
  ['?', 'Toggle this Keyboard Shortcuts modal'],
];

function ShortcutsSheet({ onClose }) {
  const closeRef = useRef(null);
  useEffect(() => { closeRef.current?.focus(); }, []);
  const rows = (list) => list.map(([keys, text]) => (
    <tr key={keys}><th scope="row"><kbd>{keys}</kbd></th><td>{text}</td></tr>
  ));
  return (
    <div className="exam-overlay" role="dialog" aria-modal="true" aria-label="⌨️ Keyboard Examination Controls">
      <div className="exam-dialog exam-sheet">
        <div className="exam-sheet-head">
          <h2>⌨️ Keyboard Examination Controls</h2>
          <button type="button" className="btn-secondary btn-size-sm" onClick={onClose}>Esc / Close ✕</button>
        </div>
        <h3>Objectives / MCQ Question Controls</h3>
        <table><tbody>{rows(MCQ_KEYS)}</tbody></table>
        <h3>Theory / Essay Controls &amp; Submission</h3>
        <table><tbody>{rows(ESSAY_KEYS)}</tbody></table>
        <button type="button" className="btn-primary" ref={closeRef} onClick={onClose}>Got It, Resume Exam</button>
      </div>
    </div>
  );
}
