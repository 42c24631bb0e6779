/*
 * Binds each school-data record type to a table of fields that drives the shared record reader,
 * and writes each record back as a compact JSON object. Each deserialize function hands
 * read_record its table and type name, so a record may arrive as an object keyed by member name or
 * as an array in table order. The list readers wrap those in read_list, and the sync payload reads
 * the school and every list from its own table. The writers use ObjectWriter and emit keys in
 * table order, so a written record reads back with each key matched on the first try.
 */
#include "records/school_data.h"

#include "records/lenient.h"
#include "records/object_writer.h"
#include "records/record_reader.h"

namespace tavrin::records {

using detail::FieldDef;
using detail::ObjectWriter;
using detail::read_list;
using detail::read_record;

namespace {

// Held as parsed; null when given as null.
json::Result<json::Value> any_value(json::Reader& r) { return r.value(); }

// Builds one table per record type R on the first call and keeps it for the program's life;
// Session, Class and Subject share this id-and-name layout. Neither field is required, so an
// absent key leaves the value-initialized member.
template <class R>
const std::array<FieldDef<R>, 2>& id_name_fields() {
    static const std::array<FieldDef<R>, 2> fields{{
        TAVRIN_FIELD(R, id, lenient_i64),
        TAVRIN_FIELD(R, name, lenient_string),
    }};
    return fields;
}

// Table order is also the position order of the array form: [5, 2, 9, true] sets id 5, class_id 2,
// subject_id 9 and optional true, and a shorter array leaves the later members at their defaults.
const std::array<FieldDef<ClassSubject>, 4> kClassSubject{{
    TAVRIN_FIELD(ClassSubject, id, lenient_i64),
    TAVRIN_FIELD(ClassSubject, class_id, lenient_i64),
    TAVRIN_FIELD(ClassSubject, subject_id, lenient_i64),
    TAVRIN_FIELD(ClassSubject, optional, lenient_bool),
}};

const std::array<FieldDef<CAScheme>, 4> kCAScheme{{
    TAVRIN_FIELD(CAScheme, id, lenient_i64),
    TAVRIN_FIELD(CAScheme, code, lenient_opt_string),
    TAVRIN_FIELD(CAScheme, description, lenient_opt_string),
    TAVRIN_FIELD(CAScheme, marks_percentage, lenient_opt_f64),
}};

const std::array<FieldDef<CASchemeClass>, 3> kCASchemeClass{{
    TAVRIN_FIELD(CASchemeClass, id, lenient_i64),
    TAVRIN_FIELD(CASchemeClass, c_a_scheme_id, lenient_i64),
    TAVRIN_FIELD(CASchemeClass, class_id, lenient_i64),
}};

// term goes through optional_value: null becomes an empty optional, and any other value, object or
// number alike, is stored as parsed.
const std::array<FieldDef<School>, 11> kSchool{{
    TAVRIN_FIELD(School, id, lenient_i64),
    TAVRIN_FIELD(School, name, lenient_string),
    TAVRIN_FIELD(School, motto, lenient_opt_string),
    TAVRIN_FIELD(School, username, lenient_string),
    TAVRIN_FIELD(School, logo, lenient_opt_string),
    TAVRIN_FIELD(School, session_id, lenient_opt_i64),
    TAVRIN_FIELD(School, term, detail::optional_value),
    TAVRIN_FIELD(School, address, lenient_opt_string),
    TAVRIN_FIELD(School, phone_first, lenient_opt_string),
    TAVRIN_FIELD(School, phone_second, lenient_opt_string),
    TAVRIN_FIELD(School, email, lenient_opt_string),
}};

// No field here is required, so a student given as {} reads as a record of defaults rather than
// failing.
const std::array<FieldDef<LocalStudent>, 12> kStudent{{
    TAVRIN_FIELD(LocalStudent, id, lenient_i64),
    TAVRIN_FIELD(LocalStudent, first_name, lenient_string),
    TAVRIN_FIELD(LocalStudent, middle_name, lenient_opt_string),
    TAVRIN_FIELD(LocalStudent, last_name, lenient_string),
    TAVRIN_FIELD(LocalStudent, roll_number, lenient_string),
    TAVRIN_FIELD(LocalStudent, email, lenient_opt_string),
    TAVRIN_FIELD(LocalStudent, phone, lenient_opt_string),
    TAVRIN_FIELD(LocalStudent, gender, lenient_string),
    TAVRIN_FIELD(LocalStudent, class_id, lenient_i64),
    TAVRIN_FIELD(LocalStudent, class_name, lenient_string),
    TAVRIN_FIELD(LocalStudent, password, lenient_string),
    TAVRIN_FIELD(LocalStudent, image, lenient_opt_string),
}};

const std::array<FieldDef<LocalStaff>, 9> kStaff{{
    TAVRIN_FIELD(LocalStaff, id, lenient_i64),
    TAVRIN_FIELD(LocalStaff, first_name, lenient_string),
    TAVRIN_FIELD(LocalStaff, middle_name, lenient_opt_string),
    TAVRIN_FIELD(LocalStaff, last_name, lenient_string),
    TAVRIN_FIELD(LocalStaff, email, lenient_string),
    TAVRIN_FIELD(LocalStaff, phone, lenient_string),
    TAVRIN_FIELD(LocalStaff, role, lenient_string),
    TAVRIN_FIELD(LocalStaff, password, lenient_string),
    TAVRIN_FIELD(LocalStaff, image, lenient_opt_string),
}};

// attempt_limit and show_result use any_value, so a JSON null is kept as a null value rather than
// an empty optional. class_ids takes a list of identifiers through the lenient list reader.
const std::array<FieldDef<Exam>, 21> kExam{{
    TAVRIN_FIELD(Exam, id, lenient_i64),
    TAVRIN_FIELD(Exam, title, lenient_string),
    TAVRIN_FIELD(Exam, subject_id, lenient_i64),
    TAVRIN_FIELD(Exam, subject_name, lenient_string),
    TAVRIN_FIELD(Exam, question_types, lenient_string),
    TAVRIN_FIELD(Exam, duration, lenient_i64),
    TAVRIN_FIELD(Exam, attempt_limit, any_value),
    TAVRIN_FIELD(Exam, show_result, any_value),
    TAVRIN_FIELD(Exam, status, lenient_string),
    TAVRIN_FIELD(Exam, start_datetime, lenient_opt_string),
    TAVRIN_FIELD(Exam, end_datetime, lenient_opt_string),
    TAVRIN_FIELD(Exam, class_ids, lenient_i64_list),
    TAVRIN_FIELD(Exam, mcq_duration, lenient_opt_i64),
    TAVRIN_FIELD(Exam, mcq_num_questions, lenient_opt_i64),
    TAVRIN_FIELD(Exam, essay_duration, lenient_opt_i64),
    TAVRIN_FIELD(Exam, essay_num_questions, lenient_opt_i64),
    TAVRIN_FIELD(Exam, is_tournament, lenient_opt_bool),
    TAVRIN_FIELD(Exam, num_questions, lenient_opt_i64),
    TAVRIN_FIELD(Exam, tournament_rules, detail::optional_value),
    TAVRIN_FIELD(Exam, exam_body, lenient_opt_string),
    TAVRIN_FIELD(Exam, exam_year, lenient_opt_string),
}};

// options is held as whatever JSON value arrived, so an array or object of choices passes through
// unchecked.
const std::array<FieldDef<MCQQuestion>, 7> kMcq{{
    TAVRIN_FIELD(MCQQuestion, id, lenient_i64),
    TAVRIN_FIELD(MCQQuestion, assessment_id, lenient_i64),
    TAVRIN_FIELD(MCQQuestion, question, lenient_string),
    TAVRIN_FIELD(MCQQuestion, options, any_value),
    TAVRIN_FIELD(MCQQuestion, correct_answer, lenient_string),
    TAVRIN_FIELD(MCQQuestion, marks, lenient_f64),
    TAVRIN_FIELD(MCQQuestion, explanation, lenient_opt_string),
}};

// is_compulsory is kept as parsed instead of being converted to a boolean like the lenient flags.
const std::array<FieldDef<EssayQuestion>, 9> kEssay{{
    TAVRIN_FIELD(EssayQuestion, id, lenient_i64),
    TAVRIN_FIELD(EssayQuestion, assessment_id, lenient_i64),
    TAVRIN_FIELD(EssayQuestion, parent_id, lenient_opt_i64),
    TAVRIN_FIELD(EssayQuestion, topic, lenient_opt_string),
    TAVRIN_FIELD(EssayQuestion, question, lenient_string),
    TAVRIN_FIELD(EssayQuestion, answer_guideline, lenient_opt_string),
    TAVRIN_FIELD(EssayQuestion, marks, lenient_f64),
    TAVRIN_FIELD(EssayQuestion, cognitive_level, lenient_opt_string),
    TAVRIN_FIELD(EssayQuestion, is_compulsory, any_value),
}};

// Unlike the record members, exported_at accepts only a JSON string: a number such as 42 fails the
// whole payload with an invalid type.
json::Result<std::string> payload_exported_at(json::Reader& r) { return detail::strict_string(r); }

// school is the only required field. {} fails with a missing field naming school, and the array
// form [] fails with an invalid length naming a struct with 13 elements. Every other member
// defaults to an empty list or string when absent.
const std::array<FieldDef<SyncPayload>, 13> kPayload{{
    TAVRIN_FIELD(SyncPayload, school, deserialize_school, true, true),
    TAVRIN_FIELD(SyncPayload, sessions, deserialize_session_list),
    TAVRIN_FIELD(SyncPayload, classes, deserialize_class_list),
    TAVRIN_FIELD(SyncPayload, subjects, deserialize_subject_list),
    TAVRIN_FIELD(SyncPayload, class_subjects, deserialize_class_subject_list),
    TAVRIN_FIELD(SyncPayload, c_a_schemes, deserialize_ca_scheme_list),
    TAVRIN_FIELD(SyncPayload, c_a_scheme_classes, deserialize_ca_scheme_class_list),
    TAVRIN_FIELD(SyncPayload, exams, deserialize_exam_list),
    TAVRIN_FIELD(SyncPayload, mcq_questions, deserialize_mcq_question_list),
    TAVRIN_FIELD(SyncPayload, essay_questions, deserialize_essay_question_list),
    TAVRIN_FIELD(SyncPayload, students, deserialize_local_student_list),
    TAVRIN_FIELD(SyncPayload, staff, deserialize_local_staff_list),
    TAVRIN_FIELD(SyncPayload, exported_at, payload_exported_at),
}};

// Shared writer for the three id-and-name records; the object closes when w is destroyed at the
// end of the function.
template <class R>
void write_id_name(std::string& out, const R& r) {
    ObjectWriter w(out);
    w.i64("id", r.id);
    w.str("name", r.name);
}

// Writes a top-level array in the same comma-separated form as ObjectWriter::list; an empty list
// gives [].
template <class T, class F>
void write_list(std::string& out, const std::vector<T>& list, F write_one) {
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out.push_back(',');
        write_one(out, list[i]);
    }
    out.push_back(']');
}

}  // namespace

