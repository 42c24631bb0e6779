// Records that commands answer from the terminal's own tables. They are only ever written:
// one compact JSON object each, every key always present, keys in the order declared here,
// none as null. Lists are JSON arrays of these objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::records {

// One queued upload entry for a single attempt. Its deployment uuid and version are optional, and
// like every optional field here they still get their key when written.
struct SyncQueueItem {
    std::int64_t id = 0;
    std::string attempt_uuid;
    std::int64_t student_id = 0;
    std::int64_t exam_id = 0;
    std::string terminal_uuid;
    std::optional<std::string> deployment_uuid;
    std::optional<std::int64_t> deployment_version;
    std::string payload_json;  // LocalAttempt JSON text, written as a JSON string
    std::string status;
    std::int64_t retry_count = 0;
    std::optional<std::string> last_error;
    std::optional<std::string> last_attempted_at;
    std::optional<std::string> synced_at;
    std::optional<std::string> sync_batch_uuid;
    std::string created_at;
};

// One sync exchange of this terminal, with item counts for each outcome kept in separate fields.
// completed_at, error_message and response_summary_json may be empty.
struct SyncBatch {
    std::int64_t id = 0;
    std::string batch_uuid;
    std::string terminal_uuid;
    std::string direction;
    std::string status;
    std::int64_t items_count = 0;
    std::int64_t items_accepted = 0;
    std::int64_t items_already_processed = 0;
    std::int64_t items_failed = 0;
    bool deployment_checked = false;
    bool deployment_updated = false;
    std::string started_at;
    std::optional<std::string> completed_at;
    std::optional<std::string> error_message;
    std::optional<std::string> response_summary_json;
};

// Queue item counts per status plus a total, and the time of the last sync when one exists.
// serialize_sync_stats writes the whole record.
struct SyncStats {
    std::int64_t pending_count = 0;
    std::int64_t processing_count = 0;
    std::int64_t completed_count = 0;
    std::int64_t failed_count = 0;
    std::int64_t total_count = 0;
    std::optional<std::string> last_synced_at;
};

// Identity of this terminal. It has both an element writer and a one-argument answer writer.
struct TerminalIdentity {
    std::string terminal_uuid;
    std::string terminal_label;
    std::optional<std::string> terminal_location;
    std::string registered_at;
    std::string updated_at;
};

// One exam's row inside ExportSummary::exams_breakdown, with its own element writer.
struct ExamExportBreakdown {
    std::int64_t exam_id = 0;
    std::string exam_title;
    std::int64_t total_attempts = 0;
    std::int64_t unsynced_attempts = 0;
};

// Export totals over completed attempts, with a per-exam list nested inside the same object.
struct ExportSummary {
    std::int64_t total_completed_attempts = 0;
    std::int64_t unsynced_attempts = 0;
    std::int64_t synced_attempts = 0;
    std::int64_t unique_students_count = 0;
    std::int64_t unique_exams_count = 0;
    std::optional<std::string> last_export_at;
    std::vector<ExamExportBreakdown> exams_breakdown;
    // Declared after the breakdown list, so its key comes after that array in the written object.
    std::int64_t exported_attempts = 0;
};

// One attempt row for export, joining student, exam and answer data. is_synced and is_exported are
// separate flags.
struct ExportAttempt {
    std::string attempt_uuid;
    std::int64_t student_id = 0;
    std::string student_name;
    std::string roll_number;
    std::optional<std::string> class_name;
    std::int64_t exam_id = 0;
    std::string exam_title;
    std::string started_at;
    std::optional<std::string> completed_at;
    bool is_synced = false;
    std::optional<std::string> cheat_status;
    std::int64_t answers_count = 0;
    std::optional<std::string> component_type;
    std::optional<std::int64_t> attempt_number;
    std::optional<std::string> subject_name;
    std::optional<std::string> question_types;
    bool is_exported = false;
    std::optional<std::string> raw_answers;
};

// One written result package file: where it lies, its size and checksum, and how many attempts,
// students and exams it holds.
struct ResultPackageRecord {
    std::int64_t id = 0;
    std::string package_uuid;
    std::string terminal_uuid;
    std::string filename;
    std::string file_path;
    std::int64_t file_size = 0;
    std::string package_checksum;
    std::int64_t attempts_count = 0;
    std::int64_t students_count = 0;
    std::int64_t exams_count = 0;
    std::string exported_at;
    std::string created_at;
};

// Answer to a check of an export target. free_bytes is an unsigned 64-bit count.
struct ExportDestinationCheck {
    bool is_valid = false;
    bool is_writable = false;
    std::uint64_t free_bytes = 0;
    std::string message;
};

