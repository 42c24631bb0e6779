/*
 * Builds one signed result archive from the terminal's exportable attempts and records it.
 * create_result_package loads the terminal identity, school and current deployment, then reads and
 * filters the candidates and gives each one without an identifier a full identifier. It hands
 * them, with student names, to write_archive. The bytes are written to a temporary file, renamed
 * to a name no existing archive holds, the folder is flushed, and the file is read back for size
 * and SHA-256. Only after that does record_and_mark store the package row and the marks, and any
 * failure past the rename deletes the archive.
 */
#include "results/export_store.h"

#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <wctype.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "crypto/digest.h"
#include "db/terminal_store.h"
#include "deployment/history.h"
#include "fsutil/file_io.h"
#include "records/object_writer.h"
#include "records/utf8.h"
#include "results/export_steps.h"

namespace tavrin::results {
namespace {

namespace fs = std::filesystem;
using detail::Fault;

// The connection error text get_export_attempts hands to db::open_db_or; create_result_package
// passes its own text instead.
constexpr const char* kConnFail = "DATABASE ERROR: DB conn fail: {}";

// Without a fault callback every step proceeds; with one, any text it returns becomes the cause
// the named step fails with.
std::optional<std::string> injected(const Fault& fault, std::string_view step) {
    return fault ? fault(step) : std::nullopt;
}

// Turns an errno value into its portable message text, which serves as the cause in file-step
// errors.
std::string errno_text(int e) { return std::generic_category().message(e); }

using StepClock = std::chrono::steady_clock;
// Adds the time since `since` to the chosen member of seams.times, only when a times record was
// given; the += lets the candidate read and the student read add up into the same `read` total.
void add_step_time(const WriterSeams& seams, std::chrono::nanoseconds ExportStepTimes::*step,
                   StepClock::time_point since) {
    if (seams.times) seams.times->*step += StepClock::now() - since;
}

// ASCII is judged directly: letters, digits, '-' and '_'. Wider code points use the C.UTF-8
// locale's alphanumeric test, and that locale is created once on first use; if it cannot be
// created, every non-ASCII character is dropped.
bool is_label_char(char32_t c) {
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) || c == '-' || c == '_';
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc && iswalnum_l(static_cast<wint_t>(c), loc);
}

// The seed joins terminal UUID, attempt count and nanosecond time, so a retry with ns+1 gives a
// different digest; the result is "res-" plus the first 16 hex digits, 20 characters in all.
std::string package_identifier(std::string_view terminal_uuid, std::size_t count, std::int64_t ns) {
    std::string seed = std::string(terminal_uuid) + "-" + std::to_string(count) + "-" + std::to_string(ns);
    auto hex = crypto::sha256_hex(seed);
    // SHA-256 failing means OpenSSL has no memory left; the identifier still has to be unique.
    return "res-" + (hex ? hex->substr(0, 16) : std::string(16, '0'));
}

// Keeps the first ten characters of the time stamp minus dashes: "2025-03-01T10:30:00Z" gives
// "20250301".
std::string date_part(std::string_view exported_at) {
    std::string out;
    for (char ch : exported_at.substr(0, 10))
        if (ch != '-') out.push_back(ch);
    return out;
}

// Wall-clock nanoseconds since the epoch, the seed time used when no clock_ns seam is set.
std::int64_t system_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Renames without ever replacing an existing archive.
std::expected<void, std::string> rename_no_replace(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE makes the kernel refuse with EEXIST when `to` already exists; EINVAL or
    // ENOSYS mean the flag is not supported and fall through to the check-then-rename below.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int e = errno;
    if (e != EINVAL && e != ENOSYS) return std::unexpected(errno_text(e));
    // File systems without the flag: the name was free when it was chosen and only this
    // thread writes archives, so a check right before the rename is enough.
    std::error_code ec;
    if (fs::exists(to, ec)) return std::unexpected(errno_text(EEXIST));
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_text(errno));
    return {};
}

// Size and digest of the archive as read back from disk, the values stored in the package row and
// the outcome.
struct FileFacts {
    std::int64_t size = 0;
    std::string sha256;
};

