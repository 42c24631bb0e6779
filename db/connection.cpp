/*
 * Implements the SQLite wrapper: wording of messages with "{}" placeholders, opening a connection,
 * the Connection and Statement handles, and Savepoint and Transaction scopes built on exec. A
 * Statement keeps its first binding failure, and step and run answer it before touching the
 * engine. run resets after each use, so one prepared statement can serve row after row.
 * Transaction begins a real transaction, or wraps a Savepoint when the connection is already
 * inside one, so its commit and rollback reach only its own scope.
 */
#include "db/connection.h"

#include <atomic>

namespace tavrin::db {

std::string word(std::string_view pattern, std::string_view message) { return word(pattern, {message}); }

// Example: word("A {} B {}", {"x"}) gives "A x B {}". Searching continues in the pattern after
// each placeholder, so a "{}" inside an inserted part is never scanned.
std::string word(std::string_view pattern, std::initializer_list<std::string_view> parts) {
    std::string out;
    out.reserve(pattern.size());
    auto part = parts.begin();
    std::size_t from = 0;
    while (part != parts.end()) {
        const auto at = pattern.find("{}", from);
        // With no placeholder left, any remaining parts are dropped and the rest of the pattern is
        // appended.
        if (at == std::string_view::npos) break;
        out.append(pattern.substr(from, at - from));
        out.append(*part++);
        from = at + 2;
    }
    out.append(pattern.substr(from));
    return out;
}

// ---- Connection ----

std::string Connection::errmsg() const {
    // A closed or default connection answers a fixed text and does not pass a null handle to the
    // engine.
    if (!h_) return "not an open database";
    const char* m = sqlite3_errmsg(h_);
    return m ? m : "unknown error";
}

std::expected<void, std::string> Connection::exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(h_, sql, nullptr, nullptr, &err);
    if (rc == SQLITE_OK) return {};
    // The message sqlite3_exec allocated is preferred; it must be released with sqlite3_free,
    // which accepts null.
    std::string msg = err ? err : errmsg();
    sqlite3_free(err);
    return std::unexpected(std::move(msg));
}

std::int64_t Connection::changes() const { return h_ ? sqlite3_changes64(h_) : 0; }

// Autocommit is off exactly while a BEGIN or SAVEPOINT is open.
bool Connection::in_transaction() const { return h_ && sqlite3_get_autocommit(h_) == 0; }

void Connection::close() {
    if (h_) {
        // close_v2 releases the handle even when a statement was leaked; its failure is ignored.
        (void)sqlite3_close_v2(h_);
        h_ = nullptr;
    }
}

std::expected<Connection, std::string> open_db(const std::filesystem::path& app_data_dir) {
    const std::string file = db_file_path(app_data_dir).string();
    sqlite3* h = nullptr;
    // NOMUTEX puts the connection in multi-thread mode, so one connection must not be used by two
    // threads at once.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.c_str(), &h, flags, nullptr);
    if (rc != SQLITE_OK) {
        // open_v2 can return a handle even on failure; the message is taken from it before it is
        // closed. Without a handle only the code's generic text is available.
        std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
        if (h) sqlite3_close_v2(h);
        return std::unexpected(std::move(msg));
    }
    // The handle is wrapped before the later steps so that any early return closes it.
    Connection conn(h);
    sqlite3_extended_result_codes(h, 1);
    // A locked database is retried for up to kBusyTimeoutMs before SQLITE_BUSY is reported.
    if (sqlite3_busy_timeout(h, kBusyTimeoutMs) != SQLITE_OK) {
        return std::unexpected(conn.errmsg());  // conn closes the handle
    }
    return conn;
}

std::expected<Connection, std::string> open_db_or(const std::filesystem::path& app_data_dir,
                                                 std::string_view pattern) {
    auto c = open_db(app_data_dir);
    if (!c) return fail_with(pattern, c.error());
    return c;
}

