// The configuration, school data and terminal identity commands, end to end through the
// dispatcher over a temporary data directory.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <regex>
#include <string>

#include "app/dispatcher.h"
#include "app/tests/test_support.h"
#include "db/connection.h"
#include "db/init.h"
#include "records/json.h"

namespace tavrin::app {
namespace {

using testing::TestApp;

// A started terminal: the data directory with its database initialised.
class ConfigCommands : public ::testing::Test {
protected:
    // Stdout is captured only while init_db runs, and its output is discarded so it never reaches
    // last_stdout. The capture is released before the fatal assertion, so a failed start-up cannot
    // leave it running.
    void SetUp() override {
        ::testing::internal::CaptureStdout();
        auto r = db::init_db(app.dir());
        (void)::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(r) << r.error();
    }

    // Every dispatch runs under stdout capture, and last_stdout is overwritten with what that
    // single call printed. Tests can then compare the exact success lines a command prints.
    DispatchOutcome call(std::string_view name, std::string_view args = "{}") {
        ::testing::internal::CaptureStdout();
        auto out = app.call(name, args);
        last_stdout = ::testing::internal::GetCapturedStdout();
        return out;
    }
    // Records a failure when the status is not ok, naming the command, its arguments and the body.
    // The body is returned in either case, so the test can continue with it.
    std::string ok(std::string_view name, std::string_view args = "{}") {
        auto out = call(name, args);
        EXPECT_EQ(out.status, DispatchStatus::ok) << name << " " << args << ": " << out.body;
        return out.body;
    }
    // This is the same as ok but for the error status; the returned body is the error text that
    // the tests compare.
    std::string err(std::string_view name, std::string_view args = "{}") {
        auto out = call(name, args);
        EXPECT_EQ(out.status, DispatchStatus::error) << name << " " << args << ": " << out.body;
        return out.body;
    }
    // Opens a separate connection to the database file for each statement. Tests use it to plant
    // rows or break the schema outside the dispatcher. A fatal assertion here ends only this
    // helper, not the calling test.
    void sql(const char* text) {
        auto conn = db::open_db(app.dir());
        ASSERT_TRUE(conn);
        auto r = conn->exec(text);
        ASSERT_TRUE(r) << r.error();
    }
    // Both the connection and the query result are dereferenced without checks, so this suits only
    // queries that run and yield one integer.
    std::int64_t count(const char* query) {
        auto conn = db::open_db(app.dir());
        return *db::query_int64(*conn, query);
    }
    // Answers that carry JSON inside a JSON string: the inner text.
    static std::string inner(const std::string& body) {
        // When the body is not a JSON string, a failure is recorded and an empty string is
        // returned, so later comparisons fail instead of crashing.
        auto v = json::parse(body);
        EXPECT_TRUE(v && v->is_string()) << body;
        return v && v->is_string() ? v->as_string() : std::string();
    }
    static std::string config_args(const std::string& config_json) {
        // The configuration is passed as a JSON string value, not an object: write_string quotes
        // and escapes the text, so "{}" becomes {"configJson":"{}"}.
        std::string args = "{\"configJson\":";
        json::write_string(args, config_json);
        return args + "}";
    }