// ---- Record readers ----------------------------------------------------------------------

json::Result<Session> deserialize_session(json::Reader& r) {
    // Anything but an object or array fails as an invalid type naming struct Session.
    return read_record(r, id_name_fields<Session>(), "struct Session");
}
json::Result<Class> deserialize_class(json::Reader& r) {
    return read_record(r, id_name_fields<Class>(), "struct Class");
}
json::Result<Subject> deserialize_subject(json::Reader& r) {
    return read_record(r, id_name_fields<Subject>(), "struct Subject");
}
json::Result<ClassSubject> deserialize_class_subject(json::Reader& r) {
    return read_record(r, kClassSubject, "struct ClassSubject");
}
json::Result<CAScheme> deserialize_ca_scheme(json::Reader& r) { return read_record(r, kCAScheme, "struct CAScheme"); }
json::Result<CASchemeClass> deserialize_ca_scheme_class(json::Reader& r) {
    return read_record(r, kCASchemeClass, "struct CASchemeClass");
}
json::Result<School> deserialize_school(json::Reader& r) { return read_record(r, kSchool, "struct School"); }
json::Result<LocalStudent> deserialize_local_student(json::Reader& r) {
    return read_record(r, kStudent, "struct LocalStudent");
}
json::Result<LocalStaff> deserialize_local_staff(json::Reader& r) {
    return read_record(r, kStaff, "struct LocalStaff");
}
json::Result<Exam> deserialize_exam(json::Reader& r) { return read_record(r, kExam, "struct Exam"); }
json::Result<MCQQuestion> deserialize_mcq_question(json::Reader& r) {
    return read_record(r, kMcq, "struct MCQQuestion");
}
json::Result<EssayQuestion> deserialize_essay_question(json::Reader& r) {
    return read_record(r, kEssay, "struct EssayQuestion");
}
json::Result<SyncPayload> deserialize_sync_payload(json::Reader& r) {
    // Only this record passes a length message, because only its table has a field required in the
    // array form.
    return read_record(r, kPayload, "struct SyncPayload", "struct SyncPayload with 13 elements");
}

