/*
 * Reads and writes LocalAttempt records as JSON text. A table of field definitions drives reading:
 * deserialize_local_attempt hands it to read_record, which checks each field with the strict
 * reader named in its entry. The text overload wraps that reader call for a whole document.
 * Writing goes field by field through ObjectWriter and appends one compact object per record. The
 * list form joins such objects into an array.
 */
#include "records/attempt.h"

#include "records/object_writer.h"
#include "records/record_reader.h"

namespace tavrin::records {

using detail::FieldDef;

namespace {

// These thin wrappers give each strict reader the one-argument signature the field table takes.
// The any wrapper accepts whatever value comes next, so answers may be null, a number, a string,
// an array or an object.
json::Result<std::int64_t> i64(json::Reader& r) { return detail::strict_i64(r); }
json::Result<bool> boolean(json::Reader& r) { return detail::strict_bool(r); }
json::Result<std::string> text(json::Reader& r) { return detail::strict_string(r); }
json::Result<std::optional<std::string>> opt_text(json::Reader& r) {
    return detail::strict_optional(r, detail::strict_string);
}
json::Result<std::optional<std::int64_t>> opt_i64(json::Reader& r) {
    return detail::strict_optional(r, detail::strict_i64);
}
json::Result<json::Value> any(json::Reader& r) { return r.value(); }

// required: an absent key fails; required_in_array: an array that ends before it fails.
// `completed_at` may be absent from an object but not from the array form, and
// `is_exported` must be given in the array form whenever a later required field follows.
const std::array<FieldDef<LocalAttempt>, 19> kAttempt{{
    TAVRIN_FIELD(LocalAttempt, student_id, i64, true, true),
    TAVRIN_FIELD(LocalAttempt, exam_id, i64, true, true),
    TAVRIN_FIELD(LocalAttempt, started_at, text, true, true),
    TAVRIN_FIELD(LocalAttempt, completed_at, opt_text, false, true),
    TAVRIN_FIELD(LocalAttempt, answers, any, true, true),
    TAVRIN_FIELD(LocalAttempt, is_synced, boolean, true, true),
    TAVRIN_FIELD(LocalAttempt, is_exported, boolean, false, false),
    TAVRIN_FIELD(LocalAttempt, tab_switch_count, i64, true, true),
    TAVRIN_FIELD(LocalAttempt, inactive_time, i64, true, true),
    TAVRIN_FIELD(LocalAttempt, attempted_navigation, boolean, true, true),
    TAVRIN_FIELD(LocalAttempt, attempted_close, boolean, true, true),
    TAVRIN_FIELD(LocalAttempt, cheat_status, opt_text),
    TAVRIN_FIELD(LocalAttempt, admin_notes, opt_text),
    TAVRIN_FIELD(LocalAttempt, attempt_uuid, opt_text),
    TAVRIN_FIELD(LocalAttempt, terminal_uuid, opt_text),
    TAVRIN_FIELD(LocalAttempt, deployment_uuid, opt_text),
    TAVRIN_FIELD(LocalAttempt, deployment_version, opt_i64),
    TAVRIN_FIELD(LocalAttempt, attempt_number, opt_i64),
    TAVRIN_FIELD(LocalAttempt, component_type, opt_text),
}};

}  // namespace

// Both strings are descriptions passed to read_record for its messages. The second names the 19
// elements the table holds, so keep it in step with the table whenever a field is added or
// removed.
json::Result<LocalAttempt> deserialize_local_attempt(json::Reader& r) {
    return detail::read_record(r, kAttempt, "struct LocalAttempt", "struct LocalAttempt with 19 elements");
}

// The lambda is needed because deserialize_local_attempt is overloaded, so its bare name cannot be
// passed as the reader callback. Inside the lambda the call resolves to the json::Reader overload.
std::expected<LocalAttempt, std::string> deserialize_local_attempt(std::string_view text) {
    return detail::read_document<LocalAttempt>(text,
                                               [](json::Reader& r) { return deserialize_local_attempt(r); });
}

// Appends to out rather than replacing it, which lets the list form build a whole array in one
// string. Every key is written, including optional ones and is_exported, so the output carries
// each key the reader looks for.
void serialize_local_attempt(std::string& out, const LocalAttempt& a) {
    detail::ObjectWriter w(out);
    w.i64("student_id", a.student_id);
    w.i64("exam_id", a.exam_id);
    w.str("started_at", a.started_at);
    w.opt_str("completed_at", a.completed_at);
    w.value("answers", a.answers);
    w.boolean("is_synced", a.is_synced);
    w.boolean("is_exported", a.is_exported);
    w.i64("tab_switch_count", a.tab_switch_count);
    w.i64("inactive_time", a.inactive_time);
    w.boolean("attempted_navigation", a.attempted_navigation);
    w.boolean("attempted_close", a.attempted_close);
    w.opt_str("cheat_status", a.cheat_status);
    w.opt_str("admin_notes", a.admin_notes);
    w.opt_str("attempt_uuid", a.attempt_uuid);
    w.opt_str("terminal_uuid", a.terminal_uuid);
    w.opt_str("deployment_uuid", a.deployment_uuid);
    w.opt_i64("deployment_version", a.deployment_version);
    w.opt_i64("attempt_number", a.attempt_number);
    w.opt_str("component_type", a.component_type);
}

std::string serialize_local_attempt(const LocalAttempt& a) {
    std::string out;
    serialize_local_attempt(out, a);
    return out;
}

// A comma goes before every element but the first. Two records give [A,B], one gives [A], and an
// empty list gives [].
std::string serialize_local_attempts(const std::vector<LocalAttempt>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out.push_back(',');
        serialize_local_attempt(out, list[i]);
    }
    out.push_back(']');
    return out;
}

}  // namespace tavrin::records
