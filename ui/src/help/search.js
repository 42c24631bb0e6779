// Weighted full-text search over the help articles. Pure functions: the help
// centre recomputes the results at every render.

import { HELP_ARTICLES } from './articles.js';
import { HELP_SYNONYMS } from './categories.js';

export const SNIPPET_LIMIT = 160;

// Counts characters, not UTF-16 units, so an arrow or emoji is never split.
export function truncateText(text, limit) {
  const chars = Array.from(text ?? '');
  if (chars.length <= limit) return text ?? '';
  return chars.slice(0, limit).join('').trim() + '...';
}

function passesFilters(article, { roleFilter = 'all', connectivityFilter = 'any', categoryFilter }) {
  const roleOk = roleFilter === 'all' || article.targetRole === 'all' || article.targetRole === roleFilter;
  const netOk =
    connectivityFilter === 'any' || article.connectivity === 'any' || article.connectivity === connectivityFilter;
  const categoryOk = !categoryFilter || article.categoryId === categoryFilter;
  return roleOk && netOk && categoryOk;
}

function uniqueInOrder(list) {
  return [...new Set(list)];
}

// Splits the lower-cased, trimmed query into its whole tokens, its query terms
// (whole tokens then sub-tokens) and the widened terms with their weights.
export function queryTerms(q) {
  const wholeTokens = q
    .split(/[\s,]+/)
    .map((piece) => piece.replace(/[^a-z0-9_+\-/.]/g, ''))
    .filter((piece) => piece.length > 0);
  const subTokens = q
    .split(/[\s,+/\-.]+/)
    .map((piece) => piece.replace(/[^a-z0-9_]/g, ''))
    .filter((piece) => piece.length >= 2);
  const terms = uniqueInOrder([...wholeTokens, ...subTokens]);

  const widened = [...terms];
  const seen = new Set(terms);
  for (const term of terms) {
    const related = HELP_SYNONYMS.get(term);
    if (!related) continue;
    for (const phrase of related) {
      for (const word of phrase.split(/\s+/)) {
        if (word.length >= 2 && !seen.has(word)) {
          seen.add(word);
          widened.push(word);
        }
      }
    }
  }
  const termSet = new Set(terms);
  return {
    wholeTokens,
    terms,
    widened: widened.map((term) => ({ term, weight: termSet.has(term) ? 1 : 0.6 })),
  };
}

function scoreArticle(article, q, parsed) {
  const title = article.title.toLowerCase();
  const summary = article.summary.toLowerCase();
  const keywords = [...(article.tags ?? []), ...(article.synonyms ?? [])].map((k) => k.toLowerCase());
  const steps = article.steps ?? [];
  const content = article.content ?? [];
  const troubleshooting = article.troubleshooting ?? [];
  const faqs = article.faqs ?? [];

  let score = 0;
  if (title.includes(q)) score += 160;
  if (parsed.wholeTokens.length >= 2 && parsed.wholeTokens.every((token) => title.includes(token))) score += 120;
  // Only the first keyword holding q counts, even if a later one equals it.
  const firstKeyword = keywords.find((k) => k.includes(q));
  if (firstKeyword !== undefined) score += firstKeyword === q ? 140 : 90;
  if (summary.includes(q)) score += 60;

  let snippet = article.summary;
  let snippetIsSummary = true;
  for (const { term: t, weight: w } of parsed.widened) {
    if (title.includes(t)) score += 35 * w;
    if (keywords.some((k) => k.includes(t))) score += 20 * w;
    if (summary.includes(t)) score += 12 * w;
    for (const step of steps) {
      const code = step.codeSnippet ?? '';
      if (step.title.includes(t) || step.description.includes(t) || code.includes(t)) score += 10 * w;
      if (snippetIsSummary && (step.description.includes(t) || code.includes(t))) {
        snippet = step.description;
        snippetIsSummary = false;
      }
    }
    for (const paragraph of content) {
      if (paragraph.includes(t)) {
        score += 8 * w;
        if (snippetIsSummary) {
          snippet = paragraph;
          snippetIsSummary = false;
        }
      }
    }
    for (const entry of troubleshooting) {
      if (`${entry.issue} ${entry.cause} ${entry.solution}`.includes(t)) {
        score += 15 * w;
        snippet = entry.solution;
        snippetIsSummary = false;
      }
    }
    for (const faq of faqs) {
      if (`${faq.question} ${faq.answer}`.includes(t)) {
        score += 14 * w;
        snippet = faq.answer;
        snippetIsSummary = false;
      }
    }
  }
  return { score, snippet: truncateText(snippet, SNIPPET_LIMIT) };
}

export function searchHelpArticles(query, articles = HELP_ARTICLES) {
  const candidates = articles.filter((article) => passesFilters(article, query));
  const q = (query.query ?? '').trim().toLowerCase();
  if (q === '') {
    return candidates.map((article) => ({ article, score: 1, snippet: article.summary }));
  }
  const parsed = queryTerms(q);
  const results = [];
  for (const article of candidates) {
    const { score, snippet } = scoreArticle(article, q, parsed);
    if (score > 0) results.push({ article, score, snippet });
  }
  // Array.prototype.sort is stable, so equal scores keep the list order.
  return results.sort((a, b) => b.score - a.score);
}
