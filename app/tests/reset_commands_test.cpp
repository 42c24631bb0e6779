// The terminal reset through the dispatcher: who may reset, what the safety report says, what
// is left afterwards, the audit line, and a reset that cannot empty a table changing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/tests/test_support.h"
#include "db/connection.h"
#include "db/init.h"
#include "records/json.h"

namespace tavrin::app {
namespace {

using testing::TestApp;

constexpr const char* kBlock =
    "An examination is currently in progress on this terminal. Finish or safely exit the examination before "
    "resetting the terminal.";
constexpr const char* kWarn =
    "This terminal contains examination results that have not been synchronized or exported. Resetting will "
    "permanently delete all local student attempts.";
constexpr const char* kPhraseText = "Confirmation failed: You must type exact uppercase 'RESET' to confirm terminal reset.";
constexpr const char* kRoleText = "Unauthorized: Only an authenticated administrator can perform a terminal reset.";
constexpr const char* kNotAdminText = "Security Violation: Caller is not an authorized administrator for this terminal.";

std::string reset_args(std::string_view phrase, std::int64_t id, std::string_view role) {
    return std::string(R"({"confirmationPhrase":)") + json::to_string(json::Value(std::string(phrase))) +
           R"(,"adminId":)" + std::to_string(id) + R"(,"adminRole":)" + json::to_string(json::Value(std::string(role))) +
           "}";
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ResetCommands : public testing::CommandTest {
protected:
    void sql(const std::string& text) {
        auto conn = db::open_db(app.dir());
        ASSERT_TRUE(conn);
        auto r = conn->exec(text.c_str());
        ASSERT_TRUE(r) << text << ": " << r.error();
    }
    std::int64_t count(const std::string& table) {
        auto conn = db::open_db(app.dir());
        auto n = db::query_int64(*conn, "SELECT COUNT(*) FROM \"" + table + "\"");
        return n ? *n : -1;
    }
    std::vector<std::string> tables() {
        auto conn = db::open_db(app.dir());
        auto st = db::Statement::prepare(*conn, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
        std::vector<std::string> out;
        while (true) {
            auto row = st->step();
            if (!row || !*row) break;
            out.push_back(st->text_or_empty(0));
        }
        return out;
    }
    // A registered terminal with a school, staff, an uploaded attempt and a PIN.
    void seed() {
        sql("INSERT INTO cbt_terminal (id, terminal_uuid, terminal_label, registered_at, updated_at) "
            "VALUES (1, 'tu-1', 'Lab 3', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
        sql("INSERT INTO school (id, name, motto, username) VALUES (7, 'Hill School', 'm', 'u')");
        sql("INSERT INTO staff (id, first_name, role) VALUES (1, 'Ada', 'ADMIN'), (2, 'Ben', ' admin'), (3, 'Cy', 'teacher')");
        sql("INSERT INTO students (id, first_name) VALUES (11, 'Dee')");
        sql("INSERT INTO cbt_config (id, device_label) VALUES (1, 'Lab 3')");
        sql("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, completed_at, "
            "answers, is_synced, is_exported) VALUES (11, 5, 1, 'mcq', '2026-01-01T08:00:00Z', '2026-01-01T09:00:00Z', "
            "'[]', 1, 0)");
        sql("INSERT INTO cbt_admin_pin (id, pin_hash, pin_salt, iterations, created_at, updated_at) "
            "VALUES (1, 'h', 's', 1, 'x', 'x')");
    }
};

TEST_F(ResetCommands, PhraseRoleAndStaffChecks) {
    seed();
    struct Case { const char* phrase; std::int64_t id; const char* role; const char* error; };
    const Case cases[] = {
        {"reset", 1, "admin", kPhraseText},
        {"Reset", 1, "admin", kPhraseText},
        {"RESET!", 1, "admin", kPhraseText},
        {"RESET", 1, "administrator", kRoleText},
        {"RESET", 1, "teacher", kRoleText},
        {"RESET", 2, "admin", kNotAdminText},   // stored role " admin" is not trimmed
        {"RESET", 3, "admin", kNotAdminText},   // a teacher's id
        {"RESET", 99, "admin", kNotAdminText},  // no such staff row
    };
    for (const auto& c : cases)
        EXPECT_EQ(err("db_reset_terminal", reset_args(c.phrase, c.id, c.role)), c.error) << c.phrase << " " << c.id << " " << c.role;
    EXPECT_EQ(count("students"), 1);

    // A wrong phrase is reported before the running exam is.
    sql("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at) "
        "VALUES (11, 6, 1, 'mcq', '2026-01-02T08:00:00Z')");
    EXPECT_EQ(err("db_reset_terminal", reset_args("reset", 1, "admin")), kPhraseText);
    EXPECT_EQ(err("db_reset_terminal", reset_args(" RESET ", 1, " Admin ")), kBlock);
    EXPECT_EQ(count("students"), 1);
}

TEST_F(ResetCommands, SafetyReportOutcomes) {
    EXPECT_EQ(ok("db_check_reset_safety"),
              R"({"can_reset":true,"has_active_exam":false,"active_exam_count":0,"has_pending_results":false,)"
              R"("unsynced_unexported_count":0,"pending_queue_count":0,"total_attempts":0,"blocking_reason":null})");
    sql("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, completed_at, "
        "is_synced, is_exported) VALUES (1, 5, 1, 'mcq', 'a', 'b', 0, 0), (2, 5, 1, 'mcq', 'a', 'b', NULL, 0)");
    sql("INSERT INTO cbt_sync_queue (attempt_uuid, student_id, exam_id, terminal_uuid, payload_json, status, "
        "created_at) VALUES ('x', 3, 5, 't', '{}', 'failed', 'a')");
    EXPECT_EQ(ok("db_check_reset_safety"),
              std::string(R"({"can_reset":true,"has_active_exam":false,"active_exam_count":0,"has_pending_results":true,)"
                          R"("unsynced_unexported_count":1,"pending_queue_count":1,"total_attempts":2,"blocking_reason":")") +
                  kWarn + "\"}");
    sql("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at) "
        "VALUES (4, 5, 1, 'mcq', 'a')");
    auto blocked = json::parse(ok("db_check_reset_safety"));
    ASSERT_TRUE(blocked);
    EXPECT_FALSE(blocked->find("can_reset")->as_bool());
    EXPECT_EQ(blocked->find("blocking_reason")->as_string(), kBlock);

    // A count that cannot be taken refuses instead of reporting "nothing to lose".
    sql("DROP TABLE cbt_sync_queue");
    auto refused = err("db_check_reset_safety");
    EXPECT_NE(refused.find("DATABASE ERROR: Failed to count open queue items"), std::string::npos) << refused;
    EXPECT_EQ(err("db_reset_terminal", reset_args("RESET", 1, "admin")), refused);
}

TEST_F(ResetCommands, ResetEmptiesEverythingAndLogs) {
    seed();
    std::filesystem::create_directories(app.dir() / "storage" / "students");
    std::ofstream(app.dir() / "storage" / "students" / "a.jpg") << "x";
    for (const char* f : {"cbt_config.json", "school_data.json", "cbt_results_export.json"})
        std::ofstream(app.dir() / f) << "{}";
    std::filesystem::create_directories(app.dir() / "exports");
    // A table a later version might add is emptied too.
    sql("CREATE TABLE later_table (x INTEGER); INSERT INTO later_table VALUES (1)");
    // The collection session opened before the reset ends with it.
    sql("DELETE FROM cbt_admin_pin");
    ok("db_set_collection_pin", R"({"pin":"1234"})");
    auto verified = json::parse(ok("db_verify_collection_pin", R"({"pin":"1234"})"));
    std::string token = verified->find("auth_token")->as_string();

    EXPECT_EQ(ok("db_reset_terminal", reset_args("  RESET\n", 1, " Admin ")), "null");
    for (const auto& t : tables()) EXPECT_EQ(count(t), 0) << t;
    EXPECT_TRUE(std::filesystem::is_directory(app.dir() / "storage"));
    EXPECT_TRUE(std::filesystem::is_empty(app.dir() / "storage"));
    for (const char* f : {"cbt_config.json", "school_data.json", "cbt_results_export.json"})
        EXPECT_FALSE(std::filesystem::exists(app.dir() / f)) << f;
    EXPECT_TRUE(std::filesystem::exists(app.dir() / "exports"));
    EXPECT_EQ(ok("db_validate_collection_session", R"({"token":")" + token + R"("})"), "false");

    // The second reset finds no staff, terminal or school; no storage folder appears.
    std::filesystem::remove_all(app.dir() / "storage");
    EXPECT_EQ(ok("db_reset_terminal", reset_args("RESET", 42, "admin")), "null");
    EXPECT_FALSE(std::filesystem::exists(app.dir() / "storage"));

    std::string log = read_file(app.dir() / "terminal_reset_audit.log");
    auto nl = log.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string first = log.substr(0, nl + 1), second = log.substr(nl + 1);
    ASSERT_EQ(first.substr(0, 1), "[");
    EXPECT_EQ(first.substr(21), "] TERMINAL RESET PERFORMED: Admin ID: 1, Role:  Admin , Terminal UUID: tu-1, "
                                "Terminal Name: 'Lab 3', School: 'Hill School' (ID: 7), Status: SUCCESS\n");
    EXPECT_EQ(second.substr(21), "] TERMINAL RESET PERFORMED: Admin ID: 42, Role: admin, Terminal UUID: UNKNOWN, "
                                 "Terminal Name: 'UNKNOWN', School: 'UNREGISTERED' (ID: 0), Status: SUCCESS\n");
}

TEST_F(ResetCommands, ControlCharactersInDataCannotForgeALogLine) {
    sql("INSERT INTO cbt_terminal (id, terminal_uuid, terminal_label, registered_at, updated_at) "
        "VALUES (1, 'tu', 'Lab' || char(10) || '[x] TERMINAL RESET PERFORMED', 'a', 'a')");
    sql("INSERT INTO school (id, name, motto, username) VALUES (1, 'A' || char(13) || 'B' || char(9), 'm', 'u')");
    EXPECT_EQ(ok("db_reset_terminal", reset_args("RESET", 1, "admin\n")), "null");
    std::string log = read_file(app.dir() / "terminal_reset_audit.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_NE(log.find("Role: admin\\n, Terminal UUID: tu, Terminal Name: 'Lab\\n[x] TERMINAL RESET PERFORMED', "
                       "School: 'A\\rB\\t' (ID: 1)"),
              std::string::npos)
        << log;
}

TEST_F(ResetCommands, UnwritableAuditLogStillResets) {
    seed();
    // A folder where the log file should be: opening it for appending fails whoever runs the test.
    std::filesystem::create_directories(app.dir() / "terminal_reset_audit.log");
    EXPECT_EQ(ok("db_reset_terminal", reset_args("RESET", 1, "admin")), "null");
    EXPECT_EQ(count("students"), 0);
}

TEST_F(ResetCommands, FailedDeletionRollsEverythingBack) {
    seed();
    std::filesystem::create_directories(app.dir() / "storage");
    std::ofstream(app.dir() / "cbt_config.json") << "{}";
    sql("CREATE TRIGGER keep_students BEFORE DELETE ON students BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    auto e = err("db_reset_terminal", reset_args("RESET", 1, "admin"));
    EXPECT_EQ(e, "DATABASE ERROR: Failed to empty students: refused by test");
    EXPECT_EQ(count("school"), 1);
    EXPECT_EQ(count("staff"), 3);
    EXPECT_EQ(count("cbt_terminal"), 1);
    EXPECT_EQ(count("exam_attempts"), 1);
    EXPECT_TRUE(std::filesystem::exists(app.dir() / "cbt_config.json"));
    EXPECT_FALSE(std::filesystem::exists(app.dir() / "terminal_reset_audit.log"));
}

}  // namespace
}  // namespace tavrin::app
