// Thin RAII layer over SQLite that every store builds on.
//
// Store operations take an open connection, so that an operation of one store can run inside
// another's transaction (an installation writes the school data and its own rows at once);
// each also has a form that takes the data directory, opens a connection for that one call and
// closes it on return (with_connection). Nothing is cached between calls. Usage:
//
//   std::expected<void, std::string> save_classes(Connection& conn, const std::vector<Class>& classes) {
//       auto tx = Transaction::begin(conn, TxMode::immediate);   // joins a caller's transaction
//       if (!tx) return fail_with("Transaction start fail: {}", tx.error());
//       auto st = Statement::prepare(conn, "INSERT OR REPLACE INTO classes (id, name) VALUES (?, ?)");
//       if (!st) return fail_with("Failed to prepare class insert: {}", st.error());
//       for (const auto& c : classes) {
//           st->bind_all(c.id, c.name);                         // positions 1, 2, ...
//           if (auto r = st->run(); !r) return fail_with("Failed to insert class: {}", r.error());
//       }
//       return tx->commit();                                    // the destructor rolls back otherwise
//   }
//   std::expected<void, std::string> save_classes(const std::filesystem::path& dir, ...) {
//       return with_connection(dir, "DATABASE ERROR: DB conn fail: {}",
//                              [&](Connection& conn) { return save_classes(conn, classes); });
//   }
//
// Reading:
//   auto st = Statement::prepare(conn, "SELECT id, name FROM classes");
//   while (true) {
//       auto row = st->step();                                 // true: a row, false: done
//       if (!row) return fail_with("Failed to read classes: {}", row.error());
//       if (!*row) break;
//       col::integer(*st, 0); col::text(*st, 1); ...           // db/columns.h
//   }
//
// Every error value is the engine's message (sqlite3_errmsg) unless the function says otherwise;
// callers word it with the step's text through fail_with / word.
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tavrin::db {

inline constexpr const char* kDbFileName = "tavrin_cbt.db";
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr const char* kEpochTimestamp = "1970-01-01T00:00:00Z";

// Replaces the first "{}" of `pattern` with `message` (the pattern is a fixed text, never
// user input). No "{}": the pattern is returned unchanged.
std::string word(std::string_view pattern, std::string_view message);
// The same for a pattern with several "{}": each takes the next part, in one pass, so a part
// that itself holds "{}" is never filled in. Placeholders beyond the parts stay as they are.
std::string word(std::string_view pattern, std::initializer_list<std::string_view> parts);
inline std::unexpected<std::string> fail_with(std::string_view pattern, std::string_view message) {
    return std::unexpected(word(pattern, message));
}

// An open database handle. Move-only; closes on destruction (a failed close is ignored).
class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* h) : h_(h) {}
    Connection(Connection&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) { close(); h_ = std::exchange(o.h_, nullptr); }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }

    sqlite3* handle() const { return h_; }
    // The engine's message of the last failure on this connection.
    std::string errmsg() const;
    // Runs one or more statements that yield no rows needed (sqlite3_exec); stops at the
    // first failure.
    std::expected<void, std::string> exec(const char* sql);
    // Rows changed by the last INSERT/UPDATE/DELETE.
    std::int64_t changes() const;
    bool in_transaction() const;  // false when autocommit is on
    void close();

private:
    sqlite3* h_ = nullptr;
};

// Opens "<dir>/tavrin_cbt.db" (read-write, create, URI names, no mutex), switches on extended
// result codes and sets the 5,000 ms busy time-out. The error is the engine's message.
std::expected<Connection, std::string> open_db(const std::filesystem::path& app_data_dir);
// The same, with the failure worded by `pattern` (e.g. "DATABASE ERROR: DB conn fail: {}").
std::expected<Connection, std::string> open_db_or(const std::filesystem::path& app_data_dir,
                                                 std::string_view pattern);
inline std::filesystem::path db_file_path(const std::filesystem::path& app_data_dir) {
    return app_data_dir / kDbFileName;
}

// Opens the database of `app_data_dir` (a failure worded by `open_fail`), runs `op` on the
// connection and closes it: the form of a store operation that the commands call. `op`
// answers a std::expected whose error is a std::string.
template <class Op>
auto with_connection(const std::filesystem::path& app_data_dir, std::string_view open_fail, Op&& op)
    -> std::invoke_result_t<Op, Connection&> {
    auto conn = open_db_or(app_data_dir, open_fail);
    if (!conn) return std::unexpected(conn.error());
    return std::invoke(std::forward<Op>(op), *conn);
}

// Current UTC time as "YYYY-MM-DDTHH:MM:SSZ", read on the caller's connection. Never fails:
// "1970-01-01T00:00:00Z" when the engine cannot answer.
std::string now_timestamp(Connection& conn);