// The text must hold one payload followed by white space only; any other trailing characters fail,
// and errors come back as their message text.
std::expected<SyncPayload, std::string> deserialize_sync_payload(std::string_view text) {
    return detail::read_document<SyncPayload>(text, [](json::Reader& r) { return deserialize_sync_payload(r); });
}

// Each generated reader takes a JSON array and stops at the first element its record reader
// refuses, so one bad student fails the whole students list and with it the payload.
#define TAVRIN_LIST_READER(name, T, one) \
    json::Result<std::vector<T>> name(json::Reader& r) { return read_list<T>(r, one); }
TAVRIN_LIST_READER(deserialize_session_list, Session, deserialize_session)
TAVRIN_LIST_READER(deserialize_class_list, Class, deserialize_class)
TAVRIN_LIST_READER(deserialize_subject_list, Subject, deserialize_subject)
TAVRIN_LIST_READER(deserialize_class_subject_list, ClassSubject, deserialize_class_subject)
TAVRIN_LIST_READER(deserialize_ca_scheme_list, CAScheme, deserialize_ca_scheme)
TAVRIN_LIST_READER(deserialize_ca_scheme_class_list, CASchemeClass, deserialize_ca_scheme_class)
TAVRIN_LIST_READER(deserialize_exam_list, Exam, deserialize_exam)
TAVRIN_LIST_READER(deserialize_mcq_question_list, MCQQuestion, deserialize_mcq_question)
TAVRIN_LIST_READER(deserialize_essay_question_list, EssayQuestion, deserialize_essay_question)
TAVRIN_LIST_READER(deserialize_local_student_list, LocalStudent, deserialize_local_student)
TAVRIN_LIST_READER(deserialize_local_staff_list, LocalStaff, deserialize_local_staff)
#undef TAVRIN_LIST_READER

