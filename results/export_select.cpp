// Choosing what goes into a result archive: the candidate attempts, the ones the caller
// picked, their full identifiers, the school and the students' names.
#include <set>
#include <utility>

#include "attempts/attempt_uuid.h"
#include "db/columns.h"
#include "results/export_steps.h"

namespace tavrin::results::detail {
namespace {

namespace col = db::col;

// The stored answers text as it is, even when it is not UTF-8 (a write cut inside a
// character): the archive writes such bytes as U+FFFD, as every writer of the program does,
// and the result is not left behind. NULL answers (older rows) are none: JSON null; a BLOB
// (an older writer) is its bytes, read as text.
bool read_answers(const db::Statement& st, int i, std::string& out) {
    if (st.type(i) == SQLITE_NULL) out = "null";
    else if (st.type(i) == SQLITE_TEXT || st.type(i) == SQLITE_BLOB) out = st.text_view(i);
    else return false;
    return true;
}

// One candidate row, selected as read_candidates() does. Flags and integrity counters come
// through COALESCE, so a NULL there is the default; identifiers and start time must be there.
// Optional texts of another kind read as absent, optional numbers of another kind make the row
// unreadable.
bool read_candidate(const db::Statement& st, Candidate& c) {
    auto& a = c.attempt;
    std::int64_t synced = 0, exported = 0, navigation = 0, close = 0;
    bool ok = col::into(col::integer(st, 0), c.rowid) && col::into(col::integer(st, 1), a.student_id) &&
              col::into(col::integer(st, 2), a.exam_id) && st.type(3) == SQLITE_TEXT &&
              read_answers(st, 5, c.answers_text);
    ok = ok && col::into(col::integer(st, 6), synced) && col::into(col::integer(st, 7), exported) &&
         col::into(col::integer(st, 8), a.tab_switch_count) && col::into(col::integer(st, 9), a.inactive_time) &&
         col::into(col::integer(st, 10), navigation) && col::into(col::integer(st, 11), close);
    ok = ok && col::into(col::opt_integer(st, 17), a.deployment_version) &&
         col::into(col::opt_integer(st, 18), a.attempt_number);
    if (!ok) return false;
    a.started_at = st.text_view(3);  // as stored, UTF-8 or not: the archive writes it with U+FFFD
    a.is_synced = synced == 1;
    a.is_exported = exported == 1;
    a.attempted_navigation = navigation != 0;
    a.attempted_close = close != 0;
    auto lenient_text = [&](int i) { return col::opt_text(st, i).value_or(std::nullopt); };
    // As stored even when not UTF-8: the verdict and notes go into the archive written out with
    // U+FFFD, and an identifier that is not UTF-8 is replaced, over the bytes that were read.
    auto stored_text = [&](int i) { return st.type(i) == SQLITE_TEXT ? st.text(i) : std::nullopt; };
    a.completed_at = lenient_text(4);
    a.cheat_status = stored_text(12);
    a.admin_notes = stored_text(13);
    c.stored_uuid = stored_text(14);
    a.terminal_uuid = lenient_text(15);
    a.deployment_uuid = lenient_text(16);
    a.component_type = lenient_text(19).value_or("mcq");
    if (c.stored_uuid && attempts::is_usable_uuid(*c.stored_uuid)) a.attempt_uuid = c.stored_uuid;
    return true;
}

// The identifier form built from the row's own parts; unique per row, like the row's key.
std::string row_form(const records::LocalAttempt& a) {
    return attempts::backfill_attempt_uuid(a.student_id, a.exam_id, a.component_type.value_or("mcq"),
                                           a.attempt_number.value_or(1), a.started_at);
}

}  // namespace

std::expected<std::vector<Candidate>, std::string> read_candidates(db::Connection& conn, bool include_exported) {
    auto st = db::Statement::prepare(
        conn,
        "SELECT a.rowid, a.student_id, a.exam_id, a.started_at, a.completed_at, a.answers, "
        "COALESCE(a.is_synced, 0), COALESCE(a.is_exported, 0), COALESCE(a.tab_switch_count, 0), "
        "COALESCE(a.inactive_time, 0), COALESCE(a.attempted_navigation, 0), "
        "COALESCE(a.attempted_close, 0), a.cheat_status, a.admin_notes, a.attempt_uuid, "
        "a.terminal_uuid, a.deployment_uuid, a.deployment_version, a.attempt_number, "
        "a.component_type FROM exam_attempts a "
        "WHERE a.completed_at IS NOT NULL AND COALESCE(a.is_synced, 0) = 0 "
        "AND (?1 = 1 OR COALESCE(a.is_exported, 0) = 0) "
        // An upload run holds these right now; exporting them too would send them twice.
        "AND NOT EXISTS (SELECT 1 FROM cbt_sync_queue q "
        "WHERE q.attempt_uuid = a.attempt_uuid AND q.status = 'processing')");
    if (!st) return db::fail_with("DATABASE ERROR: prepare export attempts: {}", st.error());
    st->bind(1, include_exported);
    // A list cut short would export part of the results and report success.
    return col::rows<Candidate>(*st, "DATABASE ERROR: read export attempts: {}", read_candidate);
}

std::vector<Candidate> select_candidates(std::vector<Candidate> candidates,
                                         const std::optional<std::vector<std::string>>& selection) {
    if (!selection || selection->empty()) return candidates;
    std::set<std::string, std::less<>> wanted(selection->begin(), selection->end());
    std::vector<Candidate> chosen;
    for (auto& c : candidates) {
        const auto& a = c.attempt;
        if ((a.attempt_uuid && wanted.contains(*a.attempt_uuid)) || wanted.contains(row_form(a)))
            chosen.push_back(std::move(c));
    }
    return chosen;
}

// Rows exported without an identifier could never be marked, and would reach the server under
// a short form that a later upload would not match; each gets its full identifier first.
std::expected<void, std::string> assign_missing_identifiers(db::Connection& conn, std::vector<Candidate>& chosen,
                                                            std::string_view terminal_uuid) {
    constexpr const char* kFailed = "DATABASE ERROR: Failed to store attempt identifier: {}";
    bool any = false;
    for (const auto& c : chosen) any = any || !c.attempt.attempt_uuid;
    if (!any) return {};
    auto tx = db::Transaction::begin(conn, db::TxMode::immediate);
    if (!tx) return db::fail_with("DATABASE ERROR: Failed to begin transaction: {}", tx.error());
    // Written only over the value that was read (NULL or the blank text).
    auto st = db::Statement::prepare(
        conn, "UPDATE exam_attempts SET attempt_uuid = ?1 WHERE rowid = ?2 AND attempt_uuid IS ?3");
    if (!st) return db::fail_with(kFailed, st.error());
    std::string prefix = attempts::terminal_prefix(terminal_uuid);
    std::vector<std::pair<Candidate*, std::string>> assigned;
    for (auto& c : chosen) {
        if (c.attempt.attempt_uuid) continue;
        const auto& a = c.attempt;
        std::string uuid = attempts::full_attempt_uuid(prefix, a.student_id, a.exam_id,
                                                       a.component_type.value_or("mcq"),
                                                       a.attempt_number.value_or(1), a.started_at);
        st->bind_all(uuid, c.rowid, c.stored_uuid);
        if (auto r = st->run(); !r) return db::fail_with(kFailed, r.error());
        if (conn.changes() != 1) return db::fail_with(kFailed, "the attempt changed while it was read");
        assigned.emplace_back(&c, std::move(uuid));
    }
    if (auto r = tx->commit(); !r) return db::fail_with(kFailed, r.error());
    for (auto& [c, uuid] : assigned) c->attempt.attempt_uuid = std::move(uuid);
    return {};
}

ArchiveSchool read_school(db::Connection& conn) {
    ArchiveSchool school;
    auto st = db::Statement::prepare(conn, "SELECT id, name, username FROM school WHERE id IS NOT NULL LIMIT 1");
    if (!st) return school;
    auto row = st->step();
    if (!row || !*row) return school;
    ArchiveSchool read;
    bool ok = col::into(col::integer(*st, 0), read.id) && col::into(col::text(*st, 1), read.name) &&
              col::into(col::text(*st, 2), read.username);
    return ok ? read : school;
}

std::expected<std::map<std::int64_t, StudentInfo>, std::string> read_students(db::Connection& conn) {
    constexpr const char* kFailed = "DATABASE ERROR: Failed to read student names: {}";
    struct Row {
        std::int64_t id = 0;
        StudentInfo info;
    };
    // A NULL or non-text name part counts as absent; the texts are used as stored.
    auto rows = col::rows<Row>(conn, "SELECT id, first_name, last_name, roll_number FROM students", kFailed, kFailed,
                               [](const db::Statement& st, Row& r) {
                                   if (!col::into(col::integer(st, 0), r.id)) return false;
                                   auto first = col::opt_text(st, 1).value_or(std::nullopt);
                                   auto last = col::opt_text(st, 2).value_or(std::nullopt);
                                   if (first && last) r.info.name = *first + " " + *last;
                                   else r.info.name = first ? first : last;
                                   r.info.roll_number = col::opt_text(st, 3).value_or(std::nullopt);
                                   return true;
                               });
    if (!rows) return std::unexpected(rows.error());
    std::map<std::int64_t, StudentInfo> out;
    for (auto& r : *rows) out[r.id] = std::move(r.info);
    return out;
}

}  // namespace tavrin::results::detail
