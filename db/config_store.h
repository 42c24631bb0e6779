// The terminal configuration: row 1 of cbt_config, exchanged with the page as JSON text.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace tavrin::db {

// Each operation comes in two forms: on an open connection, and on the data directory (opens a
// connection for the one call).

// The row as compact JSON text (keys in ascending order), or nothing when no row exists.
std::expected<std::optional<std::string>, std::string> get_config(Connection& conn);
std::expected<std::optional<std::string>, std::string> get_config(const std::filesystem::path& app_data_dir);

// Replaces row 1 with the six values taken from `config_json`.
std::expected<void, std::string> save_config(Connection& conn, std::string_view config_json);
std::expected<void, std::string> save_config(const std::filesystem::path& app_data_dir,
                                             std::string_view config_json);

}  // namespace tavrin::db
