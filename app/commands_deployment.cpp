#include "app/commands.h"

namespace tavrin::app {

void register_deployment_commands(Dispatcher& d) {
    (void)d;
}

}  // namespace tavrin::app