    // app supplies the data directory through dir() and dispatches through call(). gtest builds a
    // new fixture, and so a new app, for each test.
    TestApp app;
    // Holds only the stdout of the latest call; SetUp's output never lands here.
    std::string last_stdout;
};

// ---- configuration ----

TEST_F(ConfigCommands, ConfigRoundTripsAsTheTableSays) {
    // Before any save the command answers JSON null, not an empty object.
    EXPECT_EQ(ok("db_get_config"), "null");
    // saved is the configJson text. read_back is the inner text that db_get_config returns
    // afterwards, compared byte for byte, so key order and spacing count.
    struct Case {
        const char* saved;
        const char* read_back;
    };
    const Case cases[] = {
        {R"({"server_url":"http://10.0.0.2:8000"})",
         R"({"device_identifier":"","device_label":"","last_sync_at":null,"last_sync_device":null,)"
         R"("server_url":"http://10.0.0.2:8000","sync_logs":[]})"},
        {R"({"device_label":"Lab 1","device_identifier":"abc","server_url":"s","last_sync_at":"2026-01-01T10:00:00Z",)"
         R"("last_sync_device":"Lab 1","sync_logs":[{"time":"t1","status":"ok","b":1,"a":[true,null]}],"extra":5})",
         R"({"device_identifier":"abc","device_label":"Lab 1","last_sync_at":"2026-01-01T10:00:00Z",)"
         R"("last_sync_device":"Lab 1","server_url":"s","sync_logs":[{"a":[true,null],"b":1,"status":"ok","time":"t1"}]})"},
        // Values that are no strings store empty texts; nothing is trimmed.
        {R"({"device_label":null,"server_url":42,"device_identifier":["x"],"last_sync_at":"","last_sync_device":" d ","sync_logs":null})",
         R"({"device_identifier":"","device_label":"","last_sync_at":null,"last_sync_device":" d ","server_url":"",)"
         R"("sync_logs":null})"},
        // A string in sync_logs keeps its quotes in the row and comes back as that string.
        {R"({"sync_logs":"abc"})",
         R"({"device_identifier":"","device_label":"","last_sync_at":null,"last_sync_device":null,"server_url":"",)"
         R"("sync_logs":"abc"})"},
        // Valid JSON that is not an object: five empty texts and an empty log.
        {"[]",
         R"({"device_identifier":"","device_label":"","last_sync_at":null,"last_sync_device":null,"server_url":"",)"
         R"("sync_logs":[]})"},
        {" \"text\" ",
         R"({"device_identifier":"","device_label":"","last_sync_at":null,"last_sync_device":null,"server_url":"",)"
         R"("sync_logs":[]})"},
        {R"({"device_label":"Caf\u00e9 \ud83d\ude00","sync_logs":[1.5,-2,18446744073709551615]})",
         "{\"device_identifier\":\"\",\"device_label\":\"Caf\xC3\xA9 \xF0\x9F\x98\x80\",\"last_sync_at\":null,"
         "\"last_sync_device\":null,\"server_url\":\"\",\"sync_logs\":[1.5,-2,18446744073709551615]}"},
    };
    // After every case the table still holds one row, so a save replaces the row and never adds
    // another.
    for (const auto& c : cases) {
        EXPECT_EQ(ok("db_save_config", config_args(c.saved)), "null") << c.saved;
        // Each save prints exactly this one line.
        EXPECT_EQ(last_stdout, "DATABASE SUCCESS: Saved config in SQLite.\n");
        EXPECT_EQ(inner(ok("db_get_config")), c.read_back) << c.saved;
        EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_config"), 1);
    }
}

TEST_F(ConfigCommands, ConfigStoresSyncLogsCompactAndSorted) {
    // The input has spaces and unsorted keys at two levels; the stored text drops the spaces and
    // sorts the keys at each level.
    ok("db_save_config", config_args(R"({"sync_logs" : [ {"z" : 1, "a" : { "y":2, "b":3 } } ]})"));
    auto conn = db::open_db(app.dir());
    auto st = db::Statement::prepare(*conn, "SELECT sync_logs, device_label FROM cbt_config WHERE id = 1");
    // The row with id 1 must exist after the save.
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->text_or_empty(0), R"([{"a":{"b":3,"y":2},"z":1}])");
    // device_label was absent from the saved object, yet the column holds text, namely an empty
    // string.
    EXPECT_EQ(st->type(1), SQLITE_TEXT);  // never NULL
    // Saving an empty object resets every field, and the log becomes an empty list again.
    ok("db_save_config", config_args("{}"));
    EXPECT_EQ(inner(ok("db_get_config")),
              R"({"device_identifier":"","device_label":"","last_sync_at":null,"last_sync_device":null,)"
              R"("server_url":"","sync_logs":[]})");
}

TEST_F(ConfigCommands, MalformedConfigIsRefusedAndLeavesTheRow) {
    // The stored value "keep" is the baseline that the refused saves below must leave in place.
    ok("db_save_config", config_args(R"({"server_url":"keep"})"));
    const std::string before = inner(ok("db_get_config"));
    // The parser's message is passed on as it stands. Column 14 is the end of the 14-character
    // text, where a value was still expected. An empty text reports column 0, and in "{} x" column
    // 4 is the stray x.
    EXPECT_EQ(err("db_save_config", config_args("{\"server_url\":")), "EOF while parsing a value at line 1 column 14");
    EXPECT_EQ(err("db_save_config", config_args("")), "EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(err("db_save_config", config_args("{} x")), "trailing characters at line 1 column 4");
    // None of the three refused saves touched the row.
    EXPECT_EQ(inner(ok("db_get_config")), before);
    // A missing argument is the dispatcher's refusal, before the body runs.
    EXPECT_TRUE(err("db_save_config", "{}").starts_with("invalid args `configJson` for command `db_save_config`"));
}

TEST_F(ConfigCommands, ConfigRowWrittenByAnotherTool) {
    // A log that is not JSON reads as an empty list; a NULL column fails the read.
    sql("INSERT INTO cbt_config (id, device_label, device_identifier, server_url, last_sync_at, last_sync_device, "
        "sync_logs) VALUES (1, 'L', 'I', 'S', '', '', 'not json')");
    // Empty last_sync_at and last_sync_device texts read back as null, and the broken log reads as
    // an empty list.
    EXPECT_EQ(inner(ok("db_get_config")),
              R"({"device_identifier":"I","device_label":"L","last_sync_at":null,"last_sync_device":null,)"
              R"("server_url":"S","sync_logs":[]})");
    // An empty log text also reads as an empty list.
    sql("UPDATE cbt_config SET sync_logs = ''");
    EXPECT_NE(inner(ok("db_get_config")).find(R"("sync_logs":[])"), std::string::npos);
    sql("UPDATE cbt_config SET last_sync_at = NULL");
    // The error names the column's index and name as the read sees them; here index 3 is
    // last_sync_at.
    EXPECT_EQ(err("db_get_config"), "DATABASE ERROR: Load config fail: Invalid column type Null at index: 3, name: last_sync_at");
    // last_sync_at is restored first so that the failure moves on to server_url. The X'41' literal
    // is a blob, and the read refuses the blob type whatever its bytes are.
    sql("UPDATE cbt_config SET last_sync_at = '', server_url = X'41'");
    EXPECT_EQ(err("db_get_config"), "DATABASE ERROR: Load config fail: Invalid column type Blob at index: 2, name: server_url");
}

// ---- terminal identity ----

const std::regex kTimestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");

TEST_F(ConfigCommands, RegistrationTrimsStoresAndMirrorsTheIdentity) {
    // With no registration yet, the identity command answers JSON null.
    EXPECT_EQ(ok("get_terminal_identity"), "null");
    // A configuration row exists first, so registration has something to mirror into; server_url
    // must survive that.
    ok("db_save_config", config_args(R"({"device_label":"old","device_identifier":"old-id","server_url":"s"})"));

    // Unicode white space around every value: NBSP, ideographic space, em space, tab.
    const std::string first = ok("initialize_terminal",
        "{\"terminalUuid\":\"\\u00a0 0b6d3c1e-aaaa \\t\",\"terminalLabel\":\"\\u3000Lab 1\\u2003\","
        "\"terminalLocation\":\" Room \\u00a0B \"}");
    // The printed line already uses the trimmed label and UUID.
    EXPECT_EQ(last_stdout, "DATABASE SUCCESS: Registered terminal: Lab 1 (0b6d3c1e-aaaa)\n");
    auto v = json::parse(first);
    ASSERT_TRUE(v && v->is_object()) << first;
    EXPECT_EQ(v->find("terminal_uuid")->as_string(), "0b6d3c1e-aaaa");
    EXPECT_EQ(v->find("terminal_label")->as_string(), "Lab 1");
    // Only the edges are trimmed: the no-break space (UTF-8 C2 A0) inside the location stays.
    EXPECT_EQ(v->find("terminal_location")->as_string(), "Room \xC2\xA0" "B");
    // On a first registration both times are equal and match kTimestamp, a UTC time at whole
    // seconds.
    const std::string registered_at = v->find("registered_at")->as_string();
    EXPECT_TRUE(std::regex_match(registered_at, kTimestamp)) << registered_at;
    EXPECT_EQ(v->find("updated_at")->as_string(), registered_at);
    // Keys in the record's order.
    EXPECT_TRUE(first.starts_with(R"({"terminal_uuid":"0b6d3c1e-aaaa","terminal_label":"Lab 1","terminal_location":)"))
        << first;
    // The identity command returns the registration answer byte for byte.
    EXPECT_EQ(ok("get_terminal_identity"), first);
    // Registration copies the UUID into device_identifier and the label into device_label, and
    // leaves server_url untouched.
    auto cfg = json::parse(inner(ok("db_get_config")));
    EXPECT_EQ(cfg->find("device_identifier")->as_string(), "0b6d3c1e-aaaa");
    EXPECT_EQ(cfg->find("device_label")->as_string(), "Lab 1");
    EXPECT_EQ(cfg->find("server_url")->as_string(), "s");

    // Registering again replaces identifier, label and location but keeps the first time;
    // a blank location is stored as none. A label of 40 characters is accepted.
    sql("UPDATE cbt_terminal SET registered_at = '2020-01-01T00:00:00Z', updated_at = '2020-01-01T00:00:00Z'");
    const std::string label40(40, 'L');
    const std::string second = ok("initialize_terminal",
        R"({"terminalUuid":"new-id","terminalLabel":")" + label40 + R"(","terminalLocation":"  \u2028 "})");
    v = json::parse(second);
    EXPECT_EQ(v->find("terminal_uuid")->as_string(), "new-id");
    EXPECT_EQ(v->find("terminal_label")->as_string(), label40);
    // A location made only of white space, including U+2028, is stored as none.
    EXPECT_TRUE(v->find("terminal_location")->is_null());
    EXPECT_EQ(v->find("registered_at")->as_string(), "2020-01-01T00:00:00Z");
    // updated_at is reset to the current time, while registered_at keeps the backdated value.
    EXPECT_NE(v->find("updated_at")->as_string(), "2020-01-01T00:00:00Z");
    EXPECT_EQ(ok("get_terminal_identity"), second);
    // The blank location is an SQL NULL in the row, not an empty text.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_terminal WHERE terminal_location IS NULL"), 1);
    cfg = json::parse(inner(ok("db_get_config")));
    EXPECT_EQ(cfg->find("device_identifier")->as_string(), "new-id");
    EXPECT_EQ(cfg->find("device_label")->as_string(), label40);
}

TEST_F(ConfigCommands, RegistrationWithoutConfigRowCreatesNone) {
    // No configuration row exists, and registration does not create one.
    ok("initialize_terminal", R"({"terminalUuid":"u-1","terminalLabel":"Lab"})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_config"), 0);
    EXPECT_EQ(ok("db_get_config"), "null");
    // An explicit null location is accepted; the edit does not create a configuration row either.
    ok("update_terminal_identity", R"({"terminalLabel":"Lab 2","terminalLocation":null})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_config"), 0);
}

// Each case breaks more than one rule, so its message shows which check comes first.
TEST_F(ConfigCommands, IdentityChecksComeInTheirOrder) {
    struct Case {
        const char* cmd;
        const char* args;
        const char* error;
    };
    // The UUID is checked before the label. On update, the registration check comes before the
    // label check, so a blank label on an unregistered terminal still gets the registration
    // message.
    const Case unregistered[] = {
        {"initialize_terminal", R"({"terminalUuid":"  ","terminalLabel":"  ","terminalLocation":null})",
         "Terminal UUID cannot be empty."},
        {"initialize_terminal", R"({"terminalUuid":"\u00a0\u3000","terminalLabel":"Lab"})",
         "Terminal UUID cannot be empty."},
        {"initialize_terminal", R"({"terminalUuid":"u-1","terminalLabel":"\t\u2003"})",
         "Terminal label/name is required."},
        {"update_terminal_identity", R"({"terminalLabel":"   ","terminalLocation":null})",
         "Terminal has not been initialized yet. Please complete registration first."},
        {"update_terminal_identity", R"({"terminalLabel":"Lab"})",
         "Terminal has not been initialized yet. Please complete registration first."},
    };
    // Every refusal happens before any write, so the terminal table stays empty.
    for (const auto& c : unregistered) EXPECT_EQ(err(c.cmd, c.args), c.error) << c.cmd << " " << c.args;
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_terminal"), 0);

    // Once registered, a blank label on update gets its own message, worded differently from the
    // one for initialize_terminal.
    ok("initialize_terminal", R"({"terminalUuid":"u-1","terminalLabel":"Lab"})");
    EXPECT_EQ(err("update_terminal_identity", R"({"terminalLabel":" \u00a0 ","terminalLocation":"Hall"})"),
              "Terminal label/name cannot be empty.");
    // The dispatcher refuses missing or ill-typed arguments before the store sees them.
    EXPECT_TRUE(err("initialize_terminal", R"({"terminalLabel":"Lab"})")
                    .starts_with("invalid args `terminalUuid` for command `initialize_terminal`"));
    // A number for the location is refused by the dispatcher, although null is allowed.
    EXPECT_TRUE(err("update_terminal_identity", R"({"terminalLabel":"Lab","terminalLocation":5})")
                    .starts_with("invalid args `terminalLocation` for command `update_terminal_identity`"));
}

TEST_F(ConfigCommands, EditChangesLabelAndLocationOnly) {
    // A configuration row with its own identifier is present before registration.
    ok("db_save_config", config_args(R"({"device_identifier":"cfg-id"})"));
    const std::string reg = ok("initialize_terminal",
        R"({"terminalUuid":"u-1","terminalLabel":"Lab","terminalLocation":"Hall A"})");
    sql("UPDATE cbt_terminal SET registered_at = '2020-01-01T00:00:00Z', updated_at = '2020-01-01T00:00:00Z'");
    // The mirrored identifier is overwritten with 'kept' to show that an edit does not write it
    // back.
    sql("UPDATE cbt_config SET device_identifier = 'kept'");

    // The label is trimmed, and a null location clears the earlier "Hall A".
    const std::string edited = ok("update_terminal_identity", R"({"terminalLabel":"  Lab 9 ","terminalLocation":null})");
    // The printed line uses the trimmed label.
    EXPECT_EQ(last_stdout, "DATABASE SUCCESS: Updated terminal label to: Lab 9\n");
    auto v = json::parse(edited);
    EXPECT_EQ(v->find("terminal_uuid")->as_string(), "u-1");
    EXPECT_EQ(v->find("terminal_label")->as_string(), "Lab 9");
    EXPECT_TRUE(v->find("terminal_location")->is_null());
    // The edit keeps the registration time and refreshes only updated_at.
    EXPECT_EQ(v->find("registered_at")->as_string(), "2020-01-01T00:00:00Z");
    EXPECT_TRUE(std::regex_match(v->find("updated_at")->as_string(), kTimestamp));
    EXPECT_NE(v->find("updated_at")->as_string(), "2020-01-01T00:00:00Z");
    EXPECT_EQ(ok("get_terminal_identity"), edited);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_terminal WHERE terminal_location IS NULL"), 1);
    auto cfg = json::parse(inner(ok("db_get_config")));
    EXPECT_EQ(cfg->find("device_label")->as_string(), "Lab 9");
    // The edit mirrors only the label into the configuration; device_identifier stays 'kept'.
    EXPECT_EQ(cfg->find("device_identifier")->as_string(), "kept");

    // A location given on edit is trimmed like the label.
    v = json::parse(ok("update_terminal_identity", R"({"terminalLabel":"Lab 9","terminalLocation":" Hall B "})"));
    EXPECT_EQ(v->find("terminal_location")->as_string(), "Hall B");
}

TEST_F(ConfigCommands, UnreadableIdentityRowIsAnError) {
    // The row is planted directly, with arbitrary texts in place of timestamps.
    sql("INSERT INTO cbt_terminal (id, terminal_uuid, terminal_label, registered_at, updated_at) "
        "VALUES (1, 'u', 'l', 'r', 'u')");
    // A one-byte blob in the label column makes the identity read fail.
    sql("UPDATE cbt_terminal SET terminal_label = X'00'");
    const std::string e = err("get_terminal_identity");
    EXPECT_EQ(e, "DATABASE ERROR: Failed to query terminal identity: Invalid column type Blob at index: 1, name: terminal_label");
    // Registration and edit pass the read failure on unchanged and write nothing.
    EXPECT_EQ(err("initialize_terminal", R"({"terminalUuid":"x","terminalLabel":"y"})"), e);
    EXPECT_EQ(err("update_terminal_identity", R"({"terminalLabel":"y"})"), e);
    // The planted row is unchanged after both refused writes.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_terminal WHERE terminal_uuid = 'u'"), 1);
    // Without the table the preparation fails with the engine's text alone.
    sql("DROP TABLE cbt_terminal");
    // With the table gone, the message has no DATABASE ERROR prefix.
    EXPECT_EQ(err("get_terminal_identity"), "no such table: cbt_terminal");
}

// ---- school data ----

// A set as the server sends it: members in any order, lenient values, unknown keys.
constexpr const char* kSet = R"({
  "exported_at": "2026-02-01T00:00:00Z",
  "deployment": {"deployment_uuid": "d-1", "deployment_version": 3},
  "school": {"id": 7, "name": "Hill School", "username": "hill", "logo": "logo.png", "session_id": 3,
             "term": "second", "address": "1 Road", "phone_first": "0101", "phone_second": null,
             "email": "info@hill.example"},
  "sessions": [{"id": 3, "name": "2025/2026"}],
  "classes": [{"id": 10, "name": "JSS 1"}, {"id": 11, "name": "JSS 2"}],
  "subjects": [{"id": 20, "name": "Maths"}],
  "class_subjects": [{"id": 30, "class_id": 10, "subject_id": 20, "optional": true}],
  "c_a_schemes": [{"id": 40, "code": "CA1", "description": "First test", "marks_percentage": 20.5}],
  "c_a_scheme_classes": [{"id": 50, "c_a_scheme_id": 40, "class_id": 10}],
  "exams": [
    {"id": 60, "title": "Maths", "subject_id": 20, "subject_name": "Maths", "question_types": "mixed",
     "duration": 45, "attempt_limit": "unlimited", "show_result": true, "status": "active",
     "start_datetime": "2026-03-01T08:00:00Z", "end_datetime": null, "class_ids": [10, 11],
     "mcq_duration": 30, "mcq_num_questions": 2, "essay_duration": 15, "essay_num_questions": 1,
     "is_tournament": false, "num_questions": 3, "tournament_rules": {"z": 1, "a": [2]},
     "exam_body": "WAEC", "exam_year": "2026"},
    {"id": 61, "title": "No questions", "attempt_limit": 2}
  ],
  "mcq_questions": [
    {"id": 70, "assessment_id": 60, "question": "<p>2 + 2?</p>", "options": {"b": "5", "a": "4"},
     "correct_answer": "a", "marks": 2, "explanation": "Count."},
    {"id": 71, "assessment_id": 60, "question": "Pick", "options": ["x", "y"], "correct_answer": "x",
     "marks": "nan"},
    {"id": 72, "assessment_id": 99, "question": "Elsewhere", "options": "[\"p\",\"q\"]", "marks": 1.5}
  ],
  "essay_questions": [
    {"id": 80, "assessment_id": 60, "question": "<p>Explain</p>", "answer_guideline": "<b>Key</b>",
     "marks": 10, "topic": "Algebra", "cognitive_level": "analysis", "is_compulsory": true},
    {"id": 81, "assessment_id": 60, "parent_id": 80, "question": "Part a", "marks": 4, "is_compulsory": "1"}
  ],
  "students": [{"id": 90, "first_name": "Ada", "last_name": "Lovelace", "roll_number": "R-1", "gender": "female",
                "class_id": 10, "class_name": "JSS 1", "password": "$2b$10$hash", "image": "90.jpg"}],
  "staff": [{"id": 100, "first_name": "Grace", "last_name": "Hopper", "email": "g@x", "phone": "0800",
             "role": "admin", "password": "pw"}]
})";

