// Synchronisation runs as the page reports them (one batch row per run) and the queue
// statistics. The native side records; it does not judge a run. Each operation comes in two
// forms: on an open connection, and on the data directory (opens a connection for the call).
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

// Opens a batch ('in_progress'); answers it as stored, without reading it back.
std::expected<records::SyncBatch, std::string> record_sync_batch_start(
    db::Connection& conn, const std::string& batch_uuid, const std::string& terminal_uuid,
    const std::string& direction, std::int64_t items_count);
std::expected<records::SyncBatch, std::string> record_sync_batch_start(
    const std::filesystem::path& dir, const std::string& batch_uuid,
    const std::string& terminal_uuid, const std::string& direction, std::int64_t items_count);

// Closes a batch with its outcome. A batch identifier that names no batch changes nothing.
std::expected<void, std::string> record_sync_batch_finish(
    db::Connection& conn, const std::string& batch_uuid, const std::string& status,
    std::int64_t items_accepted, std::int64_t items_already_processed, std::int64_t items_failed,
    bool deployment_checked, bool deployment_updated,
    const std::optional<std::string>& error_message,
    const std::optional<std::string>& response_summary_json);
std::expected<void, std::string> record_sync_batch_finish(
    const std::filesystem::path& dir, const std::string& batch_uuid, const std::string& status,
    std::int64_t items_accepted, std::int64_t items_already_processed, std::int64_t items_failed,
    bool deployment_checked, bool deployment_updated,
    const std::optional<std::string>& error_message,
    const std::optional<std::string>& response_summary_json);

// Batches, newest first. A negative limit means all.
std::expected<std::vector<records::SyncBatch>, std::string> get_sync_batches(db::Connection& conn,
                                                                            std::int64_t limit);
std::expected<std::vector<records::SyncBatch>, std::string> get_sync_batches(
    const std::filesystem::path& dir, std::int64_t limit);

// Queue counts; a count that cannot be taken is 0.
std::expected<records::SyncStats, std::string> get_sync_stats(db::Connection& conn);
std::expected<records::SyncStats, std::string> get_sync_stats(const std::filesystem::path& dir);

}  // namespace tavrin::attempts
