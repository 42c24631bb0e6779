// The thirteen attempt and upload-queue commands through the program's loopback host, as the
// page calls them: status and body of every answer, the failure texts included.
#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "records/json.h"
#include "records/utf8.h"
#include "tests/kill/serve_process.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::testing;

class AttemptLoopback : public ServedTest {
protected:
    // 200 and the value, as JSON text.
    std::string ok(const std::string& command, const std::string& args = "{}") {
        auto a = invoke(server, command, args);
        EXPECT_TRUE(a.ok()) << command << ": " << a.body;
        return a.body;
    }
    // The answer of a rejection (200, marked rejected) and the error text.
    std::string refused(const std::string& command, const std::string& args = "{}") {
        auto a = invoke(server, command, args);
        EXPECT_TRUE(a.status == 200 && a.rejected) << command << ": " << a.body;
        auto text = tavrin::json::parse(a.body);
        return text && text->is_string() ? text->as_string() : "<" + a.body + ">";
    }
    // Runs one statement on the program's database beside it; the first column of its first
    // row as text ("" for none or another kind), or the error in angle brackets.
    std::string sql(const std::string& statement) {
        auto conn = tavrin::db::open_db(home / "data" / "com.tavrin.cbtclient");
        if (!conn) return "<" + conn.error() + ">";
        auto st = tavrin::db::Statement::prepare(*conn, statement);
        if (!st) return "<" + st.error() + ">";
        auto row = st->step();
        if (!row) return "<" + row.error() + ">";
        return *row && st->type(0) == SQLITE_TEXT ? std::string(st->text_view(0)) : "";
    }
};

const char* kAttempt =
    R"({"student_id":12,"exam_id":7,"started_at":"2025-03-01T09:15:00.000Z","completed_at":null,)"
    R"("answers":[{"question_id":1,"selected":"B"}],"is_synced":false,"tab_switch_count":0,)"
    R"("inactive_time":0,"attempted_navigation":false,"attempted_close":false,"attempt_number":1,)"
    R"("component_type":"mcq","attempt_uuid":"att-lb-1","type":"mcq"})";

TEST_F(AttemptLoopback, EveryCommandAnswersThroughTheHost) {
    EXPECT_EQ(ok("db_get_attempts"), "\"[]\"");
    EXPECT_EQ(ok("db_check_active_exam"), "false");
    EXPECT_EQ(ok("db_save_attempt", "{\"attemptJson\":" + json_quoted(kAttempt) + "}"), "null");
    EXPECT_EQ(ok("db_check_active_exam"), "true");

    std::string completed = kAttempt;
    completed.replace(completed.find("\"completed_at\":null"), 19, "\"completed_at\":\"2025-03-01T10:00:00.000Z\"");
    EXPECT_EQ(ok("db_save_attempt", "{\"attemptJson\":" + json_quoted(completed) + "}"), "null");
    EXPECT_EQ(ok("db_check_active_exam"), "false");

    auto list = tavrin::json::parse(ok("db_get_attempts"));
    ASSERT_TRUE(list && list->is_string());
    EXPECT_NE(list->as_string().find("\"attempt_uuid\":\"att-lb-1\""), std::string::npos);

    EXPECT_EQ(ok("db_populate_sync_queue"), "0");
    auto pending = ok("db_get_pending_sync_queue");
    EXPECT_TRUE(pending.starts_with("[{\"id\":1,\"attempt_uuid\":\"att-lb-1\",\"student_id\":12,\"exam_id\":7,"))
        << pending;
    EXPECT_EQ(ok("db_update_sync_queue_item", R"({"attemptUuid":"att-lb-1","status":"processing","batchUuid":"b-1"})"),
              "null");
    auto batch = ok("db_record_sync_batch_start",
                    R"({"batchUuid":"b-1","terminalUuid":"t-1","direction":"bidirectional","itemsCount":1})");
    EXPECT_TRUE(batch.starts_with("{\"id\":1,\"batch_uuid\":\"b-1\",\"terminal_uuid\":\"t-1\",\"direction\":"
                                  "\"bidirectional\",\"status\":\"in_progress\",\"items_count\":1,"))
        << batch;
    EXPECT_EQ(ok("db_update_sync_queue_item", R"({"attemptUuid":"att-lb-1","status":"failed","errorMessage":"HTTP 503"})"),
              "null");
    EXPECT_EQ(ok("db_reset_failed_sync_queue"), "1");
    EXPECT_EQ(ok("db_update_sync_queue_item", R"({"attemptUuid":"att-lb-1","status":"completed","batchUuid":"b-1"})"),
              "null");
    EXPECT_EQ(ok("db_mark_attempt_synced", R"({"studentId":12,"examId":7,"attemptNumber":1,"attemptUuid":"att-lb-1"})"),
              "null");
    EXPECT_EQ(ok("db_record_sync_batch_finish",
                 R"({"batchUuid":"b-1","status":"completed","itemsAccepted":1,"itemsAlreadyProcessed":0,)"
                 R"("itemsFailed":0,"deploymentChecked":false,"deploymentUpdated":false,"responseSummaryJson":"{}"})"),
              "null");
    auto stats = ok("db_get_sync_stats");
    EXPECT_TRUE(stats.starts_with("{\"pending_count\":0,\"processing_count\":0,\"completed_count\":1,"
                                  "\"failed_count\":0,\"total_count\":1,\"last_synced_at\":\""))
        << stats;
    auto all = ok("db_get_all_sync_queue", R"({"limit":10})");
    EXPECT_NE(all.find("\"status\":\"completed\",\"retry_count\":1,\"last_error\":null,"), std::string::npos) << all;
    auto batches = ok("db_get_sync_batches", R"({"limit":20})");
    EXPECT_NE(batches.find("\"status\":\"completed\""), std::string::npos) << batches;
    EXPECT_NE(batches.find("\"response_summary_json\":\"{}\"}]"), std::string::npos) << batches;

    // Refusals come back as the plain text.
    EXPECT_EQ(refused("db_save_attempt", R"({"attemptJson":"[]"})"),
              "DATABASE ERROR: Failed to parse attempt JSON: invalid length 0, expected struct LocalAttempt with 19 elements at line 1 column 2");
    EXPECT_EQ(refused("db_mark_attempt_synced", R"({"studentId":12,"examId":7,"attemptNumber":9})"),
              "CONFLICT: Could not mark attempt synced; attempt may already be exported or missing.");
    EXPECT_TRUE(refused("db_record_sync_batch_start",
                        R"({"batchUuid":"b-1","terminalUuid":"t-1","direction":"bidirectional","itemsCount":0})")
                    .starts_with("DATABASE ERROR: Failed to insert sync batch: "));
    EXPECT_TRUE(refused("db_update_sync_queue_item", R"({"attemptUuid":"att-lb-1"})")
                    .starts_with("invalid args `status` for command `db_update_sync_queue_item`: "));
}

