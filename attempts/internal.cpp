/*
 * Implements helpers shared by the attempt stores: a strict reader for one attempt row, the lookup
 * of the registered terminal, and WriteTransaction. WriteTransaction holds the write lock from
 * begin to commit and rolls back in every other case. The row reader rejects a row whose required
 * columns have the wrong kind and reads optional columns of the wrong kind as absent.
 */
#include "attempts/internal.h"

#include <sqlite3.h>

#include "db/terminal_store.h"
#include "records/json.h"

namespace tavrin::attempts::detail {
namespace {

bool is_int(const db::Statement& st, int col) { return st.type(col) == SQLITE_INTEGER; }
bool is_text(const db::Statement& st, int col) { return st.type(col) == SQLITE_TEXT; }

// A NULL value and a value of another kind both come back as none.
std::optional<std::string> opt_text(const db::Statement& st, int col) {
    if (!is_text(st, col)) return std::nullopt;
    return std::string(st.text_view(col));
}
std::optional<std::int64_t> opt_int(const db::Statement& st, int col) {
    if (!is_int(st, col)) return std::nullopt;
    return st.int64(col);
}

}  // namespace

std::expected<db::Connection, std::string> open_store(const std::filesystem::path& dir) {
    return db::open_db_or(dir, kConnFail);
}

std::optional<records::LocalAttempt> read_attempt_row(const db::Statement& st, int c) {
    records::LocalAttempt a;
    // Columns first to first+18 follow TAVRIN_ATTEMPT_SELECT_COLUMNS. For example, with first = 2
    // the student id is column 2 and component_type is column 20.
    if (!is_int(st, c + 0) || !is_int(st, c + 1) || !is_text(st, c + 2)) return std::nullopt;
    a.student_id = st.int64(c + 0);
    a.exam_id = st.int64(c + 1);
    a.started_at = std::string(st.text_view(c + 2));
    if (is_text(st, c + 3)) a.completed_at = std::string(st.text_view(c + 3));
    else if (!st.is_null(c + 3)) return std::nullopt;
    if (!is_text(st, c + 4)) return std::nullopt;
    {
        auto parsed = json::parse(st.text_view(c + 4));
        // Answer text that does not parse as JSON becomes an empty list instead of costing the
        // attempt.
        a.answers = parsed ? std::move(*parsed) : json::Value(json::Array{});
    }
    for (int col : {c + 5, c + 7, c + 8, c + 9, c + 10})
        if (!is_int(st, col)) return std::nullopt;
    a.is_synced = st.int64(c + 5) == 1;
    // This column is not among the required ones, so a non-integer value here reads as false
    // instead of rejecting the row.
    a.is_exported = is_int(st, c + 6) && st.int64(c + 6) == 1;
    a.tab_switch_count = st.int64(c + 7);
    a.inactive_time = st.int64(c + 8);
    a.attempted_navigation = st.int64(c + 9) == 1;
    a.attempted_close = st.int64(c + 10) == 1;
    a.cheat_status = opt_text(st, c + 11);
    a.admin_notes = opt_text(st, c + 12);
    a.attempt_uuid = opt_text(st, c + 13);
    a.terminal_uuid = opt_text(st, c + 14);
    a.deployment_uuid = opt_text(st, c + 15);
    a.deployment_version = opt_int(st, c + 16);
    a.attempt_number = opt_int(st, c + 17);
    a.component_type = opt_text(st, c + 18).value_or("mcq");
    return a;
}

std::optional<std::string> registered_terminal(const std::filesystem::path& dir) {
    auto identity = db::load_terminal_identity(dir);
    // A failed read and a terminal without identity both give none, so callers cannot tell them
    // apart.
    if (!identity || !*identity) return std::nullopt;
    return (*identity)->terminal_uuid;
}

std::expected<void, std::string> WriteTransaction::begin() {
    auto r = conn_->exec("BEGIN IMMEDIATE");
    // open_ is set only after BEGIN succeeds, so a failed begin leaves nothing for commit or the
    // destructor to undo.
    if (r) open_ = true;
    return r;
}

std::expected<void, std::string> WriteTransaction::commit() {
    // Committing without an open transaction is a success that does nothing.
    if (!open_) return {};
    auto r = conn_->exec("COMMIT");
    if (r) {
        open_ = false;
        return r;
    }
    // A failed COMMIT is rolled back here, and the COMMIT error is the one answered.
    rollback();
    return r;
}

void WriteTransaction::rollback() {
    if (!open_) return;
    // open_ is cleared first, so a second rollback, such as the one from the destructor, does
    // nothing. ROLLBACK is sent only while the connection is still in a transaction, since the
    // transaction can already have ended. Its result is dropped because the destructor, which also
    // calls this, cannot report it.
    open_ = false;
    if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

}  // namespace tavrin::attempts::detail
