// The deployment manifest: the descriptive header of a deployment package, read leniently
// from the envelope's `manifest` member (object or array form) and written back whole.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "records/json.h"

namespace tavrin::deployment {

struct DeploymentManifest {
    std::string format;
    std::int64_t format_version = 2;
    std::string deployment_uuid;
    std::optional<std::string> deployment_code;
    std::int64_t deployment_version = 0;
    std::int64_t school_id = 0;
    std::optional<std::string> school_name;
    std::optional<std::string> school_username;
    std::optional<std::int64_t> academic_session_id;
    std::optional<std::string> academic_session_name;
    std::optional<json::Value> term;  // never holds null
    std::optional<std::string> title;
    std::optional<std::string> created_at;
    std::optional<json::Value> resources;  // never holds null
    std::optional<std::map<std::string, std::string>> resource_hashes;
    friend bool operator==(const DeploymentManifest&, const DeploymentManifest&) = default;
};

// The highest package format this terminal understands.
inline constexpr std::int64_t kSupportedFormatVersion = 2;

// The error is the description of the first fault ("invalid type: ...", "missing field
// `deployment_uuid`", "invalid length ...").
std::expected<DeploymentManifest, std::string> read_deployment_manifest(const json::Value& v);

// All 15 keys in declaration order, compact.
void write_deployment_manifest(std::string& out, const DeploymentManifest& m);
std::string write_deployment_manifest(const DeploymentManifest& m);

}  // namespace tavrin::deployment
