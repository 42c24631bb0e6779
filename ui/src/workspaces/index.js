// The staff workspaces. The root mounts one of them for the signed-in staff
// user, with the application state and the root's actions as props:
//   <AdminWorkspace school exams attempts students config terminalIdentity
//     isOnline adminName adminId userToken onSyncNow onRefreshAttempts onLogout
//     onOpenOfflineCollection classesList subjectsList sessionsList
//     mcqQuestionsList essayQuestionsList [collectionSession] ... />
//   <InvigilatorWorkspace school exams attempts teacherName studentsList
//     dashboardData isOnline userToken config mcqQuestionsList
//     essayQuestionsList classesList sessionsList onRefreshAttempts onSyncNow
//     onLogout onOpenOfflineCollection />
// Props a workspace does not use yet (the later screens' actions) are accepted
// and ignored.

export { default as AdminWorkspace } from './AdminWorkspace.jsx';
export { default as InvigilatorWorkspace } from './InvigilatorWorkspace.jsx';
export { default as DesktopShell } from './DesktopShell.jsx';
export { default as DesktopHeader } from './DesktopHeader.jsx';
export { default as ExamDetailsModal } from './ExamDetailsModal.jsx';
export { default as QuestionBankPreview } from './QuestionBankPreview.jsx';
export { default as StudentDetailModal } from './StudentDetailModal.jsx';
