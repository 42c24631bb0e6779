#include "db/connection.h"

#include <gtest/gtest.h>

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
        auto timeout = query_int64(*conn, "PRAGMA busy_timeout");
        ASSERT_TRUE(timeout);
        EXPECT_EQ(*timeout, 5000);
    }
}

TEST(Connection, OpenFailsWhenDirectoryIsMissingAndWordsTheError) {
    TempDir dir;
    auto missing = dir.path() / "nope";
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
    ins->bind_all(7, 2.5, std::string("x\0y", 3), std::optional<std::string>{});
    ASSERT_TRUE(ins->run());
    // Bindings are cleared after a run: an unbound row is all NULL.
    ASSERT_TRUE(ins->run());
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
    EXPECT_EQ(word("Failed to upsert exam: {}", bad.error()), "Failed to upsert exam: no such table: no_such_table");

    ASSERT_TRUE(conn->exec("CREATE TABLE u (id INTEGER PRIMARY KEY, n TEXT NOT NULL)"));
    auto ins = Statement::prepare(*conn, "INSERT INTO u (id, n) VALUES (?, ?)");
    ASSERT_TRUE(ins);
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
    ASSERT_TRUE(conn->exec("CREATE TABLE p (id INTEGER PRIMARY KEY);"
                           "CREATE TABLE c (p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"
                           "PRAGMA foreign_keys = ON;"));
    auto tx = Transaction::begin(*conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn->exec("INSERT INTO c VALUES (42)"));
    auto r = tx->commit();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_EQ(*query_int64(*conn, "SELECT COUNT(*) FROM c"), 0);
}
