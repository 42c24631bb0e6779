// The native baseline of the bridge benchmarks: a deployment package read from disk into
// memory and inspected, as the command would once it has the bytes, on a fresh terminal.
//
//   inspect_package_file FILE [RUNS]    (prints one line per run and "median_ms N")
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "db/init.h"
#include "deployment/inspection.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: inspect_package_file FILE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::string tmpl = (fs::temp_directory_path() / "tavrin-inspect-baseline-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    if (!tavrin::db::init_db(dir)) return 1;
    std::vector<double> totals;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::ifstream in(argv[1], std::ios::binary);
        const auto size = fs::file_size(argv[1]);
        std::vector<std::uint8_t> bytes(size);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
        const auto t1 = std::chrono::steady_clock::now();
        auto r = tavrin::deployment::inspect_deployment_package(dir, bytes, std::nullopt);
        const auto t2 = std::chrono::steady_clock::now();
        if (!r || !r->is_valid) {
            std::fprintf(stderr, "inspection failed: %s\n", r ? r->rejection_reason.value_or("").c_str() : r.error().c_str());
            return 1;
        }
        const double read_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        const double inspect_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
        std::printf("run %d: read %.0f ms + inspect %.0f ms = %.0f ms\n", i + 1, read_ms, inspect_ms, read_ms + inspect_ms);
        totals.push_back(read_ms + inspect_ms);
    }
    std::sort(totals.begin(), totals.end());
    std::printf("median_ms %.0f\n", totals[totals.size() / 2]);
    fs::remove_all(dir);
    return 0;
}
