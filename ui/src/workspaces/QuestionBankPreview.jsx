import { useState } from 'react';
import Modal from '../frame/Modal.jsx';
import RichText from '../frame/RichText.jsx';
import {
  bankCounts,
  buildQuestionBank,
  cardMarksLabel,
  filterBank,
  isCorrectOption,
  isExpanded,
  marksLabel,
  marksValues,
  toggleRemembered,
} from './questionBank.js';

const INITIAL_FILTERS = { search: '', type: 'all', marks: 'all', compulsory: 'all' };

export default function QuestionBankPreview({ exam, mcqQuestions = [], essayQuestions = [], isOpen, onClose, onLaunchPreviewExam }) {
  const [filters, setFilters] = useState(INITIAL_FILTERS);
  const [keysShown, setKeysShown] = useState(true);
  const [remembered, setRemembered] = useState(null);
  if (!isOpen || !exam) return null;

  const items = buildQuestionBank(mcqQuestions, essayQuestions);
  const { R, V, F, E, G } = bankCounts(items);
  const values = marksValues(items);
  const shown = filterBank(items, filters);
  const set = (patch) => setFilters((f) => ({ ...f, ...patch }));
  const launch = () => {
    onClose?.();
    onLaunchPreviewExam?.(exam);
  };
  const active = exam.status === 'active' || exam.status === 'open';
  const tabs = [
    ['all', `All (${R})`, true],
    ['mcq', `MCQ (${V})`, V > 0],
    ['fill_in_blank', `Fill Blank (${F})`, F > 0],
    ['essay', `Theory (${E})`, E > 0],
  ];

  return (
    <Modal label="Question browser" onClose={onClose} closeOnBackdrop overlayClassName="ws-sheet-overlay" className="ws-sheet">
        <div className="ws-sheet-head">
          <div>
            <div>
              <span className="ws-chip">{exam.subject_name}</span>
              <span className="ws-chip">{exam.question_types ? String(exam.question_types).toUpperCase() : ''}</span>
              <span style={{ color: active ? '#4ade80' : '#94a3b8', fontSize: '.75rem', fontWeight: 700 }}>
                {active ? '● Active' : '● Closed'}
              </span>
            </div>
            <h2 style={{ fontSize: '1.2rem', margin: '.35rem 0 .15rem' }}>📖 Question Browser: {exam.title}</h2>
            <div style={{ fontSize: '.78rem', opacity: 0.75 }}>
              Inspection of synchronized CBT items stored in local storage • {R} Questions • {G} Total Marks
            </div>
          </div>
          <div className="ws-row" style={{ alignItems: 'flex-start' }}>
            {R > 0 && onLaunchPreviewExam && (
              <button type="button" className="btn-primary btn-size-sm" onClick={launch}>
                👁️ Staff Preview Player
              </button>
            )}
            <button type="button" className="ws-close" title="Close Browser" onClick={onClose}>
              ✕
            </button>
          </div>
        </div>

        <div className="ws-sheet-body">
          <div className="ws-row">
            <div className="ws-search">
              <span className="ws-search-icon" aria-hidden="true">
                🔍
              </span>
              <input
                className="ws-input"
                type="text"
                aria-label="Search questions"
                placeholder="Search question prompt, options, answer keys, or topic..."
                value={filters.search}
                onChange={(event) => set({ search: event.target.value })}
              />
              {filters.search !== '' && (
                <button type="button" className="ws-search-clear" aria-label="Clear question search" onClick={() => set({ search: '' })}>
                  ✕
                </button>
              )}
            </div>
            <div className="ws-row" role="tablist">
              {tabs
                .filter(([, , visible]) => visible)
                .map(([value, label]) => (
                  <button
                    type="button"
                    role="tab"
                    aria-selected={filters.type === value}
                    key={value}
                    className={`btn-size-sm ${filters.type === value ? 'btn-primary' : 'btn-secondary'}`}
                    onClick={() => set({ type: value })}
                  >
                    {label}
                  </button>
                ))}
            </div>
            {values.length > 1 && (
              <select className="ws-select" aria-label="Marks" value={filters.marks} onChange={(event) => set({ marks: event.target.value })}>
                <option value="all">All Marks</option>
                {values.map((value) => (
                  <option key={value} value={String(value)}>
                    {marksLabel(value)}
                  </option>
                ))}
              </select>
            )}
            {E > 0 && (
              <select
                className="ws-select"
                aria-label="Compulsory"
                value={filters.compulsory}
                onChange={(event) => set({ compulsory: event.target.value })}
              >
                <option value="all">Compulsory & Optional</option>
                <option value="compulsory">Compulsory Only</option>
                <option value="optional">Optional Only</option>
              </select>
            )}
            <button
              type="button"
              className="btn-outline btn-size-sm"
              title="Toggle answer keys and marking guides (Staff preview only)"
              onClick={() => setKeysShown((on) => !on)}
            >
              {keysShown ? '🔑 Keys Visible' : '🔒 Hide Keys'}
            </button>
          </div>

          {keysShown && (
            <div className="ws-banner-keys">
              <span>
                🛡️ <strong>STAFF PREVIEW MODE:</strong> Correct answers, marking rubrics, and answer keys are currently
                revealed for staff verification. Candidate tests never display this information.
              </span>
              <span className="ws-tag red">Confidential</span>
            </div>
          )}

          {R === 0 ? (
            <div className="ws-empty">
              <div style={{ fontSize: '2rem' }}>⚠️</div>
              <h3>No Questions Available for this Examination</h3>
              <p>
                There are currently 0 questions synchronized in local storage for <strong>{exam.title}</strong>.
              </p>
              <div className="ws-card" style={{ textAlign: 'left', marginTop: '.75rem' }}>
                <strong>📋 How to add questions:</strong>
                <ol style={{ marginTop: '.4rem' }}>
                  <li>
                    Open the <strong>Tavrin Web Application</strong> (cloud server).
                  </li>
                  <li>
                    Go to <strong>CBT Assessments</strong> &gt; Select “{exam.title}”.
                  </li>
                  <li>
                    Create questions manually, use the <strong>Zedor UV Azidozer</strong>, or bulk upload your question bank.
                  </li>
                  <li>
                    Click <strong>Publish / Schedule</strong>.
                  </li>
                  <li>
                    Return to this desktop terminal and click <strong>Sync Now</strong> or install a new USB Deployment Package.
                  </li>
                </ol>
              </div>
            </div>
          ) : shown.length === 0 ? (
            <div className="ws-empty">
              <div style={{ fontSize: '2rem' }}>🔍</div>
              <h3>No questions match your current filters</h3>
              <p>Try adjusting your search query, question type, or marks filter.</p>
              <button type="button" className="btn-primary" onClick={() => setFilters(INITIAL_FILTERS)}>
                Reset All Filters
              </button>
            </div>
          ) : (
            shown.map((item, index) => (
              <QuestionCard
                key={`${item.type}-${item.id}-${index}`}
                item={item}
                expanded={isExpanded(item, shown.length, remembered)}
                keysShown={keysShown}
                onToggle={() => setRemembered(toggleRemembered(item, shown.length, remembered))}
              />
            ))
          )}
        </div>

        <div className="ws-sheet-foot" style={{ justifyContent: 'space-between' }}>
          <span className="ws-small">
            Showing {shown.length} of {R} questions • Total marks: {G}
          </span>
          <span className="ws-row">
            <button type="button" className="btn-secondary" onClick={onClose}>
              Close
            </button>
            {R > 0 && onLaunchPreviewExam && (
              <button type="button" className="btn-primary" onClick={launch}>
                Launch Staff Preview
              </button>
            )}
          </span>
        </div>
    </Modal>
  );
}