// A prepared statement with positional parameters (1-based), finalised on destruction.
class Statement {
public:
    Statement() = default;
    Statement(Statement&& o) noexcept
        : db_(std::exchange(o.db_, nullptr)),
          st_(std::exchange(o.st_, nullptr)),
          bind_error_(std::exchange(o.bind_error_, std::nullopt)) {}
    Statement& operator=(Statement&& o) noexcept {
        if (this != &o) {
            finalize();
            db_ = std::exchange(o.db_, nullptr);
            st_ = std::exchange(o.st_, nullptr);
            bind_error_ = std::exchange(o.bind_error_, std::nullopt);
        }
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { finalize(); }

    static std::expected<Statement, std::string> prepare(Connection& conn, std::string_view sql);

    // Binding: integers, bool (0/1), double, text (copied), nullptr (NULL), std::optional of
    // any of these (nullopt binds NULL). A binding that fails (a text above the connection's
    // length limit, a position the statement does not have, no memory) is kept: the next
    // step() or run() answers it as its error without running the statement, so a value that
    // could not be bound is never stored as NULL. reset() forgets it.
    void bind(int pos, std::nullptr_t);
    void bind(int pos, std::int64_t v);
    void bind(int pos, double v);
    void bind(int pos, std::string_view v);
    void bind(int pos, const std::string& v) { bind(pos, std::string_view(v)); }
    void bind(int pos, const char* v) {
        if (v) bind(pos, std::string_view(v)); else bind(pos, nullptr);
    }
    void bind(int pos, bool v) { bind(pos, std::int64_t{v ? 1 : 0}); }
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, std::int64_t>)
    void bind(int pos, I v) { bind(pos, static_cast<std::int64_t>(v)); }
    template <class T>
    void bind(int pos, const std::optional<T>& v) {
        if (v) bind(pos, *v); else bind(pos, nullptr);
    }
    // Binds the arguments to positions 1..n.
    template <class... A>
    void bind_all(const A&... args) {
        int pos = 0;
        (bind(++pos, args), ...);
    }

    // The first binding failure since the last reset, if any.
    const std::optional<std::string>& bind_error() const { return bind_error_; }

    // One step: true when a row is ready, false when the statement is done.
    std::expected<bool, std::string> step();
    // Steps to the end (rows are skipped), then resets and clears the bindings so the
    // statement can be bound again for the next row.
    std::expected<void, std::string> run();
    // Resets the statement and clears its bindings.
    void reset();

    // Columns of the current row (0-based).
    int column_count() const;
    int type(int col) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    bool is_null(int col) const { return type(col) == SQLITE_NULL; }
    std::int64_t int64(int col) const;
    double real(int col) const;
    std::string text_or_empty(int col) const;
    std::optional<std::string> text(int col) const;  // nullopt for NULL
    std::optional<std::int64_t> opt_int64(int col) const;
    std::optional<double> opt_real(int col) const;
    // View of the text of the current row; valid until the next step, reset or column call
    // on the same column with another type.
    std::string_view text_view(int col) const;

    sqlite3_stmt* handle() const { return st_; }

private:
    void finalize();
    void check_bind(int rc, int pos);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
    std::optional<std::string> bind_error_;
};

// Runs a statement that answers one row and returns its first column as an integer
// (e.g. "SELECT COUNT(*) FROM students"). No row is an error.
std::expected<std::int64_t, std::string> query_int64(Connection& conn, std::string_view sql);

// How a transaction takes its locks: deferred waits for the first write; immediate takes the
// write lock at once, so that what a writer reads cannot change before it writes.
enum class TxMode { deferred, immediate };

// A savepoint: rolled back (to where it began) on destruction unless released. Opens a
// transaction of its own when the connection has none.
class Savepoint {
public:
    static std::expected<Savepoint, std::string> begin(Connection& conn);
    Savepoint(Savepoint&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)), name_(std::move(o.name_)) {}
    Savepoint& operator=(Savepoint&&) = delete;
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    ~Savepoint() { rollback(); }

    // Keeps the work since begin() (RELEASE); an error when the savepoint is not open (never
    // begun, moved from, already released or rolled back).
    std::expected<void, std::string> release();
    // Undoes the work since begin() and ends the savepoint; failures ignored.
    void rollback();

private:
    Savepoint(Connection* c, std::string name) : conn_(c), name_(std::move(name)) {}
    Connection* conn_ = nullptr;
    std::string name_;
};

// A transaction that composes: on a connection with no transaction open it is one
// ("BEGIN DEFERRED" / "BEGIN IMMEDIATE"); on a connection whose caller already holds one it
// is a savepoint inside it, so an operation of one store called inside another's transaction
// commits and rolls back with it (the caller's transaction chose the locking). Rolled back on
// destruction unless committed; commit() on a transaction that is not open is an error.
class Transaction {
public:
    static std::expected<Transaction, std::string> begin(Connection& conn, TxMode mode = TxMode::deferred);
    Transaction(Transaction&& o) noexcept
        : conn_(std::exchange(o.conn_, nullptr)), nested_(std::exchange(o.nested_, std::nullopt)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() { rollback(); }

    // A failed COMMIT rolls back when the transaction is still open and reports the error.
    std::expected<void, std::string> commit();
    void rollback();  // failures ignored
    // Whether this runs inside a caller's transaction.
    bool nested() const { return nested_.has_value(); }

private:
    explicit Transaction(Connection* c) : conn_(c) {}
    Connection* conn_ = nullptr;             // an outer transaction of our own
    std::optional<Savepoint> nested_;        // or a savepoint inside the caller's
};

}  // namespace tavrin::db
