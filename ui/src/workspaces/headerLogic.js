// Pure rules of the desktop header: width classes, the role menus, names,
// placeholders, the global search and the sync button's face.

export function widthClasses(width) {
  return { compact: width < 1180, narrow: width < 1000, tiny: width < 880 };
}

export const ADMIN_QUICK_LINKS = [
  { label: 'Sync Center & Queues', tab: 'sync', keywords: 'sync cloud upload download online' },
  { label: 'CBT Deployments', tab: 'deployment', keywords: 'deployment zip package version update manifest' },
  { label: 'Results & Grading', tab: 'attempts_tab', keywords: 'results grading marks essay mcq scores attempts' },
  { label: 'USB Result Export', tab: 'export_usb', keywords: 'usb export flash drive physical sneakernet' },
  { label: 'Terminal Hardware Identity', tab: 'terminal', keywords: 'terminal machine station uuid hardware device' },
  { label: 'Activity & Proctoring Logs', tab: 'activity', keywords: 'activity logs proctoring blur tab switch audit' },
  { label: 'Settings & System Diagnostics', tab: 'settings', keywords: 'settings database system reset diagnostics' },
  {
    label: 'Operational Help Guide',
    tab: 'instructions',
    keywords: 'help guide handbook troubleshooting manual instructions',
  },
];

const ROLE_NAMES = { admin: 'Admin', teacher: 'Invigilator' };
export const roleName = (role) => (Object.hasOwn(ROLE_NAMES, role) ? ROLE_NAMES[role] : 'Candidate');

const unusable = (text) => typeof text !== 'string' || text.trim() === '' || text.toLowerCase().includes('principal');

export function displayName(role, userName) {
  return unusable(userName) ? roleName(role) : userName;
}

export function roleLabel(role, label = 'User') {
  if (unusable(label)) return roleName(role);
  if (role === 'admin' && (label === 'School Administrator' || label === 'Principal Admin')) return 'Admin';
  return label;
}

/**
 * The administrator's row-1 items for a width, in order. Each item is
 * { key, label, tab? , menu?, tabs (the tabs that make it active) }.
 * Students and Results leave the row when narrow, except while "More" is open.
 */
export function adminMenuLayout(width, openMenu = null) {
  const { compact, narrow } = widthClasses(width);
  const items = [
    { key: 'home', label: 'Home', tab: 'dashboard', tabs: ['dashboard'] },
    { key: 'exams', label: 'Examinations', tab: 'exams', tabs: ['exams'] },
  ];
  const recordsInRow = !narrow || openMenu === 'more';
  if (recordsInRow) {
    items.push({ key: 'students', label: 'Students', tab: 'students', tabs: ['students'] });
    items.push({ key: 'results', label: 'Results', menu: 'results', tabs: ['attempts_tab', 'export_usb'] });
  }
  if (!compact) {
    items.push({ key: 'sync_center', label: 'Sync Center', menu: 'sync_center', tabs: ['sync', 'deployment'] });
    items.push({ key: 'system', label: 'System', menu: 'system', tabs: ['terminal', 'activity', 'settings'] });
    items.push({ key: 'help', label: 'Help', tab: 'instructions', tabs: ['instructions'] });
  } else {
    const tabs = ['sync', 'deployment', 'terminal', 'activity', 'settings', 'instructions'];
    if (narrow) tabs.push('students', 'attempts_tab', 'export_usb');
    items.push({ key: 'more', label: 'More', menu: 'more', tabs, academicRecords: narrow });
  }
  return items;
}

/**
 * The invigilator's items after the exam feed, and whether they sit under "More": below the
 * compact width they do, so that the row keeps the exam title readable and stays inside the
 * window.
 */
export const TEACHER_ITEMS = [
  { tab: 'students', title: 'Students', tooltip: 'Students Candidate Directory' },
  { tab: 'attempts_tab', title: 'AI Marking & Results', tooltip: 'AI Marking & Results Review' },
  { tab: 'instructions', title: 'Help Guide', tooltip: 'Invigilator Handbook & Operating Guide' },
];

export function teacherMenuLayout(width) {
  return { more: widthClasses(width).compact, items: TEACHER_ITEMS };
}

export function searchPlaceholder(role, tab) {
  if (role === 'admin') {
    if (tab === 'exams') return 'Search examinations by title or subject...';
    if (tab === 'students') return 'Search students by name or roll number...';
    if (tab === 'attempts_tab') return 'Search candidate results & scores...';
    return 'Search students, examinations, results... (Ctrl+K)';
  }
  if (role === 'teacher') {
    if (tab === 'monitoring') return 'Search candidates in live monitoring roster...';
    if (tab === 'students') return 'Search students directory...';
    return 'Search assessments & candidate results...';
  }
  return 'Search available examinations...';
}

// On these tabs the workspace filters its own list with the search text.
export function globalSearchApplies(role, tab) {
  if (role === 'admin') return tab !== 'exams' && tab !== 'students';
  if (role === 'teacher') return tab !== 'monitoring' && tab !== 'students';
  return false;
}

const lower = (value) => (value === null || value === undefined ? '' : String(value)).toLowerCase();

/** Null when no dropdown shows; otherwise the three groups (possibly all empty). */
export function globalSearch({ role, tab, text, searchData, availableTabs }) {
  const query = (text ?? '').trim().toLowerCase();
  if (!globalSearchApplies(role, tab) || query === '') return null;
  const exams = (searchData?.exams ?? [])
    .filter((e) => lower(e.title).includes(query) || lower(e.subject_name).includes(query))
    .slice(0, 4);
  const students = (searchData?.students ?? [])
    .filter((s) => {
      const name = [s.first_name ?? '', s.last_name ?? '', s.name ?? ''].join(' ').toLowerCase();
      return name.includes(query) || lower(s.roll_number).includes(query);
    })
    .slice(0, 4);
  const tools =
    role === 'admin'
      ? ADMIN_QUICK_LINKS.filter((l) => !availableTabs || availableTabs.includes(l.tab))
          .filter((l) => l.label.toLowerCase().includes(query) || l.keywords.includes(query))
          .slice(0, 3)
      : [];
  return { exams, students, tools };
}

export function studentSearchName(student) {
  return student.first_name ? `${student.first_name} ${student.last_name ?? ''}` : (student.name ?? '');
}

export function syncButtonFace({ state, isOnline, tiny, unsyncedCount }) {
  const labels = { syncing: 'Syncing...', success: 'Synced', error: 'Sync Failed' };
  const label = labels[state] ?? (tiny ? 'Sync' : 'Sync Now');
  let tooltip = 'Synchronize local data with Tavrin cloud';
  if (!isOnline) tooltip = 'Cannot sync: Server offline or disconnected';
  else if (state === 'syncing') tooltip = 'Synchronization in progress...';
  return {
    label,
    tooltip,
    disabled: !isOnline || state === 'syncing',
    badge: state === 'idle' && unsyncedCount > 0 ? unsyncedCount : null,
  };
}

export function terminalTooltip(label, uuid) {
  return uuid ? `Terminal: ${label}\nHardware UUID: ${uuid}\nClick to view terminal hardware settings` : `Terminal: ${label}`;
}
