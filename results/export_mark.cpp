// Marking: once an archive is complete on disk, its package row and the marks of its attempts
// are written together, so that an attempt counts as exported exactly when an archive
// recorded here holds it.
#include "results/export_steps.h"
#include "results/export_store.h"

#include <set>

#include "db/columns.h"
#include "records/json.h"

namespace tavrin::results {

std::expected<void, std::string> record_result_package(db::Connection& conn,
                                                       const records::ResultPackageRecord& row) {
    auto st = db::Statement::prepare(
        conn,
        "INSERT INTO cbt_result_packages (package_uuid, terminal_uuid, filename, file_path, file_size, "
        "package_checksum, attempts_count, students_count, exams_count, exported_at, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!st) return db::fail_with("DATABASE ERROR: Failed to record result package: {}", st.error());
    st->bind_all(row.package_uuid, row.terminal_uuid, row.filename, row.file_path, row.file_size,
                 row.package_checksum, row.attempts_count, row.students_count, row.exams_count,
                 row.exported_at, db::now_timestamp(conn));
    if (auto r = st->run(); !r)
        return db::fail_with("DATABASE ERROR: Failed to record result package: {}", r.error());
    return {};
}

namespace detail {

std::expected<std::int64_t, std::string> record_and_mark(db::Connection& conn,
                                                         const records::ResultPackageRecord& package_row,
                                                         const std::vector<WrittenAttempt>& written,
                                                         const Fault& fault) {
    constexpr const char* kMarkFailed = "DATABASE ERROR: Failed to mark attempt exported: {}";
    constexpr const char* kExportedNote = "Exported to USB";
    auto injected = [&](std::string_view step) { return fault ? fault(step) : std::nullopt; };

    auto tx = db::Transaction::begin(conn, db::TxMode::immediate);
    if (!tx) return db::fail_with("DATABASE ERROR: Failed to begin transaction: {}", tx.error());
    if (auto f = injected("package_row"))
        return db::fail_with("DATABASE ERROR: Failed to record result package: {}", *f);
    if (auto r = record_result_package(conn, package_row); !r) return std::unexpected(r.error());

    // By row, never by identifier alone: a text shared by several rows must not mark rows the
    // archive does not hold. The row must still be completed, not uploaded and not held by an
    // upload run; these were checked when the attempts were chosen, and are checked again
    // here, in the same transaction as the mark, because the archive already holds them. All
    // rows go in one statement, and their queue items in another.
    if (auto f = injected("mark")) return db::fail_with(kMarkFailed, *f);
    std::string rowids = "[", uuids = "[";
    for (const auto& w : written) {
        if (rowids.size() > 1) rowids += ',', uuids += ',';
        rowids += std::to_string(w.rowid);
        json::write_string(uuids, w.attempt_uuid);
    }
    rowids += ']', uuids += ']';
    auto mark = db::Statement::prepare(
        conn,
        "UPDATE exam_attempts SET is_exported = 1 WHERE rowid IN (SELECT value FROM json_each(?1)) "
        "AND completed_at IS NOT NULL AND COALESCE(is_synced, 0) = 0 AND NOT EXISTS (SELECT 1 FROM "
        "cbt_sync_queue q WHERE q.attempt_uuid = exam_attempts.attempt_uuid AND q.status = 'processing') "
        "RETURNING rowid");
    if (!mark) return db::fail_with(kMarkFailed, mark.error());
    mark->bind_all(rowids);
    auto marked = db::col::rows<std::int64_t>(*mark, kMarkFailed, [](const db::Statement& st, std::int64_t& rowid) {
        return db::col::into(db::col::integer(st, 0), rowid);
    });
    if (!marked) return std::unexpected(marked.error());
    const std::set<std::int64_t> marked_rows(marked->begin(), marked->end());
    for (const auto& w : written)
        if (!marked_rows.contains(w.rowid))
            return std::unexpected("CONFLICT: Attempt " + w.attempt_uuid +
                                   " went to an upload while the archive was written; nothing was exported. "
                                   "Please export again.");
    auto item = db::Statement::prepare(
        conn, "UPDATE cbt_sync_queue SET status = 'exported', last_error = ?2 "
              "WHERE attempt_uuid IN (SELECT value FROM json_each(?1))");
    if (!item) return db::fail_with(kMarkFailed, item.error());
    item->bind_all(uuids, kExportedNote);
    if (auto r = item->run(); !r) return db::fail_with(kMarkFailed, r.error());
    auto committed = [&]() -> std::expected<void, std::string> {
        if (auto f = injected("commit")) return std::unexpected(*f);
        return tx->commit();
    }();
    if (!committed) return db::fail_with("DATABASE ERROR: Transaction commit failed: {}", committed.error());
    return static_cast<std::int64_t>(written.size());
}

}  // namespace detail
}  // namespace tavrin::results
