// The fixed knowledge-base catalogue: categories in display order and the
// synonym table that widens a search query.

export const HELP_CATEGORIES = [
  {
    id: 'getting_started',
    title: 'Getting Started & Setup',
    shortDescription:
      'Universal client architecture, initial workstation activation, user roles, and pre-exam readiness checklists.',
    badge: 'Core',
  },
  {
    id: 'connectivity',
    title: 'Connectivity & Offline Operation',
    shortDescription:
      'Deep dive into Fully Online, Intermittent/Flaky, and 100% Air-Gapped Sneakernet operating modes.',
    badge: 'Offline-First',
  },
  {
    id: 'exam_lifecycle',
    title: 'Exam Preparation & Management',
    shortDescription:
      'Downloading assessment batches, importing USB packages, candidate roster verification, and multi-shift setups.',
  },
  {
    id: 'student_experience',
    title: 'Candidate Journey & Security',
    shortDescription:
      'Student login, question palette navigation, crash recovery, timer preservation, and submission rules.',
    badge: 'Student Guide',
  },
  {
    id: 'scoring_grading',
    title: 'Scoring & Online AI Marking',
    shortDescription:
      'Provisional objective scoring, subjective essay marking prerequisites, and AI evaluation online workflow.',
  },
  {
    id: 'usb_workflows',
    title: 'USB Sneakernet & Exporting Results',
    shortDescription:
      'Result Export Center and Discreet Collection PIN (Ctrl+Shift+U / 5 logo clicks) for quick physical transfer.',
    badge: 'Crucial for Offline',
  },
  {
    id: 'web_import',
    title: 'Importing Results into School Portal',
    shortDescription:
      'Step-by-step import instructions for /admin/cbt-sync/import, previewing attempts, and audit logs.',
  },
  {
    id: 'sync_center',
    title: 'Cloud Sync & Upload Queues',
    shortDescription:
      'Sync Center operation, background sync worker, uploading completed attempts, and error handling.',
  },
  {
    id: 'hardware_settings',
    title: 'Hardware & Terminal Management',
    shortDescription:
      'Workstation labelling, UUID hardware identity, Results Collection PIN configuration, and factory reset precautions.',
  },
  {
    id: 'troubleshooting',
    title: 'Troubleshooting & Disaster Recovery',
    shortDescription:
      'Actionable decision trees for login failures, USB drive issues, mid-exam power drops, and network errors.',
    badge: 'Emergency',
  },
  {
    id: 'keyboard_controls',
    title: 'Candidate Keyboard Shortcuts',
    shortDescription:
      'Complete keyboard control cheat sheet for candidates taking assessments inside ExamPlayer.',
    badge: 'Fast Navigation',
  },
  {
    id: 'faq',
    title: 'Frequently Asked Questions',
    shortDescription:
      'Concise answers to common technical, invigilation, and administrative questions with direct links.',
  },
];

// A Map rather than a plain object: a query term such as "constructor" or
// "__proto__" must not find anything through the object prototype.
export const HELP_SYNONYMS = new Map([
  ['mcq', ['objective', 'obj', 'multiple choice', 'options']],
  ['objective', ['mcq', 'obj', 'multiple choice']],
  ['obj', ['mcq', 'objective']],
  ['essay', ['theory', 'subjective', 'written', 'ai marking']],
  ['theory', ['essay', 'subjective', 'written']],
  ['usb', ['flash drive', 'thumb drive', 'pen drive', 'removable', 'sneakernet', 'cbtres']],
  ['flash', ['usb', 'drive']],
  ['sneakernet', ['usb', 'export', 'physical', 'offline']],
  ['pin', ['collection pin', 'otp', 'password', 'code', '4-digit']],
  ['sync', ['synchronize', 'cloud', 'upload', 'upstream', 'queue']],
  ['synchronization', ['sync', 'cloud', 'upload']],
  ['score', ['marks', 'grading', 'result', 'grade', 'points']],
  ['marks', ['score', 'grading', 'result']],
  ['grading', ['score', 'marks', 'evaluation']],
  ['results', ['scores', 'attempts', 'export', 'import']],
  ['crash', ['reboot', 'restart', 'power cut', 'freeze', 'blackout', 'off']],
  ['reboot', ['crash', 'restart', 'power outage']],
  ['power', ['crash', 'outage', 'electricity', 'battery']],
  ['hotkeys', ['keyboard', 'shortcuts', 'controls', 'keys']],
  ['shortcuts', ['keyboard', 'hotkeys', 'cheat sheet']],
  ['keys', ['keyboard', 'shortcuts', 'arrows']],
  ['roster', ['students', 'candidates', 'roll number', 'admission']],
  ['students', ['candidates', 'roster', 'roll number']],
  ['terminal', ['workstation', 'station', 'computer', 'pc', 'device', 'hardware']],
  ['hardware', ['terminal', 'uuid', 'computer']],
  ['offline', ['air-gapped', 'local', 'disconnected', 'no internet']],
  ['internet', ['wifi', 'ethernet', 'connection', 'network', 'online']],
  ['wifi', ['internet', 'network', 'online', 'connection']],
  ['portal', ['website', 'web', 'cloud', 'admin', 'import']],
]);
