/*
 * Records synchronisation batches in cbt_sync_batches, reads them back, and counts the items of
 * cbt_sync_queue. A run is opened with record_sync_batch_start, which inserts an 'in_progress' row
 * with zero counters. It is closed with record_sync_batch_finish, which overwrites status,
 * counters and completion time, found by batch_uuid. get_sync_batches lists the rows newest first
 * through read_batch. Each data-directory form opens a connection through db::with_connection and
 * hands it to the connection form of the same name.
 */
#include "attempts/batches.h"

#include "attempts/rows.h"
#include "db/columns.h"
#include "db/connection.h"

namespace tavrin::attempts {
namespace {

namespace col = db::col;

// Reads one row of the get_sync_batches SELECT, with its columns in that statement's order. When
// any column has the wrong kind, the whole row is none and the caller skips it.
std::optional<records::SyncBatch> read_batch(const db::Statement& st) {
    records::SyncBatch b;
    std::int64_t checked = 0, updated = 0;
    bool ok = col::into(col::integer(st, 0), b.id) && col::into(col::text(st, 1), b.batch_uuid) &&
              col::into(col::text(st, 2), b.terminal_uuid) && col::into(col::text(st, 3), b.direction) &&
              col::into(col::text(st, 4), b.status) && col::into(col::integer(st, 5), b.items_count) &&
              col::into(col::integer(st, 6), b.items_accepted) &&
              col::into(col::integer(st, 7), b.items_already_processed) &&
              col::into(col::integer(st, 8), b.items_failed) && col::into(col::integer(st, 9), checked) &&
              col::into(col::integer(st, 10), updated) && col::into(col::text(st, 11), b.started_at) &&
              col::into(col::opt_text(st, 12), b.completed_at) &&
              col::into(col::opt_text(st, 13), b.error_message) &&
              col::into(col::opt_text(st, 14), b.response_summary_json);
    if (!ok) return std::nullopt;
    // The two deployment flags are stored as integers, and only 1 reads as true, so 0 and 2 both
    // give false.
    b.deployment_checked = checked == 1;
    b.deployment_updated = updated == 1;
    return b;
}

// One count of the statistics; a query that cannot run counts 0.
std::int64_t count_or_zero(db::Connection& conn, std::string_view sql) {
    // A query that fails to prepare or run gives no value, which the statistics report as 0
    // instead of failing.
    auto n = db::query_int64(conn, sql);
    return n ? *n : 0;
}

}  // namespace

std::expected<records::SyncBatch, std::string> record_sync_batch_start(
    db::Connection& conn, const std::string& batch_uuid, const std::string& terminal_uuid,
    const std::string& direction, std::int64_t items_count) {
    // The time is taken once, so the stored started_at and the returned batch hold the same text.
    std::string now = db::now_timestamp(conn);
    constexpr const char* kFailed = "DATABASE ERROR: Failed to insert sync batch: {}";
    auto st = db::Statement::prepare(conn,
        "INSERT INTO cbt_sync_batches (batch_uuid, terminal_uuid, direction, status, items_count, "
        "items_accepted, items_already_processed, items_failed, deployment_checked, "
        "deployment_updated, started_at) VALUES (?1, ?2, ?3, 'in_progress', ?4, 0, 0, 0, 0, 0, ?5)");
    if (!st) return db::fail_with(kFailed, st.error());
    st->bind_all(batch_uuid, terminal_uuid, direction, items_count, now);
    if (auto r = st->run(); !r) return db::fail_with(kFailed, r.error());

    // The answer is built from the inserted values instead of reading the row back, so it matches
    // what the INSERT wrote: status 'in_progress' and every counter and flag at zero.
    records::SyncBatch b;
    // This is read straight after the insert on the same connection; another insert on this
    // connection in between would change the row id read here.
    b.id = sqlite3_last_insert_rowid(conn.handle());
    b.batch_uuid = batch_uuid;
    b.terminal_uuid = terminal_uuid;
    b.direction = direction;
    b.status = "in_progress";
    b.items_count = items_count;
    b.items_accepted = 0;
    b.items_already_processed = 0;
    b.items_failed = 0;
    b.deployment_checked = false;
    b.deployment_updated = false;
    b.started_at = now;
    return b;
}

std::expected<void, std::string> record_sync_batch_finish(
    db::Connection& conn, const std::string& batch_uuid, const std::string& status,
    std::int64_t items_accepted, std::int64_t items_already_processed, std::int64_t items_failed,
    bool deployment_checked, bool deployment_updated,
    const std::optional<std::string>& error_message,
    const std::optional<std::string>& response_summary_json) {
    // Every outcome column is overwritten, not added to, so a second finish for the same batch
    // replaces the first, and completed_at becomes the time of the latest call.
    std::string now = db::now_timestamp(conn);
    constexpr const char* kFailed = "DATABASE ERROR: Failed to update sync batch: {}";
    auto st = db::Statement::prepare(conn,
        "UPDATE cbt_sync_batches SET status = ?1, items_accepted = ?2, items_already_processed = ?3, "
        "items_failed = ?4, deployment_checked = ?5, deployment_updated = ?6, completed_at = ?7, "
        "error_message = ?8, response_summary_json = ?9 WHERE batch_uuid = ?10");
    if (!st) return db::fail_with(kFailed, st.error());
    st->bind_all(status, items_accepted, items_already_processed, items_failed, deployment_checked,
                 deployment_updated, now, error_message, response_summary_json, batch_uuid);
    // An UPDATE that matches no batch_uuid still runs without error, so an unknown batch reports
    // success.
    if (auto r = st->run(); !r) return db::fail_with(kFailed, r.error());
    return {};
}

std::expected<std::vector<records::SyncBatch>, std::string> get_sync_batches(db::Connection& conn,
                                                                            std::int64_t limit) {
    auto st = db::Statement::prepare(conn,
        "SELECT id, batch_uuid, terminal_uuid, direction, status, items_count, items_accepted, "
        "items_already_processed, items_failed, deployment_checked, deployment_updated, "
        "started_at, completed_at, error_message, response_summary_json "
        "FROM cbt_sync_batches ORDER BY id DESC LIMIT ?1");
    if (!st) return std::unexpected(st.error());
    // SQLite treats a negative LIMIT as no limit, so a limit of -1 lists every batch, while a
    // limit of 0 lists none.
    st->bind(1, limit);
    std::vector<records::SyncBatch> out;
    while (true) {
        auto row = st->step();
        // A step error drops the rows read so far and answers the error, whereas a row that
        // read_batch cannot read is only left out.
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (auto b = read_batch(*st)) out.push_back(std::move(*b));
    }
    return out;
}

std::expected<records::SyncStats, std::string> get_sync_stats(db::Connection& conn) {
    records::SyncStats s;
    // The pending, processing and failed counts leave out items whose own attempt already went out
    // by upload or export (TAVRIN_ITEM_SETTLED), even while their queue status still says
    // otherwise.
    s.pending_count = count_or_zero(conn,
        "SELECT COUNT(*) FROM cbt_sync_queue q WHERE q.status = 'pending' AND NOT " TAVRIN_ITEM_SETTLED);
    s.processing_count = count_or_zero(conn,
        "SELECT COUNT(*) FROM cbt_sync_queue q WHERE q.status = 'processing' AND NOT " TAVRIN_ITEM_SETTLED);
    // Counted as "all but the other statuses": the others are few, so this reads two short
    // ranges of the status index and the table's row count instead of every completed item.
    s.completed_count = count_or_zero(conn,
        "SELECT (SELECT COUNT(*) FROM cbt_sync_queue) - "
        "(SELECT COUNT(*) FROM cbt_sync_queue WHERE status < 'completed') - "
        "(SELECT COUNT(*) FROM cbt_sync_queue WHERE status > 'completed')");
    s.failed_count = count_or_zero(conn,
        "SELECT COUNT(*) FROM cbt_sync_queue q WHERE q.status = 'failed' AND NOT " TAVRIN_ITEM_SETTLED);
    // The total counts every row, settled or not, as the first term of the completed count does.
    // With 100 items, 2 with a status sorting below 'completed' and 5 above it, completed is 100 -
    // 2 - 5 = 93.
    s.total_count = count_or_zero(conn, "SELECT COUNT(*) FROM cbt_sync_queue");
    auto st = db::Statement::prepare(conn,
        "SELECT MAX(synced_at) FROM cbt_sync_queue WHERE status = 'completed' AND synced_at IS NOT NULL");
    if (st) {
        auto row = st->step();
        // MAX over no rows gives NULL, not text, so last_synced_at stays unset when no completed
        // item has a synced_at. A failed prepare or step also leaves it unset.
        if (row && *row && st->type(0) == SQLITE_TEXT) s.last_synced_at = std::string(st->text_view(0));
    }
    // This always succeeds, since every failure inside has already become a 0 or an unset time.
    return s;
}

// The forms on the data directory.

std::expected<records::SyncBatch, std::string> record_sync_batch_start(
    const std::filesystem::path& dir, const std::string& batch_uuid,
    const std::string& terminal_uuid, const std::string& direction, std::int64_t items_count) {
    // Opens a connection for this one call, with kConnFail as the failure text, and runs the
    // connection form on it.
    return db::with_connection(dir, kConnFail, [&](db::Connection& conn) {
        return record_sync_batch_start(conn, batch_uuid, terminal_uuid, direction, items_count);
    });
}

std::expected<void, std::string> record_sync_batch_finish(
    const std::filesystem::path& dir, const std::string& batch_uuid, const std::string& status,
    std::int64_t items_accepted, std::int64_t items_already_processed, std::int64_t items_failed,
    bool deployment_checked, bool deployment_updated,
    const std::optional<std::string>& error_message,
    const std::optional<std::string>& response_summary_json) {
    return db::with_connection(dir, kConnFail, [&](db::Connection& conn) {
        return record_sync_batch_finish(conn, batch_uuid, status, items_accepted, items_already_processed,
                                        items_failed, deployment_checked, deployment_updated, error_message,
                                        response_summary_json);
    });
}

std::expected<std::vector<records::SyncBatch>, std::string> get_sync_batches(
    const std::filesystem::path& dir, std::int64_t limit) {
    return db::with_connection(dir, kConnFail, [&](db::Connection& conn) { return get_sync_batches(conn, limit); });
}

std::expected<records::SyncStats, std::string> get_sync_stats(const std::filesystem::path& dir) {
    // Here an error can come only from opening the connection, because the connection form never
    // fails.
    return db::with_connection(dir, kConnFail, [](db::Connection& conn) { return get_sync_stats(conn); });
}

}  // namespace tavrin::attempts
