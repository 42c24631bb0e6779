#include "attempts/rows.h"

#include <iostream>

#include "db/columns.h"
#include "db/terminal_store.h"
#include "records/json.h"

namespace tavrin::attempts {

namespace col = db::col;

std::optional<records::LocalAttempt> read_attempt_row(const db::Statement& st, int c, NonJsonAnswers non_json) {
    records::LocalAttempt a;
    bool ok = col::into(col::integer(st, c + 0), a.student_id) &&
              col::into(col::integer(st, c + 1), a.exam_id) &&
              // The start as stored even when not UTF-8 (written out with U+FFFD): a damaged start
              // must not cost the attempt its place in the list and the queue.
              st.type(c + 2) == SQLITE_TEXT &&
              col::into(col::opt_text(st, c + 3), a.completed_at) &&
              // Answers stored as a BLOB (an older writer) are their bytes, read as text.
              (st.type(c + 4) == SQLITE_TEXT || st.type(c + 4) == SQLITE_BLOB);
    if (!ok) return std::nullopt;
    a.started_at = std::string(st.text_view(c + 2));
    {
        std::string_view text = st.text_view(c + 4);
        auto parsed = json::parse(text);
        if (parsed) a.answers = std::move(*parsed);
        else if (non_json == NonJsonAnswers::as_text) a.answers = json::Value(std::string(text));
        else a.answers = json::Value(json::Array{});
    }
    std::int64_t synced = 0, tabs = 0, inactive = 0, navigation = 0, close = 0;
    ok = col::into(col::integer(st, c + 5), synced) && col::into(col::integer(st, c + 7), tabs) &&
         col::into(col::integer(st, c + 8), inactive) && col::into(col::integer(st, c + 9), navigation) &&
         col::into(col::integer(st, c + 10), close);
    if (!ok) return std::nullopt;
    a.is_synced = synced == 1;
    a.is_exported = col::integer(st, c + 6).value_or(0) == 1;
    a.tab_switch_count = tabs;
    a.inactive_time = inactive;
    a.attempted_navigation = navigation == 1;
    a.attempted_close = close == 1;
    // Optional values of another kind are read as absent rather than losing the attempt.
    auto lenient_text = [&](int i) { return col::opt_text(st, i).value_or(std::nullopt); };
    // The verdict and the notes are the staff's own texts, shown and sent back by every grading
    // save: bytes in them that are not UTF-8 are listed as written out (U+FFFD), not as absent,
    // which would come back as "cleared" and no notes and replace what is stored.
    auto staff_text = [&](int i) -> std::optional<std::string> {
        if (st.type(i) != SQLITE_TEXT) return std::nullopt;
        return std::string(st.text_view(i));
    };
    a.cheat_status = staff_text(c + 11);
    a.admin_notes = staff_text(c + 12);
    a.attempt_uuid = lenient_text(c + 13);
    a.terminal_uuid = lenient_text(c + 14);
    a.deployment_uuid = lenient_text(c + 15);
    a.deployment_version = col::opt_integer(st, c + 16).value_or(std::nullopt);
    a.attempt_number = col::opt_integer(st, c + 17).value_or(std::nullopt);
    a.component_type = lenient_text(c + 18).value_or("mcq");
    return a;
}

std::optional<std::string> registered_terminal(db::Connection& conn, std::string_view step) {
    auto identity = db::load_terminal_identity(conn);
    if (!identity) {
        std::cerr << "WARN: " << step << ": terminal identity could not be read: " << identity.error()
                  << std::endl;
        return std::nullopt;
    }
    if (!*identity) return std::nullopt;
    return (*identity)->terminal_uuid;
}

}  // namespace tavrin::attempts
