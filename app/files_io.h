// Whole-file reads and durable replacement for the local-file commands. Errors are the
// system's description of the failed call ("No such file or directory", "Is a directory").
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tavrin::app::files {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& p);

// A fresh temporary name: "{stem}.tmp.{pid}.{16 random hex digits}". The random part keeps a
// name left over by a crashed run, or planted beforehand, from being reused.
std::expected<std::string, std::string> temp_file_name(std::string_view stem);

// Writes `bytes` to a new file at `temp` (never opened through a symbolic link, never an
// existing file) and flushes it. On failure the temporary file is removed.
std::expected<void, std::string> write_new_file(const std::filesystem::path& temp,
                                                std::span<const char> bytes);

// Renames `temp` onto `target` and flushes the target's folder. A failed rename leaves the
// existing target as it was and removes the temporary file.
std::expected<void, std::string> move_into_place(const std::filesystem::path& temp,
                                                 const std::filesystem::path& target);

}  // namespace tavrin::app::files
