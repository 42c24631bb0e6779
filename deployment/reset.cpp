#include "deployment/reset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <system_error>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/file_io.h"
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

std::optional<std::string> injected(const ResetSeams& seams, std::string_view step) {
    return seams.fault ? seams.fault(step) : std::nullopt;
}

// Appends the line and flushes it. A start that finishes an interrupted reset may find the
// line already written (the kill came after it): `once` then keeps it from being written twice.
// Only then: two resets in the same second can have the same line.
void append_audit_line(const std::filesystem::path& dir, const std::string& line, bool once) {
    if (line.empty()) return;
    const auto path = dir / kResetAuditLogName;
    if (once) {
        auto old = fsutil::read_whole_file(path);
        if (old && old->ends_with(line) &&
            (old->size() == line.size() || (*old)[old->size() - line.size() - 1] == '\n'))
            return;
    }
    fsutil::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return;
    if (!fsutil::write_all(fd.get(), line)) return;
    (void)::fsync(fd.get());
    (void)fd.close();
    (void)fsutil::sync_folder(dir);
}

// What is left of a reset whose deletion committed: the step that failed, the file or folder
// it concerns (relative to the data folder; empty for none) and the system's reason.
struct Unfinished {
    std::string what;
    std::string path;
    std::string why;
};

// Everything of a reset after its deletion committed. Only the page's files decide whether the
// old school can come back, so only their removal and the removal of the record itself keep
// the reset under way when they fail; the storage folder, the audit log and the compaction
// are ignored when they fail.
std::expected<void, Unfinished> finish_outside_database(db::Connection& conn, const std::filesystem::path& dir,
                                                        const std::string& audit_line, bool interrupted,
                                                        const ResetSeams& seams) {
    if (!injected(seams, "audit")) append_audit_line(dir, audit_line, interrupted);

    if (auto f = injected(seams, "page_files")) return std::unexpected(Unfinished{"failed to remove the page's files", "", *f});
    for (const char* f : kPageFiles) {
        std::error_code ec;
        std::filesystem::remove(dir / f, ec);
        if (ec) return std::unexpected(Unfinished{std::string("failed to remove ") + f, f, ec.message()});
    }
    if (auto r = fsutil::sync_folder(dir); !r) return std::unexpected(Unfinished{"failed to flush the data folder", "", r.error()});

    if (!injected(seams, "storage")) {
        std::error_code ec;
        const auto storage = dir / "storage";
        if (std::filesystem::exists(storage, ec)) {
            std::filesystem::remove_all(storage, ec);
            std::filesystem::create_directories(storage, ec);
            (void)fsutil::sync_folder(dir);
        }
    }

    // Until the record is gone the reset is not over: a record left behind is what a later
    // start goes by.
    std::expected<void, std::string> cleared;
    if (auto f = injected(seams, "clear")) cleared = std::unexpected(*f);
    else cleared = conn.exec("DROP TABLE IF EXISTS cbt_reset_pending");
    if (!cleared)
        return std::unexpected(Unfinished{"failed to remove the record of the reset under way", db::kDbFileName, cleared.error()});
    std::cerr << "[TAVRIN CBT] Terminal reset successfully completed: " << utf8::trim(audit_line) << std::endl;
    if (!injected(seams, "vacuum")) (void)conn.exec("VACUUM");
    return {};
}

