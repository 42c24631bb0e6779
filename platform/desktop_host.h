// The desktop host: one GTK window with a WebKitGTK web view showing the embedded page.
#pragma once

#include <string>

#include "config/app_config.h"
#include "platform/host.h"

namespace tavrin::platform {

// Creates the window "main", runs the set-up hook at the first turn of the event loop and
// serves the page until exit_app. Returns the process exit code: 0 after exit_app, 101 when
// start-up fails (no display, set-up hook failure).
int run_desktop(const config::AppContext& ctx, const HostHooks& hooks);

// Tells the person at the terminal why the program does not start, in a message dialog that
// waits for them, when a display is open (the window's set-up hook runs with one); without a
// display it does nothing (the host writes the reason to standard error either way).
void show_start_refusal(const std::string& text);

}  // namespace tavrin::platform
