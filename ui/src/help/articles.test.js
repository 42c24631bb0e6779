import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { createElement } from 'react';
import { HELP_ARTICLES } from './articles.js';
import { HELP_CATEGORIES, HELP_SYNONYMS } from './categories.js';
import HelpArticleView from './HelpArticleView.jsx';
import {
  categoryArticleCount,
  escapeStep,
  guidesLabel,
  mainView,
  networkBadgeLabel,
  relatedArticles,
  relatedSummary,
  roleBadgeLabel,
} from './helpView.js';

const isText = (value) => typeof value === 'string' && value.length > 0;
const isTextList = (value) => Array.isArray(value) && value.every(isText);

describe('help data integrity', () => {
  it('has 32 articles with unique kebab-case ids and 12 unique categories', () => {
    expect(HELP_ARTICLES).toHaveLength(32);
    const ids = HELP_ARTICLES.map((a) => a.id);
    expect(new Set(ids).size).toBe(ids.length);
    for (const id of ids) expect(id).toMatch(/^[a-z0-9]+(-[a-z0-9]+)*$/);
    expect(new Set(HELP_CATEGORIES.map((c) => c.id)).size).toBe(12);
    expect(HELP_SYNONYMS.size).toBe(29);
  });

  it.each(HELP_ARTICLES.map((a) => [a.id, a]))('%s has every field well-formed', (_id, a) => {
    for (const field of ['id', 'categoryId', 'title', 'summary']) expect(isText(a[field]), field).toBe(true);
    expect(['all', 'admin', 'teacher', 'student']).toContain(a.targetRole);
    expect(['any', 'offline', 'online', 'hybrid']).toContain(a.connectivity);
    expect(Number.isInteger(a.estimatedMinutes) && a.estimatedMinutes > 0).toBe(true);
    expect(isTextList(a.tags) && a.tags.length >= 4).toBe(true);
    for (const list of ['synonyms', 'prerequisites', 'content', 'relatedArticleIds']) {
      if (a[list] !== undefined) expect(isTextList(a[list]), list).toBe(true);
    }
    for (const step of a.steps ?? []) {
      expect(isText(step.title) && isText(step.description)).toBe(true);
      for (const note of ['codeSnippet', 'tipNote', 'warningNote']) {
        if (note in step) expect(isText(step[note]), note).toBe(true);
      }
    }
    for (const entry of a.troubleshooting ?? []) {
      expect([entry.issue, entry.cause, entry.solution].every(isText)).toBe(true);
    }
    for (const faq of a.faqs ?? []) expect([faq.question, faq.answer].every(isText)).toBe(true);
    if (a.actionLink) {
      expect(isText(a.actionLink.label)).toBe(true);
      expect(isText(a.actionLink.externalUrl) || isText(a.actionLink.tabId)).toBe(true);
    }
  });

  it('every category and related id resolves, never to the article itself', () => {
    const ids = new Set(HELP_ARTICLES.map((a) => a.id));
    const categories = new Set(HELP_CATEGORIES.map((c) => c.id));
    for (const a of HELP_ARTICLES) {
      expect(categories.has(a.categoryId), a.id).toBe(true);
      for (const related of a.relatedArticleIds ?? []) {
        expect(ids.has(related), `${a.id} -> ${related}`).toBe(true);
        expect(related).not.toBe(a.id);
      }
    }
  });

  it('keeps articles of one category together, in category order', () => {
    const order = HELP_CATEGORIES.map((c) => c.id);
    const positions = HELP_ARTICLES.map((a) => order.indexOf(a.categoryId));
    expect([...positions].sort((x, y) => x - y)).toEqual(positions);
  });

  // The sections each article carries: [prerequisites, paragraphs, steps, troubleshooting, faqs]
  const sizes = {
    'intro-universal-client': [2, 3, 2, 0, 0],
    'first-time-activation': [2, 0, 3, 0, 0],
    'user-roles-permissions': [0, 4, 0, 0, 0],
    'pre-exam-checklist': [0, 0, 10, 0, 0],
    'three-connectivity-modes': [0, 4, 0, 1, 0],
    'offline-data-persistence': [0, 4, 0, 0, 0],
    'local-vs-cloud-sync': [0, 4, 0, 0, 0],
    'obtaining-exam-batches': [0, 0, 2, 0, 0],
    'verifying-question-sets': [0, 3, 0, 0, 0],
    'managing-exam-sessions': [0, 0, 4, 0, 0],
    'student-sign-in-flow': [0, 0, 3, 0, 0],
    'exam-interface-navigation': [0, 7, 0, 0, 0],
    'crash-recovery-guide': [0, 3, 4, 0, 0],
    'submission-and-dismissal': [0, 0, 4, 0, 0],
    'objective-scoring-rules': [0, 3, 0, 0, 0],
    'online-ai-essay-marking': [1, 5, 0, 0, 0],
    'result-export-center-guide': [0, 0, 4, 0, 0],
    'discreet-pin-collection': [0, 2, 4, 0, 0],
    'usb-drive-preparation': [0, 5, 0, 0, 0],
    'web-portal-import-guide': [3, 0, 6, 0, 0],
    'handling-duplicate-attempts': [0, 4, 0, 0, 0],
    'using-sync-center': [0, 0, 4, 0, 0],
    'resolving-sync-failures': [0, 4, 0, 0, 0],
    'terminal-hardware-identity': [0, 3, 1, 0, 0],
    'configuring-collection-pin': [0, 0, 4, 0, 0],
    'terminal-reset-precautions': [0, 0, 0, 1, 0],
    'troubleshoot-student-login': [0, 0, 0, 2, 0],
    'troubleshoot-admin-login-offline': [0, 0, 0, 1, 0],
    'troubleshoot-usb-drive': [0, 0, 0, 1, 0],
    'troubleshoot-fullscreen-blur': [0, 0, 0, 1, 0],
    'exam-keyboard-reference': [0, 1, 7, 0, 0],
    'frequently-asked-questions': [0, 0, 0, 0, 5],
  };
  it('carries the body sections of each article and one action link', () => {
    for (const a of HELP_ARTICLES) {
      const got = ['prerequisites', 'content', 'steps', 'troubleshooting', 'faqs'].map((f) => a[f]?.length ?? 0);
      expect(got, a.id).toEqual(sizes[a.id]);
    }
    expect(HELP_ARTICLES.filter((a) => a.actionLink).map((a) => a.id)).toEqual(['web-portal-import-guide']);
  });

  it('counts the guides of each category card', () => {
    const labels = HELP_CATEGORIES.map((c) => guidesLabel(categoryArticleCount(c.id)));
    expect(labels).toEqual([
      '4 Guides', '3 Guides', '3 Guides', '4 Guides', '2 Guides', '3 Guides',
      '2 Guides', '2 Guides', '3 Guides', '4 Guides', '1 Guide', '1 Guide',
    ]);
  });
});