// A completed attempt whose stored answers were cut inside a character (and a queue item as an
// earlier version wrote it): every answer of the host is UTF-8, the listed text comes back
// with a verdict and is taken as the same answers, and the stored bytes stay as they were.
TEST_F(AttemptLoopback, AnswersCutInsideACharacterAreAnsweredAsUtf8AndKeptByAVerdict) {
    std::string completed = kAttempt;
    completed.replace(completed.find("\"completed_at\":null"), 19, "\"completed_at\":\"2025-03-01T10:00:00.000Z\"");
    ASSERT_EQ(ok("db_save_attempt", "{\"attemptJson\":" + json_quoted(completed) + "}"), "null");
    const std::string cut_hex = "5B7B227175657374696F6E5F6964223A312C2277726974" "74656E5F74657874223A22636166C3";
    // [{"question_id":1,"written_text":"caf and the first byte of an e with acute accent.
    sql("UPDATE exam_attempts SET answers = CAST(X'" + cut_hex + "' AS TEXT)");
    ASSERT_EQ(sql("SELECT hex(answers) FROM exam_attempts"), cut_hex);

    const std::string body = ok("db_get_attempts");
    ASSERT_TRUE(tavrin::records::utf8::is_valid(body));
    auto text = tavrin::json::parse(body);
    ASSERT_TRUE(text && text->is_string()) << body;
    auto list = tavrin::json::parse(text->as_string());
    ASSERT_TRUE(list && list->is_array() && list->as_array().size() == 1) << text->as_string();
    auto listed = list->as_array().front();
    EXPECT_EQ(*listed.find("answers"), tavrin::json::Value(std::string("[{\"question_id\":1,\"written_text\":\"caf\xEF\xBF\xBD")));

    // The grading screen saves a verdict with the record as it was listed.
    auto verdict = listed.as_object();
    verdict["cheat_status"] = tavrin::json::Value("flagged_cheating");
    verdict["admin_notes"] = tavrin::json::Value("Phone out during the exam.");
    EXPECT_EQ(ok("db_save_attempt", "{\"attemptJson\":" + json_quoted(tavrin::json::to_string(tavrin::json::Value(verdict))) + "}"),
              "null");
    EXPECT_EQ(sql("SELECT hex(answers) FROM exam_attempts"), cut_hex);
    EXPECT_EQ(sql("SELECT cheat_status || '|' || admin_notes FROM exam_attempts"), "flagged_cheating|Phone out during the exam.");
    // Answers that really differ are still refused.
    verdict["answers"] = tavrin::json::Value(std::string("[{\"question_id\":1,\"written_text\":\"caf\xC3\xA9\"}]"));
    EXPECT_TRUE(refused("db_save_attempt", "{\"attemptJson\":" + json_quoted(tavrin::json::to_string(tavrin::json::Value(verdict))) + "}")
                    .starts_with("CONFLICT: Attempt #1 for student 12 on exam 7 (mcq) is already completed"));
    EXPECT_EQ(sql("SELECT hex(answers) FROM exam_attempts"), cut_hex);

    // The queue item is listed, as UTF-8.
    sql("UPDATE cbt_sync_queue SET payload_json = replace(payload_json, 'caf', 'caf' || CAST(X'C3' AS TEXT))");
    const std::string pending = ok("db_get_pending_sync_queue");
    EXPECT_TRUE(tavrin::records::utf8::is_valid(pending));
    EXPECT_TRUE(pending.starts_with("[{\"id\":1,\"attempt_uuid\":\"att-lb-1\",")) << pending;
    EXPECT_NE(pending.find("caf\xEF\xBF\xBD"), std::string::npos) << pending;
}

