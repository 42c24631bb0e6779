// Pure display rules of the help centre, kept apart from the components so
// they can be tested without rendering.

import { HELP_ARTICLES } from './articles.js';
import { HELP_CATEGORIES } from './categories.js';

export const ROLE_OPTIONS = [
  { value: 'all', label: 'All Roles' },
  { value: 'admin', label: 'Administrator Only' },
  { value: 'teacher', label: 'Invigilator / Teacher' },
  { value: 'student', label: 'Candidate / Student' },
];

export const NETWORK_OPTIONS = [
  { value: 'any', label: 'Any Network State' },
  { value: 'offline', label: '100% Offline (No Internet)' },
  { value: 'online', label: 'Internet Required' },
  { value: 'hybrid', label: 'Hybrid / Synchronizing' },
];

const ROLE_BADGES = { admin: 'Administrator', teacher: 'Invigilator / Teacher', student: 'Candidate / Student' };
const NETWORK_BADGES = { offline: '100% Offline (No Internet)', online: 'Internet Required', hybrid: 'Online & Offline' };

export function roleBadgeLabel(role) {
  return Object.hasOwn(ROLE_BADGES, role) ? ROLE_BADGES[role] : 'All Users';
}

export function networkBadgeLabel(connectivity) {
  return Object.hasOwn(NETWORK_BADGES, connectivity) ? NETWORK_BADGES[connectivity] : 'Any Network State';
}

export function findCategory(categoryId, categories = HELP_CATEGORIES) {
  return categories.find((category) => category.id === categoryId);
}

export function findArticle(articleId, articles = HELP_ARTICLES) {
  return articles.find((article) => article.id === articleId);
}

// Counted over the whole list: the selectors never change a category card.
export function categoryArticleCount(categoryId, articles = HELP_ARTICLES) {
  return articles.filter((article) => article.categoryId === categoryId).length;
}

export function guidesLabel(count) {
  return `${count} ${count === 1 ? 'Guide' : 'Guides'}`;
}

// Related cards cut without trimming, unlike search snippets.
export function relatedSummary(summary) {
  return summary.length > 90 ? summary.slice(0, 90) + '...' : summary;
}

export function relatedArticles(article, articles = HELP_ARTICLES) {
  return (article.relatedArticleIds ?? []).map((id) => findArticle(id, articles)).filter(Boolean);
}

export function filtersActive({ query, categoryId, roleFilter, connectivityFilter }) {
  return query !== '' || Boolean(categoryId) || roleFilter !== 'all' || connectivityFilter !== 'any';
}

// What the main area shows, in order of precedence.
export function mainView({ articleId, query, categoryId }) {
  if (articleId) return 'article';
  if (query !== '' || categoryId) return 'results';
  return 'categories';
}

// One Escape press steps back one level; null when there is nothing to undo.
export function escapeStep({ articleId, query, categoryId }) {
  if (articleId) return 'closeArticle';
  if (query !== '') return 'clearQuery';
  if (categoryId) return 'clearCategory';
  return null;
}
