/*
 * Builds the one command table on the first call by letting each group register into a single
 * Dispatcher; C++ runs that initialization once, and every later call returns the same table.
 */
#include "app/commands.h"

namespace tavrin::app {

const Dispatcher& command_index() {
    static const Dispatcher index = [] {
        Dispatcher d;
        register_shell_commands(d);
        register_file_commands(d);
        register_config_commands(d);
        register_attempt_commands(d);
        register_deployment_commands(d);
        register_result_commands(d);
        register_collection_commands(d);
        register_reset_commands(d);
        return d;
    }();
    return index;
}

}  // namespace tavrin::app
