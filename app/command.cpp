/*
 * Builds the answers command bodies return: resolves the data directory through the handle's
 * callback, and wraps null, booleans, integers, strings or ready JSON text into a successful
 * CommandResult.
 */
#include "app/command.h"

#include "records/json.h"

namespace tavrin::app {

std::expected<std::filesystem::path, std::string> resolve_app_data_dir(const AppHandle& app) {
    // A handle whose resolver was never set fails with the same text a resolver failure uses.
    if (!app.resolve_dir) return std::unexpected(std::string("unknown path"));
    return app.resolve_dir();
}

CommandResult ok_null() { return JsonText{"null"}; }
CommandResult ok_bool(bool b) { return JsonText{b ? "true" : "false"}; }

CommandResult ok_int(std::int64_t i) {
    JsonText t;
    json::write_int(t.text, i);
    return t;
}

// The text is escaped into a quoted JSON string, while ok_json passes its text on as it is.
CommandResult ok_string(std::string_view s) {
    JsonText t;
    json::write_string(t.text, s);
    return t;
}

CommandResult ok_json(std::string json_text) { return JsonText{std::move(json_text)}; }

}  // namespace tavrin::app
