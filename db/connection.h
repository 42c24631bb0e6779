// Thin RAII layer over SQLite that every store builds on.
//
// Each store operation opens its own connection, does its work and lets the connection close
// when it goes out of scope; nothing is cached between operations. Usage:
//
//   auto conn = tavrin::db::open_db_or(dir, "DATABASE ERROR: DB conn fail: {}");
//   if (!conn) return std::unexpected(conn.error());
//   auto tx = tavrin::db::Transaction::begin(*conn);           // only for multi-row writes
//   if (!tx) return std::unexpected(tx.error());
//   auto st = tavrin::db::Statement::prepare(*conn, "INSERT OR REPLACE INTO classes (id, name) VALUES (?, ?)");
//   if (!st) return tavrin::db::fail_with("Failed to prepare class insert: {}", st.error());
//   for (const auto& c : classes) {
//       st->bind_all(c.id, c.name);                            // positions 1, 2, ...
//       if (auto r = st->run(); !r) return tavrin::db::fail_with("Failed to insert class: {}", r.error());
//   }
//   if (auto r = tx->commit(); !r) return std::unexpected(r.error());
//
// Reading:
//   auto st = Statement::prepare(*conn, "SELECT id, name FROM classes");
//   while (true) {
//       auto row = st->step();                                 // true: a row, false: done
//       if (!row) return fail_with("Failed to read classes: {}", row.error());
//       if (!*row) break;
//       st->int64(0); st->text(1); ...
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

// Current UTC time as "YYYY-MM-DDTHH:MM:SSZ", read on the caller's connection. Never fails:
// "1970-01-01T00:00:00Z" when the engine cannot answer.
std::string now_timestamp(Connection& conn);

// A prepared statement with positional parameters (1-based), finalised on destruction.
class Statement {
public:
    Statement() = default;
    Statement(Statement&& o) noexcept
        : db_(std::exchange(o.db_, nullptr)), st_(std::exchange(o.st_, nullptr)) {}
    Statement& operator=(Statement&& o) noexcept {
        if (this != &o) {
            finalize();
            db_ = std::exchange(o.db_, nullptr);
            st_ = std::exchange(o.st_, nullptr);
        }
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { finalize(); }

    static std::expected<Statement, std::string> prepare(Connection& conn, std::string_view sql);

    // Binding: integers, bool (0/1), double, text (copied), nullptr (NULL), std::optional of
    // any of these (nullopt binds NULL). A binding failure shows at the next step.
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
    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
};

// Runs a statement that answers one row and returns its first column as an integer
// (e.g. "SELECT COUNT(*) FROM students"). No row is an error.
std::expected<std::int64_t, std::string> query_int64(Connection& conn, std::string_view sql);

// "BEGIN DEFERRED" on construction; rolls back on destruction unless committed. A failed
// commit rolls back when the transaction is still open and reports the commit's error.
class Transaction {
public:
    static std::expected<Transaction, std::string> begin(Connection& conn);
    Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() { rollback(); }

    std::expected<void, std::string> commit();
    void rollback();  // failures ignored

private:
    explicit Transaction(Connection* c) : conn_(c) {}
    Connection* conn_ = nullptr;
};

}  // namespace tavrin::db
