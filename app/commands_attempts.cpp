// Attempt, upload-queue and batch commands: each body takes the data directory (resolved by
// the dispatcher), calls one store operation and shapes its answer; the rules on attempts and
// queue states live in the store (attempts/).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/commands.h"
#include "attempts/batches.h"
#include "attempts/store.h"
#include "attempts/sync_queue.h"
#include "records/attempt.h"
#include "records/command_results.h"

namespace tavrin::app {
namespace {

namespace fs = std::filesystem;

namespace at = tavrin::attempts;

// The attempt JSON is parsed before the store is touched; a parse error gets the "DATABASE ERROR"
// prefix, while a store failure passes on its own text unchanged, and success answers null.
CommandResult db_save_attempt(const fs::path& dir, std::string attempt_json) {
    auto attempt = records::deserialize_local_attempt(attempt_json);
    if (!attempt) return fail("DATABASE ERROR: Failed to parse attempt JSON: " + attempt.error());
    if (auto r = at::save_attempt(dir, std::move(*attempt)); !r) return fail(r.error());
    return ok_null();
}

CommandResult db_get_attempts(const fs::path& dir) {
    // Answers that are not JSON come as their text: the page shows them as damaged and refuses
    // to mark them, where an empty list would read as "unanswered".
    auto attempts = at::get_attempts(dir, at::NonJsonAnswers::as_text);
    if (!attempts) return fail(attempts.error());
    // The page parses the list itself: it travels as one JSON string.
    return ok_string(records::serialize_local_attempts(*attempts));
}

// The store's yes or no travels as a JSON boolean; only a store failure becomes an error.
CommandResult db_check_active_exam(const fs::path& dir) {
    auto active = at::check_active_exam(dir);
    if (!active) return fail(active.error());
    return ok_bool(*active);
}

// The attempt number and the attempt UUID are both optional and passed on as given; which of them
// picks the attempt is decided by the store.
CommandResult db_mark_attempt_synced(const fs::path& dir, std::int64_t student_id,
                                     std::int64_t exam_id, std::optional<std::int64_t> attempt_number,
                                     std::optional<std::string> attempt_uuid) {
    if (auto r = at::mark_attempt_synced(dir, student_id, exam_id, attempt_number, attempt_uuid); !r)
        return fail(r.error());
    return ok_null();
}

// Answers, as a JSON integer, the count the store reports as added to the queue.
CommandResult db_populate_sync_queue(const fs::path& dir) {
    auto added = at::populate_sync_queue(dir);
    if (!added) return fail(added.error());
    return ok_int(*added);
}

// Shared by the two queue listings: a missing limit falls back to the caller's default, and
// pending_only picks the pending query or the full one. Unlike db_get_attempts, the list is
// answered as JSON itself, not wrapped inside a JSON string.
CommandResult queue_list(const fs::path& dir, std::optional<std::int64_t> limit,
                         std::int64_t default_limit, bool pending_only) {
    auto items = pending_only ? at::get_pending_sync_queue(dir, limit.value_or(default_limit))
                              : at::get_all_sync_queue(dir, limit.value_or(default_limit));
    if (!items) return fail(items.error());
    return ok_json(records::serialize_sync_queue_items(*items));
}

// Without a limit the store is asked for 50 pending items; a limit the page sends, zero or
// negative included, is passed on untouched.
CommandResult db_get_pending_sync_queue(const fs::path& dir, std::optional<std::int64_t> limit) {
    return queue_list(dir, limit, 50, true);
}

// The same listing over every queue state, with a default limit of 100 instead of 50.
CommandResult db_get_all_sync_queue(const fs::path& dir, std::optional<std::int64_t> limit) {
    return queue_list(dir, limit, 100, false);
}

// The status travels as plain text; which states are accepted and what batch_uuid and
// error_message mean for them are the store's rules.
CommandResult db_update_sync_queue_item(const fs::path& dir, std::string attempt_uuid,
                                        std::string status, std::optional<std::string> batch_uuid,
                                        std::optional<std::string> error_message) {
    if (auto r = at::update_sync_queue_item(dir, attempt_uuid, status, batch_uuid, error_message); !r)
        return fail(r.error());
    return ok_null();
}

// The counters come back from the store and are answered as JSON, not wrapped in a string.
CommandResult db_get_sync_stats(const fs::path& dir) {
    auto stats = at::get_sync_stats(dir);
    if (!stats) return fail(stats.error());
    return ok_json(records::serialize_sync_stats(*stats));
}

// Answers the number of items the store reports as reset.
CommandResult db_reset_failed_sync_queue(const fs::path& dir) {
    auto n = at::reset_failed_sync_queue(dir);
    if (!n) return fail(n.error());
    return ok_int(*n);
}

// The page gets back the batch record the store returned for this start, serialized as JSON, so it
// can read the stored fields.
CommandResult db_record_sync_batch_start(const fs::path& dir, std::string batch_uuid,
                                         std::string terminal_uuid, std::string direction,
                                         std::int64_t items_count) {
    auto batch = at::record_sync_batch_start(dir, batch_uuid, terminal_uuid, direction, items_count);
    if (!batch) return fail(batch.error());
    return ok_json(records::serialize_sync_batch(*batch));
}

// The counts and both deployment flags are passed on unchanged; the response summary stays text
// here and is never parsed in this body.
CommandResult db_record_sync_batch_finish(const fs::path& dir, std::string batch_uuid,
                                          std::string status, std::int64_t items_accepted,
                                          std::int64_t items_already_processed,
                                          std::int64_t items_failed, bool deployment_checked,
                                          bool deployment_updated,
                                          std::optional<std::string> error_message,
                                          std::optional<std::string> response_summary_json) {
    if (auto r = at::record_sync_batch_finish(dir, batch_uuid, status, items_accepted,
                                              items_already_processed, items_failed,
                                              deployment_checked, deployment_updated,
                                              error_message, response_summary_json);
        !r)
        return fail(r.error());
    return ok_null();
}

// Like the pending queue, the batch history defaults to 50 entries when no limit is sent.
CommandResult db_get_sync_batches(const fs::path& dir, std::optional<std::int64_t> limit) {
    auto batches = at::get_sync_batches(dir, limit.value_or(50));
    if (!batches) return fail(batches.error());
    return ok_json(records::serialize_sync_batches(*batches));
}

}  // namespace

// Each add names the page's argument keys in the same order as the body's parameters after the
// data directory, and its template arguments list those parameter types in that order.
void register_attempt_commands(Dispatcher& d) {
    d.add<std::string>("db_save_attempt", {"attemptJson"}, &db_save_attempt);
    d.add<>("db_get_attempts", {}, &db_get_attempts);
    d.add<>("db_check_active_exam", {}, &db_check_active_exam);
    // The two optional identifiers let the page name an attempt by number, by UUID or by both.
    d.add<std::int64_t, std::int64_t, std::optional<std::int64_t>, std::optional<std::string>>(
        "db_mark_attempt_synced", {"studentId", "examId", "attemptNumber", "attemptUuid"},
        &db_mark_attempt_synced);
    d.add<>("db_populate_sync_queue", {}, &db_populate_sync_queue);
    d.add<std::optional<std::int64_t>>("db_get_pending_sync_queue", {"limit"},
                                       &db_get_pending_sync_queue);
    d.add<std::optional<std::int64_t>>("db_get_all_sync_queue", {"limit"}, &db_get_all_sync_queue);
    d.add<std::string, std::string, std::optional<std::string>, std::optional<std::string>>(
        "db_update_sync_queue_item", {"attemptUuid", "status", "batchUuid", "errorMessage"},
        &db_update_sync_queue_item);
    d.add<>("db_get_sync_stats", {}, &db_get_sync_stats);
    d.add<>("db_reset_failed_sync_queue", {}, &db_reset_failed_sync_queue);
    d.add<std::string, std::string, std::string, std::int64_t>(
        "db_record_sync_batch_start", {"batchUuid", "terminalUuid", "direction", "itemsCount"},
        &db_record_sync_batch_start);
    // Nine values in all, matched to db_record_sync_batch_finish's parameters after the directory,
    // one for one.
    d.add<std::string, std::string, std::int64_t, std::int64_t, std::int64_t, bool, bool,
          std::optional<std::string>, std::optional<std::string>>(
        "db_record_sync_batch_finish",
        {"batchUuid", "status", "itemsAccepted", "itemsAlreadyProcessed", "itemsFailed",
         "deploymentChecked", "deploymentUpdated", "errorMessage", "responseSummaryJson"},
        &db_record_sync_batch_finish);
    d.add<std::optional<std::int64_t>>("db_get_sync_batches", {"limit"}, &db_get_sync_batches);
}

}  // namespace tavrin::app
