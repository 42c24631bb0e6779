#include "app/commands.h"

namespace tavrin::app {

void register_result_commands(Dispatcher& d) {
    (void)d;
}

}  // namespace tavrin::app
