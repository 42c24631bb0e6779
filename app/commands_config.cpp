// Configuration, school data and terminal identity commands: each body resolves the data
// directory, calls one store operation and shapes its answer; every rule on content lives in
// the store.
#include <optional>
#include <string>

#include "app/commands.h"
#include "db/config_store.h"

namespace tavrin::app {
namespace {

CommandResult db_get_config(const AppHandle& app) {
    auto dir = resolve_app_data_dir(app);
    if (!dir) return fail(dir.error());
    auto config = db::get_config(*dir);
    if (!config) return fail(config.error());
    if (!*config) return ok_null();
    // The page parses the configuration itself: it travels as a JSON string.
    return ok_string(**config);
}

CommandResult db_save_config(const AppHandle& app, std::string config_json) {
    auto dir = resolve_app_data_dir(app);
    if (!dir) return fail(dir.error());
    if (auto r = db::save_config(*dir, config_json); !r) return fail(r.error());
    return ok_null();
}

}  // namespace

void register_config_commands(Dispatcher& d) {
    d.add<>("db_get_config", {}, &db_get_config);
    d.add<std::string>("db_save_config", {"configJson"}, &db_save_config);
}

}  // namespace tavrin::app
