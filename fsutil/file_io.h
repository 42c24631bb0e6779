// Whole-file reads and durable replacement. Errors are the system's description of the failed
// call ("No such file or directory", "Is a directory").
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::fsutil {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& p);

// Flushes a folder, so that a rename or a new name in it lasts a power cut.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

// A fresh temporary name: "{stem}.tmp.{pid}.{16 random hex digits}". The random part keeps a
// name left over by a crashed run, or planted beforehand, from being reused.
std::expected<std::string, std::string> temp_file_name(std::string_view stem);

// Whether `name` is a temporary name of that form left by a process that no longer runs (a
// run killed between writing a temporary file and renaming it). Another process's name, or
// this process's own, is never abandoned while that process runs.
bool is_abandoned_temp_name(std::string_view name);

// Writes all of `bytes` to `fd`, going on after an interrupted or short write. False on a
// failure, with errno telling why (EIO when the system wrote nothing and gave no reason).
bool write_all(int fd, std::span<const char> bytes);

// Writes `bytes` to a new file at `temp` (never opened through a symbolic link, never an
// existing file) and flushes it. On failure the temporary file is removed.
std::expected<void, std::string> write_new_file(const std::filesystem::path& temp,
                                                std::span<const char> bytes);

// Renames `temp` onto `target` and flushes the target's folder. A failed rename leaves the
// existing target as it was and removes the temporary file.
std::expected<void, std::string> move_into_place(const std::filesystem::path& temp,
                                                 const std::filesystem::path& target);

// Which step of a durable write failed, for callers whose texts tell them apart.
enum class WriteStep { temp_file, move };
struct WriteFailure {
    WriteStep step;
    std::string message;
};

// Where the temporary file of a durable write goes. Empty members: the target's own folder
// and file name.
struct TempPlace {
    std::filesystem::path folder;
    std::string stem;
};

// Replaces `target` so that it is never seen half-written: a new temporary file (see
// temp_file_name) is written and flushed, renamed onto the target, and the folder is
// flushed. On failure the temporary file is gone and an existing target is untouched.
// The temporary folder must be on the target's file system (the same folder by default).
std::expected<void, WriteFailure> write_file_durably(const std::filesystem::path& target,
                                                     std::string_view bytes, const TempPlace& temp = {});

}  // namespace tavrin::fsutil
