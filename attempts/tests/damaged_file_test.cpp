// A database file damaged in the middle of a table: every list that reads through the damage
// answers an error instead of the rows it managed to read before it, and the reconciliation
// adds nothing, so the page never takes a shortened list for the whole one.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "attempts/batches.h"
#include "attempts/store.h"
#include "attempts/sync_queue.h"
#include "attempts/tests/fixture.h"

namespace tavrin::attempts {
namespace {

using testing::StoreTest;

constexpr int kRows = 400;  // about 1.6 KB each: well over a hundred pages per table

class DamagedFile : public StoreTest {
protected:
    void fill() {
        const std::string n = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(kRows) + ") ";
        exec(n + "INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
                 "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "
                 "attempted_close, is_exported, attempt_uuid, terminal_uuid) "
                 "SELECT i, 7, 1, 'mcq', '2025-03-01T09:00:00Z', '2025-03-01T10:00:00Z', "
                 "'[\"' || hex(zeroblob(800)) || '\"]', 0, 0, 0, 0, 0, 0, 'att-a-' || i, 't' FROM n");
        exec(n + "INSERT INTO cbt_sync_queue (attempt_uuid, student_id, exam_id, terminal_uuid, payload_json, "
                 "status, retry_count, created_at) "
                 "SELECT 'att-q-' || i, i, 7, 't', hex(zeroblob(800)), 'pending', 0, '2025-03-01T10:00:00Z' FROM n");
        exec(n + "INSERT INTO cbt_sync_batches (batch_uuid, terminal_uuid, direction, started_at, "
                 "response_summary_json) SELECT 'b-' || i, 't', 'bidirectional', '2025-03-01T10:00:00Z', "
                 "hex(zeroblob(800)) FROM n");
        // Everything into the main file, so that damaging it is damaging the tables.
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    // Overwrites one leaf page from the middle of `table` with bytes no page can hold.
    void damage(const std::string& table) {
        const std::int64_t page_size = count("PRAGMA page_size");
        const std::int64_t leaves = count("SELECT COUNT(*) FROM dbstat WHERE name = '" + table +
                                          "' AND pagetype = 'leaf'");
        ASSERT_GT(leaves, 20) << table;
        const std::int64_t page = count("SELECT pageno FROM dbstat WHERE name = '" + table +
                                        "' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET " +
                                        std::to_string(leaves / 2));
        std::fstream f(dir() / "tavrin_cbt.db", std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(f) << "cannot open the database file";
        f.seekp((page - 1) * page_size);
        const std::string junk(static_cast<std::size_t>(page_size), '\xFF');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        ASSERT_TRUE(f.good());
    }
};

TEST_F(DamagedFile, ListsFailInsteadOfAnsweringTheRowsBeforeTheDamage) {
    fill();
    // Whole before the damage.
    auto attempts = get_attempts(dir());
    ASSERT_TRUE(attempts) << attempts.error();
    EXPECT_EQ(attempts->size(), static_cast<std::size_t>(kRows));
    auto pending = get_pending_sync_queue(dir(), -1);
    ASSERT_TRUE(pending) << pending.error();
    EXPECT_EQ(pending->size(), static_cast<std::size_t>(kRows));
    auto batches = get_sync_batches(dir(), -1);
    ASSERT_TRUE(batches) << batches.error();
    EXPECT_EQ(batches->size(), static_cast<std::size_t>(kRows));

    for (const char* table : {"exam_attempts", "cbt_sync_queue", "cbt_sync_batches"}) damage(table);

    auto broken_attempts = get_attempts(dir());
    EXPECT_FALSE(broken_attempts) << "answered " << broken_attempts->size() << " attempts";
    auto broken_pending = get_pending_sync_queue(dir(), -1);
    EXPECT_FALSE(broken_pending) << "answered " << broken_pending->size() << " pending items";
    auto broken_all = get_all_sync_queue(dir(), -1);
    EXPECT_FALSE(broken_all) << "answered " << broken_all->size() << " items";
    auto broken_batches = get_sync_batches(dir(), -1);
    EXPECT_FALSE(broken_batches) << "answered " << broken_batches->size() << " batches";
    auto added = populate_sync_queue(dir());
    EXPECT_FALSE(added) << "reconciliation answered " << *added;
}

}  // namespace
}  // namespace tavrin::attempts