// ---- Writers -------------------------------------------------------------------------------

void serialize_session(std::string& out, const Session& s) { write_id_name(out, s); }
void serialize_class(std::string& out, const Class& c) { write_id_name(out, c); }
void serialize_subject(std::string& out, const Subject& s) { write_id_name(out, s); }

// The flag is written as a JSON boolean even when the source sent a number or a word, so the
// lenient input form is not reproduced.
void serialize_class_subject(std::string& out, const ClassSubject& c) {
    ObjectWriter w(out);
    w.i64("id", c.id);
    w.i64("class_id", c.class_id);
    w.i64("subject_id", c.subject_id);
    w.boolean("optional", c.optional);
}

void serialize_ca_scheme(std::string& out, const CAScheme& c) {
    ObjectWriter w(out);
    w.i64("id", c.id);
    w.opt_str("code", c.code);
    w.opt_str("description", c.description);
    // An empty percentage is written as null, so the key stays present.
    w.opt_f64("marks_percentage", c.marks_percentage);
}

void serialize_ca_scheme_class(std::string& out, const CASchemeClass& c) {
    ObjectWriter w(out);
    w.i64("id", c.id);
    w.i64("c_a_scheme_id", c.c_a_scheme_id);
    w.i64("class_id", c.class_id);
}

void serialize_school(std::string& out, const School& s) {
    ObjectWriter w(out);
    w.i64("id", s.id);
    w.str("name", s.name);
    w.opt_str("motto", s.motto);
    w.str("username", s.username);
    w.opt_str("logo", s.logo);
    w.opt_i64("session_id", s.session_id);
    // term is written back as the stored JSON value, or as null when none was given.
    w.opt_value("term", s.term);
    w.opt_str("address", s.address);
    w.opt_str("phone_first", s.phone_first);
    w.opt_str("phone_second", s.phone_second);
    w.opt_str("email", s.email);
}

void serialize_local_student(std::string& out, const LocalStudent& s) {
    ObjectWriter w(out);
    w.i64("id", s.id);
    w.str("first_name", s.first_name);
    w.opt_str("middle_name", s.middle_name);
    w.str("last_name", s.last_name);
    w.str("roll_number", s.roll_number);
    w.opt_str("email", s.email);
    w.opt_str("phone", s.phone);
    w.str("gender", s.gender);
    w.i64("class_id", s.class_id);
    w.str("class_name", s.class_name);
    w.str("password", s.password);
    w.opt_str("image", s.image);
}

void serialize_local_staff(std::string& out, const LocalStaff& s) {
    ObjectWriter w(out);
    w.i64("id", s.id);
    w.str("first_name", s.first_name);
    w.opt_str("middle_name", s.middle_name);
    w.str("last_name", s.last_name);
    w.str("email", s.email);
    w.str("phone", s.phone);
    w.str("role", s.role);
    w.str("password", s.password);
    w.opt_str("image", s.image);
}

