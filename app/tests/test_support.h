// What app tests share: an application handle over a fresh temporary data directory that
// records what the commands asked of the host.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/command.h"
#include "app/dispatcher.h"

#include <gtest/gtest.h>

namespace tavrin::app::testing {

class TestApp {
public:
    // Creates an empty temporary directory that stands for the application-data directory;
    // it is removed again with the object.
    TestApp();
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    const AppHandle& handle() const { return handle_; }

    // Makes the handle answer "unknown path", as on a system without a data directory.
    void lose_dir() { dir_lost_ = true; }

    // Runs one call through the program's command index.
    DispatchOutcome call(std::string_view name, std::string_view args_json = "{}") const;

    int exit_requests = 0;
    std::vector<std::pair<std::string, std::string>> events;  // name, payload

private:
    std::filesystem::path dir_;
    bool dir_lost_ = false;
    AppHandle handle_;
};

// A started terminal for command tests: the database of a fresh data directory initialised,
// and calls through the command index that expect success (ok) or a refusal (err) and answer
// the body, naming the call when the expectation fails.
class CommandTest : public ::testing::Test {
protected:
    void SetUp() override;
    std::string ok(std::string_view name, std::string_view args = "{}");
    std::string err(std::string_view name, std::string_view args = "{}");
    TestApp app;
};

// Creates a fresh empty directory under the system's temporary folder.
std::filesystem::path make_temp_dir(std::string_view prefix = "tavrin-test-");

}  // namespace tavrin::app::testing
