#include "deployment/history.h"

#include <array>

#include "db/connection.h"
#include "records/object_writer.h"

namespace tavrin::deployment {
namespace {

constexpr const char* kDeploymentColumns =
    "SELECT id, deployment_uuid, deployment_code, deployment_version, format_version, school_id, school_name, "
    "school_username, academic_session_id, academic_session_name, term, title, package_checksum, package_filename, "
    "status, manifest_json, installed_at, updated_at FROM cbt_deployments ";

constexpr std::array<std::string_view, 12> kCountKeys = {
    "students_added", "students_updated", "classes_added",   "classes_updated",
    "subjects_added", "subjects_updated", "exams_added",     "exams_updated",
    "questions_added", "questions_updated", "assets_added",  "assets_updated"};

// Column readers that refuse NULL and other types where the record has no room for them.
struct Row {
    const db::Statement& st;
    bool ok = true;
    std::int64_t i64(int c) {
        if (st.type(c) != SQLITE_INTEGER) ok = false;
        return st.int64(c);
    }
    std::optional<std::int64_t> opt_i64(int c) {
        if (st.is_null(c)) return std::nullopt;
        return i64(c);
    }
    std::string text(int c) {
        if (st.type(c) != SQLITE_TEXT) ok = false;
        return st.text_or_empty(c);
    }
    std::optional<std::string> opt_text(int c) {
        if (st.is_null(c)) return std::nullopt;
        return text(c);
    }
};

std::optional<DeploymentRecord> read_deployment(const db::Statement& st) {
    Row r{st};
    DeploymentRecord d;
    d.id = r.i64(0);
    d.deployment_uuid = r.text(1);
    d.deployment_code = r.text(2);
    d.deployment_version = r.i64(3);
    d.format_version = r.i64(4);
    d.school_id = r.i64(5);
    d.school_name = r.text(6);
    d.school_username = r.text(7);
    d.academic_session_id = r.opt_i64(8);
    d.academic_session_name = r.opt_text(9);
    d.term = r.opt_text(10);
    d.title = r.text(11);
    d.package_checksum = r.opt_text(12);
    d.package_filename = r.opt_text(13);
    d.status = r.text(14);
    d.manifest_json = r.opt_text(15);
    d.installed_at = r.text(16);
    d.updated_at = r.text(17);
    if (!r.ok) return std::nullopt;
    return d;
}

std::optional<ImportHistoryRecord> read_import(const db::Statement& st) {
    Row r{st};
    ImportHistoryRecord h;
    h.id = r.i64(0);
    h.import_uuid = r.text(1);
    h.deployment_uuid = r.text(2);
    h.deployment_version = r.i64(3);
    h.terminal_uuid = r.text(4);
    h.package_checksum = r.opt_text(5);
    h.started_at = r.text(6);
    h.completed_at = r.opt_text(7);
    h.status = r.text(8);
    for (int i = 0; i < 12; ++i) h.counts[i] = r.i64(9 + i);
    h.diff_summary_json = r.opt_text(21);
    h.error_message = r.opt_text(22);
    h.created_at = r.text(23);
    if (!r.ok) return std::nullopt;
    return h;
}

// A row that cannot be read is left out; a failure while stepping ends the list there.
template <class T, class Read>
std::expected<std::vector<T>, std::string> read_list(const std::filesystem::path& dir, const std::string& sql, Read read) {
    auto conn = db::open_db_or(dir, "Database connection error: {}");
    if (!conn) return std::unexpected(conn.error());
    auto st = db::Statement::prepare(*conn, sql);
    if (!st) return std::unexpected(st.error());
    std::vector<T> out;
    while (true) {
        auto row = st->step();
        if (!row || !*row) break;
        if (auto v = read(*st)) out.push_back(std::move(*v));
    }
    return out;
}

}  // namespace

std::expected<std::optional<DeploymentRecord>, std::string> get_current_deployment(const std::filesystem::path& dir) {
    auto conn = db::open_db_or(dir, "Database connection error: {}");
    if (!conn) return std::unexpected(conn.error());
    auto st = db::Statement::prepare(
        *conn, std::string(kDeploymentColumns) + "WHERE status = 'active' ORDER BY deployment_version DESC LIMIT 1");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return db::fail_with("Failed to fetch current deployment: {}", row.error());
    if (!*row) return std::nullopt;
    auto rec = read_deployment(*st);
    if (!rec) return db::fail_with("Failed to fetch current deployment: {}", "a column of the active deployment is empty or of the wrong type");
    return rec;
}

std::expected<std::vector<DeploymentRecord>, std::string> get_deployment_history(const std::filesystem::path& dir) {
    return read_list<DeploymentRecord>(dir, std::string(kDeploymentColumns) + "ORDER BY deployment_version DESC",
                                       read_deployment);
}

std::expected<std::vector<ImportHistoryRecord>, std::string> get_import_history(const std::filesystem::path& dir) {
    return read_list<ImportHistoryRecord>(dir,
        "SELECT id, import_uuid, deployment_uuid, deployment_version, terminal_uuid, package_checksum, started_at, "
        "completed_at, status, students_added, students_updated, classes_added, classes_updated, subjects_added, "
        "subjects_updated, exams_added, exams_updated, questions_added, questions_updated, assets_added, "
        "assets_updated, diff_summary_json, error_message, created_at FROM cbt_import_history "
        "ORDER BY id DESC LIMIT 50",
        read_import);
}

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
    for (int i = 0; i < 12; ++i) w.i64(kCountKeys[i], h.counts[i]);
    w.opt_str("diff_summary_json", h.diff_summary_json);
    w.opt_str("error_message", h.error_message);
    w.str("created_at", h.created_at);
}

}  // namespace tavrin::deployment
