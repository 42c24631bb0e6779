/*
 * Opens the database in `dir`, reads each completed attempt with its exam title and class, newest
 * first, and tallies them by transfer state into one summary. Failing to open, prepare or step
 * answers an error, never a partial summary.
 */
#include "results/collection_summary.h"

#include "db/connection.h"

namespace tavrin::results {

std::expected<records::CollectionSummary, std::string> get_minimal_collection_summary(
    const std::filesystem::path& dir) {
    auto conn = db::open_db_or(dir, "DB connection error: {}");
    if (!conn) return std::unexpected(conn.error());
    auto st = db::Statement::prepare(
        *conn,
        "SELECT a.attempt_uuid, e.title, s.class_name, a.completed_at, "
        "COALESCE(a.is_exported, 0), COALESCE(a.is_synced, 0), "
        // The export leaves out what an upload run holds right now; so does the ready count.
        "EXISTS (SELECT 1 FROM cbt_sync_queue q WHERE q.attempt_uuid = a.attempt_uuid "
        "AND q.status = 'processing') "
        "FROM exam_attempts a "
        "LEFT JOIN students s ON s.id = a.student_id "
        "LEFT JOIN exams e ON e.id = a.exam_id "
        "WHERE a.completed_at IS NOT NULL "
        "ORDER BY a.completed_at DESC");
    if (!st) return db::fail_with("DATABASE ERROR prepare collection attempts: {}", st.error());

    records::CollectionSummary summary;
    while (true) {
        auto row = st->step();
        // A list cut short would understate what is waiting on this terminal.
        if (!row) return db::fail_with("DATABASE ERROR query collection attempts: {}", row.error());
        if (!*row) break;
        records::CollectionAttemptItem item;
        // A NULL or unreadable identifier or title is listed under a fixed placeholder rather than
        // dropping the row.
        item.attempt_uuid = st->text(0).value_or("unknown-attempt");
        item.exam_title = st->text(1).value_or("Examination");
        item.class_name = st->text(2);
        item.completed_at = st->text(3);
        // The flags come through COALESCE, so a NULL flag reads false.
        item.is_exported = st->int64(4) == 1;
        item.is_synced = st->int64(5) == 1;
        bool held_by_upload = st->int64(6) != 0;
        ++summary.total_completed;
        if (item.is_exported) ++summary.already_exported;
        if (!item.is_synced) ++summary.pending_sync;
        // The counts overlap: an attempt exported but not uploaded adds to both `already_exported`
        // and `pending_sync`, yet not to `ready_for_export`.
        if (!item.is_exported && !item.is_synced && !held_by_upload) ++summary.ready_for_export;
        summary.attempts.push_back(std::move(item));
    }
    return summary;
}

}  // namespace tavrin::results
