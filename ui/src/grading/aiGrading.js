// The school server's essay-marking suggestion for one answer.
import { fetchJsonWithTimeout } from '../frame/onlineService.js';

export const AI_GRADE_PATH = '/api/mobile/cbt-results/essay/grade-local-ai';
// A suggestion may take the server a while; a hung one must not keep a question busy for ever.
export const AI_GRADE_TIMEOUT_MS = 60000;

/**
 * Answers the server's JSON object (`success`, `data`, `message`). Rejects when the request
 * fails, times out or the answer is not JSON.
 */
export async function requestAiEssayGrade({ baseUrl, token, question, guideline, answer, maxMarks }, fetchImpl = globalThis.fetch) {
  const { body } = await fetchJsonWithTimeout(`${baseUrl}${AI_GRADE_PATH}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({
      question: question ?? '',
      answer_guideline: guideline ?? '',
      student_answer: answer ?? '',
      max_marks: maxMarks,
    }),
  }, AI_GRADE_TIMEOUT_MS, fetchImpl);
  if (body === null || typeof body !== 'object') throw new Error('The server sent an unreadable answer.');
  return body;
}

// Only a success with a data object is a result.
export const isAiResult = (body) => Boolean(body?.success) && body.data !== null && typeof body.data === 'object';
