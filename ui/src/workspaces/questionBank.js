// Pure rules of the question-bank preview: building the numbered item list,
// counts, filters, expansion and the correct-option marks.

const text = (value) => (value === null || value === undefined ? '' : String(value));
const stripTags = (markup) => text(markup).replace(/<[^>]*>/g, '').trim();

// A list in order, or a map's values with whole-number keys first ascending,
// then the other keys as received (JavaScript's own key order).
export function optionTexts(options) {
  let value = options;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return [];
    }
  }
  if (Array.isArray(value)) return value.map(text);
  if (value && typeof value === 'object') return Object.keys(value).map((key) => text(value[key]));
  return [];
}

export function isCompulsoryFlag(flag) {
  return flag === true || text(flag) === '1' || text(flag) === 'true';
}

const isTopLevel = (q) => q.parent_id === undefined || q.parent_id === null || q.parent_id === 0;
const positiveOr = (value, fallback) => (Number(value) ? Number(value) : fallback);

export function buildQuestionBank(mcqQuestions = [], essayQuestions = []) {
  const items = [];
  let n = 1;
  for (const q of mcqQuestions) {
    const options = optionTexts(q.options);
    const fill = options.length < 2 && text(q.correct_answer) !== '';
    items.push({
      id: q.id,
      type: fill ? 'fill_in_blank' : 'mcq',
      typeLabel: fill ? 'Fill-in-the-Blank' : 'Multiple Choice',
      numberLabel: `Q${n}`,
      question: text(q.question) === '' ? '(Empty question prompt)' : q.question,
      // The search reads the stored prompt, not the placeholder shown for an empty one.
      prompt: text(q.question),
      marks: positiveOr(q.marks, 1),
      options,
      correctAnswer: q.correct_answer,
      explanation: q.explanation,
    });
    n += 1;
  }
  const topLevel = essayQuestions.filter(isTopLevel);
  topLevel.forEach((essay, index) => {
    const k = index + 1;
    const subs = essayQuestions.filter((q) => !isTopLevel(q) && q.parent_id === essay.id);
    const promptText = stripTags(essay.question);
    if (promptText !== '' || subs.length === 0) {
      items.push({
        id: essay.id,
        type: 'essay',
        typeLabel: 'Theory (Essay)',
        numberLabel: `Q${n}`,
        question: essay.question,
        prompt: text(essay.question),
        marks: Number(essay.marks) || 0,
        topic: essay.topic,
        isCompulsory: isCompulsoryFlag(essay.is_compulsory),
        answerGuideline: essay.answer_guideline,
      });
      n += 1;
    }
    subs.forEach((sub, position) => {
      items.push({
        id: sub.id,
        type: 'essay',
        typeLabel: 'Theory Sub-Question',
        numberLabel: `Q${k}${String.fromCharCode(97 + position)}`,
        question: sub.question,
        prompt: text(sub.question),
        marks: positiveOr(sub.marks, 1),
        topic: sub.topic || essay.topic,
        isCompulsory: isCompulsoryFlag(sub.is_compulsory),
        answerGuideline: sub.answer_guideline,
        parentQuestionText: promptText !== '' ? essay.question : undefined,
      });
    });
  });
  return items;
}

export function bankCounts(items) {
  return {
    R: items.length,
    V: items.filter((i) => i.type === 'mcq').length,
    F: items.filter((i) => i.type === 'fill_in_blank').length,
    E: items.filter((i) => i.type === 'essay').length,
    G: items.reduce((sum, i) => sum + i.marks, 0),
  };
}

export function marksValues(items) {
  return [...new Set(items.map((i) => i.marks))].sort((a, b) => a - b);
}

export function marksLabel(value) {
  return `${value} Mark${value > 1 ? 's' : ''}`;
}

export function cardMarksLabel(value) {
  return `${value} ${value === 1 ? 'Mark' : 'Marks'}`;
}

export function filterBank(items, { search = '', type = 'all', marks = 'all', compulsory = 'all' } = {}) {
  const needle = search.trim().toLowerCase();
  return items.filter((item) => {
    if (type !== 'all' && item.type !== type) return false;
    if (marks !== 'all' && Number(marks) !== Number(item.marks)) return false;
    if (compulsory === 'compulsory' && !item.isCompulsory) return false;
    if (compulsory === 'optional' && item.isCompulsory) return false;
    if (needle === '') return true;
    const haystack = [item.prompt, ...(item.options ?? []), item.correctAnswer, item.answerGuideline, item.topic];
    return haystack.some((field) => text(field).toLowerCase().includes(needle));
  });
}

export function isExpanded(item, shownCount, rememberedId) {
  return shownCount <= 15 || item.id === rememberedId;
}

// A click forgets the item when it was expanded, else remembers it.
export function toggleRemembered(item, shownCount, rememberedId) {
  return isExpanded(item, shownCount, rememberedId) ? null : item.id;
}

export function isCorrectOption(optionText, index, correctAnswer, keysShown) {
  const answer = text(correctAnswer).trim();
  if (!keysShown || answer === '') return false;
  return text(optionText).trim().toLowerCase() === answer.toLowerCase() || answer.toUpperCase() === String.fromCharCode(65 + index);
}