// Streams the file in 64 KiB blocks through SHA-256 so the archive is never held whole; gcount
// covers the short last block, the read at end of file ends the loop, and only bad() counts as a
// read failure. An open failure with errno unset is reported as ENOENT.
std::expected<FileFacts, std::string> read_back(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::unexpected(errno_text(errno ? errno : ENOENT));
    crypto::Sha256 sha;
    FileFacts facts;
    std::string block(1 << 16, '\0');
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        auto got = in.gcount();
        if (got > 0) {
            sha.update(std::string_view(block.data(), static_cast<std::size_t>(got)));
            facts.size += got;
        }
    }
    if (in.bad()) return std::unexpected(errno_text(EIO));
    auto hex = sha.finish_hex();
    if (!hex) return std::unexpected(hex.error());
    facts.sha256 = std::move(*hex);
    return facts;
}

// Errors are ignored because it runs on cleanup paths where the file may be absent and the earlier
// failure is the one reported.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

// Members go out in this fixed order; the writer's scope ends before `out` is returned, so
// anything it appends when destroyed is part of the text.
std::string serialize_result_package_outcome(const ResultPackageOutcome& r) {
    std::string out;
    {
        records::detail::ObjectWriter w(out);
        w.boolean("success", r.success);
        w.str("package_uuid", r.package_uuid);
        w.str("filename", r.filename);
        w.str("file_path", r.file_path);
        w.i64("file_size", r.file_size);
        w.str("package_checksum", r.package_checksum);
        w.i64("attempts_exported", r.attempts_exported);
        w.i64("students_count", r.students_count);
        w.i64("exams_count", r.exams_count);
        w.str("exported_at", r.exported_at);
        w.str("message", r.message);
    }
    return out;
}

// Opens its own connection and returns the candidates the export would read, with each stored
// answers text turned into a value by answers_value.
std::expected<std::vector<records::LocalAttempt>, std::string> get_export_attempts(
    const fs::path& dir, bool include_exported) {
    auto conn = db::open_db_or(dir, kConnFail);
    if (!conn) return std::unexpected(conn.error());
    auto rows = detail::read_candidates(*conn, include_exported);
    if (!rows) return std::unexpected(rows.error());
    std::vector<records::LocalAttempt> out;
    out.reserve(rows->size());
    for (auto& c : *rows) {
        c.attempt.answers = answers_value(std::move(c.answers_text));
        out.push_back(std::move(c.attempt));
    }
    return out;
}

// Walks the label one code point at a time; a byte that does not decode (n == 0) is skipped alone,
// and kept characters are copied as their original bytes. Example: "Lab 3 / Hall-B" gives
// "Lab3Hall-B".
std::string label_part(std::string_view label) {
    std::string out;
    char32_t cp;
    for (std::size_t i = 0; i < label.size();) {
        std::size_t n = records::utf8::decode(label, i, cp);
        if (n == 0) { ++i; continue; }
        if (is_label_char(cp)) out.append(label.substr(i, n));
        i += n;
    }
    return out.empty() ? std::string("TERMINAL") : out;
}

