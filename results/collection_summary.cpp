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
        "COALESCE(a.is_exported, 0), COALESCE(a.is_synced, 0) "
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
        item.attempt_uuid = st->text(0).value_or("unknown-attempt");
        item.exam_title = st->text(1).value_or("Examination");
        item.class_name = st->text(2);
        item.completed_at = st->text(3);
        item.is_exported = st->int64(4) == 1;
        item.is_synced = st->int64(5) == 1;
        summary.attempts.push_back(std::move(item));
    }
    for (const auto& a : summary.attempts) {
        ++summary.total_completed;
        if (a.is_exported) ++summary.already_exported;
        if (!a.is_synced) ++summary.pending_sync;
        if (!a.is_exported && !a.is_synced) ++summary.ready_for_export;
    }
    return summary;
}

}  // namespace tavrin::results
