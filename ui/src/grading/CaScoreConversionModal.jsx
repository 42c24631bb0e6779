import { useEffect, useRef, useState } from 'react';
import Modal from '../frame/Modal.jsx';
import { errorText } from '../frame/errorText.js';
import { notify } from '../frame/notify.js';
import {
  UNREADABLE_OPTIONS, UNREADABLE_SCHEMES, assignedSubject, conversionOutcome, conversionProblem, conversionRequest, convertScores,
  firstOpenScheme, firstSubjectOf, getCaSchemes, getConversionOptions, offeredComponents, readConversionOptions, targetNamesText,
  unreadableSchemes,
} from './caConversion.js';

const EMPTY = {
  classes: [], assigned: [], schemes: [], totalMarks: 0, classId: '', subjectId: '', classSubjectId: '', schemeId: '',
  includeMcq: false, includeEssay: false, result: null,
};

export default function CaScoreConversionModal({
  isOpen, onClose, assessmentId, assessmentTitle, assessmentQuestionTypes, serverUrl, userToken, isOnline,
  targetStudentIds = [], allStudents = [], onConversionSuccess,
}) {
  const [state, setState] = useState(EMPTY);
  const [loadingOptions, setLoadingOptions] = useState(false);
  const [loadingSchemes, setLoadingSchemes] = useState(false);
  const [converting, setConverting] = useState(false);
  const offered = offeredComponents(assessmentQuestionTypes);
  // Each options or schemes request gets a number; an answer that is not for the latest
  // request (an earlier exam, class or subject, or a dialog closed since) is dropped, so it
  // can never pair one class's scheme with another class.
  const optionsRun = useRef(0);
  const schemesRun = useRef(0);
  const update = (change) => setState((s) => ({ ...s, ...change }));
  const api = { baseUrl: serverUrl, token: userToken };

  async function loadSchemes(run, classId, subjectId, classSubjectId) {
    const latest = () => schemesRun.current === run;
    setLoadingSchemes(true);
    try {
      const answer = await getCaSchemes({ ...api, classId, subjectId, classSubjectId });
      if (!latest()) return;
      if (unreadableSchemes(answer)) {
        notify('error', UNREADABLE_SCHEMES);
        update({ schemes: [] });
      } else if (answer.success && Array.isArray(answer.data)) {
        const first = firstOpenScheme(answer.data);
        update({ schemes: answer.data, schemeId: first ? String(first.id) : '' });
      } else {
        notify('warning', answer.message || 'No CA Schemes found for this class and subject.');
        update({ schemes: [] });
      }
    } catch (error) {
      if (latest()) notify('error', `Failed to load CA schemes: ${errorText(error)}`);
    } finally {
      if (latest()) setLoadingSchemes(false);
    }
  }

  function chooseClass(classId, assigned = state.assigned) {
    schemesRun.current += 1;
    const run = schemesRun.current;
    setLoadingSchemes(false);
    const first = classId ? firstSubjectOf(assigned, classId) : null;
    update({
      classId: classId ? String(classId) : '',
      subjectId: first ? String(first.subject_id) : '',
      classSubjectId: first ? first.id : '',
      schemeId: '',
      schemes: [],
    });
    if (first) loadSchemes(run, classId, first.subject_id, first.id);
  }

  function chooseSubject(subjectId) {
    schemesRun.current += 1;
    const run = schemesRun.current;
    setLoadingSchemes(false);
    const found = assignedSubject(state.assigned, state.classId, subjectId);
    update({ subjectId, schemeId: '', schemes: [], classSubjectId: found ? found.id : state.classSubjectId });
    if (found) loadSchemes(run, state.classId, subjectId, found.id);
  }

  useEffect(() => {
    const run = optionsRun.current;
    const latest = () => optionsRun.current === run;
    const forget = () => {
      optionsRun.current += 1;
      schemesRun.current += 1;
    };
    if (!isOpen) {
      setState(EMPTY);
      return forget;
    }
    if (!isOnline) {
      notify('warning', 'Internet connection required to convert CBT scores into the school gradebook.');
      onClose?.();
      return forget;
    }
    if (!userToken) {
      notify('error', 'Session authorization missing. Please log in again.');
      onClose?.();
      return forget;
    }
    setState({ ...EMPTY, includeMcq: offered.mcq, includeEssay: offered.essay });
    setLoadingOptions(true);
    (async () => {
      try {
        const answer = await getConversionOptions({ ...api, assessmentId });
        if (!latest()) return;
        if (!answer.success) {
          notify('error', answer.message || 'Failed to retrieve conversion configuration.');
          onClose?.();
          return;
        }
        const options = readConversionOptions(answer.data);
        if (!options) {
          notify('error', UNREADABLE_OPTIONS);
          onClose?.();
          return;
        }
        update({ classes: options.classes, assigned: options.assigned, totalMarks: options.totalMarks });
        if (options.classes.length > 0) chooseClass(options.classes[0].id, options.assigned);
      } catch (error) {
        if (!latest()) return;
        notify('error', `Connection error loading CA conversion options: ${errorText(error)}`);
        onClose?.();
      } finally {
        if (latest()) setLoadingOptions(false);
      }
    })();
    return forget;
    // Reopening, or another exam while open, starts over; the other inputs are read as they are then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen, assessmentId]);

  if (!isOpen) return null;
  const scheme = state.schemes.find((s) => String(s.id) === String(state.schemeId)) ?? null;
  const locked = Boolean(scheme?.is_locked);

  async function convert() {
    const problem = conversionProblem({ ...state, targetIds: targetStudentIds, scheme });
    if (problem) {
      notify(problem.kind, problem.text);
      return;
    }
    setConverting(true);
    const run = optionsRun.current;
    try {
      const answer = await convertScores({
        ...api,
        request: conversionRequest({ ...state, assessmentId, targetIds: targetStudentIds }),
      });
      if (answer.success) {
        if (optionsRun.current === run) update({ result: conversionOutcome(answer, targetStudentIds) });
        notify('success', 'Scores converted and migrated to gradebook successfully!');
        onConversionSuccess?.();
      } else {
        notify('error', answer.message || 'Failed to convert scores.');
      }
    } catch (error) {
      notify('error', `CA Conversion error: ${errorText(error)}`);
    } finally {
      setConverting(false);
    }
  }

  const subjects = state.assigned.filter((a) => String(a.class_id) === String(state.classId));
  let body;
  if (loadingOptions) {
    body = <div className="ws-empty"><div>⏳</div><p>Loading assessment configuration and class mappings...</p></div>;
  } else if (state.result) {
    body = (
      <div className="ws-empty">
        <div>🎉</div>
        <h3>Scores Mapped Successfully!</h3>
        <p>
          Successfully migrated {state.result.count} candidate score entries to the gradebook under {scheme?.code || 'CA'} ({scheme?.description ?? ''}).
        </p>
        {state.result.skipped.length > 0 && (
          <div>
            <strong>Skipped Candidates (No completed attempt or unassigned):</strong>
            <ul>{state.result.skipped.map((s, i) => <li key={i}>{String(s)}</li>)}</ul>
          </div>
        )}
        <button type="button" className="btn-primary" onClick={onClose}>Done</button>
      </div>
    );
  } else {
    body = (
      <>
        <div><span className="ws-small">CBT Assessment:</span> <strong>{assessmentTitle}</strong></div>
        <div>
          <span className="ws-small">Target Candidates:</span> {targetStudentIds.length} candidate(s) selected
          <div className="ws-small">{targetNamesText(targetStudentIds, allStudents)}</div>
        </div>
        {state.totalMarks > 0 && <div><span className="ws-small">Original CBT Max Score:</span> {state.totalMarks} marks</div>}
        <label>1. Select Destination Class:
          <select className="ws-select" value={state.classId} onChange={(e) => chooseClass(e.target.value)}>
            <option value="">-- Choose Target Class --</option>
            {state.classes.map((c) => <option key={c.id} value={String(c.id)}>{c.name}</option>)}
          </select>
        </label>
        {state.classId && (
          <label>2. Select Target Subject:
            <select className="ws-select" value={state.subjectId} onChange={(e) => chooseSubject(e.target.value)}>
              <option value="">-- Choose Subject --</option>
              {subjects.map((a) => <option key={a.id} value={String(a.subject_id)}>{a.subject_name}</option>)}
            </select>
          </label>
        )}
        {state.classSubjectId !== '' && (
          <div>
            <label htmlFor="ca-scheme">3. Select Destination CA Scheme:</label>
            {loadingSchemes && <div className="ws-small">Loading CA schemes...</div>}
            {!loadingSchemes && state.schemes.length === 0 && (
              <div className="ws-error">⚠️ No CA schemes assigned to this class and subject in the school academic scheme.</div>
            )}
            {!loadingSchemes && state.schemes.length > 0 && (
              <select id="ca-scheme" className="ws-select" aria-label="CA scheme" value={state.schemeId} onChange={(e) => update({ schemeId: e.target.value })}>
                <option value="">-- Choose CA Scheme --</option>
                {state.schemes.map((s) => (
                  <option key={s.id} value={String(s.id)} disabled={Boolean(s.is_locked)}>
                    {`${s.code} — ${s.description} (Max: ${s.max_marks} marks)${s.is_locked ? ' [LOCKED: Marks Already Entered]' : ''}`}
                  </option>
                ))}
              </select>
            )}
          </div>
        )}
        {offered.mcq && offered.essay && scheme && (
          <div>
            <div className="field-caption">4. Components to Include in Conversion:</div>
            <label><input type="checkbox" checked={state.includeMcq} onChange={(e) => update({ includeMcq: e.target.checked })} /> Include MCQ Marks</label>{' '}
            <label><input type="checkbox" checked={state.includeEssay} onChange={(e) => update({ includeEssay: e.target.checked })} /> Include Essay / Theory Marks</label>
          </div>
        )}
        {scheme && (
          <div className="gr-guideline">
            <strong>📐 Gradebook Scaling Preview:</strong>{' '}
            Candidate scores will be automatically scaled from the CBT assessment total ({state.totalMarks > 0 ? state.totalMarks : 100} marks) into the CA scheme cap ({scheme.max_marks} marks).
            {locked && <div className="ws-error">⚠️ This scheme is locked because marks have already been recorded.</div>}
          </div>
        )}
        <div className="ws-row" style={{ justifyContent: 'flex-end' }}>
          <button type="button" className="btn-secondary" disabled={converting} onClick={onClose}>Cancel</button>
          <button
            type="button"
            className="btn-primary"
            disabled={converting || !state.classId || !state.subjectId || !scheme || locked}
            onClick={convert}
          >
            {converting ? 'Converting & Migrating...' : '🚀 Confirm & Convert Scores'}
          </button>
        </div>
      </>
    );
  }

  return (
    <Modal label="Convert CBT Scores" onClose={onClose} overlayClassName="ws-sheet-overlay" className="gr-modal">
        <div className="ws-sheet-head light">
          <div>
            <h3>📊 Convert CBT Scores to Class Assessment (CA)</h3>
            <div className="ws-small">Migrate and scale candidate CBT results directly into the official gradebook.</div>
          </div>
          <button type="button" className="ws-close" aria-label="Close" onClick={onClose}>✕</button>
        </div>
        <div className="gr-modal-body">{body}</div>
    </Modal>
  );
}
