// Speed of result exports, each against a baseline measured in the same run:
//  - an export of 1,000 attempts (60 answers and two 2 KB essays each) beside zlib compressing
//    the archive's own three entries at level 6, the floor of any writer of this format (the
//    envelope's Base64 text dominates them); target: at most 1.5x. The export's steps are
//    reported each (read, build, encode, sign, compress, flush, mark; compress is summed over
//    the threads that deflate), with the deflating threads used, the archive's size beside
//    zlib's output for the same entries, and the export's peak memory above the process's
//    resting size (measured in a child process; target: at most 5x the payload);
//  - marking 10,000 attempts exported in one transaction (the marking half of an export) beside
//    one bare UPDATE of the same rows;
//  - the detailed export list over 10,000 attempts beside a bare SELECT of the same rows
//    (target: within 3x).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/init.h"
#include "db/terminal_store.h"
#include "results/export_lists.h"
#include "results/archive_format.h"
#include "results/export_store.h"
#include "results/zip_stream.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct TempDirs {
    std::vector<fs::path> dirs;
    ~TempDirs() {
        std::error_code ec;
        for (const auto& d : dirs) fs::remove_all(d, ec);
    }
};
TempDirs g_temp_dirs;

fs::path fresh_dir(const char* name) {
    fs::path dir = fs::temp_directory_path() /
                   (std::string("tavrin-bench-") + name + "-" + std::to_string(std::random_device{}()));
    fs::remove_all(dir);
    g_temp_dirs.dirs.push_back(dir);
    fs::create_directories(dir);
    if (auto r = tavrin::db::init_db(dir); !r) throw std::runtime_error(r.error());
    if (auto r = tavrin::db::register_terminal(dir, "a1b2c3d4-bench", "Bench Lab", std::nullopt); !r)
        throw std::runtime_error(r.error());
    return dir;
}

std::string essay(int seed) {
    std::string s;
    while (s.size() < 2048) s += "The candidate writes about erosion, rivers and soil " + std::to_string(seed++) + ". ";
    return s.substr(0, 2048);
}

std::string answers_json(int student) {
    std::string out = "[";
    for (int i = 1; i <= 60; ++i) {
        if (i > 1) out += ',';
        out += "{\"question_id\":" + std::to_string(1000 + i) + ",\"selected_option\":\"" +
               static_cast<char>('A' + (i + student) % 4) + "\",\"is_correct\":" + (i % 3 ? "true" : "false") +
               ",\"marks\":1.0,\"answered_at\":\"2025-03-01T09:" + std::to_string(10 + i % 50) + ":00.000Z\"}";
    }
    for (int e = 0; e < 2; ++e)
        out += ",{\"question_id\":" + std::to_string(2000 + e) + ",\"type\":\"essay\",\"written_text\":\"" +
               essay(student * 7 + e) + "\",\"marking_status\":\"pending\"}";
    return out + "]";
}

void fill(const fs::path& dir, int rows, bool big) {
    auto conn = tavrin::db::open_db(dir);
    (void)conn->exec("BEGIN");
    auto st = tavrin::db::Statement::prepare(*conn,
        "INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
        "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "
        "attempted_close, cheat_status, attempt_uuid, terminal_uuid, is_exported) "
        "VALUES (?1, ?2, 1, 'mcq', '2025-03-01T09:00:00.000Z', '2025-03-01T10:00:00.000Z', ?3, 0, 0, 0, 0, 0, "
        "'cleared', ?4, 'a1b2c3d4-bench', 0)");
    std::string small = "[{\"question_id\":1,\"selected_option\":\"B\"}]";
    for (int i = 0; i < rows; ++i) {
        st->bind_all(std::int64_t{i + 1}, std::int64_t{100 + i % 5}, big ? answers_json(i) : small,
                     "att-bench-" + std::to_string(i));
        (void)st->run();
    }
    (void)conn->exec("COMMIT");
}

// The texts of the archive an export of the directory writes (its identifiers aside), built
// outside the timing: the entries the zlib baseline compresses.
tavrin::results::ArchiveTexts archive_texts(const fs::path& dir) {
    auto list = tavrin::results::get_export_attempts(dir, false);
    tavrin::results::ArchiveInputs in;
    in.terminal = {"a1b2c3d4-bench", "Bench Lab", std::nullopt};
    in.result_package_uuid = "res-0123456789abcdef";
    in.exported_at = "2025-03-01T10:00:00Z";
    for (auto& a : *list) in.attempts.push_back({std::move(a), "Candidate Name", "R-0001", std::nullopt});
    return *tavrin::results::build_archive_texts(std::move(in), "bench-key");
}

double seconds(std::chrono::nanoseconds ns) { return std::chrono::duration<double>(ns).count(); }

