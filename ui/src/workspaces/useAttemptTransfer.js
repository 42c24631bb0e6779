// The results tab's two transfers of both staff workspaces: fetching the school's attempts from
// the server and importing a results file, with their busy flags and the file input to clear.
import { useRef, useState } from 'react';
import { invokeCommand } from '../frame/commands.js';
import { normalizeServerUrl } from '../frame/serverAddress.js';
import { fetchCloudAttempts, importResultsFile } from './attemptTransfer.js';
import { notify } from '../frame/notify.js';

export function useAttemptTransfer({ isOnline, userToken, config, onRefreshAttempts, texts, keepExported }) {
  const [fetching, setFetching] = useState(false);
  const [importing, setImporting] = useState(false);
  const fileInput = useRef(null);

  const fetchAttempts = () =>
    fetchCloudAttempts({
      isOnline,
      userToken,
      baseUrl: normalizeServerUrl(config?.server_url),
      fetch: (...args) => fetch(...args),
      invoke: invokeCommand,
      refreshAttempts: onRefreshAttempts,
      notify,
      now: () => new Date(),
      setFetching,
      keepExported,
    });

  const importFile = (event) =>
    importResultsFile(
      {
        invoke: invokeCommand,
        refreshAttempts: onRefreshAttempts,
        notify,
        now: () => new Date(),
        texts,
        setImporting,
        clearInput: () => {
          if (fileInput.current) fileInput.current.value = '';
        },
      },
      event.target.files?.[0],
    );

  // The props the results tab takes for them.
  return {
    onFetchCloudAttempts: fetchAttempts,
    onImportResultsFileChange: importFile,
    importingFileResults: importing,
    fetchingCloudAttempts: fetching,
    resultsFileInputRef: fileInput,
  };
}
