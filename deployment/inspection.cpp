/*
 * Compares a deployment package that has already been read against this terminal's database and
 * decides whether it may be installed. inspect_package first runs the gate checks in order (format
 * version, active exam, current deployment, school), then sets the version verdict, then counts
 * how the package's students, classes, subjects, exams, questions and photos differ from the local
 * rows. Local rows are loaded into id-keyed maps by local_map and compared against the payload,
 * using signature strings for students and exams and names for classes and subjects. Nothing is
 * written to the database; write_deployment_inspection turns the result into one object.
 */
#include "deployment/inspection.h"

#include <unordered_map>
#include <unordered_set>

#include "crypto/digest.h"
#include "db/columns.h"
#include "db/connection.h"
#include "records/object_writer.h"

namespace tavrin::deployment {
namespace {

namespace col = db::col;
using records::LocalStudent;

// Renders an optional text so that absent and present values can never collide. An absent value
// becomes None. A present one becomes Some("…"), with quote and backslash escaped and control
// bytes written as \xNN; for example a line feed becomes \x0a, so "a\nb" is rendered as
// Some("a\x0ab").
void append_optional(std::string& out, const std::optional<std::string_view>& v) {
    if (!v) {
        out += "None";
        return;
    }
    out += "Some(\"";
    for (char c : *v) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    out += "\")";
}

// Views of one student's compared fields. They must not outlive the strings they point into.
struct StudentFields {
    std::int64_t id;
    std::string_view first_name;
    std::optional<std::string_view> middle_name;
    std::string_view last_name, roll_number;
    std::optional<std::string_view> email, phone;
    std::string_view gender;
    std::int64_t class_id;
    std::string_view password;
    std::optional<std::string_view> image;
};

// Borrows an optional string as an optional view. The view is valid only while `s` lives.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

// Joins the student's fields with ':' and hashes the result. Because optional fields are rendered
// with None/Some, an absent email and an empty email give different signatures. If hashing fails,
// the raw joined string is returned instead; local and package signatures still match as long as
// both sides take the same path.
std::string student_signature(const StudentFields& f) {
    std::string s = std::to_string(f.id);
    s += ':';
    s += f.first_name;
    s += ':';
    append_optional(s, f.middle_name);
    s += ':';
    s += f.last_name;
    s += ':';
    s += f.roll_number;
    s += ':';
    append_optional(s, f.email);
    s += ':';
    append_optional(s, f.phone);
    s += ':';
    s += f.gender;
    s += ':';
    s += std::to_string(f.class_id);
    s += ':';
    s += f.password;
    s += ':';
    append_optional(s, f.image);
    auto h = crypto::sha256_hex(s);
    return h ? *h : s;
}

// Joins title, duration and status with ':'; for example "Maths", 60, "published" gives
// "Maths:60:published". The string is compared as it is and never hashed.
std::string exam_signature(std::string_view title, std::int64_t duration, std::string_view status) {
    std::string s(title);
    s += ':';
    s += std::to_string(duration);
    s += ':';
    s += status;
    return s;
}

// Local rows, id -> the value that `read` makes of the rest of the row. A row that cannot be
// read counts as not there; a query that fails, also midway, fails the inspection, since its
// counts would be wrong.
template <class Read>
std::expected<std::unordered_map<std::int64_t, std::string>, std::string> local_map(db::Connection& conn,
                                                                                    const char* sql,
                                                                                    std::string_view what,
                                                                                    Read read) {
    // One id together with the value that `read` produced for the rest of its row.
    struct Entry {
        std::int64_t id = 0;
        std::string value;
    };
    // The same message serves for both a prepare failure and a step failure, for example "Failed
    // to read the local students: …".
    const std::string fail = "Failed to read the local " + std::string(what) + ": {}";
    auto rows = col::rows<Entry>(conn, sql, fail, fail, [&](const db::Statement& st, Entry& e) {
        return col::into(col::integer(st, 0), e.id) && read(st, e.value);
    });
    if (!rows) return std::unexpected(rows.error());
    std::unordered_map<std::int64_t, std::string> out;
    // emplace keeps the first row for an id, so a later duplicate id is ignored.
    for (auto& e : *rows) out.emplace(e.id, std::move(e.value));
    return out;
}

// Used when only the presence of an id matters; the stored value stays empty.
bool no_value(const db::Statement&, std::string&) { return true; }

// Reads columns in the same order as the SELECT in count_changes and builds the same signature
// that the package side builds. Any column of the wrong type makes the row count as absent
// locally.
bool student_row(const db::Statement& st, std::string& signature) {
    std::int64_t id = 0, class_id = 0;
    std::string first, last, roll, gender, password;
    std::optional<std::string> middle, email, phone, image;
    if (!(col::into(col::integer(st, 0), id) && col::into(col::text(st, 1), first) &&
          col::into(col::opt_text(st, 2), middle) && col::into(col::text(st, 3), last) &&
          col::into(col::text(st, 4), roll) && col::into(col::opt_text(st, 5), email) &&
          col::into(col::opt_text(st, 6), phone) && col::into(col::text(st, 7), gender) &&
          col::into(col::integer(st, 8), class_id) && col::into(col::text(st, 9), password) &&
          col::into(col::opt_text(st, 10), image)))
        return false;
    signature = student_signature(
        {id, first, view(middle), last, roll, view(email), view(phone), gender, class_id, password, view(image)});
    return true;
}

// Column 1 is the name; column 0 has already been read into the entry's id by local_map.
bool name_row(const db::Statement& st, std::string& name) { return col::into(col::text(st, 1), name); }

// Reads title, duration and status from columns 1..3 and rebuilds the exam signature, so a local
// exam matches only when all three are equal.
bool exam_row(const db::Statement& st, std::string& signature) {
    std::string title, status;
    std::int64_t duration = 0;
    if (!(col::into(col::text(st, 1), title) && col::into(col::integer(st, 2), duration) &&
          col::into(col::text(st, 3), status)))
        return false;
    signature = exam_signature(title, duration, status);
    return true;
}

// Fills the difference counts in `r`, comparing each package item against the local row with the
// same id. An unmatched id counts as new, and a differing signature or name counts as changed.
// Only students also get an unchanged count and a count of local rows missing from the package.
// Any local query failure fails the whole count.
std::expected<void, std::string> count_changes(db::Connection& conn, const records::SyncPayload& p,
                                               DeploymentInspection& r) {
    auto students = local_map(conn,
        "SELECT id, first_name, middle_name, last_name, roll_number, email, phone, gender, class_id, password, "
        "image FROM students",
        "students", student_row);
    if (!students) return std::unexpected(students.error());
    std::unordered_set<std::int64_t> package_ids;
    for (const LocalStudent& s : p.students) {
        package_ids.insert(s.id);
        const std::string sig = student_signature({s.id, s.first_name, view(s.middle_name), s.last_name, s.roll_number,
                                                   view(s.email), view(s.phone), s.gender, s.class_id, s.password,
                                                   view(s.image)});
        auto it = students->find(s.id);
        if (it == students->end()) ++r.students_new;
        else if (it->second != sig) ++r.students_changed;
        else ++r.students_unchanged;
    }
    // A local student whose id does not appear in the package is counted as deactivated.
    for (const auto& [id, sig] : *students)
        if (!package_ids.contains(id)) ++r.students_deactivated;

    // Classes and subjects are compared by name alone. Equal names are not counted anywhere, since
    // these types have no unchanged count.
    auto count_named = [&](const char* sql, std::string_view what, const auto& list, std::int64_t& added,
                           std::int64_t& changed) -> std::expected<void, std::string> {
        auto local = local_map(conn, sql, what, name_row);
        if (!local) return std::unexpected(local.error());
        for (const auto& e : list) {
            auto it = local->find(e.id);
            if (it == local->end()) ++added;
            else if (it->second != e.name) ++changed;
        }
        return {};
    };
    // A failed class query returns at once, before subjects are read.
    if (auto c = count_named("SELECT id, name FROM classes", "classes", p.classes, r.classes_new, r.classes_changed); !c)
        return c;
    if (auto c = count_named("SELECT id, name FROM subjects", "subjects", p.subjects, r.subjects_new, r.subjects_changed);
        !c)
        return c;

    auto exams = local_map(conn, "SELECT id, title, duration, status FROM exams", "exams", exam_row);
    if (!exams) return std::unexpected(exams.error());
    // An exam is changed when its title, duration or status differs; for example a duration going
    // from 60 to 90 counts it once.
    for (const auto& e : p.exams) {
        auto it = exams->find(e.id);
        if (it == exams->end()) ++r.exams_new;
        else if (it->second != exam_signature(e.title, e.duration, e.status)) ++r.exams_changed;
    }

    auto mcq = local_map(conn, "SELECT id FROM mcq_questions", "MCQ questions", no_value);
    if (!mcq) return std::unexpected(mcq.error());
    // Questions are matched by id only. Every package question whose id already exists locally
    // counts as changed, even when its content is identical.
    for (const auto& q : p.mcq_questions) (mcq->contains(q.id) ? r.questions_changed : r.questions_new)++;
    auto essay = local_map(conn, "SELECT id FROM essay_questions", "essay questions", no_value);
    if (!essay) return std::unexpected(essay.error());
    // MCQ and essay questions add to the same two counters.
    for (const auto& q : p.essay_questions) (essay->contains(q.id) ? r.questions_changed : r.questions_new)++;

    // Every student or staff member with an image counts as a new asset. assets_changed is not set
    // here and stays at zero.
    for (const auto& s : p.students) r.assets_new += s.image ? 1 : 0;
    for (const auto& s : p.staff) r.assets_new += s.image ? 1 : 0;
    return {};
}

// The active deployment's version and its stored checksum, which may be NULL.
struct CurrentDeployment {
    std::int64_t version;
    std::optional<std::string> checksum;
};

// These reads decide whether an installation may go ahead, so a query that cannot run
// refuses the inspection instead of reading as "nothing there".
std::expected<bool, std::string> active_exam(db::Connection& conn) {
    // An attempt that has started but not completed counts as an exam in progress.
    auto n = db::query_int64(conn, "SELECT COUNT(*) FROM exam_attempts WHERE completed_at IS NULL AND started_at IS NOT NULL");
    if (!n) return db::fail_with("Failed to check for an active examination: {}", n.error());
    return *n > 0;
}

std::expected<std::optional<CurrentDeployment>, std::string> current_deployment(db::Connection& conn) {
    auto st = db::Statement::prepare(conn,
        "SELECT deployment_version, package_checksum FROM cbt_deployments WHERE status = 'active' "
        "ORDER BY deployment_version DESC LIMIT 1");
    if (!st) return db::fail_with("Failed to read the current deployment: {}", st.error());
    auto row = st->step();
    if (!row) return db::fail_with("Failed to read the current deployment: {}", row.error());
    if (!*row) return std::nullopt;
    // Only the highest-version active row is considered.
    return CurrentDeployment{st->int64(0), st->text(1)};
}

std::expected<std::optional<std::int64_t>, std::string> local_school_id(db::Connection& conn) {
    auto st = db::Statement::prepare(conn, "SELECT id FROM school LIMIT 1");
    if (!st) return db::fail_with("Failed to read the installed school: {}", st.error());
    auto row = st->step();
    if (!row) return db::fail_with("Failed to read the installed school: {}", row.error());
    // A missing row, or an id that is not an integer, reads as no installed school.
    if (!*row || st->type(0) != SQLITE_INTEGER) return std::nullopt;
    return st->int64(0);
}

}  // namespace

// Gate checks that return early leave is_valid and can_install false and every count zero. Once
// past them, is_valid stays true and only can_install may be withdrawn. A database error in any
// check, or in the change count, fails the whole inspection instead of returning a verdict.
std::expected<DeploymentInspection, std::string> inspect_package(const std::filesystem::path& dir,
                                                                 const DeploymentPackage& pkg) {
    auto conn = db::open_db_or(dir, "Database connection error: {}");
    if (!conn) return std::unexpected(conn.error());
    DeploymentInspection r;
    r.manifest = pkg.manifest;
    r.package_checksum = pkg.package_checksum;
    const DeploymentManifest& m = pkg.manifest;

    // A package newer than kSupportedFormatVersion is refused before the database is read;
    // new_version is then left at zero.
    if (m.format_version > kSupportedFormatVersion) {
        r.rejection_reason = db::word(
            "This deployment package requires format version {}, but this CBT client supports up to version {}. "
            "Please update the CBT Client.",
            {std::to_string(m.format_version), std::to_string(kSupportedFormatVersion)});
        return r;
    }
    r.new_version = m.deployment_version;

    auto active = active_exam(*conn);
    if (!active) return std::unexpected(active.error());
    r.active_exam_running = *active;
    auto current = current_deployment(*conn);
    if (!current) return std::unexpected(current.error());
    if (*current) r.current_version = (*current)->version;
    auto school = local_school_id(*conn);
    if (!school) return std::unexpected(school.error());
    // A first install means there is neither an active deployment nor a school row; either one
    // alone makes it not the first.
    r.is_first_install = !*current && !*school;

    // A terminal with no school row accepts any school_id. Once a school exists, a different id
    // refuses the package.
    if (*school && **school != m.school_id) {
        std::string local_name = "School ID " + std::to_string(**school);
        // The school's name is shown only when it reads as text; otherwise the "School ID n"
        // fallback is kept, and a failing query here does not fail the inspection.
        if (auto st = db::Statement::prepare(*conn, "SELECT name FROM school LIMIT 1")) {
            if (auto row = st->step(); row && *row && st->type(0) == SQLITE_TEXT) local_name = st->text_or_empty(0);
        }
        r.rejection_reason = db::word(
            "School mismatch: This terminal is registered to '{}' (ID: {}), but the deployment package belongs to "
            "'{}' (ID: {}). Cross-school imports are prohibited.",
            {local_name, std::to_string(**school), m.school_name.value_or("Unknown"), std::to_string(m.school_id)});
        return r;
    }

    r.is_valid = true;
    r.can_install = true;
    if (*current) {
        const std::int64_t now = (*current)->version;
        // For example current v5 and package v4: can_install is withdrawn, while is_valid stays
        // true so the counts are still shown.
        if (m.deployment_version < now) {
            r.rejection_reason = db::word(
                "An older deployment version (v{}) was provided. Current version is v{}. Automatic downgrade is "
                "rejected to protect examination integrity.",
                {std::to_string(m.deployment_version), std::to_string(now)});
            r.can_install = false;
        } else if (m.deployment_version == now) {
            r.is_same_version = true;
            // With the same version but no stored checksum, no warning or rejection is set and the
            // installation may proceed.
            if ((*current)->checksum) {
                const std::string v = std::to_string(now);
                if (*(*current)->checksum == pkg.package_checksum) {
                    r.warning_message = db::word(
                        "Deployment Version {} is already installed with identical checksum. Re-installing is safe "
                        "and idempotent.", {v});
                } else {
                    r.rejection_reason = db::word(
                        "Version Conflict: Deployment Version {} already exists locally, but the package "
                        "contents/checksum differ. Overwriting same-version package is rejected.", {v});
                    r.can_install = false;
                }
            }
        }
    }
    // This check comes after the version checks, so an exam in progress replaces any earlier
    // rejection text.
    if (r.active_exam_running) {
        r.rejection_reason =
            "A deployment update cannot be installed while a candidate examination is actively in progress. Please "
            "wait for the exam to complete or be submitted.";
        r.can_install = false;
    }
    // If this count fails, attempts_preserved stays at zero and the inspection carries on.
    if (auto n = db::query_int64(*conn, "SELECT COUNT(*) FROM exam_attempts")) r.attempts_preserved = *n;
    // The changes are counted even when can_install is false, so a refused package still shows its
    // differences.
    if (auto c = count_changes(*conn, pkg.payload, r); !c) return std::unexpected(c.error());
    return r;
}

std::expected<DeploymentInspection, std::string> inspect_deployment_package(const std::filesystem::path& dir,
                                                                            std::span<const std::uint8_t> bytes,
                                                                            const std::optional<std::string>& password) {
    // Reading the package (decryption and hashing) happens before the database is opened.
    auto pkg = read_deployment_package(dir, bytes, password);
    if (!pkg) return std::unexpected(pkg.error());
    return inspect_package(dir, *pkg);
}

std::string write_deployment_inspection(const DeploymentInspection& i) {
    std::string out;
    {
        // The writer lives only inside this block, so it has finished with `out` before `out` is
        // returned.
        records::detail::ObjectWriter w(out);
        w.boolean("is_valid", i.is_valid);
        w.boolean("can_install", i.can_install);
        w.opt_str("rejection_reason", i.rejection_reason);
        w.opt_str("warning_message", i.warning_message);
        // The manifest is nested under the "manifest" key.
        write_deployment_manifest(w.key("manifest"), i.manifest);
        w.opt_i64("current_version", i.current_version);
        w.i64("new_version", i.new_version);
        w.boolean("is_same_version", i.is_same_version);
        w.boolean("is_first_install", i.is_first_install);
        w.str("package_checksum", i.package_checksum);
        w.i64("students_new", i.students_new);
        w.i64("students_changed", i.students_changed);
        w.i64("students_unchanged", i.students_unchanged);
        w.i64("students_deactivated", i.students_deactivated);
        w.i64("classes_new", i.classes_new);
        w.i64("classes_changed", i.classes_changed);
        w.i64("subjects_new", i.subjects_new);
        w.i64("subjects_changed", i.subjects_changed);
        w.i64("exams_new", i.exams_new);
        w.i64("exams_changed", i.exams_changed);
        w.i64("questions_new", i.questions_new);
        w.i64("questions_changed", i.questions_changed);
        w.i64("assets_new", i.assets_new);
        w.i64("assets_changed", i.assets_changed);
        w.i64("attempts_preserved", i.attempts_preserved);
        w.boolean("active_exam_running", i.active_exam_running);
    }
    return out;
}

}  // namespace tavrin::deployment