function QuestionCard({ item, expanded, keysShown, onToggle }) {
  return (
    <div className="ws-qcard" data-question={item.numberLabel}>
      <button type="button" className="ws-qcard-head" aria-expanded={expanded} onClick={onToggle}>
        <strong>{item.numberLabel}</strong>
        <span className={`ws-tag ws-kind-${item.type}`}>{item.typeLabel}</span>
        {item.isCompulsory && <span className="ws-tag red">Compulsory</span>}
        {item.topic && (
          <span className="ws-small">
            Topic: <em>{item.topic}</em>
          </span>
        )}
        <span style={{ marginLeft: 'auto' }} className="ws-small">
          {cardMarksLabel(item.marks)}
        </span>
        <span aria-hidden="true">{expanded ? '▲' : '▼'}</span>
      </button>
      {expanded && (
        <div className="ws-qcard-body">
          {item.parentQuestionText && (
            <div className="ws-card">
              <div className="ws-param-caption">Scenario / Reading Passage Context:</div>
              <RichText html={item.parentQuestionText} />
            </div>
          )}
          <RichText html={item.question} />
          {item.type === 'mcq' &&
            item.options.map((option, i) => {
              const correct = isCorrectOption(option, i, item.correctAnswer, keysShown);
              return (
                <div key={i} className={`ws-option${correct ? ' correct' : ''}`}>
                  <strong>{String.fromCharCode(65 + i)}</strong>
                  <RichText html={option} />
                  {correct && <span className="ws-tag green">✓ Correct Answer</span>}
                </div>
              );
            })}
          {item.type === 'fill_in_blank' &&
            (keysShown ? (
              <div>
                <div>
                  Expected Answer Input: <strong>“{item.correctAnswer}”</strong>
                </div>
                {item.options.length > 0 && <div className="ws-small">Accepted variants: {item.options.join(', ')}</div>}
              </div>
            ) : (
              <div className="ws-small">[Candidate types answer into text box]</div>
            ))}
          {keysShown && item.explanation && (
            <div className="ws-small">
              <strong>Explanation:</strong> {item.explanation}
            </div>
          )}
          {item.type === 'essay' &&
            (keysShown && item.answerGuideline ? (
              <div className="ws-card">
                <div className="ws-param-caption">📜 Marking Rubric / Staff Answer Guideline:</div>
                <RichText html={item.answerGuideline} />
              </div>
            ) : (
              <em className="ws-small">Candidate provides long-form written or essay submission.</em>
            ))}
        </div>
      )}
    </div>
  );
}
