// A copy of an attempt this terminal already holds (a row of a results file, the server's copy
// from Fetch Cloud) against the stored attempt. The stored one is what staff marked, reviewed
// and may not have sent yet: the copy may fill in what it lacks (a mark made elsewhere on a script
// never marked here), but no stored value gives way to an absent, empty or different one, and
// the upload and export flags are never the copy's to say.
import { unreadableAnswersText } from '../frame/attempts.js';

// A value counts as held when it is there and not empty: a copy's null, absent or empty member
// says nothing, and a stored one lacks the value.
const held = (value) => value !== undefined && value !== null && value !== '';

const numeric = (value) => (typeof value === 'number' && Number.isFinite(value))
  || (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value)));

// JSON with the members of every object in one order, so that the same value written by
// another program compares as the same.
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value && typeof value === 'object') {
    return `{${Object.keys(value).sort().filter((k) => value[k] !== undefined)
      .map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}

// A mark of 2 written as "2" or 2.0 is the same mark.
export function sameValue(a, b) {
  if (numeric(a) && numeric(b)) return Number(a) === Number(b);
  return canonical(a) === canonical(b);
}

// A time without a zone is UTC, as servers write it ("2026-02-01 08:40:00"); one moment written in
// two forms ("…T08:00:00Z", "…T08:00:00.000Z") is the same time.
function instant(value) {
  const text = String(value).trim().replace(' ', 'T');
  return Date.parse(/(?:Z|[+-]\d\d:?\d\d)$/i.test(text) || !text.includes('T') ? text : `${text}Z`);
}
export function sameTime(a, b) {
  if (String(a) === String(b)) return true;
  const x = instant(a);
  const y = instant(b);
  return Number.isFinite(x) && Number.isFinite(y) && x === y;
}
// What sameTime compares, as one value: two times are the same exactly when their keys are.
export function timeKey(value) {
  const at = instant(value);
  return Number.isFinite(at) ? `at ${at}` : `text ${String(value)}`;
}

const asFlag = (value) => value === true || value === 'true' || Number(value) === 1;

// What the candidate gave, under any of the names the stores and servers use for it. It is one
// value: a copy that writes a chosen option also as its `response` adds nothing.
const CONTENT = ['selected_option', 'written_text', 'writtenText', 'response', 'user_answer', 'answer'];
const CONTENT_ORDER = {
  mcq: ['selected_option', 'response', 'answer', 'user_answer', 'written_text', 'writtenText'],
  essay: ['written_text', 'writtenText', 'response', 'user_answer', 'answer', 'selected_option'],
};
const contentOf = (answer) => (CONTENT_ORDER[answer?.type] ?? CONTENT).map((m) => answer?.[m]).find(held);

// A mark and a suggestion each come whole: the mark of one terminal never goes with the feedback
// or status of another. A person's mark is typed or an accepted suggestion; "pending" and
// "ai_marked" are the statuses of answers nobody marked yet.
const MARK = ['score', 'admin_score', 'feedback', 'admin_feedback'];
const SUGGESTION = ['ai_score', 'ai_feedback', 'ai_reasoning'];
const HAND = ['admin_overridden', 'admin_reviewed'];
const holdsMark = (a) => held(a.score) || held(a.admin_score) || HAND.includes(a.marking_status);

const MEMBER_NAMES = {
  score: 'mark',
  feedback: 'feedback',
  admin_score: 'hand mark',
  admin_feedback: 'hand feedback',
  ai_score: 'suggested mark',
  ai_feedback: 'suggestion feedback',
  ai_reasoning: 'suggestion reasons',
  marking_status: 'marking status',
  type: 'answer type',
};
const OWN_RULES = new Set(['question_id', 'type', 'marking_status', ...CONTENT, ...MARK, ...SUGGESTION]);
// A member's name as staff read it; a copy's own member names (`constructor`, `toString`) are
// never looked up among the properties every object inherits.
const memberName = (m) => (Object.hasOwn(MEMBER_NAMES, m) ? MEMBER_NAMES[m] : m);

const ATTEMPT_VALUES = [
  ['started_at', 'start time', sameTime],
  ['completed_at', 'completion time', sameTime],
  ['tab_switch_count', 'tab switch count', sameValue],
  ['inactive_time', 'inactive time', sameValue],
  ['attempted_navigation', 'navigation attempts', (a, b) => asFlag(a) === asFlag(b)],
  ['attempted_close', 'close attempts', (a, b) => asFlag(a) === asFlag(b)],
];

// The members both hold with other values, by name.
const differing = (stored, copy, members) => members
  .filter((m) => held(stored[m]) && held(copy[m]) && !sameValue(stored[m], copy[m]))
  .map(memberName);

// One stored answer and the copy's answer to the same question: the answer with what the copy
// adds, and the names of the values in which the copy differs. A copy of another answer (the
// candidate's text or choice differs) adds nothing: its marks belong to that answer. A mark or a
// suggestion is taken whole or not at all, only where this terminal holds none and nothing of it
// differs; a mark only with a person's status, so that it stays a person's mark here.
function mergeAnswer(stored, copy) {
  const storedContent = contentOf(stored);
  const copyContent = contentOf(copy);
  if (held(storedContent) && held(copyContent) && !sameValue(storedContent, copyContent)) {
    return { answer: stored, filled: false, differs: ['the answer'] };
  }
  const answer = { ...stored };
  const differs = [];
  let filled = false;
  const take = (members) => {
    for (const m of members) {
      if (held(copy[m]) && !held(stored[m])) {
        answer[m] = copy[m];
        filled = true;
      }
    }
  };
  const mine = stored.marking_status;
  const theirs = copy.marking_status;
  const marked = holdsMark(stored);
  const suggested = SUGGESTION.some((m) => held(stored[m]));

  // The text of an answer this terminal marked or had suggested while it was empty is not filled
  // in: that mark was for no text.
  if (!held(storedContent) && held(copyContent)) {
    if (marked || suggested) differs.push('the answer');
    else take(CONTENT);
  }

  const suggestionDiffers = differing(stored, copy, SUGGESTION);
  differs.push(...suggestionDiffers);
  if (!suggested && held(copy.ai_score)) take(SUGGESTION);

  let tookMark = false;
  const markDiffers = differing(stored, copy, MARK);
  if (marked || markDiffers.length > 0) differs.push(...markDiffers);
  else if (held(copy.score) || held(copy.admin_score)) {
    // An accepted suggestion other than the one waiting here is another suggestion's mark.
    if (!HAND.includes(theirs)) differs.push('mark (taken only with a person\'s marking status)');
    else if (suggestionDiffers.length === 0) {
      take(MARK);
      tookMark = true;
    }
  }

  // The status goes with what it describes: a person's mark taken brings its own, a suggestion
  // where nothing is marked "ai_marked"; a status this terminal set stays.
  if (held(theirs) && theirs !== 'pending' && !sameValue(mine, theirs)) {
    const open = !held(mine) || mine === 'pending';
    const fits = HAND.includes(theirs) ? tookMark : theirs === 'ai_marked' && open && !marked && held(answer.ai_score);
    if (fits) {
      answer.marking_status = theirs;
      filled = true;
    } else if (!open) {
      differs.push('marking status');
    }
  }

  // Any other member: filled where this terminal has none. The answer's type is the store's own.
  // `__proto__` is no member an answer can be given here.
  for (const [member, value] of Object.entries(copy)) {
    if (OWN_RULES.has(member) || member === '__proto__' || !held(value)) continue;
    const kept = Object.hasOwn(stored, member) ? stored[member] : undefined;
    if (!held(kept)) {
      answer[member] = value;
      filled = true;
    } else if (!sameValue(kept, value)) {
      differs.push(memberName(member));
    }
  }
  if (held(stored.type) && held(copy.type) && !sameValue(stored.type, copy.type)) differs.push('answer type');
  return { answer, filled, differs };
}

const questionKey = (answer) => String(answer?.question_id);
const isAnswer = (answer) => answer !== null && typeof answer === 'object' && !Array.isArray(answer);

function mergeAnswers(stored, copy) {
  const differs = [];
  if (!Array.isArray(stored)) {
    // Stored answers that cannot be read stay as they are; only their own text is the same.
    if (!(sameValue(copy, stored) || (typeof copy === 'string' && copy === unreadableAnswersText(stored)))) differs.push('its answers (the ones stored here could not be read)');
    return { answers: stored, filled: false, differs };
  }
  if (!Array.isArray(copy)) {
    if (held(copy) || stored.length > 0) differs.push(held(copy) ? 'its answers (this copy\'s could not be read)' : 'its answers (this copy holds none)');
    return { answers: stored, filled: false, differs };
  }
  if (copy.length === 0 && stored.length > 0) {
    return { answers: stored, filled: false, differs: ['its answers (this copy holds none)'] };
  }
  const answers = [...stored];
  const at = new Map();
  stored.forEach((a, i) => { if (isAnswer(a) && !at.has(questionKey(a))) at.set(questionKey(a), i); });
  const seen = new Set();
  let filled = false;
  for (const c of copy) {
    if (!isAnswer(c)) continue;
    const key = questionKey(c);
    seen.add(key);
    const i = at.get(key);
    if (i === undefined) {
      // An answer this terminal lacks comes by the same rules, into an empty one of its type: an
      // unanswered question the copy lists adds nothing.
      const one = mergeAnswer({ question_id: c.question_id, ...(held(c.type) ? { type: c.type } : {}) }, c);
      if (one.differs.length > 0) differs.push(`question ${key} (${[...new Set(one.differs)].join(', ')})`);
      if (!one.filled) continue;
      answers.push(one.answer);
      at.set(key, answers.length - 1);
      filled = true;
      continue;
    }
    const one = mergeAnswer(answers[i], c);
    answers[i] = one.answer;
    filled ||= one.filled;
    if (one.differs.length > 0) differs.push(`question ${key} (${[...new Set(one.differs)].join(', ')})`);
  }
  for (const a of stored) {
    if (isAnswer(a) && !seen.has(questionKey(a))) differs.push(`question ${questionKey(a)} (not in this copy)`);
  }
  return { answers, filled, differs };
}

/**
 * `stored`: the attempt as the store lists it. `copy`: the row mapped to the stored form.
 * `carried(name)`: the attempt-level value the row really carries (undefined when the mapping
 * only put in a default), for the start and the four behaviour values.
 * Answers { record, differs, running? }: `record` is the stored attempt with what the copy adds,
 * to be saved, or null when nothing is to be written; `differs` names what the copy holds
 * otherwise; `running` is set when the copy would change an attempt still running here.
 */
export function mergeHeldAttempt(stored, copy, carried = (name) => copy[name]) {
  const differs = [];
  // Another identifier under the same number is another attempt: none of it belongs here.
  if (held(stored.attempt_uuid) && held(copy.attempt_uuid) && stored.attempt_uuid !== copy.attempt_uuid) {
    return { record: null, differs: [`its attempt identifier (${copy.attempt_uuid})`] };
  }
  let filled = false;
  const record = { ...stored };
  if (!held(stored.attempt_uuid) && held(copy.attempt_uuid)) {
    record.attempt_uuid = copy.attempt_uuid;
    filled = true;
  }
  for (const [name, label, same] of ATTEMPT_VALUES) {
    const value = name === 'completed_at' ? copy.completed_at : carried(name);
    if (!held(value)) continue;
    if (!held(stored[name])) {
      record[name] = value;
      filled = true;
    } else if (!same(stored[name], value)) {
      differs.push(label);
    }
  }
  const answers = mergeAnswers(stored.answers, copy.answers);
  record.answers = answers.answers;
  filled ||= answers.filled;
  differs.push(...answers.differs);
  // A running attempt is its candidate's: what the player saves is all it takes.
  if (!held(stored.completed_at) && (filled || differs.length > 0)) return { record: null, differs, running: true };
  return { record: filled ? record : null, differs };
}
