#include "app/commands.h"

namespace tavrin::app {

namespace {

// Ends the process with code 0 once the current call has been answered. Nothing is saved
// here: the page stores what it needs through its own commands before it calls this.
CommandResult exit_app(const AppHandle& app) {
    if (app.request_exit) app.request_exit();
    return ok_null();
}

}  // namespace

void register_shell_commands(Dispatcher& d) { d.add<>("exit_app", {}, &exit_app); }

}  // namespace tavrin::app
