// Inspection of a deployment package against this terminal: may it be installed, and what
// would it add or change. Writes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "deployment/manifest.h"
#include "deployment/package.h"

namespace tavrin::deployment {

struct DeploymentInspection {
    bool is_valid = false;
    bool can_install = false;
    std::optional<std::string> rejection_reason;
    std::optional<std::string> warning_message;
    DeploymentManifest manifest;
    std::optional<std::int64_t> current_version;
    std::int64_t new_version = 0;
    bool is_same_version = false;
    bool is_first_install = false;
    std::string package_checksum;
    std::int64_t students_new = 0;
    std::int64_t students_changed = 0;
    std::int64_t students_unchanged = 0;
    std::int64_t students_deactivated = 0;
    std::int64_t classes_new = 0;
    std::int64_t classes_changed = 0;
    std::int64_t subjects_new = 0;
    std::int64_t subjects_changed = 0;
    std::int64_t exams_new = 0;
    std::int64_t exams_changed = 0;
    std::int64_t questions_new = 0;
    std::int64_t questions_changed = 0;
    std::int64_t assets_new = 0;
    std::int64_t assets_changed = 0;
    std::int64_t attempts_preserved = 0;
    bool active_exam_running = false;
};

// Reads the package and inspects it.
std::expected<DeploymentInspection, std::string> inspect_deployment_package(
    const std::filesystem::path& app_data_dir, std::span<const std::uint8_t> bytes,
    const std::optional<std::string>& password);

// Inspects a package already read (the installation reads it once and inspects that).
std::expected<DeploymentInspection, std::string> inspect_package(const std::filesystem::path& app_data_dir,
                                                                 const DeploymentPackage& pkg);

std::string write_deployment_inspection(const DeploymentInspection& i);

}  // namespace tavrin::deployment
