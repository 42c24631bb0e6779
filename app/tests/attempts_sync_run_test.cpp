// The page's synchronisation run and the attempt commands, driven through the program's
// command index against a real database in a temporary data directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/test_support.h"
#include "db/connection.h"
#include "db/init.h"
#include "db/terminal_store.h"
#include "records/json.h"

namespace tavrin::app {
namespace {

using testing::TestApp;

// Each test gets a fresh TestApp with an initialised database and one registered terminal. The
// names that uuid() expects repeat this terminal's first group, a1b2c3d4.
class AttemptCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = db::init_db(app.dir());
        ASSERT_TRUE(r) << r.error();
        auto t = db::register_terminal(app.dir(), "a1b2c3d4-0000-4000-8000-000000000001", "Lab 1",
                                       std::nullopt);
        ASSERT_TRUE(t) << t.error();
    }

    // A successful call's value.
    json::Value ok(std::string_view name, const std::string& args = "{}") {
        auto out = app.call(name, args);
        // These are EXPECT rather than ASSERT checks, so a failed call is recorded and the test
        // goes on with an empty value.
        EXPECT_EQ(out.status, DispatchStatus::ok) << name << " " << args << ": " << out.body;
        auto v = json::parse(out.body);
        EXPECT_TRUE(v) << out.body;
        return v ? *v : json::Value();
    }
    // A refused call's error text.
    std::string refused(std::string_view name, const std::string& args = "{}") {
        auto out = app.call(name, args);
        // The body is returned whatever the status, so a wrong answer still shows its actual text
        // in the comparison.
        EXPECT_EQ(out.status, DispatchStatus::error) << name << " " << args << ": " << out.body;
        return out.body;
    }

    static std::string quoted(std::string_view s) {
        std::string out;
        // Produces a quoted, escaped JSON string. db_save_attempt takes the attempt record as a
        // string holding JSON, not as a nested object.
        json::write_string(out, s);
        return out;
    }

    // The exam player's record of one attempt.
    static std::string attempt_json(int student, int exam, int number, const char* component,
                                    bool completed, const char* started = "2025-03-01T09:15:00.000Z") {
        // With completed false, completed_at is written as null. component_type and type always
        // carry the same value.
        std::string j = "{\"student_id\":" + std::to_string(student) + ",\"exam_id\":" + std::to_string(exam) +
                        ",\"started_at\":\"" + started + "\",\"completed_at\":" +
                        (completed ? "\"2025-03-01T10:00:00.000Z\"" : "null") +
                        ",\"answers\":[{\"question_id\":1,\"selected\":\"B\"}],\"is_synced\":false,"
                        "\"tab_switch_count\":0,\"inactive_time\":0,\"attempted_navigation\":false,"
                        "\"attempted_close\":false,\"attempt_number\":" + std::to_string(number) +
                        ",\"component_type\":\"" + component + "\",\"type\":\"" + component +
                        "\",\"behavior\":{\"tab_switch_count\":0}}";
        return j;
    }
    void save(const std::string& attempt) { ok("db_save_attempt", "{\"attemptJson\":" + quoted(attempt) + "}"); }

    static std::string uuid(int student, int exam, int number, const char* component,
                            const char* started = "2025-03-01T09-15-00.000Z") {
        // Mirrors the attempt names the program builds: the start time has ':' replaced by '-', so
        // "2025-03-01T09:15:00.000Z" becomes "2025-03-01T09-15-00.000Z". A caller giving another
        // start time must pass the dashed form, as the retake does.
        return "att-a1b2c3d4-" + std::to_string(student) + "-" + std::to_string(exam) + "-" + component + "-" +
               std::to_string(number) + "-" + started;
    }

    std::vector<std::string> pending_uuids() {
        std::vector<std::string> out;
        // A limit of 100, above the default of 50, so no pending item is cut off.
        auto list = ok("db_get_pending_sync_queue", "{\"limit\":100}");
        for (const auto& it : list.as_array()) out.push_back(it.find("attempt_uuid")->as_string());
        return out;
    }
    std::string item_status(const std::string& u) {
        auto all = ok("db_get_all_sync_queue", "{\"limit\":-1}");
        for (const auto& it : all.as_array())
            if (it.find("attempt_uuid")->as_string() == u) return it.find("status")->as_string();
        return "<none>";
    }
    // The attempts as the page sees them: db_get_attempts answers the list as JSON text.
    json::Value attempt_by_uuid(const std::string& u) {
        auto text = ok("db_get_attempts");
        // The attempt list arrives as a JSON string whose content is itself JSON, so it is parsed
        // a second time here.
        auto list = json::parse(text.as_string());
        EXPECT_TRUE(list);
        for (const auto& a : list->as_array())
            if (const auto* id = a.find("attempt_uuid"); id && id->is_string() && id->as_string() == u) return a;
        return json::Value();
    }
    bool flag(const std::string& u, const char* key) { return attempt_by_uuid(u).find(key)->as_bool(); }

