import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invokeCommand, listenEvent } from './frame/commands.js';
import { normalizeServerUrl } from './frame/serverAddress.js';
import { EMPTY_SCHOOL_PAYLOAD, findActiveExam, parseStoredJson } from './frame/schoolData.js';
import { initialConfig } from './frame/terminalConfig.js';
import { bootstrapTerminal } from './frame/startup.js';
import { forgetTerminal } from './frame/terminalReset.js';
import { loadAttempts, refreshAttempts as reloadAttempts } from './frame/attempts.js';
import { loginToServer } from './frame/auth.js';
import { ensureAuthToken, handleLogin as runLogin, recoverAuthToken } from './frame/signIn.js';
import { handleManualImport as runManualImport } from './frame/manualImport.js';
import { handleZipImport as runZipImport } from './deployment/zipImport.js';
import { readStoredToken, storeToken } from './frame/tokens.js';
import { saveConfig } from './frame/terminalConfig.js';
import { syncEngine } from './sync/syncEngine.js';
import {
  handleExportResultsCloud as runExportCloud, handleExportResultsFile as runExportFile,
  handleSyncNow as runSyncNow, runBackgroundSync, uploadAfterSubmission as runUploadAfterSubmission,
} from './sync/rootSync.js';
import { useBackgroundSync } from './sync/useBackgroundSync.js';
import { API_PATHS, TIMEOUTS, bearerHeader, fetchJsonWithTimeout, isSuccessStatus } from './frame/onlineService.js';
import { connectivityMonitor } from './services/connectivityMonitor.js';
import { terminalIdentityService } from './services/terminalIdentity.js';
import { syncSchoolDataLive } from './services/schoolDataPull.js';
import LoadingView from './frame/LoadingView.jsx';
import TerminalSetupWizard from './frame/TerminalSetupWizard.jsx';
import LoginScreen from './signin/LoginScreen.jsx';
import AdminWorkspace from './workspaces/AdminWorkspace.jsx';
import InvigilatorWorkspace from './workspaces/InvigilatorWorkspace.jsx';
import SyncOverlay from './frame/SyncOverlay.jsx';
import ScreenErrorBoundary from './frame/ScreenErrorBoundary.jsx';
import CandidateWorkspace from './workspaces/CandidateWorkspace.jsx';
import { completeExpiredAttempts, startAttempt, submitAndUpload } from './exam/attemptRoad.js';
import OfflineCollectionScreen from './collection/OfflineCollectionScreen.jsx';
import { collectionSession } from './collection/collectionSession.js';

const OVERLAY_CLOSE_MS = 600;
const CLOSE_QUESTION = '🚨 Exit CBT Terminal?\n\nIf you are currently taking an exam, your progress will be saved up to this point. You will need invigilator assistance to log back in. Are you sure you want to exit?';

function initialState() {
  return {
    isOnline: typeof navigator !== 'undefined' ? Boolean(navigator.onLine) : false,
    hasLocalData: false,
    showOfflineCollection: false,
    terminalIdentity: null,
    isInitializing: true,
    config: initialConfig(),
    syncOverlay: { isOpen: false, statusText: '', progressPercent: 0 },
    schoolData: null,
    attempts: [],
    integrityError: null,
    dashboardData: null,
    currentUser: null,
    rememberedCredentials: null,
    lastAuthError: null,
  };
}

