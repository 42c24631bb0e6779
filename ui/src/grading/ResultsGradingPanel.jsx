import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import ActionButton from '../frame/ActionButton.jsx';
import CachedImage from '../frame/CachedImage.jsx';
import ScreenErrorBoundary from '../frame/ScreenErrorBoundary.jsx';
import { invokeCommand } from '../frame/commands.js';
import { errorText } from '../frame/errorText.js';
import { holdLeave } from '../frame/leaveGuard.js';
import { confirmAction } from '../frame/notices.js';
import { normalizeServerUrl } from '../frame/serverAddress.js';
import {
  computeAttemptScore, countPendingEssays, getPerformanceBand, isAnswerCorrect, isCorrectOption, isOptionChosen, parseOptions, selectMcqQuestions,
} from '../exam/examRules.js';
import Markup from './Markup.jsx';
import { notify } from '../frame/notify.js';
import { isAiResult, requestAiEssayGrade } from './aiGrading.js';
import BatchGradingOverlay from './BatchGradingOverlay.jsx';
import { batchScripts, runBatchAiGrading } from './batchGrading.js';
import CaScoreConversionModal from './CaScoreConversionModal.jsx';
import {
  DAMAGED_ANSWERS_REFUSAL, LOCAL_ONLY_WARNING, MarkConflict, acceptedSuggestion, aiSuggestion, applyAnswerChanges, attemptKey,
  attemptNumberOf, behaviourOf, damagedAnswersOf, isHandMarked, shownValue, unsavedVerdict, candidateName,
  buildCandidateRoster, candidateAttempts, checkAiScore, componentLabel, componentOf, computeProctorRisk, defaultCandidate,
  essayAnswerFor, essayStatus, essayText, examAttempts, examOverviewCard, filterRoster, firstAttemptByCandidate,
  formatAttemptDuration, isEssayAttempt, isFlaggedRisk, isWrittenResponse, isMcqAttempt, manualEditorStart, manualGrade, parseManualScore,
  pickAttempt, rebaseWorkingCopy, roundMarks, scorePillColour, searchExams, settleSavedCopy, totalPendingEssays,
  unsavedAnswers, wentOut, wordCountText, workingCopyOf,
} from './gradingLogic.js';
import { readStoredAttempts, storeGradingChange } from './gradingStore.js';
import './grading.css';

const localTime = (value) => {
  const t = new Date(value);
  return Number.isNaN(t.getTime()) ? String(value ?? '') : t.toLocaleString();
};
const parseList = (answer) => {
  const list = typeof answer === 'string' ? JSON.parse(answer) : answer;
  return Array.isArray(list) ? list : [];
};
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
// The attempt store as every grading save of this screen reads and writes it.
const attemptStore = {
  readAttempts: () => readStoredAttempts(invokeCommand),
  save: (record) => invokeCommand('db_save_attempt', { attemptJson: JSON.stringify(record) }),
};
// Which AI request is running: one per question of one attempt.
const aiBusyKey = (holder, question) => `${attemptKey(holder)}|${question.id}`;

// The photo look-up starts after the row is on screen: a click that opens a roster of photos
// shows the roster first.
function CandidatePhoto({ student, serverUrl }) {
  const [lookUp, setLookUp] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setLookUp(true), 0);
    return () => clearTimeout(timer);
  }, []);
  const initials = `${(student.first_name ?? '').charAt(0)}${(student.last_name ?? '').charAt(0)}`.toUpperCase();
  const female = String(student.gender ?? '').toLowerCase() === 'female';
  const fallback = <span className={`gr-initials ${female ? 'female' : 'other'}`}>{initials}</span>;
  return (
    <span className="gr-photo">
      {lookUp ? (
        <CachedImage
          imagePath={student.image || `students/${student.id}.jpg`}
          serverUrl={serverUrl}
          alt={`${student.first_name ?? ''} ${student.last_name ?? ''}`}
          fallbackContent={fallback}
        />
      ) : fallback}
    </span>
  );
}

const ROW_HEIGHT = 76;
const ROW_MARGIN = 8;

