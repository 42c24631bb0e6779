#include "results/export_lists.h"

#include "attempts/attempt_uuid.h"
#include "db/columns.h"
#include "db/connection.h"
#include "records/json.h"

namespace tavrin::results {
namespace {

namespace col = db::col;

constexpr const char* kConnFail = "DATABASE ERROR: DB conn fail: {}";
// Neither uploaded nor exported (NULL counts as 0): what an export of unsent results takes.
constexpr std::string_view kReady = "COALESCE(is_synced, 0) = 0 AND COALESCE(is_exported, 0) = 0";

// Elements of a JSON array text; 0 for any other value and for a text that is not JSON. Read
// with the pull reader, so no tree is built just to be counted.
std::int64_t array_length(std::string_view text) {
    json::Reader r(text);
    if (r.ws() != '[') return 0;
    r.eat();
    std::int64_t n = 0;
    bool first = true;
    for (;;) {
        auto more = r.seq_next(first);
        if (!more) return 0;
        if (!*more) break;
        if (!r.skip()) return 0;
        ++n;
    }
    if (!r.seq_end() || !r.end()) return 0;
    return n;
}

// `what` over the completed attempts that meet `condition`. A count that cannot be taken
// reads 0: the summary is for display only.
std::int64_t count_completed(db::Connection& conn, std::string_view what, std::string_view condition = "1") {
    std::string sql = "SELECT " + std::string(what) + " FROM exam_attempts WHERE completed_at IS NOT NULL AND (" +
                      std::string(condition) + ")";
    auto n = db::query_int64(conn, sql);
    return n ? *n : 0;
}

std::optional<std::string> last_export_at(db::Connection& conn) {
    auto st = db::Statement::prepare(conn, "SELECT MAX(exported_at) FROM cbt_result_packages");
    if (!st) return std::nullopt;
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return col::opt_text(*st, 0).value_or(std::nullopt);
}

bool read_breakdown(const db::Statement& st, records::ExamExportBreakdown& b) {
    std::optional<std::int64_t> ready;
    bool ok = col::into(col::integer(st, 0), b.exam_id) && col::into(col::text(st, 1), b.exam_title) &&
              col::into(col::integer(st, 2), b.total_attempts) && col::into(col::opt_integer(st, 3), ready);
    b.unsynced_attempts = ready.value_or(0);
    return ok;
}

// The columns of the detailed list, in the order its statement selects them.
enum Detail {
    kUuid, kStudent, kExam, kStudentName, kRoll, kClass, kExamTitle, kStarted, kCompleted, kSynced,
    kCheat, kAnswers, kComponent, kNumber, kSubject, kQuestionTypes, kExported,
};

// The stored answers text as it is, even when it is not UTF-8 (it is written with U+FFFD in
// place of such bytes, as the archive writes it); none for NULL answers, as the export takes them;
// a BLOB (an older writer) is its bytes, as the export reads them.
bool read_answers(const db::Statement& st, int i, std::optional<std::string>& out) {
    if (st.type(i) == SQLITE_NULL) out.reset();
    else if (st.type(i) == SQLITE_TEXT || st.type(i) == SQLITE_BLOB) out = std::string(st.text_view(i));
    else return false;
    return true;
}

bool read_export_attempt(const db::Statement& st, records::ExportAttempt& r) {
    std::optional<std::string> uuid;
    std::optional<std::int64_t> exported;
    std::int64_t synced = 0;
    std::optional<std::string> answers;
    std::string component, question_types;
    // The identifier and the verdict as stored: bytes that are not UTF-8 are written out as
    // U+FFFD and cost the row nothing (the export takes it all the same).
    if (st.type(kUuid) == SQLITE_TEXT) uuid = st.text(kUuid);
    if (st.type(kCheat) == SQLITE_TEXT) r.cheat_status = st.text(kCheat);
    // The attempt itself.
    bool ok = col::into(col::integer(st, kStudent), r.student_id) &&
              col::into(col::integer(st, kExam), r.exam_id) && read_answers(st, kAnswers, answers) &&
              col::into(col::integer(st, kSynced), synced) &&
              col::into(col::opt_integer(st, kExported), exported) &&
              st.type(kStarted) == SQLITE_TEXT &&
              col::into(col::opt_text(st, kCompleted), r.completed_at) &&
              col::into(col::text(st, kComponent), component) &&
              col::into(col::opt_integer(st, kNumber), r.attempt_number);
    // Its student and exam, with the defaults the statement filled in.
    ok = ok && col::into(col::text(st, kStudentName), r.student_name) &&
         col::into(col::text(st, kRoll), r.roll_number) && col::into(col::opt_text(st, kClass), r.class_name) &&
         col::into(col::text(st, kExamTitle), r.exam_title) &&
         col::into(col::opt_text(st, kSubject), r.subject_name) &&
         col::into(col::text(st, kQuestionTypes), question_types);
    if (!ok) return false;
    r.started_at = st.text_view(kStarted);  // as stored, UTF-8 or not, like the export takes it
    // A row without identifier (NULL, the blank text older versions stored, or one that is not
    // UTF-8) is listed under its candidate and exam.
    r.attempt_uuid = uuid && attempts::is_usable_uuid(*uuid) ? std::move(*uuid)
                                                        : attempts::listing_attempt_uuid(r.student_id, r.exam_id);
    r.answers_count = answers ? array_length(*answers) : 0;
    r.raw_answers = std::move(answers);
    r.is_synced = synced == 1;
    r.is_exported = exported.value_or(0) != 0;
    r.component_type = std::move(component);
    r.question_types = std::move(question_types);
    return true;
}

bool read_package(const db::Statement& st, records::ResultPackageRecord& r) {
    return col::into(col::integer(st, 0), r.id) && col::into(col::text(st, 1), r.package_uuid) &&
           col::into(col::text(st, 2), r.terminal_uuid) && col::into(col::text(st, 3), r.filename) &&
           col::into(col::text(st, 4), r.file_path) && col::into(col::integer(st, 5), r.file_size) &&
           col::into(col::text(st, 6), r.package_checksum) && col::into(col::integer(st, 7), r.attempts_count) &&
           col::into(col::integer(st, 8), r.students_count) && col::into(col::integer(st, 9), r.exams_count) &&
           col::into(col::text(st, 10), r.exported_at) && col::into(col::text(st, 11), r.created_at);
}

}  // namespace

std::expected<records::ExportSummary, std::string> get_result_export_summary(const std::filesystem::path& dir) {
    auto conn = db::open_db_or(dir, kConnFail);
    if (!conn) return std::unexpected(conn.error());
    records::ExportSummary s;
    s.total_completed_attempts = count_completed(*conn, "COUNT(*)");
    s.unsynced_attempts = count_completed(*conn, "COUNT(*)", kReady);
    s.synced_attempts = count_completed(*conn, "COUNT(*)", "is_synced = 1");
    s.exported_attempts = count_completed(*conn, "COUNT(*)", "is_exported = 1");
    s.unique_students_count = count_completed(*conn, "COUNT(DISTINCT student_id)");
    s.unique_exams_count = count_completed(*conn, "COUNT(DISTINCT exam_id)");
    s.last_export_at = last_export_at(*conn);

    auto breakdown = col::rows<records::ExamExportBreakdown>(
        *conn,
        "SELECT e.id, e.title, COUNT(*), SUM(CASE WHEN " + std::string(kReady) +
            " THEN 1 ELSE 0 END) FROM exam_attempts JOIN exams e ON e.id = exam_attempts.exam_id "
            "WHERE exam_attempts.completed_at IS NOT NULL GROUP BY e.id, e.title",
        "DATABASE ERROR: prepare exams breakdown: {}", "DATABASE ERROR: query exams breakdown: {}", read_breakdown);
    if (!breakdown) return std::unexpected(breakdown.error());
    s.exams_breakdown = std::move(*breakdown);
    return s;
}

std::expected<std::vector<records::ExportAttempt>, std::string> get_detailed_export_attempts(
    const std::filesystem::path& dir) {
    auto conn = db::open_db_or(dir, kConnFail);
    if (!conn) return std::unexpected(conn.error());
    return col::rows<records::ExportAttempt>(
        *conn,
        "SELECT a.attempt_uuid, a.student_id, a.exam_id, "
        "CASE WHEN s.id IS NULL OR s.first_name IS NULL THEN 'Student #' || a.student_id "
        "ELSE TRIM(s.first_name || ' ' || COALESCE(s.last_name, '')) END, "
        "COALESCE(s.roll_number, 'N/A'), s.class_name, COALESCE(e.title, 'Exam #' || a.exam_id), "
        "a.started_at, a.completed_at, COALESCE(a.is_synced, 0), a.cheat_status, a.answers, "
        "COALESCE(a.component_type, 'mcq'), COALESCE(a.attempt_number, 1), e.subject_name, "
        "COALESCE(e.question_types, 'mcq'), a.is_exported "
        "FROM exam_attempts a LEFT JOIN students s ON s.id = a.student_id "
        "LEFT JOIN exams e ON e.id = a.exam_id WHERE a.completed_at IS NOT NULL "
        "ORDER BY a.completed_at DESC",
        "DATABASE ERROR: prepare detailed attempts: {}", "DATABASE ERROR: query detailed attempts: {}",
        read_export_attempt);
}

std::expected<std::vector<records::ResultPackageRecord>, std::string> get_result_packages_history(
    const std::filesystem::path& dir) {
    auto conn = db::open_db_or(dir, kConnFail);
    if (!conn) return std::unexpected(conn.error());
    return col::rows<records::ResultPackageRecord>(
        *conn,
        "SELECT id, package_uuid, terminal_uuid, filename, file_path, file_size, package_checksum, "
        "attempts_count, students_count, exams_count, exported_at, created_at FROM cbt_result_packages "
        "ORDER BY created_at DESC, id DESC LIMIT 50",
        "DATABASE ERROR: prepare result packages history: {}", "DATABASE ERROR: query result packages history: {}",
        read_package);
}

}  // namespace tavrin::results
