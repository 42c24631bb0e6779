// The knowledge base shipped with the terminal. The list order is the order
// of every category list and breaks ties between equal search scores.
// Every text is shown as plain text, never as markup.

export const HELP_ARTICLES = [
  {
    id: 'intro-universal-client',
    categoryId: 'getting_started',
    title: 'Introduction to Tavrin CBT Client',
    summary:
      'Overview of the universal offline-first desktop application built for reliable school examinations under any network condition.',
    targetRole: 'all',
    connectivity: 'any',
    estimatedMinutes: 3,
    tags: ['introduction', 'overview', 'universal client', 'offline-first', 'desktop app', 'architecture'],
    synonyms: ['what is cbt', 'about tavrin', 'client features'],
    prerequisites: [
      'A computer with the Tavrin CBT client installed',
      'Your school account on the Tavrin web portal, or an exported school package on a USB flash drive',
    ],
    content: [
      'Tavrin CBT is a desktop examination terminal. It keeps the school roster, the exams and their questions in a local database on each computer, so candidates can sit their exams whether the internet is available or not.',
      'Every answer a candidate gives is saved on the computer at once. Completed attempts wait in an upload queue until the terminal can reach the school server, or until an administrator exports them to a USB flash drive.',
      'Three kinds of users work on a terminal: administrators prepare the computer and collect results, invigilators watch the candidates of their exams, and candidates sign in to sit their papers.',
    ],
    steps: [
      {
        title: 'Register the Workstation',
        description:
          'On first launch the terminal asks for a workstation name and location and creates its unique identifier. This happens only once per computer.',
      },
      {
        title: 'Load Your School Data',
        description:
          'Sign in as an administrator online, or import the school package from a USB flash drive, to load the roster, the exams and the questions.',
        tipNote: 'Once the school data is stored, the terminal works without any internet connection.',
      },
    ],
    relatedArticleIds: ['first-time-activation', 'three-connectivity-modes', 'pre-exam-checklist'],
  },
  {
    id: 'first-time-activation',
    categoryId: 'getting_started',
    title: 'First-Time Workstation Activation',
    summary:
      'How to set up and bind a fresh computer to your school using either an Online Sign In or an Offline USB Package.',
    targetRole: 'admin',
    connectivity: 'any',
    estimatedMinutes: 5,
    tags: ['activation', 'first time', 'setup', 'school login', 'terminal registration', 'usb import'],
    synonyms: ['initial setup', 'register workstation', 'binding school', 'connect school'],
    prerequisites: [
      'Administrator credentials for your school',
      'Either an internet connection or the school package file on a USB flash drive',
    ],
    steps: [
      {
        title: '1. Register the Terminal',
        description:
          'Launch the client. The first-run screen asks for a workstation name (for example "LAB-A-PC-07") and its location.\nThe terminal generates its own unique identifier and keeps it from then on.',
        tipNote: 'Use the label that is written on the physical computer so that results can be traced back to it.',
      },
      {
        title: '2. Bind the Terminal to Your School',
        description:
          'Online: sign in with your administrator account. The school data is downloaded and stored locally.\nOffline: on the Welcome Screen choose the package import and select the school package on your USB flash drive.',
        warningNote:
          'A terminal belongs to one school. Packages of another school are refused once a school is installed.',
      },
      {
        title: '3. Confirm the School Data',
        description:
          'Open the administrator home and check that the school name, the exams and the number of students match what you expect.',
      },
    ],
    relatedArticleIds: ['terminal-hardware-identity', 'pre-exam-checklist'],
  },
  {
    id: 'user-roles-permissions',
    categoryId: 'getting_started',
    title: 'User Roles & Access Levels',
    summary:
      'Understanding the distinction between Administrator, Invigilator, and Student accounts and their specific capabilities.',
    targetRole: 'admin',
    connectivity: 'any',
    estimatedMinutes: 3,
    tags: ['roles', 'permissions', 'admin', 'teacher', 'invigilator', 'student', 'security'],
    synonyms: ['user levels', 'who can login', 'staff permissions', 'access rights'],
    content: [
      'Administrators manage the terminal: they load school data and deployments, review results, export result packages to USB, synchronise with the school server, set the Results Collection PIN and, when needed, reset the terminal.',
      'Invigilators (teachers) see the exams they supervise, watch the live roster of candidates, review their results and open the question-bank preview to check a paper before the hall opens.',
      'Candidates (students) sign in with their admission roll number and password and see only their own exams. They cannot reach any staff screen.',
      'Staff accounts come from the school portal. After one successful online sign-in, staff can also sign in while the terminal is offline.',
    ],
    relatedArticleIds: ['intro-universal-client', 'pre-exam-checklist'],
  },
  {
    id: 'pre-exam-checklist',
    categoryId: 'getting_started',
    title: 'Pre-Exam Readiness Checklist',
    summary:
      'Step-by-step 10-point checklist for invigilators and system administrators prior to admitting students into the hall.',
    targetRole: 'admin',
    connectivity: 'any',
    estimatedMinutes: 4,
    tags: ['checklist', 'readiness', 'audit', 'invigilator duties', 'exam day', 'preparation'],
    synonyms: ['hall prep', 'exam checklist', 'ready status', 'before exam'],
    steps: [
      {
        title: 'Check Power and Batteries',
        description: 'Plug every computer into mains power and make sure laptops are charged.',
      },
      {
        title: 'Confirm the Terminal Identity',
        description: 'Check that each workstation shows the correct label and location.',
      },
      {
        title: 'Load the Latest School Data',
        description: 'Synchronise online or import the newest package so the roster and exams are current.',
      },
      {
        title: 'Verify the Exams',
        description: 'Open the exam details of each paper and check its date, duration and number of questions.',
      },
      {
        title: 'Preview the Question Bank',
        description: 'Open the question-bank preview and make sure every question shows its options and answer key.',
      },
      {
        title: 'Verify the Candidate Roster',
        description: 'Search for a few candidates and confirm their class and admission numbers.',
      },
      {
        title: 'Set the Collection PIN',
        description: 'Make sure a 4-digit Results Collection PIN is configured so results can be collected quickly.',
      },
      {
        title: 'Prepare a USB Flash Drive',
        description: 'Have a working FAT32 flash drive ready in case results must be collected offline.',
      },
      {
        title: 'Clear Earlier Results',
        description: 'Make sure results of earlier sittings are uploaded or exported before the new exam starts.',
        warningNote: 'Never reset a terminal that still holds results that were not uploaded or exported.',
      },
      {
        title: 'Brief the Candidates',
        description: 'Explain sign-in, the question palette, the keyboard shortcuts and the submission rules.',
      },
    ],
    relatedArticleIds: ['first-time-activation', 'three-connectivity-modes', 'discreet-pin-collection'],
  },
  {
    id: 'three-connectivity-modes',
    categoryId: 'connectivity',
    title: 'Three Supported Connectivity Operating Modes',
    summary:
      'How Tavrin CBT adapts dynamically to Fully Online, Intermittent/Flaky, and 100% Air-Gapped Offline environments.',
    targetRole: 'all',
    connectivity: 'any',
    estimatedMinutes: 4,
    tags: ['connectivity', 'network modes', 'online', 'offline', 'hybrid', 'sneakernet', 'air-gapped'],
    synonyms: ['internet requirements', 'does it need wifi', 'network drop', 'offline support'],
    content: [
      'Fully Online: the terminal reaches the school server. Completed attempts are uploaded automatically in the background and staff can synchronise the roster and deployments from the Sync Center.',
      'Intermittent / Flaky: the network comes and goes. Exams continue without interruption; uploads that fail stay in the queue and are retried when the connection returns.',
      '100% Air-Gapped: the terminal never reaches the internet. School data arrives on a USB package and results leave on a USB flash drive (sneakernet) to be imported on the school portal.',
      'The connectivity indicator in the header shows whether the terminal is online. Candidates never need the network to sit an exam.',
    ],
    troubleshooting: [
      {
        issue: 'The header shows Offline although the building has internet',
        cause: 'The server address is wrong, the cable or Wi-Fi is disconnected, or a firewall blocks the school server.',
        solution:
          '1. Check the network cable or Wi-Fi connection.\n2. Check the server address in the settings.\n3. Keep working offline: nothing is lost, and results can be exported to USB.',
      },
    ],
    relatedArticleIds: ['offline-data-persistence', 'local-vs-cloud-sync', 'discreet-pin-collection'],
  },
  {
    id: 'offline-data-persistence',
    categoryId: 'connectivity',
    title: 'How Offline Data Persistence Works',
    summary:
      'Detailed look at local SQLite transactions, zero-loss answer persistence, and independent exam countdown timers.',
    targetRole: 'admin',
    connectivity: 'offline',
    estimatedMinutes: 4,
    tags: ['sqlite', 'persistence', 'answers', 'database', 'offline safety', 'data loss prevention'],
    synonyms: ['how answers are saved', 'where are results stored', 'can answers get lost'],
    content: [
      'Every terminal keeps its own SQLite database in the application-data folder of the computer. The school data, the attempts and the upload queue all live there.',
      'The exam player saves the attempt after every chosen option, shortly after typing stops in an essay, and at least every 10 seconds while the exam runs.',
      'School data imports run in a single transaction: either the whole package is stored or nothing changes, so a failed import never leaves half a roster behind.',
      'The countdown of each exam is kept by the terminal itself and does not depend on the network, so a lost connection never shortens or extends a candidate\'s time.',
    ],
    relatedArticleIds: ['three-connectivity-modes', 'crash-recovery-guide'],
  },
  {
    id: 'local-vs-cloud-sync',
    categoryId: 'connectivity',
    title: 'Differentiating Local Storage vs Cloud Sync',
    summary:
      'Understanding the difference between a test saved locally on disk and an attempt synced to the central school cloud.',
    targetRole: 'admin',
    connectivity: 'hybrid',
    estimatedMinutes: 3,
    tags: ['local storage', 'cloud sync', 'pending sync', 'synchronization', 'provisional'],
    synonyms: ['sync status', 'why is it pending', 'are results on portal'],
    content: [
      'Saved locally means the attempt is stored in the database of this computer. It is safe, but the school portal does not know about it yet.',
      'Pending sync means the completed attempt waits in the upload queue. It is sent with the next successful synchronisation.',
      'Synced means the school server has confirmed the attempt. Exported means it left the terminal on a USB result package instead; an attempt is either uploaded or exported, never both.',
      'Scores shown on the terminal are provisional until the results reach the portal, where essays are marked and final grades are published.',
    ],
    relatedArticleIds: ['three-connectivity-modes', 'using-sync-center', 'result-export-center-guide'],
  },
  {
    id: 'obtaining-exam-batches',
    categoryId: 'exam_lifecycle',
    title: 'Obtaining and Deploying Examination Batches',
    summary: 'How to download new assessment packages online or import them via encrypted USB ZIP files.',
    targetRole: 'admin',
    connectivity: 'any',
    estimatedMinutes: 4,
    tags: ['deployment', 'batches', 'import package', 'assessments', 'questions', 'zip file'],
    synonyms: ['get exams', 'load questions', 'download test', 'update deployment'],
    steps: [
      {
        title: '1. Download Online',
        description:
          'Sign in as an administrator while online and start a synchronisation. The terminal checks the server for a newer deployment and installs it.',
        warningNote: 'Deployments are never installed while an exam is in progress on the terminal.',
      },
      {
        title: '2. Import from USB',
        description:
          'Copy the deployment package (.zip) to a USB flash drive, open the deployment manager and choose the file.\nThe terminal checks the signature of the school data (the photos are not signed), the school and the version before anything is installed.',
        tipNote: 'Installing the same package again is safe: the terminal keeps a single active deployment.',
      },
    ],
    relatedArticleIds: ['verifying-question-sets', 'managing-exam-sessions'],
  },
  {
    id: 'verifying-question-sets',
    categoryId: 'exam_lifecycle',
    title: 'Verifying Question Sets & Candidate Rosters',
    summary: 'Using the Staff Question Browser and Candidate Directory to audit exams prior to candidate arrival.',
    targetRole: 'teacher',
    connectivity: 'any',
    estimatedMinutes: 3,
    tags: ['verify', 'question browser', 'preview', 'audit', 'roster', 'students'],
    synonyms: ['check questions', 'preview paper', 'verify students'],
    content: [
      'Open an exam and choose the question-bank preview to read every multiple-choice and essay question with its options and the correct answer. Filters and search help to find a single question quickly.',
      'The exam details sheet shows the number of questions, the duration and a readiness verdict, so a paper without questions is noticed before the hall opens.',
      'The student list shows every candidate of the school with class and admission number; opening a student shows the profile and the attempts already recorded on this terminal.',
    ],
    relatedArticleIds: ['obtaining-exam-batches', 'pre-exam-checklist'],
  },
  {
    id: 'managing-exam-sessions',
    categoryId: 'exam_lifecycle',
    title: 'Managing Multiple Exam Sessions & Shifts',
    summary:
      'Procedures for running multiple candidate batches or shifts on the same physical computers without data conflict.',
    targetRole: 'admin',
    connectivity: 'any',
    estimatedMinutes: 3,
    tags: ['shifts', 'sessions', 'batches', 'multiple students', 'same computer'],
    synonyms: ['batch 1 batch 2', 'morning shift', 'afternoon shift', 'reuse computer'],
    steps: [
      {
        title: '1. Run the First Shift',
        description: 'Candidates of the first batch sign in, sit the exam and submit.',
      },
      {
        title: '2. Confirm Every Submission',
        description:
          'Check the recent submissions on the administrator home before the next batch enters. An exam that was not submitted stays open for its candidate.',
      },
      {
        title: '3. Admit the Next Shift',
        description:
          'Candidates of the next batch sign in with their own admission numbers. Each attempt is stored separately, so shifts never overwrite each other.',
      },
      {
        title: '4. Collect All Results Together',
        description: 'At the end of the day, synchronise online or export every shift to USB in one package.',
        tipNote: 'The Discreet Collection PIN lets a collector export without signing in on every computer.',
      },
    ],
    relatedArticleIds: ['obtaining-exam-batches', 'discreet-pin-collection'],
  },
  {
    id: 'student-sign-in-flow',
    categoryId: 'student_experience',
    title: 'Student Sign In & Verification Procedure',
    summary:
      'How candidates log in using their Admission Roll Number and password, with profile verification before starting.',
    targetRole: 'student',
    connectivity: 'any',
    estimatedMinutes: 2,
    tags: ['student login', 'roll number', 'candidate authentication', 'sign in', 'pin'],
    synonyms: ['how student logs in', 'enter exam', 'student password'],
    steps: [
      {
        title: '1. Enter Your Credentials',
        description: 'On the Welcome Screen type your Admission Roll Number and your password or PIN, then click Sign In.',
      },
      {
        title: '2. Verify Your Profile',
        description: 'Check that your name, photo and class are yours. If anything is wrong, tell the invigilator before starting.',
      },
      {
        title: '3. Start the Examination',
        description: 'Choose your exam from the list and click Start Examination. The timer begins when the exam opens.',
        tipNote: 'If your computer restarted during the exam, the button reads Resume In-Progress Examination instead.',
      },
    ],
    relatedArticleIds: ['exam-interface-navigation', 'crash-recovery-guide'],
  },
  {
    id: 'exam-interface-navigation',
    categoryId: 'student_experience',
    title: 'Examination Interface, Palette & Navigation',
    summary:
      'Guide to the Question Palette color codes, flagging questions for review, and response autosave indicators.',
    targetRole: 'student',
    connectivity: 'any',
    estimatedMinutes: 3,
    tags: ['navigation', 'palette', 'flag', 'answered', 'unanswered', 'interface', 'controls'],
    synonyms: ['question palette', 'how to answer', 'review questions'],
    content: [
      'The question appears in the centre of the screen with its options below it. Click an option, or use the keyboard, to choose your answer.',
      'The Question Palette lists every question by number so you can jump straight to any of them.',
      'Answered questions are coloured in the palette; unanswered questions stay plain, so you can see at a glance what is left.',
      'Flag a question for review when you want to come back to it. Flagged questions are marked in the palette until you remove the flag.',
      'Your answers are saved automatically; the autosave indicator shows when the latest answer has been stored.',
      'The timer at the top shows the time remaining. When it reaches zero the exam is submitted with the answers given so far.',
      'Stay in the exam window: leaving full screen or switching to another window is recorded and reported to the invigilator.',
    ],
    relatedArticleIds: ['student-sign-in-flow', 'exam-keyboard-reference', 'submission-and-dismissal'],
  },
  {
    id: 'crash-recovery-guide',
    categoryId: 'student_experience',
    title: 'Crash Recovery & Power Failure Protection',
    summary:
      'Step-by-step procedure to resume an in-progress exam if a computer reboots, shuts down, or freezes mid-test.',
    targetRole: 'all',
    connectivity: 'any',
    estimatedMinutes: 3,
    tags: ['crash', 'reboot', 'power cut', 'freeze', 'recovery', 'resume exam', 'answers safe'],
    synonyms: ['computer turned off', 'power outage', 'restart during test', 'restore exam'],
    content: [
      'Accidental power cuts, laptop battery drainage, or system crashes can cause anxiety during exams. Tavrin CBT has built-in crash recovery safeguards:',
      'All answers selected prior to the crash are permanently saved in the local SQLite database. They cannot be lost by a power cut.',
      "The student's timer is based on continuous elapsed duration, preserving fairness.",
    ],
    steps: [
      {
        title: '1. Turn the Computer Back On',
        description:
          'Reboot the workstation and launch the Tavrin CBT Client. The application will initialize normally to the Welcome Screen.',
      },
      {
        title: '2. Re-Enter Candidate Credentials',
        description:
          'The student types their same Admission Roll Number and Password/PIN as before and clicks Sign In.',
      },
      {
        title: '3. Automatic In-Progress Detection',
        description:
          "The system immediately detects the existing in-progress attempt. Instead of showing 'Start Examination', it shows 'Resume In-Progress Examination'.",
      },
      {
        title: '4. Seamless Continuation',
        description:
          'Click Resume. All previously chosen options are restored instantly on screen, the timer picks up accurately, and the student continues without missing a beat.',
        tipNote:
          'If the computer hardware suffered physical failure, an administrator can assign the student to another terminal and grant authorization.',
      },
    ],
    relatedArticleIds: ['offline-data-persistence', 'student-sign-in-flow'],
  },
  {
    id: 'submission-and-dismissal',
    categoryId: 'student_experience',
    title: 'Final Submission & Post-Exam Dismissal',
    summary:
      'Confirmation modal checks, unanswered question warnings, provisional results display, and safe logout.',
    targetRole: 'student',
    connectivity: 'any',
    estimatedMinutes: 2,
    tags: ['submission', 'finish test', 'submit exam', 'provisional score', 'logout'],
    synonyms: ['how to finish', 'end exam', 'submit button'],
    steps: [
      {
        title: '1. Open the Submit Dialog',
        description: 'Click Submit, or press Ctrl + Enter, when you have finished.',
        codeSnippet: 'Ctrl + Enter',
      },
      {
        title: '2. Check the Unanswered Warning',
        description:
          'The dialog tells you how many questions are still unanswered. Go back to answer them, or confirm to submit anyway.',
        warningNote: 'After you confirm, the attempt is closed and your answers can no longer be changed.',
      },
      {
        title: '3. Read Your Provisional Result',
        description:
          'The objective score is shown straight away. It is provisional: essays are marked later and the school publishes final results.',
      },
      {
        title: '4. Log Out',
        description: 'Click Log Out so the next candidate finds the Welcome Screen ready.',
      },
    ],
    relatedArticleIds: ['exam-interface-navigation', 'objective-scoring-rules'],
  },
  {
    id: 'objective-scoring-rules',
    categoryId: 'scoring_grading',
    title: 'Objective (MCQ) Scoring Rules',
    summary:
      'How multiple-choice questions are graded locally, and why desktop scores are provisional until cloud sync.',
    targetRole: 'admin',
    connectivity: 'any',
    estimatedMinutes: 3,
    tags: ['mcq', 'objective', 'scoring', 'grading', 'provisional', 'answer key'],
    synonyms: ['multiple choice grading', 'score calculation', 'provisional results'],
    content: [
      'Each multiple-choice answer is compared with the answer key that came with the exam; a correct answer earns the marks of that question and an unanswered question earns nothing.',
      'The terminal adds up the marks as soon as the attempt is submitted and shows the candidate a provisional score.',
      'The score stays provisional because the school portal may correct the answer key, add the essay marks and apply its own grading before results are published.',
    ],
    relatedArticleIds: ['online-ai-essay-marking'],
  },
  {
    id: 'online-ai-essay-marking',
    categoryId: 'scoring_grading',
    title: 'Online AI Essay Marking & Prerequisites',
    summary:
      'Why essay marking requires internet connectivity, how essays are uploaded, and how AI evaluations are reviewed.',
    targetRole: 'teacher',
    connectivity: 'online',
    estimatedMinutes: 4,
    tags: ['essay', 'ai marking', 'theory', 'subjective', 'online grading', 'prerequisites'],
    synonyms: ['ai essay', 'grading essays', 'mark theory', 'why is ai offline disabled'],
    prerequisites: ['An internet connection to the school server'],
    content: [
      'Essay (theory) answers are recorded on the terminal like every other answer, whether it is online or not.',
      'Marking an essay with AI needs the evaluation service of the school server, so it is only available while the terminal is online.',
      'Offline, essay answers simply wait: they are uploaded with the next synchronisation or carried to the portal in a USB result package.',
      'The AI suggestion is only a proposal. The teacher reads the answer and the suggested mark, then accepts or changes it.',
      'Final essay marks are combined with the objective score on the school portal.',
    ],
    relatedArticleIds: ['objective-scoring-rules', 'web-portal-import-guide'],
  },
  {
    id: 'result-export-center-guide',
    categoryId: 'usb_workflows',
    title: 'Result Export Center (Admin Dashboard)',
    summary:
      'Using the Admin Result Export Center to filter, generate signed .cbtres packages, and copy to USB drives.',
    targetRole: 'admin',
    connectivity: 'offline',
    estimatedMinutes: 4,
    tags: ['export center', 'usb export', 'cbtres', 'zip package', 'admin dashboard', 'sneakernet'],
    synonyms: ['export results', 'save to flash drive', 'usb results'],
    steps: [
      {
        title: '1. Open the Export Center',
        description: 'Sign in as an administrator and open the USB export tab of the workspace.',
      },
      {
        title: '2. Review What Is Ready',
        description:
          'The summary lists the completed attempts that were neither uploaded nor exported yet. Filter them by exam if you only need some.',
      },
      {
        title: '3. Choose the USB Drive',
        description:
          'Insert a flash drive and pick it from the drive list. The terminal checks that the destination is writable and has enough free space.',
        tipNote: "If the drive does not appear, click 'Refresh Drives'.",
      },
      {
        title: '4. Generate the Signed Package',
        description:
          'Click Export. The terminal writes the signed result package to the drive and marks the attempts as exported.',
        warningNote: 'Do not remove the drive until the success message appears.',
      },
    ],
    relatedArticleIds: ['discreet-pin-collection', 'web-portal-import-guide', 'usb-drive-preparation'],
  },
  {
    id: 'discreet-pin-collection',
    categoryId: 'usb_workflows',
    title: 'Discreet Results Collection PIN (No Login Needed)',
    summary:
      'Fast results export directly from the Welcome Screen using a 4-digit PIN without typing admin passwords.',
    targetRole: 'admin',
    connectivity: 'offline',
    estimatedMinutes: 3,
    tags: [
      'discreet pin',
      'results collection',
      'shortcut',
      'ctrl shift u',
      'ctrl+shift+u',
      'cmd+shift+u',
      'no login',
      'fast export',
      'pin',
    ],
    synonyms: ['collect without password', 'quick export', 'logo 5 times', 'pin export'],
    content: [
      'The Discreet Collection route lets a results collector export every waiting result from a terminal without signing in as an administrator.',
      'The entrance is hidden from candidates: it opens from the Welcome Screen only with the keyboard shortcut or by clicking the school logo five times, and it asks for the 4-digit Collection PIN.',
    ],
    steps: [
      {
        title: '1. Open the Hidden Entrance',
        description: 'On the Welcome Screen press the shortcut, or click the school logo 5 times within 3 seconds.',
        codeSnippet: 'Ctrl + Shift + U',
      },
      {
        title: '2. Enter the Collection PIN',
        description: 'Type the 4-digit Collection PIN set by the administrator.',
        warningNote: 'Repeated wrong PINs lock the collection route for a while.',
      },
      {
        title: '3. Choose the USB Drive and Export',
        description: 'Insert a flash drive, select it and start the export. The signed package is written to the drive.',
      },
      {
        title: '4. Leave the Collection Screen',
        description: 'Close the collection screen when done. It also closes itself after a few minutes without activity.',
      },
    ],
    relatedArticleIds: ['configuring-collection-pin', 'result-export-center-guide', 'web-portal-import-guide'],
  },
  {
    id: 'usb-drive-preparation',
    categoryId: 'usb_workflows',
    title: 'USB Flash Drive Preparation & File Safety',
    summary:
      'Formatting requirements, directory structure, package naming conventions, and file integrity verification.',
    targetRole: 'admin',
    connectivity: 'offline',
    estimatedMinutes: 3,
    tags: ['usb format', 'fat32', 'ntfs', 'flash drive', 'file safety', 'tamper evident'],
    synonyms: ['prepare thumb drive', 'pen drive setup', 'usb formatting'],
    content: [
      'Use a flash drive formatted as FAT32 or NTFS with enough free space for the results of a whole hall. FAT32 is read by almost every computer.',
      'Result packages are written to the top level of the drive unless you choose another folder. Keep one folder per exam day if you collect from many rooms.',
      'Each package is named after the terminal and the time of export, so packages from different computers never overwrite each other.',
      'Every package carries a checksum and a signature. The school portal refuses a package whose contents were changed after export.',
      'Do not rename, unzip or edit the package. Eject the drive safely before unplugging it.',
    ],
    relatedArticleIds: ['result-export-center-guide', 'web-portal-import-guide'],
  },
  {
    id: 'web-portal-import-guide',
    categoryId: 'web_import',
    title: 'Importing Results into School Portal (/admin/cbt-sync/import)',
    summary:
      'Step-by-step sneakernet import instructions on the central Tavrin web portal, previewing attempts, and viewing audit logs.',
    targetRole: 'admin',
    connectivity: 'online',
    estimatedMinutes: 5,
    tags: ['web import', 'cbt sync import', 'upload results', 'portal', 'sneakernet', 'preview package'],
    synonyms: ['how to import on website', 'upload usb to portal', 'cbt-sync import'],
    prerequisites: [
      'USB drive containing exported .cbtres or .zip package',
      'Internet access on administrator computer or server',
      'School Administrator credentials on Tavrin web portal',
    ],
    steps: [
      {
        title: '1. Log into School Web Portal',
        description:
          "Open your school's own portal in a web browser (for example https://yourschool.tavrin.app) and sign in with your administrator account.",
      },
      {
        title: '2. Navigate to Results Import Center',
        description: "Go to CBT Offline / Exam Computers -> 'Collect Results' or 'Import Results'.",
        codeSnippet: '/admin/cbt-sync/import',
      },
      {
        title: '3. Choose the Result Package File',
        description: 'Insert the USB flash drive, then choose or drop the .cbtres, .zip or .json file from the drive.',
      },
      {
        title: '4. Review the Interactive Package Preview',
        description:
          'Check the preview: the originating terminal UUID and label, the total attempts, MCQ against essay submissions, and new attempts against attempts already imported.',
      },
      {
        title: '5. Confirm and Finalize Import',
        description: "Press 'Confirm and Import Attempts'. Attempts already imported are skipped, not duplicated.",
      },
      {
        title: '6. Check Device Sync Audit Logs',
        description:
          'Consult the device sync audit log (cbt_device_syncs) to see the exporting terminal, the file hash and the time of the import.',
      },
    ],
    relatedArticleIds: ['handling-duplicate-attempts', 'discreet-pin-collection', 'result-export-center-guide'],
    actionLink: { label: 'Go to Web Import Route', externalUrl: '/admin/cbt-sync/import' },
  },
  {
    id: 'handling-duplicate-attempts',
    categoryId: 'web_import',
    title: 'Handling Duplicate, Split, or Conflicting Submissions',
    summary:
      'How the portal handles re-imported files, prevents duplicate scores, and preserves legitimate attempt timestamps.',
    targetRole: 'admin',
    connectivity: 'online',
    estimatedMinutes: 3,
    tags: ['duplicate attempts', 'conflicts', 'idempotent', 'split submissions', 're-import'],
    synonyms: ['what if i import twice', 'duplicate scores', 'import again'],
    content: [
      'Every attempt carries a unique attempt identifier made from the terminal, the student, the exam, the component and the start time.',
      'Importing the same package twice is harmless: attempts whose identifier is already known are skipped, so no score is counted twice.',
      'An exam with objective and essay parts may arrive in two halves, for example the objective part uploaded online and the essay part on USB. Each half is matched by its own identifier.',
      'The start and completion times recorded on the terminal are kept as they are, so a late import never changes when a candidate actually sat the exam.',
    ],
    relatedArticleIds: ['web-portal-import-guide', 'using-sync-center'],
  },
  {
    id: 'using-sync-center',
    categoryId: 'sync_center',
    title: 'Using the Online Sync Center',
    summary: 'Managing upload queues, triggering manual sync, and verifying bidirectional sync status.',
    targetRole: 'admin',
    connectivity: 'online',
    estimatedMinutes: 4,
    tags: ['sync center', 'sync cloud now', 'cloud upload', 'sync queue', 'online sync'],
    synonyms: ['how to sync', 'upload to server', 'sync center guide'],
    steps: [
      {
        title: '1. Open the Sync Center',
        description: 'Sign in as an administrator and open the synchronisation tab of the workspace.',
      },
      {
        title: '2. Check the Upload Queue',
        description: 'The queue lists completed attempts that are pending, failed or already sent.',
      },
      {
        title: '3. Start a Manual Sync',
        description:
          'Click the sync button. The terminal uploads waiting attempts, checks for a newer deployment and refreshes the roster and photos.',
        tipNote: 'While online, the terminal also uploads in the background every minute when no exam is running.',
      },
      {
        title: '4. Verify the Result',
        description:
          'Each run is recorded with its outcome: completed, partial when an item failed, or failed. Failed items stay in the queue for the next run.',
      },
    ],
    relatedArticleIds: ['local-vs-cloud-sync', 'resolving-sync-failures'],
  },
  {
    id: 'resolving-sync-failures',
    categoryId: 'sync_center',
    title: 'Resolving Cloud Sync Failures Safely',
    summary: 'Safe retry procedures, timeout recovery, and why local data is NEVER deleted upon sync errors.',
    targetRole: 'admin',
    connectivity: 'hybrid',
    estimatedMinutes: 3,
    tags: ['sync failure', 'sync error', 'network timeout', 'retry', 'data safety'],
    synonyms: ['sync failed', 'cannot connect to server', 'error uploading'],
    content: [
      'A failed synchronisation never deletes anything on the terminal. Attempts stay in the local database and in the upload queue.',
      'Uploads that time out are returned to the queue and sent again with the next run; the server recognises attempts it already has.',
      'If a run keeps failing, check the network and the server address, then start the sync again from the Sync Center.',
      'When the network cannot be fixed in time, export the results to USB instead. Exported attempts are removed from the upload queue so they are never sent twice.',
    ],
    relatedArticleIds: ['using-sync-center', 'discreet-pin-collection', 'three-connectivity-modes'],
  },
  {
    id: 'terminal-hardware-identity',
    categoryId: 'hardware_settings',
    title: 'Workstation Naming & UUID Hardware Identity',
    summary:
      'How the client assigns unique UUID hardware IDs, setting workstation labels, and tracking lab fleets.',
    targetRole: 'admin',
    connectivity: 'any',
    estimatedMinutes: 3,
    tags: ['hardware identity', 'uuid', 'station label', 'machine name', 'terminal management'],
    synonyms: ['rename computer', 'terminal id', 'computer number'],
    content: [
      'At first launch each terminal generates a unique identifier (UUID). It never changes, even when the label does, and it is written into every attempt and result package.',
      'The workstation label and location are for people: they appear in the header and on the portal so staff know which computer sent a result.',
      'Label every computer of a lab in a clear sequence (for example LAB-A-01, LAB-A-02) to track a whole fleet.',
    ],
    steps: [
      {
        title: 'Change the Label or Location',
        description:
          'Open the terminal identity tab of the administrator workspace, edit the label or the location and save. The identifier stays the same.',
      },
    ],
    relatedArticleIds: ['first-time-activation', 'configuring-collection-pin'],
  },
  {
    id: 'configuring-collection-pin',
    categoryId: 'hardware_settings',
    title: 'Configuring the Results Collection PIN',
    summary: 'Setting and updating the 4-digit numeric PIN for discreet USB export in Admin Settings.',
    targetRole: 'admin',
    connectivity: 'any',
    estimatedMinutes: 2,
    tags: ['collection pin', 'pin setup', 'admin settings', 'security pin', 'discreet export'],
    synonyms: ['change pin', 'setup usb pin', '4 digit pin'],
    steps: [
      {
        title: '1. Open the Settings',
        description: 'Sign in as an administrator and open the settings tab.',
      },
      {
        title: '2. Enter a New PIN',
        description: 'Type a 4-digit numeric PIN and type it again to confirm.',
        warningNote: 'Avoid obvious PINs such as 0000 or 1234.',
      },
      {
        title: '3. Save the PIN',
        description: 'Save. The PIN is stored only as a salted hash on this terminal.',
      },
      {
        title: '4. Share It Carefully',
        description: 'Give the PIN only to the staff who collect results. Change it whenever a collector leaves.',
      },
    ],
    relatedArticleIds: ['discreet-pin-collection', 'terminal-hardware-identity'],
  },
  {
    id: 'terminal-reset-precautions',
    categoryId: 'hardware_settings',
    title: 'Terminal Reset & De-registration Precautions',
    summary:
      'Safety rules when clearing local workstation data: ensure all results are synchronized or exported first.',
    targetRole: 'admin',
    connectivity: 'any',
    estimatedMinutes: 3,
    tags: ['terminal reset', 'factory reset', 'clear data', 'de-register', 'wipe', 'danger'],
    synonyms: ['reset computer', 'delete all exams', 'clear database'],
    troubleshooting: [
      {
        issue: 'The reset is refused because results are not yet synchronised',
        cause:
          'Completed attempts on this terminal were neither uploaded nor exported, or an exam is still in progress.',
        solution:
          '1. Let every candidate finish and submit.\n2. Synchronise online from the Sync Center, or export the results to a USB flash drive.\n3. Import the exported package on the school portal and confirm it arrived.\n4. Only then run the reset again.',
      },
    ],
    relatedArticleIds: ['result-export-center-guide', 'discreet-pin-collection'],
  },
  {
    id: 'troubleshoot-student-login',
    categoryId: 'troubleshooting',
    title: 'Troubleshooting Candidate Login Failures',
    summary:
      "Actionable diagnosis for 'No user matching details found in cached roster' and credential errors.",
    targetRole: 'all',
    connectivity: 'any',
    estimatedMinutes: 3,
    tags: ['student login error', 'no user found', 'roster mismatch', 'cannot login', 'wrong password'],
    synonyms: ['student cannot sign in', 'invalid roll number', 'user not found'],
    troubleshooting: [
      {
        issue: 'No user matching details found in cached roster',
        cause: 'The candidate is missing from the school data on this terminal, or the roll number was mistyped.',
        solution:
          '1. Check the roll number with the candidate, including letters and slashes.\n2. Search for the candidate in the student list of the administrator workspace.\n3. If the candidate is missing, load the latest school data online or from a USB package.',
      },
      {
        issue: 'The password is rejected',
        cause: 'The candidate is using an old password, or Caps Lock is on.',
        solution:
          '1. Check Caps Lock and the keyboard layout.\n2. Confirm the current password on the school portal.\n3. Load the latest school data so the terminal knows the new password.',
      },
    ],
    relatedArticleIds: ['student-sign-in-flow', 'obtaining-exam-batches'],
  },
  {
    id: 'troubleshoot-admin-login-offline',
    categoryId: 'troubleshooting',
    title: 'Troubleshooting Administrator Offline Login',
    summary:
      'Resolving offline login errors for school administrators who previously authenticated online.',
    targetRole: 'admin',
    connectivity: 'offline',
    estimatedMinutes: 3,
    tags: ['admin login failed', 'offline login', 'cached credentials', 'cannot sign in'],
    synonyms: ['admin offline fail', 'login without internet', 'admin password error'],
    troubleshooting: [
      {
        issue: 'Administrator sign-in fails while the terminal is offline',
        cause:
          'The staff account is not in the school data stored on this terminal, or the password was changed on the portal after the last synchronisation.',
        solution:
          '1. Check the username and password, and Caps Lock.\n2. Sign in once while online so the terminal stores your current account.\n3. If the terminal can never go online, import a fresh school package from USB.\n4. To collect results without signing in, use the Discreet Collection PIN.',
      },
    ],
    relatedArticleIds: ['discreet-pin-collection', 'first-time-activation'],
  },
  {
    id: 'troubleshoot-usb-drive',
    categoryId: 'troubleshooting',
    title: 'Troubleshooting USB Flash Drive Detection',
    summary: 'What to do if the client does not detect a connected USB flash drive during export or import.',
    targetRole: 'admin',
    connectivity: 'offline',
    estimatedMinutes: 3,
    tags: ['usb not detected', 'flash drive error', 'removable drive', 'cannot find usb'],
    synonyms: ['usb not showing', 'thumb drive missing', 'drive letter'],
    troubleshooting: [
      {
        issue: "Drive list says 'No removable USB drives detected'",
        cause:
          'Drive was plugged in after the scan started, drive is formatted in an unsupported format, or Windows assigned a read-only lock.',
        solution:
          "1. Unplug the USB flash drive, wait 3 seconds, and firmly reinsert it into a different USB port.\n2. Open Windows File Explorer to ensure the drive appears and has a drive letter (e.g., E: or F:).\n3. Click the 'Refresh Drives' button in the client.\n4. If problems persist, use a FAT32-formatted flash drive.",
      },
    ],
    relatedArticleIds: ['result-export-center-guide', 'discreet-pin-collection', 'usb-drive-preparation'],
  },
  {
    id: 'troubleshoot-fullscreen-blur',
    categoryId: 'troubleshooting',
    title: 'Fullscreen Proctoring & Window Blur Security',
    summary:
      'Resolving proctoring blur alerts and restoring full-screen lock during active candidate sessions.',
    targetRole: 'teacher',
    connectivity: 'any',
    estimatedMinutes: 2,
    tags: ['fullscreen', 'proctoring', 'blur', 'tab switch', 'security alert'],
    synonyms: ['window minimized', 'anti cheating', 'restore fullscreen'],
    troubleshooting: [
      {
        issue: 'A candidate sees a security alert and the exam is blurred',
        cause:
          'The exam window lost focus or left full screen, for example after a key combination, a notification or a click outside the window.',
        solution:
          '1. Ask the candidate to click inside the exam window to return to it.\n2. Restore full screen with the button on the alert.\n3. Note the incident: every focus loss is recorded in the attempt and shown to staff with the results.',
      },
    ],
    relatedArticleIds: ['exam-interface-navigation', 'student-sign-in-flow'],
  },
  {
    id: 'exam-keyboard-reference',
    categoryId: 'keyboard_controls',
    title: 'Complete Candidate Keyboard Controls Cheat Sheet',
    summary:
      'Full keyboard reference guide for candidates taking examinations inside ExamPlayer for rapid, mouse-free answering.',
    targetRole: 'student',
    connectivity: 'any',
    estimatedMinutes: 2,
    tags: ['keyboard shortcuts', 'controls', 'hotkeys', 'fast answering', 'arrows', 'enter'],
    synonyms: ['keys to press', 'keyboard navigation', 'shortcut cheat sheet'],
    content: [
      'Candidates can navigate and answer questions without touching the mouse using standardized accessibility hotkeys:',
    ],
    steps: [
      {
        title: 'Arrow Keys: ↑ / ↓ or W / S',
        description: 'Cycle through and highlight available multiple-choice options (Option A, B, C, D).',
        codeSnippet: '↑ / ↓  or  W / S',
      },
      {
        title: 'Direct Option Numbers / Letters: 1-9 or A-F',
        description: 'Directly select Option A (1/A), Option B (2/B), Option C (3/C), Option D (4/D).',
        codeSnippet: '1, 2, 3, 4  or  A, B, C, D',
      },
      {
        title: 'Confirm Option: Enter or Space',
        description: 'Confirm and save the highlighted option for the current question.',
        codeSnippet: 'Enter  or  Space',
      },
      {
        title: 'Previous / Next Question: ← / →',
        description: 'Move backwards to previous question (←) or forwards to next question (→).',
        codeSnippet: '←  and  →',
      },
      {
        title: 'Open Submit Modal: Ctrl + Enter',
        description: 'Open the final submission confirmation modal from anywhere in the exam.',
        codeSnippet: 'Ctrl + Enter',
      },
      {
        title: 'Show Shortcut Guide: ?',
        description: 'Toggle the interactive on-screen keyboard shortcut helper modal.',
        codeSnippet: '? (Shift + /)',
      },
      {
        title: 'Close Modal / Cancel: Esc',
        description: 'Dismiss any open dialog or return to question view.',
        codeSnippet: 'Esc',
      },
    ],
    relatedArticleIds: ['exam-interface-navigation', 'submission-and-dismissal'],
  },
  {
    id: 'frequently-asked-questions',
    categoryId: 'faq',
    title: 'Frequently Asked Questions (FAQ)',
    summary:
      'Concise answers to common technical, invigilation, and administrative questions with direct cross-links.',
    targetRole: 'all',
    connectivity: 'any',
    estimatedMinutes: 3,
    tags: ['faq', 'questions', 'answers', 'help', 'common issues'],
    synonyms: ['frequently asked', 'q and a', 'help questions'],
    faqs: [
      {
        question: 'Can multiple students use the same workstation in shifts?',
        answer:
          "Yes. Once Student 1 clicks Submit and exits, Student 2 can sign in with their own admission number. Each student's attempts and answers remain strictly isolated in the database.",
      },
      {
        question: 'Will candidates lose their answers if the computer turns off suddenly?',
        answer:
          'No. Answers are written directly to local non-volatile storage milliseconds after being chosen. When the computer restarts, logging the student back in restores all answers and resumes their timer.',
      },
      {
        question: 'Can essay / theory questions be marked offline?',
        answer:
          'No. Essay answers are safely recorded offline, but AI-powered essay evaluation requires cloud neural models available when connected to the internet or after results are imported to the web portal.',
      },
      {
        question: 'How do I collect results quickly without logging into every PC?',
        answer:
          'On the Welcome Screen, press Ctrl+Shift+U or click the school logo 5 times in 3 seconds. Enter your 4-digit Collection PIN to export results straight to a USB flash drive.',
      },
      {
        question: 'Where do I upload the exported USB results on the school website?',
        answer:
          "Log into your school web portal, go to CBT Offline / Exam Computers -> 'Collect Results' or 'Import Results' (/admin/cbt-sync/import), and select your .cbtres or .zip file.",
      },
    ],
    relatedArticleIds: [
      'intro-universal-client',
      'discreet-pin-collection',
      'crash-recovery-guide',
      'web-portal-import-guide',
    ],
  },
];