std::string now_timestamp(Connection& conn) {
    auto st = Statement::prepare(conn, "SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now')");
    if (!st) return kEpochTimestamp;
    auto row = st->step();
    // Every failure path, whether prepare, step, no row or a non-text result, falls back to the
    // epoch text.
    if (!row || !*row || st->type(0) != SQLITE_TEXT) return kEpochTimestamp;
    return st->text_or_empty(0);
}

// ---- Statement ----

std::expected<Statement, std::string> Statement::prepare(Connection& conn, std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    // The length is passed, so sql need not be null-terminated. Only the first statement is
    // compiled, and any text after it is ignored.
    int rc = sqlite3_prepare_v2(conn.handle(), sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
        if (st) sqlite3_finalize(st);
        return std::unexpected(conn.errmsg());
    }
    // SQL holding only whitespace or comments compiles to no statement with SQLITE_OK; that case
    // is reported as an error.
    if (!st) return std::unexpected(std::string("empty statement"));
    Statement s;
    s.db_ = conn.handle();
    s.st_ = st;
    return s;
}

void Statement::finalize() {
    if (st_) {
        sqlite3_finalize(st_);
        st_ = nullptr;
    }
}

void Statement::check_bind(int rc, int pos) {
    // Only the first failure is kept, so if positions 2 and 4 both fail, the message ends
    // "(parameter 2)".
    if (rc == SQLITE_OK || bind_error_) return;
    bind_error_ = std::string(sqlite3_errstr(rc)) + " (parameter " + std::to_string(pos) + ")";
}

void Statement::bind(int pos, std::nullptr_t) { check_bind(sqlite3_bind_null(st_, pos), pos); }
void Statement::bind(int pos, std::int64_t v) { check_bind(sqlite3_bind_int64(st_, pos, v), pos); }
void Statement::bind(int pos, double v) { check_bind(sqlite3_bind_double(st_, pos, v), pos); }
// SQLITE_TRANSIENT makes the engine copy the text, so the view need not outlive the call.
void Statement::bind(int pos, std::string_view v) {
    // A zero-length text must still be text, not NULL: sqlite binds "" for a non-null pointer.
    check_bind(sqlite3_bind_text64(st_, pos, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
               pos);
}

std::expected<bool, std::string> Statement::step() {
    // step does not reset, so the stored bind error answers every further step until reset().
    if (bind_error_) return std::unexpected(*bind_error_);
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message comes from the connection, which holds the failure of the last call on it.
    std::string msg = sqlite3_errmsg(db_);
    return std::unexpected(std::move(msg));
}

std::expected<void, std::string> Statement::run() {
    // Every path resets, so even a failed run clears the bindings and forgets the bind error
    // before the next row.
    if (bind_error_) {
        std::string msg = *bind_error_;
        reset();
        return std::unexpected(std::move(msg));
    }
    while (true) {
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) continue;
        if (rc == SQLITE_DONE) break;
        std::string msg = sqlite3_errmsg(db_);
        reset();
        return std::unexpected(std::move(msg));
    }
    reset();
    return {};
}

void Statement::reset() {
    // sqlite3_reset leaves the bindings in place, so they are cleared separately, which sets every
    // parameter to NULL.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    bind_error_.reset();
}

int Statement::column_count() const { return sqlite3_column_count(st_); }
int Statement::type(int col) const { return sqlite3_column_type(st_, col); }
std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(st_, col); }
double Statement::real(int col) const { return sqlite3_column_double(st_, col); }

std::string_view Statement::text_view(int col) const {
    const unsigned char* p = sqlite3_column_text(st_, col);
    if (!p) return {};
    // The byte count is read after sqlite3_column_text so that it measures the UTF-8 form just
    // produced; a NULL column gives a null pointer and an empty view.
    int n = sqlite3_column_bytes(st_, col);
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}

std::string Statement::text_or_empty(int col) const { return std::string(text_view(col)); }

std::optional<std::string> Statement::text(int col) const {
    // NULL is checked first so that it stays distinct from empty text.
    if (is_null(col)) return std::nullopt;
    return std::string(text_view(col));
}

