// Records speed on a generated 20 MB school data set, against nlohmann::json in the same run:
//   - reading the text into records vs parsing it into nlohmann's DOM (target: at least 1.5x);
//   - writing the records back vs nlohmann's serialiser on that DOM (target: at least 1x).
// The ratios are printed after the benchmarks.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>

#include "records/attempt.h"
#include "records/school_data.h"
#include "tests/support/school_data_gen.h"

namespace {

using namespace tavrin;

// Generated once on the first call and then shared; main asks for its size before any benchmark
// runs, so the generation never lands inside a timed loop.
const std::string& payload_text() {
    static const std::string text = testdata::school_data_json_of_size(20u << 20);
    return text;
}

void BM_ReadRecords(benchmark::State& state) {
    const auto& text = payload_text();
    for (auto _ : state) {
        auto p = records::deserialize_sync_payload(text);
        // A parse failure marks the run as errored with the parser's message instead of timing an
        // empty result.
        if (!p) state.SkipWithError(p.error().c_str());
        benchmark::DoNotOptimize(p);
    }
    // Throughput is counted against the input text, so each iteration adds the full length of the
    // JSON text, about 20 MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_BaselineParseDom(benchmark::State& state) {
    const auto& text = payload_text();
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WriteRecords(benchmark::State& state) {
    // The records are built once before the loop, so only serialisation is timed.
    const auto p = *records::deserialize_sync_payload(payload_text());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = records::serialize_sync_payload(p);
        // Every iteration serialises the same records, so the last output's size times the
        // iteration count gives the bytes written.
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_BaselineDumpDom(benchmark::State& state) {
    // The DOM is parsed once outside the loop, so only nlohmann's dump is timed, matching
    // BM_WriteRecords.
    const auto j = nlohmann::json::parse(payload_text());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = j.dump();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ReadAttempt(benchmark::State& state) {
    // A single autosaved attempt is built once before the loop; this text is small, so these two
    // benchmarks report microseconds.
    const std::string text = testdata::autosave_attempt_json(1, 2, 60);
    for (auto _ : state) {
        auto a = records::deserialize_local_attempt(text);
        benchmark::DoNotOptimize(a);
    }
}

void BM_BaselineParseAttemptDom(benchmark::State& state) {
    const std::string text = testdata::autosave_attempt_json(1, 2, 60);
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
}

BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BaselineParseDom)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BaselineDumpDom)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Without MinTime, these names carry no suffix, which is why main looks them up by their bare
// names.
BENCHMARK(BM_ReadAttempt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineParseAttemptDom)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Only RT_Iteration rows are stored, so aggregate rows from repetitions cannot overwrite them;
    // the console output is still produced by the base class afterwards.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// The ratio is baseline time over ours, so a 300 ms baseline against 150 ms gives 2.00x and meets
// a 1.5x target. A missing entry, for example one dropped by a filter, or a non-positive time
// prints nothing.
void print_ratio(const RatioReporter& rep, const char* what, const std::string& ours, const std::string& base,
                 double target) {
    auto o = rep.times.find(ours), b = rep.times.find(base);
    if (o == rep.times.end() || b == rep.times.end() || o->second <= 0) return;
    double ratio = b->second / o->second;
    std::printf("%-40s %.2fx faster than the baseline (target %.1fx): %s\n", what, ratio, target,
                ratio >= target ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("school data set: %zu bytes\n", payload_text().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These keys must equal benchmark_name(), which appends "/min_time:1.000" for MinTime(1.0);
    // changing that setting makes the line silently disappear.
    print_ratio(reporter, "reading into records", "BM_ReadRecords/min_time:1.000", "BM_BaselineParseDom/min_time:1.000", 1.5);
    print_ratio(reporter, "writing records", "BM_WriteRecords/min_time:1.000", "BM_BaselineDumpDom/min_time:1.000", 1.0);
    print_ratio(reporter, "reading an autosave", "BM_ReadAttempt", "BM_BaselineParseAttemptDom", 1.0);
    benchmark::Shutdown();
    return 0;
}
