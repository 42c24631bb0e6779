// Bringing attempts made elsewhere onto this terminal: the server fetch and
// the results-file import shared by both staff workspaces.
import { errorText } from '../frame/errorText.js';
import { readAttemptRecords } from '../frame/attempts.js';
import { oneAtATime } from '../grading/gradingStore.js';
import { mergeHeldAttempt, sameTime, timeKey } from './heldAttempt.js';

export const FETCH_ATTEMPTS_TIMEOUT_MS = 60000;

const given = (value) => value !== undefined && value !== null;
const usable = (value) => given(value) && value !== false && value !== 0 && value !== '';
const firstUsable = (...values) => values.find(usable);

function behaviourValue(record, name, fallback) {
  if (given(record.behavior?.[name])) return record.behavior[name];
  if (given(record[name])) return record[name];
  return fallback;
}

function behaviour(record) {
  return {
    tab_switch_count: behaviourValue(record, 'tab_switch_count', 0),
    inactive_time: behaviourValue(record, 'inactive_time', 0),
    attempted_navigation: behaviourValue(record, 'attempted_navigation', false),
    attempted_close: behaviourValue(record, 'attempted_close', false),
  };
}

function serverAnswers(sa, component) {
  if (given(sa.answers)) return sa.answers;
  if (!given(sa.responses)) return [];
  return sa.responses.map((r) => ({
    question_id: r.question_id,
    // A chosen option of 0 or false is still a choice: only a missing one makes an essay.
    type: firstUsable(sa.type, sa.component_type) ?? (given(r.selected_option) && r.selected_option !== '' ? 'mcq' : 'essay'),
    selected_option: given(r.selected_option) ? r.selected_option : component === 'mcq' ? r.response : undefined,
    written_text: given(r.written_text) ? r.written_text : component === 'essay' ? r.response : undefined,
    response: r.response,
    score: r.score,
    feedback: r.feedback,
  }));
}

function completeAnswer(a, component) {
  const type = usable(a.type) ? a.type : component;
  let writtenText = firstUsable(a.written_text, a.response, a.user_answer, a.answer);
  if (writtenText === undefined && type === 'essay') writtenText = a.response;
  return {
    ...a,
    type,
    written_text: writtenText,
    response: firstUsable(a.response, a.written_text, a.user_answer),
  };
}

/**
 * One attempt of the server's fetch answer in the stored form. It counts as
 * uploaded unless the server says otherwise, so it is never queued again.
 * `keepExported` false leaves `is_exported` out (the invigilator's form).
 */
export function mapServerAttempt(sa, now, { keepExported = true } = {}) {
  const component = firstUsable(sa.component_type, sa.type) ?? 'mcq';
  const answers = serverAnswers(sa, component).map((a) => completeAnswer(a, component));
  return {
    student_id: sa.student_id,
    exam_id: firstUsable(sa.exam_id, sa.assessment_id),
    attempt_number: sa.attempt_number,
    attempt_uuid: sa.attempt_uuid,
    component_type: component,
    type: component,
    started_at: given(sa.started_at) ? sa.started_at : now.toISOString(),
    completed_at: sa.completed_at,
    answers,
    is_synced: given(sa.is_synced) ? sa.is_synced : true,
    is_exported: keepExported ? (given(sa.is_exported) ? sa.is_exported : false) : undefined,
    ...behaviour(sa),
  };
}

/**
 * One element of a results file in the stored form. Reads both the file the
 * terminal writes itself (`assessment_id`, `type`, `responses`, `behavior`)
 * and files of stored attempts; both workspaces import through it.
 */
export function mapResultsFileAttempt(e, now) {
  const type = e.type;
  let answers = [];
  if (given(e.answers)) answers = e.answers;
  else if (given(e.responses)) {
    answers = e.responses.map((r) => ({
      question_id: r.question_id,
      type,
      selected_option: type === 'mcq' ? r.response : undefined,
      written_text: type === 'essay' ? r.response : undefined,
      score: r.score,
      feedback: r.feedback,
    }));
  }
  const record = {
    student_id: e.student_id,
    exam_id: [e.exam_id, e.assessment_id].find((v) => given(v) && v !== 0 && v !== ''),
    attempt_number: e.attempt_number,
    attempt_uuid: e.attempt_uuid,
    component_type: [e.component_type, e.type].find((v) => given(v) && v !== '') ?? 'mcq',
    started_at: given(e.started_at) ? e.started_at : now.toISOString(),
    completed_at: e.completed_at,
    answers,
    is_synced: given(e.is_synced) ? e.is_synced : false,
    // An attempt already carried off on USB must not be queued for upload again.
    is_exported: e.is_exported === true ? true : undefined,
    ...behaviour(e),
  };
  return record;
}