std::optional<std::int64_t> Statement::opt_int64(int col) const {
    if (is_null(col)) return std::nullopt;
    return int64(col);
}

std::optional<double> Statement::opt_real(int col) const {
    if (is_null(col)) return std::nullopt;
    return real(col);
}

std::expected<std::int64_t, std::string> query_int64(Connection& conn, std::string_view sql) {
    auto st = Statement::prepare(conn, sql);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string("query returned no row"));
    // A NULL first column reads as 0 here, because sqlite3_column_int64 answers 0 for NULL.
    return st->int64(0);
}

// ---- Savepoint and Transaction ----

std::expected<Savepoint, std::string> Savepoint::begin(Connection& conn) {
    // Names only need to differ from the savepoints still open on the connection; a counter
    // keeps them distinct without asking the connection.
    static std::atomic<std::uint64_t> counter{0};
    // The counter is static and shared by every connection in the process, giving tavrin_sp_1,
    // tavrin_sp_2 and so on.
    std::string name = "tavrin_sp_" + std::to_string(++counter);
    if (auto r = conn.exec(("SAVEPOINT " + name).c_str()); !r) return std::unexpected(r.error());
    return Savepoint(&conn, std::move(name));
}

std::expected<void, std::string> Savepoint::release() {
    if (!conn_) return std::unexpected(std::string("no open savepoint"));
    // conn_ is cleared first, so the savepoint is ended once and the destructor's rollback does
    // nothing afterwards.
    Connection* c = std::exchange(conn_, nullptr);
    auto r = c->exec(("RELEASE " + name_).c_str());
    if (!r) {
        // Still open (a busy outermost savepoint cannot commit): undo it rather than leave
        // the caller's work half kept.
        (void)c->exec(("ROLLBACK TO " + name_).c_str());
        (void)c->exec(("RELEASE " + name_).c_str());
        return std::unexpected(r.error());
    }
    return {};
}

void Savepoint::rollback() {
    if (!conn_) return;
    // Clearing conn_ first also makes a second rollback, or the destructor after release, do
    // nothing.
    Connection* c = std::exchange(conn_, nullptr);
    // Fails harmlessly when the engine has already rolled the whole transaction back.
    if (c->exec(("ROLLBACK TO " + name_).c_str())) (void)c->exec(("RELEASE " + name_).c_str());
}

std::expected<Transaction, std::string> Transaction::begin(Connection& conn, TxMode mode) {
    if (conn.in_transaction()) {
        // On the nested path the mode is ignored, because the outer transaction already chose the
        // locking.
        auto sp = Savepoint::begin(conn);
        if (!sp) return std::unexpected(sp.error());
        // conn_ stays null here, so commit and rollback take the nested_ branch.
        Transaction tx(nullptr);
        tx.nested_.emplace(std::move(*sp));
        return tx;
    }
    const char* sql = mode == TxMode::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
    if (auto r = conn.exec(sql); !r) return std::unexpected(r.error());
    return Transaction(&conn);
}

std::expected<void, std::string> Transaction::commit() {
    if (nested_) {
        // release has already undone the savepoint if it failed, so resetting nested_ leaves
        // nothing open.
        auto r = nested_->release();
        nested_.reset();
        return r;
    }
    if (!conn_) return std::unexpected(std::string("no open transaction"));
    Connection* c = std::exchange(conn_, nullptr);
    auto r = c->exec("COMMIT");
    if (!r) {
        // The engine may already have ended the transaction on failure; ROLLBACK is issued only
        // while one is still open.
        if (c->in_transaction()) (void)c->exec("ROLLBACK");
        return std::unexpected(r.error());
    }
    return {};
}

void Transaction::rollback() {
    if (nested_) {
        nested_->rollback();
        nested_.reset();
        return;
    }
    if (conn_) {
        Connection* c = std::exchange(conn_, nullptr);
        // Checking in_transaction avoids a ROLLBACK after the engine has already ended the
        // transaction itself.
        if (c->in_transaction()) (void)c->exec("ROLLBACK");
    }
}

}  // namespace tavrin::db
