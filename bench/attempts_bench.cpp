// Speed of the attempt store and the upload queue, end to end through the command index,
// each against a baseline measured in the same run:
//  - db_save_attempt of a 100-answer attempt into a table of 20,000 attempts (p50/p99) beside
//    one bare committed single-row UPDATE on the same file (the physical floor);
//  - the first reconciliation of 5,000 completed, unqueued attempts and a repeat run;
//  - db_get_pending_sync_queue(100) and db_get_sync_stats over a 50,000-item queue, as a
//    share of the first reconciliation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/dispatcher.h"
#include "db/connection.h"
#include "db/init.h"
#include "records/json.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Builds the handle every command is dispatched with: the data directory always resolves to `dir`,
// and exit requests and emitted events are swallowed, so commands run without a host window.
tavrin::app::AppHandle handle_for(const fs::path& dir) {
    tavrin::app::AppHandle app;
    app.resolve_dir = [dir]() -> std::expected<fs::path, std::string> { return dir; };
    app.request_exit = [] {};
    app.emit = [](std::string_view, std::string_view) {};
    return app;
}

// Data directories made by this run, removed again when the program ends.
struct TempDirs {
    std::vector<fs::path> dirs;
    // Runs at program exit. The error_code overload keeps a directory that is already gone from
    // throwing; the reconciliation benchmark removes its own directories early.
    ~TempDirs() {
        std::error_code ec;
        for (const auto& d : dirs) fs::remove_all(d, ec);
    }
};
// A single global, so its destructor runs after every benchmark has finished.
TempDirs g_temp_dirs;

// The name joins the label with a random number, so separate runs and repeated calls with the same
// label get different directories.
fs::path fresh_dir(const char* name) {
    fs::path dir = fs::temp_directory_path() /
                   (std::string("tavrin-bench-") + name + "-" + std::to_string(std::random_device{}()));
    // Clears any leftover with the same name, so `init_db` always starts from an empty directory.
    fs::remove_all(dir);
    // The path is recorded before the directory is created or initialised, so it is still removed
    // at exit if `init_db` throws below.
    g_temp_dirs.dirs.push_back(dir);
    fs::create_directories(dir);
    // A failed initialisation ends the benchmark with the store's own error text rather than
    // timing a broken database.
    if (auto r = tavrin::db::init_db(dir); !r) throw std::runtime_error(r.error());
    // The first command after start-up sets up the stores' look-up paths once; the rows below
    // are then written as the program would find them.
    (void)tavrin::app::command_index().dispatch(handle_for(dir), "db_check_active_exam", "{}");
    return dir;
}

// Builds a JSON array of `count` MCQ answers with question ids 1001 to 1000+count; `seed` only
// shifts which letter each answer selects, so different seeds give equal-sized but differing
// texts.
std::string answers_json(int count, int seed) {
    std::string out = "[";
    for (int i = 1; i <= count; ++i) {
        if (i > 1) out += ',';
        // For i = 1 and seed 0 the letter is 'A' + 1 % 4 = 'B' and the minute is 10 + 1 % 50 = 11.
        // Minutes stay in 10..59, so the time always has two digits.
        out += "{\"question_id\":" + std::to_string(1000 + i) + ",\"component\":\"mcq\",\"selected\":\"" +
               static_cast<char>('A' + (i + seed) % 4) + "\",\"answered_at\":\"2025-03-01T09:" +
               std::to_string(10 + i % 50) + ":00.000Z\",\"marks_awarded\":null}";
    }
    return out + "]";
}

