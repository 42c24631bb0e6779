#include "results/export_store.h"

#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <wctype.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "attempts/attempt_uuid.h"
#include "crypto/digest.h"
#include "db/terminal_store.h"
#include "deployment/history.h"
#include "fsutil/file_io.h"
#include "records/object_writer.h"
#include "records/utf8.h"

namespace tavrin::results {
namespace {

namespace fs = std::filesystem;
using Fault = std::function<std::optional<std::string>(std::string_view)>;

constexpr const char* kConnFail = "DATABASE ERROR: DB conn fail: {}";
constexpr const char* kExportedNote = "Exported to USB";

std::optional<std::string> injected(const Fault& fault, std::string_view step) {
    return fault ? fault(step) : std::nullopt;
}

std::string errno_text(int e) { return std::generic_category().message(e); }

using StepClock = std::chrono::steady_clock;
void add_step_time(const WriterSeams& seams, std::chrono::nanoseconds ExportStepTimes::*step,
                   StepClock::time_point since) {
    if (seams.times) seams.times->*step += StepClock::now() - since;
}

struct Candidate {
    std::int64_t rowid = 0;
    records::LocalAttempt attempt;  // answers not parsed yet: they are in answers_text
    std::string answers_text;
};


// One candidate row. The flags and integrity counters were read through COALESCE, so a NULL
// there is the default; identifiers, start time and answers must be there.
std::optional<Candidate> read_candidate(const db::Statement& st) {
    auto is_int = [&](int c) { return st.type(c) == SQLITE_INTEGER; };
    auto is_text = [&](int c) { return st.type(c) == SQLITE_TEXT; };
    auto opt_text = [&](int c) -> std::optional<std::string> {
        if (!is_text(c)) return std::nullopt;
        return std::string(st.text_view(c));
    };
    Candidate c;
    auto& a = c.attempt;
    if (!is_int(0) || !is_int(1) || !is_int(2) || !is_text(3) || !is_text(5)) return std::nullopt;
    for (int col : {6, 7, 8, 9, 10, 11})
        if (!is_int(col)) return std::nullopt;
    c.rowid = st.int64(0);
    a.student_id = st.int64(1);
    a.exam_id = st.int64(2);
    a.started_at = std::string(st.text_view(3));
    a.completed_at = opt_text(4);
    c.answers_text = std::string(st.text_view(5));
    a.is_synced = st.int64(6) == 1;
    a.is_exported = st.int64(7) == 1;
    a.tab_switch_count = st.int64(8);
    a.inactive_time = st.int64(9);
    a.attempted_navigation = st.int64(10) != 0;
    a.attempted_close = st.int64(11) != 0;
    a.cheat_status = opt_text(12);
    a.admin_notes = opt_text(13);
    a.attempt_uuid = opt_text(14);
    a.terminal_uuid = opt_text(15);
    a.deployment_uuid = opt_text(16);
    if (is_int(17)) a.deployment_version = st.int64(17);
    else if (!st.is_null(17)) return std::nullopt;
    if (is_int(18)) a.attempt_number = st.int64(18);
    else if (!st.is_null(18)) return std::nullopt;
    a.component_type = opt_text(19).value_or("mcq");
    return c;
}

std::expected<std::vector<Candidate>, std::string> read_candidates(db::Connection& conn,
                                                                   bool include_exported) {
    auto st = db::Statement::prepare(
        conn,
        "SELECT a.rowid, a.student_id, a.exam_id, a.started_at, a.completed_at, a.answers, "
        "COALESCE(a.is_synced, 0), COALESCE(a.is_exported, 0), COALESCE(a.tab_switch_count, 0), "
        "COALESCE(a.inactive_time, 0), COALESCE(a.attempted_navigation, 0), "
        "COALESCE(a.attempted_close, 0), a.cheat_status, a.admin_notes, a.attempt_uuid, "
        "a.terminal_uuid, a.deployment_uuid, a.deployment_version, a.attempt_number, "
        "a.component_type FROM exam_attempts a "
        "WHERE a.completed_at IS NOT NULL AND COALESCE(a.is_synced, 0) = 0 "
        "AND (?1 = 1 OR COALESCE(a.is_exported, 0) = 0) "
        // An upload run holds these right now; exporting them too would send them twice.
        "AND NOT EXISTS (SELECT 1 FROM cbt_sync_queue q "
        "WHERE q.attempt_uuid = a.attempt_uuid AND q.status = 'processing')");
    if (!st) return db::fail_with("DATABASE ERROR: prepare export attempts: {}", st.error());
    st->bind(1, include_exported);
    std::vector<Candidate> out;
    while (true) {
        auto row = st->step();
        // A list cut short would export part of the results and report success.
        if (!row) return db::fail_with("DATABASE ERROR: read export attempts: {}", row.error());
        if (!*row) break;
        if (auto c = read_candidate(*st)) out.push_back(std::move(*c));
    }
    return out;
}

ArchiveSchool read_school(db::Connection& conn) {
    ArchiveSchool school;
    auto st = db::Statement::prepare(conn, "SELECT id, name, username FROM school WHERE id IS NOT NULL LIMIT 1");
    if (!st) return school;
    auto row = st->step();
    if (!row || !*row) return school;
    if (st->type(0) != SQLITE_INTEGER || st->type(1) != SQLITE_TEXT || st->type(2) != SQLITE_TEXT)
        return school;
    return {st->int64(0), std::string(st->text_view(1)), std::string(st->text_view(2))};
}

struct StudentInfo {
    std::optional<std::string> name;
    std::optional<std::string> roll_number;
};

std::map<std::int64_t, StudentInfo> read_students(db::Connection& conn) {
    std::map<std::int64_t, StudentInfo> out;
    auto st = db::Statement::prepare(conn, "SELECT id, first_name, last_name, roll_number FROM students");
    if (!st) return out;
    while (true) {
        auto row = st->step();
        if (!row || !*row) break;
        if (st->type(0) != SQLITE_INTEGER) continue;
        auto text = [&](int c) -> std::optional<std::string> {
            if (st->type(c) != SQLITE_TEXT) return std::nullopt;
            return std::string(st->text_view(c));
        };
        auto first = text(1), last = text(2);
        StudentInfo info;
        if (first && last) info.name = *first + " " + *last;
        else if (first) info.name = first;
        else if (last) info.name = last;
        info.roll_number = text(3);
        out[st->int64(0)] = std::move(info);
    }
    return out;
}

// Rows exported without an identifier could never be marked, and would reach the server under
// a short form that a later upload would not match; each gets its full identifier first.
std::expected<void, std::string> assign_missing_identifiers(db::Connection& conn,
                                                            std::vector<Candidate>& candidates,
                                                            std::string_view terminal_uuid) {
    bool any = false;
    for (const auto& c : candidates) any = any || !c.attempt.attempt_uuid;
    if (!any) return {};
    auto tx = db::Transaction::begin(conn, db::TxMode::immediate);
    if (!tx) return db::fail_with("DATABASE ERROR: Failed to begin transaction: {}", tx.error());
    auto st = db::Statement::prepare(
        conn, "UPDATE exam_attempts SET attempt_uuid = ?1 WHERE rowid = ?2 AND attempt_uuid IS NULL");
    if (!st) return db::fail_with("DATABASE ERROR: Failed to store attempt identifier: {}", st.error());
    std::string prefix = attempts::terminal_prefix(terminal_uuid);
    std::vector<std::pair<Candidate*, std::string>> assigned;
    for (auto& c : candidates) {
        if (c.attempt.attempt_uuid) continue;
        const auto& a = c.attempt;
        std::string uuid = attempts::full_attempt_uuid(prefix, a.student_id, a.exam_id,
                                                       a.component_type.value_or("mcq"),
                                                       a.attempt_number.value_or(1), a.started_at);
        st->bind_all(uuid, c.rowid);
        if (auto r = st->run(); !r)
            return db::fail_with("DATABASE ERROR: Failed to store attempt identifier: {}", r.error());
        assigned.emplace_back(&c, std::move(uuid));
    }
    if (auto r = tx->commit(); !r)
        return db::fail_with("DATABASE ERROR: Failed to store attempt identifier: {}", r.error());
    for (auto& [c, uuid] : assigned) c->attempt.attempt_uuid = std::move(uuid);
    return {};
}

bool is_label_char(char32_t c) {
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) || c == '-' || c == '_';
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc && iswalnum_l(static_cast<wint_t>(c), loc);
}

std::string package_identifier(std::string_view terminal_uuid, std::size_t count, std::int64_t ns) {
    std::string seed = std::string(terminal_uuid) + "-" + std::to_string(count) + "-" + std::to_string(ns);
    auto hex = crypto::sha256_hex(seed);
    // SHA-256 failing means OpenSSL has no memory left; the identifier still has to be unique.
    return "res-" + (hex ? hex->substr(0, 16) : std::string(16, '0'));
}

std::string date_part(std::string_view exported_at) {
    std::string out;
    for (char ch : exported_at.substr(0, 10))
        if (ch != '-') out.push_back(ch);
    return out;
}

std::int64_t system_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Renames without ever replacing an existing archive.
std::expected<void, std::string> rename_no_replace(const fs::path& from, const fs::path& to) {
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

struct FileFacts {
    std::int64_t size = 0;
    std::string sha256;
};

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

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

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

std::expected<std::vector<records::LocalAttempt>, std::string> get_export_attempts(
    const fs::path& dir, bool include_exported) {
    auto conn = db::open_db_or(dir, kConnFail);
    if (!conn) return std::unexpected(conn.error());
    auto rows = read_candidates(*conn, include_exported);
    if (!rows) return std::unexpected(rows.error());
    std::vector<records::LocalAttempt> out;
    out.reserve(rows->size());
    for (auto& c : *rows) {
        c.attempt.answers = answers_value(std::move(c.answers_text));
        out.push_back(std::move(c.attempt));
    }
    return out;
}

std::expected<void, std::string> record_result_package(db::Connection& conn,
                                                       const records::ResultPackageRecord& row) {
    auto st = db::Statement::prepare(
        conn,
        "INSERT INTO cbt_result_packages (package_uuid, terminal_uuid, filename, file_path, file_size, "
        "package_checksum, attempts_count, students_count, exams_count, exported_at, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!st) return db::fail_with("DATABASE ERROR: Failed to record result package: {}", st.error());
    st->bind_all(row.package_uuid, row.terminal_uuid, row.filename, row.file_path, row.file_size,
                 row.package_checksum, row.attempts_count, row.students_count, row.exams_count,
                 row.exported_at, db::now_timestamp(conn));
    if (auto r = st->run(); !r)
        return db::fail_with("DATABASE ERROR: Failed to record result package: {}", r.error());
    return {};
}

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
    if (!identity) return std::unexpected(identity.error());
    if (!*identity)
        return std::unexpected(
            std::string("Cannot export results: Terminal identity not registered. Please register terminal first."));
    ArchiveTerminal terminal{(*identity)->terminal_uuid, (*identity)->terminal_label,
                             (*identity)->terminal_location};

    // 2-4. Main connection, school, deployment.
    auto conn = db::open_db_or(dir, "DB connection error: {}");
    if (!conn) return std::unexpected(conn.error());
    ArchiveSchool school = read_school(*conn);
    // No current deployment, or one that cannot be read: the attempts' own data, else null.
    ArchiveDeployment deployment;
    if (auto current = deployment::get_current_deployment(dir); current && *current) {
        deployment.deployment_uuid = (*current)->deployment_uuid;
        deployment.deployment_version = (*current)->deployment_version;
    }

    // 5. Candidates, each with its full identifier.
    auto read_started = StepClock::now();
    auto candidates = read_candidates(*conn, !only_unsynced);
    add_step_time(seams, &ExportStepTimes::read, read_started);
    if (!candidates) return std::unexpected(candidates.error());
    std::set<const Candidate*> had_no_identifier;
    for (const auto& c : *candidates)
        if (!c.attempt.attempt_uuid) had_no_identifier.insert(&c);
    if (auto r = assign_missing_identifiers(*conn, *candidates, terminal.terminal_uuid); !r)
        return std::unexpected(r.error());

    // 6. Selection.
    std::vector<ArchiveAttempt> chosen;
    const bool has_selection = selected && !selected->empty();
    if (has_selection) {
        std::set<std::string, std::less<>> wanted(selected->begin(), selected->end());
        for (auto& c : *candidates) {
            const auto& a = c.attempt;
            // The export list names a row without identifier by its short form; such a row
            // has just been given its full one, and the short form still picks it.
            bool match = wanted.contains(*a.attempt_uuid) ||
                         (had_no_identifier.contains(&c) &&
                          wanted.contains(attempts::listing_attempt_uuid(a.student_id, a.exam_id)));
            if (match) chosen.push_back({std::move(c.attempt), {}, {}, std::move(c.answers_text)});
        }
        if (chosen.empty())
            return std::unexpected(std::string(
                "No eligible pending examination attempts to export. The selected attempt(s) have "
                "already been synchronized online or exported to USB."));
    } else {
        for (auto& c : *candidates) chosen.push_back({std::move(c.attempt), {}, {}, std::move(c.answers_text)});
        if (chosen.empty())
            return std::unexpected(std::string(
                "No completed examination attempts found matching export criteria (all attempts "
                "are already synced or exported)."));
    }
    candidates->clear();
    had_no_identifier.clear();

    // 7-10. Counts, time stamp, names.
    ArchiveCounts counts = count_attempts(chosen);
    std::string exported_at = db::now_timestamp(*conn);
    std::string label = label_part(terminal.terminal_label);
    std::string date = date_part(exported_at);

    // 11. Target folder. A relative folder would land wherever the program was started from.
    std::string_view trimmed = records::utf8::trim(target_directory);
    fs::path folder;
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
    for (int tries = 0;; ++tries, ++ns) {
        package_uuid = package_identifier(terminal.terminal_uuid, chosen.size(), ns);
        filename = "TAVRIN_RESULT_" + label + "_" + date + "_" + package_uuid.substr(4, 8) + ".zip";
        archive_path = folder / filename;
        std::error_code ec;
        if (!fs::exists(archive_path, ec) || tries >= 64) break;
    }
    const fs::path temp_path = folder / (filename + ".tmp");

    // 12-13. Content.
    read_started = StepClock::now();
    auto students = read_students(*conn);
    add_step_time(seams, &ExportStepTimes::read, read_started);
    for (auto& item : chosen) {
        if (auto it = students.find(item.attempt.student_id); it != students.end()) {
            item.student_name = it->second.name;
            item.roll_number = it->second.roll_number;
        }
    }
    students.clear();
    std::vector<std::string> uuids;
    uuids.reserve(chosen.size());
    for (const auto& item : chosen) uuids.push_back(*item.attempt.attempt_uuid);

    ArchiveInputs inputs{terminal, school, deployment, package_uuid, exported_at, std::move(chosen)};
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
    if (auto r = rename_no_replace(temp_path, archive_path); !r) return rename_fail(r.error());

    // From here on a failure leaves an archive that nothing records; it goes again, and its
    // attempts stay candidates for the next export.
    auto after_rename_fail = [&](std::string text) {
        remove_quietly(archive_path);
        return std::unexpected(std::move(text));
    };
    {
        auto f = injected(fault, "folder_sync");
        auto r = f ? std::expected<void, std::string>(std::unexpected(*f)) : fsutil::sync_folder(folder);
        if (!r) return after_rename_fail("Failed to flush export directory " + folder.string() + ": " + r.error());
    }

    // 18. Size and digest as they are on disk.
    auto facts = [&]() -> std::expected<FileFacts, std::string> {
        if (auto f = injected(fault, "read_back")) return std::unexpected(*f);
        return read_back(archive_path);
    }();
    if (!facts) return after_rename_fail("Failed to read generated zip: " + facts.error());
    add_step_time(seams, &ExportStepTimes::flush, flush_started);

    // 19-20. The package row and every mark, together or not at all.
    std::int64_t marked = 0;
    {
        auto tx = db::Transaction::begin(*conn, db::TxMode::immediate);
        if (!tx) return after_rename_fail(db::word("DATABASE ERROR: Failed to begin transaction: {}", tx.error()));
        records::ResultPackageRecord row{0, package_uuid, terminal.terminal_uuid, filename, archive_path.string(),
                                         facts->size, facts->sha256, counts.attempts, counts.students,
                                         counts.exams, exported_at, {}};
        auto recorded = [&]() -> std::expected<void, std::string> {
            if (auto f = injected(fault, "package_row"))
                return db::fail_with("DATABASE ERROR: Failed to record result package: {}", *f);
            return record_result_package(*conn, row);
        }();
        if (!recorded) return after_rename_fail(recorded.error());

        auto mark = db::Statement::prepare(
            *conn, "UPDATE exam_attempts SET is_exported = 1 WHERE attempt_uuid = ?1 AND COALESCE(is_synced, 0) = 0");
        auto item = db::Statement::prepare(
            *conn, "UPDATE cbt_sync_queue SET status = 'exported', last_error = ?2 WHERE attempt_uuid = ?1");
        if (!mark) return after_rename_fail(db::word("DATABASE ERROR: Failed to mark attempt exported: {}", mark.error()));
        if (!item) return after_rename_fail(db::word("DATABASE ERROR: Failed to mark attempt exported: {}", item.error()));
        std::set<std::string_view> seen;
        for (const auto& uuid : uuids) {
            if (auto f = injected(fault, "mark"))
                return after_rename_fail(db::word("DATABASE ERROR: Failed to mark attempt exported: {}", *f));
            mark->bind_all(uuid);
            if (auto r = mark->run(); !r)
                return after_rename_fail(db::word("DATABASE ERROR: Failed to mark attempt exported: {}", r.error()));
            if (conn->changes() > 0 && seen.insert(uuid).second) ++marked;
            item->bind_all(uuid, kExportedNote);
            if (auto r = item->run(); !r)
                return after_rename_fail(db::word("DATABASE ERROR: Failed to mark attempt exported: {}", r.error()));
        }
        auto committed = [&]() -> std::expected<void, std::string> {
            if (auto f = injected(fault, "commit")) return std::unexpected(*f);
            return tx->commit();
        }();
        if (!committed)
            return after_rename_fail(db::word("DATABASE ERROR: Transaction commit failed: {}", committed.error()));
    }

    ResultPackageOutcome out;
    out.package_uuid = package_uuid;
    out.filename = filename;
    out.file_path = archive_path.string();
    out.file_size = facts->size;
    out.package_checksum = facts->sha256;
    out.attempts_exported = marked;
    out.students_count = counts.students;
    out.exams_count = counts.exams;
    out.exported_at = exported_at;
    out.message = "Successfully exported " + std::to_string(marked) + " examination attempt(s) to " + filename;
    return out;
}

}  // namespace tavrin::results
