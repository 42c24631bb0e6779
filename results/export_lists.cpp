#include "results/export_lists.h"

#include "attempts/attempt_uuid.h"
#include "db/connection.h"
#include "records/json.h"

namespace tavrin::results {
namespace {

constexpr const char* kConnFail = "DATABASE ERROR: DB conn fail: {}";
#define TAVRIN_COMPLETED "FROM exam_attempts WHERE completed_at IS NOT NULL"
#define TAVRIN_READY "COALESCE(is_synced, 0) = 0 AND COALESCE(is_exported, 0) = 0"

bool is_int(const db::Statement& st, int c) { return st.type(c) == SQLITE_INTEGER; }
bool is_text(const db::Statement& st, int c) { return st.type(c) == SQLITE_TEXT; }
bool opt_text(const db::Statement& st, int c, std::optional<std::string>& out) {
    if (st.is_null(c)) { out.reset(); return true; }
    if (!is_text(st, c)) return false;
    out = std::string(st.text_view(c));
    return true;
}
bool req_text(const db::Statement& st, int c, std::string& out) {
    if (!is_text(st, c)) return false;
    out = std::string(st.text_view(c));
    return true;
}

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

// A count that cannot be taken reads 0: the summary is for display only.
std::int64_t count_or_zero(db::Connection& conn, const char* sql) {
    auto n = db::query_int64(conn, sql);
    return n ? *n : 0;
}

std::optional<std::string> last_export_at(db::Connection& conn) {
    auto st = db::Statement::prepare(conn, "SELECT MAX(exported_at) FROM cbt_result_packages");
    if (!st) return std::nullopt;
    auto row = st->step();
    if (!row || !*row || !is_text(*st, 0)) return std::nullopt;
    return std::string(st->text_view(0));
}

// Runs a list query: `read` fills one element from the current row and answers false when
// the row cannot be read (it is left out). A failing step fails the whole list.
template <class T, class Read>
std::expected<std::vector<T>, std::string> read_list(db::Connection& conn, const char* sql,
                                                     const char* prepare_text, const char* query_text,
                                                     Read read) {
    auto st = db::Statement::prepare(conn, sql);
    if (!st) return db::fail_with(prepare_text, st.error());
    std::vector<T> out;
    while (true) {
        auto row = st->step();
        if (!row) return db::fail_with(query_text, row.error());
        if (!*row) break;
        T item;
        if (read(*st, item)) out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

std::expected<records::ExportSummary, std::string> get_result_export_summary(const std::filesystem::path& dir) {
    auto conn = db::open_db_or(dir, kConnFail);
    if (!conn) return std::unexpected(conn.error());
    records::ExportSummary s;
    s.total_completed_attempts = count_or_zero(*conn, "SELECT COUNT(*) " TAVRIN_COMPLETED);
    s.unsynced_attempts = count_or_zero(*conn, "SELECT COUNT(*) " TAVRIN_COMPLETED " AND " TAVRIN_READY);
    s.synced_attempts = count_or_zero(*conn, "SELECT COUNT(*) " TAVRIN_COMPLETED " AND is_synced = 1");
    s.exported_attempts = count_or_zero(*conn, "SELECT COUNT(*) " TAVRIN_COMPLETED " AND is_exported = 1");
    s.unique_students_count = count_or_zero(*conn, "SELECT COUNT(DISTINCT student_id) " TAVRIN_COMPLETED);
    s.unique_exams_count = count_or_zero(*conn, "SELECT COUNT(DISTINCT exam_id) " TAVRIN_COMPLETED);
    s.last_export_at = last_export_at(*conn);

    auto breakdown = read_list<records::ExamExportBreakdown>(
        *conn,
        "SELECT e.id, e.title, COUNT(*), SUM(CASE WHEN COALESCE(a.is_synced, 0) = 0 AND "
        "COALESCE(a.is_exported, 0) = 0 THEN 1 ELSE 0 END) FROM exam_attempts a "
        "JOIN exams e ON e.id = a.exam_id WHERE a.completed_at IS NOT NULL GROUP BY e.id, e.title",
        "DATABASE ERROR: prepare exams breakdown: {}", "DATABASE ERROR: query exams breakdown: {}",
        [](const db::Statement& st, records::ExamExportBreakdown& b) {
            if (!is_int(st, 0) || !is_text(st, 1) || !is_int(st, 2)) return false;
            if (!is_int(st, 3) && !st.is_null(3)) return false;
            b.exam_id = st.int64(0);
            b.exam_title = std::string(st.text_view(1));
            b.total_attempts = st.int64(2);
            b.unsynced_attempts = is_int(st, 3) ? st.int64(3) : 0;
            return true;
        });
    if (!breakdown) return std::unexpected(breakdown.error());
    s.exams_breakdown = std::move(*breakdown);
    return s;
}

std::expected<std::vector<records::ExportAttempt>, std::string> get_detailed_export_attempts(
    const std::filesystem::path& dir) {
    auto conn = db::open_db_or(dir, kConnFail);
    if (!conn) return std::unexpected(conn.error());
    return read_list<records::ExportAttempt>(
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
        [](const db::Statement& st, records::ExportAttempt& r) {
            if (!is_int(st, 1) || !is_int(st, 2)) return false;
            r.student_id = st.int64(1);
            r.exam_id = st.int64(2);
            if (is_text(st, 0)) r.attempt_uuid = std::string(st.text_view(0));
            else if (st.is_null(0)) r.attempt_uuid = attempts::listing_attempt_uuid(r.student_id, r.exam_id);
            else return false;
            if (!is_text(st, 11)) return false;
            r.raw_answers = std::string(st.text_view(11));
            r.answers_count = array_length(*r.raw_answers);
            if (!is_int(st, 9)) return false;
            r.is_synced = st.int64(9) == 1;
            if (!is_int(st, 16) && !st.is_null(16)) return false;
            r.is_exported = is_int(st, 16) && st.int64(16) != 0;
            std::string component, question_types;
            if (!req_text(st, 3, r.student_name) || !req_text(st, 4, r.roll_number) ||
                !opt_text(st, 5, r.class_name) || !req_text(st, 6, r.exam_title) ||
                !req_text(st, 7, r.started_at) || !opt_text(st, 8, r.completed_at) ||
                !opt_text(st, 10, r.cheat_status) || !req_text(st, 12, component) ||
                !is_int(st, 13) || !opt_text(st, 14, r.subject_name) || !req_text(st, 15, question_types))
                return false;
            r.component_type = std::move(component);
            r.attempt_number = st.int64(13);
            r.question_types = std::move(question_types);
            return true;
        });
}

std::expected<std::vector<records::ResultPackageRecord>, std::string> get_result_packages_history(
    const std::filesystem::path& dir) {
    auto conn = db::open_db_or(dir, kConnFail);
    if (!conn) return std::unexpected(conn.error());
    return read_list<records::ResultPackageRecord>(
        *conn,
        "SELECT id, package_uuid, terminal_uuid, filename, file_path, file_size, package_checksum, "
        "attempts_count, students_count, exams_count, exported_at, created_at FROM cbt_result_packages "
        "ORDER BY created_at DESC, id DESC LIMIT 50",
        "DATABASE ERROR: prepare result packages history: {}",
        "DATABASE ERROR: query result packages history: {}",
        [](const db::Statement& st, records::ResultPackageRecord& r) {
            for (int c : {0, 5, 7, 8, 9})
                if (!is_int(st, c)) return false;
            r.id = st.int64(0);
            r.file_size = st.int64(5);
            r.attempts_count = st.int64(7);
            r.students_count = st.int64(8);
            r.exams_count = st.int64(9);
            return req_text(st, 1, r.package_uuid) && req_text(st, 2, r.terminal_uuid) &&
                   req_text(st, 3, r.filename) && req_text(st, 4, r.file_path) &&
                   req_text(st, 6, r.package_checksum) && req_text(st, 10, r.exported_at) &&
                   req_text(st, 11, r.created_at);
        });
}

}  // namespace tavrin::results
