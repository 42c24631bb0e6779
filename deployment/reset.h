// Returning a terminal to its factory state: the safety report that says whether a reset may
// run, and the reset itself (every table emptied in one transaction, the storage folder and the
// page's own files removed, one audit line appended).
//
// The files lie outside the database's transaction, and the page stores its old school data
// file again at a start that finds the database empty. So the deletion commits together with
// a record of the reset under way (the audit line to write), and the files are handled after
// it; a start that finds the record (the process was killed in between) finishes the reset
// before the page can read anything. A kill at any step leaves either the old terminal whole
// or, after the next start, a terminal at first-run setup.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "records/command_results.h"

namespace tavrin::deployment {

inline constexpr const char* kResetBlockText =
    "An examination is currently in progress on this terminal. Finish or safely exit the examination before "
    "resetting the terminal.";
inline constexpr const char* kResetWarningText =
    "This terminal contains examination results that have not been synchronized or exported. Resetting will "
    "permanently delete all local student attempts.";
inline constexpr const char* kResetAuditLogName = "terminal_reset_audit.log";

using ResetSafetyReport = records::ResetSafetyReport;

// Counts what a reset would destroy. A count that cannot be taken refuses (the answer decides
// whether results may be destroyed, so "nothing there" is never assumed).
std::expected<ResetSafetyReport, std::string> check_reset_safety(db::Connection& conn);
std::expected<ResetSafetyReport, std::string> check_reset_safety(const std::filesystem::path& dir);

// Test seams of the reset. `fault` is asked before each step: "begin", "empty:TABLE" (each
// table), "record", "commit", then "audit", "page_files", "storage", "clear", "vacuum". A text
// answered fails that step with it as the cause: up to the commit the reset is refused and
// nothing changes; a failed "page_files" or "clear" (the removal of the record) answers an
// error and leaves the reset to be finished at the next start; the other steps are skipped,
// as their own failures are.
struct ResetSeams {
    std::function<std::optional<std::string>(std::string_view step)> fault;
};

// How an error of reset_terminal begins when the deletion was committed and only the files are
// left to the next start: the old school's data is gone all the same.
inline constexpr std::string_view kResetIncomplete = "Terminal reset incomplete: ";

std::expected<void, std::string> reset_terminal(const std::filesystem::path& dir, std::int64_t admin_id,
                                                std::string_view admin_role,
                                                std::string_view confirmation_phrase,
                                                const ResetSeams& seams = {});

// Run at start-up before the page: finishes a reset whose deletion was committed but whose
// files were not all handled (steps "audit" to "vacuum" above). Nothing to do when no reset is
// under way. The record counts only while the database is as that reset left it (no terminal
// identity, no school): beside either one it is stale, and is dropped with nothing deleted. An
// error means the reset could not be finished (the old school's files may still be there);
// the start must not go on, and the text says what to remove from the data folder.
std::expected<void, std::string> finish_interrupted_reset(const std::filesystem::path& dir,
                                                          const ResetSeams& seams = {});

// How the refusal of finish_reset_before_setup begins.
inline constexpr std::string_view kResetNotFinished = "Terminal reset not finished: ";

// Run before anything that sets the terminal up again (the registration, an installation, an
// import, stored school data): a reset whose files are still to be removed is finished first,
// so that its record never lies beside a new terminal or school, where a start would take it
// for stale and leave the previous school's files in place. True when a reset was finished
// now. An error refuses the set-up (nothing may be stored) and says what to remove from the
// data folder.
std::expected<bool, std::string> finish_reset_before_setup(const std::filesystem::path& dir,
                                                           const ResetSeams& seams = {});

// Control characters of a value taken from data, escaped so that it cannot start a new line of
// the audit log ("\n" -> "\\n", other controls as "\\xHH", line separators as "\\uHHHH"); a
// byte that is not part of UTF-8 text is written "\\xHH" too, so the log stays UTF-8.
std::string escape_audit_value(std::string_view value);

}  // namespace tavrin::deployment
