#include "attempts/store.h"

#include <cstdio>
#include <iostream>
#include <optional>

#include "attempts/attempt_uuid.h"
#include "attempts/rows.h"
#include "db/connection.h"
#include "records/json.h"
#include "records/utf8.h"

namespace tavrin::attempts {
namespace {

constexpr const char* kSaveFailed = "DATABASE ERROR: Save attempt failed: {}";

std::unexpected<std::string> save_failed(std::string_view message) {
    std::string text = db::word(kSaveFailed, message);
    std::cerr << text << std::endl;
    return std::unexpected(std::move(text));
}

// What is stored already under the attempt's key; only what the save must respect.
struct StoredRow {
    std::optional<std::string> completed_at;
    std::optional<std::string> attempt_uuid;
    std::optional<std::string> started_at;
    bool is_synced = false;
    bool is_exported = false;
    std::optional<std::string> deployment_uuid;
    std::optional<std::int64_t> deployment_version;
    std::optional<std::string> answers;  // the stored text
    std::optional<std::string> cheat_status, admin_notes;  // as stored, UTF-8 or not
};

// The attempt number when the caller sent none usable: the open attempt of the same
// candidate, exam and component is continued, else the next number is taken.
std::int64_t settle_number(db::Connection& conn, const records::LocalAttempt& a,
                           const std::string& component) {
    auto open_st = db::Statement::prepare(conn,
        "SELECT MAX(attempt_number) FROM exam_attempts WHERE student_id = ?1 AND exam_id = ?2 "
        "AND component_type = ?3 AND completed_at IS NULL");
    if (open_st) {
        open_st->bind_all(a.student_id, a.exam_id, component);
        auto row = open_st->step();
        if (row && *row && !open_st->is_null(0)) return open_st->int64(0);
    }
    auto next_st = db::Statement::prepare(conn,
        "SELECT COALESCE(MAX(attempt_number), 0) + 1 FROM exam_attempts WHERE student_id = ?1 "
        "AND exam_id = ?2 AND component_type = ?3");
    if (!next_st) return 1;
    next_st->bind_all(a.student_id, a.exam_id, component);
    auto row = next_st->step();
    if (!row || !*row || next_st->type(0) != SQLITE_INTEGER) return 1;
    return next_st->int64(0);
}

std::expected<std::optional<StoredRow>, std::string> read_stored(
    db::Connection& conn, const records::LocalAttempt& a) {
    auto st = db::Statement::prepare(conn,
        "SELECT completed_at, attempt_uuid, started_at, is_synced, is_exported, deployment_uuid, "
        "deployment_version, answers, cheat_status, admin_notes FROM exam_attempts "
        "WHERE student_id = ?1 AND exam_id = ?2 AND attempt_number = ?3 AND component_type = ?4");
    if (!st) return std::unexpected(st.error());
    st->bind_all(a.student_id, a.exam_id, *a.attempt_number, *a.component_type);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<StoredRow>{};
    StoredRow s;
    s.completed_at = st->text(0);
    s.attempt_uuid = st->text(1);
    s.started_at = st->text(2);
    s.is_synced = st->type(3) == SQLITE_INTEGER && st->int64(3) == 1;
    s.is_exported = st->type(4) == SQLITE_INTEGER && st->int64(4) == 1;
    s.deployment_uuid = st->text(5);
    s.deployment_version = st->opt_int64(6);
    if (st->type(7) == SQLITE_TEXT || st->type(7) == SQLITE_BLOB) s.answers = st->text(7);
    if (st->type(8) == SQLITE_TEXT) s.cheat_status = st->text(8);
    if (st->type(9) == SQLITE_TEXT) s.admin_notes = st->text(9);
    return std::optional<StoredRow>{std::move(s)};
}

std::string attempt_label(const records::LocalAttempt& a) {
    return "Attempt #" + std::to_string(*a.attempt_number) + " for student " +
           std::to_string(a.student_id) + " on exam " + std::to_string(a.exam_id) + " (" +
           *a.component_type + ")";
}

// A completed attempt is final: what was submitted (its start, its identity, the fact that
// it was submitted) is what goes out by upload or export, so later saves may only add marks,
// verdicts and notes.
std::optional<std::string> completed_row_conflict(const StoredRow& stored,
                                                  const records::LocalAttempt& a) {
    if (!stored.completed_at) return std::nullopt;
    if (!a.completed_at)
        return "CONFLICT: " + attempt_label(a) + " is already completed and cannot be reopened.";
    bool uuid_changes = stored.attempt_uuid && !stored.attempt_uuid->empty() &&
                        records::utf8::is_valid(*stored.attempt_uuid) &&
                        *stored.attempt_uuid != a.attempt_uuid.value_or("");
    bool start_changes = stored.started_at.value_or("") != a.started_at;
    if (uuid_changes || start_changes)
        return "CONFLICT: " + attempt_label(a) +
               " is already completed; its identifier and start time cannot be changed.";
    return std::nullopt;
}

// Stored answers that are not JSON are what is left of the candidate's text (a write cut off
// by a power failure). The page's list carries them as that text, U+FFFD in place of bytes
// that are not UTF-8 (older pages: as an empty list); either one coming back is a placeholder, not answers, so the stored text stays and
// goes into the queue as that text. JSON that is not a list (nor null, which is no answers)
// cannot be read as answers either: it comes back as listed. Anything else would replace what
// the candidate left: a running attempt's own player may do that, nobody may for a completed one.
// Nor are a completed attempt's answers ever replaced by none (an empty list, or anything that
// is not a list): a stale list or a copy from elsewhere that lacks them would lose them.
std::expected<void, std::string> keep_candidate_answers(const StoredRow& stored,
                                                        records::LocalAttempt& a,
                                                        std::string& answers_text) {
    if (!stored.answers) return {};
    auto parsed = json::parse(*stored.answers);
    if (parsed && parsed->is_array() && !parsed->as_array().empty() && stored.completed_at &&
        !(a.answers.is_array() && !a.answers.as_array().empty()))
        return std::unexpected("CONFLICT: " + attempt_label(a) +
                               " is already completed and holds answers; they cannot be replaced by none.");
    if (parsed && (parsed->is_array() || parsed->is_null())) return {};
    // The list writes a stored text that is not UTF-8 with U+FFFD in place of the bad bytes;
    // that form coming back is the same answers, and the stored bytes stay as they are.
    auto is_listed_text = [&] {
        if (!a.answers.is_string()) return false;
        const std::string& sent = a.answers.as_string();
        return sent == *stored.answers || sent == records::utf8::replace_ill_formed(*stored.answers);
    };
    bool placeholder = parsed ? a.answers == *parsed : answers_text == "[]" || is_listed_text();
    if (placeholder) {
        answers_text = *stored.answers;
        a.answers = parsed ? *parsed : json::Value(answers_text);
        return {};
    }
    if (!stored.completed_at) return {};
    return std::unexpected("CONFLICT: " + attempt_label(a) +
                           " is already completed and its stored answers are not readable; they "
                           "are kept as stored and cannot be replaced.");
}

// A verdict or notes stored with bytes that are not UTF-8 are listed with U+FFFD in their place;
// that form coming back with a save (every grading save sends both) is what is stored, and the
// stored bytes stay. A text that differs is the staff's own change and is written.
void keep_stored_text(const std::optional<std::string>& stored, std::optional<std::string>& sent) {
    if (stored && sent && !records::utf8::is_valid(*stored) && *sent == records::utf8::replace_ill_formed(*stored))
        sent = stored;
}

std::expected<void, std::string> upsert_row(db::Connection& conn, const records::LocalAttempt& a,
                                            const std::string& answers_text) {
    auto st = db::Statement::prepare(conn,
        "INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, "
        "started_at, completed_at, answers, is_synced, tab_switch_count, inactive_time, "
        "attempted_navigation, attempted_close, cheat_status, admin_notes, attempt_uuid, "
        "terminal_uuid, deployment_uuid, deployment_version, is_exported) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19) "
        "ON CONFLICT (student_id, exam_id, attempt_number, component_type) DO UPDATE SET "
        "started_at = excluded.started_at, completed_at = excluded.completed_at, "
        "answers = excluded.answers, "
        "is_synced = CASE WHEN exam_attempts.is_synced = 1 THEN 1 ELSE excluded.is_synced END, "
        "tab_switch_count = excluded.tab_switch_count, inactive_time = excluded.inactive_time, "
        "attempted_navigation = excluded.attempted_navigation, "
        "attempted_close = excluded.attempted_close, cheat_status = excluded.cheat_status, "
        "admin_notes = excluded.admin_notes, attempt_uuid = excluded.attempt_uuid, "
        "terminal_uuid = excluded.terminal_uuid, deployment_uuid = excluded.deployment_uuid, "
        "deployment_version = excluded.deployment_version, "
        "is_exported = CASE WHEN exam_attempts.is_exported = 1 THEN 1 ELSE excluded.is_exported END");
    if (!st) return std::unexpected(st.error());
    st->bind_all(a.student_id, a.exam_id, *a.attempt_number, *a.component_type, a.started_at,
                 a.completed_at, answers_text, a.is_synced, a.tab_switch_count,
                 a.inactive_time, a.attempted_navigation, a.attempted_close,
                 a.cheat_status.value_or("cleared"), a.admin_notes, *a.attempt_uuid,
                 a.terminal_uuid.value_or(""), a.deployment_uuid, a.deployment_version,
                 a.is_exported);
    return st->run();
}

// Puts a completed attempt in the upload queue, or refreshes the copy an unfinished item
// carries. Runs under a savepoint: a failure here leaves the saved row alone, and the next
// reconciliation brings the attempt in.
void enqueue(db::Connection& conn, const records::LocalAttempt& a) {
    auto sp = db::Savepoint::begin(conn);
    if (!sp) return;
    std::string now = db::now_timestamp(conn);
    auto st = db::Statement::prepare(conn,
        "INSERT INTO cbt_sync_queue (attempt_uuid, student_id, exam_id, terminal_uuid, "
        "deployment_uuid, deployment_version, payload_json, status, retry_count, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending', 0, ?8) "
        "ON CONFLICT (attempt_uuid) DO UPDATE SET payload_json = excluded.payload_json "
        "WHERE cbt_sync_queue.status NOT IN ('completed', 'exported')");
    bool ok = false;
    if (st) {
        st->bind_all(*a.attempt_uuid, a.student_id, a.exam_id, a.terminal_uuid.value_or(""),
                     a.deployment_uuid, a.deployment_version, records::serialize_local_attempt(a),
                     now);
        ok = st->run().has_value();
    }
    if (ok) (void)sp->release();  // else the guard rolls back
}

}  // namespace

std::expected<void, std::string> save_attempt(db::Connection& conn, records::LocalAttempt a) {
    a.component_type = unicode_lower(a.component_type.value_or("mcq"));

    bool needs_uuid = !a.attempt_uuid || is_blank(*a.attempt_uuid);
    bool needs_terminal = !a.terminal_uuid || is_blank(*a.terminal_uuid);
    std::optional<std::string> terminal;
    if (needs_uuid || needs_terminal) terminal = registered_terminal(conn, "Save attempt");

    auto tx = db::Transaction::begin(conn, db::TxMode::immediate);
    if (!tx) return save_failed(tx.error());

    if (!a.attempt_number || *a.attempt_number <= 0)
        a.attempt_number = settle_number(conn, a, *a.component_type);

    auto stored = read_stored(conn, a);
    if (!stored) return save_failed(stored.error());

    if (needs_uuid) {
        // A completed attempt keeps the identifier it went into the queue with, even when a
        // later save (a verdict, a note) comes without one; one that is not UTF-8 never went
        // out under it (the list gives it as none) and is replaced.
        const auto& s = *stored;
        if (s && s->completed_at && s->attempt_uuid && !s->attempt_uuid->empty() &&
            records::utf8::is_valid(*s->attempt_uuid)) {
            a.attempt_uuid = *s->attempt_uuid;
        } else {
            std::string prefix =
                terminal ? terminal_prefix(*terminal) : std::string(kNoTerminalPrefix);
            a.attempt_uuid = full_attempt_uuid(prefix, a.student_id, a.exam_id,
                                               *a.component_type, *a.attempt_number, a.started_at);
        }
    }
    if (needs_terminal && terminal) a.terminal_uuid = *terminal;
    // Autosaves and grading saves carry no deployment: the one the attempt was started under
    // stays, and goes with it into the queue.
    if (*stored && !a.deployment_uuid && !a.deployment_version) {
        a.deployment_uuid = (*stored)->deployment_uuid;
        a.deployment_version = (*stored)->deployment_version;
    }

    if (*stored) {
        // A start with bytes that are not UTF-8 is listed with U+FFFD; that form coming back is
        // the stored start, and its bytes stay.
        const auto& start = (*stored)->started_at;
        if (start && !records::utf8::is_valid(*start) && a.started_at == records::utf8::replace_ill_formed(*start))
            a.started_at = *start;
        if (auto conflict = completed_row_conflict(**stored, a)) return std::unexpected(*conflict);
    }

    std::string answers_text = json::to_string(a.answers);
    if (*stored) {
        auto kept = keep_candidate_answers(**stored, a, answers_text);
        if (!kept) return std::unexpected(kept.error());
        keep_stored_text((*stored)->cheat_status, a.cheat_status);
        keep_stored_text((*stored)->admin_notes, a.admin_notes);
    }
    if (auto r = upsert_row(conn, a, answers_text); !r) return save_failed(r.error());

    // Whether the attempt already went out is judged on the stored flags too: a save that
    // sends stale flags must not queue an uploaded or exported attempt again.
    bool went_out = a.is_synced || a.is_exported ||
                    (*stored && ((*stored)->is_synced || (*stored)->is_exported));
    if (a.completed_at && !went_out && !a.attempt_uuid->empty()) enqueue(conn, a);

    if (auto r = tx->commit(); !r) return save_failed(r.error());
    std::cout << "DATABASE SUCCESS: Saved attempt for student " << a.student_id << " on exam "
              << a.exam_id << " (" << *a.component_type << ")" << std::endl;
    return {};
}

std::expected<void, std::string> save_attempt(const std::filesystem::path& dir, records::LocalAttempt a) {
    return db::with_connection(dir, kConnFail, [&](db::Connection& conn) { return save_attempt(conn, std::move(a)); });
}

std::expected<std::vector<records::LocalAttempt>, std::string> get_attempts(db::Connection& conn,
                                                                         NonJsonAnswers non_json) {
    auto st = db::Statement::prepare(conn,
        "SELECT " TAVRIN_ATTEMPT_SELECT_COLUMNS
        " FROM exam_attempts ORDER BY attempt_number ASC, started_at ASC");
    if (!st) return std::unexpected(st.error());
    std::vector<records::LocalAttempt> out;
    while (true) {
        auto row = st->step();
        // A list that breaks off is not answered as a shorter list.
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (auto a = read_attempt_row(*st, 0, non_json)) out.push_back(std::move(*a));
    }
    return out;
}

std::expected<std::vector<records::LocalAttempt>, std::string> get_attempts(const std::filesystem::path& dir,
                                                                         NonJsonAnswers non_json) {
    return db::with_connection(dir, kConnFail, [&](db::Connection& conn) { return get_attempts(conn, non_json); });
}

std::expected<bool, std::string> check_active_exam(db::Connection& conn) {
    auto n = db::query_int64(conn,
        "SELECT EXISTS (SELECT 1 FROM exam_attempts "
        "WHERE completed_at IS NULL AND started_at IS NOT NULL)");
    if (!n) return db::fail_with("DATABASE ERROR: Failed to check for an active exam: {}", n.error());
    return *n > 0;
}

std::expected<bool, std::string> check_active_exam(const std::filesystem::path& dir) {
    return db::with_connection(dir, kConnFail, [](db::Connection& conn) { return check_active_exam(conn); });
}

}  // namespace tavrin::attempts
