#include "deployment/reset.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <system_error>
#include <vector>

#include "records/object_writer.h"
#include "records/utf8.h"

namespace utf8 = tavrin::records::utf8;

namespace tavrin::deployment {
namespace {

// Every table of the schema, in the order they are emptied. Tables that a later version adds
// are emptied too: the reset also walks sqlite_master, so nothing can be forgotten here.
constexpr const char* kResetTables[] = {
    "school",        "sessions",          "classes",          "subjects",           "class_subjects",
    "c_a_schemes",   "c_a_scheme_classes", "exams",           "mcq_questions",      "essay_questions",
    "students",      "staff",             "exam_attempts",    "cbt_terminal",       "cbt_config",
    "cbt_deployments", "cbt_import_history", "cbt_sync_queue", "cbt_sync_batches",  "cbt_result_packages",
    "cbt_admin_pin", "cbt_pin_attempts",
};

// The page's own files that would bring the old school back at the next start.
constexpr const char* kPageFiles[] = {"cbt_config.json", "school_data.json", "cbt_results_export.json"};

std::expected<std::int64_t, std::string> count(db::Connection& conn, std::string_view step, std::string_view sql) {
    auto n = db::query_int64(conn, sql);
    if (!n) return std::unexpected("DATABASE ERROR: Failed to count " + std::string(step) + ": " + n.error());
    return *n;
}

std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Tables of the file in the fixed order first, then any other table it holds (the rebuild's
// leftover exam_attempts_v3 among them), SQLite's own tables left alone.
std::expected<std::vector<std::string>, std::string> tables_to_empty(db::Connection& conn) {
    std::vector<std::string> present;
    auto st = db::Statement::prepare(conn, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    if (!st) return std::unexpected(st.error());
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        present.push_back(st->text_or_empty(0));
    }
    std::vector<std::string> order;
    auto has = [&](std::string_view n) {
        for (const auto& p : present) if (p == n) return true;
        return false;
    };
    for (const char* t : kResetTables)
        if (has(t)) order.emplace_back(t);
    for (const auto& p : present) {
        bool listed = false;
        for (const auto& o : order) listed = listed || o == p;
        if (!listed) order.push_back(p);
    }
    return order;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string escape_audit_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    std::size_t i = 0;
    while (i < value.size()) {
        char32_t cp = 0;
        std::size_t len = utf8::decode(value, i, cp);
        if (len == 0) {  // not UTF-8: the byte is kept as it is
            cp = static_cast<unsigned char>(value[i]);
            len = 1;
        }
        const std::size_t next = i + len;
        char buf[16];
        if (cp == '\n') out += "\\n";
        else if (cp == '\r') out += "\\r";
        else if (cp == '\t') out += "\\t";
        else if (cp < 0x20 || cp == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp));
            out += buf;
        } else if (cp == 0x85 || cp == 0x2028 || cp == 0x2029) {
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(value.substr(i, next - i));
        }
        i = next;
    }
    return out;
}

std::expected<ResetSafetyReport, std::string> check_reset_safety(db::Connection& conn) {
    ResetSafetyReport r;
    auto active = count(conn, "running examinations",
                        "SELECT COUNT(*) FROM exam_attempts WHERE started_at IS NOT NULL AND completed_at IS NULL");
    if (!active) return std::unexpected(active.error());
    auto unsent = count(conn, "unsent results",
                        "SELECT COUNT(*) FROM exam_attempts WHERE completed_at IS NOT NULL AND is_synced = 0 "
                        "AND is_exported = 0");
    if (!unsent) return std::unexpected(unsent.error());
    auto queued = count(conn, "open queue items",
                        "SELECT COUNT(*) FROM cbt_sync_queue WHERE status IN ('pending', 'processing', 'failed')");
    if (!queued) return std::unexpected(queued.error());
    auto total = count(conn, "attempts", "SELECT COUNT(*) FROM exam_attempts");
    if (!total) return std::unexpected(total.error());

    r.active_exam_count = *active;
    r.unsynced_unexported_count = *unsent;
    r.pending_queue_count = *queued;
    r.total_attempts = *total;
    r.has_active_exam = *active > 0;
    r.has_pending_results = *unsent > 0 || *queued > 0;
    r.can_reset = !r.has_active_exam;
    if (!r.can_reset) r.blocking_reason = kResetBlockText;
    else if (r.has_pending_results) r.blocking_reason = kResetWarningText;
    return r;
}

std::expected<ResetSafetyReport, std::string> check_reset_safety(const std::filesystem::path& dir) {
    return db::with_connection(dir, "DATABASE ERROR: DB conn fail: {}",
                               [](db::Connection& conn) { return check_reset_safety(conn); });
}

std::expected<void, std::string> reset_terminal(const std::filesystem::path& dir, std::int64_t admin_id,
                                                std::string_view admin_role,
                                                std::string_view confirmation_phrase) {
    if (utf8::trim(confirmation_phrase) != "RESET")
        return std::unexpected("Confirmation failed: You must type exact uppercase 'RESET' to confirm terminal reset.");
    // No letter outside ASCII lower-cases to one of "admin", so an ASCII comparison is the
    // Unicode one here.
    if (!iequals_ascii(utf8::trim(admin_role), "admin"))
        return std::unexpected("Unauthorized: Only an authenticated administrator can perform a terminal reset.");

    auto conn = db::open_db_or(dir, "DATABASE ERROR: DB conn fail: {}");
    if (!conn) return std::unexpected(conn.error());

    constexpr const char* kNotAdmin = "Security Violation: Caller is not an authorized administrator for this terminal.";
    auto staff = db::query_int64(*conn, "SELECT COUNT(*) FROM staff");
    if (!staff) return std::unexpected(kNotAdmin);  // who may reset cannot be told: refuse
    if (*staff > 0) {
        auto st = db::Statement::prepare(*conn, "SELECT COUNT(*) FROM staff WHERE id = ? AND LOWER(role) = 'admin'");
        if (!st) return std::unexpected(kNotAdmin);
        st->bind(1, admin_id);
        auto row = st->step();
        if (!row || !*row || st->int64(0) <= 0) return std::unexpected(kNotAdmin);
    }

    auto safety = check_reset_safety(*conn);
    if (!safety) return std::unexpected(safety.error());
    if (!safety->can_reset)
        return std::unexpected(safety->blocking_reason.value_or("Terminal reset blocked due to safety policy."));

    std::string terminal_uuid = "UNKNOWN", terminal_label = "UNKNOWN";
    if (auto st = db::Statement::prepare(*conn, "SELECT terminal_uuid, terminal_label FROM cbt_terminal WHERE id = 1 LIMIT 1")) {
        if (auto row = st->step(); row && *row && !st->is_null(0) && !st->is_null(1)) {
            terminal_uuid = st->text_or_empty(0);
            terminal_label = st->text_or_empty(1);
        }
    }
    std::string school_name = "UNREGISTERED";
    std::int64_t school_id = 0;
    if (auto st = db::Statement::prepare(*conn, "SELECT id, name FROM school LIMIT 1")) {
        if (auto row = st->step(); row && *row && !st->is_null(1)) {
            school_id = st->int64(0);
            school_name = st->text_or_empty(1);
        }
    }
    const std::string stamp = db::now_timestamp(*conn);

    {
        auto tx = db::Transaction::begin(*conn, db::TxMode::immediate);
        if (!tx) return db::fail_with("DATABASE ERROR: Failed to begin transaction: {}", tx.error());
        auto tables = tables_to_empty(*conn);
        if (!tables) return db::fail_with("DATABASE ERROR: Failed to list the tables to empty: {}", tables.error());
        // A table that cannot be emptied fails the whole reset: half a reset would leave the
        // old school's data beside a terminal that believes it is new.
        for (const auto& t : *tables) {
            std::string sql = "DELETE FROM " + quote_identifier(t);
            if (auto r = conn->exec(sql.c_str()); !r)
                return std::unexpected("DATABASE ERROR: Failed to empty " + t + ": " + r.error());
        }
        if (auto r = tx->commit(); !r)
            return db::fail_with("DATABASE ERROR: Failed to commit reset transaction: {}", r.error());
    }
    (void)conn->exec("VACUUM");

    std::error_code ec;
    const auto storage = dir / "storage";
    if (std::filesystem::exists(storage, ec)) {
        std::filesystem::remove_all(storage, ec);
        std::filesystem::create_directories(storage, ec);
    }
    for (const char* f : kPageFiles) std::filesystem::remove(dir / f, ec);

    std::string line = "[" + stamp + "] TERMINAL RESET PERFORMED: Admin ID: " + std::to_string(admin_id) +
                       ", Role: " + escape_audit_value(admin_role) + ", Terminal UUID: " +
                       escape_audit_value(terminal_uuid) + ", Terminal Name: '" + escape_audit_value(terminal_label) +
                       "', School: '" + escape_audit_value(school_name) + "' (ID: " + std::to_string(school_id) +
                       "), Status: SUCCESS\n";
    {
        std::ofstream log(dir / kResetAuditLogName, std::ios::app | std::ios::binary);
        if (log) log << line;
    }
    std::cerr << "[TAVRIN CBT] Terminal reset successfully completed: " << utf8::trim(line) << std::endl;
    return {};
}

void write_reset_safety_report(std::string& out, const ResetSafetyReport& r) {
    records::detail::ObjectWriter w(out);
    w.boolean("can_reset", r.can_reset);
    w.boolean("has_active_exam", r.has_active_exam);
    w.i64("active_exam_count", r.active_exam_count);
    w.boolean("has_pending_results", r.has_pending_results);
    w.i64("unsynced_unexported_count", r.unsynced_unexported_count);
    w.i64("pending_queue_count", r.pending_queue_count);
    w.i64("total_attempts", r.total_attempts);
    w.opt_str("blocking_reason", r.blocking_reason);
}

}  // namespace tavrin::deployment
