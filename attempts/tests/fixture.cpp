/*
 * Gives each test its own data directory under the system temp folder, initialised by db::init_db,
 * and removes it once the test ends. Every SQL helper opens a fresh connection per call and lets
 * it go on return, so nothing stays open between calls and a test may rewrite or damage the file
 * in between. The two attempt builders fill every field a save needs, with one answer to question
 * 1; the completed one differs only by its completion time.
 */
#include "attempts/tests/fixture.h"

#include <random>

#include "db/init.h"
#include "db/terminal_store.h"
#include "records/json.h"

namespace tavrin::attempts::testing {

void StoreTest::SetUp() {
    std::random_device rd;
    // Two random_device draws go into the name so that repeated or parallel runs do not land in
    // one directory; it is created before init_db writes the database into it.
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrin-attempts-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    auto r = db::init_db(dir_);
    // A fatal failure in SetUp keeps gtest from running the test body, so no test works on a
    // directory without its tables.
    ASSERT_TRUE(r) << r.error();
}

void StoreTest::TearDown() {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void StoreTest::register_terminal(const std::string& terminal_uuid) {
    auto r = db::register_terminal(dir_, terminal_uuid, "Lab 1", std::nullopt);
    ASSERT_TRUE(r) << r.error();
}

void StoreTest::exec(const std::string& sql) {
    auto conn = db::open_db(dir_);
    ASSERT_TRUE(conn) << conn.error();
    auto r = conn->exec(sql.c_str());
    ASSERT_TRUE(r) << sql << ": " << r.error();
}

std::string StoreTest::value(const std::string& sql) {
    auto conn = db::open_db(dir_);
    if (!conn) return "<" + conn.error() + ">";
    auto st = db::Statement::prepare(*conn, sql);
    if (!st) return "<" + st.error() + ">";
    auto row = st->step();
    if (!row) return "<" + row.error() + ">";
    if (!*row) return "<none>";
    if (st->is_null(0)) return "NULL";
    return st->text_or_empty(0);
}


std::int64_t StoreTest::count(const std::string& sql) {
    std::string v = value(sql);
    // std::stoll throws when value answers one of its bracketed texts or "NULL", so a failed query
    // ends the test with an exception instead of a number.
    return std::stoll(v);
}

records::LocalAttempt running_attempt(std::int64_t student, std::int64_t exam,
                                      std::optional<std::int64_t> number,
                                      std::optional<std::string> component, std::string started_at) {
    // Braces value-initialise the record, so the optional fields not set below, such as
    // attempt_uuid, completed_at and the deployment, start empty.
    records::LocalAttempt a{};
    a.student_id = student;
    a.exam_id = exam;
    a.started_at = std::move(started_at);
    a.answers = json::Value(json::Array{json::Value(json::Object{
        {"question_id", json::Value(std::int64_t{1})}, {"answer", json::Value("B")}})});
    a.is_synced = false;
    a.is_exported = false;
    a.tab_switch_count = 0;
    a.inactive_time = 0;
    a.attempted_navigation = false;
    a.attempted_close = false;
    // Number and component pass through as given, nullopt included, so the store itself settles
    // them.
    a.attempt_number = number;
    a.component_type = std::move(component);
    return a;
}

records::LocalAttempt completed_attempt(std::int64_t student, std::int64_t exam,
                                        std::optional<std::int64_t> number,
                                        std::optional<std::string> component, std::string started_at) {
    auto a = running_attempt(student, exam, number, std::move(component), std::move(started_at));
    // The only field that differs from the running attempt, and what makes the store treat the
    // record as submitted.
    a.completed_at = "2025-03-01T10:00:00.000Z";
    return a;
}

}  // namespace tavrin::attempts::testing
