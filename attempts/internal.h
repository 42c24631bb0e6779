// Pieces shared by the attempt store, the queue and the batch store; not part of the
// library's public face.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sqlite3.h>

#include "db/connection.h"
#include "records/attempt.h"

namespace tavrin::attempts::detail {

inline constexpr const char* kConnFail = "DATABASE ERROR: DB conn fail: {}";

// The 19 attempt columns in the order the row reader expects them.
#define TAVRIN_ATTEMPT_SELECT_COLUMNS                                                            \
    "student_id, exam_id, started_at, completed_at, answers, is_synced, "                       \
    "COALESCE(is_exported, 0), tab_switch_count, inactive_time, attempted_navigation, "         \
    "attempted_close, cheat_status, admin_notes, attempt_uuid, terminal_uuid, deployment_uuid, " \
    "deployment_version, attempt_number, component_type"

// An item is settled when its own attempt (same identifier) went out by upload or by export.
// `q` names the queue table in the surrounding statement.
#define TAVRIN_ITEM_SETTLED                                                                      \
    "EXISTS (SELECT 1 FROM exam_attempts a WHERE a.attempt_uuid = q.attempt_uuid "               \
    "AND (a.is_synced = 1 OR a.is_exported = 1))"

// Opens the database with the open-failure text of these stores.
std::expected<db::Connection, std::string> open_store(const std::filesystem::path& dir);

// Reads one attempt row selected with TAVRIN_ATTEMPT_SELECT_COLUMNS starting at `first`;
// none when a required value is missing or of the wrong kind.
std::optional<records::LocalAttempt> read_attempt_row(const db::Statement& st, int first = 0);

// Column readers of the list rows: false when the stored value has another kind, which makes
// the row unreadable. An optional text takes NULL as none.
inline bool opt_text(const db::Statement& st, int col, std::optional<std::string>& out) {
    int t = st.type(col);
    if (t == SQLITE_NULL) { out.reset(); return true; }
    if (t != SQLITE_TEXT) return false;
    out = std::string(st.text_view(col));
    return true;
}
inline bool req_text(const db::Statement& st, int col, std::string& out) {
    if (st.type(col) != SQLITE_TEXT) return false;
    out = std::string(st.text_view(col));
    return true;
}
inline bool req_int(const db::Statement& st, int col, std::int64_t& out) {
    if (st.type(col) != SQLITE_INTEGER) return false;
    out = st.int64(col);
    return true;
}

// The registered terminal identifier; none when the terminal has no identity or the read fails.
std::optional<std::string> registered_terminal(const std::filesystem::path& dir);

// Runs "BEGIN IMMEDIATE" and rolls back on destruction unless committed. Writers take the
// write lock up front so that what they read cannot change before they write.
class WriteTransaction {
public:
    explicit WriteTransaction(db::Connection& conn) : conn_(&conn) {}
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    ~WriteTransaction() { rollback(); }
    std::expected<void, std::string> begin();
    std::expected<void, std::string> commit();
    void rollback();

private:
    db::Connection* conn_;
    bool open_ = false;
};

}  // namespace tavrin::attempts::detail
