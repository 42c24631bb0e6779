// The school a fake server hands out: a full school data set in the shape the terminal stores,
// with photo addresses on the fake server itself.

// bcrypt hashes (cost 10) of the candidates' PINs, one in the "$2y$" form other back ends write.
export const PIN_HASHES = {
  '4821': '$2y$10$6lIjyb.XdsrkBidTsVJwgeMXygZ1Zdw..3LxXMexnXe.tSjyxzN1.',
  '7302': '$2b$10$tfgQpyTb/hGOybaVR.negOSaC.mb8QIV703P831Kb36.Xglel53n2',
};

export const SCHOOL = { id: 41, name: 'Hillcrest Academy', username: 'hillcrest', motto: 'Knowledge and Integrity' };

export const STAFF_ACCOUNTS = [
  { id: 7, first_name: 'Kemi', last_name: 'Bello', email: 'admin@hillcrest.test', phone: '08030000001', role: 'admin', password: 'admin-pass', token: 'tok-admin-7' },
  { id: 8, first_name: 'Tola', last_name: 'Ade', email: 'tola@hillcrest.test', phone: '08030000002', role: 'teacher', password: 'teach-pass', token: 'tok-teacher-8' },
];

// Students 1 and 2 carry the bcrypt PINs above; the rest get the hash of 4821 too.
export function buildSchool({ baseUrl, students = 3, imageVersion = 'v1' }) {
  const list = [];
  for (let i = 1; i <= students; i += 1) {
    list.push({
      id: i,
      class_id: 3,
      first_name: i === 1 ? 'Ada' : i === 2 ? 'Ben' : `Student${i}`,
      last_name: i === 1 ? 'Obi' : i === 2 ? 'Eze' : `Test${i}`,
      middle_name: null,
      roll_number: `STD/2026/${String(i).padStart(3, '0')}`,
      gender: i % 2 ? 'female' : 'male',
      class_name: 'JSS 3A',
      password: i === 2 ? PIN_HASHES['7302'] : PIN_HASHES['4821'],
      email: null,
      phone: null,
      image: `students/${i}.jpg`,
      image_url: `${baseUrl}/images/students/${i}.jpg`,
      image_hash: `${imageVersion}-s${i}`,
    });
  }
  return {
    school: {
      ...SCHOOL,
      logo: 'logo/hillcrest.png',
      logo_url: `${baseUrl}/images/logo/hillcrest.png`,
      logo_hash: `${imageVersion}-logo`,
      session_id: 5,
      term: 'First Term',
      address: '1 School Road',
      phone_first: '08030000000',
      phone_second: null,
      email: 'office@hillcrest.test',
    },
    sessions: [{ id: 5, name: '2026/2027' }],
    classes: [{ id: 3, name: 'JSS 3A' }],
    subjects: [{ id: 11, name: 'Mathematics' }],
    class_subjects: [{ id: 1, class_id: 3, subject_id: 11, optional: false }],
    c_a_schemes: [],
    c_a_scheme_classes: [],
    exams: [{
      id: 100, title: 'Mathematics Mid-Term', subject_name: 'Mathematics', question_types: 'mcq', status: 'active',
      subject_id: 11, duration: 30, attempt_limit: 1, show_result: true, start_datetime: null, end_datetime: null,
      exam_body: null, exam_year: null, class_ids: [3], mcq_duration: 30, mcq_num_questions: 2, essay_duration: null,
      essay_num_questions: null, num_questions: 2, is_tournament: false, tournament_rules: null,
    }],
    mcq_questions: [
      { id: 1000, assessment_id: 100, question: '2 + 2 = ?', correct_answer: 'B', options: { A: '3', B: '4' }, marks: 1, explanation: null },
      { id: 1001, assessment_id: 100, question: '3 x 3 = ?', correct_answer: 'A', options: { A: '9', B: '6' }, marks: 1, explanation: null },
    ],
    essay_questions: [],
    students: list,
    staff: STAFF_ACCOUNTS.map(({ token, ...member }) => ({
      ...member, middle_name: null, image: `staff/${member.id}.jpg`, image_url: `${baseUrl}/images/staff/${member.id}.jpg`, image_hash: `${imageVersion}-t${member.id}`,
    })),
    exported_at: new Date().toISOString(),
  };
}
