// How names from the page or from an archive become paths. No name may reach a file outside
// the folder it is meant for: not by "..", not by being absolute, not by a NUL that cuts the
// path short, and not through a symbolic link that points out of the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::fsutil {

// Names in the storage cache: every "\" becomes "/", leading "/" are dropped; nullopt when
// the rest holds ".." anywhere (even inside a component such as "a..b") or a NUL.
std::optional<std::string> storage_name(std::string_view raw);

// Names joined as they are (the page's own files, archive entries): refused when absolute or
// rooted (a leading "/" or "\"), holding a NUL, or holding a ".." component. "a..b" is an
// ordinary name here.
bool is_plain_relative_name(std::string_view name);

// True when `target`, with every symbolic link of its existing part resolved, is `base` or
// lies below it (also resolved). Fails closed: a path that cannot be resolved is outside.
bool stays_below(const std::filesystem::path& base, const std::filesystem::path& target);

// `base / relative` when the result stays below `base` (see stays_below); nullopt otherwise.
// Check the name's form first (is_plain_relative_name or storage_name): this only guards
// against what the file system itself adds, such as a symbolic link.
std::optional<std::filesystem::path> join_below(const std::filesystem::path& base,
                                                std::string_view relative);

// is_plain_relative_name, then join_below.
std::optional<std::filesystem::path> join_plain_name(const std::filesystem::path& base,
                                                     std::string_view name);

// A storage-cache name: the rewritten name and its joined path.
struct StorageTarget {
    std::string name;
    std::filesystem::path path;
};
// storage_name, then join_below.
std::optional<StorageTarget> join_storage_name(const std::filesystem::path& storage,
                                               std::string_view raw);

// The page sees paths as text: bytes that are not UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view bytes);
std::string path_text(const std::filesystem::path& p);

}  // namespace tavrin::fsutil
