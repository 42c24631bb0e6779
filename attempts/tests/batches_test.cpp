/*
 * Tests the sync batch records and the queue statistics on a fresh data directory from the
 * StoreTest fixture. A batch is first recorded as started with status in_progress and no
 * completion time. Finishing it later adds the counts, flags and texts the run reported, and the
 * list returns batches newest first. The statistics count queue items by status, but a pending
 * item whose own attempt is already uploaded is not counted as pending.
 */
#include <gtest/gtest.h>

#include "attempts/batches.h"
#include "attempts/store.h"
#include "attempts/sync_queue.h"
#include "attempts/tests/fixture.h"

namespace tavrin::attempts {
namespace {

using testing::completed_attempt;
using testing::StoreTest;

class Batches : public StoreTest {};

TEST_F(Batches, StartFinishAndList) {
    auto b = record_sync_batch_start(dir(), "batch-1", "term-1", "bidirectional", 0);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->status, "in_progress");
    EXPECT_EQ(b->items_count, 0);
    EXPECT_EQ(b->completed_at, std::nullopt);
    EXPECT_EQ(b->started_at, value("SELECT started_at FROM cbt_sync_batches"));
    // There is only one batch row here, so reading its id through count() must equal the id the
    // start call returned.
    EXPECT_EQ(b->id, count("SELECT id FROM cbt_sync_batches"));

    // Starting the same batch identifier again is refused by the insert and reported with the
    // fixed prefix. Its items count of 3 is never stored.
    auto again = record_sync_batch_start(dir(), "batch-1", "term-1", "bidirectional", 3);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("DATABASE ERROR: Failed to insert sync batch: ")) << again.error();

    auto b2 = record_sync_batch_start(dir(), "batch-2", "term-1", "bidirectional", 7);
    ASSERT_TRUE(b2);
    // Finishing keeps the items count from the start (7) and stores the counts 5, 1 and 1, both
    // flags, the error text and the summary JSON. It also sets completed_at.
    auto r = record_sync_batch_finish(dir(), "batch-2", "partial", 5, 1, 1, true, false,
                                      std::string("1 failed"), std::string("{\"ok\":5}"));
    ASSERT_TRUE(r) << r.error();
    r = record_sync_batch_finish(dir(), "batch-none", "completed", 0, 0, 0, false, false,
                                 std::nullopt, std::nullopt);
    EXPECT_TRUE(r) << "an unknown batch changes nothing and is no error";

    auto list = get_sync_batches(dir(), -1);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    const auto& fin = (*list)[0];  // newest first
    EXPECT_EQ(fin.batch_uuid, "batch-2");
    EXPECT_EQ(fin.status, "partial");
    EXPECT_EQ(fin.items_count, 7);
    EXPECT_EQ(fin.items_accepted, 5);
    EXPECT_EQ(fin.items_already_processed, 1);
    EXPECT_EQ(fin.items_failed, 1);
    EXPECT_TRUE(fin.deployment_checked);
    EXPECT_FALSE(fin.deployment_updated);
    EXPECT_TRUE(fin.completed_at.has_value());
    EXPECT_EQ(fin.error_message, "1 failed");
    EXPECT_EQ(fin.response_summary_json, "{\"ok\":5}");
    // Joining the two flag columns gives "10", which shows the flags are stored as 1 and 0.
    EXPECT_EQ(value("SELECT deployment_checked || deployment_updated FROM cbt_sync_batches WHERE batch_uuid = 'batch-2'"), "10");
    EXPECT_EQ((*list)[1].status, "in_progress");

    // The trigger aborts every update of the batch table, so finishing any batch now fails with
    // the trigger's message after the fixed prefix.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON cbt_sync_batches BEGIN SELECT RAISE(ABORT, 'batch locked'); END");
    r = record_sync_batch_finish(dir(), "batch-1", "failed", 0, 0, 0, false, false, std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "DATABASE ERROR: Failed to update sync batch: batch locked");

    // A limit of 0 gives no rows and a limit of 1 gives only the newest batch; the earlier -1 gave
    // all of them.
    auto none = get_sync_batches(dir(), 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto one = get_sync_batches(dir(), 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
}

TEST_F(Batches, StatisticsCountUnsettledItemsByStatus) {
    auto s = get_sync_stats(dir());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->pending_count + s->processing_count + s->completed_count + s->failed_count + s->total_count, 0);
    EXPECT_EQ(s->last_synced_at, std::nullopt);

    // One item per status, plus an exported one and one whose attempt was uploaded meanwhile.
    const char* statuses[] = {"pending", "processing", "completed", "failed", "exported", "pending", "odd"};
    // Each save of a completed attempt adds a 'pending' item. The UPDATE then gives att-0 to att-6
    // one status each, including 'exported' and the unknown status 'odd'.
    for (int i = 0; i < 7; ++i) {
        auto a = completed_attempt(10 + i, 7, 1);
        a.attempt_uuid = "att-" + std::to_string(i);
        ASSERT_TRUE(save_attempt(dir(), a));
        exec("UPDATE cbt_sync_queue SET status = '" + std::string(statuses[i]) + "' WHERE attempt_uuid = 'att-" +
             std::to_string(i) + "'");
    }
    // att-5 stays 'pending', but its attempt is now uploaded, so it drops out of the pending
    // count.
    exec("UPDATE exam_attempts SET is_synced = 1 WHERE attempt_uuid = 'att-5'");
    // A second item of the same candidate and exam stays counted: it is settled by its own attempt.
    auto retake = completed_attempt(10, 7, 2, "mcq", "2025-03-02T09:00:00Z");
    retake.attempt_uuid = "att-retake";
    ASSERT_TRUE(save_attempt(dir(), retake));
    // att-0's own attempt is uploaded and its item completed with a synced_at. The retake from the
    // same candidate and exam keeps its own pending item.
    exec("UPDATE exam_attempts SET is_synced = 1 WHERE attempt_uuid = 'att-0'");
    exec("UPDATE cbt_sync_queue SET status = 'completed', synced_at = '2025-03-01T11:00:00Z' WHERE attempt_uuid = 'att-0'");
    // att-6 has the status 'odd', so its synced_at must not count as the last upload time.
    exec("UPDATE cbt_sync_queue SET synced_at = '2025-03-01T12:00:00Z' WHERE attempt_uuid = 'att-6'");

    s = get_sync_stats(dir());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->pending_count, 1);  // att-retake; att-5's attempt went out
    EXPECT_EQ(s->processing_count, 1);
    EXPECT_EQ(s->completed_count, 2);  // att-0, att-2
    EXPECT_EQ(s->failed_count, 1);
    // The total of 8 is every item: the seven above plus the retake.
    EXPECT_EQ(s->total_count, 8);
    // Only completed items give the last upload time; att-2 has none.
    EXPECT_EQ(s->last_synced_at, "2025-03-01T11:00:00Z");
}

}  // namespace
}  // namespace tavrin::attempts
