/*
 * Checks the exact text each result-record writer of records/command_results.h produces: compact
 * JSON with no spaces and keys in a fixed order. Unset optional members are written as null, unset
 * counters and flags as 0 and false, and list writers join the element texts with commas inside
 * brackets. Cases cover the synchronisation queue, batch and statistics records, the terminal
 * identity, export and package records, drive checks, and the collection PIN and reset-safety
 * records.
 */
#include "records/command_results.h"

#include <gtest/gtest.h>

#include <limits>

namespace rec = tavrin::records;

namespace {

// Turns an out-parameter writer into a function that returns its text, so the expected text of a
// list can be built from the element writer's own output. T is deduced from both arguments, and
// the two deductions must match exactly.
template <class T>
std::string element(void (*write)(std::string&, const T&), const T& r) {
    std::string out;
    write(out, r);
    return out;
}

// Members left unset here (deployment_uuid, last_attempted_at, synced_at, sync_batch_uuid) come
// out as null. last_error, set to "", comes out as "", so an engaged empty value stays distinct
// from an absent one.
TEST(ResultRecords, SynchronisationRecords) {
    rec::SyncQueueItem item;
    item.id = 4;
    item.attempt_uuid = "att-abcd1234-12-3-mcq-1-2025-03-01T09-00-00Z";
    item.student_id = 12;
    item.exam_id = 3;
    item.terminal_uuid = "abcd1234-0000";
    item.deployment_version = 2;
    // payload_json holds JSON text but is written as a JSON string with its quotes escaped, not
    // spliced in as a nested object.
    item.payload_json = R"({"student_id":12})";
    item.status = "failed";
    item.retry_count = 1;
    item.last_error = "";
    item.created_at = "2025-03-01T10:00:00Z";
    EXPECT_EQ(element(rec::serialize_sync_queue_item, item),
              R"({"id":4,"attempt_uuid":"att-abcd1234-12-3-mcq-1-2025-03-01T09-00-00Z","student_id":12,"exam_id":3,)"
              R"("terminal_uuid":"abcd1234-0000","deployment_uuid":null,"deployment_version":2,)"
              R"("payload_json":"{\"student_id\":12}","status":"failed","retry_count":1,"last_error":"",)"
              R"("last_attempted_at":null,"synced_at":null,"sync_batch_uuid":null,"created_at":"2025-03-01T10:00:00Z"})");

    // Only some fields are set. The counters other than items_count write 0, deployment_updated
    // writes false, and completed_at and error_message write null.
    rec::SyncBatch batch;
    batch.id = 1;
    batch.batch_uuid = "b-1";
    batch.terminal_uuid = "t";
    batch.direction = "bidirectional";
    batch.status = "in_progress";
    batch.items_count = 3;
    batch.deployment_checked = true;
    batch.started_at = "2025-03-01T10:00:00Z";
    batch.response_summary_json = R"({"accepted":3})";
    EXPECT_EQ(rec::serialize_sync_batch(batch),
              R"({"id":1,"batch_uuid":"b-1","terminal_uuid":"t","direction":"bidirectional","status":"in_progress",)"
              R"("items_count":3,"items_accepted":0,"items_already_processed":0,"items_failed":0,)"
              R"("deployment_checked":true,"deployment_updated":false,"started_at":"2025-03-01T10:00:00Z",)"
              R"("completed_at":null,"error_message":null,"response_summary_json":"{\"accepted\":3}"})");
    EXPECT_EQ(rec::serialize_sync_batches({}), "[]");
    // A two-element list must equal the single element text twice, joined by one comma with no
    // whitespace.
    EXPECT_EQ(rec::serialize_sync_queue_items({item, item}),
              "[" + element(rec::serialize_sync_queue_item, item) + "," + element(rec::serialize_sync_queue_item, item) + "]");

    // The aggregate order follows the key order: pending, processing, completed, failed, total,
    // last_synced_at. total_count is given as 15 and appears as 15 in the output.
    rec::SyncStats stats{5, 1, 7, 2, 15, std::string("2025-03-01T11:00:00Z")};
    EXPECT_EQ(rec::serialize_sync_stats(stats),
              R"({"pending_count":5,"processing_count":1,"completed_count":7,"failed_count":2,"total_count":15,)"
              R"("last_synced_at":"2025-03-01T11:00:00Z"})");
    // A value-initialised SyncStats writes every count as 0 and last_synced_at as null.
    EXPECT_EQ(rec::serialize_sync_stats({}),
              R"({"pending_count":0,"processing_count":0,"completed_count":0,"failed_count":0,"total_count":0,"last_synced_at":null})");
}

TEST(ResultRecords, TerminalIdentity) {
    // The label contains double quotes, which the writer must escape as \".
    rec::TerminalIdentity id{"uuid-1", "Lab \"A\"", std::nullopt, "2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z"};
    EXPECT_EQ(rec::serialize_terminal_identity(id),
              R"({"terminal_uuid":"uuid-1","terminal_label":"Lab \"A\"","terminal_location":null,)"
              R"("registered_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-02T00:00:00Z"})");
    // An engaged empty location is written as "" rather than null.
    id.terminal_location = "";
    EXPECT_NE(rec::serialize_terminal_identity(id).find(R"("terminal_location":"")"), std::string::npos);
}