export default function App() {
  const [state, setState] = useState(initialState);
  // The actions read and write through this reference, so that an awaited step always sees
  // what the steps before it changed, not the state of the render that started it.
  const latest = useRef(state);
  const update = useCallback((patch) => {
    const change = typeof patch === 'function' ? patch(latest.current) : patch;
    latest.current = { ...latest.current, ...change };
    setState(latest.current);
  }, []);

  const overlayTimer = useRef(null);
  const started = useRef(false);

  const refreshAttempts = useCallback(() => reloadAttempts({ invoke: invokeCommand, update }), [update]);

  const fetchDashboardData = useCallback(async (token) => {
    try {
      const base = normalizeServerUrl(latest.current.config.server_url);
      const { status, body } = await fetchJsonWithTimeout(`${base}${API_PATHS.dashboard}`, {
        method: 'GET',
        headers: { Accept: 'application/json', ...bearerHeader(token) },
      }, TIMEOUTS.dashboard);
      if (!isSuccessStatus(status)) return;
      update({ dashboardData: body?.data ?? null });
    } catch (error) {
      console.error('Failed to fetch dashboard data:', error);
    }
  }, [update]);

  const rootContext = useMemo(() => ({
    get: () => latest.current,
    update,
    invoke: invokeCommand,
    now: () => new Date(),
    serverBase: () => normalizeServerUrl(latest.current.config.server_url),
    loginToServer: (base, identifier, password) => loginToServer(base, identifier, password),
    syncSchoolDataLive,
    readSchoolData: async () => parseStoredJson(await invokeCommand('db_get_school_data', {})),
    refreshAttempts,
    readAttempts: () => loadAttempts(invokeCommand),
    fetchDashboardData,
    scheduleOverlayClose: () => {
      clearTimeout(overlayTimer.current);
      overlayTimer.current = setTimeout(() => {
        update((s) => ({ syncOverlay: { ...s.syncOverlay, isOpen: false } }));
      }, OVERLAY_CLOSE_MS);
    },
    tokens: { read: (id) => readStoredToken(id), store: (id, token) => storeToken(id, token) },
  }), [update, refreshAttempts, fetchDashboardData]);

  useEffect(() => connectivityMonitor.subscribe((connectivity) => {
    update({ isOnline: connectivity.isOnline });
  }), [update]);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    bootstrapTerminal({
      invoke: invokeCommand,
      update,
      identityService: terminalIdentityService,
      setServerUrl: (url) => connectivityMonitor.setConfiguredServerUrl(url),
    }).catch((error) => {
      console.error('Failed to load local config or cache files from SQLite:', error);
      update({ isInitializing: false });
    });
  }, [update]);

  useEffect(() => () => clearTimeout(overlayTimer.current), []);

  const { currentUser } = state;
  useEffect(() => {
    let unlisten = null;
    try {
      unlisten = listenEvent('app-close-requested', () => {
        if (currentUser?.role === 'student' && !window.confirm(CLOSE_QUESTION)) return;
        invokeCommand('exit_app', {});
      });
    } catch (error) {
      console.error('Failed to register close request listener:', error);
    }
    return () => {
      if (typeof unlisten === 'function') unlisten();
    };
  }, [currentUser]);

  // Timed attempts whose time ran out while the program was down are completed once the
  // school data are read, so that they are queued and no longer count as an active exam.
  const expiryChecked = useRef(false);
  useEffect(() => {
    if (!state.schoolData || expiryChecked.current) return;
    expiryChecked.current = true;
    completeExpiredAttempts({ invoke: invokeCommand, exams: state.schoolData.exams, now: () => new Date() }).then((completed) => {
      if (completed > 0) refreshAttempts();
    });
  }, [state.schoolData, refreshAttempts]);

  // What the synchronisation actions need beyond the root's context.
  const syncContext = useMemo(() => ({
    ...rootContext,
    engine: syncEngine,
    ensureAuthToken: () => ensureAuthToken(rootContext),
    recoverAuthToken: () => recoverAuthToken(rootContext),
    alert: (text) => window.alert(text),
  }), [rootContext]);

  // The immediate upload after a submission belongs here, and only here; when it cannot run,
  // the background schedule picks the completed attempt up from the queue.
  const uploadAfterSubmission = useCallback(() => runUploadAfterSubmission(syncContext), [syncContext]);

  // Rejects when the completed attempt could not be saved: the player shows that as a failure.
  // Resolves once it is stored; the upload goes on without the candidate.
  const handleSubmitAttempt = useCallback(
    (...args) => submitAndUpload(rootContext, uploadAfterSubmission, ...args),
    [rootContext, uploadAfterSubmission],
  );

  // A running attempt whose time is over is submitted on the same road as any other
  // submission, immediate upload included.
  const handleStartAttempt = useCallback(
    (examId, component = 'mcq') => startAttempt({ ...rootContext, submit: handleSubmitAttempt }, examId, component),
    [rootContext, handleSubmitAttempt],
  );

  const handleLogin = useCallback((identifier, password) => runLogin(rootContext, identifier, password), [rootContext]);
  const handleManualImport = useCallback((text) => runManualImport(rootContext, text), [rootContext]);
  const handleZipImport = useCallback((bytes, password, options) => runZipImport(rootContext, bytes, password, options), [rootContext]);

  // After an installation the workspace shows the new school data at once, not only after
  // the next sign-out.
  const handleDeploymentUpdated = useCallback(async () => {
    await refreshAttempts();
    try {
      const stored = parseStoredJson(await invokeCommand('db_get_school_data', {}));
      if (stored) update({ schoolData: stored, hasLocalData: true });
    } catch (error) {
      console.error('Failed to reload school data after a deployment:', error);
    }
  }, [refreshAttempts, update]);

  const handleSyncNow = useCallback((options) => runSyncNow(syncContext, options), [syncContext]);
  const handleExportResultsCloud = useCallback(() => runExportCloud(syncContext), [syncContext]);
  const handleExportResultsFile = useCallback(() => runExportFile(syncContext), [syncContext]);
  // A saved server address is used at once by the root's synchronisations and the heartbeat.
  const handleSaveConfig = useCallback(async (config) => {
    update({ config });
    await saveConfig(invokeCommand, config);
    connectivityMonitor.setConfiguredServerUrl(config.server_url);
  }, [update]);
  useBackgroundSync(() => runBackgroundSync(syncContext), [
    state.isOnline, state.config.server_url, state.schoolData?.school?.id, state.attempts, state.currentUser?.token,
  ]);

  const handleSetupComplete = useCallback((identity) => {
    update((s) => ({
      terminalIdentity: identity,
      config: { ...s.config, device_label: identity.terminal_label, device_identifier: identity.terminal_uuid },
    }));
  }, [update]);

  const handleUpdateTerminal = useCallback(async (label, location) => {
    try {
      const identity = await terminalIdentityService.updateTerminal(label, location);
      update((s) => ({
        terminalIdentity: identity,
        config: { ...s.config, device_label: identity.terminal_label, device_identifier: identity.terminal_uuid },
      }));
    } catch (error) {
      console.error('Failed to update terminal identity:', error);
      throw error;
    }
  }, [update]);

  // Only the label changes; the stored location is kept.
  const handleSaveDeviceLabel = useCallback(async (label) => {
    const identity = await terminalIdentityService.getTerminalIdentity();
    return handleUpdateTerminal(label, identity?.terminal_location);
  }, [handleUpdateTerminal]);

  const openOfflineCollection = useCallback(() => update({ showOfflineCollection: true }), [update]);
  const closeOfflineCollection = useCallback(() => update({ showOfflineCollection: false }), [update]);

  const handleLogout = useCallback(async () => {
    collectionSession.clearAuthorization();
    // The server roster belongs to the user who fetched it; the next user must not see it.
    update({ showOfflineCollection: false, currentUser: null, rememberedCredentials: null, dashboardData: null });
    try {
      const stored = parseStoredJson(await invokeCommand('db_get_school_data', {}));
      if (stored) update({ schoolData: stored, hasLocalData: true });
    } catch (error) {
      console.error('Failed to reload school data on logout:', error);
    }
  }, [update]);

  // Called by the settings screen once the native reset has succeeded.
  const handleTerminalReset = useCallback(() => forgetTerminal({ update, monitor: connectivityMonitor }), [update]);

  if (state.isInitializing) return <LoadingView />;
  if (!state.terminalIdentity) {
    return (
      <ScreenErrorBoundary name="Terminal setup">
        <TerminalSetupWizard identityService={terminalIdentityService} onSetupComplete={handleSetupComplete} />
      </ScreenErrorBoundary>
    );
  }

  const effective = state.schoolData ?? EMPTY_SCHOOL_PAYLOAD;
  return (
    <div className="app-container">
      {!currentUser && !state.showOfflineCollection && (
        <ScreenErrorBoundary name="Sign-in">
        <LoginScreen
          isOnline={state.isOnline}
          hasLocalData={state.hasLocalData}
          schoolData={state.schoolData}
          attempts={state.attempts}
          terminalIdentity={state.terminalIdentity}
          onLogin={handleLogin}
          onImportLocalData={handleManualImport}
          onImportZipLocalData={handleZipImport}
          onOpenOfflineCollection={openOfflineCollection}
          integrityError={state.integrityError}
        />
        </ScreenErrorBoundary>
      )}
      {currentUser?.role === 'admin' && (
        <ScreenErrorBoundary name="Administrator workspace">
        <AdminWorkspace
          school={effective.school}
          exams={effective.exams}
          attempts={state.attempts}
          students={effective.students}
          config={state.config}
          terminalIdentity={state.terminalIdentity}
          isOnline={state.isOnline}
          adminName={currentUser.name}
          adminId={currentUser.id}
          userToken={currentUser.token ?? ''}
          onTerminalReset={handleTerminalReset}
          onSaveDeviceLabel={handleSaveDeviceLabel}
          onUpdateTerminal={handleUpdateTerminal}
          onManualImport={handleManualImport}
          onRefreshAttempts={refreshAttempts}
          onSyncNow={handleSyncNow}
          onExportResultsCloud={handleExportResultsCloud}
          onExportResultsFile={handleExportResultsFile}
          onSaveConfig={handleSaveConfig}
          onDeploymentUpdated={handleDeploymentUpdated}
          onLogout={handleLogout}
          onOpenOfflineCollection={openOfflineCollection}
          collectionSession={collectionSession}
          dashboardData={state.dashboardData}
          classesList={effective.classes}
          subjectsList={effective.subjects}
          sessionsList={effective.sessions}
          mcqQuestionsList={effective.mcq_questions}
          essayQuestionsList={effective.essay_questions}
        />
        </ScreenErrorBoundary>
      )}
      {currentUser?.role === 'teacher' && (
        <ScreenErrorBoundary name="Invigilator workspace">
        <InvigilatorWorkspace
          school={effective.school}
          exams={effective.exams}
          attempts={state.attempts}
          teacherName={currentUser.name}
          studentsList={effective.students}
          onLogout={handleLogout}
          onOpenOfflineCollection={openOfflineCollection}
          dashboardData={state.dashboardData}
          isOnline={state.isOnline}
          userToken={currentUser.token ?? ''}
          config={state.config}
          mcqQuestionsList={effective.mcq_questions}
          essayQuestionsList={effective.essay_questions}
          onRefreshAttempts={refreshAttempts}
          onSyncNow={handleSyncNow}
          onExportResultsCloud={handleExportResultsCloud}
          onExportResultsFile={handleExportResultsFile}
          classesList={effective.classes}
          subjectsList={effective.subjects}
          sessionsList={effective.sessions}
        />
        </ScreenErrorBoundary>
      )}
      {currentUser?.role === 'student' && (
        <ScreenErrorBoundary name="Candidate workspace">
        <CandidateWorkspace
          school={effective.school}
          studentName={currentUser.name}
          studentId={currentUser.id}
          student={(effective.students ?? []).find((s) => s && String(s.id) === String(currentUser.id)) ?? null}
          exams={effective.exams}
          activeExam={findActiveExam(currentUser, effective)}
          mcqQuestions={effective.mcq_questions}
          essayQuestions={effective.essay_questions}
          attempts={state.attempts}
          isOnline={state.isOnline}
          onStartAttempt={handleStartAttempt}
          onSubmitAttempt={handleSubmitAttempt}
          onRefreshAttempts={refreshAttempts}
          onLogout={handleLogout}
          onOpenOfflineCollection={openOfflineCollection}
        />
        </ScreenErrorBoundary>
      )}
      {/* After the workspace, which stays open beneath it: the screen covers the workspace's
          open dialogs too (same layer, later in the page). */}
      {state.showOfflineCollection && (
        <ScreenErrorBoundary name="Offline collection">
        <OfflineCollectionScreen
          terminalIdentity={state.terminalIdentity}
          schoolData={state.schoolData}
          onExit={closeOfflineCollection}
        />
        </ScreenErrorBoundary>
      )}
      <SyncOverlay {...state.syncOverlay} />
    </div>
  );
}
