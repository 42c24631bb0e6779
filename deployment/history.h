// The installed deployments and the import history, read back for the page.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::deployment {

// One row of cbt_deployments. The optional fields are the columns that may hold NULL. status is
// 'active' for the deployment in use and 'superseded' for the ones it replaced.
struct DeploymentRecord {
    std::int64_t id = 0;
    std::string deployment_uuid;
    std::string deployment_code;
    std::int64_t deployment_version = 0;
    std::int64_t format_version = 0;
    std::int64_t school_id = 0;
    std::string school_name;
    std::string school_username;
    std::optional<std::int64_t> academic_session_id;
    std::optional<std::string> academic_session_name;
    std::optional<std::string> term;
    std::string title;
    std::optional<std::string> package_checksum;
    std::optional<std::string> package_filename;
    std::string status;
    std::optional<std::string> manifest_json;
    std::string installed_at;
    std::string updated_at;
};

// One row of cbt_import_history. Each successful installation writes one of these, with counts
// taken from its inspection.
struct ImportHistoryRecord {
    std::int64_t id = 0;
    std::string import_uuid;
    std::string deployment_uuid;
    std::int64_t deployment_version = 0;
    std::string terminal_uuid;
    std::optional<std::string> package_checksum;
    std::string started_at;
    std::optional<std::string> completed_at;
    std::string status;
    // students, classes, subjects, exams, questions, assets: added then updated
    std::int64_t counts[12] = {};
    std::optional<std::string> diff_summary_json;
    std::optional<std::string> error_message;
    std::string created_at;
};

// The active deployment with the highest version, or nullopt when none is active.
std::expected<std::optional<DeploymentRecord>, std::string> get_current_deployment(const std::filesystem::path& dir);
// Every recorded deployment, highest version first.
std::expected<std::vector<DeploymentRecord>, std::string> get_deployment_history(const std::filesystem::path& dir);
// The newest 50 installations, newest first.
std::expected<std::vector<ImportHistoryRecord>, std::string> get_import_history(const std::filesystem::path& dir);

// Appends one object describing the record to `out`.
void write_deployment_record(std::string& out, const DeploymentRecord& r);
// Appends one object to `out`, with each count as its own key.
void write_import_history_record(std::string& out, const ImportHistoryRecord& r);

}  // namespace tavrin::deployment