// Fills exam_attempts with `rows` attempts (bare statements, one transaction).
void fill_attempts(const fs::path& dir, int rows, bool completed, bool with_uuid, int answers, int first_student = 1) {
    // Writes through a bare connection and statement rather than the command index, so filling is
    // not counted as save work.
    auto conn = tavrin::db::open_db(dir);
    (void)conn->exec("BEGIN");
    // Only student, exam, completion time, answers and uuid vary (?1 to ?5). Every row is
    // unsynced, unexported and cleared on one terminal.
    auto st = tavrin::db::Statement::prepare(*conn,
        "INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
        "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "
        "attempted_close, cheat_status, attempt_uuid, terminal_uuid, is_exported) "
        "VALUES (?1, ?2, 1, 'mcq', '2025-03-01T09:00:00.000Z', ?3, ?4, 0, 0, 0, 0, 0, 'cleared', ?5, 'bench-terminal', 0)");
    // Every row shares one answers text, built once outside the loop.
    std::string text = answers_json(answers, 0);
    for (int i = 0; i < rows; ++i) {
        // Ten consecutive rows share a student and cover exams 1 to 10. For example, i = 23 gives
        // student first_student + 2 and exam 4, so 20,000 rows span students 1 to 2,000 with one
        // row per (student, exam).
        int student = first_student + i / 10;
        int exam = 1 + i % 10;
        std::optional<std::string> uuid;
        // Because (student, exam) is unique, the uuid "att-bench-<student>-<exam>" is unique per
        // row. Without it the uuid column is bound empty.
        if (with_uuid) uuid = "att-bench-" + std::to_string(student) + "-" + std::to_string(exam);
        // A nullopt completion time leaves the row unfinished.
        st->bind_all(student, exam,
                     completed ? std::optional<std::string>("2025-03-01T10:00:00.000Z") : std::nullopt,
                     text, uuid);
        // Any failed insert throws, so a benchmark never runs on a partly filled table.
        if (!st->run()) throw std::runtime_error("fill failed");
    }
    (void)conn->exec("COMMIT");
}

struct Percentiles {
    double p50_ms, p99_ms;
};
// Takes the vector by value so sorting leaves the caller's samples alone.
Percentiles percentiles(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    // Indexes the sorted samples at floor(q·n), clamped to the last one. With 2,000 samples, p50
    // is element 1,000 and p99 is element 1,980.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    return {at(0.50), at(0.99)};
}

// ---- save ------------------------------------------------------------------------------------

void BM_SaveAttempt100AnswersIn20kRows(benchmark::State& state) {
    // A function-local static, so the 20,000-row table is built once even if the benchmark
    // function is entered more than once.
    static fs::path dir = [] {
        auto d = fresh_dir("save");
        fill_attempts(d, 20000, true, true, 40);
        return d;
    }();
    auto app = handle_for(dir);
    const auto& index = tavrin::app::command_index();
    std::vector<std::string> args;
    // Eight prebuilt arguments with different answer letters are rotated through, so consecutive
    // saves do not write identical text.
    for (int v = 0; v < 8; ++v) {
        // Student 900001 lies outside the 1 to 2,000 range that was filled, so the saved attempt
        // is not one of the 20,000 prefilled rows.
        std::string attempt =
            "{\"student_id\":900001,\"exam_id\":1,\"started_at\":\"2025-03-01T09:00:00.000Z\",\"completed_at\":null,"
            "\"answers\":" + answers_json(100, v) +
            ",\"is_synced\":false,\"tab_switch_count\":1,\"inactive_time\":12,\"attempted_navigation\":false,"
            "\"attempted_close\":false,\"attempt_number\":1,\"component_type\":\"mcq\","
            "\"attempt_uuid\":\"att-bench-900001-1\",\"terminal_uuid\":\"bench-terminal\",\"type\":\"mcq\"}";
        std::string arg;
        // Encodes the attempt object as a JSON string value, because the command takes the attempt
        // as text under "attemptJson".
        tavrin::json::write_string(arg, attempt);
        args.push_back("{\"attemptJson\":" + arg + "}");
    }
    std::vector<double> ms;
    std::size_t i = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Only the dispatch itself is timed. Argument selection is cheap, and it is the only other
        // work between the clock reads.
        auto out = index.dispatch(app, "db_save_attempt", args[i++ % args.size()]);
        auto t1 = Clock::now();
        // The sample is still recorded after an error, but the skipped result marks the whole run
        // as invalid.
        if (out.status != tavrin::app::DispatchStatus::ok) state.SkipWithError(out.body.c_str());
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    auto p = percentiles(ms);
    state.counters["p50_ms"] = p.p50_ms;
    state.counters["p99_ms"] = p.p99_ms;
}
BENCHMARK(BM_SaveAttempt100AnswersIn20kRows)->Iterations(2000)->Unit(benchmark::kMillisecond);