std::expected<ResultPackageOutcome, std::string> create_result_package(
    const fs::path& dir, std::string_view target_directory, bool only_unsynced,
    const std::optional<std::vector<std::string>>& selected, const WriterSeams& seams) {
    const Fault& fault = seams.fault;

    // 1. Terminal.
    auto identity = db::load_terminal_identity(dir);
    // A failed lookup is passed on as is; a lookup that succeeds but finds no identity gets its
    // own user-facing refusal.
    if (!identity) return std::unexpected(identity.error());
    if (!*identity)
        return std::unexpected(
            std::string("Cannot export results: Terminal identity not registered. Please register terminal first."));
    ArchiveTerminal terminal{(*identity)->terminal_uuid, (*identity)->terminal_label,
                             (*identity)->terminal_location};

    // 2-4. Main connection, school, deployment.
    auto conn = db::open_db_or(dir, "DB connection error: {}");
    if (!conn) return std::unexpected(conn.error());
    ArchiveSchool school = detail::read_school(*conn);
    // No current deployment, or one that cannot be read: the attempts' own data, else null.
    ArchiveDeployment deployment;
    if (auto current = deployment::get_current_deployment(dir); current && *current) {
        deployment.deployment_uuid = (*current)->deployment_uuid;
        deployment.deployment_version = (*current)->deployment_version;
    }

    // 5-6. Candidates, the ones picked, and a full identifier for each that has none.
    auto read_started = StepClock::now();
    // `only_unsynced` false asks read_candidates to include attempts exported before but not
    // uploaded.
    auto candidates = detail::read_candidates(*conn, !only_unsynced);
    add_step_time(seams, &ExportStepTimes::read, read_started);
    if (!candidates) return std::unexpected(candidates.error());
    // Taken before the candidates are moved, only to choose the message; an absent or empty
    // selection means all candidates.
    const bool has_selection = selected && !selected->empty();
    auto picked = detail::select_candidates(std::move(*candidates), selected);
    if (picked.empty())
        return std::unexpected(std::string(
            has_selection ? "No eligible pending examination attempts to export. The selected attempt(s) have "
                            "already been synchronized online or exported to USB."
                          : "No completed examination attempts found matching export criteria (all attempts "
                            "are already synced or exported)."));
    // Has to run before `written` is built, because that step dereferences each attempt_uuid.
    if (auto r = detail::assign_missing_identifiers(*conn, picked, terminal.terminal_uuid); !r)
        return std::unexpected(r.error());
    std::vector<detail::WrittenAttempt> written;
    std::vector<ArchiveAttempt> chosen;
    written.reserve(picked.size());
    chosen.reserve(picked.size());
    // `written` keeps row id and identifier for the later marking; the answers text travels with
    // the attempt for write_archive to parse.
    for (auto& c : picked) {
        written.push_back({c.rowid, *c.attempt.attempt_uuid});
        chosen.push_back({std::move(c.attempt), {}, {}, std::move(c.answers_text)});
    }
    // Releases the moved-from candidates before the archive is built.
    picked.clear();

    // 7-10. Counts, time stamp, names.
    ArchiveCounts counts = count_attempts(chosen);
    // Taken from the database, so the date in the file name and the package row's time stamp
    // agree.
    std::string exported_at = db::now_timestamp(*conn);
    std::string label = label_part(terminal.terminal_label);
    std::string date = date_part(exported_at);

    // 11. Target folder. A relative folder would land wherever the program was started from.
    std::string_view trimmed = records::utf8::trim(target_directory);
    fs::path folder;
    // A blank or whitespace-only target falls back to the data directory's exports folder.
    if (trimmed.empty()) {
        folder = dir / "exports";
    } else {
        folder = fs::path(std::string(trimmed));
        if (!folder.is_absolute())
            return std::unexpected("Export directory must be an absolute path: " + std::string(trimmed));
    }
    {
        std::error_code ec;
        if (auto f = injected(fault, "folder"))
            return std::unexpected("Failed to create export directory " + folder.string() + ": " + *f);
        fs::create_directories(folder, ec);
        if (ec)
            return std::unexpected("Failed to create export directory " + folder.string() + ": " + ec.message());
    }

    // 8. Package identifier: a name already taken on the drive takes a new identifier, so an
    // archive never replaces another one.
    std::int64_t ns = seams.clock_ns ? seams.clock_ns() : system_ns();
    std::string package_uuid, filename;
    fs::path archive_path;
    // Each try raises ns by one, which changes the digest and so the 8 hex digits of the name,
    // taken from the identifier after "res-": "res-0123456789abcdef" gives "01234567". After 64
    // taken names the loop stops with the last name, and the no-replace rename refuses it instead
    // of overwriting.
    for (int tries = 0;; ++tries, ++ns) {
        package_uuid = package_identifier(terminal.terminal_uuid, chosen.size(), ns);
        filename = "TAVRIN_RESULT_" + label + "_" + date + "_" + package_uuid.substr(4, 8) + ".zip";
        archive_path = folder / filename;
        std::error_code ec;
        if (!fs::exists(archive_path, ec) || tries >= 64) break;
    }
    // The temporary file sits in the target folder itself, so the final rename stays within one
    // file system.
    const fs::path temp_path = folder / (filename + ".tmp");

    // 12-13. Content.
    read_started = StepClock::now();
    auto students = detail::read_students(*conn);
    add_step_time(seams, &ExportStepTimes::read, read_started);
    if (!students) return std::unexpected(students.error());
    // An attempt whose student is not in the table keeps an empty name and roll number.
    for (auto& item : chosen) {
        if (auto it = students->find(item.attempt.student_id); it != students->end()) {
            item.student_name = it->second.name;
            item.roll_number = it->second.roll_number;
        }
    }
    students->clear();

    ArchiveInputs inputs{terminal, school, deployment, package_uuid, exported_at, std::move(chosen)};
    // The wrapper lets write_archive fail its own named steps through the same fault callback.
    auto bytes = write_archive(std::move(inputs), crypto::signing_key(),
                               [&](std::string_view step) { return injected(fault, step); }, seams.times);
    if (!bytes) return std::unexpected(bytes.error());

    // 14-16. Temporary file, flushed. A temporary file left by an earlier failed run goes first.
    const auto flush_started = StepClock::now();
    remove_quietly(temp_path);
    auto temp_fail = [&](const std::string& cause) {
        remove_quietly(temp_path);
        return std::unexpected("Failed to create temporary output file " + temp_path.string() + ": " + cause);
    };
    if (auto f = injected(fault, "temp")) return temp_fail(*f);
    // A temporary file left half-written is removed by temp_fail before the error is returned.
    if (auto r = fsutil::write_new_file(temp_path, std::span<const char>(bytes->data(), bytes->size())); !r)
        return temp_fail(r.error());
    if (auto f = injected(fault, "fsync")) return temp_fail(*f);
    *bytes = std::string();

    // 17. Into place, then the folder flushed so that the name survives a power cut.
    auto rename_fail = [&](const std::string& cause) {
        remove_quietly(temp_path);
        return std::unexpected("Failed to rename temporary file to final zip " + archive_path.string() + ": " + cause);
    };
    if (auto f = injected(fault, "rename")) return rename_fail(*f);
    // Failures up to here leave no archive under the final name and nothing written to the
    // database.
    if (auto r = rename_no_replace(temp_path, archive_path); !r) return rename_fail(r.error());

    // From here on a failure leaves an archive that nothing records; it goes again, and its
    // attempts stay candidates for the next export.
    auto after_rename_fail = [&](std::string text) {
        remove_quietly(archive_path);
        return std::unexpected(std::move(text));
    };
    {
        auto f = injected(fault, "folder_sync");
        // An injected fault replaces the real folder flush, so both take the same cleanup path.
        auto r = f ? std::expected<void, std::string>(std::unexpected(*f)) : fsutil::sync_folder(folder);
        if (!r) return after_rename_fail("Failed to flush export directory " + folder.string() + ": " + r.error());
    }

    // 18. Size and digest as they are on disk.
    auto facts = [&]() -> std::expected<FileFacts, std::string> {
        if (auto f = injected(fault, "read_back")) return std::unexpected(*f);
        return read_back(archive_path);
    }();
    if (!facts) return after_rename_fail("Failed to read generated zip: " + facts.error());
    // The flush time spans the temporary write, rename, folder flush and read-back.
    add_step_time(seams, &ExportStepTimes::flush, flush_started);

    // 19-20. The package row and every mark, together or not at all.
    records::ResultPackageRecord row{0, package_uuid, terminal.terminal_uuid, filename, archive_path.string(),
                                     facts->size, facts->sha256, counts.attempts, counts.students,
                                     counts.exams, exported_at, {}};
    const auto mark_started = StepClock::now();
    // The raw fault is passed on so the package row, marking and commit steps can be failed by
    // name; the result is the number of attempts marked.
    auto marked = detail::record_and_mark(*conn, row, written, fault);
    add_step_time(seams, &ExportStepTimes::mark, mark_started);
    if (!marked) return after_rename_fail(marked.error());

    ResultPackageOutcome out;
    out.package_uuid = package_uuid;
    out.filename = filename;
    out.file_path = archive_path.string();
    out.file_size = facts->size;
    out.package_checksum = facts->sha256;
    // Reports the count the marking step returned, not the number of attempts put into the
    // archive.
    out.attempts_exported = *marked;
    out.students_count = counts.students;
    out.exams_count = counts.exams;
    out.exported_at = exported_at;
    out.message = "Successfully exported " + std::to_string(*marked) + " examination attempt(s) to " + filename;
    return out;
}

}  // namespace tavrin::results
