/*
 * Test support for starting commands without a running window: temporary folders, a TestApp whose
 * handle callbacks record exit requests and emitted events in its own members, and dispatch
 * through the shared command index. CommandTest creates the database in the app's folder before
 * each test, and its `ok` and `err` helpers assert the dispatch status while still handing back
 * the body.
 */
#include "app/tests/test_support.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "db/init.h"

namespace tavrin::app::testing {

std::filesystem::path make_temp_dir(std::string_view prefix) {
    // mkdtemp needs the trailing XXXXXX and rewrites it in place inside `templ`'s buffer, which
    // becomes the returned path.
    std::string templ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed for " + templ);
    return templ;
}

TestApp::TestApp() : dir_(make_temp_dir()) {
    handle_.resolve_dir = [this]() -> std::expected<std::filesystem::path, std::string> {
        // Setting `dir_lost_` makes folder resolution fail with the same "unknown path" text that
        // start-up reports.
        if (dir_lost_) return std::unexpected(std::string("unknown path"));
        return dir_;
    };
    handle_.request_exit = [this] { ++exit_requests; };
    handle_.emit = [this](std::string_view name, std::string_view payload) {
        events.emplace_back(std::string(name), std::string(payload));
    };
}

TestApp::~TestApp() {
    std::error_code ec;
    // The error_code overload is used so that a failed removal cannot throw from the destructor.
    std::filesystem::remove_all(dir_, ec);
}

DispatchOutcome TestApp::call(std::string_view name, std::string_view args_json) const {
    return command_index().dispatch(handle_, name, args_json);
}

void CommandTest::SetUp() {
    auto r = db::init_db(app.dir());
    ASSERT_TRUE(r) << r.error();
}

std::string CommandTest::ok(std::string_view name, std::string_view args) {
    auto out = app.call(name, args);
    // EXPECT is used instead of ASSERT so the caller still gets the body when the status is wrong.
    EXPECT_EQ(out.status, DispatchStatus::ok) << name << " " << args << ": " << out.body;
    return out.body;
}

std::string CommandTest::err(std::string_view name, std::string_view args) {
    auto out = app.call(name, args);
    EXPECT_EQ(out.status, DispatchStatus::error) << name << " " << args << ": " << out.body;
    return out.body;
}

}  // namespace tavrin::app::testing
