// The exam player's pure pieces: its questions and answer tiles, the answer list every save
// sends, the autosave record, the time display, the word count and the keyboard map.
import { isCompulsoryQuestion, isTopLevelEssay, sameId } from './examRules.js';

export const WARNING_SECONDS = 300;
export const CRITICAL_SECONDS = 120;

export function resolveComponent(componentType, exam) {
  if (componentType === 'mcq' || componentType === 'essay') return componentType;
  return String(exam?.question_types ?? '').trim().toLowerCase() === 'essay' ? 'essay' : 'mcq';
}

export function stripMarkup(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/<[^>]*>/g, ' ').replace(/&nbsp;/g, ' ').replace(/\s+/g, ' ').trim();
}

const hasOwnText = (question) => stripMarkup(question?.question) !== '';

// Top-level essay questions in list order, each with its sub-questions in list order.
export function essayTree(essayQuestions) {
  const list = essayQuestions ?? [];
  return list.filter(isTopLevelEssay).map((question) => ({
    question,
    subs: list.filter((q) => !isTopLevelEssay(q) && sameId(q.parent_id, question.id)),
  }));
}

const answerOf = (answers, id) => {
  const value = answers?.[String(id)];
  return value === null || value === undefined ? '' : String(value);
};

const SUB_LETTERS = 'abcdefghijklmnopqrstuvwxyz';
export const subLetter = (i) => SUB_LETTERS[i] ?? String(i + 1);

// One tile per multiple-choice question; for essays one per top-level question that has text
// of its own and one per sub-question. Tiles give the progress count and the compulsory list.
export function buildQuestionPalette(component, mcqQuestions, essayQuestions, answers) {
  const tiles = [];
  if (component === 'essay') {
    essayTree(essayQuestions).forEach(({ question, subs }, i) => {
      const number = i + 1;
      if (hasOwnText(question)) {
        tiles.push({ id: question.id, label: `Q${number}`, compulsory: isCompulsoryQuestion(question) });
      }
      subs.forEach((sub, j) => {
        tiles.push({ id: sub.id, label: `Q${number}${subLetter(j)}`, compulsory: isCompulsoryQuestion(sub) });
      });
    });
  } else {
    (mcqQuestions ?? []).forEach((question, i) => tiles.push({ id: question.id, label: String(i + 1), compulsory: false }));
  }
  for (const tile of tiles) tile.answered = answerOf(answers, tile.id).trim() !== '';
  const answered = tiles.filter((t) => t.answered).length;
  return {
    tiles,
    answered,
    total: tiles.length,
    percent: tiles.length ? Math.round((answered / tiles.length) * 100) : 0,
    missingCompulsory: tiles.filter((t) => t.compulsory && !t.answered).map((t) => t.label),
  };
}

export function buildAnswerList(component, mcqQuestions, essayQuestions, answers) {
  const list = [];
  if (component === 'essay') {
    for (const { question, subs } of essayTree(essayQuestions)) {
      const own = answerOf(answers, question.id);
      if (hasOwnText(question) || subs.length === 0 || own !== '') {
        list.push({ question_id: question.id, type: 'essay', written_text: own });
      }
      for (const sub of subs) list.push({ question_id: sub.id, type: 'essay', written_text: answerOf(answers, sub.id) });
    }
    return list;
  }
  for (const question of mcqQuestions ?? []) {
    const chosen = answerOf(answers, question.id);
    if (chosen !== '') list.push({ question_id: question.id, type: 'mcq', selected_option: chosen });
  }
  return list;
}

// The running attempt as every autosave sends it, members in this order. Completion,
// terminal and deployment members are the owner's: the completion save carries them.
export function buildAutosaveRecord({ studentId, examId, attemptNumber, attemptUuid, component, startedAt, answers, behavior, violated }) {
  return {
    student_id: studentId,
    exam_id: examId,
    attempt_number: attemptNumber,
    attempt_uuid: attemptUuid,
    component_type: component,
    type: component,
    started_at: startedAt,
    completed_at: null,
    answers,
    is_synced: false,
    tab_switch_count: behavior.tab_switch_count,
    inactive_time: behavior.inactive_time,
    attempted_navigation: Boolean(violated || behavior.attempted_navigation || behavior.tab_switch_count > 0),
    attempted_close: Boolean(behavior.attempted_close),
  };
}

// Counters of a resumed attempt carry on from what the store holds.
export function initialBehavior(stored) {
  const count = Number(stored?.tab_switch_count);
  const idle = Number(stored?.inactive_time);
  return {
    tab_switch_count: Number.isFinite(count) && count > 0 ? Math.floor(count) : 0,
    inactive_time: Number.isFinite(idle) && idle > 0 ? Math.floor(idle) : 0,
    attempted_navigation: stored?.attempted_navigation === true || stored?.attempted_navigation === 1,
    attempted_close: stored?.attempted_close === true || stored?.attempted_close === 1,
  };
}