describe('help display rules', () => {
  it.each([
    ['x'.repeat(90), 'x'.repeat(90)],
    ['x'.repeat(91), 'x'.repeat(90) + '...'],
    ['x'.repeat(89) + ' y', 'x'.repeat(89) + ' ...'],
  ])('related summary of %#', (summary, shown) => {
    expect(relatedSummary(summary)).toBe(shown);
  });

  it('skips related ids that name no article', () => {
    const a = { relatedArticleIds: ['missing', 'faq-none', 'crash-recovery-guide'] };
    expect(relatedArticles(a).map((r) => r.id)).toEqual(['crash-recovery-guide']);
    expect(relatedArticles({ relatedArticleIds: ['missing'] })).toEqual([]);
    expect(relatedArticles({})).toEqual([]);
  });

  it.each([
    ['admin', 'Administrator', 'offline', '100% Offline (No Internet)'],
    ['teacher', 'Invigilator / Teacher', 'online', 'Internet Required'],
    ['student', 'Candidate / Student', 'hybrid', 'Online & Offline'],
    ['all', 'All Users', 'any', 'Any Network State'],
    ['toString', 'All Users', 'constructor', 'Any Network State'],
  ])('badges for %s / %s', (role, roleLabel, net, netLabel) => {
    expect(roleBadgeLabel(role)).toBe(roleLabel);
    expect(networkBadgeLabel(net)).toBe(netLabel);
  });

  it.each([
    [{ articleId: 'a', query: 'q', categoryId: 'c' }, 'article', 'closeArticle'],
    [{ articleId: null, query: 'q', categoryId: 'c' }, 'results', 'clearQuery'],
    [{ articleId: null, query: '  ', categoryId: null }, 'results', 'clearQuery'],
    [{ articleId: null, query: '', categoryId: 'c' }, 'results', 'clearCategory'],
    [{ articleId: null, query: '', categoryId: null }, 'categories', null],
  ])('view and Escape step for %j', (state, view, step) => {
    expect(mainView(state)).toBe(view);
    expect(escapeStep(state)).toBe(step);
  });
});

describe('HelpArticleView', () => {
  const render = (props) => renderToStaticMarkup(createElement(HelpArticleView, { onSelectArticle() {}, onBack() {}, ...props }));
  const portal = HELP_ARTICLES.find((a) => a.id === 'web-portal-import-guide');

  it('shows markup inside article texts as text', () => {
    const html = render({
      article: { ...portal, summary: '<img src=x onerror=alert(1)>', content: ['<script>alert(1)</script>'] },
    });
    expect(html).not.toContain('<script>');
    expect(html).not.toContain('<img');
    expect(html).toContain('&lt;script&gt;');
  });

  it('shows an external link as a portal route and a tab link as a button', () => {
    expect(render({ article: portal })).toContain('Portal Route:');
    const tabbed = { ...portal, actionLink: { label: 'Open Sync', tabId: 'sync' } };
    expect(render({ article: tabbed, onNavigateTab() {} })).toContain('Open Sync →');
    expect(render({ article: tabbed })).not.toContain('Open Sync');
  });

  it('falls back to "Guide" for an unknown category and hides an empty related section', () => {
    const html = render({ article: { ...portal, categoryId: 'nope', relatedArticleIds: ['missing'] } });
    expect(html).toContain('Guide</span>');
    expect(html).not.toContain('Related Topics');
  });
});

describe('HelpCenter first showing', () => {
  it('opens on the category browser, or on the given article', async () => {
    const { default: HelpCenter } = await import('./HelpCenter.jsx');
    const { default: HelpCenterModal } = await import('./HelpCenterModal.jsx');
    const browser = renderToStaticMarkup(createElement(HelpCenter, {}));
    expect(browser).toContain('Browse Documentation by Category');
    expect(browser).toContain('1 Guide<');
    expect(browser).not.toContain('Close ✕');
    expect(browser).not.toContain('Reset Filters');

    const opened = renderToStaticMarkup(
      createElement(HelpCenter, { isModal: true, onClose() {}, initialArticleId: 'crash-recovery-guide' }),
    );
    expect(opened).toContain('Back to Overview');
    expect(opened).toContain('Close ✕');

    const listed = renderToStaticMarkup(createElement(HelpCenter, { initialCategoryId: 'faq' }));
    expect(listed).toMatch(/Showing <strong>1<\/strong> articles in <strong>Frequently Asked Questions<\/strong>/);
    expect(listed).toContain('Reset Filters ↺');

    expect(renderToStaticMarkup(createElement(HelpCenterModal, { isOpen: false, onClose() {} }))).toBe('');
  });
});
