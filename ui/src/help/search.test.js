import { describe, expect, it } from 'vitest';
import { HELP_ARTICLES } from './articles.js';
import { queryTerms, searchHelpArticles, truncateText } from './search.js';

function article(overrides) {
  return {
    id: 'a',
    categoryId: 'getting_started',
    title: 'Guide',
    summary: 'Summary text',
    targetRole: 'all',
    connectivity: 'any',
    estimatedMinutes: 1,
    tags: [],
    ...overrides,
  };
}

describe('queryTerms', () => {
  const cases = [
    {
      q: 'pin',
      widened: [
        ['pin', 1],
        ['collection', 0.6],
        ['otp', 0.6],
        ['password', 0.6],
        ['code', 0.6],
        ['4-digit', 0.6],
      ],
    },
    { q: 'ctrl+shift+u', terms: ['ctrl+shift+u', 'ctrl', 'shift'] },
    { q: 'usb, export!', terms: ['usb', 'export'] },
    { q: 'cbt-sync/import', terms: ['cbt-sync/import', 'cbt', 'sync', 'import'] },
    // A synonym word that is already a query term keeps weight 1 and its first place.
    {
      q: 'usb flash',
      widened: [
        ['usb', 1],
        ['flash', 1],
        ['drive', 0.6],
        ['thumb', 0.6],
        ['pen', 0.6],
        ['removable', 0.6],
        ['sneakernet', 0.6],
        ['cbtres', 0.6],
      ],
    },
    { q: 'constructor', widened: [['constructor', 1]] },
    { q: '__proto__', widened: [['__proto__', 1]] },
    { q: 'a b', terms: ['a', 'b'] },
    { q: '!!!', terms: [] },
  ];
  it.each(cases)('splits "$q"', ({ q, terms, widened }) => {
    const parsed = queryTerms(q);
    if (terms) expect(parsed.terms).toEqual(terms);
    if (widened) expect(parsed.widened.map(({ term, weight }) => [term, weight])).toEqual(widened);
  });
});

describe('searchHelpArticles scoring', () => {
  const cases = [
    {
      name: 'only the first keyword holding the query counts (90, not 140)',
      query: 'usb',
      article: article({ title: 'USB Export Guide', summary: 'Export results', tags: ['usb export', 'usb'] }),
      // 160 title + 90 first keyword + usb: 35 title + 20 keywords
      score: 305,
    },
    {
      name: 'a keyword equal to the query earns 140',
      query: 'usb',
      article: article({ title: 'Guide', summary: 'nothing', tags: ['alpha'], synonyms: ['usb'] }),
      score: 140 + 20,
    },
    {
      name: 'two words standing together in the title',
      query: 'offline login',
      article: article({ title: 'Offline Login Help', summary: 'zzz', tags: ['alpha'] }),
      // 160 + 120 + 35 per word
      score: 350,
    },
    {
      name: 'two words apart in the title',
      query: 'login offline',
      article: article({ title: 'Offline Login Help', summary: 'zzz', tags: ['alpha'] }),
      score: 190,
    },
    {
      name: 'the query in the summary',
      query: 'fast export',
      article: article({ title: 'Guide', summary: 'A fast export route', tags: [] }),
      // 60 + fast 12 + export 12
      score: 84,
    },
    {
      name: 'a synonym word weighs 0.6',
      query: 'pin',
      article: article({ title: 'Password reset', summary: 'nothing', tags: [] }),
      score: 35 * 0.6,
    },
    {
      name: 'every body section adds its own points',
      query: 'drive',
      article: article({
        steps: [
          { title: 'Step one', description: 'plug the drive' },
          { title: 'drive check', description: 'look' },
        ],
        content: ['the drive is here', 'nothing'],
        troubleshooting: [{ issue: 'i', cause: 'c', solution: 'drive fix' }],
        faqs: [{ question: 'where is the drive?', answer: 'answer A' }],
      }),
      score: 10 + 10 + 8 + 15 + 14,
      snippet: 'answer A',
    },
    {
      name: 'a step description is taken before a paragraph',
      query: 'drive',
      article: article({
        steps: [{ title: 'Step', description: 'plug the drive' }],
        content: ['the drive is here'],
      }),
      score: 18,
      snippet: 'plug the drive',
    },
    {
      name: 'a step title alone scores but keeps the summary as snippet',
      query: 'drive',
      article: article({ steps: [{ title: 'drive', description: 'look' }] }),
      score: 10,
      snippet: 'Summary text',
    },
    {
      name: 'a later troubleshooting match replaces an earlier one',
      query: 'alpha beta',
      article: article({
        troubleshooting: [
          { issue: 'beta', cause: 'c', solution: 'first' },
          { issue: 'alpha', cause: 'c', solution: 'second' },
        ],
      }),
      // term "alpha" picks "second", then term "beta" picks "first"
      score: 30,
      snippet: 'first',
    },
    {
      name: 'nothing found',
      query: 'constructor',
      article: article({}),
      score: null,
    },
  ];

  it.each(cases)('$name', ({ query, article: a, score, snippet }) => {
    const results = searchHelpArticles({ query }, [a]);
    if (score === null) {
      expect(results).toEqual([]);
      return;
    }
    expect(results).toHaveLength(1);
    expect(results[0].score).toBeCloseTo(score, 9);
    if (snippet !== undefined) expect(results[0].snippet).toBe(snippet);
  });

  it('orders by score and keeps list order for ties', () => {
    const list = [
      article({ id: 'low', title: 'zeta' }),
      article({ id: 'tie-1', title: 'alpha zeta' }),
      article({ id: 'tie-2', title: 'alpha zeta' }),
      article({ id: 'none', title: 'omega' }),
    ];
    const ids = searchHelpArticles({ query: 'alpha' }, list).map((r) => r.article.id);
    expect(ids).toEqual(['tie-1', 'tie-2']);
    const both = searchHelpArticles({ query: 'zeta' }, list).map((r) => r.article.id);
    expect(both).toEqual(['low', 'tie-1', 'tie-2']);
  });

  it('cuts a long snippet to 160 characters, trimmed, then "..."', () => {
    const paragraph = 'drive ' + 'a'.repeat(153) + ' ' + 'b'.repeat(40);
    expect(paragraph).toHaveLength(200);
    const [result] = searchHelpArticles({ query: 'drive' }, [article({ content: [paragraph] })]);
    expect(result.snippet).toBe('drive ' + 'a'.repeat(153) + '...');
  });

  it('a blank query lists every filtered article in order with its full summary', () => {
    const long = 'x'.repeat(200);
    const list = [article({ id: 'one', summary: long }), article({ id: 'two', targetRole: 'admin' })];
    const results = searchHelpArticles({ query: '   ', roleFilter: 'student' }, list);
    expect(results).toEqual([{ article: list[0], score: 1, snippet: long }]);
  });
});

