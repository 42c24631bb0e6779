#include "app/commands.h"

namespace tavrin::app {

void register_config_commands(Dispatcher& d) {
    (void)d;
}

}  // namespace tavrin::app
