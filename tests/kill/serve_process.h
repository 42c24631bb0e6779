// The program's loopback host as a child process with its own data directory, and calls
// to it as the page makes them.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "records/json.h"

namespace tavrin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Server {
    pid_t pid = -1;
    int port = 0;
    std::string token;
};

// Starts the loopback host with its own data directory and waits for its address line;
// `stack_limit` sets the soft stack limit the program starts under (its threads' default).
inline Server start_server(const fs::path& home, std::optional<rlim_t> stack_limit = std::nullopt) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (stack_limit) {
            rlimit limit{};
            getrlimit(RLIMIT_STACK, &limit);
            limit.rlim_cur = *stack_limit;
            setrlimit(RLIMIT_STACK, &limit);
        }
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        execl(TAVRIN_CLIENT_BIN, TAVRIN_CLIENT_BIN, "--serve", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    Server s;
    s.pid = pid;
    std::string buffer;
    char chunk[512];
    const std::string marker = "serving http://127.0.0.1:";
    while (true) {
        ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        auto at = buffer.find(marker);
        auto eol = at == std::string::npos ? std::string::npos : buffer.find('\n', at);
        if (eol != std::string::npos) {
            std::string line = buffer.substr(at + marker.size(), eol - at - marker.size());
            s.port = std::stoi(line.substr(0, line.find('/')));
            s.token = line.substr(line.find("token=") + 6);
            break;
        }
    }
    // Keep draining the host's standard output so that it never blocks on a full pipe.
    std::thread([fd = out[0]] {
        char sink[4096];
        while (read(fd, sink, sizeof sink) > 0) {}
        close(fd);
    }).detach();
    if (s.port == 0) throw std::runtime_error("the host printed no address: " + buffer);
    return s;
}

inline void kill_server(Server& s) {
    if (s.pid > 0) {
        kill(s.pid, SIGKILL);
        waitpid(s.pid, nullptr, 0);
        s.pid = -1;
    }
}

struct Answer {
    int status = -1;  // -1: no answer (the process died under the call)
    std::string body;
    bool rejected = false;  // the command refused: 200 with the error text, marked by a header
    bool ok() const { return status == 200 && !rejected; }
};

inline Answer invoke(const Server& s, const std::string& command, const std::string& args) {
    httplib::Client cli("127.0.0.1", s.port);
    cli.set_connection_timeout(5s);
    // A save flushes the database; a busy disk can hold that up for many seconds.
    cli.set_read_timeout(120s);
    auto res = cli.Post("/__bridge/invoke/" + command, {{"X-Bridge-Token", s.token}}, args,
                        "application/json");
    if (!res) return {};
    return {res->status, res->body, res->get_header_value("X-Bridge-Outcome") == "rejected"};
}

inline std::string json_quoted(const std::string& s) {
    std::string out;
    tavrin::json::write_string(out, s);
    return out;
}

// Each test with a program of its own, serving a fresh data folder.
class ServedTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tavrin-serve-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        home = templ;
        server = start_server(home);
    }
    void TearDown() override {
        kill_server(server);
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    fs::path home;
    Server server;
};

}  // namespace tavrin::testing
