import HelpCenter from './HelpCenter.jsx';

export default function HelpCenterTab({ onNavigateTab }) {
  return (
    <div className="help-tab">
      <HelpCenter onNavigateTab={onNavigateTab} />
    </div>
  );
}
