// Writing result archives: the store side of the USB export. An export takes the completed
// attempts that have left the terminal neither by upload nor by export, writes them durably
// into one signed archive, and only then records the archive and marks the attempts exported,
// the row and every mark in one transaction. So an attempt is marked only when its archive is
// complete on disk; an export that fails or is cut short leaves its attempts to be exported
// again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "records/command_results.h"
#include "results/archive_format.h"

namespace tavrin::results {

// The answer of db_create_result_package.
struct ResultPackageOutcome {
    bool success = true;
    std::string package_uuid;
    std::string filename;
    std::string file_path;
    std::int64_t file_size = 0;
    std::string package_checksum;
    std::int64_t attempts_exported = 0;
    std::int64_t students_count = 0;
    std::int64_t exams_count = 0;
    std::string exported_at;
    std::string message;
};
std::string serialize_result_package_outcome(const ResultPackageOutcome& r);

// Test seams of the writer. `fault` is asked before each step ("folder", "temp", "entry:NAME",
// "bytes:NAME", "finish", "fsync", "rename", "folder_sync", "read_back", "package_row",
// "mark", "commit"); a text answered fails that step with it as the cause. `clock_ns`
// replaces the system clock of the package identifier. `times`, when given, gets the time of
// each step of the archive added (the benchmark reports them).
struct WriterSeams {
    std::function<std::optional<std::string>(std::string_view step)> fault;
    std::function<std::int64_t()> clock_ns;
    ExportStepTimes* times = nullptr;
};

// Candidates: completed attempts with neither flag set (NULL reads as 0) and no queue item in
// `processing`, in the database's order. `include_exported` also takes attempts exported
// before but not uploaded (the re-export after a lost drive). Answers that are not JSON are
// kept as a JSON string holding the stored text.
std::expected<std::vector<records::LocalAttempt>, std::string> get_export_attempts(
    const std::filesystem::path& dir, bool include_exported);

// The package row of one archive, on the caller's connection (inside its transaction). The
// row's `id` is the database's and its `created_at` is taken now; both members are ignored.
std::expected<void, std::string> record_result_package(db::Connection& conn,
                                                       const records::ResultPackageRecord& row);

// The archive file name's label part: letters and digits (Unicode), '-' and '_' of the label;
// "TERMINAL" when none is left.
std::string label_part(std::string_view terminal_label);

// The whole export. `only_unsynced` false also re-exports attempts exported before and not
// uploaded, without changing their flags. A blank target selects "<dir>/exports". The
// selection names attempts by their stored identifier; a row without one (NULL or blank) is
// named by the identifier form built from its own parts ("att-{student}-{exam}-{component}-
// {number}-{start}"), so that the rows the export list shows alike are picked one by one.
std::expected<ResultPackageOutcome, std::string> create_result_package(
    const std::filesystem::path& dir, std::string_view target_directory, bool only_unsynced,
    const std::optional<std::vector<std::string>>& selected_attempt_uuids,
    const WriterSeams& seams = {});

}  // namespace tavrin::results
