// Installation of a deployment package: every row of its school data, the deployment record
// and the import history line in one transaction; the photos staged before it and put in
// place after the commit. The signature covers the school data only, not the photos.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "db/connection.h"
#include "deployment/photos.h"

namespace tavrin::deployment {

struct DeploymentInstallOutcome {
    std::string message;
    std::string deployment_uuid;
    std::int64_t deployment_version = 0;
    std::optional<std::int64_t> previous_version;
    std::int64_t students_added = 0;
    std::int64_t students_updated = 0;
    std::int64_t classes_added = 0;
    std::int64_t classes_updated = 0;
    std::int64_t subjects_added = 0;
    std::int64_t subjects_updated = 0;
    std::int64_t exams_added = 0;
    std::int64_t exams_updated = 0;
    std::int64_t questions_added = 0;
    std::int64_t questions_updated = 0;
    std::int64_t assets_added = 0;
    std::int64_t assets_updated = 0;
    std::int64_t attempts_preserved = 0;
    std::int64_t pending_sync_preserved = 0;
};

inline constexpr const char* kPackagePhotosTooLarge =
    "Deployment package photos are larger than the 512 MiB limit. Nothing was installed.";

// `photo_cap`: the total the image entries may cost, read or inflated, kept or skipped (kMaxPhotoBytes);
// beyond it the package is refused with kPackagePhotosTooLarge before anything is stored.
std::expected<DeploymentInstallOutcome, std::string> install_deployment_package(
    const std::filesystem::path& app_data_dir, std::span<const std::uint8_t> bytes,
    const std::optional<std::string>& password, const std::optional<std::string>& package_filename,
    std::uint64_t photo_cap = kMaxPhotoBytes);

// Attempts whose uploaded flag is 0 (a NULL flag does not count).
std::expected<std::int64_t, std::string> count_unsynced_attempts(db::Connection& conn);

std::string write_deployment_install_outcome(const DeploymentInstallOutcome& o);

}  // namespace tavrin::deployment