const blank = (value) => !given(value) || String(value).trim() === '';
// A member of a row is JSON from outside: an object or a list where a number or a text belongs
// is no attempt's value, and one such as {"toString": 1} makes every conversion to text throw.
const plain = (value) => value === null || typeof value !== 'object';
// A value as the report's texts may show it: only a plain one.
const shown = (value) => (plain(value) ? value : undefined);

const NOT_PLAIN = [
  ['student_id', 'Its candidate is not a number or text'],
  ['exam_id', 'Its exam is not a number or text'],
  ['attempt_number', 'Its attempt number is not a number'],
  ['attempt_uuid', 'Its attempt identifier is not a text'],
  ['component_type', 'Its component is not a text'],
  ['started_at', 'Its start time is not a time'],
];

// Why a mapped row is not a plain record, or undefined. `start` is the start it carries. Its
// answers are a list (or the text of a damaged script) of answers to questions, each answer's
// question and type looked up by their text.
function notPlainRow(record, start) {
  const member = NOT_PLAIN.find(([name]) => !plain(record[name]) || (name === 'started_at' && !plain(start)));
  if (member) return `${member[1]}; it is not stored.`;
  // The store lower-cases a component by rules of its own beyond plain letters: a key the page
  // made otherwise would miss the attempt held under it, and the save land on it unseen.
  if (/[^\x00-\x7f]/.test(String(record.component_type ?? ''))) return 'Its component is not written in plain letters; it is not stored.';
  const { answers } = record;
  if (!plain(answers) && !Array.isArray(answers)) return 'Its answers are not a list; it is not stored.';
  if (!Array.isArray(answers)) return undefined;
  if (answers.some((a) => !a || typeof a !== 'object' || Array.isArray(a) || !given(a.question_id))) {
    return 'Its answers hold an entry that is not an answer to a question; it is not stored.';
  }
  if (answers.some((a) => !(plain(a.question_id) && plain(a.type)))) {
    return 'Its answers hold a question or answer type that is not a number or text; it is not stored.';
  }
  return undefined;
}
const componentOf = (r) => String(r.component_type ?? 'mcq').toLowerCase();
const halfOf = (r) => `${r.student_id}|${r.exam_id}|${componentOf(r)}`;
const keyOf = (r) => `${r.student_id}|${r.exam_id}|${r.attempt_number}|${componentOf(r)}`;

export const UNREADABLE_STORE = 'The attempts stored on this terminal could not be read, so nothing was stored';

// The attempts this terminal holds, to tell a row it has already from a new one. Without them a
// row of a held attempt would be saved over it unseen, so a list that cannot be read stops the run.
async function storedIndex(invoke) {
  let list;
  try {
    list = await readAttemptRecords(invoke);
  } catch (error) {
    throw new Error(`${UNREADABLE_STORE}: ${errorText(error, 'no reason given')}`);
  }
  if (!Array.isArray(list)) throw new Error(`${UNREADABLE_STORE}: the store answered no list.`);
  const index = { byKey: new Map(), byUuid: new Map(), byHalf: new Map() };
  for (const a of list) note(index, a);
  return index;
}

// A candidate's attempts of one exam half, kept with what the rows ask of them: how many, which
// are running, which began at a time, the highest number, how many the store numbered in this
// run. A run of thousands of rows asks this of every row without a number, so it is looked up,
// never searched for.
function halfEntry(index, record) {
  const half = halfOf(record);
  if (!index.byHalf.has(half)) index.byHalf.set(half, { count: 0, top: 0, running: new Set(), byStart: new Map(), guessed: 0 });
  return index.byHalf.get(half);
}