// Whether the record of a reset still belongs to the database beside it: the reset left no
// terminal identity and no school. Either one means the terminal was set up again after it
// and the record is stale. A count that cannot be taken answers an error (never "it belongs").
std::expected<bool, std::string> record_is_stale(db::Connection& conn) {
    auto n = db::query_int64(conn, "SELECT (SELECT COUNT(*) FROM cbt_terminal) + (SELECT COUNT(*) FROM school)");
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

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
        char buf[16];
        if (len == 0) {  // not UTF-8: written as its value, so the log stays a UTF-8 text
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(value[i])));
            out += buf;
            ++i;
            continue;
        }
        const std::size_t next = i + len;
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
                        // A NULL flag (older rows) is a result neither uploaded nor exported;
                        // the export takes such rows too.
                        "SELECT COUNT(*) FROM exam_attempts WHERE completed_at IS NOT NULL "
                        "AND COALESCE(is_synced, 0) = 0 AND COALESCE(is_exported, 0) = 0");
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
                                                std::string_view confirmation_phrase, const ResetSeams& seams) {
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

    const std::string line = "[" + stamp + "] TERMINAL RESET PERFORMED: Admin ID: " + std::to_string(admin_id) +
                             ", Role: " + escape_audit_value(admin_role) + ", Terminal UUID: " +
                             escape_audit_value(terminal_uuid) + ", Terminal Name: '" +
                             escape_audit_value(terminal_label) + "', School: '" + escape_audit_value(school_name) +
                             "' (ID: " + std::to_string(school_id) + "), Status: SUCCESS\n";
    {
        auto fault = [&](std::string_view step) { return injected(seams, step); };
        if (auto f = fault("begin")) return db::fail_with("DATABASE ERROR: Failed to begin transaction: {}", *f);
        auto tx = db::Transaction::begin(*conn, db::TxMode::immediate);
        if (!tx) return db::fail_with("DATABASE ERROR: Failed to begin transaction: {}", tx.error());
        auto tables = tables_to_empty(*conn);
        if (!tables) return db::fail_with("DATABASE ERROR: Failed to list the tables to empty: {}", tables.error());
        // A table that cannot be emptied fails the whole reset: half a reset would leave the
        // old school's data beside a terminal that believes it is new.
        for (const auto& t : *tables) {
            std::string sql = "DELETE FROM " + quote_identifier(t);
            std::expected<void, std::string> r;
            if (auto f = fault("empty:" + t)) r = std::unexpected(*f);
            else r = conn->exec(sql.c_str());
            if (!r) return std::unexpected("DATABASE ERROR: Failed to empty " + t + ": " + r.error());
        }
        // The record of the reset under way (one row holding the audit line) commits with the
        // deletion, so no moment exists at which the database is empty and nothing says that
        // the page's files must still go. It is dropped once they are gone.
        auto record = [&]() -> std::expected<void, std::string> {
            if (auto f = fault("record")) return std::unexpected(*f);
            if (auto r = conn->exec("CREATE TABLE IF NOT EXISTS cbt_reset_pending (id INTEGER PRIMARY KEY "
                                    "CHECK (id = 1), audit_line TEXT NOT NULL)");
                !r)
                return r;
            auto st = db::Statement::prepare(*conn, "INSERT OR REPLACE INTO cbt_reset_pending (id, audit_line) VALUES (1, ?)");
            if (!st) return std::unexpected(st.error());
            st->bind_all(line);
            return st->run();
        }();
        if (!record) return db::fail_with("DATABASE ERROR: Failed to record the reset: {}", record.error());
        if (auto f = fault("commit")) return db::fail_with("DATABASE ERROR: Failed to commit reset transaction: {}", *f);
        if (auto r = tx->commit(); !r)
            return db::fail_with("DATABASE ERROR: Failed to commit reset transaction: {}", r.error());
    }
    if (auto r = finish_outside_database(*conn, dir, line, false, seams); !r)
        return std::unexpected(std::string(kResetIncomplete) + r.error().what + ": " + r.error().why +
                               ". It is finished at the next start.");
    return {};
}

