// Returning a terminal to its factory state: the safety report that says whether a reset may
// run, and the reset itself (every table emptied in one transaction, the storage folder and the
// page's own files removed, one audit line appended).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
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

std::expected<void, std::string> reset_terminal(const std::filesystem::path& dir, std::int64_t admin_id,
                                                std::string_view admin_role,
                                                std::string_view confirmation_phrase);

// Control characters of a value taken from data, escaped so that it cannot start a new line of
// the audit log ("\n" -> "\\n", other controls as "\\xHH", line separators as "\\uHHHH").
std::string escape_audit_value(std::string_view value);

}  // namespace tavrin::deployment
