// Starting other programs (the downloaded installer, the desktop's file manager) without a
// shell: the program path and its arguments go to the kernel as an argument vector, so no
// character in a path can change what runs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::platform {

// Starts `program` with `args` (argv[0] is the program path itself), in the current working
// folder, with the current environment and standard handles. Returns once the new program
// has replaced the child (exec succeeded) or has failed to; it never waits for the program
// to end, and the program is not left behind as a zombie of ours. The error is the system's
// description of why the program could not be started.
std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);

// Finds a program by name in the folders of $PATH, as a shell would but without running one.
// A name holding "/" is taken as a path. Fails with the system's description of "not found".
std::expected<std::filesystem::path, std::string> find_program(std::string_view name);

}  // namespace tavrin::platform