namespace {

// Drops a record found stale under `tx`'s write lock: the terminal was set up again after that
// reset (the record outlived it), so its files are the new school's and nothing is deleted.
void drop_stale_record(db::Connection& conn, db::Transaction& tx) {
    auto dropped = conn.exec("DROP TABLE cbt_reset_pending");
    if (dropped) dropped = tx.commit();
    if (!dropped)
        std::cerr << "[TAVRIN CBT] A stale terminal reset record could not be removed: " << dropped.error() << std::endl;
    else
        std::cerr << "[TAVRIN CBT] Dropped a stale terminal reset record beside a registered terminal or a stored "
                     "school; nothing was deleted."
                  << std::endl;
}

// Finishes the reset whose record is in the database, if any: true when one was finished now.
// A record beside a registered terminal or a stored school is stale: it is dropped and nothing
// is deleted. A failure of the database itself comes back with an empty `what`.
std::expected<bool, Unfinished> finish_recorded_reset(db::Connection& conn, const std::filesystem::path& dir,
                                                      const ResetSeams& seams) {
    const auto database = [](std::string why) { return std::unexpected(Unfinished{"", "", std::move(why)}); };
    constexpr const char* kRecordExists =
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'cbt_reset_pending'";
    // Most starts find no record, and take no write lock to see that.
    auto any = db::query_int64(conn, kRecordExists);
    if (!any) return database(any.error());
    if (*any == 0) return false;
    // A stale record deletes nothing, so it never has to wait for the write lock: another
    // program holding it must not keep the terminal from starting. It is dropped when the
    // lock can be had (and still stale under it), else by a later start.
    auto stale_now = record_is_stale(conn);
    if (!stale_now) return database(stale_now.error());
    std::optional<std::string> line;
    {
        // The record is read, judged and (when stale) dropped under the write lock, so that
        // nothing registers the terminal in between.
        auto tx = db::Transaction::begin(conn, db::TxMode::immediate);
        if (!tx && *stale_now) {
            std::cerr << "[TAVRIN CBT] A stale terminal reset record could not be removed: " << tx.error() << std::endl;
            return false;
        }
        if (!tx) return database(tx.error());
        auto n = db::query_int64(conn, kRecordExists);
        if (!n) return database(n.error());
        if (*n == 0) return false;
        {
            auto st = db::Statement::prepare(conn, "SELECT audit_line FROM cbt_reset_pending WHERE id = 1");
            if (!st) return database(st.error());
            auto row = st->step();
            if (!row) return database(row.error());
            line = *row ? st->text_or_empty(0) : std::string();
        }  // the statement is finalised before the table is dropped
        auto stale = record_is_stale(conn);
        if (!stale) return database(stale.error());
        if (*stale) {
            drop_stale_record(conn, *tx);
            return false;
        }
    }
    if (auto r = finish_outside_database(conn, dir, *line, true, seams); !r) return std::unexpected(r.error());
    return true;
}

// "failed to remove X (/data/X): reason. ", the step that could not be done and why.
std::string unfinished_step(const Unfinished& u, const std::filesystem::path& dir) {
    std::string text = u.what;
    if (!u.path.empty()) text += " (" + (dir / u.path).string() + ")";
    return text + ": " + u.why + ". ";
}

// What the person at the terminal does about it, up to "and ...".
std::string unfinished_remedy(const Unfinished& u, const std::filesystem::path& dir) {
    if (u.path.empty()) return "Check the data folder " + dir.string();
    if (u.path == db::kDbFileName) return "Close any other program that uses " + u.path + " in the data folder " + dir.string();
    return "Remove " + u.path + " from the data folder " + dir.string() + " (or move it elsewhere)";
}

}  // namespace

std::expected<void, std::string> finish_interrupted_reset(const std::filesystem::path& dir, const ResetSeams& seams) {
    constexpr const char* kFail = "Failed to finish the interrupted terminal reset: {}";
    auto conn = db::open_db_or(dir, kFail);
    if (!conn) return std::unexpected(conn.error());
    auto r = finish_recorded_reset(*conn, dir, seams);
    if (r) return {};
    Unfinished u = r.error();
    // Most often another program holds the database (a second copy of this one): the person
    // at the terminal is told which file, like for any other step.
    if (u.what.empty()) u = Unfinished{"failed to read the record of the reset under way", db::kDbFileName, u.why};
    std::string text = unfinished_step(u, dir);
    if (u.path.empty())
        text += "The program does not start until the reset is finished, so that the previous school's data "
                "cannot come back. ";
    else if (u.path == db::kDbFileName)
        text += "The program does not start until the reset is finished. ";
    else
        text += "The program does not start until it is gone, so that the previous school's data cannot come back. ";
    return db::fail_with(kFail, text + unfinished_remedy(u, dir) + " and start the program again.");
}

std::expected<bool, std::string> finish_reset_before_setup(const std::filesystem::path& dir, const ResetSeams& seams) {
    auto conn = db::open_db_or(dir, "DATABASE ERROR: DB conn fail: {}");
    if (!conn) return std::unexpected(conn.error());
    auto r = finish_recorded_reset(*conn, dir, seams);
    if (r) return *r;
    const auto& u = r.error();
    if (u.what.empty()) return db::fail_with("DATABASE ERROR: Failed to finish the terminal reset under way: {}", u.why);
    return std::unexpected(std::string(kResetNotFinished) + unfinished_step(u, dir) +
                           "Nothing was saved, so that the previous school's data cannot come back. " +
                           unfinished_remedy(u, dir) + " and try again.");
}

}  // namespace tavrin::deployment
