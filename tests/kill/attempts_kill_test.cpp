// A candidate's answers are saved one by one through the loopback host, each save answered
// before the next is sent, while the process is killed with SIGKILL at a random moment and
// started again. Every save the host acknowledged must be there afterwards, the database must
// pass its integrity check, and items an interrupted upload left in 'processing' must be
// offered again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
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

    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    RecordProperty("seed", static_cast<int>(seed & 0x7fffffff));
    std::map<int, int> acknowledged;  // candidate -> answers in the last acknowledged save
    std::vector<std::string> interrupted_items;
    std::set<int> landed_unanswered;  // runs whose save in flight was stored but never answered

    auto verify = [&](const Server& server) {

            auto list = invoke(server, "db_get_attempts", "{}");
            ASSERT_TRUE(list.ok()) << list.body;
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
                if (stored[student] == static_cast<std::size_t>(answers) + 1) landed_unanswered.insert(student);
            }
            // Items an interrupted upload left in processing are offered again.
            auto queue = invoke(server, "db_get_all_sync_queue", "{\"limit\":-1}");
            ASSERT_TRUE(queue.ok()) << queue.body;
            auto items = tavrin::json::parse(queue.body);
            ASSERT_TRUE(items);
            std::map<std::string, std::string> status;
            for (const auto& it : items->as_array())
                status[it.find("attempt_uuid")->as_string()] = it.find("status")->as_string();
            for (const auto& uuid : interrupted_items) EXPECT_EQ(status[uuid], "pending") << uuid;
    };

    for (int run = 1; run <= kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(seed));
        Server server = start_server(home);

        verify(server);
        if (::testing::Test::HasFatalFailure()) {
            kill_server(server);
            return;
        }

        // An upload run takes a completed attempt and is cut off with it.
        int finished = 1000 + run;
        std::string uuid = "att-kill-" + std::to_string(finished);
        bool queued = invoke(server, "db_save_attempt", save_args(attempt(finished, 3, true))).ok() &&
                      invoke(server, "db_update_sync_queue_item",
                             "{\"attemptUuid\":\"" + uuid + "\",\"status\":\"processing\"}").ok();
        if (!queued) {
            kill_server(server);
            FAIL() << "could not queue " << uuid;
        }
        interrupted_items.push_back(uuid);

        // The candidate answers; the process dies at a random moment. The moment is drawn
        // against the run's own progress, not the wall clock, so that a slow machine still
        // gets acknowledged saves before the kill: after a random number of acknowledged
        // saves, the killer waits a random part of up to one and a half mean save times, which
        // lands the kill inside a save about as often as between two saves.
        const int kill_after = std::uniform_int_distribution<int>(1, 30)(rng);
        const double jitter = std::uniform_real_distribution<double>(0.0, 1.5)(rng);
        std::atomic<int> acked{0};
        std::atomic<long long> busy_us{0};  // time spent in acknowledged saves
        std::atomic<bool> driver_done{false};
        std::atomic<bool> killed{false};
        pid_t pid = server.pid;
        std::thread killer([&, pid] {
            while (acked.load() < kill_after && !driver_done.load())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (!driver_done.load()) {
                long long mean_us = busy_us.load() / std::max(1, acked.load());
                std::this_thread::sleep_for(
                    std::chrono::microseconds(static_cast<long long>(jitter * mean_us)));
            }
            kill(pid, SIGKILL);
            killed = true;
        });
        for (int n = 1; n <= 100000; ++n) {
            auto began = std::chrono::steady_clock::now();
            auto answer = invoke(server, "db_save_attempt", save_args(attempt(run, n)));
            if (!answer.ok()) {
                EXPECT_EQ(answer.status, -1) << "a save was refused: " << answer.body;
                break;
            }
            busy_us += std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - began)
                           .count();
            acknowledged[run] = n;
            acked = n;
        }
        driver_done = true;
        killer.join();
        ASSERT_TRUE(killed.load());
        waitpid(server.pid, nullptr, 0);
        server.pid = -1;
        // Every run reaches its drawn number of saves before the kill can come.
        EXPECT_GE(acknowledged[run], kill_after);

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
    // How the kills fell: a candidate with one answer more than acknowledged was killed after
    // the host had stored the save in flight but before it answered.
    std::string summary;
    for (auto [student, n] : acknowledged) summary += " " + std::to_string(n);
    std::cout << "seed " << seed << "; acknowledged saves per run before the kill:" << summary
              << "; runs killed between storing a save and answering it: "
              << landed_unanswered.size() << std::endl;

    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace
