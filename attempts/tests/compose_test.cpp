// The attempt stores on an open connection: inside another store's transaction, with a value
// the connection cannot bind, and with a terminal identity that cannot be read.
#include <gtest/gtest.h>

#include "attempts/batches.h"
#include "attempts/store.h"
#include "attempts/sync_queue.h"
#include "attempts/tests/fixture.h"
#include "db/connection.h"
#include "db/terminal_store.h"
#include "records/json.h"

namespace tavrin::attempts {
namespace {

using testing::completed_attempt;
using testing::StoreTest;

class ComposedStores : public StoreTest {
protected:
    db::Connection open() {
        auto conn = db::open_db(dir());
        EXPECT_TRUE(conn) << conn.error();
        return std::move(*conn);
    }
    std::int64_t attempts() { return count("SELECT COUNT(*) FROM exam_attempts"); }
    std::int64_t items() { return count("SELECT COUNT(*) FROM cbt_sync_queue"); }
    std::int64_t terminals() { return count("SELECT COUNT(*) FROM cbt_terminal"); }
};

// A terminal registration and an attempt save share the caller's transaction: dropped
// together, kept together.
TEST_F(ComposedStores, AStoreOperationInsideAnotherStoresTransactionRollsBackWithIt) {
    auto conn = open();
    {
        auto outer = db::Transaction::begin(conn, db::TxMode::immediate);
        ASSERT_TRUE(outer);
        ASSERT_TRUE(db::register_terminal(conn, "T-1", "Lab 1", std::nullopt));
        auto saved = save_attempt(conn, completed_attempt(12, 7, 1));
        ASSERT_TRUE(saved) << saved.error();
        ASSERT_TRUE(record_sync_batch_start(conn, "B-1", "T-1", "upload", 1));
        EXPECT_TRUE(conn.in_transaction());  // the inner commits only released savepoints
        EXPECT_EQ(attempts(), 0);            // nothing is visible outside yet
    }
    EXPECT_EQ(attempts(), 0);
    EXPECT_EQ(items(), 0);
    EXPECT_EQ(terminals(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_sync_batches"), 0);

    {
        auto outer = db::Transaction::begin(conn, db::TxMode::immediate);
        ASSERT_TRUE(outer);
        ASSERT_TRUE(db::register_terminal(conn, "T-1", "Lab 1", std::nullopt));
        ASSERT_TRUE(save_attempt(conn, completed_attempt(12, 7, 1)));
        ASSERT_TRUE(outer->commit());
    }
    EXPECT_EQ(attempts(), 1);
    EXPECT_EQ(items(), 1);
    // The attempt took the identity registered in the same transaction.
    EXPECT_EQ(value("SELECT terminal_uuid FROM exam_attempts"), "T-1");
}

// A refused save inside a caller's transaction undoes only its own part.
TEST_F(ComposedStores, ARefusedSaveLeavesTheCallersWorkToTheCaller) {
    ASSERT_TRUE(save_attempt(dir(), completed_attempt(12, 7, 1)));
    auto conn = open();
    auto outer = db::Transaction::begin(conn, db::TxMode::immediate);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(db::register_terminal(conn, "T-9", "Lab 9", std::nullopt));
    auto reopened = completed_attempt(12, 7, 1);
    reopened.completed_at.reset();
    auto r = save_attempt(conn, reopened);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("CONFLICT: ")) << r.error();
    ASSERT_TRUE(outer->commit());
    EXPECT_EQ(terminals(), 1);
    EXPECT_EQ(value("SELECT completed_at IS NOT NULL FROM exam_attempts"), "1");
}

// A value longer than the connection allows is the save's error; no row and no queue item
// carry a NULL in its place.
TEST_F(ComposedStores, AnAnswerThatCannotBeBoundIsAnErrorAndNothingIsStored) {
    auto conn = open();
    sqlite3_limit(conn.handle(), SQLITE_LIMIT_LENGTH, 4096);
    auto a = completed_attempt(12, 7, 1);
    a.answers = json::Value(json::Array{json::Value(std::string(8000, 'x'))});
    ::testing::internal::CaptureStderr();
    auto r = save_attempt(conn, a);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "DATABASE ERROR: Save attempt failed: string or blob too big (parameter 7)");
    EXPECT_NE(err.find(r.error()), std::string::npos);
    EXPECT_EQ(attempts(), 0);
    EXPECT_EQ(items(), 0);

    // The same through the queue: an error text too long to bind fails the update, and the
    // item keeps what it had.
    ASSERT_TRUE(save_attempt(dir(), completed_attempt(12, 7, 2)));
    const std::string uuid = value("SELECT attempt_uuid FROM cbt_sync_queue");
    auto u = update_sync_queue_item(conn, uuid, "failed", std::nullopt, std::string(5000, 'e'));
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error(), "DATABASE ERROR: update queue failed: string or blob too big (parameter 1)");
    EXPECT_EQ(value("SELECT status || '/' || retry_count || '/' || COALESCE(last_error, 'NULL') FROM cbt_sync_queue"),
              "pending/0/NULL");
}

// An identity that cannot be read keeps the documented fall-backs, and says so on standard
// error.
TEST_F(ComposedStores, AnUnreadableIdentityFallsBackAndIsReported) {
    exec("DROP TABLE cbt_terminal");
    auto conn = open();
    ::testing::internal::CaptureStderr();
    auto saved = save_attempt(conn, completed_attempt(12, 7, 1));
    const std::string save_err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(value("SELECT attempt_uuid FROM exam_attempts").starts_with("att-term-12-7-"))
        << value("SELECT attempt_uuid FROM exam_attempts");
    EXPECT_NE(save_err.find("Save attempt: terminal identity could not be read: "), std::string::npos) << save_err;

    exec("UPDATE exam_attempts SET attempt_uuid = NULL, terminal_uuid = NULL; DELETE FROM cbt_sync_queue;");
    ::testing::internal::CaptureStderr();
    auto added = populate_sync_queue(conn);
    const std::string queue_err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added, 1);
    EXPECT_EQ(value("SELECT terminal_uuid FROM cbt_sync_queue"), "unknown-terminal");
    EXPECT_NE(queue_err.find("Sync queue reconciliation: terminal identity could not be read: "), std::string::npos)
        << queue_err;
}

}  // namespace
}  // namespace tavrin::attempts