function note(index, a) {
  const key = keyOf(a);
  const before = index.byKey.get(key);
  index.byKey.set(key, a);
  if (!blank(a.attempt_uuid)) index.byUuid.set(a.attempt_uuid, a);
  const half = halfEntry(index, a);
  if (before) half.byStart.get(timeKey(before.started_at))?.delete(key);
  else half.count += 1;
  const start = timeKey(a.started_at);
  if (!half.byStart.has(start)) half.byStart.set(start, new Set());
  half.byStart.get(start).add(key);
  if (given(a.completed_at)) half.running.delete(key);
  else half.running.add(key);
  half.top = Math.max(half.top, Number(a.attempt_number) || 0);
}

// The stored attempt a row is a copy of: the one under the same key, or, for a row without its
// number, the one with its identifier, else the candidate's attempt of that exam half begun at the
// row's start (the store would otherwise take the next number and keep the attempt twice).
function storedTwin(index, record, start) {
  if (Number(record.attempt_number) > 0) return index.byKey.get(keyOf(record));
  if (!blank(record.attempt_uuid)) return index.byUuid.get(record.attempt_uuid);
  const begun = begunAt(index, record, start);
  return begun.length === 1 ? begun[0] : undefined;
}

const begunAt = (index, record, start) => (given(start)
  ? [...(halfEntry(index, record).byStart.get(timeKey(start)) ?? [])].map((key) => index.byKey.get(key)) : []);

// A row with no number, identifier or start cannot be told from the candidate's attempts of that
// exam half here: stored, it would be one more attempt at every import, and be sent again.
// Nor can one whose start fits more than one of them.
function unknowable(index, record, start) {
  if (Number(record.attempt_number) > 0 || !blank(record.attempt_uuid)) return false;
  if (given(start)) return begunAt(index, record, start).length > 1;
  return halfEntry(index, record).count > 0;
}

const secondCopy = (record, held) => `The attempt ${record.attempt_uuid} is already on this terminal as attempt `
  + `${held.attempt_number} (${componentOf(held)}) of candidate ${held.student_id} on exam ${held.exam_id}; it is not stored a second time.`;

// An identifier names one attempt: a row carrying one that this terminal holds under another
// key (another number, candidate, exam or half) is a second copy of that attempt, and the
// store, keyed by number, would keep it beside the first.
function heldUnderOtherKey(index, record) {
  if (blank(record.attempt_uuid)) return undefined;
  if (index.byKey.get(keyOf(record))?.attempt_uuid === record.attempt_uuid) return undefined;
  const held = index.byUuid.get(record.attempt_uuid);
  return held && keyOf(held) !== keyOf(record) ? held : undefined;
}

// Rows the store numbered in this run: noted under the number it gives when the list shows all
// it holds, and found again by their identifier or start on the second reading.
const guessed = new WeakSet();

// Saves a new row and answers it as noted. One without a number is numbered by the store (the
// next of its candidate's exam half, past any it holds), unless the candidate is writing an
// attempt of that half, which the store would continue with it: then the row takes the next
// number here.
async function saveNew(invoke, index, record) {
  const half = halfEntry(index, record);
  const numbered = Number(record.attempt_number) > 0;
  if (!numbered && half.running.size > 0) record.attempt_number = half.top + 1;
  await invoke('db_save_attempt', { attemptJson: JSON.stringify(record) });
  if (Number(record.attempt_number) > 0) return record;
  const noted = { ...record, attempt_number: half.top + 1 };
  guessed.add(noted);
  half.guessed += 1;
  return noted;
}

// The values a row really carries, before its mapping put in defaults for a new attempt.
// The behaviour block holds the four behaviour values only: the start is the row's own, the one a
// new attempt is stored with.
const BEHAVIOUR = new Set(['tab_switch_count', 'inactive_time', 'attempted_navigation', 'attempted_close']);
const carriedBy = (source) => (name) => (BEHAVIOUR.has(name) && given(source.behavior?.[name]) ? source.behavior[name] : source[name]);

// How a row of a held attempt ended, once compared (and, where it filled something in, saved).
function countHeld(outcome, merged, named) {
  if (merged.record && (merged.record.is_synced || merged.record.is_exported)) outcome.local += 1;
  if (merged.differs.length > 0 || merged.running) {
    outcome.kept.push({ ...named, differs: merged.differs, filled: Boolean(merged.record), running: Boolean(merged.running) });
  } else if (merged.record) outcome.filled += 1;
  else outcome.unchanged += 1;
}

