// The program's start-up as a whole, through the loopback host (no display needed).
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/tests/test_support.h"
#include "db/connection.h"

extern char** environ;

namespace tavrin::app {
namespace {

namespace fs = std::filesystem;

// One run of the program with an environment of our choosing.
class Program {
public:
    // Stdout and stderr each get a pipe. The child's copies are dup'd onto descriptors 1 and 2,
    // and the child closes the read ends. The program then starts with exactly the given
    // environment, so HOME and the other variables are absent unless a test adds them.
    explicit Program(const std::vector<std::string>& env) {
        int out[2], err[2];
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(err), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, err[0]);
        std::vector<std::string> args = {TAVRIN_CLIENT_BIN, "--serve"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The `envp` pointers point into `env_`, which belongs to the Program, so they stay valid
        // through the spawn.
        env_ = env;
        for (auto& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, TAVRIN_CLIENT_BIN, &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        // The parent must close its write ends. Otherwise the pipes never reach EOF and the reads
        // in `serving_line` and `all_stderr` would wait until their deadlines or block.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    // A child that was never reaped is killed and then waited for, so no zombie is left and no
    // server outlives the test.
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    // The "serving ..." line (diagnostic lines of the start-up may come before it), or nullopt
    // when the program ends or time runs out. The limits are generous: a start-up creates and
    // flushes the database, which a busy disk can hold up for many seconds.
    std::optional<std::string> serving_line(int timeout_ms = 120000) {
        // Bytes are read one at a time, so nothing after the serving line is taken from the pipe.
        // The 100 ms poll lets the deadline be checked even while the child is silent.
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            // A read that returns 0 means the child closed stdout, which in these tests means it
            // exited, so nullopt is returned at once instead of waiting out the timeout.
            if (read(out_, &c, 1) != 1) return std::nullopt;
            if (c != '\n') {
                line += c;
            } else if (line.starts_with("serving ")) {
                return line;
            } else {
                line.clear();
            }
        }
        return std::nullopt;
    }

    // Exit code after the program ends by itself (-1 when it had to be killed).
    int wait_exit(int timeout_ms = 120000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // `exited_` stops the destructor from killing an already reaped pid. A child ended by
            // a signal reports -1, the same as a timeout.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    std::string all_stderr() {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(err_, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
        return s;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int out_ = -1, err_ = -1;
    std::vector<std::string> env_;
};

// Only PATH is passed on, so HOME and XDG_DATA_HOME reach the program only when a test sets them.
std::vector<std::string> base_env() {
    std::vector<std::string> env;
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    return env;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override { root_ = testing::make_temp_dir("tavrin-startup-"); }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(Startup, FailsWith101AndTheHookText) {
    // A regular file is made so that a data home below it fails with "Not a directory".
    std::ofstream(root_ / "plain-file") << "x";
    // The database file itself is a folder: the database cannot be opened.
    fs::create_directories(root_ / "dbdir" / "com.tavrin.cbtclient" / db::kDbFileName);
    struct Row {
        std::string name;
        std::vector<std::string> env;
        std::string text;
    };
    const std::string prefix = "Failed to setup app: error encountered during setup hook: ";
    // Each row starts a fresh program with PATH plus that row's variables. The two "unknown path"
    // rows differ only in whether XDG_DATA_HOME is a relative path or missing altogether.
    const Row rows[] = {
        {"data home below a regular file", {"XDG_DATA_HOME=" + (root_ / "plain-file" / "data").string()},
         prefix + "Not a directory"},
        {"neither HOME nor an absolute XDG_DATA_HOME", {"XDG_DATA_HOME=relative/data"}, prefix + "unknown path"},
        {"no HOME, no XDG_DATA_HOME", {}, prefix + "unknown path"},
        {"database cannot be opened", {"XDG_DATA_HOME=" + (root_ / "dbdir").string()},
         prefix + "DATABASE ERROR: Failed to open SQLite DB: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto env = base_env();
        env.insert(env.end(), row.env.begin(), row.env.end());
        Program p(env);
        // When start-up fails, stdout closes on exit, so `serving_line` returns nullopt through
        // EOF rather than the timeout.
        EXPECT_EQ(p.serving_line(), std::nullopt);  // no serving line
        EXPECT_EQ(p.wait_exit(), 101);
        std::string err = p.all_stderr();
        EXPECT_NE(err.find(row.text), std::string::npos) << err;
    }
}

// The loopback host has no window to show a dialog in: a reset it cannot finish ends the start
// with 101 and the text that says what to remove, on standard error.
TEST_F(Startup, AResetThatCannotBeFinishedIsReportedOnStandardError) {
    const fs::path dir = root_ / "data" / "com.tavrin.cbtclient";
    // The folder has an entry inside, so removing it fails with "Directory not empty".
    fs::create_directories(dir / "school_data.json" / "inner");  // a folder with something in it
    {
        // The inner block closes the connection before the program starts. The pending-reset row
        // it leaves is what makes start-up try to finish the reset.
        auto conn = db::open_db(dir);
        ASSERT_TRUE(conn) << conn.error();
        ASSERT_TRUE(conn->exec("CREATE TABLE cbt_reset_pending (id INTEGER PRIMARY KEY CHECK (id = 1), "
                               "audit_line TEXT NOT NULL); INSERT INTO cbt_reset_pending VALUES (1, 'line')"));
    }
    auto env = base_env();
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    Program p(env);
    EXPECT_EQ(p.serving_line(), std::nullopt);
    EXPECT_EQ(p.wait_exit(), 101);
    const std::string err = p.all_stderr();
    EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: Failed to finish the interrupted "
                       "terminal reset: failed to remove school_data.json (" + (dir / "school_data.json").string() +
                       "): Directory not empty."),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("from the data folder " + dir.string()), std::string::npos) << err;
    // The failed reset leaves the folder and its contents where they were.
    EXPECT_TRUE(fs::is_directory(dir / "school_data.json" / "inner"));
}

TEST_F(Startup, ServesAfterCreatingTheDirectoryAndEndsWithExitApp) {
    const fs::path data_home = root_ / "missing" / "parents";
    // The first run creates the missing parents and the database; the second run reuses them and
    // must serve in the same way.
    for (int run = 0; run < 2; ++run) {  // the second start finds directory and database in place
        SCOPED_TRACE(run);
        auto env = base_env();
        env.push_back("XDG_DATA_HOME=" + data_home.string());
        env.push_back("HOME=" + (root_ / "home").string());
        Program p(env);
        auto line = p.serving_line();
        ASSERT_TRUE(line) << p.all_stderr();
        std::smatch m;
        // Group 1 is the port and group 2 the 64-hex-digit token; both feed the client below.
        ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
            << *line;
        EXPECT_TRUE(fs::is_regular_file(data_home / "com.tavrin.cbtclient" / db::kDbFileName));

        httplib::Client c("127.0.0.1", std::stoi(m[1].str()));
        c.set_read_timeout(120, 0);
        httplib::Headers token{{"X-Bridge-Token", m[2].str()}};
        // An unknown command still gets HTTP 200, with the header saying "rejected" and a JSON
        // string as the body.
        auto missing = c.Post("/__bridge/invoke/nope", token, "{}", "application/json");
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->status, 200);
        EXPECT_EQ(missing->get_header_value("X-Bridge-Outcome"), "rejected");
        EXPECT_EQ(missing->body, R"("Command nope not found")");
        // A body that is not JSON gets 400, and a request without the token header gets 401.
        // Neither of these exits the program.
        auto not_json = c.Post("/__bridge/invoke/exit_app", token, "{oops", "application/json");
        ASSERT_TRUE(not_json);
        EXPECT_EQ(not_json->status, 400);
        auto no_token = c.Post("/__bridge/invoke/exit_app", "{}", "application/json");
        ASSERT_TRUE(no_token);
        EXPECT_EQ(no_token->status, 401);

        // `exit_app` answers `null` and then the program ends with code 0. `wait_exit` records
        // that it ended, so the destructor does not kill it.
        auto bye = c.Post("/__bridge/invoke/exit_app", token, "{}", "application/json");
        ASSERT_TRUE(bye);
        EXPECT_EQ(bye->status, 200);
        EXPECT_EQ(bye->body, "null");
        EXPECT_EQ(p.wait_exit(), 0);
    }
}

}  // namespace
}  // namespace tavrin::app
