// What every command body sees: the application handle and the result convention.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <functional>
#include <string>
#include <string_view>

namespace tavrin::app {

// The application as seen from a command. Each host (window or loopback) fills it; tests
// fill it with a temporary data directory.
struct AppHandle {
    // Resolves the application-data directory afresh; fails with "unknown path".
    std::function<std::expected<std::filesystem::path, std::string>()> resolve_dir;
    // Asks the event loop to end with exit code 0 after the current command.
    std::function<void()> request_exit;
    // Emits an event to every listener of the page; failures are dropped.
    std::function<void(std::string_view name, std::string_view payload_json)> emit;
};

// Resolves the application-data directory through the handle ("unknown path" on failure).
std::expected<std::filesystem::path, std::string> resolve_app_data_dir(const AppHandle& app);

// A command's answer: a JSON document (already written), or the error text the page sees.
struct JsonText {
    std::string text;
};
using CommandResult = std::expected<JsonText, std::string>;

CommandResult ok_null();
CommandResult ok_bool(bool b);
CommandResult ok_int(std::int64_t i);
CommandResult ok_string(std::string_view s);      // answered as a JSON string
CommandResult ok_json(std::string json_text);     // answered as the JSON text itself
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace tavrin::app