const two = (n) => String(n).padStart(2, '0');

export function formatTimeLeft(seconds, timed = true) {
  if (!timed) return 'Untimed';
  const total = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export function timerStyle(seconds, timed = true) {
  if (!timed) return 'normal';
  if (seconds <= CRITICAL_SECONDS) return 'critical';
  if (seconds <= WARNING_SECONDS) return 'warning';
  return 'normal';
}

export function countWords(text) {
  const trimmed = String(text ?? '').trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/).length;
}

// The option a question opens with highlighted: the stored answer's, else the first.
export function highlightFor(options, stored) {
  if (stored === null || stored === undefined || String(stored) === '') return 0;
  const value = String(stored);
  const found = options.findIndex((o) => o.key === value || o.letter.toLowerCase() === value.toLowerCase());
  return found >= 0 ? found : 0;
}

/**
 * The highlighted option, derived with the question it belongs to: a highlight the candidate
 * moved (`pick`: question key, the stored answer then, option index) holds only for that
 * question and answer; otherwise the stored answer's option, else the first.
 */
export function derivedHighlight(pick, questionKey, stored, options) {
  if (pick && pick.question === questionKey && pick.stored === stored) return pick.index;
  return highlightFor(options, stored);
}

function isSwallowed({ key, ctrlKey, shiftKey }) {
  if (key === 'F12') return true;
  if (!ctrlKey) return false;
  const lower = String(key).toLowerCase();
  if (shiftKey && ['i', 'j', 'c'].includes(lower)) return true;
  return !shiftKey && lower === 'u';
}

/**
 * What one key-down does in the player. `ctx`: typing (focus in a text field), isMcq,
 * options (the current question's parsed options), highlight, sheetOpen, dialogShown.
 * Answers null for a key the player leaves alone, else an action:
 * { type: 'swallow' | 'closeSheet' | 'cancelDialog' | 'toggleSheet' | 'submit' | 'prev' | 'next' }
 * or { type: 'highlight', index, select }.
 * While a dialog or the shortcuts sheet is shown, the question keys are left to it: Enter
 * and Space press its focused button, and no option changes unseen behind it.
 */
export function keyAction(event, ctx) {
  const { key, ctrlKey, metaKey, altKey, shiftKey } = event;
  if (isSwallowed(event)) return { type: 'swallow' };
  if (key === 'Escape') {
    if (ctx.sheetOpen) return { type: 'closeSheet' };
    if (ctx.dialogShown) return { type: 'cancelDialog' };
    return null;
  }
  if (!ctx.typing && !ctrlKey && !metaKey && !altKey && (key === '?' || (shiftKey && key === '/'))) return { type: 'toggleSheet' };
  if (key === 'Enter' && (ctrlKey || metaKey)) return { type: 'submit' };
  if (altKey && key === 'ArrowLeft') return { type: 'prev' };
  if (altKey && key === 'ArrowRight') return { type: 'next' };
  if (ctx.typing || ctx.dialogShown || ctx.sheetOpen || ctrlKey || metaKey || altKey) return null;
  if (key === 'ArrowLeft') return { type: 'prev' };
  if (key === 'ArrowRight') return { type: 'next' };
  const options = ctx.isMcq ? ctx.options ?? [] : [];
  if (options.length === 0) return null;
  const last = options.length - 1;
  const lower = String(key).toLowerCase();
  const at = Math.min(Math.max(ctx.highlight ?? 0, 0), last);
  if (key === 'ArrowUp' || lower === 'w' || lower === 'k') return { type: 'highlight', index: Math.max(0, at - 1), select: false };
  if (key === 'ArrowDown' || lower === 's' || lower === 'j') return { type: 'highlight', index: Math.min(last, at + 1), select: false };
  if (key === 'Home') return { type: 'highlight', index: 0, select: false };
  if (key === 'End') return { type: 'highlight', index: last, select: false };
  if (key === 'Enter' || key === ' ' || key === 'Spacebar') return { type: 'highlight', index: at, select: true };
  if (/^[1-9]$/.test(key)) {
    const index = Number(key) - 1;
    return index <= last ? { type: 'highlight', index, select: true } : null;
  }
  if (/^[a-f]$/.test(lower)) {
    const index = options.findIndex((o) => o.letter.toLowerCase() === lower || String(o.key).toLowerCase() === lower);
    return index >= 0 ? { type: 'highlight', index, select: true } : null;
  }
  return null;
}

export function isTypingTarget(element) {
  if (!element) return false;
  const tag = element.tagName;
  if (tag === 'TEXTAREA') return true;
  if (tag === 'INPUT') return true;
  return Boolean(element.isContentEditable);
}
