// The results tab's two transfers of both staff workspaces: fetching the school's attempts from
// the server and importing a results file, with their busy flags and the file input to clear.
import { useRef, useState } from 'react';
import { invokeCommand } from '../frame/commands.js';
import { normalizeServerUrl } from '../frame/serverAddress.js';
import { fetchCloudAttempts, importResultsFile } from './attemptTransfer.js';
import { notify } from '../frame/notify.js';
import { showReport } from '../frame/notices.js';

// `students` and `exams` name the candidates and exams of rows the store refuses.
export function useAttemptTransfer({ isOnline, userToken, config, onRefreshAttempts, texts, keepExported, students, exams }) {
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
      report: showReport,
      now: () => new Date(),
      students,
      exams,
      setFetching,
      keepExported,
    });

  const importFile = (event) =>
    importResultsFile(
      {
        invoke: invokeCommand,
        refreshAttempts: onRefreshAttempts,
        notify,
        report: showReport,
        now: () => new Date(),
        students,
        exams,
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