void BM_Floor_BareCommittedUpdate(benchmark::State& state) {
    // Its own directory, filled the same way, so the floor is measured on a file of the same size
    // without sharing pages with the save benchmark.
    static fs::path dir = [] {
        auto d = fresh_dir("floor");
        fill_attempts(d, 20000, true, true, 40);
        return d;
    }();
    auto conn = tavrin::db::open_db(dir);
    std::vector<double> ms;
    int v = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Preparing sits inside the timed span. The statement is destroyed at the end of the loop
        // body, after t1, so finalising is not counted.
        auto st = tavrin::db::Statement::prepare(*conn,
            "UPDATE exam_attempts SET inactive_time = ?1 WHERE student_id = 1 AND exam_id = 1 "
            "AND attempt_number = 1 AND component_type = 'mcq'");
        // A new value each iteration, so every UPDATE really changes the row for student 1, exam
        // 1, which the fill always creates.
        st->bind(1, std::int64_t{++v});
        (void)st->run();
        auto t1 = Clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    auto p = percentiles(ms);
    state.counters["p50_ms"] = p.p50_ms;
    state.counters["p99_ms"] = p.p99_ms;
}
BENCHMARK(BM_Floor_BareCommittedUpdate)->Iterations(2000)->Unit(benchmark::kMillisecond);

// ---- reconciliation ---------------------------------------------------------------------------

double g_first_reconciliation_ms = 0;

// Each iteration builds a new directory of 5,000 completed attempts and then reconciles twice,
// timing both calls with its own clock.
void BM_ReconcileFirstAndRepeat5k(benchmark::State& state) {
    double first = 0, repeat = 0;
    int rounds = 0;
    for (auto _ : state) {
        // The pause only affects the framework's timer; the first and repeat figures come from the
        // steady_clock reads below.
        state.PauseTiming();
        auto dir = fresh_dir("reconcile");
        // The attempts are completed but have no uuid, which is the state the first reconciliation
        // is measured on.
        fill_attempts(dir, 5000, true, false, 40);
        auto app = handle_for(dir);
        const auto& index = tavrin::app::command_index();
        state.ResumeTiming();

        auto t0 = Clock::now();
        auto a = index.dispatch(app, "db_populate_sync_queue", "{}");
        auto t1 = Clock::now();
        auto b = index.dispatch(app, "db_populate_sync_queue", "{}");
        auto t2 = Clock::now();
        // The first run must report all 5,000 attempts and the second none. Any other pair means
        // the repeat time is not a no-work repeat.
        if (a.body != "5000" || b.body != "0") state.SkipWithError(("unexpected counts " + a.body + "/" + b.body).c_str());
        first += std::chrono::duration<double, std::milli>(t1 - t0).count();
        repeat += std::chrono::duration<double, std::milli>(t2 - t1).count();
        ++rounds;

        state.PauseTiming();
        fs::remove_all(dir);
        state.ResumeTiming();  // the removal is not counted
    }
    // Read later by the list benchmarks. It is only set if this benchmark runs before them;
    // otherwise it stays 0 and their share counter is left out.
    g_first_reconciliation_ms = first / rounds;
    state.counters["first_ms"] = first / rounds;
    state.counters["repeat_ms"] = repeat / rounds;
    // How many times slower the first pass is than the repeat, averaged over the three rounds.
    state.counters["first_over_repeat"] = first / repeat;
}
BENCHMARK(BM_ReconcileFirstAndRepeat5k)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- lists over a large queue -----------------------------------------------------------------