std::string payload_args(std::string_view payload) {
    // This works like config_args but under the payloadJson key.
    std::string args = "{\"payloadJson\":";
    json::write_string(args, payload);
    return args + "}";
}

TEST_F(ConfigCommands, SchoolSetStoredThenReadBack) {
    // Before any set is stored, the school data command answers JSON null.
    EXPECT_EQ(ok("db_get_school_data"), "null");
    // The answer is a JSON string holding the message. The printed line counts one student and two
    // exams from the set.
    EXPECT_EQ(ok("db_save_sync_payload", payload_args(kSet)),
              "\"DATABASE SUCCESS: Sync payload written to SQLite successfully.\"");
    EXPECT_EQ(last_stdout, "DATABASE SUCCESS: SQLite Sync payload saved. Total Students: 1, Exams: 2\n");

    // Reading prints its own success line, which replaces the one from the save in last_stdout.
    const std::string text = inner(ok("db_get_school_data"));
    EXPECT_EQ(last_stdout, "DATABASE SUCCESS: SQLite Sync payload successfully loaded.\n");
    // Fields missing from the input are filled in, for example motto as "" and middle_name as
    // null. Unknown members such as deployment are dropped, and exported_at comes back as "".
    // Marks are written with a fraction (2 becomes 2.0), and the non-numeric "nan" becomes 0.0.
    // Options keep their JSON shape, with object keys sorted. Exam 61 gets subject_id 0 and an
    // empty class list. Question 72 is kept even though its exam 99 is not in the set.
    const std::string want =
        R"({"school":{"id":7,"name":"Hill School","motto":"","username":"hill","logo":"logo.png","session_id":3,)"
        R"("term":"second","address":"1 Road","phone_first":"0101","phone_second":null,"email":"info@hill.example"},)"
        R"("sessions":[{"id":3,"name":"2025/2026"}],"classes":[{"id":10,"name":"JSS 1"},{"id":11,"name":"JSS 2"}],)"
        R"("subjects":[{"id":20,"name":"Maths"}],"class_subjects":[{"id":30,"class_id":10,"subject_id":20,"optional":true}],)"
        R"("c_a_schemes":[{"id":40,"code":"CA1","description":"First test","marks_percentage":20.5}],)"
        R"("c_a_scheme_classes":[{"id":50,"c_a_scheme_id":40,"class_id":10}],)"
        R"("exams":[{"id":60,"title":"Maths","subject_id":20,"subject_name":"Maths","question_types":"mixed",)"
        R"("duration":45,"attempt_limit":"unlimited","show_result":true,"status":"active",)"
        R"("start_datetime":"2026-03-01T08:00:00Z","end_datetime":null,"class_ids":[10,11],"mcq_duration":30,)"
        R"("mcq_num_questions":2,"essay_duration":15,"essay_num_questions":1,"is_tournament":false,"num_questions":3,)"
        R"("tournament_rules":{"a":[2],"z":1},"exam_body":"WAEC","exam_year":"2026"},)"
        R"({"id":61,"title":"No questions","subject_id":0,"subject_name":"","question_types":"","duration":0,)"
        R"("attempt_limit":2,"show_result":null,"status":"","start_datetime":null,"end_datetime":null,"class_ids":[],)"
        R"("mcq_duration":null,"mcq_num_questions":null,"essay_duration":null,"essay_num_questions":null,)"
        R"("is_tournament":false,"num_questions":null,"tournament_rules":null,"exam_body":null,"exam_year":null}],)"
        R"("mcq_questions":[{"id":70,"assessment_id":60,"question":"<p>2 + 2?</p>","options":{"a":"4","b":"5"},)"
        R"("correct_answer":"a","marks":2.0,"explanation":"Count."},)"
        R"({"id":71,"assessment_id":60,"question":"Pick","options":["x","y"],"correct_answer":"x","marks":0.0,"explanation":null},)"
        R"({"id":72,"assessment_id":99,"question":"Elsewhere","options":"[\"p\",\"q\"]","correct_answer":"","marks":1.5,"explanation":null}],)"
        R"("essay_questions":[{"id":80,"assessment_id":60,"parent_id":null,"topic":"Algebra","question":"<p>Explain</p>",)"
        R"("answer_guideline":"<b>Key</b>","marks":10.0,"cognitive_level":"analysis","is_compulsory":true},)"
        R"({"id":81,"assessment_id":60,"parent_id":80,"topic":null,"question":"Part a","answer_guideline":null,)"
        R"("marks":4.0,"cognitive_level":null,"is_compulsory":"1"}],)"
        R"("students":[{"id":90,"first_name":"Ada","middle_name":null,"last_name":"Lovelace","roll_number":"R-1",)"
        R"("email":null,"phone":null,"gender":"female","class_id":10,"class_name":"JSS 1","password":"$2b$10$hash","image":"90.jpg"}],)"
        R"("staff":[{"id":100,"first_name":"Grace","middle_name":null,"last_name":"Hopper","email":"g@x","phone":"0800",)"
        R"("role":"admin","password":"pw","image":null}],"exported_at":""})";
    EXPECT_EQ(text, want);
}

TEST_F(ConfigCommands, QuestionListsEqualTheExamsQuestionsInTheWholeSet) {
    // With no set stored, both question lists are empty arrays, not null.
    EXPECT_EQ(inner(ok("db_get_mcq_questions", R"({"examId":60})")), "[]");
    EXPECT_EQ(inner(ok("db_get_essay_questions", R"({"examId":60})")), "[]");
    ok("db_save_sync_payload", payload_args(kSet));
    auto whole = json::parse(inner(ok("db_get_school_data")));
    ASSERT_TRUE(whole);
    // The ids cover an exam with questions (60), one without (61), questions whose exam is absent
    // (99), and -1. Cast to unsigned, -1 matches no stored id.
    for (std::int64_t exam : {60, 61, 99, -1}) {
        for (const char* kind : {"mcq_questions", "essay_questions"}) {
            json::Array want;
            for (const auto& q : whole->find(kind)->as_array())
                if (q.find("assessment_id")->as_uint() == static_cast<std::uint64_t>(exam)) want.push_back(q);
            // The command name is built from the array name's first letter, m or e.
            const std::string cmd = std::string("db_get_") + (kind[0] == 'm' ? "mcq" : "essay") + "_questions";
            const std::string text = inner(ok(cmd, "{\"examId\":" + std::to_string(exam) + "}"));
            // The same writers serve both answers; equal values and the record's first key are enough.
            EXPECT_EQ(json::parse(text), json::Value(want)) << cmd << " " << exam;
            if (!want.empty()) {
                // For non-empty lists, the raw text must begin with the record's id key.
                EXPECT_TRUE(text.starts_with(R"([{"id":)")) << text;
            }
            // Question reads print nothing to stdout.
            EXPECT_EQ(last_stdout, "");
        }
    }
    // A string examId is refused by the dispatcher, not converted.
    EXPECT_TRUE(err("db_get_mcq_questions", R"({"examId":"60"})")
                    .starts_with("invalid args `examId` for command `db_get_mcq_questions`"));
}

