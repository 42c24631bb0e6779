/*
 * Tests the connection layer against a real database file in a fresh TempDir for each test. The
 * areas covered are opening and its settings, now_timestamp, Statement binding and reading, error
 * texts, Transaction and Savepoint lifetimes, nesting, lock modes and with_connection. Many
 * expectations pin exact engine error texts, so a change in how errors are passed through or
 * worded shows up here. Statements and transactions are driven in specific orders to check what
 * each step leaves in the table.
 */
#include "db/connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "db/tests/temp_dir.h"

using namespace tavrin::db;
using tavrin::db::testing::TempDir;

TEST(Connection, OpenCreatesFileAndAppliesSettings) {
    TempDir dir;
    {
        auto conn = open_db(dir.path());
        ASSERT_TRUE(conn) << conn.error();
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "tavrin_cbt.db"));
        // busy_timeout is in milliseconds, so 5000 is five seconds of waiting on a locked database
        // before failing.
        auto timeout = query_int64(*conn, "PRAGMA busy_timeout");
        ASSERT_TRUE(timeout);
        EXPECT_EQ(*timeout, 5000);
    }
}

TEST(Connection, OpenFailsWhenDirectoryIsMissingAndWordsTheError) {
    TempDir dir;
    auto missing = dir.path() / "nope";
    // The parent directory does not exist, so opening must fail. The check on size proves the
    // engine's text was placed after the prefix rather than left empty, and the directory must not
    // be created as a side effect.
    auto conn = open_db_or(missing, "DATABASE ERROR: DB conn fail: {}");
    ASSERT_FALSE(conn);
    EXPECT_TRUE(conn.error().starts_with("DATABASE ERROR: DB conn fail: ")) << conn.error();
    EXPECT_GT(conn.error().size(), std::string("DATABASE ERROR: DB conn fail: ").size());
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(Connection, NowTimestampHasTheFixedForm) {
    TempDir dir;
    auto conn = open_db(dir.path());
    ASSERT_TRUE(conn);
    std::string a = now_timestamp(*conn);
    // The form is UTC to the second with a trailing Z, for example 2024-05-01T09:30:00Z.
    EXPECT_TRUE(std::regex_match(a, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << a;
    // On a closed connection the engine cannot answer: the fixed fallback comes back.
    Connection closed;
    EXPECT_EQ(now_timestamp(closed), "1970-01-01T00:00:00Z");
}

TEST(Connection, StatementBindsByPositionAndReadsBack) {
    TempDir dir;
    auto conn = open_db(dir.path());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE t (a INTEGER, b REAL, c TEXT, d TEXT)"));
    auto ins = Statement::prepare(*conn, "INSERT INTO t (a, b, c, d) VALUES (?, ?, ?, ?)");
    ASSERT_TRUE(ins) << ins.error();
    // The text "x\0y" has three bytes with an embedded NUL; reading it back whole shows the text
    // is bound with its length rather than cut at the NUL.
    ins->bind_all(7, 2.5, std::string("x\0y", 3), std::optional<std::string>{});
    ASSERT_TRUE(ins->run());
    // Bindings are cleared after a run: an unbound row is all NULL.
    ASSERT_TRUE(ins->run());
    // Empty optionals bind NULL, but a default string_view and "" both bind an empty text; the
    // reads below check both outcomes.
    ins->bind_all(std::optional<std::int64_t>{}, std::optional<double>{}, std::string_view{}, "");
    ASSERT_TRUE(ins->run());

    auto sel = Statement::prepare(*conn, "SELECT a, b, c, d FROM t ORDER BY rowid");
    ASSERT_TRUE(sel);
    ASSERT_TRUE(*sel->step());
    EXPECT_EQ(sel->int64(0), 7);
    EXPECT_EQ(sel->real(1), 2.5);
    EXPECT_EQ(sel->text(2), std::string("x\0y", 3));
    EXPECT_EQ(sel->text(3), std::nullopt);
    ASSERT_TRUE(*sel->step());
    EXPECT_TRUE(sel->is_null(0));
    ASSERT_TRUE(*sel->step());
    EXPECT_EQ(sel->opt_int64(0), std::nullopt);
    // An empty text stays an empty text, not NULL.
    EXPECT_EQ(sel->text(2), std::string());
    EXPECT_EQ(sel->text(3), std::string());
    EXPECT_FALSE(*sel->step());
}

TEST(Connection, StatementErrorsCarryTheEngineMessage) {
    TempDir dir;
    auto conn = open_db(dir.path());
    ASSERT_TRUE(conn);
    auto bad = Statement::prepare(*conn, "SELECT * FROM no_such_table");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "no such table: no_such_table");
    // word puts the engine's message after the caller's prefix; bad.error() itself carries no
    // prefix.
    EXPECT_EQ(word("Failed to upsert exam: {}", bad.error()), "Failed to upsert exam: no such table: no_such_table");
    // Several placeholders fill in order, in one pass: a part holding "{}" stays as it is.
    EXPECT_EQ(word("'{}' (ID: {}) and '{}'", {"a{}b", "7"}), "'a{}b' (ID: 7) and '{}'");
    // A part with no placeholder to fill is dropped, and the template comes back unchanged.
    EXPECT_EQ(word("no placeholder", {"x"}), "no placeholder");

    ASSERT_TRUE(conn->exec("CREATE TABLE u (id INTEGER PRIMARY KEY, n TEXT NOT NULL)"));
    auto ins = Statement::prepare(*conn, "INSERT INTO u (id, n) VALUES (?, ?)");
    ASSERT_TRUE(ins);
    // nullptr binds NULL, which binds fine; the NOT NULL constraint only fails at run, with the
    // engine's constraint text.
    ins->bind_all(1, nullptr);
    auto r = ins->run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "NOT NULL constraint failed: u.n");
}

TEST(Connection, TransactionRollsBackUnlessCommitted) {
    TempDir dir;
    auto conn = open_db(dir.path());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE t (a INTEGER)"));
    {
        auto tx = Transaction::begin(*conn);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (1)"));
        EXPECT_TRUE(conn->in_transaction());
    }
    EXPECT_FALSE(conn->in_transaction());
    // Leaving the scope without commit rolled the insert back, so the count is 0 and no
    // transaction stays open.
    EXPECT_EQ(*query_int64(*conn, "SELECT COUNT(*) FROM t"), 0);
    {
        auto tx = Transaction::begin(*conn);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (2)"));
        ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(*query_int64(*conn, "SELECT COUNT(*) FROM t"), 1);
    // A second connection sees only committed rows.
    auto other = open_db(dir.path());
    ASSERT_TRUE(other);
    {
        // The transaction on conn holds an uncommitted insert of 3 while other counts rows, and it
        // is dropped at the end of the scope.
        auto tx = Transaction::begin(*conn);
        ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (3)"));
        EXPECT_EQ(*query_int64(*other, "SELECT COUNT(*) FROM t"), 1);
    }
    EXPECT_EQ(*query_int64(*other, "SELECT COUNT(*) FROM t"), 1);
}

TEST(Connection, FailedCommitRollsBackAndReportsTheError) {
    TempDir dir;
    auto conn = open_db(dir.path());
    ASSERT_TRUE(conn);
    // The foreign key is deferred, so the orphan row in c is accepted at insert and only rejected
    // when commit checks it.
    ASSERT_TRUE(conn->exec("CREATE TABLE p (id INTEGER PRIMARY KEY);"
                           "CREATE TABLE c (p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"
                           "PRAGMA foreign_keys = ON;"));
    auto tx = Transaction::begin(*conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn->exec("INSERT INTO c VALUES (42)"));
    auto r = tx->commit();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");
    // After a failed commit the transaction is already rolled back: nothing stays open and the
    // orphan row is gone.
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_EQ(*query_int64(*conn, "SELECT COUNT(*) FROM c"), 0);
}

namespace {
// A failed count returns -1, so a broken query fails an expectation of 0 or 1 instead of matching
// it.
std::int64_t count_rows(Connection& conn, const char* table) {
    auto n = query_int64(conn, std::string("SELECT COUNT(*) FROM ") + table);
    return n ? *n : -1;
}
}  // namespace

TEST(Connection, ATransactionThatIsNotOpenNeverCommits) {
    TempDir dir;
    auto conn = open_db(dir.path());
    ASSERT_TRUE(conn);
    auto tx = Transaction::begin(*conn, TxMode::immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->commit());
    // Committed once: a second commit, or one on a moved-from or rolled-back transaction,
    // is an error rather than a success that did nothing.
    EXPECT_EQ(tx->commit().error(), "no open transaction");
    // Moving leaves moved_from without ownership, so its commit fails; taken is rolled back
    // explicitly, and its later commit fails too.
    auto moved_from = Transaction::begin(*conn);
    ASSERT_TRUE(moved_from);
    Transaction taken = std::move(*moved_from);
    EXPECT_FALSE(moved_from->commit());
    taken.rollback();
    EXPECT_FALSE(taken.commit());
    // Savepoints follow the same rule: a second release is an error with its own text.
    auto sp = Savepoint::begin(*conn);
    ASSERT_TRUE(sp);
    ASSERT_TRUE(sp->release());
    EXPECT_EQ(sp->release().error(), "no open savepoint");
    EXPECT_FALSE(conn->in_transaction());
}

TEST(Connection, ImmediateTransactionTakesTheWriteLockAtOnce) {
    TempDir dir;
    auto conn = open_db(dir.path());
    auto other = open_db(dir.path());
    ASSERT_TRUE(conn && other);
    ASSERT_TRUE(conn->exec("CREATE TABLE t (a INTEGER)"));
    // With no busy wait on the second connection, a lock conflict fails at once instead of
    // blocking for five seconds.
    ASSERT_TRUE(sqlite3_busy_timeout(other->handle(), 0) == SQLITE_OK);
    {
        auto deferred = Transaction::begin(*conn);
        ASSERT_TRUE(deferred);
        // A deferred transaction takes no lock before its first statement, so another writer still
        // gets through.
        EXPECT_TRUE(other->exec("INSERT INTO t VALUES (1)"));  // nothing locked yet
    }
    auto immediate = Transaction::begin(*conn, TxMode::immediate);
    ASSERT_TRUE(immediate);
    // The immediate transaction already holds the write lock, so the other connection's insert
    // fails with the engine's lock message.
    auto blocked = other->exec("INSERT INTO t VALUES (2)");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "database is locked");
}

// One store operation inside another's transaction: the inner one's transaction becomes a
// savepoint, so its commit keeps nothing until the outer one commits, and the outer rollback
// takes it back.
TEST(Connection, ATransactionInsideAnotherCommitsAndRollsBackWithIt) {
    TempDir dir;
    auto conn = open_db(dir.path());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE a (v INTEGER); CREATE TABLE b (v INTEGER)"));
    // Opens its own transaction, which inside the outer one becomes a savepoint. On the failing
    // path it returns without commit, so dropping the guard takes back only its own insert into b.
    auto inner_op = [](Connection& c, int v, bool fail) -> std::expected<void, std::string> {
        auto tx = Transaction::begin(c, TxMode::immediate);
        if (!tx) return std::unexpected(tx.error());
        auto st = Statement::prepare(c, "INSERT INTO b VALUES (?)");
        if (!st) return std::unexpected(st.error());
        st->bind(1, v);
        if (auto r = st->run(); !r) return r;
        if (fail) return std::unexpected(std::string("inner failed"));
        return tx->commit();
    };
    {
        auto outer = Transaction::begin(*conn, TxMode::immediate);
        ASSERT_TRUE(outer);
        EXPECT_FALSE(outer->nested());
        ASSERT_TRUE(conn->exec("INSERT INTO a VALUES (1)"));
        // The inner commit only releases the savepoint, so the outer transaction stays open, as
        // the next check confirms.
        ASSERT_TRUE(inner_op(*conn, 1, false));
        EXPECT_TRUE(conn->in_transaction());  // the inner commit did not end the outer one
        // An inner failure undoes only the inner work; the outer one decides about the rest.
        EXPECT_EQ(inner_op(*conn, 2, true).error(), "inner failed");
        // b holds only the row with value 1: the failed call's row with value 2 was undone with
        // its savepoint.
        EXPECT_EQ(count_rows(*conn, "b"), 1);
    }  // the outer transaction is dropped: everything goes
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_EQ(count_rows(*conn, "a"), 0);
    EXPECT_EQ(count_rows(*conn, "b"), 0);

    {
        // Deferred transactions nest the same way. The inner commit keeps nothing on its own; the
        // outer commit makes the row with value 3 stay.
        auto outer = Transaction::begin(*conn);
        ASSERT_TRUE(outer);
        auto nested = Transaction::begin(*conn);
        ASSERT_TRUE(nested);
        EXPECT_TRUE(nested->nested());
        ASSERT_TRUE(conn->exec("INSERT INTO b VALUES (3)"));
        ASSERT_TRUE(nested->commit());
        ASSERT_TRUE(outer->commit());
    }
    EXPECT_EQ(count_rows(*conn, "b"), 1);
}

TEST(Connection, SavepointUndoesOnlyItsOwnWork) {
    TempDir dir;
    auto conn = open_db(dir.path());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE t (v INTEGER)"));
    auto tx = Transaction::begin(*conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (1)"));
    {
        auto sp = Savepoint::begin(*conn);
        ASSERT_TRUE(sp);
        ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (2)"));
    }
    {
        auto sp = Savepoint::begin(*conn);
        ASSERT_TRUE(sp);
        ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (3)"));
        ASSERT_TRUE(sp->release());
    }
    ASSERT_TRUE(tx->commit());
    auto sum = query_int64(*conn, "SELECT SUM(v) FROM t");
    ASSERT_TRUE(sum);
    // 1 + 3 = 4: the first savepoint was dropped without release, which took back the 2, while the
    // released one kept the 3.
    EXPECT_EQ(*sum, 4);
}

// A value that cannot be bound is the statement's error; it is never stored as NULL.
TEST(Connection, AFailedBindIsAnErrorAndStoresNothing) {
    TempDir dir;
    auto conn = open_db(dir.path());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE t (a TEXT, b TEXT)"));
    // Limits texts on this connection to 100 bytes, so the 200-byte value cannot be bound.
    sqlite3_limit(conn->handle(), SQLITE_LIMIT_LENGTH, 100);
    auto ins = Statement::prepare(*conn, "INSERT INTO t (a, b) VALUES (?, ?)");
    ASSERT_TRUE(ins);

    struct Case {
        const char* name;
        std::function<void(Statement&)> bind;
        std::string error;
    };
    const Case cases[] = {
        {"text above the length limit", [](Statement& s) { s.bind_all("ok", std::string(200, 'x')); },
         "string or blob too big (parameter 2)"},
        {"position the statement lacks", [](Statement& s) { s.bind_all("a", "b", "c"); },
         "column index out of range (parameter 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.bind(*ins);
        // The bind failure is recorded on the statement with the parameter position; run then
        // reports that same text and executes nothing.
        EXPECT_EQ(ins->bind_error(), c.error);
        auto r = ins->run();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(count_rows(*conn, "t"), 0);
        // The statement is usable again once the failure has been answered.
        EXPECT_FALSE(ins->bind_error());
    }
    // A 300-byte text at position 1 exceeds the limit, so step reports the recorded failure just
    // as run does.
    ins->bind(1, std::string(300, 'y'));  // step() answers it too
    auto step = ins->step();
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error(), "string or blob too big (parameter 1)");
    // reset returns the statement to its start, and the fresh bindings then run and store one row.
    ins->reset();
    ins->bind_all("a", "b");
    ASSERT_TRUE(ins->run());
    EXPECT_EQ(count_rows(*conn, "t"), 1);
}

TEST(Connection, WithConnectionOpensForOneCallAndWordsAnOpenFailure) {
    TempDir dir;
    // with_connection returns the lambda's result as it is, here 42 from the query.
    auto n = with_connection(dir.path(), "open: {}", [](Connection& c) { return query_int64(c, "SELECT 41 + 1"); });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 42);
    auto missing = with_connection(dir.path() / "nope", "open: {}",
                                   [](Connection&) -> std::expected<int, std::string> { return 1; });
    ASSERT_FALSE(missing);
    // An open failure never reaches the lambda; its text fills the caller's template, giving
    // "open: unable to open database file".
    EXPECT_EQ(missing.error(), "open: unable to open database file");
}
