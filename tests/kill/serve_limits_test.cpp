// The program's loopback host asked for more than it has to serve: the memory of the real
// process, read from /proc, stays within a few copies of the asset it answers with.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/kill/serve_process.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::testing;

// A field of /proc/{pid}/status in bytes ("VmRSS", "VmHWM").
std::size_t status_bytes(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

// Sets the process's peak resident size back to its present one.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

struct Fetched {
    int status = -1;
    std::size_t bytes = 0;
    std::string content_type;
};

// A GET of `path` whose body is counted, not kept.
Fetched fetch(const Server& s, const std::string& path, const std::string& range) {
    httplib::Client cli("127.0.0.1", s.port);
    cli.set_read_timeout(120s);
    httplib::Headers h{{"Accept-Encoding", "identity"}};
    if (!range.empty()) h.emplace("Range", range);
    Fetched f;
    auto res = cli.Get(path.c_str(), h, [&](const char*, std::size_t n) {
        f.bytes += n;
        return true;
    });
    if (res) {
        f.status = res->status;
        f.content_type = res->get_header_value("Content-Type");
    }
    return f;
}

class ServeLimits : public ServedTest {};

// "bytes=0-,0-,…": before, the host built one copy of the page's script per range (2,700
// ranges in an 8 KiB header made 2.2 GB and could end the process); now it answers with the
// script once, also to eight such requests at once.
TEST_F(ServeLimits, ManyRangesOfThePageScriptAreAnsweredWithinTheScriptsSize) {
    httplib::Client cli("127.0.0.1", server.port);
    auto page = cli.Get("/");
    ASSERT_TRUE(page);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page->body, m, std::regex(R"re(src="(/assets/[^"]+\.js)")re"))) << page->body;
    const std::string script = m[1];
    const Fetched whole = fetch(server, script, "");  // also decompresses it once, for good
    ASSERT_EQ(whole.status, 200);
    ASSERT_GT(whole.bytes, std::size_t(100) << 10);
    const std::size_t bound = 4 * whole.bytes + (std::size_t(32) << 20);

    auto ranges = [](int n) {
        std::string r = "bytes=0-";
        for (int i = 1; i < n; ++i) r += ",0-";
        return r;
    };
    struct Row {
        int ranges, at_once;
    };
    // The small case first: where the answer grows with the ranges, it fails before the large
    // ones could take gigabytes.
    for (const Row row : {Row{100, 1}, Row{2700, 1}, Row{2700, 8}}) {
        SCOPED_TRACE(std::to_string(row.ranges) + " ranges, " + std::to_string(row.at_once) + " at once");
        reset_peak(server.pid);
        const std::size_t before = status_bytes(server.pid, "VmRSS");
        ASSERT_GT(before, 0u);
        std::vector<Fetched> answers(static_cast<std::size_t>(row.at_once));
        std::vector<std::thread> senders;
        for (auto& a : answers) senders.emplace_back([&, range = ranges(row.ranges)] { a = fetch(server, script, range); });
        for (auto& t : senders) t.join();
        const std::size_t peak = status_bytes(server.pid, "VmHWM");
        for (const auto& a : answers) {
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(a.bytes, whole.bytes);
            EXPECT_EQ(a.content_type, "text/javascript");
        }
        ASSERT_LT(peak, before + row.at_once * bound) << "peak " << peak << ", before " << before;
    }
    // The host still serves.
    EXPECT_EQ(fetch(server, script, "").bytes, whole.bytes);
}

// Whether the process is still running (not ended, nor a zombie waiting to be reaped).
bool running(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// Started under a small stack limit (the 2 MiB glibc gives threads when the limit is
// "unlimited"), the host still survives the longest path and Range header a request may carry,
// sent without the token: the HTTP library matches both with recursive regular expressions
// that take about 5 MiB of stack at that length.
class ServeStack : public ServeLimits {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tavrin-serve-stack-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        home = templ;
        server = start_server(home, rlim_t(2) << 20);
    }
};

TEST_F(ServeStack, LongPathsAndRangesDoNotEndTheProcessUnderASmallStackLimit) {
    std::string ranges = "bytes=0-";
    for (int i = 0; i < 2700; ++i) ranges += ",0-";
    struct Row {
        std::string name, path, range;
        int status;
    };
    const Row rows[] = {
        {"a page path", "/" + std::string(8100, 'a'), "", 200},
        {"a file path", "/__asset/" + std::string(8100, 'a'), "", 401},
        {"a range", "/", "bytes=" + std::string(8100, '0') + "-", 206},
        {"several ranges", "/", ranges, 200},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        httplib::Client cli("127.0.0.1", server.port);
        cli.set_read_timeout(60s);
        httplib::Headers h;
        if (!row.range.empty()) h.emplace("Range", row.range);
        auto res = cli.Get(row.path.c_str(), h);
        ASSERT_TRUE(res) << "no answer";
        EXPECT_EQ(res->status, row.status);
        ASSERT_TRUE(running(server.pid));
    }
    EXPECT_TRUE(invoke(server, "db_get_config", "{}").ok());
}

}  // namespace
