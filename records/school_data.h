// The school data set (SyncPayload) and its element records. Element records are read
// leniently (records/lenient.h) from the object or the array form; every field has a default.
// The payload itself is read strictly and requires `school`. Writers emit compact objects
// with every key in declaration order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace tavrin::records {

// Defaulted equality compares id and then name memberwise, so two records with the same id but
// different names are unequal. Class and Subject below have the same shape but are separate types,
// so a list of one cannot be passed where the other is expected.
struct Session {
    std::int64_t id = 0;
    std::string name;
    friend bool operator==(const Session&, const Session&) = default;
};
struct Class {
    std::int64_t id = 0;
    std::string name;
    friend bool operator==(const Class&, const Class&) = default;
};
struct Subject {
    std::int64_t id = 0;
    std::string name;
    friend bool operator==(const Subject&, const Subject&) = default;
};

// class_id and subject_id carry the ids of a Class and a Subject record. optional stays false
// unless the input sets it, because every field has a default.
struct ClassSubject {
    std::int64_t id = 0;
    std::int64_t class_id = 0;
    std::int64_t subject_id = 0;
    bool optional = false;
    friend bool operator==(const ClassSubject&, const ClassSubject&) = default;
};

// Each field except id is std::optional, so an absent value stays distinct from an empty string or
// 0.0. Equality treats std::nullopt and an engaged empty value as different.
struct CAScheme {
    std::int64_t id = 0;
    std::optional<std::string> code;
    std::optional<std::string> description;
    std::optional<double> marks_percentage;
    friend bool operator==(const CAScheme&, const CAScheme&) = default;
};

struct CASchemeClass {
    std::int64_t id = 0;
    // c_a_scheme_id holds the id of a CAScheme and class_id that of a Class, pairing a scheme with
    // a class in the way ClassSubject pairs a class with a subject.
    std::int64_t c_a_scheme_id = 0;
    std::int64_t class_id = 0;
    friend bool operator==(const CASchemeClass&, const CASchemeClass&) = default;
};

// The strict payload reader requires this record; without the `school` key it fails with "missing
// field `school`".
struct School {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> motto;
    std::string username;
    std::optional<std::string> logo;
    // session_id is optional, so a School with no current session needs no placeholder id.
    std::optional<std::int64_t> session_id;
    // A JSON null and an absent key both leave term as std::nullopt, so Schools read from those
    // two inputs compare equal.
    std::optional<json::Value> term;  // never holds null: a JSON null is none
    std::optional<std::string> address;
    std::optional<std::string> phone_first;
    std::optional<std::string> phone_second;
    std::optional<std::string> email;
    friend bool operator==(const School&, const School&) = default;
};

struct LocalStudent {
    std::int64_t id = 0;
    std::string first_name;
    std::optional<std::string> middle_name;
    std::string last_name;
    std::string roll_number;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::string gender;
    std::int64_t class_id = 0;
    // class_name is stored beside class_id, independently of it. Changing one does not update the
    // other, and equality compares both.
    std::string class_name;
    std::string password;
    std::optional<std::string> image;
    friend bool operator==(const LocalStudent&, const LocalStudent&) = default;
};

struct LocalStaff {
    std::int64_t id = 0;
    std::string first_name;
    std::optional<std::string> middle_name;
    std::string last_name;
    std::string email;
    std::string phone;
    std::string role;
    std::string password;
    std::optional<std::string> image;
    friend bool operator==(const LocalStaff&, const LocalStaff&) = default;
};

struct Exam {
    std::int64_t id = 0;
    std::string title;
    std::int64_t subject_id = 0;
    std::string subject_name;
    std::string question_types;
    std::int64_t duration = 0;
    // Kept as a json::Value rather than a fixed C++ type, so whatever kind arrives (number,
    // boolean, string) is carried through. A default-constructed Value is the null.
    json::Value attempt_limit;  // as sent; null when missing
    json::Value show_result;    // as sent; null when missing
    std::string status;
    std::optional<std::string> start_datetime;
    std::optional<std::string> end_datetime;
    // class_ids defaults to empty. Because std::vector compares element by element, the order of
    // the ids matters for equality.
    std::vector<std::int64_t> class_ids;
    std::optional<std::int64_t> mcq_duration;
    std::optional<std::int64_t> mcq_num_questions;
    std::optional<std::int64_t> essay_duration;
    std::optional<std::int64_t> essay_num_questions;
    std::optional<bool> is_tournament;
    std::optional<std::int64_t> num_questions;
    // Unlike attempt_limit, an absent value and a null value are the same here: both leave
    // std::nullopt. A caller therefore checks has_value() rather than testing for a null kind.
    std::optional<json::Value> tournament_rules;  // never holds null
    std::optional<std::string> exam_body;
    std::optional<std::string> exam_year;
    friend bool operator==(const Exam&, const Exam&) = default;
};

struct MCQQuestion {
    std::int64_t id = 0;
    std::int64_t assessment_id = 0;
    std::string question;
    // options has no fixed shape in this type, so a caller must check its kind before reading it
    // as an array or an object.
    json::Value options;  // as sent; null when missing
    std::string correct_answer;
    double marks = 0.0;
    std::optional<std::string> explanation;
    friend bool operator==(const MCQQuestion&, const MCQQuestion&) = default;
};

