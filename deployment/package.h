// Deployment packages: a ZIP whose `data.json` holds a signed envelope (manifest, Base64
// payload, HMAC signature) around a school data set, with photo entries beside it. The
// signature covers the payload only: the photos are not signed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "deployment/manifest.h"
#include "records/school_data.h"

namespace tavrin::deployment {

// Archive-bomb guards, counted on the bytes actually read.
inline constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;
inline constexpr std::size_t kMaxDataJsonBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxImageBytes = std::size_t{16} << 20;
inline constexpr std::uint64_t kMaxEntries = 100000;

// The refusal of a package or payload archive whose entries overlap (ZipReader::entries_overlap).
inline constexpr const char* kOverlappingEntries =
    "The ZIP archive is malformed: some of its entries overlap one another. It is refused.";

struct DeploymentPackage {
    DeploymentManifest manifest;
    records::SyncPayload payload;
    std::string package_checksum;
    // The candidate that opened `data.json` (none: it opened without a password); the photos
    // are opened with the same one.
    std::optional<std::string> data_password;
};

// Reads and checks a package; changes nothing. The database is read only for the password
// derived from the installed school.
std::expected<DeploymentPackage, std::string> read_deployment_package(
    const std::filesystem::path& app_data_dir, std::span<const std::uint8_t> bytes,
    const std::optional<std::string>& password);

// The entry-path rule: refuses rooted, drive, network and "." names, any "..", and NUL.
bool is_safe_package_path(std::string_view name);

// True when `signature` is the HMAC-SHA256 of `payload_base64` under the signing key.
bool verify_envelope_signature(std::string_view payload_base64, std::string_view signature);

// What the two readers share of `data.json`: the text parsed, `payload_base64` taken, the
// signature checked and the payload decoded. `what` is "Deployment package" or "Payload
// archive" in the signature refusals.
struct EnvelopeTexts {
    std::string_view missing_payload;   // no `payload_base64` text
    std::string_view base64_failure;    // "...: {}"
    std::string_view unsigned_refusal;  // absent or empty signature
    std::string_view bad_signature;     // signature does not verify
};
// Checks the signature of an envelope object and decodes its payload to UTF-8 text.
std::expected<std::string, std::string> open_envelope_payload(const json::Value& envelope,
                                                              const EnvelopeTexts& texts);

}  // namespace tavrin::deployment
