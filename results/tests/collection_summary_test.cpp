/*
 * Tests the minimal collection summary read from a data directory. Empty tables give zero counts
 * and no list. A mixed set of attempts gives specific counts and a list with the newest first. A
 * missing attempts table gives a prepare error.
 */
#include <gtest/gtest.h>

#include "results/collection_summary.h"
#include "attempts/tests/fixture.h"

namespace tavrin::results {
namespace {

using DataDirTest = attempts::testing::StoreTest;
using CollectionSummaryTest = DataDirTest;

// A fresh store with no attempts still succeeds: every count is zero rather than an error.
TEST_F(CollectionSummaryTest, EmptyTerminal) {
    auto s = get_minimal_collection_summary(dir());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->total_completed, 0);
    EXPECT_EQ(s->ready_for_export, 0);
    EXPECT_EQ(s->already_exported, 0);
    EXPECT_EQ(s->pending_sync, 0);
    EXPECT_TRUE(s->attempts.empty());
}

TEST_F(CollectionSummaryTest, CountsAndListOnMixedAttempts) {
    exec("INSERT INTO exams (id, title) VALUES (1, 'Mathematics'), (2, NULL);"
         "INSERT INTO students (id, first_name, class_name) VALUES (10, 'Ada', 'JSS 1A'), (11, 'Ben', NULL);"
         // columns: student, exam, number, component, completed, uuid, synced, exported
         "INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, completed_at,"
         " attempt_uuid, is_synced, is_exported) VALUES"
         " (10, 1, 1, 'mcq', 's', '2025-03-01T10:00:00Z', 'a-ready', 0, 0),"
         " (10, 1, 1, 'essay', 's', '2025-03-01T11:00:00Z', 'a-uploaded', 1, 0),"
         " (10, 1, 2, 'mcq', 's', '2025-03-01T12:00:00Z', 'a-exported', 0, 1),"
         " (99, 1, 1, 'mcq', 's', '2025-03-01T13:00:00Z', 'a-no-student', NULL, NULL),"
         " (11, 77, 1, 'mcq', 's', '2025-03-01T14:00:00Z', NULL, 0, 0),"
         " (11, 2, 1, 'mcq', 's', '2025-03-01T15:00:00Z', 'a-null-title', 0, 0),"
         " (10, 1, 3, 'mcq', 's', NULL, 'a-running', 0, 0),"
         " (10, 1, 4, 'mcq', 's', '2025-03-01T08:00:00Z', 'a-uploading', 0, 0);"
         // An upload run holds this one: the export would leave it out.
         "INSERT INTO cbt_sync_queue (attempt_uuid, student_id, exam_id, terminal_uuid, payload_json, status,"
         " created_at) VALUES ('a-uploading', 10, 1, 't', '{}', 'processing', 'x'),"
         " ('a-ready', 10, 1, 't', '{}', 'pending', 'x');");
    auto s = get_minimal_collection_summary(dir());
    ASSERT_TRUE(s) << s.error();
    // Seven of the eight rows have completed_at. 'a-running' has none and appears in no count and
    // not in the list.
    EXPECT_EQ(s->total_completed, 7);
    // Neither the uploaded one nor the one an upload run holds is ready: the export would
    // take neither.
    EXPECT_EQ(s->ready_for_export, 4);
    EXPECT_EQ(s->already_exported, 1);
    // Pending sync is the seven completed rows minus the one with is_synced = 1. So the exported
    // row, the row an upload run holds and the row with NULL flags all count here.
    EXPECT_EQ(s->pending_sync, 6);

    ASSERT_EQ(s->attempts.size(), 7u);
    struct Row {
        const char* uuid;
        const char* title;
        const char* class_name;  // nullptr: none
        bool exported, synced;
    };
    // Rows come newest completed_at first (15:00 down to 08:00). A NULL attempt_uuid is listed as
    // "unknown-attempt". An exam with a NULL title or no row (77) is listed as "Examination". A
    // student with a NULL class or no row (99) has no class_name, and NULL flags read as false.
    const Row expected[] = {
        {"a-null-title", "Examination", nullptr, false, false},
        {"unknown-attempt", "Examination", nullptr, false, false},
        {"a-no-student", "Mathematics", nullptr, false, false},
        {"a-exported", "Mathematics", "JSS 1A", true, false},
        {"a-uploaded", "Mathematics", "JSS 1A", false, true},
        {"a-ready", "Mathematics", "JSS 1A", false, false},
        {"a-uploading", "Mathematics", "JSS 1A", false, false},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& a = s->attempts[i];
        const auto& e = expected[i];
        EXPECT_EQ(a.attempt_uuid, e.uuid) << i;
        EXPECT_EQ(a.exam_title, e.title) << i;
        EXPECT_EQ(a.class_name.has_value(), e.class_name != nullptr) << i;
        if (e.class_name && a.class_name) {
            EXPECT_EQ(*a.class_name, e.class_name) << i;
        }
        EXPECT_EQ(a.is_exported, e.exported) << i;
        EXPECT_EQ(a.is_synced, e.synced) << i;
    }
}

TEST_F(CollectionSummaryTest, MissingTableIsAnError) {
    exec("DROP TABLE exam_attempts");
    auto s = get_minimal_collection_summary(dir());
    ASSERT_FALSE(s);
    // rfind starting at 0 can only match at position 0, so this asserts the error begins with that
    // prefix. The database message after it is left unpinned.
    EXPECT_EQ(s.error().rfind("DATABASE ERROR prepare collection attempts: ", 0), 0u) << s.error();
}

}  // namespace
}  // namespace tavrin::results
