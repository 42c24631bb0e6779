// The exam rules the staff views need: availability, schedule window, attempt
// limit, option parsing and answer matching, multiple-choice selection.
// Pure functions; the current time is an argument.

export const OPTION_LETTERS = ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function normalizeAnswerText(value) {
  if (value === null || value === undefined) return '';
  return String(value)
    .replace(/<[^>]*>/g, ' ')
    .replace(/&nbsp;/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .toLowerCase();
}

export function isUnlimitedAttemptLimit(limit) {
  if (limit === null || limit === undefined) return true;
  if (typeof limit === 'number') return limit <= 0;
  if (typeof limit === 'string') {
    return ['unlimited', '0', 'null', 'undefined', ''].includes(limit.trim().toLowerCase());
  }
  return false;
}

function parseDateTime(value) {
  if (value === null || value === undefined || value === '') return null;
  const time = new Date(value);
  return Number.isNaN(time.getTime()) ? null : time;
}

const two = (n) => String(n).padStart(2, '0');

export function formatScheduleTime(value) {
  const time = value instanceof Date ? value : parseDateTime(value);
  if (!time) return '';
  return `${MONTHS[time.getMonth()]} ${time.getDate()}, ${two(time.getHours())}:${two(time.getMinutes())}`;
}

export function formatExamWindow(exam) {
  const start = parseDateTime(exam?.start_datetime);
  const end = parseDateTime(exam?.end_datetime);
  if (start && end) return `${formatScheduleTime(start)} - ${formatScheduleTime(end)}`;
  if (start) return `From ${formatScheduleTime(start)}`;
  if (end) return `Until ${formatScheduleTime(end)}`;
  return 'Always Available (Flexible)';
}

export function getExamAvailability(exam, now = new Date()) {
  const status = String(exam?.status ?? '').trim().toLowerCase();
  if (['closed', 'inactive', 'draft'].includes(status)) {
    return {
      code: 'closed',
      label: 'Closed',
      badgeColor: '#808390',
      badgeBg: 'rgba(128, 131, 144, 0.1)',
      isAvailable: false,
      reason: 'Assessment has been closed by an administrator',
    };
  }
  const start = parseDateTime(exam?.start_datetime);
  const end = parseDateTime(exam?.end_datetime);
  if (start && now.getTime() < start.getTime()) {
    return {
      code: 'scheduled',
      label: 'Upcoming',
      badgeColor: '#7367f0',
      badgeBg: 'rgba(115, 103, 240, 0.1)',
      isAvailable: false,
      reason: `Opens at ${formatScheduleTime(start)}`,
      formattedWindow: formatScheduleTime(start),
    };
  }
  if (end && now.getTime() > end.getTime()) {
    return {
      code: 'ended',
      label: 'Ended',
      badgeColor: '#ea5455',
      badgeBg: 'rgba(234, 84, 85, 0.1)',
      isAvailable: false,
      reason: `Schedule window closed at ${formatScheduleTime(end)}`,
      formattedWindow: formatScheduleTime(end),
    };
  }
  const timed = Boolean(start || end) || status === 'time_bounded';
  return {
    code: 'open',
    label: timed ? 'Active (Timed)' : 'Active',
    badgeColor: '#28c76f',
    badgeBg: 'rgba(40, 199, 111, 0.1)',
    isAvailable: true,
    reason: timed && end ? `Open until ${formatScheduleTime(end)}` : 'Open for testing',
  };
}

const optionText = (value) => (value === null || value === undefined ? '' : String(value));

// Integer-named members first in ascending order, then the rest as received;
// this is also the order JavaScript gives an object's own keys.
function orderedEntries(object) {
  return Object.keys(object).map((key) => [key, object[key]]);
}

export function parseOptions(options) {
  let value = options;
  if (value === null || value === undefined || value === '') return [];
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return [];
    }
  }
  if (Array.isArray(value)) {
    return value.map((element, index) => {
      const text = optionText(element);
      return {
        index,
        letter: index < OPTION_LETTERS.length ? OPTION_LETTERS[index] : String.fromCharCode(65 + index),
        key: String(index),
        text,
        cleanText: normalizeAnswerText(text),
      };
    });
  }
  if (value && typeof value === 'object') {
    return orderedEntries(value).map(([key, element], index) => {
      const text = optionText(element);
      return {
        index,
        letter: index < OPTION_LETTERS.length ? OPTION_LETTERS[index] : key.toUpperCase(),
        key,
        text,
        cleanText: normalizeAnswerText(text),
      };
    });
  }
  return [];
}

export function resolveOptionIndex(answer, options) {
  if (answer === null || answer === undefined) return null;
  const a = String(answer).trim();
  if (a === '') return null;
  const lower = a.toLowerCase();
  const c = normalizeAnswerText(a);
  const byKey = options.find((o) => o.key.toLowerCase() === lower);
  if (byKey) return byKey.index;
  const byLetter = options.find((o) => o.letter.toLowerCase() === lower);
  if (byLetter) return byLetter.index;
  const leading = /^\d+/.exec(a);
  if (leading) {
    const position = Number.parseInt(leading[0], 10);
    if (position >= 0 && position < options.length) return position;
  }
  const byText = options.find((o) => o.cleanText === c);
  if (byText) return byText.index;
  const loose = options.find((o) => {
    if (o.cleanText === '') return false;
    const letter = o.letter.toLowerCase();
    return c.includes(o.cleanText) || o.cleanText.includes(c) || c.startsWith(`${letter}.`) || c.startsWith(`${letter})`);
  });
  return loose ? loose.index : null;
}

export function isAnswerCorrect(chosen, correct, options) {
  if (chosen === null || chosen === undefined || correct === null || correct === undefined) return false;
  const a = normalizeAnswerText(chosen);
  const b = normalizeAnswerText(correct);
  if (a === '' || b === '') return false;
  if (a === b) return true;
  const parsed = parseOptions(options);
  if (parsed.length === 0) return false;
  const i = resolveOptionIndex(chosen, parsed);
  const j = resolveOptionIndex(correct, parsed);
  return i !== null && j !== null && i === j;
}

function answeredMcq(answer) {
  if (answer?.type === 'mcq') return true;
  return !answer?.type && answer?.selected_option !== undefined && answer?.selected_option !== null;
}

export function selectMcqQuestions(exam, questions, attempt) {
  if (!exam) return [];
  const pool = (questions ?? []).filter((q) => q.assessment_id === exam.id);
  if (pool.length === 0) return [];
  const positive = (n) => (Number(n) > 0 ? Number(n) : null);
  const count = positive(exam.mcq_num_questions) ?? positive(exam.num_questions);
  if (count === null || count >= pool.length) return pool;
  const target = Math.max(1, Math.floor(count));
  const answeredIds = new Set((attempt?.answers ?? []).filter(answeredMcq).map((a) => String(a.question_id)));
  const first = pool.filter((q) => answeredIds.has(String(q.id))).slice(0, target);
  const chosen = new Set(first);
  const rest = pool.filter((q) => !chosen.has(q)).slice(0, target - first.length);
  const picked = new Set([...first, ...rest]);
  return pool.filter((q) => picked.has(q));
}
