// What the export screens read: the counts of completed attempts by transfer state, every
// completed attempt with its student and exam, and the archives written so far. Read only;
// each operation opens its own connection. A list that fails part-way answers an error
// rather than a shorter list, so nobody exports "everything" from half a list.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "records/command_results.h"

namespace tavrin::results {

std::expected<records::ExportSummary, std::string> get_result_export_summary(
    const std::filesystem::path& dir);

// Most recently completed first. An attempt whose flags are NULL is listed with them false,
// as the export reads it.
std::expected<std::vector<records::ExportAttempt>, std::string> get_detailed_export_attempts(
    const std::filesystem::path& dir);

// The 50 newest package rows.
std::expected<std::vector<records::ResultPackageRecord>, std::string> get_result_packages_history(
    const std::filesystem::path& dir);

}  // namespace tavrin::results
