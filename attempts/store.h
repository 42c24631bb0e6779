// The attempt store: every exam attempt of the terminal lives in `exam_attempts`, one row per
// candidate, exam, attempt number and component. Each operation comes in two forms: on an open
// connection (it then runs inside the caller's transaction, if any), and on the data directory
// (opens a connection for the one call). Failures are the exact texts the page sees.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "attempts/rows.h"
#include "db/connection.h"
#include "records/attempt.h"

namespace tavrin::attempts {

// Inserts or updates one attempt, completing it first (lower-case component, attempt number,
// identifier, terminal), and queues it for upload once it is completed and has neither been
// uploaded nor exported. A completed attempt is never reopened nor given another identifier
// or start time ("CONFLICT: ..."), its stored answers that are not JSON are never replaced
// ("CONFLICT: ..."), and the uploaded/exported flags never go back to 0.
std::expected<void, std::string> save_attempt(db::Connection& conn, records::LocalAttempt attempt);
std::expected<void, std::string> save_attempt(const std::filesystem::path& dir,
                                              records::LocalAttempt attempt);

// Every attempt, ordered by attempt number, then start time. Rows that cannot be read as an
// attempt are left out. Stored answers that are not JSON are read as `non_json` says: the
// page's list carries them as their text, so that it can show them and knows they are damaged.
std::expected<std::vector<records::LocalAttempt>, std::string> get_attempts(
    db::Connection& conn, NonJsonAnswers non_json = NonJsonAnswers::empty_list);
std::expected<std::vector<records::LocalAttempt>, std::string> get_attempts(
    const std::filesystem::path& dir, NonJsonAnswers non_json = NonJsonAnswers::empty_list);

// Whether an attempt has started and is not completed. Fails when the question cannot be
// answered: callers use it to hold back installs and updates, so "don't know" is never "no".
std::expected<bool, std::string> check_active_exam(db::Connection& conn);
std::expected<bool, std::string> check_active_exam(const std::filesystem::path& dir);

}  // namespace tavrin::attempts
