// The upload queue: one item per completed attempt identifier. It is kept in step with the
// attempts (reconciliation), lists the items an upload run takes, records what the run
// reports and marks attempts uploaded. An attempt leaves the terminal by upload or by export,
// never both: every way of marking an exported attempt uploaded answers "CONFLICT: ...".
// Each operation comes in two forms: on an open connection (inside the caller's transaction,
// if any) and on the data directory (opens a connection for the one call).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "records/command_results.h"

namespace tavrin::attempts {

// Brings the queue in line with the attempts and adds an item for every completed attempt
// that is neither uploaded nor exported and has none yet. Answers how many were added.
std::expected<std::int64_t, std::string> populate_sync_queue(db::Connection& conn);
std::expected<std::int64_t, std::string> populate_sync_queue(const std::filesystem::path& dir);

// Items waiting for upload ('pending' or 'failed') whose own attempt has not gone out, oldest
// first. A negative limit means all.
std::expected<std::vector<records::SyncQueueItem>, std::string> get_pending_sync_queue(db::Connection& conn,
                                                                                       std::int64_t limit);
std::expected<std::vector<records::SyncQueueItem>, std::string> get_pending_sync_queue(
    const std::filesystem::path& dir, std::int64_t limit);

// Every item, newest first. A negative limit means all.
std::expected<std::vector<records::SyncQueueItem>, std::string> get_all_sync_queue(db::Connection& conn,
                                                                                   std::int64_t limit);
std::expected<std::vector<records::SyncQueueItem>, std::string> get_all_sync_queue(
    const std::filesystem::path& dir, std::int64_t limit);

// Records what an upload run reports for one item ("processing", "completed", "failed" or
// any other status text).
std::expected<void, std::string> update_sync_queue_item(db::Connection& conn, const std::string& attempt_uuid,
                                                        const std::string& status,
                                                        const std::optional<std::string>& batch_uuid,
                                                        const std::optional<std::string>& error_message);
std::expected<void, std::string> update_sync_queue_item(const std::filesystem::path& dir,
                                                        const std::string& attempt_uuid,
                                                        const std::string& status,
                                                        const std::optional<std::string>& batch_uuid,
                                                        const std::optional<std::string>& error_message);

// Marks an attempt uploaded: by its identifier when one is given (and nothing else when it
// names no attempt), else by number, else the candidate's latest attempt of the exam.
std::expected<void, std::string> mark_attempt_synced(db::Connection& conn, std::int64_t student_id,
                                                     std::int64_t exam_id,
                                                     const std::optional<std::int64_t>& attempt_number,
                                                     const std::optional<std::string>& attempt_uuid);
std::expected<void, std::string> mark_attempt_synced(const std::filesystem::path& dir,
                                                     std::int64_t student_id, std::int64_t exam_id,
                                                     const std::optional<std::int64_t>& attempt_number,
                                                     const std::optional<std::string>& attempt_uuid);

// Offers failed items again; answers how many were set back to 'pending'.
std::expected<std::int64_t, std::string> reset_failed_sync_queue(db::Connection& conn);
std::expected<std::int64_t, std::string> reset_failed_sync_queue(const std::filesystem::path& dir);

}  // namespace tavrin::attempts
