// The staff preview opens the exam player in preview mode: nothing is saved or proctored.
export { default as PreviewPlayer } from '../exam/ExamPlayer.jsx';