// A damaged row through the host: an identifier, a verdict and notes with bytes that are not
// UTF-8. The list answers UTF-8, a grading save with the listed record keeps the verdict and
// notes as stored and gives the attempt an identifier, its queue item is listed, and the export
// takes every result instead of failing on that row.
TEST_F(AttemptLoopback, ARowWithTextsThatAreNotUtf8IsListedSavedQueuedAndExported) {
    ok("initialize_terminal", R"({"terminalUuid":"a1b2c3d4-0000-4000-8000-000000000001","terminalLabel":"Lab 1"})");
    sql("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, completed_at, "
        "answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, attempted_close, is_exported, "
        "attempt_uuid, cheat_status, admin_notes) VALUES "
        "(12, 9, 1, 'essay', '2025-03-01T09:00:00Z', '2025-03-01T09:30:00Z', '[]', 0, 0, 0, 0, 0, 0, 'att-good', "
        "'cleared', NULL), "
        "(13, 9, 1, 'essay', '2025-03-01T09:00:00Z', '2025-03-01T09:30:00Z', '[]', 0, 0, 0, 0, 0, 0, "
        "CAST(X'6174742DFF' AS TEXT), CAST(X'666C61676765645FFF' AS TEXT), CAST(X'50686F6E6520636166C3' AS TEXT))");

    const std::string body = ok("db_get_attempts");
    ASSERT_TRUE(tavrin::records::utf8::is_valid(body));
    auto list = tavrin::json::parse(tavrin::json::parse(body)->as_string());
    ASSERT_TRUE(list && list->is_array() && list->as_array().size() == 2) << body;
    auto damaged = list->as_array()[1].as_object();
    EXPECT_EQ(damaged["admin_notes"], tavrin::json::Value("Phone caf\xEF\xBF\xBD"));
    EXPECT_EQ(damaged["cheat_status"], tavrin::json::Value("flagged_\xEF\xBF\xBD"));
    EXPECT_TRUE(damaged["attempt_uuid"].is_null());

    // A hand mark, saved with the record as listed.
    damaged["answers"] = *tavrin::json::parse(R"([{"question_id":1,"written_text":"x","score":3}])");
    EXPECT_EQ(ok("db_save_attempt", "{\"attemptJson\":" + json_quoted(tavrin::json::to_string(tavrin::json::Value(damaged))) + "}"),
              "null");
    EXPECT_EQ(sql("SELECT hex(cheat_status) || '|' || hex(admin_notes) FROM exam_attempts WHERE student_id = 13"),
              "666C61676765645FFF|50686F6E6520636166C3");
    const std::string given = sql("SELECT attempt_uuid FROM exam_attempts WHERE student_id = 13");
    EXPECT_TRUE(tavrin::records::utf8::is_valid(given) && given.starts_with("att-a1b2c3d4-13-9-essay-1-")) << given;

    ok("db_populate_sync_queue");
    const std::string pending = ok("db_get_pending_sync_queue");
    EXPECT_TRUE(tavrin::records::utf8::is_valid(pending));
    EXPECT_NE(pending.find("\"attempt_uuid\":\"att-good\""), std::string::npos) << pending;
    EXPECT_NE(pending.find("\"attempt_uuid\":\"" + given + "\""), std::string::npos) << pending;

    fs::create_directories(home / "out");
    const std::string exported = ok("db_create_result_package", "{\"targetDirectory\":" +
                                                                    json_quoted((home / "out").string()) +
                                                                    ",\"onlyUnsynced\":true}");
    EXPECT_NE(exported.find("\"attempts_exported\":2"), std::string::npos) << exported;
    EXPECT_EQ(sql("SELECT group_concat(is_exported) FROM exam_attempts"), "1,1");
}

}  // namespace
