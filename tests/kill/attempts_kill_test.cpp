// A candidate's answers are saved one by one through the loopback host, each save answered
// before the next is sent, while the process is killed with SIGKILL at a random moment and
// started again. Every save the host acknowledged must be there afterwards, the database must
// pass its integrity check, and items an interrupted upload left in 'processing' must be
// offered again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "db/connection.h"
#include "records/json.h"
#include "tests/kill/serve_process.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::testing;

constexpr int kRuns = 24;

// The running attempt of candidate `student` after `answers` answers.
std::string attempt(int student, int answers, bool completed = false) {
    std::string list = "[";
    for (int i = 1; i <= answers; ++i) {
        if (i > 1) list += ',';
        list += "{\"question_id\":" + std::to_string(i) + ",\"selected\":\"B\",\"component\":\"mcq\"}";
    }
    list += ']';
    std::string uuid = "att-kill-" + std::to_string(student);
    return "{\"student_id\":" + std::to_string(student) +
           ",\"exam_id\":1,\"started_at\":\"2025-03-01T09:00:00.000Z\",\"completed_at\":" +
           (completed ? "\"2025-03-01T10:00:00.000Z\"" : "null") + ",\"answers\":" + list +
           ",\"is_synced\":false,\"tab_switch_count\":0,\"inactive_time\":0,"
           "\"attempted_navigation\":false,\"attempted_close\":false,\"attempt_number\":1,"
           "\"component_type\":\"mcq\",\"attempt_uuid\":\"" + uuid + "\"}";
}

std::string save_args(const std::string& attempt_json) {
    return "{\"attemptJson\":" + json_quoted(attempt_json) + "}";
}

TEST(AttemptKill, AcknowledgedSavesSurviveSigkill) {
    char templ[] = "/tmp/tavrin-kill-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    fs::path home = templ;
    fs::path db_file = home / "data" / "com.tavrin.cbtclient" / "tavrin_cbt.db";

    std::mt19937 rng(std::random_device{}());
    std::map<int, int> acknowledged;  // candidate -> answers in the last acknowledged save
    std::vector<std::string> interrupted_items;

    auto verify = [&](const Server& server) {

            auto list = invoke(server, "db_get_attempts", "{}");
            ASSERT_EQ(list.status, 200) << list.body;
            auto text = tavrin::json::parse(list.body);
            ASSERT_TRUE(text);
            auto attempts = tavrin::json::parse(text->as_string());
            ASSERT_TRUE(attempts);
            std::map<int, std::size_t> stored;
            for (const auto& a : attempts->as_array())
                stored[static_cast<int>(a.find("student_id")->as_uint())] = a.find("answers")->as_array().size();
            for (auto [student, answers] : acknowledged) {
                ASSERT_TRUE(stored.contains(student)) << "candidate " << student << " lost";
                // The one save in flight at the kill may or may not have landed.
                EXPECT_GE(stored[student], static_cast<std::size_t>(answers)) << "candidate " << student;
                EXPECT_LE(stored[student], static_cast<std::size_t>(answers) + 1) << "candidate " << student;
            }
            // Items an interrupted upload left in processing are offered again.
            auto queue = invoke(server, "db_get_all_sync_queue", "{\"limit\":-1}");
            ASSERT_EQ(queue.status, 200) << queue.body;
            auto items = tavrin::json::parse(queue.body);
            ASSERT_TRUE(items);
            std::map<std::string, std::string> status;
            for (const auto& it : items->as_array())
                status[it.find("attempt_uuid")->as_string()] = it.find("status")->as_string();
            for (const auto& uuid : interrupted_items) EXPECT_EQ(status[uuid], "pending") << uuid;
    };

    for (int run = 1; run <= kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Server server = start_server(home);

        verify(server);
        if (::testing::Test::HasFatalFailure()) {
            kill_server(server);
            return;
        }

        // An upload run takes a completed attempt and is cut off with it.
        int finished = 1000 + run;
        std::string uuid = "att-kill-" + std::to_string(finished);
        bool queued = invoke(server, "db_save_attempt", save_args(attempt(finished, 3, true))).status == 200 &&
                      invoke(server, "db_update_sync_queue_item",
                             "{\"attemptUuid\":\"" + uuid + "\",\"status\":\"processing\"}").status == 200;
        if (!queued) {
            kill_server(server);
            FAIL() << "could not queue " << uuid;
        }
        interrupted_items.push_back(uuid);

        // The candidate answers; the process dies at a random moment.
        std::atomic<bool> killed{false};
        int delay_ms = std::uniform_int_distribution<int>(5, 400)(rng);
        pid_t pid = server.pid;
        std::thread killer([&, pid] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            kill(pid, SIGKILL);
            killed = true;
        });
        for (int n = 1; n <= 100000; ++n) {
            auto answer = invoke(server, "db_save_attempt", save_args(attempt(run, n)));
            if (answer.status != 200) {
                EXPECT_EQ(answer.status, -1) << "a save was refused: " << answer.body;
                break;
            }
            acknowledged[run] = n;
        }
        killer.join();
        ASSERT_TRUE(killed.load());
        waitpid(server.pid, nullptr, 0);
        server.pid = -1;

        // The file as the killed process left it passes SQLite's own check.
        {
            auto conn = tavrin::db::open_db(db_file.parent_path());
            ASSERT_TRUE(conn) << conn.error();
            auto st = tavrin::db::Statement::prepare(*conn, "PRAGMA integrity_check");
            ASSERT_TRUE(st);
            auto row = st->step();
            ASSERT_TRUE(row && *row);
            EXPECT_EQ(st->text_or_empty(0), "ok");
        }
    }
    {
        SCOPED_TRACE("after the last run");
        Server server = start_server(home);
        verify(server);
        kill_server(server);
    }
    // At least some runs must have been cut mid-way through the answers, or the test proved little.
    int with_saves = 0;
    std::string summary;
    for (auto [student, n] : acknowledged) {
        with_saves += n > 0 ? 1 : 0;
        summary += " " + std::to_string(n);
    }
    std::cout << "acknowledged saves per run before the kill:" << summary << std::endl;
    EXPECT_GE(with_saves, kRuns / 2);

    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace
