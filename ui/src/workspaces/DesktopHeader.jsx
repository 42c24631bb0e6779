import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { FALLBACK_STATION_LABEL } from '../frame/stationLabel.js';
import CachedImage from '../frame/CachedImage.jsx';
import CollectionPinModal from '../collection/CollectionPinModal.jsx';
import { isCovered } from '../frame/Modal.jsx';
import { isCollectionShortcut } from '../collection/collectionLogic.js';
import { getApiBaseUrl } from '../frame/serverAddress.js';
import { useUpdateChecks } from '../updater/index.js';
import {
  adminMenuLayout,
  displayName,
  globalSearch,
  roleLabel as resolveRoleLabel,
  searchPlaceholder as defaultPlaceholder,
  studentSearchName,
  syncButtonFace,
  teacherMenuLayout,
  terminalTooltip,
  widthClasses,
} from './headerLogic.js';

const RESULTS_ENTRIES = [
  { tab: 'attempts_tab', title: 'Results & Provisional Grading', description: 'Candidate scores, MCQ marks, and AI essay evaluations' },
  { tab: 'export_usb', title: 'USB Result Export Center', description: 'Generate signed result packages for flash drives' },
];
const SYNC_ENTRIES = [
  { tab: 'sync', title: 'Sync & Transfer', description: 'Online bidirectional sync and manual JSON payload imports' },
  { tab: 'deployment', title: 'Deployments', description: 'Version updates, deployment packages, and local data status' },
];
const systemEntries = (uuid) => [
  { tab: 'terminal', title: 'Terminal', description: uuid ? `Hardware UUID: ${uuid.slice(0, 8)}...` : 'Configured' },
  { tab: 'activity', title: 'Activity', description: 'Tab-switch alerts, student events, and proctoring audit trail' },
  { tab: 'settings', title: 'Settings', description: 'Central server endpoints, local storage, and data integrity' },
];
const MORE_GROUPS = [
  {
    key: 'records',
    title: 'Academic Records',
    entries: [
      { tab: 'students', title: '🎓 Students Directory' },
      { tab: 'attempts_tab', title: '📊 Results & Grading' },
      { tab: 'export_usb', title: '💾 USB Result Export' },
    ],
  },
  { key: 'sync', title: 'Sync Center', entries: [{ tab: 'sync', title: '🔄 Sync & Transfer' }, { tab: 'deployment', title: '📦 Deployments' }] },
  {
    key: 'system',
    title: 'System',
    entries: [
      { tab: 'terminal', title: '💻 Terminal' },
      { tab: 'activity', title: '📋 Activity' },
      { tab: 'settings', title: '⚙️ Settings' },
      { tab: 'instructions', title: '💡 Help' },
    ],
  },
];
const ADMIN_TOOLTIPS = {
  home: 'Dashboard Overview & Key Statistics',
  exams: 'Examinations Center & Questions Roster',
  students: 'Students Roster & Attempt History',
  results: 'Results, Provisional Grading & USB Result Export',
  sync_center: 'Sync Center & CBT Deployments',
  system: 'Terminal, Activity & System Settings',
  help: 'Help Guide & Invigilator Handbook',
  more: 'More application navigation commands',
};

function isTextField(element) {
  if (!element) return false;
  const tag = element.tagName;
  return tag === 'TEXTAREA' || (tag === 'INPUT' && !['button', 'checkbox', 'radio', 'submit'].includes(element.type)) || element.isContentEditable;
}

/**
 * The two-row header of every signed-in workspace. It owns no data; every
 * navigation is `onNavigate(tabId)`. `availableTabs` (optional) hides menu
 * entries whose screens the workspace does not offer.
 */
