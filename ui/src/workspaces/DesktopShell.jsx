import DesktopHeader from './DesktopHeader.jsx';

export default function DesktopShell({ children, mainLabel, ...headerProps }) {
  return (
    <div className="desktop-app-shell">
      <DesktopHeader {...headerProps} />
      <main className="desktop-main-viewport" aria-label={mainLabel}>
        {children}
      </main>
    </div>
  );
}
