#include "attempts/sync_queue.h"

#include <iostream>

#include "attempts/attempt_uuid.h"
#include "attempts/rows.h"
#include "db/columns.h"
#include "db/connection.h"

namespace tavrin::attempts {
namespace {

namespace col = db::col;

constexpr const char* kExportedNote = "Exported to USB";
constexpr const char* kMarkFailed = "DATABASE ERROR: Mark attempt synced failed: {}";

#define TAVRIN_QUEUE_COLUMNS                                                                  \
    "q.id, q.attempt_uuid, q.student_id, q.exam_id, q.terminal_uuid, q.deployment_uuid, "    \
    "q.deployment_version, q.payload_json, q.status, q.retry_count, q.last_error, "          \
    "q.last_attempted_at, q.synced_at, q.sync_batch_uuid, q.created_at"

std::unexpected<std::string> mark_failed(std::string_view message) {
    std::string text = db::word(kMarkFailed, message);
    std::cerr << text << std::endl;
    return std::unexpected(std::move(text));
}

// The payload as stored, even when it is not UTF-8 (an item queued from answers cut inside a
// character): the writer turns the bad bytes into U+FFFD on the way out, and an item left out
// here would never be uploaded and nobody would know.
std::expected<std::string, std::string> payload_text(const db::Statement& st, int i) {
    if (st.type(i) != SQLITE_TEXT) return col::text(st, i);  // the column's own failure text
    return std::string(st.text_view(i));
}

std::optional<records::SyncQueueItem> read_item(const db::Statement& st) {
    records::SyncQueueItem it;
    bool ok = col::into(col::integer(st, 0), it.id) && col::into(col::text(st, 1), it.attempt_uuid) &&
              col::into(col::integer(st, 2), it.student_id) && col::into(col::integer(st, 3), it.exam_id) &&
              col::into(col::text(st, 4), it.terminal_uuid) &&
              col::into(col::opt_text(st, 5), it.deployment_uuid) &&
              col::into(col::opt_integer(st, 6), it.deployment_version) &&
              col::into(payload_text(st, 7), it.payload_json) && col::into(col::text(st, 8), it.status) &&
              col::into(col::integer(st, 9), it.retry_count) &&
              col::into(col::opt_text(st, 10), it.last_error) &&
              col::into(col::opt_text(st, 11), it.last_attempted_at) &&
              col::into(col::opt_text(st, 12), it.synced_at) &&
              col::into(col::opt_text(st, 13), it.sync_batch_uuid) &&
              col::into(col::text(st, 14), it.created_at);
    if (!ok) return std::nullopt;
    return it;
}

std::expected<std::vector<records::SyncQueueItem>, std::string> list_items(db::Connection& conn, const char* sql,
                                                                          std::int64_t limit) {
    auto st = db::Statement::prepare(conn, sql);
    if (!st) return std::unexpected(st.error());
    st->bind(1, limit);
    std::vector<records::SyncQueueItem> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (auto it = read_item(*st)) out.push_back(std::move(*it));
    }
    return out;
}

// Runs one write whose failure only the next reconciliation would repair.
void run_quietly(db::Connection& conn, std::string_view sql, auto... args) {
    auto st = db::Statement::prepare(conn, sql);
    if (!st) return;
    st->bind_all(args...);
    (void)st->run();
}

void mark_item_exported(db::Connection& conn, const std::string& attempt_uuid) {
    run_quietly(conn,
                "UPDATE cbt_sync_queue SET status = 'exported', last_error = ?1 "
                "WHERE attempt_uuid = ?2",
                kExportedNote, attempt_uuid);
}

// Largest is_exported among the rows with that identifier (NULL as 0); none without a row.
std::expected<std::optional<std::int64_t>, std::string> exported_flag_by_uuid(
    db::Connection& conn, const std::string& attempt_uuid) {
    auto st = db::Statement::prepare(conn,
        "SELECT MAX(COALESCE(is_exported, 0)) FROM exam_attempts WHERE attempt_uuid = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, attempt_uuid);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || st->type(0) != SQLITE_INTEGER) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{st->int64(0)};
}

// Opens the write transaction of an item change that must not touch an exported attempt.
// When the attempt went out by USB, its item is turned `exported` (committed) and the answer
// is "CONFLICT: Attempt {uuid} is already exported to USB and {refusal}". Without knowing
// whether it was exported, nothing changes: the failure is answered with `failure`.
std::expected<db::Transaction, std::string> begin_unless_exported(db::Connection& conn,
                                                                  const std::string& attempt_uuid,
                                                                  const char* failure,
                                                                  std::string_view refusal) {
    auto tx = db::Transaction::begin(conn, db::TxMode::immediate);
    if (!tx) return db::fail_with(failure, tx.error());
    auto exported = exported_flag_by_uuid(conn, attempt_uuid);
    if (!exported) return db::fail_with(failure, exported.error());
    if (*exported && **exported == 1) {
        mark_item_exported(conn, attempt_uuid);
        (void)tx->commit();
        return std::unexpected("CONFLICT: Attempt " + attempt_uuid + " is already exported to USB and " +
                               std::string(refusal));
    }
    return std::move(*tx);
}

std::expected<std::int64_t, std::string> run_counted(db::Connection& conn, std::string_view sql,
                                                     auto... args) {
    auto st = db::Statement::prepare(conn, sql);
    if (!st) return std::unexpected(st.error());
    st->bind_all(args...);
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    return conn.changes();
}

// Sets the items of the attempts of one number that were just marked uploaded to completed,
// each by its own identifier.
void complete_items_of_number(db::Connection& conn, std::int64_t student_id, std::int64_t exam_id,
                              std::int64_t number, const std::string& now) {
    run_quietly(conn,
                "UPDATE cbt_sync_queue SET status = 'completed', synced_at = ?1 "
                "WHERE attempt_uuid IN (SELECT attempt_uuid FROM exam_attempts "
                "WHERE student_id = ?2 AND exam_id = ?3 AND attempt_number = ?4 "
                "AND is_synced = 1 AND COALESCE(is_exported, 0) <> 1 AND attempt_uuid IS NOT NULL)",
                now, student_id, exam_id, number);
}

std::expected<void, std::string> mark_by_uuid(db::Connection& conn, const std::string& uuid,
                                              const std::string& now) {
    auto tx = db::Transaction::begin(conn, db::TxMode::immediate);
    if (!tx) return mark_failed(tx.error());
    auto exported = exported_flag_by_uuid(conn, uuid);
    if (!exported) return mark_failed(exported.error());
    if (*exported && **exported == 1) {
        mark_item_exported(conn, uuid);
        (void)tx->commit();
        return std::unexpected("CONFLICT: Attempt " + uuid +
                               " is already exported to USB and cannot be marked as synced online.");
    }
    auto changed = run_counted(conn,
        "UPDATE exam_attempts SET is_synced = 1 WHERE attempt_uuid = ?1 "
        "AND COALESCE(is_exported, 0) <> 1",
        uuid);
    if (!changed) return mark_failed(changed.error());
    // An identifier that names no attempt marks nothing: settling another attempt of the same
    // candidate and exam in its place would keep that one from ever being uploaded.
    if (*changed == 0) {
        if (auto r = tx->commit(); !r) return mark_failed(r.error());
        return {};
    }
    run_quietly(conn,
                "UPDATE cbt_sync_queue SET status = 'completed', synced_at = ?1 WHERE attempt_uuid = ?2",
                now, uuid);
    if (auto r = tx->commit(); !r) return mark_failed(r.error());
    std::cout << "DATABASE SUCCESS: Marked attempt synced for UUID " << uuid << " (rows: "
              << *changed << ")" << std::endl;
    return {};
}

std::expected<void, std::string> mark_by_number(db::Connection& conn, std::int64_t student_id,
                                                std::int64_t exam_id, std::int64_t number,
                                                const std::string& now) {
    auto tx = db::Transaction::begin(conn, db::TxMode::immediate);
    if (!tx) return mark_failed(tx.error());
    auto st = db::Statement::prepare(conn,
        "SELECT COALESCE(is_exported, 0) FROM exam_attempts "
        "WHERE student_id = ?1 AND exam_id = ?2 AND attempt_number = ?3 LIMIT 1");
    if (!st) return mark_failed(st.error());
    st->bind_all(student_id, exam_id, number);
    auto row = st->step();
    if (!row) return mark_failed(row.error());
    if (*row && st->type(0) == SQLITE_INTEGER && st->int64(0) == 1)
        return std::unexpected("CONFLICT: Attempt #" + std::to_string(number) + " for student " +
                               std::to_string(student_id) + " on exam " + std::to_string(exam_id) +
                               " is already exported to USB and cannot be marked as synced online.");
    st->reset();
    auto changed = run_counted(conn,
        "UPDATE exam_attempts SET is_synced = 1 WHERE student_id = ?1 AND exam_id = ?2 "
        "AND attempt_number = ?3 AND COALESCE(is_exported, 0) <> 1",
        student_id, exam_id, number);
    if (!changed) return mark_failed(changed.error());
    if (*changed == 0)
        return std::unexpected(
            std::string("CONFLICT: Could not mark attempt synced; attempt may already be exported or missing."));
    complete_items_of_number(conn, student_id, exam_id, number, now);
    if (auto r = tx->commit(); !r) return mark_failed(r.error());
    std::cout << "DATABASE SUCCESS: Marked attempt #" << number << " synced for student "
              << student_id << " on exam " << exam_id << std::endl;
    return {};
}

std::expected<void, std::string> mark_latest(db::Connection& conn, std::int64_t student_id,
                                             std::int64_t exam_id, const std::string& now) {
    auto tx = db::Transaction::begin(conn, db::TxMode::immediate);
    if (!tx) return mark_failed(tx.error());
    auto st = db::Statement::prepare(conn,
        "SELECT attempt_number, COALESCE(is_exported, 0) FROM exam_attempts "
        "WHERE student_id = ?1 AND exam_id = ?2 ORDER BY attempt_number DESC LIMIT 1");
    // Not knowing which attempt is the latest is no licence to mark every attempt.
    if (!st) return mark_failed(st.error());
    st->bind_all(student_id, exam_id);
    auto row = st->step();
    if (!row) return mark_failed(row.error());
    if (!*row) {  // no attempt of that candidate and exam: nothing to mark
        st->reset();
        if (auto r = tx->commit(); !r) return mark_failed(r.error());
        return {};
    }
    if (st->type(0) != SQLITE_INTEGER) {
        // Only a legacy row without number can get here; it is marked like the rest of the
        // candidate's attempts of that exam.
        st->reset();
        auto changed = run_counted(conn,
            "UPDATE exam_attempts SET is_synced = 1 WHERE student_id = ?1 AND exam_id = ?2 "
            "AND COALESCE(is_exported, 0) <> 1",
            student_id, exam_id);
        if (!changed) return mark_failed(changed.error());
        if (auto r = tx->commit(); !r) return mark_failed(r.error());
        return {};
    }
    std::int64_t number = st->int64(0);
    bool exported = st->type(1) == SQLITE_INTEGER && st->int64(1) == 1;
    st->reset();
    if (exported)
        return std::unexpected("CONFLICT: Latest attempt #" + std::to_string(number) +
                               " for student " + std::to_string(student_id) + " on exam " +
                               std::to_string(exam_id) +
                               " is already exported to USB and cannot be marked as synced online.");
    auto changed = run_counted(conn,
        "UPDATE exam_attempts SET is_synced = 1 WHERE student_id = ?1 AND exam_id = ?2 "
        "AND attempt_number = ?3 AND COALESCE(is_exported, 0) <> 1",
        student_id, exam_id, number);
    if (!changed) return mark_failed(changed.error());
    complete_items_of_number(conn, student_id, exam_id, number, now);
    if (auto r = tx->commit(); !r) return mark_failed(r.error());
    std::cout << "DATABASE SUCCESS: Marked latest attempt #" << number << " synced for student "
              << student_id << " on exam " << exam_id << std::endl;
    return {};
}

}  // namespace

std::expected<std::int64_t, std::string> populate_sync_queue(db::Connection& conn) {
    std::string terminal =
        registered_terminal(conn, "Sync queue reconciliation").value_or(std::string(kUnknownTerminal));
    std::string now = db::now_timestamp(conn);

    // One transaction: one commit for the whole run instead of one per item.
    auto tx = db::Transaction::begin(conn, db::TxMode::immediate);
    if (!tx) return std::unexpected(tx.error());

    run_quietly(conn,
                "UPDATE cbt_sync_queue SET status = 'exported', last_error = ?1 "
                "WHERE status IN ('pending', 'failed', 'processing') "
                "AND attempt_uuid IN (SELECT attempt_uuid FROM exam_attempts WHERE is_exported = 1)",
                kExportedNote);
    run_quietly(conn,
                "UPDATE cbt_sync_queue SET status = 'completed' WHERE status <> 'completed' "
                "AND attempt_uuid IN (SELECT attempt_uuid FROM exam_attempts WHERE is_synced = 1)");
    // An item taken by a run that never settled it (the page was reloaded or closed while the
    // upload was out) waits again once no run can still be on it: a run gives its upload up
    // after a minute at most. The server knows an attempt it already took by its identifier.
    run_quietly(conn,
                "UPDATE cbt_sync_queue SET status = 'pending' WHERE status = 'processing' "
                "AND (last_attempted_at IS NULL "
                "OR last_attempted_at < strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-10 minutes'))");

    auto insert = db::Statement::prepare(conn,
        "INSERT INTO cbt_sync_queue (attempt_uuid, student_id, exam_id, terminal_uuid, "
        "deployment_uuid, deployment_version, payload_json, status, retry_count, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending', 0, ?8) "
        "ON CONFLICT (attempt_uuid) DO NOTHING");
    if (!insert) return std::unexpected(insert.error());

    // Attempts that already have their item would only be passed over, so they are not read
    // at all; that keeps a repeat run cheap. Items are added while the attempts are read, one
    // at a time; identifiers given to attempts that had none are written back afterwards, so
    // that the attempt table does not change under its own read.
    struct Backfill {
        std::int64_t rowid;
        std::string attempt_uuid;
        std::string terminal_uuid;
        std::optional<std::string> read_uuid;  // NULL, blank, or bytes that are not UTF-8
    };
    std::vector<Backfill> backfills;
    std::int64_t added = 0;
    {
        auto st = db::Statement::prepare(conn,
            // NULL flags (older rows) are results neither uploaded nor exported, as the export
            // and the reset's count read them; NULL counters and answers are read as they are.
            "SELECT rowid, " TAVRIN_ATTEMPT_COLUMNS_WITH_DEFAULTS " FROM exam_attempts "
            "WHERE completed_at IS NOT NULL AND COALESCE(is_synced, 0) = 0 AND COALESCE(is_exported, 0) = 0 "
            "AND (attempt_uuid IS NULL OR attempt_uuid = '' OR NOT EXISTS "
            "(SELECT 1 FROM cbt_sync_queue q WHERE q.attempt_uuid = exam_attempts.attempt_uuid))");
        if (!st) return std::unexpected(st.error());
        std::string payload;
        while (true) {
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            auto a = read_attempt_row(*st, 1, NonJsonAnswers::as_text);
            if (!a) continue;
            bool had_uuid = a->attempt_uuid && !a->attempt_uuid->empty();
            if (!had_uuid)
                a->attempt_uuid = backfill_attempt_uuid(a->student_id, a->exam_id,
                                                        a->component_type.value_or("mcq"),
                                                        a->attempt_number.value_or(1), a->started_at);
            if (!a->terminal_uuid) a->terminal_uuid = terminal;
            if (!had_uuid) backfills.push_back({st->int64(0), *a->attempt_uuid, *a->terminal_uuid, st->text(14)});
            payload.clear();
            records::serialize_local_attempt(payload, *a);
            insert->bind_all(*a->attempt_uuid, a->student_id, a->exam_id, *a->terminal_uuid,
                             a->deployment_uuid, a->deployment_version, payload, now);
            if (insert->run() && conn.changes() > 0) ++added;
        }
    }
    if (!backfills.empty()) {
        auto backfill = db::Statement::prepare(conn,
            "UPDATE exam_attempts SET attempt_uuid = ?1, terminal_uuid = ?2 "
            "WHERE rowid = ?3 AND attempt_uuid IS ?4");
        if (backfill) {
            for (const auto& b : backfills) {
                backfill->bind_all(b.attempt_uuid, b.terminal_uuid, b.rowid, b.read_uuid);
                (void)backfill->run();
            }
        }
    }
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return added;
}

std::expected<std::vector<records::SyncQueueItem>, std::string> get_pending_sync_queue(db::Connection& conn,
                                                                                       std::int64_t limit) {
    // Walks the waiting items in queue order and stops at the limit, instead of collecting
    // and sorting every waiting item first; without that index the plain query answers the same.
    auto walked = list_items(conn,
                             "SELECT " TAVRIN_QUEUE_COLUMNS " FROM cbt_sync_queue q "
                             "INDEXED BY cbt_sync_queue_waiting "
                             "WHERE q.status IN ('pending', 'failed') AND NOT " TAVRIN_ITEM_SETTLED
                             " ORDER BY q.id ASC LIMIT ?1",
                             limit);
    if (walked || walked.error().find("no such index") == std::string::npos) return walked;
    return list_items(conn,
                      "SELECT " TAVRIN_QUEUE_COLUMNS " FROM cbt_sync_queue q "
                      "WHERE q.status IN ('pending', 'failed') AND NOT " TAVRIN_ITEM_SETTLED
                      " ORDER BY q.id ASC LIMIT ?1",
                      limit);
}

std::expected<std::vector<records::SyncQueueItem>, std::string> get_all_sync_queue(db::Connection& conn,
                                                                                   std::int64_t limit) {
    return list_items(conn,
                      "SELECT " TAVRIN_QUEUE_COLUMNS " FROM cbt_sync_queue q "
                      "ORDER BY q.id DESC LIMIT ?1",
                      limit);
}

std::expected<void, std::string> update_sync_queue_item(db::Connection& conn, const std::string& attempt_uuid,
                                                        const std::string& status,
                                                        const std::optional<std::string>& batch_uuid,
                                                        const std::optional<std::string>& error_message) {
    // An empty identifier names no attempt; older rows that still carry '' must not all be
    // marked at once through it.
    if (is_blank(attempt_uuid)) return {};
    std::string now = db::now_timestamp(conn);

    auto simple = [&](std::string_view sql, const char* failure, auto... args)
        -> std::expected<void, std::string> {
        auto st = db::Statement::prepare(conn, sql);
        if (!st) return db::fail_with(failure, st.error());
        st->bind_all(args...);
        if (auto r = st->run(); !r) return db::fail_with(failure, r.error());
        return {};
    };

    if (status == "failed")
        return simple(
            "UPDATE cbt_sync_queue SET status = 'failed', retry_count = COALESCE(retry_count, 0) + 1, "
            "last_error = ?1, last_attempted_at = ?2, sync_batch_uuid = COALESCE(?3, sync_batch_uuid) "
            "WHERE attempt_uuid = ?4",
            "DATABASE ERROR: update queue failed: {}", error_message, now, batch_uuid, attempt_uuid);
    if (status == "processing") {
        // Taking an item for upload and checking that its attempt has not been exported are
        // one step: an export that came in after the run read the queue must leave the run
        // nothing to send.
        constexpr const char* kProcessingFailed = "DATABASE ERROR: update queue processing: {}";
        auto tx = begin_unless_exported(conn, attempt_uuid, kProcessingFailed, "cannot be uploaded.");
        if (!tx) return std::unexpected(tx.error());
        if (auto r = simple("UPDATE cbt_sync_queue SET status = 'processing', last_attempted_at = ?1, "
                            "sync_batch_uuid = COALESCE(?2, sync_batch_uuid) WHERE attempt_uuid = ?3",
                            kProcessingFailed, now, batch_uuid, attempt_uuid);
            !r)
            return r;
        if (auto r = tx->commit(); !r) return db::fail_with(kProcessingFailed, r.error());
        return {};
    }
    if (status != "completed")
        return simple(
            "UPDATE cbt_sync_queue SET status = ?1, last_attempted_at = ?2, "
            "sync_batch_uuid = COALESCE(?3, sync_batch_uuid) WHERE attempt_uuid = ?4",
            "DATABASE ERROR: update queue generic: {}", status, now, batch_uuid, attempt_uuid);

    // "completed": the item and the attempt's flag change together, and only for an attempt
    // that has not been exported meanwhile.
    constexpr const char* kCompletedFailed = "DATABASE ERROR: update queue completed: {}";
    auto tx = begin_unless_exported(conn, attempt_uuid, kCompletedFailed, "cannot be marked synced.");
    if (!tx) return std::unexpected(tx.error());
    if (auto r = simple(
            "UPDATE cbt_sync_queue SET status = 'completed', synced_at = ?1, last_attempted_at = ?1, "
            "sync_batch_uuid = COALESCE(?2, sync_batch_uuid), last_error = NULL WHERE attempt_uuid = ?3",
            kCompletedFailed, now, batch_uuid, attempt_uuid);
        !r)
        return r;
    // A completed item whose attempt still reads as not uploaded would be taken by the next
    // result export and sent a second time: both change, or neither does.
    if (auto r = simple("UPDATE exam_attempts SET is_synced = 1 WHERE attempt_uuid = ?1 "
                        "AND COALESCE(is_exported, 0) <> 1",
                        kCompletedFailed, attempt_uuid);
        !r)
        return r;
    if (auto r = tx->commit(); !r) return db::fail_with(kCompletedFailed, r.error());
    return {};
}

std::expected<void, std::string> mark_attempt_synced(db::Connection& conn, std::int64_t student_id,
                                                     std::int64_t exam_id,
                                                     const std::optional<std::int64_t>& attempt_number,
                                                     const std::optional<std::string>& attempt_uuid) {
    std::string now = db::now_timestamp(conn);
    if (attempt_uuid && !is_blank(*attempt_uuid)) return mark_by_uuid(conn, *attempt_uuid, now);
    if (attempt_number) return mark_by_number(conn, student_id, exam_id, *attempt_number, now);
    return mark_latest(conn, student_id, exam_id, now);
}

std::expected<std::int64_t, std::string> reset_failed_sync_queue(db::Connection& conn) {
    auto n = run_counted(conn,
        "UPDATE cbt_sync_queue AS q SET status = 'pending', last_error = NULL "
        "WHERE q.status = 'failed' AND NOT " TAVRIN_ITEM_SETTLED);
    if (!n) return db::fail_with("DATABASE ERROR: reset failed queue: {}", n.error());
    return *n;
}

// The forms on the data directory.

std::expected<std::int64_t, std::string> populate_sync_queue(const std::filesystem::path& dir) {
    return db::with_connection(dir, kConnFail, [](db::Connection& conn) { return populate_sync_queue(conn); });
}

std::expected<std::vector<records::SyncQueueItem>, std::string> get_pending_sync_queue(
    const std::filesystem::path& dir, std::int64_t limit) {
    return db::with_connection(dir, kConnFail,
                               [&](db::Connection& conn) { return get_pending_sync_queue(conn, limit); });
}

std::expected<std::vector<records::SyncQueueItem>, std::string> get_all_sync_queue(
    const std::filesystem::path& dir, std::int64_t limit) {
    return db::with_connection(dir, kConnFail, [&](db::Connection& conn) { return get_all_sync_queue(conn, limit); });
}

std::expected<void, std::string> update_sync_queue_item(const std::filesystem::path& dir,
                                                        const std::string& attempt_uuid,
                                                        const std::string& status,
                                                        const std::optional<std::string>& batch_uuid,
                                                        const std::optional<std::string>& error_message) {
    return db::with_connection(dir, kConnFail, [&](db::Connection& conn) {
        return update_sync_queue_item(conn, attempt_uuid, status, batch_uuid, error_message);
    });
}

std::expected<void, std::string> mark_attempt_synced(const std::filesystem::path& dir,
                                                     std::int64_t student_id, std::int64_t exam_id,
                                                     const std::optional<std::int64_t>& attempt_number,
                                                     const std::optional<std::string>& attempt_uuid) {
    return db::with_connection(dir, kConnFail, [&](db::Connection& conn) {
        return mark_attempt_synced(conn, student_id, exam_id, attempt_number, attempt_uuid);
    });
}

std::expected<std::int64_t, std::string> reset_failed_sync_queue(const std::filesystem::path& dir) {
    return db::with_connection(dir, kConnFail, [](db::Connection& conn) { return reset_failed_sync_queue(conn); });
}

}  // namespace tavrin::attempts
