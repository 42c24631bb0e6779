/*
 * Tests three views of the result data: the export summary as serialized JSON, the detailed
 * attempt list and the history of result packages. A shared fixture seeds rows with NULL flags,
 * missing identifiers, unknown exams and students, non-JSON answers and one unfinished attempt, so
 * each test traces how such rows are counted, defaulted or ordered. The last test checks the error
 * text each reader returns when a table is gone.
 */
#include <gtest/gtest.h>

#include "attempts/tests/fixture.h"
#include "records/command_results.h"
#include "results/export_lists.h"

namespace tavrin::results {
namespace {

class ExportListsTest : public attempts::testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Exam 8 has only NULL texts, and exam 99 and student 14 have no rows at all; these drive
        // the fallbacks checked below. u7 has no completed_at.
        exec("INSERT INTO exams (id, title, subject_name, question_types) VALUES "
             "(7, 'Mathematics', 'Maths', 'mcq,essay'), (8, NULL, NULL, NULL)");
        exec("INSERT INTO students (id, first_name, last_name, roll_number, class_name) VALUES "
             "(12, 'Adaeze', 'Okonkwo', 'R-012', 'JSS1'), (13, 'Tunde', NULL, 'R-013', NULL)");
        // student, exam, number, uuid, answers, is_synced, is_exported, completed_at
        exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
             "attempt_uuid, answers, is_synced, is_exported, completed_at) VALUES "
             "(12, 7, 1, 'mcq', 's1', 'u1', '[]', 0, 0, '2025-03-01T10:00:00Z'),"
             "(13, 7, 1, 'mcq', 's2', 'u2', '[{\"a\":1},{\"b\":2},{\"c\":3}]', 1, 0, '2025-03-01T11:00:00Z'),"
             "(14, 7, 1, 'essay', 's3', NULL, '{\"a\":1}', 0, 1, '2025-03-01T12:00:00Z'),"
             "(12, 99, 1, 'mcq', 's4', 'u4', 'not json', 0, 0, '2025-03-01T09:00:00Z'),"
             "(13, 8, 1, 'mcq', 's5', 'u5', '[]', 0, 0, '2025-03-01T08:00:00Z'),"
             "(12, 7, 2, 'mcq', 's6', 'u6', '[1]', NULL, NULL, '2025-03-01T07:00:00Z'),"
             "(13, 7, 2, 'mcq', 's7', 'u7', '[]', 0, 0, NULL)");
    }
};

// With no attempts the summary still serializes every key, with zero counts, a null last_export_at
// and an empty breakdown.
TEST_F(ExportListsTest, EmptyDatabase) {
    exec("DELETE FROM exam_attempts");
    auto s = get_result_export_summary(dir());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(records::serialize_export_summary(*s),
              R"({"total_completed_attempts":0,"unsynced_attempts":0,"synced_attempts":0,)"
              R"("unique_students_count":0,"unique_exams_count":0,"last_export_at":null,)"
              R"("exams_breakdown":[],"exported_attempts":0})");
    auto list = get_detailed_export_attempts(dir());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    auto history = get_result_packages_history(dir());
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->empty());
}

// Trace: there are six completed rows, since u7 is left out. Synced is u2 only, exported is the
// essay row only, and unsynced is the other four, including u6 with NULL flags. Students 12, 13
// and 14 and exams 7, 8 and 99 give 3 and 3. Exam 7 holds u1, u2, the essay row and u6 (4), of
// which u1 and u6 are unsynced (2).
TEST_F(ExportListsTest, SummaryCountsEdgeRows) {
    auto s = get_result_export_summary(dir());
    ASSERT_TRUE(s) << s.error();
    // The running attempt counts nowhere; NULL flags count as ready, not as synced or exported;
    // the attempt of an unknown exam counts in the totals, the exam without title has no element.
    EXPECT_EQ(records::serialize_export_summary(*s),
              R"({"total_completed_attempts":6,"unsynced_attempts":4,"synced_attempts":1,)"
              R"("unique_students_count":3,"unique_exams_count":3,"last_export_at":null,)"
              R"("exams_breakdown":[{"exam_id":7,"exam_title":"Mathematics","total_attempts":4,)"
              R"("unsynced_attempts":2}],"exported_attempts":1})");
}