/**
 * Saves each row on its own: a row the store refuses is set aside with the store's reason and
 * the next one is tried, so one bad row never keeps the others out. A row of an attempt this
 * terminal holds only fills in what the stored one lacks; where it differs, the stored attempt
 * stays as it is and the row is named. A row that changes nothing writes nothing.
 * `rows`: [{ source, map(now), row? }] where `source` is the element as it came and `row` its
 * place in the file (the row's own place in the list when not given).
 * Answers { added, filled, unchanged, kept: [row … differs, filled, running], refused: [row … reason],
 * local (attempts already uploaded or exported that something was filled into) },
 * each row as { row, student_id, exam_id, attempt_number, component_type }. Rejects, storing
 * nothing, when the stored attempts cannot be read.
 */
export function storeAttempts(invoke, rows, now) {
  return oneAtATime(() => storeEachRow(invoke, rows, now));
}

// The stored list is read at most twice, whatever the size of the run. The rows are told apart on
// the first list, kept with every save and fill of the run, so a copy further on is compared with
// what the rows before it stored, and a row of an attempt taken away meanwhile (a reset) is never
// taken for a new one. New rows are saved as they come. What rows fill into held attempts is
// written last, all together, each into the attempt as a second reading of the list has it: a
// save from elsewhere (another window of the page) until then stays, and an attempt taken away or
// put in another's place until then is left alone. So are rows that a number the store gave in
// this run could decide: they are told apart on that second reading. The run's own saves take
// turns with this page's grading saves.
async function storeEachRow(invoke, rows, now) {
  const index = await storedIndex(invoke);
  // Each attempt as stored, before what the run means to fill in: the one a fill is for.
  const stored = new Map(index.byKey);
  const outcome = { added: 0, filled: 0, unchanged: 0, kept: [], refused: [], local: 0 };
  const later = [];
  const filling = new Set();
  // What rows left for the second reading carry (identifiers, and starts by exam half), and the
  // identifiers planned fills give held attempts, by the key of the attempt they go into.
  const waiting = { uuids: new Map(), starts: new Set(), halves: new Set() };
  // Set once a fill is planned into an attempt whose identifier the list does not show (the store
  // gave it one when it was stored, or keeps one for it): a later row may carry that identifier,
  // known only on the second reading. Rows that carry one the list does not hold wait for it.
  let unnamed = false;
  const listed = new Set(index.byUuid.keys());
  const wait = (step) => {
    later.push(step);
    waiting.halves.add(halfOf(step.record));
    if (!blank(step.record.attempt_uuid)) waiting.uuids.set(step.record.attempt_uuid, null);
    waiting.starts.add(startOf(step.record, step.record.started_at));
  };
  for (const [at, { source, map, row }] of rows.entries()) {
    const named = (record) => ({
      row: row ?? at + 1,
      student_id: shown(record?.student_id),
      exam_id: shown(record?.exam_id ?? record?.assessment_id),
      attempt_number: shown(record?.attempt_number),
      component_type: shown(record?.component_type ?? record?.type),
    });
    const refuse = (reason, record = source) => outcome.refused.push({ ...named(record), reason });
    let record = null;
    try {
      if (source && typeof source === 'object' && !Array.isArray(source)) record = map(now());
    } catch {
      // falls through to the refusal below
    }
    if (!record) {
      refuse('Not an attempt record.');
      continue;
    }
    const start = carriedBy(source)('started_at');
    const notPlain = notPlainRow(record, start);
    if (notPlain) {
      refuse(notPlain, record);
      continue;
    }
    const step = { record, start, carried: carriedBy(source), named: named(record), refuse: (reason) => refuse(reason, record) };
    // A row that could be a copy of one left for the second reading, or that could carry the
    // identifier a fill gives, is told apart after it, on that reading.
    if (waitsFor(waiting, record, start)
      || (unnamed && !blank(record.attempt_uuid) && !listed.has(record.attempt_uuid))) {
      wait(step);
      continue;
    }
    // A number the store gave a row of this half in this run is known on the second reading only:
    // a row it could match, or that the page would number beside it, is told apart then.
    const half = halfEntry(index, record);
    const numbered = Number(record.attempt_number) > 0;
    if (half.guessed > 0 && numbered && (!index.byKey.has(keyOf(record)) || guessed.has(stored.get(keyOf(record))))) {
      wait(step);
      continue;
    }
    const decision = decide(index, record, start);
    if (decision.refused) {
      step.refuse(decision.refused);
      continue;
    }
    const { twin } = decision;
    // A new row is stored after the rows of its exam half left for the second reading, as it
    // comes after them: saved now, it could take the number one of them names.
    if (!twin && (waiting.halves.has(halfOf(record)) || (half.guessed > 0 && half.running.size > 0))) {
      wait(step);
      continue;
    }
    if (twin) {
      if (!numbered) record.attempt_number = twin.attempt_number;
      let merged;
      try {
        merged = mergeHeldAttempt(twin, record, step.carried);
      } catch (error) {
        // A value too deep to compare.
        step.refuse(errorText(error, 'Refused without a reason.'));
        continue;
      }
      // A copy of an attempt that an earlier row fills in is settled with that fill, when it is
      // written: should the fill be refused, this copy may still bring what it holds.
      if (merged.record) {
        note(index, merged.record);
        // The identifier a fill gives an attempt that has none is held once the fill is written.
        if (blank(twin.attempt_uuid) && !blank(merged.record.attempt_uuid)) {
          index.byUuid.delete(merged.record.attempt_uuid);
          waiting.uuids.set(merged.record.attempt_uuid, keyOf(twin));
        } else if (blank(twin.attempt_uuid)) unnamed = true;
      }
      if (merged.record || filling.has(keyOf(twin))) {
        filling.add(keyOf(twin));
        later.push({ ...step, key: keyOf(twin), base: stored.get(keyOf(twin)) });
      } else countHeld(outcome, merged, step.named);
      continue;
    }
    let saved;
    try {
      saved = await saveNew(invoke, index, record);
    } catch (error) {
      step.refuse(errorText(error, 'Refused without a reason.'));
      continue;
    }
    outcome.added += 1;
    note(index, saved);
    stored.set(keyOf(saved), saved);
  }
  await settleLater(invoke, later, stored, outcome);
  return outcome;
}

