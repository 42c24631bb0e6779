import { useEffect, useRef, useState } from 'react';
import { HELP_CATEGORIES } from './categories.js';
import { searchHelpArticles } from './search.js';
import { isCovered } from '../frame/Modal.jsx';
import HelpArticleView from './HelpArticleView.jsx';
import {
  NETWORK_OPTIONS,
  ROLE_OPTIONS,
  categoryArticleCount,
  escapeStep,
  filtersActive,
  findArticle,
  findCategory,
  guidesLabel,
} from './helpView.js';
import './help.css';

function isTextField(element) {
  if (!element) return false;
  const tag = element.tagName;
  return (
    tag === 'TEXTAREA' ||
    (tag === 'INPUT' && !['button', 'checkbox', 'radio', 'submit', 'reset'].includes(element.type)) ||
    element.isContentEditable
  );
}

function CheatSheet() {
  return (
    <div className="help-cheatsheet">
      <div className="help-cheat-card">
        <h4>🔑 Discreet USB Results Collection</h4>
        <p>
          On Welcome Screen, click school logo <strong>5 times</strong> in 3s OR press:
        </p>
        <code className="help-inline-code">Ctrl + Shift + U</code>
        <p>Then enter your 4-digit Collection PIN.</p>
      </div>
      <div className="help-cheat-card">
        <h4>⌨️ Exam Candidate Hotkeys</h4>
        <ul>
          <li>
            • <strong>↑ / ↓ or W / S:</strong> Highlight option
          </li>
          <li>
            • <strong>1-9 or A-F:</strong> Pick option
          </li>
          <li>
            • <strong>Enter / Space:</strong> Confirm answer
          </li>
          <li>
            • <strong>← / →:</strong> Next / Previous
          </li>
          <li>
            • <strong>Ctrl + Enter:</strong> Open Submit Dialog
          </li>
        </ul>
      </div>
      <div className="help-cheat-card">
        <h4>🌐 Authoritative Web Routes</h4>
        <p>
          • Sneakernet Import: <code className="help-inline-code">/admin/cbt-sync/import</code>
        </p>
      </div>
    </div>
  );
}