TEST_F(ExportListsTest, DetailedListWithDefaults) {
    auto list = get_detailed_export_attempts(dir());
    ASSERT_TRUE(list) << list.error();
    struct Row {
        const char* uuid; const char* name; const char* roll; const char* title;
        std::int64_t answers; bool synced; bool exported;
    };
    // Rows run by completed_at, descending from 12:00 to 07:00. A missing identifier becomes
    // att-<student>-<exam>. An unknown student becomes "Student #<id>" with roll "N/A", and an
    // unknown or untitled exam becomes "Exam #<id>". A NULL last name drops out of the name, and
    // only array answers are counted, so an object or non-JSON text counts 0.
    const Row expected[] = {
        {"att-14-7", "Student #14", "N/A", "Mathematics", 0, false, true},  // object answers
        {"u2", "Tunde", "R-013", "Mathematics", 3, true, false},
        {"u1", "Adaeze Okonkwo", "R-012", "Mathematics", 0, false, false},
        {"u4", "Adaeze Okonkwo", "R-012", "Exam #99", 0, false, false},     // text, not JSON
        {"u5", "Tunde", "R-013", "Exam #8", 0, false, false},               // NULL title
        {"u6", "Adaeze Okonkwo", "R-012", "Mathematics", 1, false, false},  // NULL flags
    };
    ASSERT_EQ(list->size(), std::size(expected));
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& got = (*list)[i];
        const auto& want = expected[i];
        SCOPED_TRACE(want.uuid);
        EXPECT_EQ(got.attempt_uuid, want.uuid);
        EXPECT_EQ(got.student_name, want.name);
        EXPECT_EQ(got.roll_number, want.roll);
        EXPECT_EQ(got.exam_title, want.title);
        EXPECT_EQ(got.answers_count, want.answers);
        EXPECT_EQ(got.is_synced, want.synced);
        EXPECT_EQ(got.is_exported, want.exported);
    }
    // Answers that do not parse keep their raw text. The unknown exam gives no subject_name but
    // still gives a question_types of "mcq".
    EXPECT_EQ((*list)[3].raw_answers, "not json");
    EXPECT_EQ((*list)[3].subject_name, std::nullopt);
    EXPECT_EQ((*list)[3].question_types, "mcq");
    EXPECT_EQ((*list)[2].class_name, "JSS1");
    EXPECT_EQ((*list)[0].class_name, std::nullopt);
    EXPECT_EQ((*list)[0].component_type, "essay");
    EXPECT_EQ((*list)[2].subject_name, "Maths");
}

// An empty-string attempt_uuid gets the same att-<student>-<exam> fallback as NULL.
TEST_F(ExportListsTest, AnEmptyIdentifierIsListedAsAMissingOne) {
    exec("DELETE FROM exam_attempts");
    exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
         "attempt_uuid, answers, is_synced, is_exported, completed_at) VALUES "
         "(12, 7, 1, 'mcq', 's1', '', '[]', 0, 0, 'c1')");
    auto list = get_detailed_export_attempts(dir());
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().attempt_uuid, "att-12-7");
}

// There are 51 packages, with created_at minutes 01 to 51 and export days clamped at 28. The
// minutes are zero-padded, so text order matches number order. The history lists the newest first
// and keeps 50: res-51 leads, res-2 ends and res-1 is dropped. The summary's last_export_at still
// finds res-1's 2026 stamp, the greatest of all.
TEST_F(ExportListsTest, HistoryKeepsTheFiftyNewestButTheLastExportSeesAll) {
    for (int i = 1; i <= 51; ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2025-03-%02dT10:00:00Z", i <= 28 ? i : 28);
        std::string created = "2025-04-01T10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00Z";
        // The oldest row has the greatest export time: the history drops it, the summary keeps it.
        std::string exported = i == 1 ? "2026-01-01T00:00:00Z" : stamp;
        exec("INSERT INTO cbt_result_packages (package_uuid, terminal_uuid, filename, file_path, file_size, "
             "package_checksum, attempts_count, students_count, exams_count, exported_at, created_at) VALUES "
             "('res-" + std::to_string(i) + "', 't', 'f', '/p', 1, 'c', 1, 1, 1, '" + exported + "', '" + created + "')");
    }
    auto history = get_result_packages_history(dir());
    ASSERT_TRUE(history) << history.error();
    ASSERT_EQ(history->size(), 50u);
    EXPECT_EQ(history->front().package_uuid, "res-51");
    EXPECT_EQ(history->back().package_uuid, "res-2");
    auto s = get_result_export_summary(dir());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->last_export_at, "2026-01-01T00:00:00Z");
}

// With exams dropped, each reader returns "DATABASE ERROR: ", then the name of the step whose
// statement failed to prepare, then the database's own message.
TEST_F(ExportListsTest, ABrokenDatabaseAnswersTheStepsText) {
    exec("DROP TABLE exams");
    auto s = get_result_export_summary(dir());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "DATABASE ERROR: prepare exams breakdown: no such table: exams");
    auto list = get_detailed_export_attempts(dir());
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "DATABASE ERROR: prepare detailed attempts: no such table: exams");
}

}  // namespace
}  // namespace tavrin::results
