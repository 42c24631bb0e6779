// Start-up pieces of the program that need no window: building the application context on
// its own big-stack thread, the set-up hook and the close-request hook.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "app/command.h"
#include "config/app_config.h"

namespace tavrin::app {

// Builds the application context on a second thread with an 8 MiB stack and waits for it.
// The error is the line for standard error; start-up then ends with code 101.
std::expected<config::AppContext, std::string> build_context_on_own_thread(config::AssetTable assets);

// Shows people at the terminal why it does not start (the window's message dialog), before
// the start ends; empty where nobody looks but at standard error.
using StartRefusalNotice = std::function<void(const std::string& text)>;

// Resolves and creates the application-data directory, brings the database up and finishes a
// terminal reset that was interrupted. The error is the hook's own text ("unknown path", the
// system's text, init_db's text, or the reset's). A reset that cannot be finished is also
// handed to `notice` (it says what to remove from the data folder): only its reader can mend it.
std::expected<void, std::string> setup_hook(const AppHandle& app, const StartRefusalNotice& notice = {});

// The window's close button: the page decides; the window never closes by itself.
void close_requested_hook(const AppHandle& app);

inline constexpr const char* kCloseRequestedEvent = "app-close-requested";
inline constexpr int kStartupFailureExitCode = 101;

}  // namespace tavrin::app