    void update(const std::string& u, const char* status, const std::string& extra = "") {
        ok("db_update_sync_queue_item",
           "{\"attemptUuid\":" + quoted(u) + ",\"status\":\"" + status + "\",\"batchUuid\":\"batch-1\"" + extra + "}");
    }
    void exec(const char* sql) {
        // Opens a separate connection to change rows outside the commands, standing for another
        // writer such as the USB export.
        auto conn = db::open_db(app.dir());
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec(sql));
    }

    TestApp app;
};

TEST_F(AttemptCommands, SynchronisationRunWithAnAttemptExportedMidway) {
    save(attempt_json(1, 7, 1, "mcq", true));
    save(attempt_json(2, 7, 1, "mcq", true));
    save(attempt_json(3, 7, 1, "mcq", true));
    save(attempt_json(4, 7, 1, "mcq", false));  // still running: never queued
    save(attempt_json(5, 7, 1, "mcq", true));
    const std::string a = uuid(1, 7, 1, "mcq"), b = uuid(2, 7, 1, "mcq"), c = uuid(3, 7, 1, "mcq"),
                      d = uuid(5, 7, 1, "mcq");
    // True here, while the fourth student's attempt is still unfinished.
    EXPECT_TRUE(ok("db_check_active_exam").as_bool());

    // 1. Reconcile: the saves queued everything already.
    EXPECT_EQ(ok("db_populate_sync_queue"), json::Value(0));
    // 2. Pending items, oldest first.
    ASSERT_EQ(pending_uuids(), (std::vector<std::string>{a, b, c, d}));
    // 3. The batch opens.
    auto batch = ok("db_record_sync_batch_start",
                    R"({"batchUuid":"batch-1","terminalUuid":"a1b2c3d4-0000-4000-8000-000000000001","direction":"bidirectional","itemsCount":4})");
    EXPECT_EQ(batch.find("status")->as_string(), "in_progress");
    EXPECT_TRUE(batch.find("completed_at")->is_null());
    // 4. Each item to processing: none is offered again while the run is out.
    for (const auto& u : {a, b, c, d}) update(u, "processing");
    EXPECT_TRUE(pending_uuids().empty());
    auto stats = ok("db_get_sync_stats");
    EXPECT_EQ(stats.find("processing_count")->as_uint(), 4u);

    // Meanwhile the third attempt leaves on a USB drive.
    exec(("UPDATE exam_attempts SET is_exported = 1 WHERE attempt_uuid = '" + c + "'").c_str());

    // 5. Results: accepted, refused, and the exported one.
    update(a, "completed");
    // attemptNumber is given here but left out of later calls, so the command accepts both forms.
    ok("db_mark_attempt_synced", "{\"studentId\":1,\"examId\":7,\"attemptNumber\":1,\"attemptUuid\":" + quoted(a) + "}");
    EXPECT_EQ(item_status(a), "completed");
    EXPECT_TRUE(flag(a, "is_synced"));

    update(b, "failed", R"(,"errorMessage":"Server rejected payload")");
    EXPECT_EQ(item_status(b), "failed");
    EXPECT_FALSE(flag(b, "is_synced"));

    // The refusal still changes the queue item, moving it to "exported".
    EXPECT_EQ(refused("db_update_sync_queue_item",
                      "{\"attemptUuid\":" + quoted(c) + ",\"status\":\"completed\",\"batchUuid\":\"batch-1\"}"),
              "CONFLICT: Attempt " + c + " is already exported to USB and cannot be marked synced.");
    EXPECT_EQ(item_status(c), "exported");
    EXPECT_EQ(refused("db_mark_attempt_synced", "{\"studentId\":3,\"examId\":7,\"attemptUuid\":" + quoted(c) + "}"),
              "CONFLICT: Attempt " + c + " is already exported to USB and cannot be marked as synced online.");
    EXPECT_FALSE(flag(c, "is_synced"));
    EXPECT_TRUE(flag(c, "is_exported"));

    // The server did not acknowledge the fourth: it goes back to waiting, its error text untouched.
    update(d, "pending", R"(,"errorMessage":"Not acknowledged by the server")");
    EXPECT_EQ(item_status(d), "pending");
    EXPECT_FALSE(flag(d, "is_synced"));
    auto items = ok("db_get_all_sync_queue");
    for (const auto& it : items.as_array())
        if (it.find("attempt_uuid")->as_string() == d) {
            // The error text sent with "pending" is not stored: last_error stays null and
            // retry_count 0, while the batch name from update remains.
            EXPECT_TRUE(it.find("last_error")->is_null());
            EXPECT_EQ(it.find("retry_count")->as_uint(), 0u);
            EXPECT_EQ(it.find("sync_batch_uuid")->as_string(), "batch-1");
        }

    // 6. The batch closes.
    EXPECT_TRUE(ok("db_record_sync_batch_finish",
                   R"({"batchUuid":"batch-1","status":"partial","itemsAccepted":1,"itemsAlreadyProcessed":0,"itemsFailed":1,"deploymentChecked":true,"deploymentUpdated":false,"errorMessage":null})")
                    .is_null());
    auto batches = ok("db_get_sync_batches");
    ASSERT_EQ(batches.as_array().size(), 1u);
    const auto& done = batches.as_array()[0];
    EXPECT_EQ(done.find("status")->as_string(), "partial");
    EXPECT_EQ(done.find("items_count")->as_uint(), 4u);
    EXPECT_EQ(done.find("items_failed")->as_uint(), 1u);
    EXPECT_TRUE(done.find("deployment_checked")->as_bool());
    EXPECT_FALSE(done.find("completed_at")->is_null());

    // The queue after the run: the failed and the unacknowledged items are offered again, and a
    // reset brings the failed one back to pending.
    EXPECT_EQ(pending_uuids(), (std::vector<std::string>{b, d}));
    stats = ok("db_get_sync_stats");
    std::string synced_at;
    auto all = ok("db_get_all_sync_queue");
    for (const auto& it : all.as_array())
        if (it.find("attempt_uuid")->as_string() == a) synced_at = it.find("synced_at")->as_string();
    // The answer as the page receives it, keys in their fixed order.
    EXPECT_EQ(app.call("db_get_sync_stats").body,
              "{\"pending_count\":1,\"processing_count\":0,\"completed_count\":1,\"failed_count\":1,"
              "\"total_count\":4,\"last_synced_at\":\"" + synced_at + "\"}");
    // Answers the number of failed items that were reset, here only b.
    EXPECT_EQ(ok("db_reset_failed_sync_queue"), json::Value(1));
    EXPECT_EQ(item_status(b), "pending");

    // A second reconciliation changes nothing; no attempt is both uploaded and exported.
    EXPECT_EQ(ok("db_populate_sync_queue"), json::Value(0));
    auto list = json::parse(ok("db_get_attempts").as_string());
    for (const auto& att : list->as_array())
        EXPECT_FALSE(att.find("is_synced")->as_bool() && att.find("is_exported")->as_bool());
}

