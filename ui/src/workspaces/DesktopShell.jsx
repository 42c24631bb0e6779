import DesktopHeader from './DesktopHeader.jsx';

export default function DesktopShell({ children, ...headerProps }) {
  return (
    <div className="desktop-app-shell">
      <DesktopHeader {...headerProps} />
      <main className="desktop-main-viewport">{children}</main>
    </div>
  );
}