TEST_F(ConfigCommands, UnreadableSetIsRefusedAndNothingIsStored) {
    struct Case {
        std::string payload;
        const char* error;
    };
    // Each message carries the parser's position; the last case fails on the second exam, the bare
    // string at column 40.
    const Case cases[] = {
        {"", "DATABASE ERROR: Failed to parse sync payload JSON: EOF while parsing a value at line 1 column 0"},
        {"{}", "DATABASE ERROR: Failed to parse sync payload JSON: missing field `school` at line 1 column 2"},
        {R"({"school":{},"sessions":null})",
         "DATABASE ERROR: Failed to parse sync payload JSON: invalid type: null, expected a sequence at line 1 column 28"},
        {R"({"school":{"id":1},"exams":[{"id":2},"x"]})",
         "DATABASE ERROR: Failed to parse sync payload JSON: invalid type: string \"x\", expected struct Exam at line 1 column 40"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        // Stderr is captured only around this call, so the check below sees exactly what this
        // refusal wrote.
        EXPECT_EQ(err("db_save_sync_payload", payload_args(c.payload)), c.error);
        // A refused set is written to stderr with a newline as well as returned, and nothing goes
        // to stdout.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(c.error) + "\n");
        EXPECT_EQ(last_stdout, "");
    }
    // No part of any refused set was stored.
    EXPECT_EQ(ok("db_get_school_data"), "null");
    EXPECT_EQ(count("SELECT COUNT(*) FROM exams"), 0);
}

TEST_F(ConfigCommands, FailedStoreKeepsThePreviousSet) {
    ok("db_save_sync_payload", payload_args(kSet));
    const std::string before = ok("db_get_school_data");
    // The trigger makes every staff insert abort with the given text.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON staff BEGIN SELECT RAISE(ABORT, 'disk quota'); END");
    std::string changed = kSet;
    // 11 is the length of "Hill School", so only the name changes.
    changed.replace(changed.find("Hill School"), 11, "Vale School");
    // The error is "Insert staff error: " followed by the engine's message from the trigger.
    EXPECT_EQ(err("db_save_sync_payload", payload_args(changed)), "Insert staff error: disk quota");
    // Nothing from the failed store remains: the answer equals the one read before, without the
    // renamed school.
    EXPECT_EQ(ok("db_get_school_data"), before);
}

TEST_F(ConfigCommands, StoringCreatesAMissingDataDirectory) {
    // Unlike the other commands, storing a set creates the directory first, so the database
    // opens; the tables come only from the start-up, hence the engine's error here.
    std::filesystem::remove_all(app.dir());
    // Opening now creates an empty database file, and the first insert, into school, fails.
    EXPECT_EQ(err("db_save_sync_payload", payload_args(R"({"school":{"id":1,"name":"S"}})")),
              "Insert school error: no such table: school");
    // The database file now exists inside the recreated directory.
    EXPECT_TRUE(std::filesystem::exists(app.dir() / "tavrin_cbt.db"));
}

TEST_F(ConfigCommands, EveryCommandFailsWithTheResolverTextWithoutADirectory) {
    // Without a resolvable directory, every command in the list fails the same way, whether it
    // reads or writes.
    app.lose_dir();
    const std::pair<const char*, const char*> calls[] = {
        {"db_get_config", "{}"},
        {"db_save_config", R"({"configJson":"{}"})"},
        {"get_terminal_identity", "{}"},
        {"initialize_terminal", R"({"terminalUuid":"u","terminalLabel":"l","terminalLocation":null})"},
        {"update_terminal_identity", R"({"terminalLabel":"l","terminalLocation":null})"},
        {"db_save_sync_payload", R"({"payloadJson":"{}"})"},
        {"db_get_school_data", "{}"},
        {"db_get_mcq_questions", R"({"examId":1})"},
        {"db_get_essay_questions", R"({"examId":1})"},
    };
    // The arguments are valid for each command, so the failure comes from the missing directory
    // and not from the dispatcher.
    for (const auto& [name, args] : calls) EXPECT_EQ(err(name, args), "unknown path") << name;
}

TEST_F(ConfigCommands, OpenFailureIsReportedBeforeTheJsonIsRead) {
    // The data directory vanished after start-up: the store cannot open its file.
    std::filesystem::remove_all(app.dir());
    // The set-storing command is left out because it recreates the directory. The invalid
    // configJson shows the open is tried before parsing.
    const std::pair<const char*, const char*> calls[] = {
        {"db_get_config", "{}"},
        {"db_save_config", R"({"configJson":"not json"})"},
        {"get_terminal_identity", "{}"},
        {"initialize_terminal", R"({"terminalUuid":"u","terminalLabel":"l"})"},
        {"update_terminal_identity", R"({"terminalLabel":"l"})"},
        {"db_get_school_data", "{}"},
        {"db_get_mcq_questions", R"({"examId":1})"},
        {"db_get_essay_questions", R"({"examId":1})"},
    };
    // Only the prefix is checked; the rest is the engine's text.
    for (const auto& [name, args] : calls)
        EXPECT_TRUE(err(name, args).starts_with("DATABASE ERROR: DB conn fail: ")) << name;
    std::filesystem::create_directories(app.dir());  // for the fixture's clean-up
}

}  // namespace
}  // namespace tavrin::app
