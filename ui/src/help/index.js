// The help centre, compiled into the page; it needs no command and no network.
//
// How the frame mounts it:
//   <HelpCenterModal isOpen={bool} onClose={() => ...} />
//       over the sign-in screen; Escape or "Close ✕" calls onClose. Optional
//       props onNavigateTab(tabId), initialCategoryId, initialArticleId.
//   <HelpCenterTab onNavigateTab={(tabId) => ...} />
//       as the "instructions" tab of the staff workspaces; onNavigateTab
//       switches the workspace to a tab named by an article's action link.
// Both start afresh each time they are mounted.

export { default as HelpCenter } from './HelpCenter.jsx';
export { default as HelpCenterModal } from './HelpCenterModal.jsx';
export { default as HelpCenterTab } from './HelpCenterTab.jsx';
export { default as HelpArticleView } from './HelpArticleView.jsx';
export { HELP_ARTICLES } from './articles.js';
export { HELP_CATEGORIES, HELP_SYNONYMS } from './categories.js';
export { searchHelpArticles, truncateText } from './search.js';
