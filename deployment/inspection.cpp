#include "deployment/inspection.h"

#include <unordered_map>
#include <unordered_set>

#include "crypto/digest.h"
#include "db/connection.h"
#include "records/object_writer.h"

namespace tavrin::deployment {
namespace {

using records::LocalStudent;

std::string with(std::string_view pattern, std::initializer_list<std::string_view> parts) {
    std::string out;
    auto it = parts.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != parts.end()) {
            out += *it++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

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

std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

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

std::string exam_signature(std::string_view title, std::int64_t duration, std::string_view status) {
    std::string s(title);
    s += ':';
    s += std::to_string(duration);
    s += ':';
    s += status;
    return s;
}

// Local rows, id -> value; a query that fails leaves the map empty.
template <class Read>
std::unordered_map<std::int64_t, std::string> local_map(db::Connection& conn, const char* sql, Read read) {
    std::unordered_map<std::int64_t, std::string> out;
    auto st = db::Statement::prepare(conn, sql);
    if (!st) return out;
    while (true) {
        auto row = st->step();
        if (!row || !*row) break;
        if (st->type(0) != SQLITE_INTEGER) continue;
        if (auto v = read(*st)) out.emplace(st->int64(0), std::move(*v));
    }
    return out;
}

std::unordered_set<std::int64_t> local_ids(db::Connection& conn, const char* sql) {
    std::unordered_set<std::int64_t> out;
    auto st = db::Statement::prepare(conn, sql);
    if (!st) return out;
    while (true) {
        auto row = st->step();
        if (!row || !*row) break;
        if (st->type(0) == SQLITE_INTEGER) out.insert(st->int64(0));
    }
    return out;
}

std::optional<std::string_view> opt_text(const db::Statement& st, int col, bool& ok) {
    const int t = st.type(col);
    if (t == SQLITE_NULL) return std::nullopt;
    if (t != SQLITE_TEXT) ok = false;
    return st.text_view(col);
}
std::string_view req_text(const db::Statement& st, int col, bool& ok) {
    if (st.type(col) != SQLITE_TEXT) ok = false;
    return ok ? st.text_view(col) : std::string_view{};
}

void count_changes(db::Connection& conn, const records::SyncPayload& p, DeploymentInspection& r) {
    auto students = local_map(conn,
        "SELECT id, first_name, middle_name, last_name, roll_number, email, phone, gender, class_id, password, "
        "image FROM students",
        [](const db::Statement& st) -> std::optional<std::string> {
            bool ok = st.type(8) == SQLITE_INTEGER;
            StudentFields f{};
            f.id = st.int64(0);
            // text_view is only valid until the next column call of another type, so each
            // field is copied into the signature text in one pass below.
            std::string first(req_text(st, 1, ok));
            auto mid = opt_text(st, 2, ok);
            std::optional<std::string> middle = mid ? std::optional<std::string>(std::string(*mid)) : std::nullopt;
            std::string last(req_text(st, 3, ok));
            std::string roll(req_text(st, 4, ok));
            auto em = opt_text(st, 5, ok);
            std::optional<std::string> email = em ? std::optional<std::string>(std::string(*em)) : std::nullopt;
            auto ph = opt_text(st, 6, ok);
            std::optional<std::string> phone = ph ? std::optional<std::string>(std::string(*ph)) : std::nullopt;
            std::string gender(req_text(st, 7, ok));
            std::string password(req_text(st, 9, ok));
            auto im = opt_text(st, 10, ok);
            std::optional<std::string> image = im ? std::optional<std::string>(std::string(*im)) : std::nullopt;
            if (!ok) return std::nullopt;
            f.first_name = first;
            f.middle_name = view(middle);
            f.last_name = last;
            f.roll_number = roll;
            f.email = view(email);
            f.phone = view(phone);
            f.gender = gender;
            f.class_id = st.int64(8);
            f.password = password;
            f.image = view(image);
            return student_signature(f);
        });
    std::unordered_set<std::int64_t> package_ids;
    for (const LocalStudent& s : p.students) {
        package_ids.insert(s.id);
        const std::string sig = student_signature({s.id, s.first_name, view(s.middle_name), s.last_name, s.roll_number,
                                                   view(s.email), view(s.phone), s.gender, s.class_id, s.password,
                                                   view(s.image)});
        auto it = students.find(s.id);
        if (it == students.end()) ++r.students_new;
        else if (it->second != sig) ++r.students_changed;
        else ++r.students_unchanged;
    }
    for (const auto& [id, sig] : students)
        if (!package_ids.contains(id)) ++r.students_deactivated;

    auto named = [](const db::Statement& st) -> std::optional<std::string> {
        if (st.type(1) != SQLITE_TEXT) return std::nullopt;
        return std::string(st.text_view(1));
    };
    auto count_named = [&](const char* sql, const auto& list, std::int64_t& added, std::int64_t& changed) {
        auto local = local_map(conn, sql, named);
        for (const auto& e : list) {
            auto it = local.find(e.id);
            if (it == local.end()) ++added;
            else if (it->second != e.name) ++changed;
        }
    };
    count_named("SELECT id, name FROM classes", p.classes, r.classes_new, r.classes_changed);
    count_named("SELECT id, name FROM subjects", p.subjects, r.subjects_new, r.subjects_changed);

    auto exams = local_map(conn, "SELECT id, title, duration, status FROM exams",
                           [](const db::Statement& st) -> std::optional<std::string> {
                               if (st.type(1) != SQLITE_TEXT || st.type(2) != SQLITE_INTEGER || st.type(3) != SQLITE_TEXT)
                                   return std::nullopt;
                               std::string title(st.text_view(1));
                               const std::int64_t duration = st.int64(2);
                               return exam_signature(title, duration, st.text_view(3));
                           });
    for (const auto& e : p.exams) {
        auto it = exams.find(e.id);
        if (it == exams.end()) ++r.exams_new;
        else if (it->second != exam_signature(e.title, e.duration, e.status)) ++r.exams_changed;
    }

    auto mcq = local_ids(conn, "SELECT id FROM mcq_questions");
    for (const auto& q : p.mcq_questions) (mcq.contains(q.id) ? r.questions_changed : r.questions_new)++;
    auto essay = local_ids(conn, "SELECT id FROM essay_questions");
    for (const auto& q : p.essay_questions) (essay.contains(q.id) ? r.questions_changed : r.questions_new)++;

    for (const auto& s : p.students) r.assets_new += s.image ? 1 : 0;
    for (const auto& s : p.staff) r.assets_new += s.image ? 1 : 0;
}

struct CurrentDeployment {
    std::int64_t version;
    std::optional<std::string> checksum;
};

// These reads decide whether an installation may go ahead, so a query that cannot run
// refuses the inspection instead of reading as "nothing there".
std::expected<bool, std::string> active_exam(db::Connection& conn) {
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
    return CurrentDeployment{st->int64(0), st->text(1)};
}

std::expected<std::optional<std::int64_t>, std::string> local_school_id(db::Connection& conn) {
    auto st = db::Statement::prepare(conn, "SELECT id FROM school LIMIT 1");
    if (!st) return db::fail_with("Failed to read the installed school: {}", st.error());
    auto row = st->step();
    if (!row) return db::fail_with("Failed to read the installed school: {}", row.error());
    if (!*row || st->type(0) != SQLITE_INTEGER) return std::nullopt;
    return st->int64(0);
}

}  // namespace

std::expected<DeploymentInspection, std::string> inspect_package(const std::filesystem::path& dir,
                                                                 const DeploymentPackage& pkg) {
    auto conn = db::open_db_or(dir, "Database connection error: {}");
    if (!conn) return std::unexpected(conn.error());
    DeploymentInspection r;
    r.manifest = pkg.manifest;
    r.package_checksum = pkg.package_checksum;
    const DeploymentManifest& m = pkg.manifest;

    if (m.format_version > kSupportedFormatVersion) {
        r.rejection_reason = with(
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
    r.is_first_install = !*current && !*school;

    if (*school && **school != m.school_id) {
        std::string local_name = "School ID " + std::to_string(**school);
        if (auto st = db::Statement::prepare(*conn, "SELECT name FROM school LIMIT 1")) {
            if (auto row = st->step(); row && *row && st->type(0) == SQLITE_TEXT) local_name = st->text_or_empty(0);
        }
        r.rejection_reason = with(
            "School mismatch: This terminal is registered to '{}' (ID: {}), but the deployment package belongs to "
            "'{}' (ID: {}). Cross-school imports are prohibited.",
            {local_name, std::to_string(**school), m.school_name.value_or("Unknown"), std::to_string(m.school_id)});
        return r;
    }

    r.is_valid = true;
    r.can_install = true;
    if (*current) {
        const std::int64_t now = (*current)->version;
        if (m.deployment_version < now) {
            r.rejection_reason = with(
                "An older deployment version (v{}) was provided. Current version is v{}. Automatic downgrade is "
                "rejected to protect examination integrity.",
                {std::to_string(m.deployment_version), std::to_string(now)});
            r.can_install = false;
        } else if (m.deployment_version == now) {
            r.is_same_version = true;
            if ((*current)->checksum) {
                const std::string v = std::to_string(now);
                if (*(*current)->checksum == pkg.package_checksum) {
                    r.warning_message = with(
                        "Deployment Version {} is already installed with identical checksum. Re-installing is safe "
                        "and idempotent.", {v});
                } else {
                    r.rejection_reason = with(
                        "Version Conflict: Deployment Version {} already exists locally, but the package "
                        "contents/checksum differ. Overwriting same-version package is rejected.", {v});
                    r.can_install = false;
                }
            }
        }
    }
    if (r.active_exam_running) {
        r.rejection_reason =
            "A deployment update cannot be installed while a candidate examination is actively in progress. Please "
            "wait for the exam to complete or be submitted.";
        r.can_install = false;
    }
    if (auto n = db::query_int64(*conn, "SELECT COUNT(*) FROM exam_attempts")) r.attempts_preserved = *n;
    count_changes(*conn, pkg.payload, r);
    return r;
}

std::expected<DeploymentInspection, std::string> inspect_deployment_package(const std::filesystem::path& dir,
                                                                            std::span<const std::uint8_t> bytes,
                                                                            const std::optional<std::string>& password) {
    auto pkg = read_deployment_package(dir, bytes, password);
    if (!pkg) return std::unexpected(pkg.error());
    return inspect_package(dir, *pkg);
}

std::string write_deployment_inspection(const DeploymentInspection& i) {
    std::string out;
    {
        records::detail::ObjectWriter w(out);
        w.boolean("is_valid", i.is_valid);
        w.boolean("can_install", i.can_install);
        w.opt_str("rejection_reason", i.rejection_reason);
        w.opt_str("warning_message", i.warning_message);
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
