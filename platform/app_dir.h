// Where the terminal keeps its data: $XDG_DATA_HOME when it is set and absolute, else
// $HOME/.local/share; then the application identifier.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tavrin::platform {

inline constexpr const char* kAppIdentifier = "com.tavrin.cbtclient";

// Only computes the path; creates nothing. Fails with "unknown path".
std::expected<std::filesystem::path, std::string> roaming_app_data_dir();

}  // namespace tavrin::platform