TEST_F(AttemptCommands, RetakeAndEssayHalfAreUploadedAfterTheFirstMultipleChoice) {
    save(attempt_json(1, 7, 1, "mcq", true));
    const std::string first = uuid(1, 7, 1, "mcq");
    // The first multiple-choice attempt goes through a whole run before the essay and the retake
    // are saved.
    update(first, "processing");
    update(first, "completed");
    ok("db_mark_attempt_synced", "{\"studentId\":1,\"examId\":7,\"attemptUuid\":" + quoted(first) + "}");

    save(attempt_json(1, 7, 1, "essay", true));
    save(attempt_json(1, 7, 2, "mcq", true, "2025-03-02T09:00:00.000Z"));
    const std::string essay = uuid(1, 7, 1, "essay");
    const std::string retake = uuid(1, 7, 2, "mcq", "2025-03-02T09-00-00.000Z");
    // Zero, because the saves already queued the essay half (same number, other component) and the
    // retake (number 2) as separate items.
    EXPECT_EQ(ok("db_populate_sync_queue"), json::Value(0));
    // Listed in save order: the essay first, then the retake.
    ASSERT_EQ(pending_uuids(), (std::vector<std::string>{essay, retake}));
    EXPECT_EQ(ok("db_get_sync_stats").find("pending_count")->as_uint(), 2u);

    for (const auto& u : {essay, retake}) {
        update(u, "processing");
        update(u, "completed");
        ok("db_mark_attempt_synced", "{\"studentId\":1,\"examId\":7,\"attemptUuid\":" + quoted(u) + "}");
        EXPECT_EQ(item_status(u), "completed");
        EXPECT_TRUE(flag(u, "is_synced"));
    }
    EXPECT_TRUE(pending_uuids().empty());
}

