// One candidate's attempt at one component of one exam, exchanged as JSON text with the exam
// player. Read strictly: every field must come in its own JSON kind; nine fields are required.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace tavrin::records {

struct LocalAttempt {
    std::int64_t student_id = 0;
    std::int64_t exam_id = 0;
    std::string started_at;
    std::optional<std::string> completed_at;
    json::Value answers;  // as the page recorded them, any JSON value (null included)
    bool is_synced = false;
    bool is_exported = false;
    std::int64_t tab_switch_count = 0;
    std::int64_t inactive_time = 0;
    bool attempted_navigation = false;
    bool attempted_close = false;
    std::optional<std::string> cheat_status;
    std::optional<std::string> admin_notes;
    std::optional<std::string> attempt_uuid;
    std::optional<std::string> terminal_uuid;
    std::optional<std::string> deployment_uuid;
    std::optional<std::int64_t> deployment_version;
    std::optional<std::int64_t> attempt_number;
    std::optional<std::string> component_type;

    friend bool operator==(const LocalAttempt&, const LocalAttempt&) = default;
};

// Reads one whole document. The error is the reader's text with its position, e.g.
// "missing field `answers` at line 1 column 80".
std::expected<LocalAttempt, std::string> deserialize_local_attempt(std::string_view text);
inline std::expected<LocalAttempt, std::string> parse_local_attempt(std::string_view text) {
    return deserialize_local_attempt(text);
}
// The record at the reader's position (for readers of larger documents).
json::Result<LocalAttempt> deserialize_local_attempt(json::Reader& r);

// Compact object with all nineteen keys in declaration order.
void serialize_local_attempt(std::string& out, const LocalAttempt& a);
std::string serialize_local_attempt(const LocalAttempt& a);
// A JSON array of records.
std::string serialize_local_attempts(const std::vector<LocalAttempt>& list);

// The compact text of a JSON value (objects in key order).
inline std::string json_value_to_string(const json::Value& v) { return json::to_string(v); }

}  // namespace tavrin::records