export default function DesktopHeader({
  role,
  school,
  activeTab,
  onNavigate,
  terminalLabel = FALLBACK_STATION_LABEL,
  terminalUuid,
  isOnline,
  userName,
  userRoleLabel = 'User',
  userAvatarPath,
  onSyncNow,
  onLogout,
  onOpenOfflineCollection,
  unsyncedCount = 0,
  teacherExams = [],
  selectedExamId,
  onSelectExamId,
  searchValue = '',
  onSearchChange,
  searchPlaceholder,
  searchContextSlot,
  searchData,
  onGlobalSelectExam,
  onGlobalSelectStudent,
  availableTabs,
}) {
  const [openMenu, setOpenMenu] = useState(null);
  const [syncState, setSyncState] = useState('idle');
  const [width, setWidth] = useState(() => (typeof window !== 'undefined' ? window.innerWidth : 1280));
  const [dropdownAllowed, setDropdownAllowed] = useState(false);
  const [pinOpen, setPinOpen] = useState(false);
  const updates = useUpdateChecks(isOnline);
  const headerRef = useRef(null);
  const searchRef = useRef(null);
  const idleTimer = useRef(null);
  // Which item of a menu opened from the keyboard takes the focus ('first' or 'last').
  const menuFocus = useRef(null);
  const [activeOption, setActiveOption] = useState(-1);

  const { narrow, tiny } = widthClasses(width);
  const name = displayName(role, userName);
  const label = resolveRoleLabel(role, userRoleLabel);
  const offers = (tab) => !availableTabs || availableTabs.includes(tab);

  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    const onKey = (event) => {
      // Under a dialog or screen the header's keys are not its own (its dialogs are
      // elsewhere in the page, so they cover it too).
      if (isCovered(headerRef.current)) return;
      if (event.ctrlKey && !event.metaKey && !event.altKey && (event.key === 'k' || event.key === 'K')) {
        event.preventDefault();
        searchRef.current?.focus();
      } else if (event.key === '/' && !isTextField(document.activeElement)) {
        event.preventDefault();
        searchRef.current?.focus();
      } else if (event.key === 'Escape') {
        setOpenMenu(null);
        setDropdownAllowed(false);
      }
    };
    const onMouseDown = (event) => {
      if (headerRef.current && !headerRef.current.contains(event.target)) {
        setOpenMenu(null);
        setDropdownAllowed(false);
      }
    };
    // The collection PIN keys work for every role, also from inside a text field.
    const onCollectionKey = (event) => {
      if (!isCollectionShortcut(event)) return;
      event.preventDefault();
      setPinOpen(true);
    };
    window.addEventListener('resize', onResize);
    window.addEventListener('keydown', onCollectionKey);
    document.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onMouseDown);
    return () => {
      window.removeEventListener('resize', onResize);
      window.removeEventListener('keydown', onCollectionKey);
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onMouseDown);
      clearTimeout(idleTimer.current);
    };
  }, []);

  // A menu opened by Enter or Space (a click without a pointer) puts the focus on its first item.
  function toggleMenu(menu, event) {
    if (event?.detail === 0) menuFocus.current = 'first';
    setOpenMenu((open) => (open === menu ? null : menu));
  }

  useEffect(() => {
    const where = menuFocus.current;
    menuFocus.current = null;
    if (!openMenu || !where) return;
    const items = menuItemsIn(headerRef.current);
    (where === 'last' ? items[items.length - 1] : items[0])?.focus();
  }, [openMenu]);

  // Arrow keys, Home and End walk a menu; Escape closes it and gives the focus back to its
  // button; Tab leaves it closed. On a menu button the arrows open the menu.
  function onMenuKeyDown(event) {
    const target = event.target;
    if (target.getAttribute?.('aria-haspopup') === 'menu') {
      if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
      event.preventDefault();
      menuFocus.current = event.key === 'ArrowUp' ? 'last' : 'first';
      if (target.getAttribute('aria-expanded') === 'true') {
        const items = menuItemsIn(headerRef.current);
        (menuFocus.current === 'last' ? items[items.length - 1] : items[0])?.focus();
        menuFocus.current = null;
      } else {
        target.click();
      }
      return;
    }
    const menuElement = target.closest?.('[role="menu"]');
    if (!menuElement) return;
    const items = menuItemsIn(menuElement);
    const at = items.indexOf(target);
    const move = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[event.key];
    if (move !== undefined && items.length > 0) {
      event.preventDefault();
      items[(move + items.length) % items.length].focus();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      menuElement.parentElement.querySelector('[aria-haspopup="menu"]')?.focus();
      setOpenMenu(null);
    } else if (event.key === 'Tab') {
      setOpenMenu(null);
    }
  }

  function go(tab) {
    setOpenMenu(null);
    setDropdownAllowed(false);
    onNavigate?.(tab);
  }

  async function triggerHeaderSync() {
    if (!onSyncNow || syncState === 'syncing') return;
    clearTimeout(idleTimer.current);
    setSyncState('syncing');
    try {
      await onSyncNow();
      setSyncState('success');
      idleTimer.current = setTimeout(() => setSyncState('idle'), 2500);
    } catch (error) {
      console.error('Desktop header sync failed:', error);
      setSyncState('error');
      idleTimer.current = setTimeout(() => setSyncState('idle'), 3000);
    }
  }

  function dropdownEntry(entry, description = true) {
    return (
      <button
        type="button"
        key={entry.tab}
        role="menuitem"
        className={`desktop-dropdown-item${activeTab === entry.tab ? ' selected' : ''}`}
        onClick={() => go(entry.tab)}
      >
        <span className="desktop-dropdown-label">
          <strong>{entry.title}</strong>
          {description && entry.description && <small>{entry.description}</small>}
        </span>
      </button>
    );
  }

  function updateEntry(withDescription) {
    return (
      <button
        type="button"
        key="check_updates"
        role="menuitem"
        className="desktop-dropdown-item"
        disabled={updates.checking}
        onClick={() => {
          setOpenMenu(null);
          updates.checkManually();
        }}
      >
        <span className="desktop-dropdown-label">
          {withDescription ? (
            <>
              <strong>Check for Updates</strong>
              <small>Installed v{updates.installedVersion} • Check cloud releases</small>
            </>
          ) : (
            <strong>🚀 Check for Updates (v{updates.installedVersion})</strong>
          )}
        </span>
      </button>
    );
  }

  function menu(item, entries, { badge, extra } = {}) {
    const shown = entries.filter((e) => offers(e.tab));
    if (shown.length === 0) return null;
    return (
      <div className="desktop-menu-dropdown-wrapper" key={item.key}>
        <button
          type="button"
          className={`desktop-menu-item${item.tabs.includes(activeTab) ? ' active' : ''}`}
          title={ADMIN_TOOLTIPS[item.key]}
          aria-haspopup="menu"
          aria-expanded={openMenu === item.menu}
          onClick={(event) => toggleMenu(item.menu, event)}
        >
          {item.label}
          {badge}
          <span className="desktop-dropdown-arrow" aria-hidden="true">▼</span>
        </button>
        {openMenu === item.menu && (
          <div className="desktop-dropdown-menu" role="menu">
            {shown.map((entry) => dropdownEntry(entry))}
            {extra}
          </div>
        )}
      </div>
    );
  }

  function adminNav() {
    return adminMenuLayout(width, openMenu).map((item) => {
      if (item.tab) {
        if (!offers(item.tab)) return null;
        return (
          <button
            type="button"
            key={item.key}
            className={`desktop-menu-item${item.tabs.includes(activeTab) ? ' active' : ''}`}
            title={ADMIN_TOOLTIPS[item.key]}
            onClick={() => go(item.tab)}
          >
            {item.label}
          </button>
        );
      }
      if (item.menu === 'results') {
        const badge =
          unsyncedCount > 0 ? (
            <span className="desktop-badge-count" title={`${unsyncedCount} unsynced attempts pending transfer`}>
              {unsyncedCount}
            </span>
          ) : null;
        return menu(item, RESULTS_ENTRIES, { badge });
      }
      if (item.menu === 'sync_center') return menu(item, SYNC_ENTRIES);
      if (item.menu === 'system') return menu(item, systemEntries(terminalUuid), { extra: updateEntry(true) });
      // "More"
      const groups = MORE_GROUPS.filter((g) => g.key !== 'records' || item.academicRecords)
        .map((g) => ({ ...g, entries: g.entries.filter((e) => offers(e.tab)) }))
        .filter((g) => g.entries.length > 0);
      if (groups.length === 0) return null;
      return moreMenu(item.tabs.includes(activeTab), groups.map((g) => (
        <div key={g.key}>
          <div className="desktop-dropdown-header">{g.title}</div>
          {g.entries.filter((e) => g.key !== 'system' || e.tab !== 'instructions').map((entry) => dropdownEntry(entry, false))}
          {g.key === 'system' && updateEntry(false)}
          {g.key === 'system' && g.entries.filter((e) => e.tab === 'instructions').map((entry) => dropdownEntry(entry, false))}
        </div>
      )));
    });
  }

  function teacherNav() {
    const selected = teacherExams.find((e) => e.id === selectedExamId);
    const item = (tab, text, tooltip) =>
      offers(tab) && (
        <button
          type="button"
          key={tab}
          className={`desktop-menu-item${activeTab === tab ? ' active' : ''}`}
          title={tooltip}
          onClick={() => go(tab)}
        >
          {text}
        </button>
      );
    return (
      <>
        {item('monitoring', 'Live Monitoring', 'Live Examination Room Monitoring Feed')}
        {teacherExams.length > 0 && (
          <div className="desktop-menu-dropdown-wrapper desktop-exam-feed">
            <button
              type="button"
              className="desktop-menu-item"
              title="Switch active examination candidate feed"
              aria-haspopup="menu"
              aria-expanded={openMenu === 'teacher_exams'}
              onClick={(event) => toggleMenu('teacher_exams', event)}
            >
              <span className="desktop-exam-feed-title">{selected ? selected.title : 'Assigned Exams'}</span>
              <span className="desktop-dropdown-arrow" aria-hidden="true">▼</span>
            </button>
            {openMenu === 'teacher_exams' && (
              <div className="desktop-dropdown-menu desktop-exam-feed-menu" role="menu">
                <div className="desktop-dropdown-header">Assigned Examination Feeds</div>
                {teacherExams.map((exam) => (
                  <button
                    type="button"
                    key={exam.id}
                    role="menuitem"
                    className={`desktop-dropdown-item${exam.id === selectedExamId ? ' selected' : ''}`}
                    onClick={() => {
                      onSelectExamId?.(exam.id);
                      go('monitoring');
                    }}
                  >
                    <span className="desktop-dropdown-label">
                      <strong>{exam.title}</strong>
                      <small>Switch live candidate roster</small>
                    </span>
                  </button>
                ))}
              </div>
            )}
          </div>
        )}
        {teacherRest(item)}
      </>
    );
  }

  function teacherRest(item) {
    const layout = teacherMenuLayout(width);
    const shown = layout.items.filter((entry) => offers(entry.tab));
    if (!layout.more) return shown.map((entry) => item(entry.tab, entry.title, entry.tooltip));
    if (shown.length === 0) return null;
    return moreMenu(shown.some((entry) => entry.tab === activeTab), shown.map((entry) => dropdownEntry(entry, false)));
  }

  function moreMenu(active, content) {
    return (
      <div className="desktop-menu-dropdown-wrapper" key="more">
        <button
          type="button"
          className={`desktop-menu-item${active ? ' active' : ''}`}
          title={ADMIN_TOOLTIPS.more}
          aria-haspopup="menu"
          aria-expanded={openMenu === 'more'}
          onClick={(event) => toggleMenu('more', event)}
        >
          More<span className="desktop-dropdown-arrow" aria-hidden="true">▼</span>
        </button>
        {openMenu === 'more' && <div className="desktop-dropdown-menu" role="menu">{content}</div>}
      </div>
    );
  }

  const sync = syncButtonFace({ state: syncState, isOnline, tiny, unsyncedCount });
  const results = dropdownAllowed ? globalSearch({ role, tab: activeTab, text: searchValue, searchData, availableTabs }) : null;
  const letter = name.charAt(0).toUpperCase();

  function pickExam(id) {
    setDropdownAllowed(false);
    if (onGlobalSelectExam) onGlobalSelectExam(id);
    else go('exams');
  }

  function pickStudent(id) {
    setDropdownAllowed(false);
    if (onGlobalSelectStudent) onGlobalSelectStudent(id);
    else go('students');
  }

  const searchOptions = results
    ? [
      ...results.exams.map((exam) => () => pickExam(exam.id)),
      ...results.students.map((student) => () => pickStudent(student.id)),
      ...results.tools.map((tool) => () => go(tool.tab)),
    ]
    : [];
  const optionCount = searchOptions.length;

  useEffect(() => { setActiveOption(-1); }, [searchValue, dropdownAllowed]);
  useEffect(() => {
    if (activeOption >= 0) document.getElementById(searchOptionId(activeOption))?.scrollIntoView?.({ block: 'nearest' });
  }, [activeOption]);

  // The results are walked with the arrow keys from the search field itself, which keeps the
  // focus (and the typing) there; Enter opens the highlighted result.
  function onSearchKeyDown(event) {
    if (optionCount === 0) return;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      setActiveOption((at) => (at < 0 && step < 0 ? optionCount - 1 : (at + step + optionCount) % optionCount));
    } else if (event.key === 'Enter' && activeOption >= 0 && activeOption < optionCount) {
      event.preventDefault();
      searchOptions[activeOption]();
    }
  }

  return (
    <header className="desktop-header-two-row" ref={headerRef} onKeyDown={onMenuKeyDown}>
      <div className="desktop-row1">
        <div className="desktop-row1-left">
          <nav className="desktop-nav-menu" aria-label="Workspace navigation">
            {role === 'admin' && adminNav()}
            {role === 'teacher' && teacherNav()}
            {role === 'student' && (
              <button
                type="button"
                className={`desktop-menu-item${activeTab === 'exam_list' ? ' active' : ''}`}
                title="Available Assessments Roster"
                onClick={() => go('exam_list')}
              >
                Available Assessments
              </button>
            )}
          </nav>
        </div>
        <div className="desktop-row1-right">
          <span
            className={`desktop-status-pill ${isOnline ? 'online' : 'offline'}`}
            title={isOnline ? 'Connected to central Tavrin Cloud Server' : 'Operating in 100% offline local mode'}
          >
            <span className="desktop-status-dot" />
            <span className="desktop-status-label">{isOnline ? (tiny ? 'ON' : 'Online') : tiny ? 'OFF' : 'Offline'}</span>
          </span>
          {onSyncNow && (
            <button
              type="button"
              className={`desktop-sync-btn ${syncState}${isOnline ? '' : ' disabled'}`}
              disabled={sync.disabled}
              title={sync.tooltip}
              onClick={triggerHeaderSync}
            >
              <span className={syncState === 'syncing' ? 'desktop-spin' : ''} aria-hidden="true">
                ⟳
              </span>
              <span className="desktop-sync-label">{sync.label}</span>
              {sync.badge !== null && <span className="desktop-badge-count">{sync.badge}</span>}
            </button>
          )}
          <button
            type="button"
            className="desktop-terminal-pill"
            title={terminalTooltip(terminalLabel, terminalUuid)}
            onClick={() => role === 'admin' && offers('terminal') && go('terminal')}
          >
            <span aria-hidden="true">🖥️</span>
            <span className="desktop-terminal-name">{terminalLabel}</span>
          </button>
          <div className="desktop-user-dropdown-wrapper">
            <button
              type="button"
              className="desktop-user-btn"
              title={`${name} (${label}) — Session Controls`}
              aria-haspopup="menu"
              aria-expanded={openMenu === 'user_menu'}
              onClick={(event) => toggleMenu('user_menu', event)}
            >
              <span className="desktop-user-avatar">
                {userAvatarPath ? (
                  <CachedImage imagePath={userAvatarPath} serverUrl={getApiBaseUrl()} alt={name} fallbackContent={letter} />
                ) : (
                  letter
                )}
              </span>
              <span className="desktop-user-name">{name}</span>
              <span className="desktop-dropdown-arrow" aria-hidden="true">▼</span>
            </button>
            {openMenu === 'user_menu' && (
              <div className="desktop-dropdown-menu desktop-user-dropdown" role="menu">
                <div className="desktop-user-dropdown-header">
                  <div className="desktop-user-dropdown-title">{name}</div>
                  <div className="desktop-user-dropdown-sub">{label.toUpperCase()}</div>
                  {role === 'student' && school && <div className="desktop-user-dropdown-school">{school.name}</div>}
                  <div className="desktop-user-dropdown-terminal">Terminal: {terminalLabel}</div>
                </div>
                <div className="desktop-dropdown-divider" />
                <button
                  type="button"
                  role="menuitem"
                  className="desktop-dropdown-item desktop-logout-item"
                  onClick={() => {
                    setOpenMenu(null);
                    onLogout?.();
                  }}
                >
                  <span className="desktop-dropdown-label">
                    <strong>Log Out Session</strong>
                    <small>Return to welcome authentication screen</small>
                  </span>
                </button>
              </div>
            )}
          </div>
        </div>
      </div>
      <div className="desktop-row2">
        <div className="desktop-search-container">
          <span className="desktop-search-icon" aria-hidden="true">
            🔍
          </span>
          <input
            ref={searchRef}
            type="text"
            className="desktop-search-input"
            aria-label="Desktop application search"
            role="combobox"
            aria-autocomplete="list"
            aria-expanded={Boolean(results)}
            aria-controls={results ? SEARCH_RESULTS_ID : undefined}
            aria-activedescendant={results && activeOption >= 0 ? searchOptionId(activeOption) : undefined}
            onKeyDown={onSearchKeyDown}
            placeholder={searchPlaceholder ?? defaultPlaceholder(role, activeTab)}
            value={searchValue}
            onChange={(event) => onSearchChange?.(event.target.value)}
            onFocus={() => setDropdownAllowed(true)}
          />
          {searchValue !== '' ? (
            <button
              type="button"
              className="desktop-search-clear"
              title="Clear search"
              onClick={() => {
                onSearchChange?.('');
                searchRef.current?.focus();
              }}
            >
              ✕
            </button>
          ) : (
            <kbd className="desktop-search-shortcut" title="Press Ctrl+K or / to search">
              Ctrl+K
            </kbd>
          )}
          {results && (
            <GlobalSearchDropdown
              results={results}
              text={searchValue}
              activeOption={activeOption}
              onExam={pickExam}
              onStudent={pickStudent}
              onTool={(tab) => go(tab)}
            />
          )}
        </div>
        {searchContextSlot && <div className="desktop-search-context-slot">{searchContextSlot}</div>}
      </div>
      {/* These two open by themselves or from a key, also over a dialog of the page: drawn
          inside the header they would stay under that dialog's backdrop (the header is a layer
          of its own, below the dialogs), hidden and holding the focus. At the end of the body
          they come after the page and lie on top. */}
      {createPortal(
        <>
          {updates.modal}
          <CollectionPinModal
            isOpen={pinOpen}
            onClose={() => setPinOpen(false)}
            onSuccess={() => {
              setPinOpen(false);
              if (onOpenOfflineCollection) onOpenOfflineCollection();
              else go('export_usb');
            }}
          />
        </>,
        document.body,
      )}
    </header>
  );
}

