// The client updater: the service and its dialog.
export { default as UpdateModal } from './UpdateModal.jsx';
export { updateService, createUpdateService, isNewerVersion } from './updateService.js';
export { useUpdateChecks } from './useUpdateChecks.jsx';
