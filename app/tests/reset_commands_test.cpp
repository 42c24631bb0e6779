// The terminal reset through the dispatcher: who may reset, what the safety report says, what
// is left afterwards, the audit line, and a reset that cannot empty a table changing nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "app/tests/test_support.h"
#include "db/connection.h"
#include "db/init.h"
#include "deployment/reset.h"
#include "records/json.h"
#include "records/utf8.h"
#include "tests/support/zip_fixture.h"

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

constexpr const char* kPageFiles[] = {"cbt_config.json", "school_data.json", "cbt_results_export.json"};

void exec_sql(const std::filesystem::path& dir, const std::string& text) {
    auto conn = db::open_db(dir);
    ASSERT_TRUE(conn);
    auto r = conn->exec(text.c_str());
    ASSERT_TRUE(r) << text << ": " << r.error();
}

std::int64_t count_rows(const std::filesystem::path& dir, const std::string& table) {
    auto conn = db::open_db(dir);
    auto n = db::query_int64(*conn, "SELECT COUNT(*) FROM \"" + table + "\"");
    return n ? *n : -1;
}

std::vector<std::string> table_names(const std::filesystem::path& dir) {
    auto conn = db::open_db(dir);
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
void seed_terminal(const std::filesystem::path& dir) {
    exec_sql(dir, "INSERT INTO cbt_terminal (id, terminal_uuid, terminal_label, registered_at, updated_at) "
                  "VALUES (1, 'tu-1', 'Lab 3', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
    exec_sql(dir, "INSERT INTO school (id, name, motto, username) VALUES (7, 'Hill School', 'm', 'u')");
    exec_sql(dir, "INSERT INTO staff (id, first_name, role) VALUES (1, 'Ada', 'ADMIN'), (2, 'Ben', ' admin'), "
                  "(3, 'Cy', 'teacher')");
    exec_sql(dir, "INSERT INTO students (id, first_name) VALUES (11, 'Dee')");
    exec_sql(dir, "INSERT INTO cbt_config (id, device_label) VALUES (1, 'Lab 3')");
    exec_sql(dir, "INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
                  "completed_at, answers, is_synced, is_exported) VALUES (11, 5, 1, 'mcq', '2026-01-01T08:00:00Z', "
                  "'2026-01-01T09:00:00Z', '[]', 1, 0)");
    exec_sql(dir, "INSERT INTO cbt_admin_pin (id, pin_hash, pin_salt, iterations, created_at, updated_at) "
             "VALUES (1, 'h', 's', 1, 'x', 'x')");
}

// The page's copies of the school data, results and configuration, and one photo.
void seed_files(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "storage" / "students");
    std::ofstream(dir / "storage" / "students" / "a.jpg") << "x";
    for (const char* f : kPageFiles) std::ofstream(dir / f) << "{\"school\":{\"id\":7}}";
}

class ResetCommands : public testing::CommandTest {
protected:
    void sql(const std::string& text) { exec_sql(app.dir(), text); }
    std::int64_t count(const std::string& table) { return count_rows(app.dir(), table); }
    std::vector<std::string> tables() { return table_names(app.dir()); }
    void seed() { seed_terminal(app.dir()); }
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
    // A NULL flag (older rows) is an attempt neither uploaded nor exported: the export takes
    // such rows, so the reset must warn before deleting them.
    sql("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, completed_at, "
        "is_synced, is_exported) VALUES (1, 5, 1, 'mcq', 'a', 'b', 0, 0), (2, 5, 1, 'mcq', 'a', 'b', NULL, 0), "
        "(6, 5, 1, 'mcq', 'a', 'b', 0, NULL), (7, 5, 1, 'mcq', 'a', 'b', NULL, NULL), "
        "(8, 5, 1, 'mcq', 'a', 'b', 1, NULL), (9, 5, 1, 'mcq', 'a', 'b', NULL, 1)");
    sql("INSERT INTO cbt_sync_queue (attempt_uuid, student_id, exam_id, terminal_uuid, payload_json, status, "
        "created_at) VALUES ('x', 3, 5, 't', '{}', 'failed', 'a')");
    EXPECT_EQ(ok("db_check_reset_safety"),
              std::string(R"({"can_reset":true,"has_active_exam":false,"active_exam_count":0,"has_pending_results":true,)"
                          R"("unsynced_unexported_count":4,"pending_queue_count":1,"total_attempts":6,"blocking_reason":")") +
                  kWarn + "\"}");
    // Only such a row is enough for the warning.
    sql("DELETE FROM cbt_sync_queue; DELETE FROM exam_attempts WHERE student_id <> 7");
    auto only_null = json::parse(ok("db_check_reset_safety"));
    ASSERT_TRUE(only_null);
    EXPECT_EQ(only_null->find("unsynced_unexported_count")->as_uint(), 1u);
    EXPECT_EQ(only_null->find("blocking_reason")->as_string(), kWarn);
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

// A reset whose deletion committed but whose files could not all be removed still ends the
// collection session: the school it was opened for is gone. A refused reset leaves it open.
TEST_F(ResetCommands, AnIncompleteResetEndsTheCollectionSession) {
    seed();
    sql("DELETE FROM cbt_admin_pin");
    ok("db_set_collection_pin", R"({"pin":"1234"})");
    auto verified = json::parse(ok("db_verify_collection_pin", R"({"pin":"1234"})"));
    const std::string token_arg = R"({"token":")" + verified->find("auth_token")->as_string() + R"("})";

    EXPECT_EQ(err("db_reset_terminal", reset_args("reset", 1, "admin")), kPhraseText);
    EXPECT_EQ(ok("db_validate_collection_session", token_arg), "true");

    std::filesystem::create_directories(app.dir() / "school_data.json" / "inner");
    const std::string e = err("db_reset_terminal", reset_args("RESET", 1, "admin"));
    EXPECT_TRUE(e.starts_with("Terminal reset incomplete: failed to remove school_data.json: ")) << e;
    EXPECT_EQ(count("students"), 0);
    EXPECT_EQ(ok("db_validate_collection_session", token_arg), "false");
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

// The log is UTF-8 text: bytes of a stored name that are not UTF-8 are written as their value
// (a raw 0x85 included, which is no line separator), the rest of the name as it is.
TEST_F(ResetCommands, BytesThatAreNotUtf8InDataAreWrittenAsTheirValue) {
    sql("INSERT INTO cbt_terminal (id, terminal_uuid, terminal_label, registered_at, updated_at) "
        "VALUES (1, 'tu', CAST(X'4C61628520C3A9' AS TEXT), 'a', 'a')");
    sql("INSERT INTO school (id, name, motto, username) VALUES (1, CAST(X'436166C32046FF' AS TEXT), 'm', 'u')");
    EXPECT_EQ(ok("db_reset_terminal", reset_args("RESET", 1, "admin")), "null");
    std::string log = read_file(app.dir() / "terminal_reset_audit.log");
    EXPECT_TRUE(records::utf8::is_valid(log)) << log;
    EXPECT_NE(log.find("Terminal Name: 'Lab\\x85 \xC3\xA9', School: 'Caf\\xC3 F\\xFF' (ID: 1)"), std::string::npos)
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

// ---------------------------------------------------------------------------------------------
// A reset cut short by a kill or a power cut

// Runs `body` in a child process whose seam ends it (exit code 9) just before `step`. The
// test's own process holds no connection at the fork.
void run_killed_at(const std::string& step, const std::function<void(const deployment::ResetSeams&)>& body) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        deployment::ResetSeams die;
        die.fault = [step](std::string_view s) -> std::optional<std::string> {
            if (s == step) ::_exit(9);
            return std::nullopt;
        };
        body(die);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "no kill at " << step << ": " << status;
}

void reset_with(const std::filesystem::path& dir, const deployment::ResetSeams& seams) {
    (void)deployment::reset_terminal(dir, 1, "admin", "RESET", seams);
}

// A terminal seeded with the old school, its files and a photo, in a directory of its own.
struct OldTerminal {
    testing::TestApp app;
    OldTerminal() {
        auto r = db::init_db(app.dir());
        EXPECT_TRUE(r) << r.error();
        seed_terminal(app.dir());
        seed_files(app.dir());
    }
    std::string call(std::string_view name) const { return app.call(name).body; }

    // Exactly as seeded: nothing deleted, no file touched, no audit line.
    bool old_whole() const {
        const auto& d = app.dir();
        bool files = true;
        for (const char* f : kPageFiles) files = files && std::filesystem::exists(d / f);
        return count_rows(d, "school") == 1 && count_rows(d, "students") == 1 && count_rows(d, "staff") == 3 &&
               count_rows(d, "cbt_terminal") == 1 && count_rows(d, "cbt_config") == 1 &&
               count_rows(d, "exam_attempts") == 1 && count_rows(d, "cbt_admin_pin") == 1 && files &&
               std::filesystem::exists(d / "storage" / "students" / "a.jpg") &&
               !std::filesystem::exists(d / deployment::kResetAuditLogName);
    }
    // What the page finds at its start is a terminal for first-run setup: no identity, no
    // school, none of its old files; every table empty, storage empty, one audit line.
    bool first_run() const {
        const auto& d = app.dir();
        bool empty = true;
        for (const auto& t : table_names(d)) empty = empty && count_rows(d, t) == 0 && t != "cbt_reset_pending";
        bool files_gone = true;
        for (const char* f : kPageFiles) files_gone = files_gone && !std::filesystem::exists(d / f);
        const std::string log = read_file(d / deployment::kResetAuditLogName);
        return empty && files_gone && std::filesystem::is_directory(d / "storage") &&
               std::filesystem::is_empty(d / "storage") && std::count(log.begin(), log.end(), '\n') == 1 &&
               log.find("School: 'Hill School' (ID: 7), Status: SUCCESS") != std::string::npos &&
               call("get_terminal_identity") == "null" && call("db_get_school_data") == "null";
    }
};

// A reset whose deletion commits but whose `step` after it fails with `why`: its record stays.
void reset_left_under_way(const OldTerminal& t, std::string_view step, std::string why) {
    deployment::ResetSeams fail;
    fail.fault = [&](std::string_view s) -> std::optional<std::string> {
        if (s == step) return why;
        return std::nullopt;
    };
    ASSERT_FALSE(deployment::reset_terminal(t.app.dir(), 1, "admin", "RESET", fail));
    ASSERT_EQ(count_rows(t.app.dir(), "cbt_reset_pending"), 1);
}

// The steps of a whole reset, in order, as its seam is asked for them.
std::vector<std::string> reset_steps() {
    OldTerminal t;
    std::vector<std::string> steps;
    deployment::ResetSeams record;
    record.fault = [&](std::string_view s) -> std::optional<std::string> {
        steps.emplace_back(s);
        return std::nullopt;
    };
    auto r = deployment::reset_terminal(t.app.dir(), 1, "admin", "RESET", record);
    EXPECT_TRUE(r) << r.error();
    EXPECT_TRUE(t.first_run());
    return steps;
}

TEST(ResetKill, AKillAtEveryStepLeavesTheOldTerminalOrOneThatStartsAtFirstRunSetup) {
    const auto steps = reset_steps();
    ASSERT_GT(steps.size(), 25u);  // every table, and the steps around them
    bool committed = false;
    for (const auto& step : steps) {
        SCOPED_TRACE("killed before " + step);
        OldTerminal t;
        run_killed_at(step, [&](const deployment::ResetSeams& die) { reset_with(t.app.dir(), die); });
        // The next start.
        auto started = setup_hook(t.app.handle());
        ASSERT_TRUE(started) << started.error();
        // Up to the commit nothing has changed; from the commit on the next start finishes it.
        EXPECT_EQ(t.old_whole(), !committed);
        EXPECT_EQ(t.first_run(), committed);
        if (step == "commit") committed = true;
    }
    EXPECT_TRUE(committed);
}

// The start that finishes an interrupted reset can itself be killed at any of its steps; the
// start after it still finishes the reset, with one audit line.
TEST(ResetKill, AKillWhileTheStartFinishesTheResetIsFinishedByTheNextStart) {
    for (const char* step : {"audit", "page_files", "storage", "clear", "vacuum"}) {
        SCOPED_TRACE(std::string("start killed before ") + step);
        OldTerminal t;
        run_killed_at("audit", [&](const deployment::ResetSeams& die) { reset_with(t.app.dir(), die); });
        run_killed_at(step, [&](const deployment::ResetSeams& die) {
            (void)deployment::finish_interrupted_reset(t.app.dir(), die);
        });
        auto started = setup_hook(t.app.handle());
        ASSERT_TRUE(started) << started.error();
        EXPECT_TRUE(t.first_run());
    }
}

// Failures instead of kills: up to the commit the reset is refused and nothing changes; a page
// file that cannot be removed keeps the reset under way, and a start that still cannot remove
// it refuses to start rather than let the page store the old school again.
TEST(ResetKill, FailedStepsRefuseOrKeepTheResetUnderWay) {
    for (const char* step : {"begin", "empty:students", "record", "commit"}) {
        SCOPED_TRACE(step);
        OldTerminal t;
        deployment::ResetSeams fail;
        fail.fault = [&](std::string_view s) -> std::optional<std::string> {
            if (s == step) return std::string("injected");
            return std::nullopt;
        };
        auto r = deployment::reset_terminal(t.app.dir(), 1, "admin", "RESET", fail);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("injected"), std::string::npos) << r.error();
        ASSERT_TRUE(setup_hook(t.app.handle()));
        EXPECT_TRUE(t.old_whole());
    }

    OldTerminal t;
    std::filesystem::remove(t.app.dir() / "school_data.json");
    std::filesystem::create_directories(t.app.dir() / "school_data.json" / "inner");
    auto r = deployment::reset_terminal(t.app.dir(), 1, "admin", "RESET");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Terminal reset incomplete: failed to remove school_data.json: ")) << r.error();
    auto refused = setup_hook(t.app.handle());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed to finish the interrupted terminal reset: ")) << refused.error();
    std::filesystem::remove_all(t.app.dir() / "school_data.json");
    auto started = setup_hook(t.app.handle());
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(t.first_run());
}

// A record that cannot be removed (another connection holds the write lock) leaves the reset
// unfinished, and says so; the next start finishes it.
TEST(ResetKill, ARecordThatCannotBeRemovedIsReportedAndFinishedAtTheNextStart) {
    OldTerminal t;
    std::optional<db::Connection> holder;
    deployment::ResetSeams lock;
    lock.fault = [&](std::string_view s) -> std::optional<std::string> {
        if (s == "clear") {
            holder.emplace(db::open_db(t.app.dir()).value());
            EXPECT_TRUE(holder->exec("BEGIN IMMEDIATE"));
        }
        return std::nullopt;
    };
    auto r = deployment::reset_terminal(t.app.dir(), 1, "admin", "RESET", lock);
    holder.reset();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Terminal reset incomplete: failed to remove the record of the reset under way: "
                         "database is locked. It is finished at the next start.");
    EXPECT_EQ(count_rows(t.app.dir(), "cbt_reset_pending"), 1);
    auto started = setup_hook(t.app.handle());
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(t.first_run());
}

// A record that outlived its reset (its removal failed, and the terminal was set up again
// before the next start) is stale beside a registered terminal or a stored school: the start
// drops it and deletes nothing of the new school.
TEST(ResetKill, AStaleRecordBesideANewTerminalOrSchoolDeletesNothing) {
    struct Case {
        const char* name;
        const char* setup_sql;
    };
    const Case cases[] = {
        {"a registered terminal", "INSERT INTO cbt_terminal (id, terminal_uuid, terminal_label, registered_at, "
                                  "updated_at) VALUES (1, 'tu-2', 'Lab 4', 'b', 'b')"},
        {"a stored school", "INSERT INTO school (id, name, motto, username) VALUES (8, 'Vale School', 'm', 'v')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OldTerminal t;
        ASSERT_NO_FATAL_FAILURE(reset_left_under_way(t, "clear", "database is locked"));
        exec_sql(t.app.dir(), c.setup_sql);
        seed_files(t.app.dir());  // the new school's page files and photo
        const std::string log = read_file(t.app.dir() / deployment::kResetAuditLogName);

        auto started = setup_hook(t.app.handle());
        ASSERT_TRUE(started) << started.error();
        for (const char* f : kPageFiles) EXPECT_TRUE(std::filesystem::exists(t.app.dir() / f)) << f;
        EXPECT_TRUE(std::filesystem::exists(t.app.dir() / "storage" / "students" / "a.jpg"));
        EXPECT_EQ(count_rows(t.app.dir(), "cbt_terminal") + count_rows(t.app.dir(), "school"), 1);
        const auto names = table_names(t.app.dir());
        EXPECT_EQ(std::count(names.begin(), names.end(), "cbt_reset_pending"), 0);
        EXPECT_EQ(read_file(t.app.dir() / deployment::kResetAuditLogName), log);
        // And it stays dropped: the start after it has nothing to judge.
        ASSERT_TRUE(setup_hook(t.app.handle()));
        EXPECT_TRUE(std::filesystem::exists(t.app.dir() / "school_data.json"));
    }
}

// A start that cannot finish the reset tells the person at the terminal what to remove from
// the data folder, in words that fit a start; the loopback host, with no one to tell, passes
// no notice and gets the same text as its error.
TEST(ResetKill, AStartThatCannotFinishTheResetSaysWhatToRemove) {
    OldTerminal t;
    std::filesystem::remove(t.app.dir() / "school_data.json");
    std::filesystem::create_directories(t.app.dir() / "school_data.json" / "inner");
    ASSERT_FALSE(deployment::reset_terminal(t.app.dir(), 1, "admin", "RESET"));

    std::vector<std::string> notices;
    auto refused = setup_hook(t.app.handle(), [&](const std::string& text) { notices.push_back(text); });
    ASSERT_FALSE(refused);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], refused.error());
    const std::string dir = t.app.dir().string();
    EXPECT_EQ(refused.error(),
              "Failed to finish the interrupted terminal reset: failed to remove school_data.json (" + dir +
                  "/school_data.json): Directory not empty. The program does not start until it is gone, so that "
                  "the previous school's data cannot come back. Remove school_data.json from the data folder " +
                  dir + " (or move it elsewhere) and start the program again.");
    EXPECT_EQ(refused.error().find("next start"), std::string::npos);
    EXPECT_EQ(setup_hook(t.app.handle()).error(), refused.error());  // no notice: the text alone

    // Nothing to finish: no notice.
    std::filesystem::remove_all(t.app.dir() / "school_data.json");
    ASSERT_TRUE(setup_hook(t.app.handle(), [&](const std::string& text) { notices.push_back(text); }));
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_TRUE(t.first_run());
}

