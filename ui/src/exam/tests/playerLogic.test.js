import { describe, expect, it } from 'vitest';
import { parseOptions } from '../examRules.js';
import {
  buildAnswerList,
  buildAutosaveRecord,
  buildQuestionPalette,
  countWords,
  formatTimeLeft,
  highlightFor,
  keyAction,
  timerStyle,
} from '../playerLogic.js';

const essays = [
  { id: 1, parent_id: null, question: '<p>Explain erosion.</p>', is_compulsory: 1 },
  { id: 2, parent_id: 0, question: '<p> </p>' },
  { id: 21, parent_id: 2, question: 'Part one', is_compulsory: 'true' },
  { id: 22, parent_id: 2, question: 'Part two' },
  { id: 3, question: '' },
];

describe('answer tiles and the answer list', () => {
  it('essays: a tile per question with text and per sub-question; progress and compulsory gaps', () => {
    const p = buildQuestionPalette('essay', [], essays, { 1: 'Rivers carry soil', 21: '  ', 22: 'x' });
    expect(p.tiles.map((t) => t.label)).toEqual(['Q1', 'Q2a', 'Q2b']);
    expect([p.answered, p.total, p.percent]).toEqual([2, 3, 67]);
    expect(p.missingCompulsory).toEqual(['Q2a']);
  });

  it('multiple choice: numbered tiles, none compulsory; no tiles gives 0%', () => {
    const p = buildQuestionPalette('mcq', [{ id: 7 }, { id: 8 }], [], { 8: '1' });
    expect(p.tiles.map((t) => [t.label, t.answered, t.compulsory])).toEqual([['1', false, false], ['2', true, false]]);
    expect(buildQuestionPalette('mcq', [], [], {}).percent).toBe(0);
  });

  it('an essay whose own text is empty is saved as its sub-questions only, unless it was answered', () => {
    const list = buildAnswerList('essay', [], essays, { 1: 'a', 22: 'b' });
    expect(list).toEqual([
      { question_id: 1, type: 'essay', written_text: 'a' },
      { question_id: 21, type: 'essay', written_text: '' },
      { question_id: 22, type: 'essay', written_text: 'b' },
      { question_id: 3, type: 'essay', written_text: '' },
    ]);
    expect(buildAnswerList('essay', [], essays, { 2: 'somehow' }).map((a) => a.question_id)).toEqual([1, 2, 21, 22, 3]);
  });

  it('multiple choice keeps only the answered questions, in order', () => {
    expect(buildAnswerList('mcq', [{ id: 7 }, { id: 8 }, { id: 9 }], [], { 9: 'C', 7: '0', 8: '' })).toEqual([
      { question_id: 7, type: 'mcq', selected_option: '0' },
      { question_id: 9, type: 'mcq', selected_option: 'C' },
    ]);
  });

  it('the autosave record has its members in order and counts a violation as navigation', () => {
    const record = buildAutosaveRecord({
      studentId: 3, examId: 9, attemptNumber: 1, attemptUuid: 'att-x', component: 'essay', startedAt: 'S', answers: [],
      behavior: { tab_switch_count: 0, inactive_time: 4, attempted_navigation: false, attempted_close: false }, violated: true,
    });
    expect(Object.keys(record)).toEqual([
      'student_id', 'exam_id', 'attempt_number', 'attempt_uuid', 'component_type', 'type', 'started_at', 'completed_at',
      'answers', 'is_synced', 'tab_switch_count', 'inactive_time', 'attempted_navigation', 'attempted_close',
    ]);
    expect([record.completed_at, record.attempted_navigation, record.inactive_time]).toEqual([null, true, 4]);
  });
});

describe('time, words and the highlight', () => {
  it.each([
    [3725, true, '1:02:05', 'normal'],
    [301, true, '05:01', 'normal'],
    [300, true, '05:00', 'warning'],
    [121, true, '02:01', 'warning'],
    [65, true, '01:05', 'critical'],
    [0, true, '00:00', 'critical'],
    [0, false, 'Untimed', 'normal'],
  ])('%i s (timed %s) reads %s in the %s style', (seconds, timed, text, style) => {
    expect(formatTimeLeft(seconds, timed)).toBe(text);
    expect(timerStyle(seconds, timed)).toBe(style);
  });

  it.each([['', 0], ['   ', 0], ['one', 1], ['  two\n\twords ', 2], ['a-b c', 2]])('%j has %i words', (text, n) => {
    expect(countWords(text)).toBe(n);
  });

  it('the highlight follows a stored key or letter, else the first option', () => {
    const options = parseOptions(['w', 'x', 'y', 'z']);
    expect(highlightFor(options, '2')).toBe(2);
    expect(highlightFor(options, 'C')).toBe(2);
    expect(highlightFor(options, undefined)).toBe(0);
    expect(highlightFor(options, 'nothing')).toBe(0);
  });
});

