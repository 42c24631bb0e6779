// Decoding a large byte-array argument (a package as the page sends it: a JSON array of
// numbers) straight into bytes, against parsing the same text into a DOM with a common JSON
// library. Target: at least 3x faster than the baseline.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "app/dispatcher.h"

namespace {

const std::string& payload() {
    static const std::string text = [] {
        std::mt19937 rng(42);
        std::string s = R"({"zipBytes":[)";
        s.reserve(52 * 1024 * 1024);
        bool first = true;
        while (s.size() < 50 * 1000 * 1000) {
            if (!first) s += ',';
            first = false;
            s += std::to_string(rng() % 256);
        }
        s += "]}";
        return s;
    }();
    return text;
}

void BM_DecodeByteArrayArgument(benchmark::State& state) {
    const std::string& text = payload();
    for (auto _ : state) {
        tavrin::app::ArgObject args(text);
        auto bytes = tavrin::app::decode_arg<tavrin::app::Bytes>(args, "db_import_zip_payload", "zipBytes");
        if (!bytes) state.SkipWithError(bytes.error().c_str());
        benchmark::DoNotOptimize(bytes->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_BaselineDomParse(benchmark::State& state) {
    const std::string& text = payload();
    for (auto _ : state) {
        auto dom = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(dom["zipBytes"].size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_DecodeByteArrayArgument)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BaselineDomParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
