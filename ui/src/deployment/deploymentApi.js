// The five deployment commands, shared by the deployment manager, the synchronisation
// engine (online upgrades) and the screens that show the current deployment. Reads swallow
// failures (the screens show nothing rather than an error); inspection and installation
// pass the rejection text on.
import { invokeCommand } from '../frame/commands.js';

// The package's bytes travel as bytes (the bridge hands a Uint8Array over as it is); an array
// of numbers from an older caller is turned into one.
export function toBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  return Uint8Array.from(bytes ?? []);
}

function passwordOrNull(password) {
  return typeof password === 'string' && password !== '' ? password : null;
}

export function createDeploymentApi(invoke = invokeCommand) {
  return {
    // `options.onProgress` (sent, total): how far the bytes have been handed over.
    inspectPackage(bytes, password, options) {
      const args = { zipBytes: toBytes(bytes), password: passwordOrNull(password) };
      return options ? invoke('db_inspect_deployment_package', args, options) : invoke('db_inspect_deployment_package', args);
    },
    installPackage(bytes, password, fileName, options) {
      const args = { zipBytes: toBytes(bytes), password: passwordOrNull(password), packageFilename: fileName || null };
      return options ? invoke('db_install_deployment_package', args, options) : invoke('db_install_deployment_package', args);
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

export const deploymentApi = createDeploymentApi((command, args, options) => invokeCommand(command, args, options));