void BM_Export1000(benchmark::State& state) {
    fs::path source = fresh_dir("export");
    fill(source, 1000, true);
    const auto texts = archive_texts(source);
    const std::string* entries[] = {&texts.manifest, &texts.data, &texts.checksum};
    double export_s = 0, zlib_s = 0;
    std::int64_t archive_bytes = 0;
    std::size_t zlib_bytes = 0;
    tavrin::results::ExportStepTimes steps;
    long peak_kb = 0, rest_kb = 0;
    for (auto _ : state) {
        fs::path dir = fresh_dir("export-run");
        fs::copy_file(source / "tavrin_cbt.db", dir / "tavrin_cbt.db", fs::copy_options::overwrite_existing);
        tavrin::results::WriterSeams seams;
        seams.times = &steps;
        auto t0 = Clock::now();
        auto out = tavrin::results::create_result_package(dir, (dir / "out").string(), true, std::nullopt, seams);
        auto t1 = Clock::now();
        if (!out) state.SkipWithError(out.error().c_str());
        else archive_bytes = out->file_size;
        std::vector<unsigned char> z(compressBound(texts.data.size()));
        zlib_bytes = 0;
        auto t2 = Clock::now();
        for (const std::string* entry : entries) {
            uLongf zlen = z.size();
            compress2(z.data(), &zlen, reinterpret_cast<const Bytef*>(entry->data()), entry->size(), 6);
            benchmark::DoNotOptimize(z.data());
            zlib_bytes += zlen;
        }
        auto t3 = Clock::now();
        export_s += std::chrono::duration<double>(t1 - t0).count();
        zlib_s += std::chrono::duration<double>(t3 - t2).count();
    }
    // Peak memory: a child that only opens the database, and one that exports.
    for (bool run_export : {false, true}) {
        fs::path dir = fresh_dir("export-mem");
        fs::copy_file(source / "tavrin_cbt.db", dir / "tavrin_cbt.db", fs::copy_options::overwrite_existing);
        pid_t child = fork();
        if (child == 0) {
            if (run_export) (void)tavrin::results::create_result_package(dir, (dir / "out").string(), true, std::nullopt);
            else (void)tavrin::db::open_db(dir);
            _exit(0);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        (run_export ? peak_kb : rest_kb) = usage.ru_maxrss;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["payload_MB"] = static_cast<double>(texts.payload.size()) / 1e6;
    state.counters["entries_MB"] =
        static_cast<double>(texts.manifest.size() + texts.data.size() + texts.checksum.size()) / 1e6;
    state.counters["export_s"] = export_s / n;
    state.counters["zlib6_entries_s"] = zlib_s / n;
    state.counters["ratio_vs_zlib"] = export_s / zlib_s;
    state.counters["deflate_workers"] = tavrin::results::ZipStream::default_workers();
    state.counters["archive_MB"] = static_cast<double>(archive_bytes) / 1e6;
    state.counters["zlib6_entries_out_MB"] = static_cast<double>(zlib_bytes) / 1e6;
    state.counters["step_read_s"] = seconds(steps.read) / n;
    state.counters["step_build_s"] = seconds(steps.build) / n;
    state.counters["step_encode_s"] = seconds(steps.encode) / n;
    state.counters["step_sign_s"] = seconds(steps.sign) / n;
    state.counters["step_compress_s"] = seconds(steps.compress) / n;
    state.counters["step_flush_s"] = seconds(steps.flush) / n;
    state.counters["step_mark_s"] = seconds(steps.mark) / n;
    state.counters["peak_over_rest_MB"] = static_cast<double>(peak_kb - rest_kb) / 1024.0;
    state.counters["peak_per_payload"] =
        static_cast<double>(peak_kb - rest_kb) * 1024.0 / static_cast<double>(texts.payload.size());
}
BENCHMARK(BM_Export1000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mark10000(benchmark::State& state) {
    double export_s = 0, bare_s = 0;
    for (auto _ : state) {
        fs::path dir = fresh_dir("mark");
        fill(dir, 10000, false);
        fs::path bare = fresh_dir("mark-bare");
        fs::copy_file(dir / "tavrin_cbt.db", bare / "tavrin_cbt.db", fs::copy_options::overwrite_existing);
        // The whole export of 10,000 small attempts: its marking is 10,000 updates in one
        // transaction; the bare baseline is one UPDATE of every row.
        auto t0 = Clock::now();
        auto out = tavrin::results::create_result_package(dir, (dir / "out").string(), true, std::nullopt);
        auto t1 = Clock::now();
        if (!out || out->attempts_exported != 10000) state.SkipWithError("export failed");
        auto conn = tavrin::db::open_db(bare);
        auto t2 = Clock::now();
        (void)conn->exec("UPDATE exam_attempts SET is_exported = 1 WHERE COALESCE(is_synced, 0) = 0");
        auto t3 = Clock::now();
        export_s += std::chrono::duration<double>(t1 - t0).count();
        bare_s += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["export_10000_s"] = export_s / state.iterations();
    state.counters["bare_update_s"] = bare_s / state.iterations();
}
BENCHMARK(BM_Mark10000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetailedList10000(benchmark::State& state) {
    fs::path dir = fresh_dir("list");
    fill(dir, 10000, false);
    double list_s = 0, bare_s = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto list = tavrin::results::get_detailed_export_attempts(dir);
        auto t1 = Clock::now();
        if (!list || list->size() != 10000) state.SkipWithError("list failed");
        auto conn = tavrin::db::open_db(dir);
        auto st = tavrin::db::Statement::prepare(*conn,
            "SELECT a.attempt_uuid, a.student_id, a.exam_id, a.started_at, a.completed_at, a.is_synced, "
            "a.cheat_status, a.answers, a.component_type, a.attempt_number, a.is_exported FROM exam_attempts a "
            "WHERE a.completed_at IS NOT NULL ORDER BY a.completed_at DESC");
        std::size_t n = 0;
        while (*st->step()) {
            benchmark::DoNotOptimize(st->text_view(7));
            ++n;
        }
        auto t2 = Clock::now();
        list_s += std::chrono::duration<double>(t1 - t0).count();
        bare_s += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["list_s"] = list_s / state.iterations();
    state.counters["bare_select_s"] = bare_s / state.iterations();
    state.counters["ratio"] = list_s / bare_s;
}
BENCHMARK(BM_DetailedList10000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
