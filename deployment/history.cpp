/*
 * Reads the cbt_deployments and cbt_import_history tables into records and writes those records
 * back out as objects for the page. Each reader opens its own connection from the data directory.
 * A deployment row is mapped by read_deployment and an import row by read_import, using column
 * positions fixed by the SELECT lists here, so a list and its reader must change together. The
 * current deployment is the active row with the highest deployment_version, and both history lists
 * come newest first. The two write functions emit one key per field, in field order.
 */
#include "deployment/history.h"

#include <array>

#include "db/columns.h"
#include "db/connection.h"
#include "records/object_writer.h"

namespace tavrin::deployment {
namespace {

namespace col = db::col;

// The trailing space lets each caller append its own WHERE or ORDER BY clause directly. Columns
// 0..17 of this list are the indices read_deployment reads.
constexpr const char* kDeploymentColumns =
    "SELECT id, deployment_uuid, deployment_code, deployment_version, format_version, school_id, school_name, "
    "school_username, academic_session_id, academic_session_name, term, title, package_checksum, package_filename, "
    "status, manifest_json, installed_at, updated_at FROM cbt_deployments ";

// Key names for ImportHistoryRecord::counts. They follow the order of the counts array and of
// SELECT columns 9..20 in get_import_history; for example counts[5] is written as
// "subjects_updated".
constexpr std::array<std::string_view, 12> kCountKeys = {
    "students_added", "students_updated", "classes_added",   "classes_updated",
    "subjects_added", "subjects_updated", "exams_added",     "exams_updated",
    "questions_added", "questions_updated", "assets_added",  "assets_updated"};

// Required columns refuse NULL and other types; a row that cannot be read is left out of its
// list, a failing step fails the whole list.
bool read_deployment(const db::Statement& st, DeploymentRecord& d) {
    // The && chain stops at the first column that fails, so the later fields of `d` keep whatever
    // they held before. A caller must discard the record whenever this returns false.
    return col::into(col::integer(st, 0), d.id) && col::into(col::text(st, 1), d.deployment_uuid) &&
           col::into(col::text(st, 2), d.deployment_code) && col::into(col::integer(st, 3), d.deployment_version) &&
           col::into(col::integer(st, 4), d.format_version) && col::into(col::integer(st, 5), d.school_id) &&
           col::into(col::text(st, 6), d.school_name) && col::into(col::text(st, 7), d.school_username) &&
           col::into(col::opt_integer(st, 8), d.academic_session_id) &&
           col::into(col::opt_text(st, 9), d.academic_session_name) && col::into(col::opt_text(st, 10), d.term) &&
           col::into(col::text(st, 11), d.title) && col::into(col::opt_text(st, 12), d.package_checksum) &&
           col::into(col::opt_text(st, 13), d.package_filename) && col::into(col::text(st, 14), d.status) &&
           col::into(col::opt_text(st, 15), d.manifest_json) && col::into(col::text(st, 16), d.installed_at) &&
           col::into(col::text(st, 17), d.updated_at);
}

// Columns 0..8 hold the fixed fields, 9..20 the twelve counts and 21..23 the trailing fields,
// matching the SELECT in get_import_history.
bool read_import(const db::Statement& st, ImportHistoryRecord& h) {
    bool ok = col::into(col::integer(st, 0), h.id) && col::into(col::text(st, 1), h.import_uuid) &&
              col::into(col::text(st, 2), h.deployment_uuid) && col::into(col::integer(st, 3), h.deployment_version) &&
              col::into(col::text(st, 4), h.terminal_uuid) && col::into(col::opt_text(st, 5), h.package_checksum) &&
              col::into(col::text(st, 6), h.started_at) && col::into(col::opt_text(st, 7), h.completed_at) &&
              col::into(col::text(st, 8), h.status);
    // Count i comes from column 9 + i: counts[0] (students_added) from column 9 and counts[11]
    // (assets_updated) from column 20. Once a column fails, `ok` stays false, the loop ends and
    // the function returns false.
    for (int i = 0; ok && i < 12; ++i) ok = col::into(col::integer(st, 9 + i), h.counts[i]);
    return ok && col::into(col::opt_text(st, 21), h.diff_summary_json) &&
           col::into(col::opt_text(st, 22), h.error_message) && col::into(col::text(st, 23), h.created_at);
}

// The text used when the data directory's database cannot be opened.
constexpr const char* kConnFail = "Database connection error: {}";
// A query that cannot be prepared answers the database's text alone.
constexpr const char* kPrepareFail = "{}";

}  // namespace

// Gives nullopt when no active row exists, and an error when the connection, the query or the row
// read fails. Unlike the list readers, an unreadable active row is reported as an error rather
// than skipped.
std::expected<std::optional<DeploymentRecord>, std::string> get_current_deployment(const std::filesystem::path& dir) {
    auto conn = db::open_db_or(dir, kConnFail);
    if (!conn) return std::unexpected(conn.error());
    auto st = db::Statement::prepare(
        *conn, std::string(kDeploymentColumns) + "WHERE status = 'active' ORDER BY deployment_version DESC LIMIT 1");
    // A prepare error is passed on as it is, without a prefix.
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return db::fail_with("Failed to fetch current deployment: {}", row.error());
    // No active deployment exists yet, for example before the first installation.
    if (!*row) return std::nullopt;
    DeploymentRecord rec;
    if (!read_deployment(*st, rec))
        return db::fail_with("Failed to fetch current deployment: {}", "a column of the active deployment is empty or of the wrong type");
    return rec;
}

// Returns every deployment row, active and superseded, with the highest version first. Rows that
// read_deployment rejects are left out.
std::expected<std::vector<DeploymentRecord>, std::string> get_deployment_history(const std::filesystem::path& dir) {
    return db::with_connection(dir, kConnFail, [](db::Connection& conn) {
        return col::rows<DeploymentRecord>(conn, std::string(kDeploymentColumns) + "ORDER BY deployment_version DESC",
                                           kPrepareFail, "Failed to read the deployment history: {}", read_deployment);
    });
}

std::expected<std::vector<ImportHistoryRecord>, std::string> get_import_history(const std::filesystem::path& dir) {
    return db::with_connection(dir, kConnFail, [](db::Connection& conn) {
        // ORDER BY id DESC with LIMIT 50 keeps the 50 most recently inserted rows.
        return col::rows<ImportHistoryRecord>(conn,
        "SELECT id, import_uuid, deployment_uuid, deployment_version, terminal_uuid, package_checksum, started_at, "
        "completed_at, status, students_added, students_updated, classes_added, classes_updated, subjects_added, "
        "subjects_updated, exams_added, exams_updated, questions_added, questions_updated, assets_added, "
        "assets_updated, diff_summary_json, error_message, created_at FROM cbt_import_history "
        "ORDER BY id DESC LIMIT 50",
        kPrepareFail, "Failed to read the import history: {}", read_import);
    });
}

// Writes one object whose keys repeat the column names, so the page sees the same names as the
// table.
void write_deployment_record(std::string& out, const DeploymentRecord& d) {
    records::detail::ObjectWriter w(out);
    w.i64("id", d.id);
    w.str("deployment_uuid", d.deployment_uuid);
    w.str("deployment_code", d.deployment_code);
    w.i64("deployment_version", d.deployment_version);
    w.i64("format_version", d.format_version);
    w.i64("school_id", d.school_id);
    w.str("school_name", d.school_name);
    w.str("school_username", d.school_username);
    w.opt_i64("academic_session_id", d.academic_session_id);
    w.opt_str("academic_session_name", d.academic_session_name);
    w.opt_str("term", d.term);
    w.str("title", d.title);
    w.opt_str("package_checksum", d.package_checksum);
    w.opt_str("package_filename", d.package_filename);
    w.str("status", d.status);
    w.opt_str("manifest_json", d.manifest_json);
    w.str("installed_at", d.installed_at);
    w.str("updated_at", d.updated_at);
}

void write_import_history_record(std::string& out, const ImportHistoryRecord& h) {
    records::detail::ObjectWriter w(out);
    w.i64("id", h.id);
    w.str("import_uuid", h.import_uuid);
    w.str("deployment_uuid", h.deployment_uuid);
    w.i64("deployment_version", h.deployment_version);
    w.str("terminal_uuid", h.terminal_uuid);
    w.opt_str("package_checksum", h.package_checksum);
    w.str("started_at", h.started_at);
    w.opt_str("completed_at", h.completed_at);
    w.str("status", h.status);
    // The twelve counts become separate top-level keys through kCountKeys rather than one array.
    for (int i = 0; i < 12; ++i) w.i64(kCountKeys[i], h.counts[i]);
    w.opt_str("diff_summary_json", h.diff_summary_json);
    w.opt_str("error_message", h.error_message);
    w.str("created_at", h.created_at);
}

}  // namespace tavrin::deployment
