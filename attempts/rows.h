// What the attempt stores share, and what other stores use to read attempts in their own
// statements (an export reads attempts inside its own transaction).
#pragma once

#include <optional>
#include <string>

#include "db/connection.h"
#include "records/attempt.h"

namespace tavrin::attempts {

inline constexpr const char* kConnFail = "DATABASE ERROR: DB conn fail: {}";

// The 19 attempt columns in the order read_attempt_row expects them; a string literal, so it
// can be joined into a statement's text: "SELECT " TAVRIN_ATTEMPT_SELECT_COLUMNS " FROM ...".
// `synced` is the expression read as the upload flag: the list reads the column itself (a row
// whose flag is NULL is left out), the queue reads NULL as 0.
#define TAVRIN_ATTEMPT_COLUMNS_SYNCED_AS(synced)                                                  \
    "student_id, exam_id, started_at, completed_at, answers, " synced ", "                       \
    "COALESCE(is_exported, 0), tab_switch_count, inactive_time, attempted_navigation, "         \
    "attempted_close, cheat_status, admin_notes, attempt_uuid, terminal_uuid, deployment_uuid, " \
    "deployment_version, attempt_number, component_type"
#define TAVRIN_ATTEMPT_SELECT_COLUMNS TAVRIN_ATTEMPT_COLUMNS_SYNCED_AS("is_synced")

// The same columns as the export reads them (older rows): NULL flags and integrity counters
// as 0, NULL answers as none (JSON null), so every completed row the export would take and the
// reset counts as unsent is read, none is passed over.
#define TAVRIN_ATTEMPT_COLUMNS_WITH_DEFAULTS                                                     \
    "student_id, exam_id, started_at, completed_at, COALESCE(answers, 'null'), "                 \
    "COALESCE(is_synced, 0), COALESCE(is_exported, 0), COALESCE(tab_switch_count, 0), "          \
    "COALESCE(inactive_time, 0), COALESCE(attempted_navigation, 0), COALESCE(attempted_close, 0), " \
    "cheat_status, admin_notes, attempt_uuid, terminal_uuid, deployment_uuid, "                  \
    "deployment_version, attempt_number, component_type"

// A queue item is settled when its own attempt (same identifier) went out by upload or by
// export. `q` names the queue table in the surrounding statement.
#define TAVRIN_ITEM_SETTLED                                                                      \
    "EXISTS (SELECT 1 FROM exam_attempts a WHERE a.attempt_uuid = q.attempt_uuid "               \
    "AND (a.is_synced = 1 OR a.is_exported = 1))"

// What answers that are not JSON become: an empty list, or their text as a JSON string (what
// leaves the terminal, and the page's attempt list, which shows them as damaged), so they are
// not lost.
enum class NonJsonAnswers { empty_list, as_text };

// Reads one attempt row selected with TAVRIN_ATTEMPT_SELECT_COLUMNS starting at column
// `first`; none when a required value is missing or of the wrong kind. Optional values of
// the wrong kind read as absent.
std::optional<records::LocalAttempt> read_attempt_row(const db::Statement& st, int first = 0,
                                                      NonJsonAnswers non_json = NonJsonAnswers::empty_list);

// The registered terminal identifier; none when the terminal has no identity. A failed read
// is also none (callers fall back to their placeholder), but it is written to standard error
// with `step`'s text so that it can be seen.
std::optional<std::string> registered_terminal(db::Connection& conn, std::string_view step);

}  // namespace tavrin::attempts