// One candidate drive for export. Unlike every other flag here, is_writable starts true, so a
// record that never sets it reports the drive as writable.
struct RemovableDrive {
    std::string path;
    std::string display_name;
    bool is_removable = false;
    std::uint64_t free_bytes = 0;
    std::uint64_t total_bytes = 0;
    bool is_writable = true;
};

// PIN lockout state for collection. Every counter starts at zero except max_attempts, which starts
// at 5.
struct CollectionLockoutStatus {
    bool is_configured = false;
    bool is_locked = false;
    std::int64_t remaining_lockout_seconds = 0;
    std::int64_t failed_attempts = 0;
    std::int64_t max_attempts = 5;
};

// Result of one PIN check, with counts for lockout and attempts left. auth_token may be empty.
struct PinVerifyOutcome {
    bool success = false;
    bool is_locked = false;
    std::int64_t remaining_lockout_seconds = 0;
    std::int64_t attempts_remaining = 0;
    std::string message;
    std::optional<std::string> auth_token;
};

// One attempt's line inside CollectionSummary::attempts, with its own element writer.
struct CollectionAttemptItem {
    std::string attempt_uuid;
    std::string exam_title;
    std::optional<std::string> class_name;
    std::optional<std::string> completed_at;
    bool is_exported = false;
    bool is_synced = false;
};

// Collection counts followed by the attempt lines, all written inside one answer object.
struct CollectionSummary {
    std::int64_t total_completed = 0;
    std::int64_t ready_for_export = 0;
    std::int64_t already_exported = 0;
    std::int64_t pending_sync = 0;
    std::vector<CollectionAttemptItem> attempts;
};

// can_reset starts true and every other flag false, so a default report allows a reset until a
// check clears it. blocking_reason may be empty.
struct ResetSafetyReport {
    bool can_reset = true;
    bool has_active_exam = false;
    std::int64_t active_exam_count = 0;
    bool has_pending_results = false;
    std::int64_t unsynced_unexported_count = 0;
    std::int64_t pending_queue_count = 0;
    std::int64_t total_attempts = 0;
    std::optional<std::string> blocking_reason;
};

// Element writers: append one record as a compact JSON object.
void serialize_sync_queue_item(std::string& out, const SyncQueueItem& r);
// Overloaded with the one-argument serialize_sync_batch below: this form appends to out, while
// that one returns a whole answer.
void serialize_sync_batch(std::string& out, const SyncBatch& r);
void serialize_terminal_identity(std::string& out, const TerminalIdentity& r);
void serialize_exam_export_breakdown(std::string& out, const ExamExportBreakdown& r);
void serialize_export_attempt(std::string& out, const ExportAttempt& r);
void serialize_result_package_record(std::string& out, const ResultPackageRecord& r);
void serialize_collection_attempt_item(std::string& out, const CollectionAttemptItem& r);
void serialize_removable_drive(std::string& out, const RemovableDrive& r);

// Answer writers: the whole answer text of one command.
std::string serialize_sync_stats(const SyncStats& r);
std::string serialize_export_summary(const ExportSummary& r);
std::string serialize_export_destination_check(const ExportDestinationCheck& r);
std::string serialize_collection_lockout_status(const CollectionLockoutStatus& r);
std::string serialize_pin_verify_outcome(const PinVerifyOutcome& r);
std::string serialize_collection_summary(const CollectionSummary& r);
std::string serialize_reset_safety_report(const ResetSafetyReport& r);
// Another name for serialize_reset_safety_report; it returns the same text.
inline std::string write_reset_safety_report(const ResetSafetyReport& r) {
    return serialize_reset_safety_report(r);
}

// Single-record answers written by an element writer.
std::string serialize_terminal_identity(const TerminalIdentity& r);
std::string serialize_sync_batch(const SyncBatch& r);

// An array answer: "[" elements "," ... "]", each by its element writer.
template <class T, class Writer>
std::string serialize_list(const std::vector<T>& items, Writer write_one) {
    // Writes the items in vector order, each by write_one, which must append exactly one element
    // to out. Two items give "[" a "," b "]", and an empty vector gives "[]".
    std::string out = "[";
    // A comma goes before each element except the first, so there is never a leading or trailing
    // comma.
    bool first = true;
    for (const auto& item : items) {
        if (!first) out.push_back(',');
        first = false;
        write_one(out, item);
    }
    out.push_back(']');
    return out;
}

// Array answers: each returns its whole record list as one JSON array.
std::string serialize_sync_queue_items(const std::vector<SyncQueueItem>& items);
std::string serialize_sync_batches(const std::vector<SyncBatch>& items);
std::string serialize_export_attempts(const std::vector<ExportAttempt>& items);
std::string serialize_result_package_records(const std::vector<ResultPackageRecord>& items);
std::string serialize_removable_drives(const std::vector<RemovableDrive>& items);

}  // namespace tavrin::records
