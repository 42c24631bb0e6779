// The terminal identity: row 1 of cbt_terminal, with its label and identifier mirrored into an
// existing cbt_config row.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "records/command_results.h"

namespace tavrin::db {

using records::TerminalIdentity;

// Each operation comes in two forms: on an open connection (to run inside a caller's
// transaction), and on the data directory (opens a connection for the one call).

// Registers (or registers again) the terminal; a repeated registration keeps registered_at.
std::expected<TerminalIdentity, std::string> register_terminal(Connection& conn, std::string_view terminal_uuid,
                                                                std::string_view label,
                                                                std::optional<std::string_view> location);
std::expected<TerminalIdentity, std::string> register_terminal(const std::filesystem::path& app_data_dir,
                                                                std::string_view terminal_uuid,
                                                                std::string_view label,
                                                                std::optional<std::string_view> location);

// The stored identity, or nothing when the terminal is not registered.
std::expected<std::optional<TerminalIdentity>, std::string> load_terminal_identity(Connection& conn);
std::expected<std::optional<TerminalIdentity>, std::string> load_terminal_identity(
    const std::filesystem::path& app_data_dir);

// Changes label and location (an absent or blank location clears a stored one).
std::expected<TerminalIdentity, std::string> edit_terminal_identity(Connection& conn, std::string_view label,
                                                                    std::optional<std::string_view> location);
std::expected<TerminalIdentity, std::string> edit_terminal_identity(const std::filesystem::path& app_data_dir,
                                                                    std::string_view label,
                                                                    std::optional<std::string_view> location);

}  // namespace tavrin::db