const startOf = (record, start) => `${halfOf(record)}|${timeKey(start)}`;

// Whether a row waits for the rows left for the second reading: it carries an identifier one of
// them carries, or that a fill gives another attempt than the one its own number names; or, with
// neither number nor identifier, it began when one of them of its exam half did.
function waitsFor(waiting, record, start) {
  const numbered = Number(record.attempt_number) > 0;
  if (!blank(record.attempt_uuid)) {
    return waiting.uuids.has(record.attempt_uuid) && !(numbered && waiting.uuids.get(record.attempt_uuid) === keyOf(record));
  }
  return !numbered && given(start) && waiting.starts.has(startOf(record, start));
}

// Whether a row is refused, or a copy of which stored attempt, on a list.
function decide(index, record, start) {
  if (unknowable(index, record, start)) {
    return {
      refused: given(start)
        ? 'It has no attempt number or identifier, and its start time fits more than one attempt of this candidate '
          + 'on this terminal, so it cannot be told which; it is not stored.'
        : 'It has no attempt number, identifier or start time, so it cannot be told apart from the attempts '
          + 'this candidate already has on this terminal; it is not stored.',
    };
  }
  const twin = storedTwin(index, record, start);
  const numbered = Number(record.attempt_number) > 0;
  const held = heldUnderOtherKey(index, numbered || !twin ? record : { ...record, attempt_number: twin.attempt_number });
  if (held) return { refused: secondCopy(record, held) };
  return { twin };
}

// The attempt found at a key on the second reading is the one the row was compared with: the same
// identifier where that one had one (the store gives one to a row saved without), the same start.
const sameAttempt = (found, twin) => (blank(twin.attempt_uuid) || found.attempt_uuid === twin.attempt_uuid)
  && sameTime(found.started_at, twin.started_at);

// A row the store numbered in this run, as the second reading lists it: by its identifier, else
// as the one attempt of its half begun at its start whose identifier no other attempt the run
// knows of carries (the store gave it one).
function foundAgain(current, row, known) {
  if (!blank(row.attempt_uuid)) {
    const found = current.byUuid.get(row.attempt_uuid);
    return found && halfOf(found) === halfOf(row) ? found : undefined;
  }
  const begun = begunAt(current, row, row.started_at).filter((a) => !known.has(a.attempt_uuid));
  return begun.length === 1 ? begun[0] : undefined;
}