struct EssayQuestion {
    std::int64_t id = 0;
    std::int64_t assessment_id = 0;
    std::optional<std::int64_t> parent_id;
    std::optional<std::string> topic;
    std::string question;
    std::optional<std::string> answer_guideline;
    // marks is a double defaulting to 0.0, so fractional marks are kept; equality compares it
    // exactly.
    double marks = 0.0;
    std::optional<std::string> cognitive_level;
    json::Value is_compulsory;  // as sent; null when missing
    friend bool operator==(const EssayQuestion&, const EssayQuestion&) = default;
};

// school must be present for the strict reader. Each vector defaults to empty and exported_at to
// an empty string. Defaulted equality compares every member in declaration order, which lets a
// serialize-then-deserialize round trip be checked with one comparison.
struct SyncPayload {
    School school;
    std::vector<Session> sessions;
    std::vector<Class> classes;
    std::vector<Subject> subjects;
    std::vector<ClassSubject> class_subjects;
    std::vector<CAScheme> c_a_schemes;
    std::vector<CASchemeClass> c_a_scheme_classes;
    std::vector<Exam> exams;
    std::vector<MCQQuestion> mcq_questions;
    std::vector<EssayQuestion> essay_questions;
    std::vector<LocalStudent> students;
    std::vector<LocalStaff> staff;
    std::string exported_at;
    friend bool operator==(const SyncPayload&, const SyncPayload&) = default;
};

// ---- Whole documents -------------------------------------------------------------------
// Errors are the reader's text with its position, e.g. "missing field `school` at line 1
// column 2"; callers wrap them in their own message.
std::expected<SyncPayload, std::string> deserialize_sync_payload(std::string_view text);
// Forwards unchanged, so it gives the same result and the same positioned error text as
// deserialize_sync_payload.
inline std::expected<SyncPayload, std::string> parse_sync_payload(std::string_view text) {
    return deserialize_sync_payload(text);
}
std::string serialize_sync_payload(const SyncPayload& p);
// Writes the payload into the caller's string instead of returning a new one.
void serialize_sync_payload(std::string& out, const SyncPayload& p);

// ---- Records at the reader's position ----------------------------------------------------
json::Result<SyncPayload> deserialize_sync_payload(json::Reader& r);
// These take a json::Reader rather than text, so a caller already inside a document can read one
// record in place. Failures come back as json::Result errors, not as the std::string of the
// whole-document form.
json::Result<School> deserialize_school(json::Reader& r);
json::Result<Session> deserialize_session(json::Reader& r);
json::Result<Class> deserialize_class(json::Reader& r);
json::Result<Subject> deserialize_subject(json::Reader& r);
json::Result<ClassSubject> deserialize_class_subject(json::Reader& r);
json::Result<CAScheme> deserialize_ca_scheme(json::Reader& r);
json::Result<CASchemeClass> deserialize_ca_scheme_class(json::Reader& r);
json::Result<Exam> deserialize_exam(json::Reader& r);
json::Result<MCQQuestion> deserialize_mcq_question(json::Reader& r);
json::Result<EssayQuestion> deserialize_essay_question(json::Reader& r);
json::Result<LocalStudent> deserialize_local_student(json::Reader& r);
json::Result<LocalStaff> deserialize_local_staff(json::Reader& r);

// Lists: a JSON array; the first element that fails fails the list.
json::Result<std::vector<Session>> deserialize_session_list(json::Reader& r);
json::Result<std::vector<Class>> deserialize_class_list(json::Reader& r);
json::Result<std::vector<Subject>> deserialize_subject_list(json::Reader& r);
json::Result<std::vector<ClassSubject>> deserialize_class_subject_list(json::Reader& r);
json::Result<std::vector<CAScheme>> deserialize_ca_scheme_list(json::Reader& r);
json::Result<std::vector<CASchemeClass>> deserialize_ca_scheme_class_list(json::Reader& r);
json::Result<std::vector<Exam>> deserialize_exam_list(json::Reader& r);
json::Result<std::vector<MCQQuestion>> deserialize_mcq_question_list(json::Reader& r);
json::Result<std::vector<EssayQuestion>> deserialize_essay_question_list(json::Reader& r);
json::Result<std::vector<LocalStudent>> deserialize_local_student_list(json::Reader& r);
json::Result<std::vector<LocalStaff>> deserialize_local_staff_list(json::Reader& r);

// ---- Writers: append one compact object ------------------------------------------------
void serialize_school(std::string& out, const School& s);
// Each writer takes out by reference and adds to it, so several records can be placed in one
// buffer with separators written between them.
void serialize_session(std::string& out, const Session& s);
void serialize_class(std::string& out, const Class& c);
void serialize_subject(std::string& out, const Subject& s);
void serialize_class_subject(std::string& out, const ClassSubject& c);
void serialize_ca_scheme(std::string& out, const CAScheme& c);
void serialize_ca_scheme_class(std::string& out, const CASchemeClass& c);
void serialize_exam(std::string& out, const Exam& e);
void serialize_mcq_question(std::string& out, const MCQQuestion& q);
void serialize_essay_question(std::string& out, const EssayQuestion& q);
void serialize_local_student(std::string& out, const LocalStudent& s);
void serialize_local_staff(std::string& out, const LocalStaff& s);

// The answers of the two question commands: a JSON array of question objects.
std::string serialize_mcq_question_list(const std::vector<MCQQuestion>& list);
// Unlike the element writers, these two return a fresh string holding the whole bracketed array.
std::string serialize_essay_question_list(const std::vector<EssayQuestion>& list);

}  // namespace tavrin::records
