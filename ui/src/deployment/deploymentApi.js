// The five deployment commands, shared by the deployment manager, the synchronisation
// engine (online upgrades) and the screens that show the current deployment. Reads swallow
// failures (the screens show nothing rather than an error); inspection and installation
// pass the rejection text on.
import { invokeCommand } from '../frame/commands.js';

export function toByteArray(bytes) {
  if (Array.isArray(bytes)) return bytes;
  if (bytes instanceof ArrayBuffer) return Array.from(new Uint8Array(bytes));
  return Array.from(bytes ?? []);
}

function passwordOrNull(password) {
  return typeof password === 'string' && password !== '' ? password : null;
}

export function createDeploymentApi(invoke = invokeCommand) {
  return {
    inspectPackage(bytes, password) {
      return invoke('db_inspect_deployment_package', { zipBytes: toByteArray(bytes), password: passwordOrNull(password) });
    },
    installPackage(bytes, password, fileName) {
      return invoke('db_install_deployment_package', {
        zipBytes: toByteArray(bytes),
        password: passwordOrNull(password),
        packageFilename: fileName || null,
      });
    },
    async getCurrentDeployment() {
      try {
        return (await invoke('db_get_current_deployment', {})) ?? null;
      } catch (error) {
        console.error('Failed to load current deployment:', error);
        return null;
      }
    },
    async getDeploymentHistory() {
      try {
        const list = await invoke('db_get_deployment_history', {});
        return Array.isArray(list) ? list : [];
      } catch (error) {
        console.error('Failed to load deployment history:', error);
        return [];
      }
    },
    async getImportHistory() {
      try {
        const list = await invoke('db_get_import_history', {});
        return Array.isArray(list) ? list : [];
      } catch (error) {
        console.error('Failed to load import history:', error);
        return [];
      }
    },
  };
}

export const deploymentApi = createDeploymentApi((command, args) => invokeCommand(command, args));