// After the second reading: what rows fill into held attempts, and the rows left to tell apart
// there, in the order of the rows, one save after the other. A list that cannot be read again
// refuses them all.
async function settleLater(invoke, later, stored, outcome) {
  if (later.length === 0) return;
  let current;
  try {
    current = await storedIndex(invoke);
  } catch (error) {
    for (const step of later) step.refuse(errorText(error, 'Refused without a reason.'));
    return;
  }
  // Where the rows the store numbered are, found before this writing adds any beside them.
  const known = new Set([...stored.values()].map((a) => a.attempt_uuid).filter((u) => !blank(u)));
  const numberedAt = new Map();
  for (const { base } of later) {
    if (base && guessed.has(base) && !numberedAt.has(base)) {
      const found = foundAgain(current, base, known);
      numberedAt.set(base, found ? keyOf(found) : null);
    }
  }
  const save = async (step, record) => {
    try {
      await invoke('db_save_attempt', { attemptJson: JSON.stringify(record) });
    } catch (error) {
      step.refuse(errorText(error, 'Refused without a reason.'));
      return false;
    }
    note(current, record);
    return true;
  };
  const fillInto = async (step, into) => {
    let merged;
    try {
      merged = mergeHeldAttempt(into, step.record, step.carried);
    } catch (error) {
      step.refuse(errorText(error, 'Refused without a reason.'));
      return;
    }
    if (!merged.record || await save(step, merged.record)) countHeld(outcome, merged, step.named);
  };
  for (const step of later) {
    if (step.key === undefined) {
      // A row told apart only now.
      const decision = decide(current, step.record, step.start);
      if (decision.refused) step.refuse(decision.refused);
      else if (decision.twin) {
        if (!(Number(step.record.attempt_number) > 0)) step.record.attempt_number = decision.twin.attempt_number;
        await fillInto(step, decision.twin);
      } else {
        try {
          note(current, await saveNew(invoke, current, step.record));
          outcome.added += 1;
        } catch (error) {
          step.refuse(errorText(error, 'Refused without a reason.'));
        }
      }
      continue;
    }
    const at = guessed.has(step.base) ? numberedAt.get(step.base) : step.key;
    const into = at === null ? undefined : current.byKey.get(at);
    if (!into) step.refuse('The attempt is no longer stored on this terminal; nothing was filled in.');
    else if (!sameAttempt(into, step.base)) {
      step.refuse('Another attempt has been stored in its place on this terminal since the list was read; nothing was filled in.');
    } else await fillInto(step, into);
  }
}

// A candidate or exam by id, from the school's list or from a map of it by id (see byId).
const findById = (list, id) => (list instanceof Map ? list.get(String(id)) : (list ?? []).find((x) => String(x.id) === String(id)));

// The school's candidates or exams by id: a report can name thousands of rows.
function byId(list) {
  const map = new Map();
  for (const x of Array.isArray(list) ? list : []) if (x && !map.has(String(x.id))) map.set(String(x.id), x);
  return map;
}

function studentLabel(students, id) {
  if (blank(id)) return 'Unknown candidate';
  const s = findById(students, id);
  const name = s ? [s.first_name, s.last_name].filter((part) => !blank(part)).join(' ') : '';
  return name === '' ? `Candidate ${id}` : `${name} (candidate ${id})`;
}

function examLabel(exams, id) {
  if (blank(id)) return 'unknown exam';
  const exam = findById(exams, id);
  return blank(exam?.title) ? `exam ${id}` : `${exam.title} (exam ${id})`;
}

// Where a row was and whose attempt it is: "Row 2: Ben Eze (candidate 2), Mathematics (exam 100), attempt 1 (mcq)".
function rowLabel(row, { students, exams } = {}) {
  const number = Number(row.attempt_number) > 0 ? `attempt ${row.attempt_number}` : 'attempt without a number';
  const component = blank(row.component_type) ? '' : ` (${String(row.component_type).toLowerCase()})`;
  return `Row ${row.row}: ${studentLabel(students, row.student_id)}, ${examLabel(exams, row.exam_id)}, ${number}${component}`;
}