// 50,000 items as terms of uploads leave them: 49,000 completed, 400 waiting, 100 failed,
// 100 out with an upload run, 400 exported, each with its attempt.
const fs::path& big_queue_dir() {
    static fs::path dir = [] {
        auto d = fresh_dir("queue");
        // Ten answers per attempt keeps the 50,000-row fill smaller than the other tables.
        fill_attempts(d, 50000, true, true, 10);
        // With rowids 1 to 50,000, each block of 500 rows holds 8 pending rows (multiples of 50
        // but not of 250), 1 failed, 1 processing, 4 exported and 486 completed. That gives 800,
        // 100, 100, 400 and 48,600 rows in total. The following updates mark the completed
        // attempts synced, clear synced_at on queue rows that are not completed, and mark the
        // exported attempts exported.
        auto conn = tavrin::db::open_db(d);
        (void)conn->exec(
            "INSERT INTO cbt_sync_queue (attempt_uuid, student_id, exam_id, terminal_uuid, payload_json, status, "
            "retry_count, synced_at, created_at) "
            "SELECT attempt_uuid, student_id, exam_id, 'bench-terminal', '{\"student_id\":' || student_id || '}', "
            "CASE WHEN rowid % 50 = 0 AND rowid % 250 <> 0 THEN 'pending' WHEN rowid % 500 = 1 THEN 'failed' "
            "WHEN rowid % 500 = 2 THEN 'processing' WHEN rowid % 125 = 3 THEN 'exported' ELSE 'completed' END, "
            "0, '2025-03-01T11:' || (rowid % 60) || ':00Z', '2025-03-01T10:00:00Z' "
            "FROM exam_attempts ORDER BY rowid");
        (void)conn->exec(
            "UPDATE exam_attempts SET is_synced = 1 WHERE attempt_uuid IN "
            "(SELECT attempt_uuid FROM cbt_sync_queue WHERE status = 'completed')");
        (void)conn->exec("UPDATE cbt_sync_queue SET synced_at = NULL WHERE status <> 'completed'");
        (void)conn->exec(
            "UPDATE exam_attempts SET is_exported = 1 WHERE attempt_uuid IN "
            "(SELECT attempt_uuid FROM cbt_sync_queue WHERE status = 'exported')");
        return d;
    }();
    return dir;
}

// Runs one list command repeatedly on the shared 50,000-item queue and reports its mean time, plus
// its ratio to the first reconciliation when that was measured.
void run_list(benchmark::State& state, const char* command, const char* args) {
    auto app = handle_for(big_queue_dir());
    const auto& index = tavrin::app::command_index();
    (void)index.dispatch(app, command, args);  // first call creates the look-up paths
    double total = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto out = index.dispatch(app, command, args);
        auto t1 = Clock::now();
        if (out.status != tavrin::app::DispatchStatus::ok) state.SkipWithError(out.body.c_str());
        // Using the body size keeps the result from being discarded.
        benchmark::DoNotOptimize(out.body.size());
        total += std::chrono::duration<double, std::milli>(t1 - t0).count();
        ++n;
    }
    // The mean comes from the steady_clock samples, not from the framework's own iteration timer.
    state.counters["mean_ms"] = total / n;
    if (g_first_reconciliation_ms > 0)
        state.counters["share_of_first_reconciliation"] = (total / n) / g_first_reconciliation_ms;
}

void BM_PendingQueue100Of50k(benchmark::State& state) {
    // Asks for at most 100 pending items out of the large queue.
    run_list(state, "db_get_pending_sync_queue", "{\"limit\":100}");
}
BENCHMARK(BM_PendingQueue100Of50k)->Unit(benchmark::kMillisecond);

// Counts over the whole queue, with an empty argument object.
void BM_SyncStatsOf50k(benchmark::State& state) { run_list(state, "db_get_sync_stats", "{}"); }
BENCHMARK(BM_SyncStatsOf50k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
