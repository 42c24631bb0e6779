// How names from the page become paths. No name may reach a file outside the folder it is
// meant for: not by "..", not by being absolute, not by a NUL that cuts the path short, and
// not through a symbolic link that points out of the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::app::files {

// Names in the storage cache: every "\" becomes "/", leading "/" are dropped; nullopt when
// the rest holds ".." anywhere (even inside a component such as "a..b") or a NUL.
std::optional<std::string> storage_name(std::string_view raw);

// Names of the page's own files in the application-data directory, which are joined as
// they are: refused when absolute or rooted (a leading "/" or "\"), holding a NUL, or
// holding a ".." component. "a..b" is an ordinary name here.
bool is_plain_relative_name(std::string_view name);

// True when `target`, with every symbolic link of its existing part resolved, is `base` or
// lies below it (also resolved). Fails closed: a path that cannot be resolved is outside.
bool stays_below(const std::filesystem::path& base, const std::filesystem::path& target);

// The page sees paths as text: bytes that are not UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view bytes);
std::string path_text(const std::filesystem::path& p);

}  // namespace tavrin::app::files
