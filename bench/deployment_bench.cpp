// Deployment packages of a large school: 2,000 students and 150 staff with 40 KB photos,
// 40 exams with 4,000 multiple-choice and 400 essay questions (about 86 MB), stored without
// encryption, with traditional ZIP encryption and with AES-256. For each: the inspection, the
// installation into a fresh terminal, and the baseline of extracting every entry to files with
// libzip alone under the same password, all in the same run. Before the timings, each
// installation also runs once in a child process whose peak resident memory is reported
// beside the package size.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/init.h"
#include "deployment/inspection.h"
#include "deployment/install.h"
#include "tests/support/package_gen.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin;
using testdata::ZipCrypt;

constexpr const char* kPassword = "bench-Deploy-2026";

fs::path scratch() {
    static fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "tavrin-deploy-bench-XXXXXX").string();
        return fs::path(mkdtemp(tmpl.data()));
    }();
    return dir;
}

const std::vector<std::uint8_t>& package(ZipCrypt crypt) {
    static std::map<ZipCrypt, std::vector<std::uint8_t>> cache;
    auto it = cache.find(crypt);
    if (it != cache.end()) return it->second;
    testdata::LargePackageSpec spec;
    spec.crypt = crypt;
    spec.password = kPassword;
    return cache.emplace(crypt, testdata::large_deployment_package(spec)).first->second;
}

std::optional<std::string> password_for(ZipCrypt crypt) {
    if (crypt == ZipCrypt::none) return std::nullopt;
    return std::string(kPassword);
}

fs::path fresh_terminal(const std::string& name) {
    const fs::path dir = scratch() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (auto r = db::init_db(dir); !r) std::abort();
    return dir;
}

// Baseline: every entry read with libzip and written to its own file.
void extract_all(const std::vector<std::uint8_t>& bytes, const std::optional<std::string>& pw, const fs::path& out) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za) std::abort();
    std::vector<char> buf(1 << 16);
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const fs::path target = out / zip_get_name(za, i, 0);
        fs::create_directories(target.parent_path());
        zip_file_t* f = zip_fopen_index_encrypted(za, i, 0, pw ? pw->c_str() : nullptr);
        if (!f) std::abort();
        std::FILE* o = std::fopen(target.c_str(), "wb");
        zip_int64_t got;
        while ((got = zip_fread(f, buf.data(), buf.size())) > 0) std::fwrite(buf.data(), 1, static_cast<std::size_t>(got), o);
        std::fclose(o);
        zip_fclose(f);
    }
    zip_discard(za);
}

void BM_ExtractWithLibzip(benchmark::State& state) {
    const auto crypt = static_cast<ZipCrypt>(state.range(0));
    const auto& bytes = package(crypt);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = scratch() / "extract";
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        extract_all(bytes, password_for(crypt), out);
    }
    state.counters["package_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void BM_Inspect(benchmark::State& state) {
    const auto crypt = static_cast<ZipCrypt>(state.range(0));
    const auto& bytes = package(crypt);
    const fs::path dir = fresh_terminal("inspect");
    for (auto _ : state) {
        auto r = deployment::inspect_deployment_package(dir, bytes, password_for(crypt));
        if (!r || !r->can_install) state.SkipWithError("inspection refused");
        benchmark::DoNotOptimize(r);
    }
}

void BM_Install(benchmark::State& state) {
    const auto crypt = static_cast<ZipCrypt>(state.range(0));
    const auto& bytes = package(crypt);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dir = fresh_terminal("install");
        state.ResumeTiming();
        auto r = deployment::install_deployment_package(dir, bytes, password_for(crypt), std::string("bench.tavrin"));
        if (!r) state.SkipWithError(r.error().c_str());
    }
}

const char* name_of(ZipCrypt c) {
    return c == ZipCrypt::none ? "none" : c == ZipCrypt::traditional ? "traditional" : "aes256";
}

// Peak resident memory of one installation, in a child process that starts from the package
// file alone (as the command starts from the decoded bytes).
void report_peak_memory() {
    for (auto crypt : {ZipCrypt::none, ZipCrypt::traditional, ZipCrypt::aes256}) {
        const fs::path file = scratch() / (std::string(name_of(crypt)) + ".zip");
        {
            const auto& bytes = package(crypt);
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
        }
        const auto size = fs::file_size(file);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stdout);
            // A fresh image keeps the parent's caches out of the child's peak.
            execl("/proc/self/exe", "/proc/self/exe", "--peak-child", file.c_str(), name_of(crypt), nullptr);
            _exit(127);
        }
        int status = 0;
        rusage ru{};
        wait4(pid, &status, 0, &ru);
        const double peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
        const double size_mb = static_cast<double>(size) / (1024.0 * 1024.0);
        std::printf("peak memory, install %-11s: %7.1f MiB (package %.1f MiB; bound 3 x package + 200 = %.1f MiB)%s\n",
                    name_of(crypt), peak_mb, size_mb, 3 * size_mb + 200, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " FAILED");
    }
}

int peak_child(const char* file, const std::string& variant) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const ZipCrypt crypt = variant == "none" ? ZipCrypt::none : variant == "traditional" ? ZipCrypt::traditional : ZipCrypt::aes256;
    const fs::path dir = fresh_terminal(std::string("peak-") + variant);
    auto r = deployment::install_deployment_package(dir, bytes, password_for(crypt), std::string("bench.tavrin"));
    return r ? 0 : 1;
}

}  // namespace

BENCHMARK(BM_ExtractWithLibzip)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Inspect)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Install)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--peak-child") return peak_child(argv[2], argv[3]);
    std::printf("variants: 0 none, 1 traditional, 3 aes256\n");
    report_peak_memory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