TEST(ResultRecords, ExportRecords) {
    // exams_breakdown is written as a nested array of objects inside the summary, and
    // last_export_at, never set, stays null.
    rec::ExportSummary s;
    s.total_completed_attempts = 3;
    s.unsynced_attempts = 1;
    s.synced_attempts = 1;
    s.unique_students_count = 2;
    s.unique_exams_count = 1;
    s.exams_breakdown = {{3, "Biology", 3, 1}};
    s.exported_attempts = 1;
    EXPECT_EQ(rec::serialize_export_summary(s),
              R"({"total_completed_attempts":3,"unsynced_attempts":1,"synced_attempts":1,"unique_students_count":2,)"
              R"("unique_exams_count":1,"last_export_at":null,"exams_breakdown":[{"exam_id":3,"exam_title":"Biology",)"
              R"("total_attempts":3,"unsynced_attempts":1}],"exported_attempts":1})");
    // With no breakdown entries the nested array is still written, as [], rather than left out.
    EXPECT_EQ(rec::serialize_export_summary({}),
              R"({"total_completed_attempts":0,"unsynced_attempts":0,"synced_attempts":0,"unique_students_count":0,)"
              R"("unique_exams_count":0,"last_export_at":null,"exams_breakdown":[],"exported_attempts":0})");

    rec::ExportAttempt a;
    a.attempt_uuid = "att-12-3";
    a.student_id = 12;
    a.student_name = "Student #12";
    a.roll_number = "N/A";
    a.exam_id = 3;
    a.exam_title = "Exam #3";
    a.started_at = "s";
    a.completed_at = "c";
    a.answers_count = 2;
    a.component_type = "mcq";
    a.attempt_number = 1;
    a.question_types = "mcq";
    a.is_exported = true;
    a.raw_answers = "[1,2]";
    // The unset class_name, cheat_status and subject_name are written as null, and the unset
    // is_synced as false. raw_answers holds "[1,2]" but is written as a string.
    EXPECT_EQ(rec::serialize_export_attempts({a}),
              R"([{"attempt_uuid":"att-12-3","student_id":12,"student_name":"Student #12","roll_number":"N/A",)"
              R"("class_name":null,"exam_id":3,"exam_title":"Exam #3","started_at":"s","completed_at":"c",)"
              R"("is_synced":false,"cheat_status":null,"answers_count":2,"component_type":"mcq","attempt_number":1,)"
              R"("subject_name":null,"question_types":"mcq","is_exported":true,"raw_answers":"[1,2]"}])");

    rec::ResultPackageRecord p{7, "res-0a1b", "t", "TAVRIN_RESULT_a_b_c.zip", "/x/TAVRIN_RESULT_a_b_c.zip", 2048,
                               "e3b0", 3, 2, 1, "2025-03-01T12:00:00Z", "2025-03-01T12:00:01Z"};
    EXPECT_EQ(rec::serialize_result_package_records({p}),
              R"([{"id":7,"package_uuid":"res-0a1b","terminal_uuid":"t","filename":"TAVRIN_RESULT_a_b_c.zip",)"
              R"("file_path":"/x/TAVRIN_RESULT_a_b_c.zip","file_size":2048,"package_checksum":"e3b0",)"
              R"("attempts_count":3,"students_count":2,"exams_count":1,"exported_at":"2025-03-01T12:00:00Z",)"
              R"("created_at":"2025-03-01T12:00:01Z"}])");
    EXPECT_EQ(rec::serialize_result_package_records({}), "[]");

    // free_bytes at the largest std::uint64_t must appear with all its digits, so the writer
    // cannot pass it through a double or a signed integer.
    rec::ExportDestinationCheck check{true, false, std::numeric_limits<std::uint64_t>::max(), "Not enough space"};
    EXPECT_EQ(rec::serialize_export_destination_check(check),
              R"({"is_valid":true,"is_writable":false,"free_bytes":18446744073709551615,"message":"Not enough space"})");

    // free_bytes here is larger than the largest std::int64_t, which checks the same unsigned path
    // on a second record type.
    rec::RemovableDrive d{"/media/usb/", "USB Flash Drive (usb:) - 1.5 GB free", true, 9223372036854775808ULL,
                          18446744073709551615ULL, true};
    EXPECT_EQ(rec::serialize_removable_drives({d}),
              R"([{"path":"/media/usb/","display_name":"USB Flash Drive (usb:) - 1.5 GB free","is_removable":true,)"
              R"("free_bytes":9223372036854775808,"total_bytes":18446744073709551615,"is_writable":true}])");
}

