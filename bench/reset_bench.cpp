// Terminal reset of a well-used terminal: 50,000 attempts (half of them queued) and 2,000
// photos. Each iteration builds the terminal afresh outside the timed part.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/connection.h"
#include "db/init.h"
#include "deployment/reset.h"

namespace fs = std::filesystem;
using namespace tavrin;

namespace {

// Turns a failed setup step into an exception that carries the step's name.
void must(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// Any earlier terminal in the directory is wiped, so each iteration starts from an empty, freshly
// initialised database.
void build_terminal(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    must(bool(db::init_db(dir)), "init");
    auto conn = db::open_db(dir);
    must(bool(conn), "open");
    // One transaction wraps all 75,001 inserted rows, so they commit once instead of row by row.
    must(bool(conn->exec("BEGIN")), "begin");
    must(bool(conn->exec("INSERT INTO cbt_terminal (id, terminal_uuid, terminal_label, registered_at, updated_at) "
                         "VALUES (1, 'u', 'Lab', 'x', 'x')")),
         "terminal");
    // The recursive CTE counts i from 1 to 50,000 and inserts one attempt per i, spread over exam
    // ids 0 to 39 by i % 40.
    must(bool(conn->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
                         "INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
                         "completed_at, answers, is_synced, is_exported) SELECT i, i % 40, 1, 'mcq', "
                         "'2026-01-01T08:00:00Z', '2026-01-01T09:00:00Z', "
                         "'[{\"question_id\":1,\"selected_option\":\"A\"}]', 1, 1 FROM n")),
         "attempts");
    // 25,000 queue rows, half the attempt count, give the half-queued load.
    must(bool(conn->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000) "
                         "INSERT INTO cbt_sync_queue (attempt_uuid, student_id, exam_id, terminal_uuid, payload_json, "
                         "status, created_at) SELECT 'a' || i, i, 1, 'u', '{}', 'completed', 'x' FROM n")),
         "queue");
    must(bool(conn->exec("COMMIT")), "commit");
    const fs::path photos = dir / "storage" / "students";
    fs::create_directories(photos);
    // 2,000 files of 30 KiB filler each put about 60 MB of photos on disk for the reset to handle.
    const std::string jpeg(30 * 1024, 'j');
    for (int i = 0; i < 2000; ++i) std::ofstream(photos / (std::to_string(i) + ".jpg"), std::ios::binary) << jpeg;
}

void BM_ResetTerminal(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / "tavrin_reset_bench";
    for (auto _ : state) {
        state.PauseTiming();
        build_terminal(dir);
        // Only the reset call is timed; rebuilding the terminal happens while timing is paused.
        state.ResumeTiming();
        auto r = deployment::reset_terminal(dir, 1, "admin", "RESET");
        if (!r) state.SkipWithError(r.error().c_str());
    }
    fs::remove_all(dir);
}
// Three fixed iterations keep the total run short, since every iteration rebuilds the whole
// terminal.
BENCHMARK(BM_ResetTerminal)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