/** One refused row as staff read it: where it was, whose attempt, which exam, and why. */
export function refusedRowText(refusal, names = {}) {
  return `${rowLabel(refusal, names)}: ${refusal.reason}`;
}

/** One row of a held attempt that holds something else than this terminal, and what. */
export function keptRowText(kept, names = {}) {
  const where = kept.running ? ', where the candidate is still writing it' : '';
  const what = kept.differs.length > 0 ? `; this copy differs in ${kept.differs.join('; ')}` : '';
  const lacked = kept.filled ? ' What this terminal lacked was filled in from it.' : '';
  return `${rowLabel(kept, names)}: kept as on this terminal${where}${what}.${lacked}`;
}

/**
 * What staff are told after a transfer. Nothing refused and nothing kept: a notice, the success
 * text counting only attempts new to this terminal. Otherwise a report with the counts and every
 * such row, too long for a notice.
 */
export function transferSummary(outcome, success, names = {}) {
  const refused = outcome.refused.length;
  const kept = outcome.kept.length;
  const held = [
    ...(outcome.filled > 0 ? [`Already on this terminal, filled in from this copy: ${outcome.filled}.`] : []),
    ...(outcome.unchanged > 0 ? [`Already on this terminal and unchanged: ${outcome.unchanged}.`] : []),
    ...(outcome.local > 0 ? [`Already uploaded or exported, so what was filled in is kept on this terminal only and is not sent again: ${outcome.local}.`] : []),
  ];
  if (refused === 0 && kept === 0) return { notice: [success(outcome.added), ...held].join(' ') };
  const counts = [
    `Attempts stored: ${outcome.added}.`,
    ...held,
    ...(kept > 0 ? [`Kept as on this terminal: ${kept}.`] : []),
    ...(refused > 0 ? [`Refused: ${refused}.`] : []),
  ];
  const nothing = outcome.added + outcome.filled + outcome.kept.filter((k) => k.filled).length === 0;
  let heading = { icon: 'warning', title: 'Some attempts were kept as on this terminal' };
  if (refused > 0) heading = nothing ? { icon: 'error', title: 'No attempts were stored' } : { icon: 'warning', title: 'Some attempts were refused' };
  const lookup = { students: byId(names.students), exams: byId(names.exams) };
  const rows = [
    ...outcome.refused.map((r) => [r.row, refusedRowText(r, lookup)]),
    ...outcome.kept.map((k) => [k.row, keptRowText(k, lookup)]),
  ].sort((a, b) => a[0] - b[0]);
  return { report: { ...heading, message: counts.join(' '), items: rows.map(([, text]) => text) } };
}

function tell(ctx, summary) {
  if (summary.notice) ctx.notify('success', summary.notice);
  else ctx.report(summary.report);
}

/**
 * ctx: { isOnline, userToken, baseUrl, fetch, invoke, refreshAttempts?, notify(kind, text),
 *        report({ icon, title, message, items }), now(), keepExported, students?, exams? }
 */
export async function fetchCloudAttempts(ctx) {
  if (!ctx.isOnline) {
    ctx.notify('warning', 'Internet connection required to fetch attempts from server.');
    return;
  }
  if (!ctx.userToken) {
    ctx.notify('error', 'Authorization session expired. Please sign in again.');
    return;
  }
  ctx.setFetching?.(true);
  try {
    const response = await ctx.fetch(`${ctx.baseUrl}/api/cbt/fetch-attempts`, {
      method: 'GET',
      headers: { Accept: 'application/json', Authorization: `Bearer ${ctx.userToken}` },
      signal: AbortSignal.timeout(ctx.timeoutMs ?? FETCH_ATTEMPTS_TIMEOUT_MS),
    });
    const body = await response.json();
    if (body && body.success && Array.isArray(body.attempts)) {
      const keepExported = ctx.keepExported !== false;
      const rows = body.attempts.map((sa) => ({ source: sa, map: (now) => mapServerAttempt(sa, now, { keepExported }) }));
      const outcome = await storeAttempts(ctx.invoke, rows, ctx.now);
      if (ctx.refreshAttempts) await ctx.refreshAttempts();
      tell(ctx, transferSummary(outcome, (n) => `Successfully fetched and merged ${n} student attempts.`, ctx));
    } else {
      ctx.notify('error', body?.message || 'Failed to fetch student attempts from server.');
    }
  } catch (error) {
    ctx.notify('error', errorText(error, 'Failed to connect to central service to fetch attempts.'));
  } finally {
    ctx.setFetching?.(false);
  }
}

