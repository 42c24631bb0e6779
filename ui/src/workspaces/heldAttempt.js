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

// One moment written in two forms ("…T08:00:00Z", "…T08:00:00.000Z") is the same time.
function sameTime(a, b) {
  if (String(a) === String(b)) return true;
  const x = Date.parse(a);
  const y = Date.parse(b);
  return Number.isFinite(x) && Number.isFinite(y) && x === y;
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

const ATTEMPT_VALUES = [
  ['started_at', 'start time', sameTime],
  ['completed_at', 'completion time', sameTime],
  ['tab_switch_count', 'tab switch count', sameValue],
  ['inactive_time', 'inactive time', sameValue],
  ['attempted_navigation', 'navigation attempts', (a, b) => asFlag(a) === asFlag(b)],
  ['attempted_close', 'close attempts', (a, b) => asFlag(a) === asFlag(b)],
];

// One stored answer and the copy's answer to the same question: the answer with what the copy
// adds, and the names of the values in which the copy differs.
function mergeAnswer(stored, copy) {
  const answer = { ...stored };
  const differs = [];
  let filled = false;
  const storedContent = contentOf(stored);
  const copyContent = contentOf(copy);
  if (held(copyContent)) {
    if (!held(storedContent)) {
      for (const m of CONTENT) {
        if (held(copy[m]) && !held(stored[m])) answer[m] = copy[m];
      }
      filled = true;
    } else if (!sameValue(storedContent, copyContent)) {
      differs.push('the answer');
    }
  }
  for (const [member, value] of Object.entries(copy)) {
    // "pending" is the status of an answer nobody marked: the copy says nothing by it, and a
    // stored "pending" is no mark the copy would take away.
    if (member === 'question_id' || CONTENT.includes(member) || !held(value)) continue;
    if (member === 'marking_status' && value === 'pending') continue;
    const mine = stored[member];
    if (!held(mine) || (member === 'marking_status' && mine === 'pending')) {
      answer[member] = value;
      filled = true;
    } else if (!sameValue(mine, value)) {
      differs.push(MEMBER_NAMES[member] ?? member);
    }
  }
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
      answers.push(c);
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
 * Answers { record, differs }: `record` is the stored attempt with what the copy adds, to be
 * saved, or null when nothing is to be written; `differs` names what the copy holds otherwise.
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
  if (!held(stored.completed_at) && (filled || differs.length > 0)) {
    return { record: null, differs: ['it is still running on this terminal', ...differs] };
  }
  return { record: filled ? record : null, differs };
}
