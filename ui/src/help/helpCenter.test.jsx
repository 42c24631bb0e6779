// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { act, createElement } from 'react';
import { buttonByText, click, getByRole, press as pressKey, render as renderElement, type } from '../testing/render.js';
import HelpCenter from './HelpCenter.jsx';
import HelpCenterModal from './HelpCenterModal.jsx';
import HelpArticleView from './HelpArticleView.jsx';
import { HELP_ARTICLES } from './articles.js';
import DesktopHeader from '../workspaces/DesktopHeader.jsx';

let container;
const render = async (component, props = {}) => { ({ container } = await renderElement(createElement(component, props))); };
const button = (text) => buttonByText(container, text);
const search = () => container.querySelector('input[aria-label="Search help"]');
const press = (key, target = window) => pressKey(key, { target });
const view = () => {
  if (container.querySelector('.help-article')) return 'article';
  if (container.querySelector('.help-results')) return 'results';
  return 'categories';
};

describe('help centre keys', () => {
  it('"/" moves the focus to the help search, but is typed normally in another text field', async () => {
    await render(HelpCenter);
    document.body.focus();
    expect((await press('/', document.body)).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(search());

    const other = document.createElement('input');
    document.body.appendChild(other);
    other.focus();
    expect((await press('/', other)).defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(other);
    other.remove();
  });

  it('in a workspace tab "/" reaches the help search, not the header\'s', async () => {
    const tab = () => createElement('div', null, createElement(DesktopHeader, { role: 'admin', activeTab: 'instructions', isOnline: true }), createElement(HelpCenter));
    await render(tab);
    document.body.focus();
    await press('/', document.body);
    expect(document.activeElement).toBe(search());
  });

  it('Escape closes an open article, then empties the query, then forgets the category', async () => {
    await render(HelpCenter);
    await click(button('USB Sneakernet & Exporting Results'));
    expect(container.textContent).toContain('articles in');
    await type(search(), 'usb');
    await click(container.querySelector('.help-result-card'));
    expect(view()).toBe('article');

    await press('Escape');
    expect(view()).toBe('results');
    expect(search().value).toBe('usb');
    await press('Escape');
    expect(search().value).toBe('');
    expect(view()).toBe('results');
    await press('Escape');
    expect(view()).toBe('categories');
  });

  it('in the modal Escape closes the whole help centre at once', async () => {
    const onClose = vi.fn();
    await render(HelpCenterModal, { isOpen: true, onClose });
    await click(button('Getting Started & Setup'));
    await click(container.querySelector('.help-modal-overlay'));
    expect(onClose).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(getByRole(container, 'dialog', { name: 'Help Center' }));
    await press('Escape', document.activeElement);
    expect(onClose).toHaveBeenCalledTimes(1);
    await click(button('Close ✕'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('help centre views', () => {
  it('a query of blanks lists every article under "Found … matching" with the blanks quoted', async () => {
    await render(HelpCenter);
    await type(search(), '   ');
    expect(container.querySelector('.help-results-head').textContent).toBe(`Found ${HELP_ARTICLES.length} articles matching "   "`);
    expect(container.querySelectorAll('.help-result-card')).toHaveLength(HELP_ARTICLES.length);
  });

  it('resets query, category and selectors, and offers the reset only while something is set', async () => {
    await render(HelpCenter);
    expect(button('Reset Filters')).toBeNull();
    const role = container.querySelector('select[aria-label="Role"]');
    await act(async () => {
      role.value = 'student';
      role.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await type(search(), 'zzzzqqq');
    expect(container.textContent).toContain('No matching articles found');
    await click(button('Reset Search & Browse Categories'));
    expect(search().value).toBe('');
    expect(role.value).toBe('all');
    expect(view()).toBe('categories');
    expect(button('Reset Filters')).toBeNull();
  });
});

describe('help article view', () => {
  const base = HELP_ARTICLES[0];
  const long = HELP_ARTICLES.find((a) => a.summary.length > 90);

  it('links to a workspace tab only when the view can switch tabs, else shows the portal route', async () => {
    const onNavigateTab = vi.fn();
    await render(HelpArticleView, { article: { ...base, actionLink: { label: 'Open Sync', tabId: 'sync' } }, onNavigateTab, onBack: () => {}, onSelectArticle: () => {} });
    await click(button('Open Sync →'));
    expect(onNavigateTab).toHaveBeenCalledWith('sync');

    await render(HelpArticleView, { article: { ...base, actionLink: { label: 'Open Sync', tabId: 'sync' } }, onBack: () => {}, onSelectArticle: () => {} });
    expect(button('Open Sync')).toBeNull();
    expect(container.textContent).not.toContain('Portal Route:');

    await render(HelpArticleView, { article: { ...base, actionLink: { label: 'Import', externalUrl: '/admin/cbt-sync/import' } }, onBack: () => {}, onSelectArticle: () => {} });
    expect(container.querySelector('.help-action').textContent).toBe('Portal Route: /admin/cbt-sync/import');
  });

  it('skips related ids that name no article and cuts long summaries at 90 characters', async () => {
    const onSelectArticle = vi.fn();
    await render(HelpArticleView, { article: { ...base, relatedArticleIds: ['no-such-article', long.id] }, onBack: () => {}, onSelectArticle });
    const cards = container.querySelectorAll('.help-related-card');
    expect(cards).toHaveLength(1);
    expect(cards[0].querySelector('.help-related-summary').textContent).toBe(`${long.summary.slice(0, 90)}...`);
    await click(cards[0]);
    expect(onSelectArticle).toHaveBeenCalledWith(long.id);

    await render(HelpArticleView, { article: { ...base, categoryId: 'nowhere', relatedArticleIds: ['no-such-article'] }, onBack: () => {}, onSelectArticle });
    expect(container.textContent).not.toContain('Related Topics & Next Steps');
    expect(container.querySelector('.help-breadcrumb').textContent).toContain('Guide');
  });
});
