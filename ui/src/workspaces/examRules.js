// The exam rules live with the exam player; the staff views import them from here.
export * from '../exam/examRules.js';
