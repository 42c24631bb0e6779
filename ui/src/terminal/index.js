// The terminal maintenance screens of the administrator workspace.
export { default as TerminalIdentityPanel } from './TerminalIdentityPanel.jsx';
export { default as TerminalResetModal } from './TerminalResetModal.jsx';
export { default as SettingsPanel, makeSaveConfig } from './SettingsPanel.jsx';