describe('keyboard map', () => {
  const twelve = parseOptions(Array.from({ length: 12 }, (_, i) => `option ${i}`));
  const four = parseOptions(['w', 'x', 'y', 'z']);
  const base = { typing: false, isMcq: true, options: four, highlight: 1, sheetOpen: false, dialogShown: false };
  const press = (key, mods = {}) => ({ key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
  const pick = (index) => ({ type: 'highlight', index, select: true });
  const move = (index) => ({ type: 'highlight', index, select: false });

  it.each([
    ['F12 swallowed', press('F12'), {}, { type: 'swallow' }],
    ['Ctrl+Shift+i swallowed even while typing', press('i', { ctrlKey: true, shiftKey: true }), { typing: true }, { type: 'swallow' }],
    ['Ctrl+U swallowed', press('U', { ctrlKey: true }), {}, { type: 'swallow' }],
    ['Escape closes the sheet first', press('Escape'), { sheetOpen: true, dialogShown: true }, { type: 'closeSheet' }],
    ['Escape cancels a dialog', press('Escape'), { dialogShown: true }, { type: 'cancelDialog' }],
    ['Escape alone does nothing', press('Escape'), {}, null],
    ['? toggles the sheet', press('?', { shiftKey: true }), {}, { type: 'toggleSheet' }],
    ['? while typing is typed', press('?', { shiftKey: true }), { typing: true }, null],
    ['Ctrl+Enter submits while typing', press('Enter', { ctrlKey: true }), { typing: true, isMcq: false }, { type: 'submit' }],
    ['Cmd+Enter submits', press('Enter', { metaKey: true }), {}, { type: 'submit' }],
    ['Alt+Right while typing', press('ArrowRight', { altKey: true }), { typing: true }, { type: 'next' }],
    ['Left', press('ArrowLeft'), {}, { type: 'prev' }],
    ['Left while typing moves the cursor', press('ArrowLeft'), { typing: true }, null],
    ['Up', press('ArrowUp'), {}, move(0)],
    ['W', press('W'), {}, move(0)],
    ['k at the top stays', press('k'), { highlight: 0 }, move(0)],
    ['Down', press('ArrowDown'), {}, move(2)],
    ['j at the bottom stays', press('j'), { highlight: 3 }, move(3)],
    ['Home', press('Home'), {}, move(0)],
    ['End', press('End'), {}, move(3)],
    ['Enter selects the highlight', press('Enter'), {}, pick(1)],
    ['Space selects the highlight', press(' '), {}, pick(1)],
    ['digit 3', press('3'), {}, pick(2)],
    ['digit 5 beyond four options', press('5'), {}, null],
    ['letter C', press('C'), {}, pick(2)],
    ['digit 9 of twelve', press('9'), { options: twelve }, pick(8)],
    ['digit 0 reaches nothing', press('0'), { options: twelve }, null],
    ['letter f of twelve', press('f'), { options: twelve }, pick(5)],
    ['letter g is not a shortcut', press('g'), { options: twelve }, null],
    ['option keys on an essay do nothing', press('2'), { isMcq: false }, null],
    ['Enter in an essay box is a newline', press('Enter'), { typing: true }, null],
    ['a dialog takes Enter to its button', press('Enter'), { dialogShown: true }, null],
    ['a dialog takes Space to its button', press(' '), { dialogShown: true }, null],
    ['no option changes behind a dialog', press('2'), { dialogShown: true }, null],
    ['no question change behind the sheet', press('ArrowRight'), { sheetOpen: true }, null],
  ])('%s', (_, event, ctx, expected) => {
    expect(keyAction(event, { ...base, ...ctx })).toEqual(expected);
  });
});
