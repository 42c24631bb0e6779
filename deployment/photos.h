// Image entries of packages and payload archives: which entries are photos, where each one
// lands below `storage`, and the copy itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "deployment/zip_reader.h"

namespace tavrin::deployment {

// The storage-relative name of an image entry: backslashes read as "/", the folder
// (students, staff or logo) in lower case, the rest in its own case. Nullopt for a name
// the entry-path rule refuses, another folder or another ending.
std::optional<std::string> image_storage_name(std::string_view entry_name);

// Creates `storage/students`, `storage/staff` and `storage/logo`; the first failure is the
// system's description.
std::expected<void, std::string> create_photo_folders(const std::filesystem::path& storage);

// Copies every image entry, in central-directory order, below `storage`; each photo is
// complete and flushed before it replaces an existing one. Entries that do not open with
// `password`, are too large or cannot be written are skipped. Answers how many were written.
std::size_t copy_images(const ZipReader& zip, const std::filesystem::path& storage, const std::string* password);

}  // namespace tavrin::deployment