const SEARCH_RESULTS_ID = 'desktop-search-results';
const searchOptionId = (index) => `desktop-search-option-${index}`;

function menuItemsIn(element) {
  return element ? [...element.querySelectorAll('[role="menu"] [role="menuitem"]')] : [];
}

function GlobalSearchDropdown({ results, text, activeOption, onExam, onStudent, onTool }) {
  const { exams, students, tools } = results;
  const empty = exams.length === 0 && students.length === 0 && tools.length === 0;
  // Options are numbered across the groups in the order shown, as the search field counts them.
  let next = 0;
  const option = () => {
    const index = next++;
    return {
      id: searchOptionId(index),
      tabIndex: -1,
      'aria-selected': index === activeOption,
      className: `desktop-search-result-item${index === activeOption ? ' active' : ''}`,
    };
  };
  return (
    <div className="desktop-global-search-dropdown" id={SEARCH_RESULTS_ID} role="listbox" aria-label="Search results">
      {empty && (
        <div className="desktop-search-empty">
          No matching items found for <em>"{text}"</em>
        </div>
      )}
      {exams.length > 0 && (
        <div className="desktop-search-group">
          <div className="desktop-search-group-title">Examinations</div>
          {exams.map((exam) => (
            <button type="button" role="option" key={exam.id} {...option()} onClick={() => onExam(exam.id)}>
              <span className="desktop-search-item-info">
                <strong>{exam.title}</strong>
                <small>Subject: {exam.subject_name || 'General'}</small>
              </span>
              <span className="desktop-search-item-badge">Open Exam →</span>
            </button>
          ))}
        </div>
      )}
      {students.length > 0 && (
        <div className="desktop-search-group">
          <div className="desktop-search-group-title">Candidates</div>
          {students.map((s) => (
            <button type="button" role="option" key={s.id} {...option()} onClick={() => onStudent(s.id)}>
              <span className="desktop-search-item-info">
                <strong>{studentSearchName(s)}</strong>
                <small>
                  Roll: {s.roll_number || 'N/A'}
                  {s.class_name ? ` • ${s.class_name}` : ''}
                </small>
              </span>
              <span className="desktop-search-item-badge">View Profile →</span>
            </button>
          ))}
        </div>
      )}
      {tools.length > 0 && (
        <div className="desktop-search-group">
          <div className="desktop-search-group-title">Application Tools</div>
          {tools.map((tool) => (
            <button type="button" role="option" key={tool.tab} {...option()} onClick={() => onTool(tool.tab)}>
              <span className="desktop-search-item-info">
                <strong>{tool.label}</strong>
                <small>Navigate directly to {tool.label}</small>
              </span>
              <span className="desktop-search-item-badge">Jump →</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