// The results file writes an attempt as one entry per component its answers belong to (an MCQ
// half can hold an essay answer marked on its exam's theory tab). Entries of one attempt (one
// number and own component and identifier, each of another type) are read as one row; copies of
// one entry stay rows of their own. Files written before entries named their attempt's own
// component join entries by identifier, the first entry's type standing for the attempt's.
export function resultsFileRows(entries) {
  const rows = [];
  const byAttempt = new Map();
  entries.forEach((entry, at) => {
    let key = null;
    try {
      const probe = entry && typeof entry === 'object' && !Array.isArray(entry) ? mapResultsFileAttempt(entry, new Date(0)) : null;
      if (probe && !notPlainRow(probe, probe.started_at) && plain(entry.type) && Number(probe.attempt_number) > 0 && Array.isArray(probe.answers)) {
        if (!blank(entry.component_type)) key = `${keyOf(probe)}|${probe.attempt_uuid ?? ''}`;
        else if (!blank(probe.attempt_uuid)) key = `${probe.student_id}|${probe.exam_id}|${probe.attempt_number}|*|${probe.attempt_uuid}`;
      }
    } catch {
      key = null;
    }
    const group = key === null ? undefined : byAttempt.get(key);
    if (group && !group.parts.some((p) => String(p.type) === String(entry.type))) {
      group.parts.push(entry);
      return;
    }
    const parts = [entry];
    const row = {
      source: entry,
      row: at + 1,
      map: (now) => {
        const records = parts.map((p) => mapResultsFileAttempt(p, now));
        return records.length === 1 ? records[0] : { ...records[0], answers: records.flatMap((r) => r.answers) };
      },
      parts,
    };
    if (key !== null) byAttempt.set(key, row);
    rows.push(row);
  });
  return rows.map(({ parts: _parts, ...row }) => row);
}

export const IMPORT_TEXTS = {
  admin: {
    success: (n) => `Imported ${n} student attempts successfully!`,
    failure: 'Failed to parse results file.',
  },
  teacher: {
    success: (n) => `Successfully imported and merged ${n} attempts from backup file.`,
    failure: 'Failed to parse and import results file.',
  },
};

/**
 * ctx: { invoke, refreshAttempts?, notify, report, now(), texts, setImporting?, clearInput?, students?, exams? }
 * `file` is the first chosen file (anything with an async text()).
 */
export async function importResultsFile(ctx, file) {
  if (!file) return;
  ctx.setImporting?.(true);
  try {
    let parsed;
    try {
      parsed = JSON.parse(await file.text());
    } catch {
      ctx.notify('error', ctx.texts.failure);
      return;
    }
    if (!parsed || !Array.isArray(parsed.attempts)) {
      ctx.notify('error', "Invalid results file format. Could not find 'attempts' list.");
      return;
    }
    const rows = resultsFileRows(parsed.attempts);
    const outcome = await storeAttempts(ctx.invoke, rows, ctx.now);
    if (ctx.refreshAttempts) await ctx.refreshAttempts();
    tell(ctx, transferSummary(outcome, ctx.texts.success, ctx));
  } catch (error) {
    ctx.notify('error', errorText(error, ctx.texts.failure));
  } finally {
    ctx.setImporting?.(false);
    ctx.clearInput?.();
  }
}

/**
 * The exam's questions from the question commands, each list falling back to
 * the stored school data when the command fails or answers nothing usable.
 */
export async function loadExamQuestions(invoke, exam, mcqQuestionsList, essayQuestionsList) {
  async function load(command, cached) {
    try {
      const answer = await invoke(command, { examId: exam.id });
      const list = typeof answer === 'string' && answer !== '' ? JSON.parse(answer) : answer;
      if (Array.isArray(list)) return list;
    } catch {
      // falls back to the stored lists below
    }
    return (cached ?? []).filter((q) => q.assessment_id === exam.id);
  }
  const mcq = await load('db_get_mcq_questions', mcqQuestionsList);
  const essay = await load('db_get_essay_questions', essayQuestionsList);
  return { mcq, essay };
}
