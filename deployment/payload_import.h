// Payload archives brought to the sign-in screen: a ZIP whose data.json carries a signed
// school data set, with photos beside it (the signature does not cover them). A plain data import, not a deployment: nothing is recorded
// in the deployment tables.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "deployment/photos.h"

namespace tavrin::deployment {

inline constexpr const char* kArchivePhotosTooLarge =
    "Payload archive photos are larger than the 512 MiB limit. Nothing was imported.";
inline constexpr const char* kPayloadImportSuccess = "DATABASE SUCCESS: ZIP payload and photos imported successfully.";

// Answers the success sentence or the error text.
std::expected<std::string, std::string> import_zip_payload(const std::filesystem::path& app_data_dir,
                                                           std::span<const std::uint8_t> bytes,
                                                           const std::string& password,
                                                           std::uint64_t photo_cap = kMaxPhotoBytes);

}  // namespace tavrin::deployment
