// The three steps of a result export, for export_store.cpp, which runs them in order:
// choosing what goes into the archive (export_select.cpp), writing the archive (export_store.cpp)
// and, once it is on disk, recording it and marking its attempts (export_mark.cpp). Not a
// public interface: the stores' callers use export_store.h.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "records/attempt.h"
#include "records/command_results.h"
#include "results/archive_format.h"

namespace tavrin::results::detail {

// A test seam asked before a step; a text answered fails that step with it as the cause.
using Fault = std::function<std::optional<std::string>(std::string_view step)>;

// --- choosing ------------------------------------------------------------------------------

// One attempt the export may take. `attempt.attempt_uuid` is absent when the row has none
// (NULL, or a blank text older versions wrote); `stored_uuid` is the column as read, so that
// the identifier given to the row is written only over what was read. The answers stay
// unparsed until the attempt's record is written.
struct Candidate {
    std::int64_t rowid = 0;
    std::optional<std::string> stored_uuid;
    records::LocalAttempt attempt;
    std::string answers_text;
};

// Completed attempts with neither flag set (NULL reads as 0) and no queue item in
// `processing`; `include_exported` also takes exported ones that were not uploaded. A read
// that breaks off fails; a row that cannot be read is left out.
std::expected<std::vector<Candidate>, std::string> read_candidates(db::Connection& conn, bool include_exported);

// The candidates the selection names, in their order; every one when the selection is absent
// or empty. A candidate is named by its stored identifier or by the identifier form built
// from its own row (student, exam, component, number, start), which is how the export list's
// rows without identifier are picked one by one.
std::vector<Candidate> select_candidates(std::vector<Candidate> candidates,
                                         const std::optional<std::vector<std::string>>& selection);

// Gives each candidate without identifier its full one and stores it on its row, in one
// transaction, before the archive is built.
std::expected<void, std::string> assign_missing_identifiers(db::Connection& conn, std::vector<Candidate>& chosen,
                                                            std::string_view terminal_uuid);

// The first school row; the defaults of ArchiveSchool when there is none or it cannot be read.
ArchiveSchool read_school(db::Connection& conn);

struct StudentInfo {
    std::optional<std::string> name;
    std::optional<std::string> roll_number;
};

// Name and roll number of every student, by id. Fails whole: an archive is never written
// with names silently missing.
std::expected<std::map<std::int64_t, StudentInfo>, std::string> read_students(db::Connection& conn);

// --- marking -------------------------------------------------------------------------------

// An attempt written into the archive: its row and the identifier it was written under.
struct WrittenAttempt {
    std::int64_t rowid = 0;
    std::string attempt_uuid;
};

// Records the archive's package row and marks every written attempt exported (its row, by
// row id, and its queue item), all in one transaction. Answers the number of attempts marked,
// which is the number in the archive: when one of them was taken by an upload or uploaded
// meanwhile, nothing is recorded or marked and the export fails. `fault` is asked before the
// package row ("package_row"), the marks ("mark") and the commit ("commit").
std::expected<std::int64_t, std::string> record_and_mark(db::Connection& conn,
                                                         const records::ResultPackageRecord& package_row,
                                                         const std::vector<WrittenAttempt>& written,
                                                         const Fault& fault);

}  // namespace tavrin::results::detail
