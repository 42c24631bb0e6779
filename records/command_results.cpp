/*
 * Turns result structs into compact JSON object text, with keys in the order of the writer calls.
 * Each record type has an appender that opens an ObjectWriter on the caller's string and writes
 * after whatever that string already holds. These appenders also serve as element writers for
 * nested lists and for the vector forms built with serialize_list. The summary and status types
 * are written only into a fresh string, with their writer kept in an inner block. Nothing here
 * reads JSON back.
 */
#include "records/command_results.h"

#include "records/object_writer.h"

namespace tavrin::records {

using detail::ObjectWriter;

// payload_json goes through str like any other text. A stored JSON payload therefore appears as a
// quoted string field rather than a nested value. This differs from answers in LocalAttempt, which
// is written with value.
void serialize_sync_queue_item(std::string& out, const SyncQueueItem& r) {
    ObjectWriter w(out);
    w.i64("id", r.id);
    w.str("attempt_uuid", r.attempt_uuid);
    w.i64("student_id", r.student_id);
    w.i64("exam_id", r.exam_id);
    w.str("terminal_uuid", r.terminal_uuid);
    w.opt_str("deployment_uuid", r.deployment_uuid);
    w.opt_i64("deployment_version", r.deployment_version);
    w.str("payload_json", r.payload_json);
    w.str("status", r.status);
    w.i64("retry_count", r.retry_count);
    w.opt_str("last_error", r.last_error);
    w.opt_str("last_attempted_at", r.last_attempted_at);
    w.opt_str("synced_at", r.synced_at);
    w.opt_str("sync_batch_uuid", r.sync_batch_uuid);
    w.str("created_at", r.created_at);
}

// The counters and the two deployment flags are written exactly as stored. Nothing here checks
// that accepted, already processed and failed add up to items_count. response_summary_json is
// written as text, not as nested JSON.
void serialize_sync_batch(std::string& out, const SyncBatch& r) {
    ObjectWriter w(out);
    w.i64("id", r.id);
    w.str("batch_uuid", r.batch_uuid);
    w.str("terminal_uuid", r.terminal_uuid);
    w.str("direction", r.direction);
    w.str("status", r.status);
    w.i64("items_count", r.items_count);
    w.i64("items_accepted", r.items_accepted);
    w.i64("items_already_processed", r.items_already_processed);
    w.i64("items_failed", r.items_failed);
    w.boolean("deployment_checked", r.deployment_checked);
    w.boolean("deployment_updated", r.deployment_updated);
    w.str("started_at", r.started_at);
    w.opt_str("completed_at", r.completed_at);
    w.opt_str("error_message", r.error_message);
    w.opt_str("response_summary_json", r.response_summary_json);
}

void serialize_terminal_identity(std::string& out, const TerminalIdentity& r) {
    ObjectWriter w(out);
    w.str("terminal_uuid", r.terminal_uuid);
    w.str("terminal_label", r.terminal_label);
    w.opt_str("terminal_location", r.terminal_location);
    w.str("registered_at", r.registered_at);
    w.str("updated_at", r.updated_at);
}

void serialize_exam_export_breakdown(std::string& out, const ExamExportBreakdown& r) {
    ObjectWriter w(out);
    w.i64("exam_id", r.exam_id);
    w.str("exam_title", r.exam_title);
    w.i64("total_attempts", r.total_attempts);
    w.i64("unsynced_attempts", r.unsynced_attempts);
}

// answers_count is written as a number and raw_answers as an optional string. A consumer therefore
// gets both a count and, when present, the answers as text rather than as a parsed JSON value.
void serialize_export_attempt(std::string& out, const ExportAttempt& r) {
    ObjectWriter w(out);
    w.str("attempt_uuid", r.attempt_uuid);
    w.i64("student_id", r.student_id);
    w.str("student_name", r.student_name);
    w.str("roll_number", r.roll_number);
    w.opt_str("class_name", r.class_name);
    w.i64("exam_id", r.exam_id);
    w.str("exam_title", r.exam_title);
    w.str("started_at", r.started_at);
    w.opt_str("completed_at", r.completed_at);
    w.boolean("is_synced", r.is_synced);
    w.opt_str("cheat_status", r.cheat_status);
    w.i64("answers_count", r.answers_count);
    w.opt_str("component_type", r.component_type);
    w.opt_i64("attempt_number", r.attempt_number);
    w.opt_str("subject_name", r.subject_name);
    w.opt_str("question_types", r.question_types);
    w.boolean("is_exported", r.is_exported);
    w.opt_str("raw_answers", r.raw_answers);
}

// file_size goes out as a signed 64-bit number, whereas the drive and destination sizes below use
// the unsigned writer.
void serialize_result_package_record(std::string& out, const ResultPackageRecord& r) {
    ObjectWriter w(out);
    w.i64("id", r.id);
    w.str("package_uuid", r.package_uuid);
    w.str("terminal_uuid", r.terminal_uuid);
    w.str("filename", r.filename);
    w.str("file_path", r.file_path);
    w.i64("file_size", r.file_size);
    w.str("package_checksum", r.package_checksum);
    w.i64("attempts_count", r.attempts_count);
    w.i64("students_count", r.students_count);
    w.i64("exams_count", r.exams_count);
    w.str("exported_at", r.exported_at);
    w.str("created_at", r.created_at);
}

void serialize_collection_attempt_item(std::string& out, const CollectionAttemptItem& r) {
    ObjectWriter w(out);
    w.str("attempt_uuid", r.attempt_uuid);
    w.str("exam_title", r.exam_title);
    w.opt_str("class_name", r.class_name);
    w.opt_str("completed_at", r.completed_at);
    w.boolean("is_exported", r.is_exported);
    w.boolean("is_synced", r.is_synced);
}

// free_bytes and total_bytes use u64, which appears only here and in the destination check. These
// keys therefore carry values above the signed 64-bit range.
void serialize_removable_drive(std::string& out, const RemovableDrive& r) {
    ObjectWriter w(out);
    w.str("path", r.path);
    w.str("display_name", r.display_name);
    w.boolean("is_removable", r.is_removable);
    w.u64("free_bytes", r.free_bytes);
    w.u64("total_bytes", r.total_bytes);
    w.boolean("is_writable", r.is_writable);
}

std::string serialize_sync_stats(const SyncStats& r) {
    std::string out;
    {
        ObjectWriter w(out);
        w.i64("pending_count", r.pending_count);
        w.i64("processing_count", r.processing_count);
        w.i64("completed_count", r.completed_count);
        w.i64("failed_count", r.failed_count);
        w.i64("total_count", r.total_count);
        w.opt_str("last_synced_at", r.last_synced_at);
    }
    return out;
}

// The breakdown list sits between the counters and exported_attempts, so exported_attempts is the
// last key. Each breakdown element is written by the same appender that handles a lone breakdown,
// adapted to list's callback by the lambda.
std::string serialize_export_summary(const ExportSummary& r) {
    std::string out;
    {
        ObjectWriter w(out);
        w.i64("total_completed_attempts", r.total_completed_attempts);
        w.i64("unsynced_attempts", r.unsynced_attempts);
        w.i64("synced_attempts", r.synced_attempts);
        w.i64("unique_students_count", r.unique_students_count);
        w.i64("unique_exams_count", r.unique_exams_count);
        w.opt_str("last_export_at", r.last_export_at);
        w.list("exams_breakdown", r.exams_breakdown, [](std::string& o, const ExamExportBreakdown& e) {
            serialize_exam_export_breakdown(o, e);
        });
        w.i64("exported_attempts", r.exported_attempts);
    }
    return out;
}

std::string serialize_export_destination_check(const ExportDestinationCheck& r) {
    std::string out;
    {
        ObjectWriter w(out);
        w.boolean("is_valid", r.is_valid);
        w.boolean("is_writable", r.is_writable);
        w.u64("free_bytes", r.free_bytes);
        w.str("message", r.message);
    }
    return out;
}

// remaining_lockout_seconds, failed_attempts and max_attempts are plain signed numbers. Nothing
// here derives one from another, so the written values are only as consistent as the struct the
// caller passes in.
std::string serialize_collection_lockout_status(const CollectionLockoutStatus& r) {
    std::string out;
    {
        ObjectWriter w(out);
        w.boolean("is_configured", r.is_configured);
        w.boolean("is_locked", r.is_locked);
        w.i64("remaining_lockout_seconds", r.remaining_lockout_seconds);
        w.i64("failed_attempts", r.failed_attempts);
        w.i64("max_attempts", r.max_attempts);
    }
    return out;
}

// auth_token is the only optional field, so an outcome without a token is written through opt_str
// like the other optional keys. success and is_locked are separate flags written as given.
std::string serialize_pin_verify_outcome(const PinVerifyOutcome& r) {
    std::string out;
    {
        ObjectWriter w(out);
        w.boolean("success", r.success);
        w.boolean("is_locked", r.is_locked);
        w.i64("remaining_lockout_seconds", r.remaining_lockout_seconds);
        w.i64("attempts_remaining", r.attempts_remaining);
        w.str("message", r.message);
        w.opt_str("auth_token", r.auth_token);
    }
    return out;
}

// attempts becomes an array of per-attempt objects through serialize_collection_attempt_item. The
// four counters come from the caller and are not recounted from that array.
std::string serialize_collection_summary(const CollectionSummary& r) {
    std::string out;
    {
        ObjectWriter w(out);
        w.i64("total_completed", r.total_completed);
        w.i64("ready_for_export", r.ready_for_export);
        w.i64("already_exported", r.already_exported);
        w.i64("pending_sync", r.pending_sync);
        w.list("attempts", r.attempts, [](std::string& o, const CollectionAttemptItem& a) {
            serialize_collection_attempt_item(o, a);
        });
    }
    return out;
}

// blocking_reason is the only optional field. can_reset is written as given rather than computed
// from the flags and counts beside it.
std::string serialize_reset_safety_report(const ResetSafetyReport& r) {
    std::string out;
    {
        ObjectWriter w(out);
        w.boolean("can_reset", r.can_reset);
        w.boolean("has_active_exam", r.has_active_exam);
        w.i64("active_exam_count", r.active_exam_count);
        w.boolean("has_pending_results", r.has_pending_results);
        w.i64("unsynced_unexported_count", r.unsynced_unexported_count);
        w.i64("pending_queue_count", r.pending_queue_count);
        w.i64("total_attempts", r.total_attempts);
        w.opt_str("blocking_reason", r.blocking_reason);
    }
    return out;
}

// No inner block is needed here. The appender's writer is destroyed when that call returns, before
// out is returned.
std::string serialize_terminal_identity(const TerminalIdentity& r) {
    std::string out;
    serialize_terminal_identity(out, r);
    return out;
}

std::string serialize_sync_batch(const SyncBatch& r) {
    std::string out;
    serialize_sync_batch(out, r);
    return out;
}

// Each vector form passes serialize_list a lambda that fixes the element type and forwards to the
// single-record appender. The same appender therefore produces a record whether it stands alone or
// sits in a list.
std::string serialize_sync_queue_items(const std::vector<SyncQueueItem>& items) {
    return serialize_list(items, [](std::string& o, const SyncQueueItem& i) { serialize_sync_queue_item(o, i); });
}
std::string serialize_sync_batches(const std::vector<SyncBatch>& items) {
    return serialize_list(items, [](std::string& o, const SyncBatch& i) { serialize_sync_batch(o, i); });
}
std::string serialize_export_attempts(const std::vector<ExportAttempt>& items) {
    return serialize_list(items, [](std::string& o, const ExportAttempt& i) { serialize_export_attempt(o, i); });
}
std::string serialize_result_package_records(const std::vector<ResultPackageRecord>& items) {
    return serialize_list(items,
                          [](std::string& o, const ResultPackageRecord& i) { serialize_result_package_record(o, i); });
}
std::string serialize_removable_drives(const std::vector<RemovableDrive>& items) {
    return serialize_list(items, [](std::string& o, const RemovableDrive& i) { serialize_removable_drive(o, i); });
}

}  // namespace tavrin::records