// Keys follow kExam's order, which keeps array-form positions and the reader's next-key guess in
// step with what is written.
void serialize_exam(std::string& out, const Exam& e) {
    ObjectWriter w(out);
    w.i64("id", e.id);
    w.str("title", e.title);
    w.i64("subject_id", e.subject_id);
    w.str("subject_name", e.subject_name);
    w.str("question_types", e.question_types);
    w.i64("duration", e.duration);
    w.value("attempt_limit", e.attempt_limit);
    w.value("show_result", e.show_result);
    w.str("status", e.status);
    w.opt_str("start_datetime", e.start_datetime);
    w.opt_str("end_datetime", e.end_datetime);
    // class_ids is always written as an array of integers, [] when empty, whatever form the list
    // arrived in.
    w.i64_list("class_ids", e.class_ids);
    w.opt_i64("mcq_duration", e.mcq_duration);
    w.opt_i64("mcq_num_questions", e.mcq_num_questions);
    w.opt_i64("essay_duration", e.essay_duration);
    w.opt_i64("essay_num_questions", e.essay_num_questions);
    w.opt_bool("is_tournament", e.is_tournament);
    w.opt_i64("num_questions", e.num_questions);
    w.opt_value("tournament_rules", e.tournament_rules);
    w.opt_str("exam_body", e.exam_body);
    w.opt_str("exam_year", e.exam_year);
}

void serialize_mcq_question(std::string& out, const MCQQuestion& q) {
    ObjectWriter w(out);
    w.i64("id", q.id);
    w.i64("assessment_id", q.assessment_id);
    w.str("question", q.question);
    w.value("options", q.options);
    w.str("correct_answer", q.correct_answer);
    // marks is written as a real through write_real, after the lenient reader has turned any text
    // form into a double.
    w.f64("marks", q.marks);
    w.opt_str("explanation", q.explanation);
}

void serialize_essay_question(std::string& out, const EssayQuestion& q) {
    ObjectWriter w(out);
    w.i64("id", q.id);
    w.i64("assessment_id", q.assessment_id);
    w.opt_i64("parent_id", q.parent_id);
    w.opt_str("topic", q.topic);
    w.str("question", q.question);
    w.opt_str("answer_guideline", q.answer_guideline);
    w.f64("marks", q.marks);
    w.opt_str("cognitive_level", q.cognitive_level);
    w.value("is_compulsory", q.is_compulsory);
}

// The closing brace is appended when w is destroyed at return, so out holds a complete object only
// after this function returns.
void serialize_sync_payload(std::string& out, const SyncPayload& p) {
    ObjectWriter w(out);
    // key() leaves the buffer just past "school": and serialize_school opens and closes its own
    // nested object there, so the next key's comma follows that closing brace.
    serialize_school(w.key("school"), p.school);
    // Each list is written as an array even when empty, so every payload key is present.
    w.list("sessions", p.sessions, serialize_session);
    w.list("classes", p.classes, serialize_class);
    w.list("subjects", p.subjects, serialize_subject);
    w.list("class_subjects", p.class_subjects, serialize_class_subject);
    w.list("c_a_schemes", p.c_a_schemes, serialize_ca_scheme);
    w.list("c_a_scheme_classes", p.c_a_scheme_classes, serialize_ca_scheme_class);
    w.list("exams", p.exams, serialize_exam);
    w.list("mcq_questions", p.mcq_questions, serialize_mcq_question);
    w.list("essay_questions", p.essay_questions, serialize_essay_question);
    w.list("students", p.students, serialize_local_student);
    w.list("staff", p.staff, serialize_local_staff);
    // exported_at is written as a JSON string, the only form its strict reader accepts.
    w.str("exported_at", p.exported_at);
}

// Returns a fresh string holding one complete payload object.
std::string serialize_sync_payload(const SyncPayload& p) {
    std::string out;
    serialize_sync_payload(out, p);
    return out;
}

std::string serialize_mcq_question_list(const std::vector<MCQQuestion>& list) {
    std::string out;
    write_list(out, list, serialize_mcq_question);
    return out;
}

std::string serialize_essay_question_list(const std::vector<EssayQuestion>& list) {
    std::string out;
    write_list(out, list, serialize_essay_question);
    return out;
}

}  // namespace tavrin::records