// Only the rows in and near the scrolled view exist in the page: a roster of thousands draws as
// fast as one of twenty, and looks up only the photos that can be seen.
function WindowedRoster({ items, renderRow }) {
  const box = useRef(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  useEffect(() => {
    const el = box.current;
    const update = () => setView({ top: el.scrollTop, height: el.clientHeight });
    update();
    el.addEventListener('scroll', update, { passive: true });
    window.addEventListener('resize', update);
    return () => {
      el.removeEventListener('scroll', update);
      window.removeEventListener('resize', update);
    };
  }, []);
  const height = view.height > 0 ? view.height : 900;
  const first = Math.max(0, Math.floor(view.top / ROW_HEIGHT) - ROW_MARGIN);
  const last = Math.min(items.length, Math.ceil((view.top + height) / ROW_HEIGHT) + ROW_MARGIN);
  return (
    <div ref={box} className="gr-roster-scroll">
      <ul className="gr-roster-list" style={{ paddingTop: first * ROW_HEIGHT, paddingBottom: (items.length - last) * ROW_HEIGHT }}>
        {items.slice(first, last).map(renderRow)}
      </ul>
    </div>
  );
}

export default function ResultsGradingPanel(props) {
  const {
    exams = [], students = [], classesList = [], attempts = [], config, isOnline, userToken = '',
    onRefreshAttempts, onExportResultsCloud, onFetchCloudAttempts, onImportResultsFileChange,
    importingFileResults, fetchingCloudAttempts, resultsFileInputRef, initialExamId, onOpenUsbExport,
  } = props;
  const serverUrl = normalizeServerUrl(config?.server_url);
  const refresh = async () => { if (onRefreshAttempts) await onRefreshAttempts(); };

  const [examId, setExamId] = useState(initialExamId ?? null);
  const [overviewSearch, setOverviewSearch] = useState('');
  const [mcqQuestions, setMcqQuestions] = useState([]);
  const [essayQuestions, setEssayQuestions] = useState([]);
  const [classFilter, setClassFilter] = useState('all');
  const [candidateSearch, setCandidateSearch] = useState('');
  const [statusFilter, setStatusFilter] = useState('all');
  const [candidateId, setCandidateId] = useState(null);
  const [chosenKey, setChosenKey] = useState(null);
  const [tab, setTab] = useState('mcq');
  const [editor, setEditor] = useState(null);
  const [aiBusy, setAiBusy] = useState({});
  const [message, setMessage] = useState(null);
  const [caTargets, setCaTargets] = useState(null);
  const [pushing, setPushing] = useState(false);
  const [batch, setBatch] = useState(null);

  useEffect(() => {
    if (initialExamId !== undefined && initialExamId !== null) setExamId(initialExamId);
  }, [initialExamId]);

  useEffect(() => {
    if (examId === null) return undefined;
    let current = true;
    (async () => {
      try {
        const [mcq, essay] = await Promise.all([
          invokeCommand('db_get_mcq_questions', { examId: Number(examId) }),
          invokeCommand('db_get_essay_questions', { examId: Number(examId) }),
        ]);
        if (!current) return;
        setMcqQuestions(parseList(mcq));
        setEssayQuestions(parseList(essay));
      } catch (error) {
        console.error('Failed to load questions for grading details:', error);
      }
    })();
    return () => { current = false; };
  }, [examId]);

  const exam = exams.find((e) => Number(e.id) === Number(examId)) ?? null;
  const ownAttempts = useMemo(() => (exam ? examAttempts(attempts, exam.id) : []), [attempts, exam]);
  const roster = useMemo(() => (exam ? buildCandidateRoster(students, attempts, exam.id) : []), [students, attempts, exam]);
  const firstAttempts = useMemo(() => (exam ? firstAttemptByCandidate(attempts, exam.id) : new Map()), [attempts, exam]);
  const examClassIds = (exam?.class_ids ?? []).map(Number);
  const examClasses = classesList.filter((c) => examClassIds.includes(Number(c.id)));
  const byClass = useMemo(() => filterRoster(roster, firstAttempts, { classId: classFilter }), [roster, firstAttempts, classFilter]);
  const shownRoster = useMemo(
    () => filterRoster(byClass, firstAttempts, { search: candidateSearch, status: statusFilter }),
    [byClass, firstAttempts, candidateSearch, statusFilter],
  );
  // The candidate shown without being chosen (the first one with an attempt) stays shown across
  // reloads of the list, as a chosen one does: a script is never swapped under the user.
  const lastCandidate = useRef({ exam: null, classFilter: null, id: null });
  let candidate = roster.find((s) => Number(s.id) === Number(candidateId)) ?? null;
  if (!candidate && exam) {
    const last = lastCandidate.current;
    const kept = last.exam === exam.id && last.classFilter === classFilter ? byClass.find((s) => Number(s.id) === Number(last.id)) : undefined;
    candidate = kept ?? defaultCandidate(byClass, firstAttempts);
  }
  lastCandidate.current = { exam: exam?.id ?? null, classFilter, id: candidate?.id ?? null };
  const candidateList = useMemo(
    () => (exam && candidate ? candidateAttempts(attempts, exam.id, candidate.id) : []),
    [attempts, exam, candidate],
  );
  // A reload of the list never swaps the script on screen for another (a new attempt of the
  // candidate sorts first): while the user changed nothing, the one shown stays while it is listed.
  const lastShown = useRef({ view: null, key: null });
  const view = `${examId}|${candidate?.id ?? ''}|${tab}|${chosenKey ?? ''}`;
  const picked = pickAttempt(candidateList, chosenKey, tab);
  const kept = lastShown.current.view === view && picked && attemptKey(picked) !== lastShown.current.key
    ? candidateList.find((a) => attemptKey(a) === lastShown.current.key) : undefined;
  const attempt = kept ?? picked;
  lastShown.current = { view, key: attempt ? attemptKey(attempt) : null };
  const key = attempt ? attemptKey(attempt) : null;
  const scoreOf = (a) => computeAttemptScore(a, exams, mcqQuestions, essayQuestions, exam);
  // What each roster row reports, computed once per change of the attempts or questions, so
  // that choosing a candidate redraws two rows and not the whole roster.
  const rowInfo = useMemo(() => {
    const map = new Map();
    for (const [id, a] of firstAttempts) {
      map.set(id, {
        flagged: isFlaggedRisk(computeProctorRisk(behaviourOf(a))),
        pending: countPendingEssays(a),
        percent: computeAttemptScore(a, exams, mcqQuestions, essayQuestions, exam).percent,
      });
    }
    return map;
  }, [firstAttempts, exams, mcqQuestions, essayQuestions, exam]);

  // The working copy of the open script follows the attempt it belongs to; a reload of the
  // same attempt keeps what the user changed and has not saved.
  const [copy, setCopy] = useState({ key: null, source: null, base: workingCopyOf(null), working: workingCopyOf(null) });
  let working = copy.working;
  if (copy.key !== key || copy.source !== attempt) {
    const fresh = workingCopyOf(attempt);
    const next = copy.key === key && attempt
      ? { key, source: attempt, base: fresh, working: rebaseWorkingCopy(copy.base, copy.working, fresh) }
      : { key, source: attempt, base: fresh, working: fresh };
    setCopy(next);
    working = next.working;
    if (copy.key !== key) {
      setEditor(null);
      setMessage(null);
    }
  }
  const setWorking = (change) => setCopy((c) => ({ ...c, working: { ...c.working, ...change } }));
  // Which script is on screen now: an answer that arrives later checks it before it shows anything.
  const shownKey = useRef(key);
  shownKey.current = key;
  // Marks of the open script whose save the store refused: they are on screen only.
  const unsavedIds = new Set(unsavedAnswers(copy.base, working).map((c) => c.questionId));
  const unsaved = useRef({ marks: 0, verdict: false });
  const accepting = useRef(new Set());
  unsaved.current = { marks: unsavedIds.size, verdict: unsavedVerdict(copy.base, working) };

  // Leaving a script drops the marks the store refused and the verdict and notes not saved; the
  // user says whether to.
  const mayLeaveScript = useCallback(async () => {
    const { marks: n, verdict } = unsaved.current;
    if (n === 0 && !verdict) return true;
    const marks = n === 0 ? ''
      : `${n === 1 ? '1 mark of this script is' : `${n} marks of this script are`} not saved: the store refused ${n === 1 ? 'it' : 'them'}. `;
    return confirmAction({
      title: 'Leave this script?',
      message: verdict
        ? `${marks}The integrity verdict and notes of this script are not saved. `
          + 'Leave and drop them, or stay and use "Apply Verdict Decision" to save them.'
        : `${marks}Leave and drop it, or stay and use "💾 Save Grades & Remarks" to try again.`,
      confirmLabel: 'Leave without saving',
      cancelLabel: 'Stay',
      destructive: true,
    });
  }, []);
  const leaveScript = useCallback(async (go) => {
    if (await mayLeaveScript()) go();
  }, [mayLeaveScript]);
  // Another screen of the workspace in this one's place drops the same: it asks the same.
  useEffect(() => holdLeave(mayLeaveScript), [mayLeaveScript]);
  const selectCandidate = useCallback((id) => leaveScript(() => {
    setCandidateId(id);
    setChosenKey(null);
  }), [leaveScript]);
  // A tab that shows another attempt of the candidate leaves the script too.
  const chooseTab = (next) => {
    if (pickAttempt(candidateList, chosenKey, next) === attempt) setTab(next);
    else leaveScript(() => setTab(next));
  };

  // One save of this screen: the attempt it was asked for, re-read, with only its own changes.
  // Answers the record written and whether the attempt already went out.
  async function persist(target, change) {
    const { stored, record } = await storeGradingChange(attemptStore, target, change);
    return { record, localOnly: wentOut(stored) };
  }
  // The success text, with the warning that changes to an attempt that went out stay here, in
  // one notice, so that neither replaces the other.
  const doneText = (text, localOnly) => (localOnly ? `${text} ${LOCAL_ONLY_WARNING}` : text);
  // Marking is refused on an attempt whose stored answers cannot be read: any save would write
  // over the candidate's text.
  const refusedAsDamaged = (target) => {
    if (damagedAnswersOf(target) === null) return false;
    notify('error', DAMAGED_ANSWERS_REFUSAL);
    return true;
  };
  // The working copy follows a save only when it belongs to the saved attempt.
  const onCopyOf = (target, next) => {
    const k = attemptKey(target);
    setCopy((c) => (c.key === k ? next(c) : c));
  };
  const settle = (target, record, changes, options) => onCopyOf(target, (c) => settleSavedCopy(c, record, changes, options));
  // A mark whose save failed stays in the working copy of its attempt, unsaved, until the
  // next save of the script.
  const keepUnsaved = (target, changes) => onCopyOf(target, (c) => {
    try {
      return { ...c, working: { ...c.working, answers: applyAnswerChanges(c.working.answers, changes) } };
    } catch {
      return c;
    }
  });

  // Marking acts on the attempt that holds the answer shown in the block: the script on screen,
  // or the candidate's other attempt it was found in.
  const holderOf = (from) => from ?? attempt;

  // The save of one mark: its success or its failure is shown, never the one for the other.
  // `done` may be a function of the record written, for a text that says what was stored.
  async function saveMarks(target, changes, { done, failed, log, suggestion = false }) {
    let saved;
    try {
      saved = await persist(target, { answers: changes });
      settle(target, saved.record, changes, { suggestion });
    } catch (error) {
      if (log) console.error(log, error);
      const text = `${failed}: ${errorText(error)}`;
      if (shownKey.current === attemptKey(target)) {
        notify('error', text);
        // An earlier "saved" line under the script no longer tells how it stands.
        setMessage({ ok: false, text });
      } else {
        // Another script is on screen: the notice says whose mark it was, and that it was
        // not kept, so that nobody takes it for the one shown.
        notify('error', `${failed} for ${candidateName(students, target.student_id).trim()}, attempt #${attemptNumberOf(target)} `
          + `(not kept: open that script and mark it again): ${errorText(error)}`);
      }
      // The store holds a newer answer: show it. Else the store refused the save: the mark
      // stays on screen, shown as not saved.
      if (error instanceof MarkConflict) await refresh();
      else keepUnsaved(target, changes);
      return;
    }
    const text = doneText(typeof done === 'function' ? done(saved.record) : done, saved.localOnly);
    notify(saved.localOnly ? 'warning' : 'success', text);
    await refresh();
  }

  function backToOverview() {
    leaveScript(() => {
      setExamId(null);
      setMcqQuestions([]);
      setEssayQuestions([]);
      setCandidateId(null);
      setClassFilter('all');
      setChosenKey(null);
    });
  }

  function openExam(id) {
    setExamId(id);
    setCandidateId(null);
    setChosenKey(null);
    setClassFilter('all');
  }

  function openCaConversion(ids) {
    if (!isOnline) {
      notify('warning', 'Internet connection required to convert CBT scores into the school gradebook.');
      return;
    }
    if (!userToken) {
      notify('error', 'Session authorization missing. Please log in again.');
      return;
    }
    const targets = ids ?? [...new Set(ownAttempts.map((a) => Number(a.student_id)))];
    if (targets.length === 0) {
      notify('info', 'No candidates have completed submissions for this assessment yet.');
      return;
    }
    setCaTargets(targets);
  }

  async function gradeEssayWithAi(question, answer, from) {
    if (!isOnline) {
      notify('warning', 'Internet connection required for AI grading.');
      return;
    }
    if (!userToken) {
      notify('error', 'Session expired. Please log in again.');
      return;
    }
    const target = holderOf(from);
    if (!target || refusedAsDamaged(target)) return;
    const candidateText = essayText(answer);
    const busy = aiBusyKey(target, question);
    setAiBusy((b) => ({ ...b, [busy]: true }));
    try {
      let body;
      try {
        body = await requestAiEssayGrade({
          baseUrl: serverUrl, token: userToken, question: question.question, guideline: question.answer_guideline,
          answer: candidateText, maxMarks: question.marks,
        });
      } catch (error) {
        notify('error', errorText(error, 'AI Grading connection error.'));
        return;
      }
      if (!isAiResult(body)) {
        notify('error', body?.message || 'AI Evaluation failed. Please try again.');
        return;
      }
      const answerId = answer?.question_id ?? question.id;
      await saveMarks(target, [aiSuggestion(answerId, body.data, candidateText)], {
        done: (record) => (isHandMarked(record.answers.find((a) => String(a?.question_id) === String(answerId)))
          ? 'The AI evaluation arrived after the answer was marked by hand: it is kept as a suggestion, and the hand mark stays.'
          : 'AI evaluation completed and saved successfully!'),
        suggestion: true,
        failed: 'Failed to save AI evaluation', log: 'Failed to auto-persist AI evaluation to SQLite:',
      });
    } finally {
      setAiBusy((b) => ({ ...b, [busy]: false }));
    }
  }

  async function acceptAiGrade(question, answer, from) {
    const check = checkAiScore(answer?.ai_score, question.marks);
    if (!check.ok) {
      notify('warning', check.message);
      return;
    }
    const target = holderOf(from);
    if (!target || !answer || refusedAsDamaged(target)) return;
    // A second press while the first Accept is on its way (a double click) would find that
    // Accept's own mark stored and be reported as a failure over a mark that was saved.
    const pressed = aiBusyKey(target, question);
    if (accepting.current.has(pressed)) return;
    accepting.current.add(pressed);
    try {
      await saveMarks(target, [acceptedSuggestion(answer.question_id, answer)], {
        done: 'AI grade accepted and saved!', failed: 'Failed to save accepted AI grade',
      });
    } finally {
      accepting.current.delete(pressed);
    }
  }

  function startManualGrade(question, answer, from) {
    if (refusedAsDamaged(holderOf(from))) return;
    setEditor({ questionId: question.id, answerId: answer?.question_id ?? question.id, holder: holderOf(from), ...manualEditorStart(answer) });
  }

  async function saveManualGrade(question) {
    const parsed = parseManualScore(editor?.score, question.marks);
    if (!parsed.ok) {
      notify('warning', parsed.message);
      return;
    }
    const target = editor.holder ?? attempt;
    const changes = [manualGrade(editor.answerId ?? question.id, parsed.value, editor.feedback ?? '')];
    setEditor(null);
    if (!target || refusedAsDamaged(target)) return;
    await saveMarks(target, changes, { done: 'Question grade saved!', failed: 'Failed to auto-save manual grade' });
  }

  // The script's own save: the verdict, the notes and any mark whose own save failed.
  async function saveGradingScript() {
    if (!attempt || !candidate || !exam) return;
    setMessage(null);
    const target = attempt;
    const k = key;
    const changes = unsavedAnswers(copy.base, working);
    if (damagedAnswersOf(target) !== null && changes.length > 0) {
      setMessage({ ok: false, text: `Failed to save script: ${DAMAGED_ANSWERS_REFUSAL}` });
      return;
    }
    try {
      const { record, localOnly } = await persist(target, {
        answers: changes, cheatStatus: working.cheatStatus, adminNotes: working.adminNotes, component: tab === 'essay' ? 'essay' : 'mcq',
      });
      settle(target, record, changes, { verdict: true });
      if (shownKey.current === k) {
        setMessage({ ok: true, text: 'Grades, anti-cheat audit and invigilator notes saved locally!', warning: localOnly ? LOCAL_ONLY_WARNING : null });
      }
      await refresh();
    } catch (error) {
      if (shownKey.current === k) setMessage({ ok: false, text: `Failed to save script: ${errorText(error)}` });
    }
  }

  async function startBatch() {
    const append = (line) => setBatch((b) => (b ? { ...b, log: [...b.log, line] } : b));
    await runBatchAiGrading({
      exam,
      attempts,
      essayQuestions,
      students,
      isOnline,
      token: userToken,
      notify,
      confirm: async (options) => {
        const yes = await confirmAction(options);
        if (yes) setBatch({ log: [], counters: { total: 0, processed: 0, saved: 0, skipped: 0, failed: 0 }, done: false });
        return yes;
      },
      request: (p) => requestAiEssayGrade({ baseUrl: serverUrl, token: userToken, ...p }),
      ...attemptStore,
      refresh,
      sleep,
      log: append,
      progress: (counters) => setBatch((b) => (b ? { ...b, counters } : b)),
    });
    setBatch((b) => (b ? { ...b, done: true } : b));
  }

  async function pushCloud() {
    if (!onExportResultsCloud) return;
    setPushing(true);
    try {
      // The upload answers what happened; a refusal is shown as one, never as silence.
      const outcome = await onExportResultsCloud();
      if (outcome?.success) notify('success', outcome.message || 'Sync successful');
      else notify(outcome?.tone ?? 'error', outcome?.message || 'Result sync failed.');
    } catch (error) {
      notify('error', errorText(error, 'Result sync failed.'));
    } finally {
      setPushing(false);
    }
  }

  const overlays = (
    <>
      {caTargets && exam && (
        <CaScoreConversionModal
          isOpen
          onClose={() => setCaTargets(null)}
          assessmentId={exam.id}
          assessmentTitle={exam.title || 'Assessment'}
          assessmentQuestionTypes={exam.question_types || 'mixed'}
          serverUrl={serverUrl}
          userToken={userToken}
          isOnline={isOnline}
          targetStudentIds={caTargets}
          allStudents={roster}
          onConversionSuccess={refresh}
        />
      )}
      {batch && <BatchGradingOverlay batch={batch} onClose={() => setBatch(null)} />}
    </>
  );

  if (!exam) {
    return (
      <Overview
        {...{ exams, attempts, students, classesList, overviewSearch, setOverviewSearch, openExam, importingFileResults, resultsFileInputRef,
          onImportResultsFileChange, onFetchCloudAttempts, fetchingCloudAttempts, pushCloud, pushing, onOpenUsbExport }}
      />
    );
  }

  const examPending = totalPendingEssays(ownAttempts);
  const hasEssayAttemptAny = candidateList.some(isEssayAttempt);

  return (
    <div className="ws-page gr-page">
      <div className="ws-card ws-spread">
        <div>
          <button type="button" className="btn-ghost btn-size-sm" onClick={backToOverview}>← Back to Dashboard</button>
          <h2 className="gr-title">🧠 AI Results & Marking Portal</h2>
          <div className="ws-small">Assessment: {exam.title} | Subject: {exam.subject_name}</div>
        </div>
        <div className="ws-row">
          <button type="button" className="btn-secondary btn-size-sm" onClick={() => openCaConversion()}>📊 Convert Scores to CA</button>
          {batchScripts(attempts, exam.id).length > 0 && (
            <ActionButton size="sm" loading={Boolean(batch)} onClick={startBatch}>🤖 AI Mark Batch ({examPending} Pending)</ActionButton>
          )}
        </div>
      </div>
      <div className="ws-row">
        <label className="ws-small">
          SELECT TARGET CLASS:{' '}
          <select className="ws-select" value={classFilter} onChange={(e) => { const v = e.target.value; leaveScript(() => { setClassFilter(v); setCandidateId(null); setChosenKey(null); }); }}>
            <option value="all">-- ALL ASSIGNED CLASSES --</option>
            {examClasses.map((c) => <option key={c.id} value={String(c.id)}>{c.name}</option>)}
          </select>
        </label>
        <span className="ws-small">Filtered: {shownRoster.length} candidates</span>
      </div>

      <div className="gr-split">
        <aside className="ws-card gr-roster" aria-label="Candidates">
          <input className="ws-input" type="text" placeholder="Search candidate name or roll..." value={candidateSearch} onChange={(e) => setCandidateSearch(e.target.value)} />
          <select className="ws-select" aria-label="Status filter" value={statusFilter} onChange={(e) => setStatusFilter(e.target.value)}>
            <option value="all">All Status</option>
            <option value="attempted">Attempted Only</option>
            <option value="unattempted">Unattempted Only</option>
          </select>
          {shownRoster.length === 0 ? <p className="ws-empty">No matching students found</p> : (
            <WindowedRoster
              items={shownRoster}
              renderRow={(s) => (
                <RosterRow
                  key={s.id}
                  student={s}
                  info={rowInfo.get(Number(s.id))}
                  selected={Boolean(candidate) && Number(candidate.id) === Number(s.id)}
                  serverUrl={serverUrl}
                  onSelect={selectCandidate}
                />
              )}
            />
          )}
        </aside>

        <section className="gr-detail" aria-label="Candidate script">
          {!candidate && (
            <div className="ws-card ws-empty"><div>👤</div><h3>Select Candidate</h3><p>Click on any candidate script on the left roster to view answers.</p></div>
          )}
          {candidate && !attempt && (
            <div className="ws-card ws-empty">
              <div>⚠️</div><h3>Unattempted Assessment</h3>
              <p>Candidate {candidate.first_name} {candidate.last_name} has not logged any attempts for this test.</p>
            </div>
          )}
          {candidate && attempt && (
            <ScreenErrorBoundary key={key} name="Candidate script" onReopen={() => { setTab('mcq'); setEditor(null); }}>
            <ScriptView
              {...{ exam, candidate, candidateList, attempt, chosenKey, tab, scoreOf, serverUrl, working, setWorking,
                mcqQuestions, essayQuestions, editor, setEditor, aiBusy, message, hasEssayAttemptAny, classesList, unsavedIds }}
              setTab={chooseTab}
              setChosenKey={(k) => (k === key ? setChosenKey(k) : leaveScript(() => setChosenKey(k)))}
              onConvert={() => openCaConversion([Number(candidate.id)])}
              onAi={gradeEssayWithAi}
              onAccept={acceptAiGrade}
              onManualSave={saveManualGrade}
              onManualStart={startManualGrade}
              onSaveScript={saveGradingScript}
            />
            </ScreenErrorBoundary>
          )}
        </section>
      </div>
      {overlays}
    </div>
  );
}

function Overview({
  exams, attempts, students, classesList, overviewSearch, setOverviewSearch, openExam, importingFileResults, resultsFileInputRef,
  onImportResultsFileChange, onFetchCloudAttempts, fetchingCloudAttempts, pushCloud, pushing, onOpenUsbExport,
}) {
  const shown = searchExams(exams, overviewSearch);
  return (
    <div className="ws-page gr-page">
      <div className="ws-card ws-spread">
        <div>
          <h2 className="gr-title">🧠 AI Marking & Results Dashboard</h2>
          <div className="ws-small">Evaluate essay scripts, audit anti-cheat parameters, and back up candidate results.</div>
        </div>
        <div className="ws-row">
          <label className={`btn-secondary btn-size-sm${importingFileResults ? ' disabled' : ''}`} style={{ cursor: 'pointer' }}>
            📥 Import Backup
            <input ref={resultsFileInputRef} type="file" accept=".json" hidden disabled={importingFileResults} onChange={onImportResultsFileChange} />
          </label>
          <ActionButton variant="outline" size="sm" loading={fetchingCloudAttempts} loadingLabel="Fetching..." onClick={onFetchCloudAttempts}>🔄 Fetch Cloud</ActionButton>
          <ActionButton variant="outline" size="sm" loading={pushing} loadingLabel="Pushing Cloud..." onClick={pushCloud}>📤 Push Cloud</ActionButton>
          {onOpenUsbExport && <button type="button" className="btn-primary btn-size-sm" onClick={onOpenUsbExport}>💾 Export USB</button>}
        </div>
      </div>
      <div className="ws-figures">
        <div className="ws-figure"><span className="ws-figure-value">✅ {attempts.length}</span><span className="ws-figure-caption">Total Submissions logged</span></div>
        <div className="ws-figure"><span className="ws-figure-value">⏳ {totalPendingEssays(attempts)}</span><span className="ws-figure-caption">Pending AI / Manual Review</span></div>
      </div>
      <div className="ws-spread">
        <h3>CBT Assessments Overview</h3>
        <input className="ws-input" type="text" placeholder="Search assessment or subject..." value={overviewSearch} onChange={(e) => setOverviewSearch(e.target.value)} />
      </div>
      <div className="ws-grid">
        {shown.map((exam) => {
          const card = examOverviewCard(exam, attempts, students, classesList);
          return (
            <article key={exam.id} className="ws-card gr-exam-card" style={{ borderLeftColor: card.border }} aria-label={exam.title}>
              <span className="ws-tag purple">{card.badge}</span>
              <h3 className="gr-card-title">{exam.title}</h3>
              <div className="ws-small">📖 Subject: {exam.subject_name}</div>
              <div className="ws-small">{card.classNames.join(', ')}</div>
              <div className="ws-small">Submissions Ratio 👤 {card.candidates} / {card.assigned} Students Attempted</div>
              <div className="ws-small">
                {card.lastAttempt ? `🕒 Last attempt: ${card.lastAttempt.toLocaleString()}` : '⚠️ No submissions logged yet'}
              </div>
              <button type="button" className="btn-primary btn-size-sm" disabled={card.candidates === 0} onClick={() => openExam(exam.id)}>{card.action}</button>
            </article>
          );
        })}
      </div>
    </div>
  );
}

const RosterRow = memo(function RosterRow({ student, info, selected, serverUrl, onSelect }) {
  return (
    <li className="gr-roster-item">
      <button type="button" className={`gr-roster-row${selected ? ' selected' : ''}`} onClick={() => onSelect(student.id)}>
        <input type="checkbox" readOnly checked={Boolean(info)} tabIndex={-1} aria-label="Attempted" />
        <CandidatePhoto student={student} serverUrl={serverUrl} />
        <span className="ws-grow gr-roster-name">
          <strong>{student.first_name} {student.last_name}</strong>
          <span className="gr-roster-sub">
            <span className="ws-small">Roll: {student.roll_number}</span>
            {info?.flagged && <span className="ws-tag red">Flagged</span>}
            {info?.pending > 0 && <span className="ws-tag orange">{info.pending} Pending</span>}
          </span>
        </span>
        <span className="gr-pill" style={{ background: info ? scorePillColour(info.percent) : '#9ca3af' }}>{info ? `${info.percent}%` : '-'}</span>
      </button>
    </li>
  );
});

function ScriptView(p) {
  const { exam, candidate, candidateList, attempt, chosenKey, setChosenKey, tab, setTab, scoreOf, serverUrl, working, setWorking, mcqQuestions,
    essayQuestions, classesList } = p;
  const score = computeAttemptScore({ ...attempt, answers: working.answers }, [exam], mcqQuestions, essayQuestions, exam);
  const band = getPerformanceBand(score.percent);
  const behaviour = behaviourOf(attempt);
  const risk = computeProctorRisk(behaviour);
  const mcqSelected = selectMcqQuestions(exam, mcqQuestions, { ...attempt, answers: working.answers });
  const className = candidate.class_name || classesList.find((c) => Number(c.id) === Number(candidate.class_id))?.name || '';
  const number = attemptNumberOf(attempt);
  const component = componentOf(attempt);
  const damaged = damagedAnswersOf(attempt);
  return (
    <div className="gr-script">
      <div className="ws-card ws-spread">
        <span className="ws-person">
          <CandidatePhoto student={candidate} serverUrl={serverUrl} />
          <span>
            <strong>{candidate.first_name} {candidate.last_name}</strong>
            <div className="ws-small">Roll Number: {candidate.roll_number} | Class: {className}</div>
          </span>
        </span>
        <span className="ws-row">
          <button type="button" className="btn-secondary btn-size-sm" onClick={p.onConvert}>📊 Convert to CA</button>
          <span className="ws-tag purple">OBJ Attempts: {candidateList.filter(isMcqAttempt).length}</span>
          <span className="ws-tag green">Theory Attempts: {candidateList.filter(isEssayAttempt).length}</span>
        </span>
      </div>

      {candidateList.length > 1 && (
        <div className="ws-row" role="group" aria-label="Attempts">
          <span className="ws-small">SELECT ATTEMPT ({candidateList.length} Total):</span>
          {candidateList.map((a, i) => (
            <button
              type="button"
              key={attemptKey(a)}
              className={`btn-size-sm ${a === attempt ? 'btn-primary' : 'btn-secondary'}`}
              onClick={() => setChosenKey(attemptKey(a))}
              aria-pressed={attemptKey(a) === chosenKey}
            >
              Attempt #{a.attempt_number || candidateList.length - i} {componentLabel(a)} {scoreOf(a).percent}%{' '}
              <span title={a.completed_at ? 'Completed' : 'In Progress'}>{a.completed_at ? '✓' : '⏳'}</span>
              {a.is_synced && <span title="Synced Online"> ☁️</span>}
              {a.is_exported && <span title="Exported to USB"> 💾</span>}
            </button>
          ))}
        </div>
      )}

      <div className="ws-card gr-summary" style={{ background: band.bgColor, borderColor: band.color }}>
        <div className="gr-summary-head" style={{ color: band.color }}>
          <span>{band.icon}</span> <strong>{score.percent}%</strong>
        </div>
        <div>Attempt #{number} ({component ? component.toUpperCase() : 'EXAM'}) • {band.text}</div>
        <div className="ws-small">{attempt.completed_at ? 'Completed Submission' : 'In Progress Attempt'}</div>
        <div>
          Scored {roundMarks(score.earned)} out of total {roundMarks(score.totalMax)} marks (MCQ: {roundMarks(score.mcqEarned)} marks,
          Theory: {roundMarks(score.essayEarned)} marks).
        </div>
        <div className="ws-row ws-small">
          <span>⏱️ Started: {localTime(attempt.started_at)}</span>
          <span>⏱️ Submitted: {attempt.completed_at ? localTime(attempt.completed_at) : 'Running'}</span>
          <span>⌛ Duration: {formatAttemptDuration(attempt)}</span>
          <span>🛡️ Cheat Risk Level: <strong style={{ color: risk.color }}>{risk.level.toUpperCase()}</strong></span>
        </div>
        <div className="ws-small">
          {attempt.is_synced ? '☁️ Synced Online' : attempt.is_exported ? '💾 Exported to USB' : '⏳ Pending Online Sync / USB Export'}
        </div>
      </div>

      {damaged !== null && (
        <div className="ws-card ws-error" role="alert" aria-label="Damaged answers">
          <strong>⚠️ The stored answers of this attempt are damaged and cannot be read.</strong>
          <div>They are shown below as stored. Marking is refused, so that the candidate&apos;s text stays as it is.</div>
          <pre className="gr-response">{damaged}</pre>
        </div>
      )}

      <div className="ws-row" role="tablist">
        {[['mcq', `📝 MCQ Responses (${mcqSelected.length})`], ['essay', `✍️ Essay Responses (${essayQuestions.length})`], ['behaviour', '🛡️ Behaviour & anti-Cheat']].map(([id, label]) => (
          <button type="button" role="tab" key={id} aria-selected={tab === id} className={`btn-size-sm ${tab === id ? 'btn-primary' : 'btn-secondary'}`} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </div>

      {tab === 'mcq' && <McqTab key={attemptKey(attempt)} questions={mcqSelected} answers={working.answers} />}
      {tab === 'essay' && <EssayTab key={attemptKey(attempt)} {...p} damaged={damaged !== null} />}
      {tab === 'behaviour' && <BehaviourTab behaviour={behaviour} risk={risk} working={working} setWorking={setWorking} onSave={p.onSaveScript} />}
      {p.message && (
        <div className={p.message.ok ? 'gr-ok' : 'ws-error'}>
          {p.message.text}
          {p.message.warning && <div>⚠️ {p.message.warning}</div>}
        </div>
      )}
    </div>
  );
}

// A long script draws its first questions at once and the rest right after, so the first
// question is on screen without waiting for the hundredth.
const FIRST_BLOCKS = 12;
function useProgressive(total) {
  const [count, setCount] = useState(FIRST_BLOCKS);
  useEffect(() => {
    if (count >= total) return undefined;
    const timer = setTimeout(() => setCount(total), 0);
    return () => clearTimeout(timer);
  }, [count, total]);
  return count;
}

function McqTab({ questions, answers }) {
  const shown = useProgressive(questions.length);
  if (questions.length === 0) return <p className="ws-empty">No multiple-choice questions in this assessment.</p>;
  return (
    <div className="gr-questions">
      {questions.slice(0, shown).map((q, i) => {
        const chosen = answers.find((a) => String(a.question_id) === String(q.id))?.selected_option;
        const answered = chosen !== undefined && chosen !== null && String(chosen).trim() !== '';
        const correct = answered && isAnswerCorrect(chosen, q.correct_answer, q.options);
        const marks = q.marks ?? 1;
        const options = parseOptions(q.options);
        return (
          <div key={q.id} className="ws-card">
            <div className="ws-spread">
              <strong>Question {i + 1} • {marks} mark{Number(marks) > 1 ? 's' : ''}</strong>
              <span style={{ color: !answered ? '#f59e0b' : correct ? '#28c76f' : '#ea5455', fontWeight: 700 }}>
                {!answered ? 'Unanswered' : correct ? 'Correct' : 'Incorrect'}
              </span>
            </div>
            <Markup html={q.question} />
            {options.map((o) => {
              const picked = answered && isOptionChosen(chosen, o, options);
              const right = isCorrectOption(q.correct_answer, o, options);
              let note = '';
              let cls = '';
              if (picked && right) { note = ' (Selected & Correct)'; cls = 'correct'; } else if (picked) { note = ' (Candidate Choice - Wrong)'; cls = 'wrong'; } else if (right) { note = ' (Correct Answer)'; cls = 'correct'; }
              return (
                <div key={o.key} className={`ws-option ${cls}`}>
                  <strong>{o.letter}.</strong> <Markup as="span" html={o.text} />
                  {note && <em className={`gr-note ${cls}`}>{note}</em>}
                </div>
              );
            })}
          </div>
        );
      })}
    </div>
  );
}

function EssayTab(p) {
  const { essayQuestions, working, candidateList, attempt, editor, setEditor, aiBusy, hasEssayAttemptAny, unsavedIds, damaged } = p;
  const busy = (q, from) => Boolean(aiBusy[aiBusyKey(from ?? attempt, q)]);
  const shown = useProgressive(essayQuestions.length);
  if (essayQuestions.length === 0) return <p className="ws-empty">No theory or essay questions in this assessment.</p>;
  const others = candidateList.filter((a) => a !== attempt);
  return (
    <div className="gr-questions">
      {essayQuestions.slice(0, shown).map((q, i) => {
        const { answer, from } = essayAnswerFor(q, essayQuestions, working.answers, others);
        const text = essayText(answer);
        // A mark the store refused is on screen only until it is saved or dropped.
        const notSaved = Boolean(answer) && from === null && unsavedIds.has(String(answer.question_id));
        const status = notSaved ? { label: 'Not Saved', color: '#ea5455' }
          : !answer && damaged ? { label: 'Damaged', color: '#ea5455' } : essayStatus(answer, hasEssayAttemptAny);
        const marking = answer?.marking_status || 'pending';
        const max = q.marks;
        const open = editor && String(editor.questionId) === String(q.id);
        return (
          <div key={q.id} className="ws-card gr-essay" role="group" aria-label={`Essay Question ${i + 1}`}>
            <div className="ws-spread">
              <strong>Essay Question {i + 1}</strong>
              <span className="ws-row">
                <span className="ws-tag" style={{ color: status.color, border: `1px solid ${status.color}` }}>{status.label}</span>
                <span className="ws-small">Max Marks: {max}</span>
              </span>
            </div>
            <Markup html={q.question} />
            {q.answer_guideline && (
              <div className="gr-guideline"><div className="ws-param-caption">ANSWER GUIDELINE / RUBRIC</div><Markup html={q.answer_guideline} /></div>
            )}
            <div className="ws-param-caption">STUDENT RESPONSE SUBMISSION:</div>
            {isWrittenResponse(answer) && <div className="ws-small">{wordCountText(text)}{text ? ` (${text.length} characters)` : ''}</div>}
            <div className="gr-response">
              {text || (!answer && damaged ? '[The stored answers of this attempt are damaged: their text is shown above, as stored]'
                : hasEssayAttemptAny
                  ? '[Unanswered by candidate — No response was submitted for this question]'
                  : '[Candidate has not submitted an essay script for this examination]')}
            </div>
            {answer?.ai_score !== undefined && answer?.ai_score !== null && (
              <div className="gr-ai">
                <strong>🤖 AI AUTOGRADING EVALUATION</strong>
                <div>Suggested Score: {shownValue(answer.ai_score)} / {max}</div>
                <div>Reasoning: {shownValue(answer.ai_reasoning || answer.ai_feedback)}</div>
              </div>
            )}
            {answer?.score !== undefined && answer?.score !== null && (
              <div className="gr-applied">
                <strong>{notSaved ? '⚠️ NOT SAVED: THE STORE REFUSED THIS GRADE' : '🎯 APPLIED SCRIPT GRADE & REMARKS'}</strong>
                <div>Score Awarded: {shownValue(answer.score)} / {max}{notSaved ? ' (not saved: use 💾 Save Grades & Remarks to try again)' : ''}</div>
                <div>Feedback Remarks: {shownValue(answer.feedback) || '[No remarks logged]'}</div>
              </div>
            )}
            {open ? (
              <div className="gr-editor">
                <strong>✍️ Enter Manual Candidate Score</strong>
                <label>Award Score: <input className="ws-input" type="number" min="0" max={max} step="any" value={editor.score} onChange={(e) => setEditor({ ...editor, score: e.target.value })} /></label>
                <label>Remarks / Feedback:
                  <textarea className="ws-input" placeholder="Enter script feedback remarks..." value={editor.feedback} onChange={(e) => setEditor({ ...editor, feedback: e.target.value })} />
                </label>
                <div className="ws-row">
                  <button type="button" className="btn-secondary btn-size-sm" onClick={() => setEditor(null)}>Cancel</button>
                  <button type="button" className="btn-primary btn-size-sm" onClick={() => p.onManualSave(q)}>Save Question Grade</button>
                </div>
              </div>
            ) : (
              <div className="ws-row">
                {marking === 'pending' && (
                  <>
                    <ActionButton size="sm" loading={busy(q, from)} onClick={() => p.onAi(q, answer, from)}>🤖 Autograde with AI</ActionButton>
                    <button type="button" className="btn-secondary btn-size-sm" onClick={() => p.onManualStart(q, answer, from)}>✏️ Enter Manual Score</button>
                  </>
                )}
                {marking === 'ai_marked' && (
                  <>
                    <button type="button" className="btn-success btn-size-sm" onClick={() => p.onAccept(q, answer, from)}>✅ Accept AI Grade</button>
                    <button type="button" className="btn-secondary btn-size-sm" onClick={() => p.onManualStart(q, answer, from)}>✏️ Overwrite / Adjust</button>
                  </>
                )}
                {(marking === 'admin_reviewed' || marking === 'admin_overridden') && (
                  <button type="button" className="btn-secondary btn-size-sm" onClick={() => p.onManualStart(q, answer, from)}>✏️ Edit Manual Grade</button>
                )}
              </div>
            )}
          </div>
        );
      })}
      <button type="button" className="btn-primary" onClick={p.onSaveScript}>💾 Save Grades & Remarks</button>
    </div>
  );
}

function BehaviourTab({ behaviour, risk, working, setWorking, onSave }) {
  const idle = behaviour.inactive_time;
  return (
    <div className="gr-behaviour">
      <div className="ws-card">
        <h4>Proctor Security Rating</h4>
        <div className="gr-ring" style={{ background: `conic-gradient(${risk.color} ${risk.score * 3.6}deg, #e5e7eb 0deg)` }}>
          <span>{risk.score}%</span>
        </div>
        <div style={{ color: risk.color, fontWeight: 700 }}>{risk.level.toUpperCase()} RISK RATING</div>
        <div className="ws-small">AUDIT ANALYSIS: {risk.analysis}</div>
      </div>
      <div className="ws-card">
        <h4>Telemetry Audit Parameters</h4>
        <div>App Window De-focus/Tab Switches: <strong style={{ color: behaviour.tab_switch_count > 2 ? '#ea5455' : undefined }}>{behaviour.tab_switch_count} switch(es)</strong></div>
        <div>Inactive / Idle Time: <strong>{Math.floor(idle / 60)}m {idle % 60}s</strong></div>
        <div>Exit Window Warnings triggered: <strong>{behaviour.attempted_close ? 'Yes' : 'No'}</strong></div>
        <div>Navigation Alerts: <strong>{behaviour.attempted_navigation ? 'Yes' : 'No'}</strong></div>
      </div>
      <div className="ws-card">
        <h4>Admin Final Integrity Verdict</h4>
        <label>Verdict Selection:{' '}
          <select className="ws-select" value={working.cheatStatus} onChange={(e) => setWorking({ cheatStatus: e.target.value })}>
            <option value="cleared">✅ Cleared (Passed Verification)</option>
            <option value="flagged_cheating">🚨 Flagged Cheating (Void Submission)</option>
          </select>
        </label>
        <label>Auditor remarks/notes:
          <textarea className="ws-input" placeholder="Describe reasoning for final proctor verdict..." value={working.adminNotes} onChange={(e) => setWorking({ adminNotes: e.target.value })} />
        </label>
        <button type="button" className="btn-primary btn-size-sm" onClick={onSave}>Apply Verdict Decision</button>
      </div>
    </div>
  );
}

