// Time of one collection PIN verification through the command index, beside its parts
// measured in the same run: the bare 10,000-round PIN hash and the cheapest command that opens
// the database (db_is_collection_pin_configured).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "app/command.h"
#include "app/dispatcher.h"
#include "db/init.h"
#include "results/collection_pin.h"

namespace {

namespace fs = std::filesystem;

// One initialised terminal directory with a collection PIN already set. Each benchmark builds its
// own before its loop, so setup is never timed.
struct Terminal {
    fs::path dir;
    tavrin::app::AppHandle app;
    Terminal() {
        dir = fs::temp_directory_path() / ("tavrin-bench-pin-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        // Aborting rather than skipping keeps a benchmark from timing a terminal that has no
        // database.
        if (!tavrin::db::init_db(dir)) std::abort();
        app.resolve_dir = [d = dir]() -> std::expected<fs::path, std::string> { return d; };
        app.request_exit = [] {};
        app.emit = [](std::string_view, std::string_view) {};
        // The verify benchmark checks this same PIN, so each verification takes the matching path.
        call("db_set_collection_pin", R"({"pin":"2468"})");
    }
    ~Terminal() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Any command that does not report ok aborts the process, so every timed call is a successful
    // one.
    void call(std::string_view name, std::string_view args) const {
        auto out = tavrin::app::command_index().dispatch(app, name, args);
        if (out.status != tavrin::app::DispatchStatus::ok) std::abort();
    }
};

void BM_VerifyCollectionPin(benchmark::State& state) {
    Terminal t;
    for (auto _ : state) t.call("db_verify_collection_pin", R"({"pin":"2468"})");
}
BENCHMARK(BM_VerifyCollectionPin)->Unit(benchmark::kMillisecond);

void BM_Baseline_PinHashOnly(benchmark::State& state) {
    // A fixed 64-character salt, so only the hashing is measured, without the database or the
    // dispatch.
    const std::string salt(64, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(tavrin::results::hash_collection_pin("2468", salt));
}
BENCHMARK(BM_Baseline_PinHashOnly)->Unit(benchmark::kMillisecond);

void BM_Baseline_PinConfiguredCommand(benchmark::State& state) {
    Terminal t;
    // Opens the database through the same dispatch path as verification but does no hashing, which
    // separates the two costs.
    for (auto _ : state) t.call("db_is_collection_pin_configured", "{}");
}
BENCHMARK(BM_Baseline_PinConfiguredCommand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
