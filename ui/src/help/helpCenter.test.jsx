// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import HelpCenter from './HelpCenter.jsx';
import HelpCenterModal from './HelpCenterModal.jsx';
import HelpArticleView from './HelpArticleView.jsx';
import { HELP_ARTICLES } from './articles.js';
import DesktopHeader from '../workspaces/DesktopHeader.jsx';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let container;
let root;
beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const render = (component, props = {}) => act(() => root.render(createElement(component, props)));
const button = (text) => [...container.querySelectorAll('button')].find((b) => b.textContent.includes(text));
const search = () => container.querySelector('input[aria-label="Search help"]');
const press = (key, target = window) => {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  act(() => { target.dispatchEvent(event); });
  return event;
};
function type(input, value) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const view = () => {
  if (container.querySelector('.help-article')) return 'article';
  if (container.querySelector('.help-results')) return 'results';
  return 'categories';
};

describe('help centre keys', () => {
  it('"/" moves the focus to the help search, but is typed normally in another text field', () => {
    render(HelpCenter);
    document.body.focus();
    expect(press('/', document.body).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(search());

    const other = document.createElement('input');
    document.body.appendChild(other);
    other.focus();
    expect(press('/', other).defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(other);
    other.remove();
  });

  it('in a workspace tab "/" reaches the help search, not the header\'s', () => {
    const tab = () => createElement('div', null, createElement(DesktopHeader, { role: 'admin', activeTab: 'instructions', isOnline: true }), createElement(HelpCenter));
    render(tab);
    document.body.focus();
    press('/', document.body);
    expect(document.activeElement).toBe(search());
  });

  it('Escape closes an open article, then empties the query, then forgets the category', () => {
    render(HelpCenter);
    act(() => button('USB Sneakernet & Exporting Results').click());
    expect(container.textContent).toContain('articles in');
    type(search(), 'usb');
    act(() => container.querySelector('.help-result-card').click());
    expect(view()).toBe('article');

    press('Escape');
    expect(view()).toBe('results');
    expect(search().value).toBe('usb');
    press('Escape');
    expect(search().value).toBe('');
    expect(view()).toBe('results');
    press('Escape');
    expect(view()).toBe('categories');
  });

  it('in the modal Escape closes the whole help centre at once', () => {
    const onClose = vi.fn();
    render(HelpCenterModal, { isOpen: true, onClose });
    act(() => button('Getting Started & Setup').click());
    press('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => button('Close ✕').click());
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('help centre views', () => {
  it('a query of blanks lists every article under "Found … matching" with the blanks quoted', () => {
    render(HelpCenter);
    type(search(), '   ');
    expect(container.querySelector('.help-results-head').textContent).toBe(`Found ${HELP_ARTICLES.length} articles matching "   "`);
    expect(container.querySelectorAll('.help-result-card')).toHaveLength(HELP_ARTICLES.length);
  });

  it('resets query, category and selectors, and offers the reset only while something is set', () => {
    render(HelpCenter);
    expect(button('Reset Filters')).toBeUndefined();
    const role = container.querySelector('select[aria-label="Role"]');
    act(() => {
      role.value = 'student';
      role.dispatchEvent(new Event('change', { bubbles: true }));
    });
    type(search(), 'zzzzqqq');
    expect(container.textContent).toContain('No matching articles found');
    act(() => button('Reset Search & Browse Categories').click());
    expect(search().value).toBe('');
    expect(role.value).toBe('all');
    expect(view()).toBe('categories');
    expect(button('Reset Filters')).toBeUndefined();
  });
});

describe('help article view', () => {
  const base = HELP_ARTICLES[0];
  const long = HELP_ARTICLES.find((a) => a.summary.length > 90);

  it('links to a workspace tab only when the view can switch tabs, else shows the portal route', () => {
    const onNavigateTab = vi.fn();
    render(HelpArticleView, { article: { ...base, actionLink: { label: 'Open Sync', tabId: 'sync' } }, onNavigateTab, onBack: () => {}, onSelectArticle: () => {} });
    act(() => button('Open Sync →').click());
    expect(onNavigateTab).toHaveBeenCalledWith('sync');

    render(HelpArticleView, { article: { ...base, actionLink: { label: 'Open Sync', tabId: 'sync' } }, onBack: () => {}, onSelectArticle: () => {} });
    expect(button('Open Sync')).toBeUndefined();
    expect(container.textContent).not.toContain('Portal Route:');

    render(HelpArticleView, { article: { ...base, actionLink: { label: 'Import', externalUrl: '/admin/cbt-sync/import' } }, onBack: () => {}, onSelectArticle: () => {} });
    expect(container.querySelector('.help-action').textContent).toBe('Portal Route: /admin/cbt-sync/import');
  });

  it('skips related ids that name no article and cuts long summaries at 90 characters', () => {
    const onSelectArticle = vi.fn();
    render(HelpArticleView, { article: { ...base, relatedArticleIds: ['no-such-article', long.id] }, onBack: () => {}, onSelectArticle });
    const cards = container.querySelectorAll('.help-related-card');
    expect(cards).toHaveLength(1);
    expect(cards[0].querySelector('.help-related-summary').textContent).toBe(`${long.summary.slice(0, 90)}...`);
    act(() => cards[0].click());
    expect(onSelectArticle).toHaveBeenCalledWith(long.id);

    render(HelpArticleView, { article: { ...base, categoryId: 'nowhere', relatedArticleIds: ['no-such-article'] }, onBack: () => {}, onSelectArticle });
    expect(container.textContent).not.toContain('Related Topics & Next Steps');
    expect(container.querySelector('.help-breadcrumb').textContent).toContain('Guide');
  });
});