export default function HelpCenter({ onNavigateTab, onClose, isModal = false, initialCategoryId, initialArticleId }) {
  const [query, setQuery] = useState('');
  const [categoryId, setCategoryId] = useState(initialCategoryId ?? null);
  const [articleId, setArticleId] = useState(initialArticleId ?? null);
  const [roleFilter, setRoleFilter] = useState('all');
  const [connectivityFilter, setConnectivityFilter] = useState('any');
  const [showCheatSheet, setShowCheatSheet] = useState(false);
  const searchRef = useRef(null);
  const rootRef = useRef(null);

  // The key handler reads the latest state through a ref so the listener is
  // attached once for the lifetime of the help centre.
  const stateRef = useRef();
  stateRef.current = { articleId, query, categoryId };

  useEffect(() => {
    function onKeyDown(event) {
      // Keys typed on a dialog or screen over the help centre are not its own.
      if (isCovered(rootRef.current)) return;
      // A "/" typed into another text field (the workspace's search, a roll
      // number such as STD/2026/001) stays in that field.
      if (event.key === '/' && document.activeElement !== searchRef.current && !isTextField(document.activeElement)) {
        event.preventDefault();
        searchRef.current?.focus();
        return;
      }
      if (event.key === 'Escape') {
        const step = escapeStep(stateRef.current);
        if (step === 'closeArticle') setArticleId(null);
        else if (step === 'clearQuery') setQuery('');
        else if (step === 'clearCategory') setCategoryId(null);
      }
    }
    // Listened to before the page's other key handlers (the workspace header
    // also claims "/"), so that inside the help centre "/" reaches its search.
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, []);

  function resetFilters() {
    setQuery('');
    setCategoryId(null);
    setRoleFilter('all');
    setConnectivityFilter('any');
  }

  const openArticle = articleId ? findArticle(articleId) : undefined;
  const showResults = query !== '' || Boolean(categoryId);
  const category = categoryId ? findCategory(categoryId) : undefined;
  const results = showResults
    ? searchHelpArticles({ query, roleFilter, connectivityFilter, categoryFilter: categoryId ?? undefined })
    : [];

  return (
    <div ref={rootRef} className={`help-center${isModal ? ' help-center-modal' : ''}`}>
      <header className="help-banner">
        <div>
          <span className="help-pill">📚 Official Knowledge Base & Operations Guide</span>
          <h1 className="help-heading">Tavrin CBT Help Center</h1>
          <p className="help-lead">
            Task-oriented procedures, offline examination workflows, USB result transfers, and disaster recovery. All
            guides work 100% offline.
          </p>
        </div>
        <div className="help-banner-actions">
          <button
            type="button"
            className={showCheatSheet ? 'btn-primary' : 'btn-outline'}
            aria-pressed={showCheatSheet}
            onClick={() => setShowCheatSheet((on) => !on)}
          >
            ⚡ Quick Cheat Sheet
          </button>
          {isModal && onClose && (
            <button type="button" className="btn-secondary" onClick={onClose}>
              Close ✕
            </button>
          )}
        </div>
      </header>

      <div className="help-search">
        <span className="help-search-icon" aria-hidden="true">
          🔍
        </span>
        <input
          ref={searchRef}
          type="text"
          aria-label="Search help"
          placeholder="Search topics: 'USB export', 'student login error', 'offline mode', 'essay grading', 'shortcuts'..."
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            setArticleId(null);
          }}
        />
        {query !== '' && (
          <button type="button" className="help-search-clear" aria-label="Clear search" onClick={() => setQuery('')}>
            ✕
          </button>
        )}
        <kbd className="help-kbd" title="Press '/' anytime to focus search">
          /
        </kbd>
      </div>

      <div className="help-filters">
        <span className="help-filters-label">Filter By:</span>
        <select aria-label="Role" value={roleFilter} onChange={(event) => setRoleFilter(event.target.value)}>
          {ROLE_OPTIONS.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        <select
          aria-label="Network"
          value={connectivityFilter}
          onChange={(event) => setConnectivityFilter(event.target.value)}
        >
          {NETWORK_OPTIONS.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        {filtersActive({ query, categoryId, roleFilter, connectivityFilter }) && (
          <button type="button" className="btn-ghost btn-size-sm" onClick={resetFilters}>
            Reset Filters ↺
          </button>
        )}
      </div>

      {showCheatSheet && <CheatSheet />}

      <main className="help-main">
        {openArticle ? (
          <HelpArticleView
            article={openArticle}
            onSelectArticle={setArticleId}
            onBack={() => setArticleId(null)}
            onNavigateTab={onNavigateTab}
          />
        ) : showResults ? (
          <section className="help-results">
            <div className="help-results-head">
              {query !== '' ? (
                <p>
                  Found <strong>{results.length}</strong> {results.length === 1 ? 'article' : 'articles'} matching{' '}
                  <strong className="help-query-echo">"{query}"</strong>
                </p>
              ) : (
                <p>
                  Showing <strong>{results.length}</strong> articles in <strong>{category?.title ?? categoryId}</strong>
                </p>
              )}
              {categoryId && (
                <button type="button" className="btn-ghost btn-size-sm" onClick={() => setCategoryId(null)}>
                  ← View All Categories
                </button>
              )}
            </div>
            {results.length === 0 ? (
              <div className="help-empty">
                <div className="help-empty-icon" aria-hidden="true">
                  🔍
                </div>
                <h3>No matching articles found</h3>
                <p>We couldn't find any articles matching your search query or active filters.</p>
                <button type="button" className="btn-primary" onClick={resetFilters}>
                  Reset Search & Browse Categories
                </button>
              </div>
            ) : (
              <div className="help-result-list">
                {results.map(({ article, snippet }) => (
                  <button
                    type="button"
                    key={article.id}
                    className="help-result-card"
                    onClick={() => setArticleId(article.id)}
                  >
                    <span className="help-result-meta">
                      <span>{findCategory(article.categoryId)?.title}</span>
                      <span>⏱️ {article.estimatedMinutes} min</span>
                    </span>
                    <span className="help-result-title">{article.title}</span>
                    <span className="help-result-snippet">{snippet}</span>
                    <span className="help-result-tags">
                      {article.tags.slice(0, 4).map((tag) => (
                        <span key={tag} className="help-tag">
                          #{tag}
                        </span>
                      ))}
                    </span>
                  </button>
                ))}
              </div>
            )}
          </section>
        ) : (
          <section className="help-categories">
            <h2>Browse Documentation by Category</h2>
            <p>Explore operational topics, invigilation guidelines, USB protocols, and recovery guides.</p>
            <div className="help-category-grid">
              {HELP_CATEGORIES.map((cat) => (
                <button type="button" key={cat.id} className="help-category-card" onClick={() => setCategoryId(cat.id)}>
                  <span className="help-category-title">
                    {cat.title}
                    {cat.badge && <span className="badge badge-info">{cat.badge}</span>}
                  </span>
                  <span className="help-category-desc">{cat.shortDescription}</span>
                  <span className="help-category-foot">
                    <span>{guidesLabel(categoryArticleCount(cat.id))}</span>
                    <span>Explore →</span>
                  </span>
                </button>
              ))}
            </div>
          </section>
        )}
      </main>
    </div>
  );
}
