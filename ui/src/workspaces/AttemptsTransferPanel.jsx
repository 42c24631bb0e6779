import ActionButton from '../frame/ActionButton.jsx';

// The two ways of bringing attempts made elsewhere onto this terminal, as the
// results screen offers them.
export default function AttemptsTransferPanel({
  attempts = [],
  onFetchCloudAttempts,
  onImportResultsFileChange,
  importingFileResults,
  fetchingCloudAttempts,
  resultsFileInputRef,
}) {
  const completed = attempts.filter((a) => a.completed_at !== null && a.completed_at !== undefined).length;
  return (
    <div className="ws-card ws-spread">
      <div className="ws-small">
        {attempts.length} attempt(s) stored on this terminal • {completed} completed
      </div>
      <div className="ws-row">
        <ActionButton variant="outline" size="sm" loading={fetchingCloudAttempts} onClick={onFetchCloudAttempts}>
          🔄 Fetch Cloud
        </ActionButton>
        <label className={`btn-secondary btn-size-sm${importingFileResults ? ' disabled' : ''}`} style={{ cursor: 'pointer' }}>
          📥 Import Backup
          <input
            ref={resultsFileInputRef}
            type="file"
            accept=".json"
            hidden
            disabled={importingFileResults}
            onChange={onImportResultsFileChange}
          />
        </label>
      </div>
    </div>
  );
}