// A reset whose deletion committed but whose page files were left (its record stays) must not
// be overtaken by setting the terminal up again before the next start: a start would find its
// record beside the new terminal or school, take it for stale, and leave the previous school's
// files for the page to store again. Whatever sets the terminal up finishes the reset first;
// stored school data that may be the old school's copy is refused once the reset is finished.
TEST(ResetKill, SettingTheTerminalUpAgainFinishesAResetWhoseFilesWereLeft) {
    auto bytes = [] {
        testdata::EnvelopeSpec env;
        env.manifest_json = R"({"deployment_uuid":"dep-1","deployment_version":1,"school_id":1,"school_name":"G"})";
        env.payload_json = testdata::small_payload_json(1);
        std::string out = "[";
        for (std::uint8_t b : testdata::build_zip({{"data.json", testdata::envelope_json(env)}}))
            out += std::to_string(b) + ",";
        out.back() = ']';
        return out;
    }();
    const std::string payload = json::to_string(json::Value(testdata::small_payload_json(7)));
    struct Case {
        const char* name;
        std::string args;
        const char* refusal;  // null: the call goes through
    };
    const Case cases[] = {
        {"initialize_terminal", R"({"terminalUuid":"tu-2","terminalLabel":"Lab 4"})", nullptr},
        {"db_install_deployment_package", "{\"zipBytes\":" + bytes + ",\"password\":null,\"packageFilename\":null}",
         nullptr},
        {"db_import_zip_payload", "{\"zipBytes\":" + bytes + ",\"password\":\"\"}", nullptr},
        {"db_save_sync_payload", "{\"payloadJson\":" + payload + "}",
         "The terminal reset under way was finished first, and this school data was not saved: it may be the "
         "previous school's. Fetch the school data again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OldTerminal t;
        ASSERT_NO_FATAL_FAILURE(reset_left_under_way(t, "page_files", "Permission denied"));

        ::testing::internal::CaptureStdout();
        auto out = t.app.call(c.name, c.args);
        (void)::testing::internal::GetCapturedStdout();
        if (c.refusal) {
            EXPECT_EQ(out.status, DispatchStatus::error);
            EXPECT_EQ(out.body, c.refusal);
            EXPECT_TRUE(t.first_run());
        } else {
            EXPECT_EQ(out.status, DispatchStatus::ok) << out.body;
        }
        for (const char* f : kPageFiles) EXPECT_FALSE(std::filesystem::exists(t.app.dir() / f)) << f;
        const auto names = table_names(t.app.dir());
        EXPECT_EQ(std::count(names.begin(), names.end(), "cbt_reset_pending"), 0);

        // The next start has nothing left to judge, and the page finds no old file to store.
        ASSERT_TRUE(setup_hook(t.app.handle()));
        for (const char* f : kPageFiles) EXPECT_FALSE(std::filesystem::exists(t.app.dir() / f)) << f;
        const std::string log = read_file(t.app.dir() / deployment::kResetAuditLogName);
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    }
}

// While the left file still cannot be removed, setting up is refused with what to remove, and
// nothing is stored; once it is gone the same call goes through.
TEST(ResetKill, SettingUpIsRefusedWhileTheResetCannotBeFinished) {
    OldTerminal t;
    std::filesystem::remove(t.app.dir() / "school_data.json");
    std::filesystem::create_directories(t.app.dir() / "school_data.json" / "inner");
    ASSERT_FALSE(deployment::reset_terminal(t.app.dir(), 1, "admin", "RESET"));

    const std::string args = R"({"terminalUuid":"tu-2","terminalLabel":"Lab 4"})";
    auto refused = t.app.call("initialize_terminal", args);
    EXPECT_EQ(refused.status, DispatchStatus::error);
    const std::string dir = t.app.dir().string();
    EXPECT_EQ(refused.body, "Terminal reset not finished: failed to remove school_data.json (" + dir +
                                "/school_data.json): Directory not empty. Nothing was saved, so that the previous "
                                "school's data cannot come back. Remove school_data.json from the data folder " +
                                dir + " (or move it elsewhere) and try again.");
    EXPECT_EQ(count_rows(t.app.dir(), "cbt_terminal"), 0);
    EXPECT_EQ(count_rows(t.app.dir(), "cbt_reset_pending"), 1);

    std::filesystem::remove_all(t.app.dir() / "school_data.json");
    ::testing::internal::CaptureStdout();
    auto registered = t.app.call("initialize_terminal", args);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(registered.status, DispatchStatus::ok) << registered.body;
    EXPECT_EQ(count_rows(t.app.dir(), "cbt_terminal"), 1);
    for (const char* f : kPageFiles) EXPECT_FALSE(std::filesystem::exists(t.app.dir() / f)) << f;
    ASSERT_TRUE(setup_hook(t.app.handle()));
    EXPECT_EQ(count_rows(t.app.dir(), "cbt_terminal"), 1);
}

// Another program holding the write lock cannot make a stale record block the start: the
// record is judged on what can be read, and a stale one is left for a later start to drop.
// A record that still counts keeps the start refused until the reset can be finished, with
// which file is held and what to do.
TEST(ResetKill, AStaleRecordDoesNotBlockAStartWhileAnotherProgramHoldsTheLock) {
    OldTerminal t;
    ASSERT_NO_FATAL_FAILURE(reset_left_under_way(t, "clear", "database is locked"));
    auto holder = db::open_db(t.app.dir());
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    auto refused = setup_hook(t.app.handle());
    ASSERT_FALSE(refused);
    const std::string dir = t.app.dir().string();
    EXPECT_EQ(refused.error(), "Failed to finish the interrupted terminal reset: failed to read the record of the "
                               "reset under way (" + dir + "/" + db::kDbFileName + "): database is locked. The "
                               "program does not start until the reset is finished. Close any other program that "
                               "uses " + db::kDbFileName + " in the data folder " + dir + " and start the program again.");
    ASSERT_TRUE(holder->exec("ROLLBACK"));

    exec_sql(t.app.dir(), "INSERT INTO cbt_terminal (id, terminal_uuid, terminal_label, registered_at, updated_at) "
                          "VALUES (1, 'tu-2', 'Lab 4', 'b', 'b')");
    seed_files(t.app.dir());
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    auto started = setup_hook(t.app.handle());
    ASSERT_TRUE(started) << started.error();
    for (const char* f : kPageFiles) EXPECT_TRUE(std::filesystem::exists(t.app.dir() / f)) << f;
    ASSERT_TRUE(holder->exec("ROLLBACK"));
    ASSERT_TRUE(setup_hook(t.app.handle()));  // the lock released, the stale record is dropped
    const auto names = table_names(t.app.dir());
    EXPECT_EQ(std::count(names.begin(), names.end(), "cbt_reset_pending"), 0);
    EXPECT_TRUE(std::filesystem::exists(t.app.dir() / "school_data.json"));
}

}  // namespace
}  // namespace tavrin::app
