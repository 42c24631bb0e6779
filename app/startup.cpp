#include "app/startup.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

#include "db/init.h"
#include "deployment/reset.h"

namespace tavrin::app {

namespace {

struct ContextJob {
    config::AssetTable assets;
    std::optional<config::AppContext> result;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->result.emplace(config::build_app_context(job->assets));
    } catch (...) {
        // Left empty: the caller reports the failed build.
    }
    return nullptr;
}

}  // namespace

std::expected<config::AppContext, std::string> build_context_on_own_thread(config::AssetTable assets) {
    // The generated context is large constant data; its construction gets the same generous
    // stack on every platform rather than whatever the main thread happens to have.
    constexpr std::size_t kStack = 8 * 1024 * 1024;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kStack);
    ContextJob job{assets, std::nullopt};
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, &build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return std::unexpected("unable to create thread with 8MiB stack: " +
                               std::generic_category().message(rc));
    pthread_setname_np(thread, "gen-app-context");  // 15 characters: the limit
    pthread_join(thread, nullptr);
    if (!job.result) return std::unexpected(std::string("the generated application context failed during its creation"));
    return std::move(*job.result);
}

std::expected<void, std::string> setup_hook(const AppHandle& app, const StartRefusalNotice& notice) {
    auto dir = resolve_app_data_dir(app);
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::unexpected(ec.message());
    // create_directories reports success for an existing non-directory on some library
    // versions; the database needs a real folder.
    if (!std::filesystem::is_directory(*dir, ec))
        return std::unexpected(std::make_error_code(std::errc::not_a_directory).message());
    if (auto r = db::init_db(*dir); !r) return r;
    // Before the page reads anything: a reset that a kill cut short must not let the page
    // store the old school's files again.
    auto finished = deployment::finish_interrupted_reset(*dir);
    if (!finished && notice) notice(finished.error());
    return finished;
}

void close_requested_hook(const AppHandle& app) {
    if (app.emit) app.emit(kCloseRequestedEvent, "null");
}

}  // namespace tavrin::app