describe('searchHelpArticles filters', () => {
  const cases = [
    { filter: { roleFilter: 'student' }, field: 'targetRole', allowed: ['all', 'student'], count: 9 },
    { filter: { roleFilter: 'admin' }, field: 'targetRole', allowed: ['all', 'admin'], count: 25 },
    { filter: { connectivityFilter: 'offline' }, field: 'connectivity', allowed: ['any', 'offline'], count: 26 },
    { filter: { connectivityFilter: 'hybrid' }, field: 'connectivity', allowed: ['any', 'hybrid'], count: 22 },
    { filter: { connectivityFilter: 'online' }, field: 'connectivity', allowed: ['any', 'online'], count: 24 },
    { filter: { categoryFilter: 'troubleshooting' }, field: 'categoryId', allowed: ['troubleshooting'], count: 4 },
    {
      filter: { roleFilter: 'teacher', connectivityFilter: 'online', categoryFilter: 'scoring_grading' },
      field: 'id',
      allowed: ['online-ai-essay-marking'],
      count: 1,
    },
  ];
  it.each(cases)('$filter', ({ filter, field, allowed, count }) => {
    const results = searchHelpArticles({ query: '', ...filter });
    expect(results).toHaveLength(count);
    for (const { article: a } of results) expect(allowed).toContain(a[field]);
  });

  it('applies the filters to a real query too', () => {
    const results = searchHelpArticles({ query: 'usb', roleFilter: 'student' });
    for (const { article: a } of results) expect(['all', 'student']).toContain(a.targetRole);
    expect(searchHelpArticles({ query: 'usb' }).length).toBeGreaterThan(results.length);
  });
});

describe('searching the shipped articles', () => {
  it.each([
    ['ctrl+shift+u', 'discreet-pin-collection'],
    ['crash', 'crash-recovery-guide'],
    ['keyboard shortcuts', 'exam-keyboard-reference'],
    ['student login error', 'troubleshoot-student-login'],
  ])('"%s" ranks %s first', (query, id) => {
    expect(searchHelpArticles({ query })[0].article.id).toBe(id);
  });
});

describe('truncateText', () => {
  it.each([
    ['short', 10, 'short'],
    ['exactly10!', 10, 'exactly10!'],
    ['hello world again', 6, 'hello...'],
    ['  padded text', 5, 'pad...'],
    ['→→→→', 2, '→→...'],
  ])('(%j, %i) → %j', (text, limit, expected) => {
    expect(truncateText(text, limit)).toBe(expected);
  });
});