TEST(ResultRecords, CollectionAndResetRecords) {
    // A default-constructed status writes max_attempts as 5, not 0, so that member carries its own
    // default.
    EXPECT_EQ(rec::serialize_collection_lockout_status({}),
              R"({"is_configured":false,"is_locked":false,"remaining_lockout_seconds":0,"failed_attempts":0,"max_attempts":5})");
    rec::PinVerifyOutcome ok{true, false, 0, 5, "PIN verified", std::string("tok")};
    EXPECT_EQ(rec::serialize_pin_verify_outcome(ok),
              R"({"success":true,"is_locked":false,"remaining_lockout_seconds":0,"attempts_remaining":5,)"
              R"("message":"PIN verified","auth_token":"tok"})");
    // A locked outcome without a token writes auth_token as null.
    rec::PinVerifyOutcome locked{false, true, 300, 0, "Locked", std::nullopt};
    EXPECT_EQ(rec::serialize_pin_verify_outcome(locked),
              R"({"success":false,"is_locked":true,"remaining_lockout_seconds":300,"attempts_remaining":0,)"
              R"("message":"Locked","auth_token":null})");

    rec::CollectionSummary c;
    c.total_completed = 2;
    c.ready_for_export = 1;
    c.already_exported = 1;
    c.pending_sync = 2;
    // Each attempt entry takes its fields in key order. The second entry's std::nullopt class_name
    // and completed_at come out as null.
    c.attempts = {{"att-1", "Biology", std::string("JSS1"), std::string("2025-03-01T10:00:00Z"), false, false},
                  {"unknown-attempt", "Examination", std::nullopt, std::nullopt, true, false}};
    EXPECT_EQ(rec::serialize_collection_summary(c),
              R"({"total_completed":2,"ready_for_export":1,"already_exported":1,"pending_sync":2,"attempts":[)"
              R"({"attempt_uuid":"att-1","exam_title":"Biology","class_name":"JSS1","completed_at":"2025-03-01T10:00:00Z","is_exported":false,"is_synced":false},)"
              R"({"attempt_uuid":"unknown-attempt","exam_title":"Examination","class_name":null,"completed_at":null,"is_exported":true,"is_synced":false}]})");

    rec::ResetSafetyReport r{false, true, 1, true, 2, 3, 9, std::string("An examination is in progress.")};
    EXPECT_EQ(rec::serialize_reset_safety_report(r),
              R"({"can_reset":false,"has_active_exam":true,"active_exam_count":1,"has_pending_results":true,)"
              R"("unsynced_unexported_count":2,"pending_queue_count":3,"total_attempts":9,)"
              R"("blocking_reason":"An examination is in progress."})");
    // With a default report, can_reset is true and blocking_reason is null, while the other flags
    // default to false.
    EXPECT_EQ(rec::write_reset_safety_report({}),
              R"({"can_reset":true,"has_active_exam":false,"active_exam_count":0,"has_pending_results":false,)"
              R"("unsynced_unexported_count":0,"pending_queue_count":0,"total_attempts":0,"blocking_reason":null})");
}

}  // namespace
