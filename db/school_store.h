// The school data set: stored whole in one transaction, read back whole, and the question
// lists of one exam.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "records/school_data.h"

namespace tavrin::db {

// Each operation comes in two forms: on an open connection (to run inside a caller's
// transaction), and on the data directory (opens a connection for the one call).

// Writes every record with INSERT OR REPLACE by id; on any failure nothing of the set stays
// (inside a caller's transaction: nothing of the set stays in it either).
std::expected<void, std::string> save_sync_payload(Connection& conn, const records::SyncPayload& payload);
std::expected<void, std::string> save_sync_payload(const std::filesystem::path& app_data_dir,
                                                   records::SyncPayload payload);

// The failure text of each table's writes, "{}" standing for the database's text. A plain
// import says "Insert school error: {}" and so on; an operation that stores a set as one step
// of its own words the steps its way.
struct SchoolWriteTexts {
    std::string_view school, session, class_, subject, class_subject, ca_scheme, ca_scheme_class, exam, mcq_question,
        essay_question, student, staff;
};
inline constexpr SchoolWriteTexts kImportWriteTexts{
    "Insert school error: {}",           "Insert session error: {}",      "Insert class error: {}",
    "Insert subject error: {}",          "Insert class_subject error: {}", "Insert c_a_schemes error: {}",
    "Insert c_a_scheme_class error: {}", "Insert exam error: {}",         "Insert MCQ question error: {}",
    "Insert Essay question error: {}",   "Insert student error: {}",      "Insert staff error: {}",
};

// The writes of save_sync_payload without its transaction and success line, for an operation
// that stores a set as one step of its own; the caller rolls back on failure.
std::expected<void, std::string> write_sync_payload(Connection& conn, const records::SyncPayload& payload,
                                                    const SchoolWriteTexts& texts = kImportWriteTexts);

// The stored set (exported_at empty), or nothing when no school is stored.
std::expected<std::optional<records::SyncPayload>, std::string> get_school_data(Connection& conn);
std::expected<std::optional<records::SyncPayload>, std::string> get_school_data(
    const std::filesystem::path& app_data_dir);

std::expected<std::vector<records::MCQQuestion>, std::string> get_mcq_questions(Connection& conn,
                                                                               std::int64_t exam_id);
std::expected<std::vector<records::MCQQuestion>, std::string> get_mcq_questions(
    const std::filesystem::path& app_data_dir, std::int64_t exam_id);
std::expected<std::vector<records::EssayQuestion>, std::string> get_essay_questions(Connection& conn,
                                                                                   std::int64_t exam_id);
std::expected<std::vector<records::EssayQuestion>, std::string> get_essay_questions(
    const std::filesystem::path& app_data_dir, std::int64_t exam_id);

// Row readers: each takes the current row of a statement whose columns are in the order of
// the whole-set read of its table; a failure leaves the row out of its list.
std::expected<records::School, std::string> read_school_row(const Statement& st);
std::expected<records::Session, std::string> read_session_row(const Statement& st);
std::expected<records::Class, std::string> read_class_row(const Statement& st);
std::expected<records::Subject, std::string> read_subject_row(const Statement& st);
std::expected<records::ClassSubject, std::string> read_class_subject_row(const Statement& st);
std::expected<records::CAScheme, std::string> read_ca_scheme_row(const Statement& st);
std::expected<records::CASchemeClass, std::string> read_ca_scheme_class_row(const Statement& st);
std::expected<records::Exam, std::string> read_exam_row(const Statement& st);
std::expected<records::MCQQuestion, std::string> read_mcq_question_row(const Statement& st);
std::expected<records::EssayQuestion, std::string> read_essay_question_row(const Statement& st);
std::expected<records::LocalStudent, std::string> read_student_row(const Statement& st);
std::expected<records::LocalStaff, std::string> read_staff_row(const Statement& st);

}  // namespace tavrin::db
