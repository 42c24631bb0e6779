// The exam sheets both staff workspaces open over their tabs: the exam details sheet, the
// question-bank preview and the staff preview player, with the question lists loaded for the
// exam they show.
import { useState } from 'react';
import { invokeCommand } from '../frame/commands.js';
import ExamDetailsModal from './ExamDetailsModal.jsx';
import QuestionBankPreview from './QuestionBankPreview.jsx';
import { PreviewPlayer } from './previewPlayer.js';
import { loadExamQuestions } from './attemptTransfer.js';

export function useExamSheets(mcqQuestionsList, essayQuestionsList) {
  const [detailsExam, setDetailsExam] = useState(null);
  const [bankExam, setBankExam] = useState(null);
  const [previewExam, setPreviewExam] = useState(null);
  const [loaded, setLoaded] = useState({ mcq: [], essay: [] });

  async function openQuestions(exam, target) {
    const lists = await loadExamQuestions(invokeCommand, exam, mcqQuestionsList, essayQuestionsList);
    setLoaded(lists);
    if (target === 'preview') setPreviewExam(exam);
    else setBankExam(exam);
  }

  return { detailsExam, setDetailsExam, bankExam, setBankExam, previewExam, setPreviewExam, loaded, openQuestions };
}

const forExam = (list, exam) => list.filter((item) => item.assessment_id === exam.id);

export default function ExamSheets({
  sheets, school, previewStudentName, classesList, mcqQuestionsList, essayQuestionsList, attempts, studentsList, sessionsList,
}) {
  const { detailsExam, setDetailsExam, bankExam, setBankExam, previewExam, setPreviewExam, loaded, openQuestions } = sheets;
  return (
    <>
      {detailsExam && (
        <ExamDetailsModal
          isOpen
          exam={detailsExam}
          classesList={classesList}
          mcqQuestions={forExam(mcqQuestionsList, detailsExam)}
          essayQuestions={forExam(essayQuestionsList, detailsExam)}
          attempts={attempts.filter((a) => a.exam_id === detailsExam.id)}
          studentsList={studentsList}
          sessionsList={sessionsList}
          onClose={() => setDetailsExam(null)}
          onOpenQuestionBrowser={(exam) => {
            setDetailsExam(null);
            openQuestions(exam, 'bank');
          }}
          onLaunchPreviewExam={
            PreviewPlayer
              ? (exam) => {
                  setDetailsExam(null);
                  openQuestions(exam, 'preview');
                }
              : undefined
          }
        />
      )}
      {bankExam && (
        <QuestionBankPreview
          isOpen
          exam={bankExam}
          mcqQuestions={loaded.mcq}
          essayQuestions={loaded.essay}
          onClose={() => setBankExam(null)}
          onLaunchPreviewExam={
            PreviewPlayer
              ? (exam) => {
                  setBankExam(null);
                  setPreviewExam(exam);
                }
              : undefined
          }
        />
      )}
      {PreviewPlayer && previewExam && (
        <PreviewPlayer
          school={school}
          studentName={previewStudentName}
          studentId={0}
          exam={previewExam}
          mcqQuestions={loaded.mcq}
          essayQuestions={loaded.essay}
          isPreviewMode
          onClose={() => setPreviewExam(null)}
          onSubmitAttempt={() => setPreviewExam(null)}
        />
      )}
    </>
  );
}