TEST_F(AttemptCommands, ArgumentsDefaultsAndFailureTexts) {
    // The attempt list travels as JSON text.
    auto empty = app.call("db_get_attempts");
    // Even an empty list is sent as the JSON string "[]", quotes included.
    EXPECT_EQ(empty.body, "\"[]\"");

    // A record that cannot be read stores nothing.
    auto bad = refused("db_save_attempt", R"({"attemptJson":"{\"student_id\":1}"})");
    // The parser's text, with its line and column, is passed through after the prefix.
    EXPECT_EQ(bad, "DATABASE ERROR: Failed to parse attempt JSON: missing field `exam_id` at line 1 column 16");
    // The failed save left no attempt behind.
    EXPECT_EQ(app.call("db_get_attempts").body, "\"[]\"");

    // Keys are the page's camelCase names; anything else is refused before the body runs.
    EXPECT_TRUE(refused("db_mark_attempt_synced", R"({"student_id":1,"exam_id":7})")
                    .starts_with("invalid args `studentId` for command `db_mark_attempt_synced`"));
    // A numeric string is not taken as a number.
    EXPECT_TRUE(refused("db_get_pending_sync_queue", R"({"limit":"10"})")
                    .starts_with("invalid args `limit` for command `db_get_pending_sync_queue`"));

    // Default limits: 50 pending, 100 of all, 50 batches; 0 gives none, -1 gives all.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
         "INSERT INTO cbt_sync_queue (attempt_uuid, student_id, exam_id, terminal_uuid, payload_json, status, "
         "retry_count, created_at) SELECT 'att-' || i, i, 7, '', '{}', 'pending', 0, '2025-03-01T00:00:00Z' FROM n");
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
         "INSERT INTO cbt_sync_batches (batch_uuid, terminal_uuid, direction, started_at) "
         "SELECT 'b-' || i, 't', 'bidirectional', '2025-03-01T00:00:00Z' FROM n");
    struct Case { const char* command; const char* args; std::size_t size; };
    const Case cases[] = {
        {"db_get_pending_sync_queue", "{}", 50},       {"db_get_pending_sync_queue", R"({"limit":null})", 50},
        {"db_get_pending_sync_queue", R"({"limit":0})", 0}, {"db_get_pending_sync_queue", R"({"limit":-1})", 120},
        {"db_get_all_sync_queue", "{}", 100},          {"db_get_all_sync_queue", R"({"limit":0})", 0},
        {"db_get_all_sync_queue", R"({"limit":-1})", 120},
        {"db_get_sync_batches", "{}", 50},             {"db_get_sync_batches", R"({"limit":0})", 0},
        {"db_get_sync_batches", R"({"limit":-1})", 60},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ok(c.command, c.args).as_array().size(), c.size) << c.command << " " << c.args;
    // att-120 was inserted last with the same created_at as the others, and it comes first in the
    // list of all items.
    auto newest = ok("db_get_all_sync_queue", R"({"limit":1})").as_array()[0];
    EXPECT_EQ(newest.find("attempt_uuid")->as_string(), "att-120");
    // payload_json is answered as a string, not as a parsed object.
    EXPECT_TRUE(newest.find("payload_json")->is_string());

    // b-1 already exists from the seed, so starting a batch with that name fails at the insert.
    EXPECT_TRUE(refused("db_record_sync_batch_start",
                        R"({"batchUuid":"b-1","terminalUuid":"t","direction":"bidirectional","itemsCount":0})")
                    .starts_with("DATABASE ERROR: Failed to insert sync batch: "));
    // Finishing a batch that was never started is not an error and still answers null.
    EXPECT_TRUE(ok("db_record_sync_batch_finish",
                   R"({"batchUuid":"never","status":"completed","itemsAccepted":0,"itemsAlreadyProcessed":0,"itemsFailed":0,"deploymentChecked":false,"deploymentUpdated":false})")
                    .is_null());

    // Without a data directory every command answers the resolver's text.
    app.lose_dir();
    // Each listed command fails with the resolver's own text rather than a database error.
    for (const char* name : {"db_get_attempts", "db_check_active_exam", "db_populate_sync_queue",
                             "db_get_sync_stats", "db_reset_failed_sync_queue", "db_get_sync_batches"})
        EXPECT_EQ(refused(name), "unknown path") << name;
}

}  // namespace
}  // namespace tavrin::app
