/*
 * Installs a deployment package in one database transaction and reports what changed. The package
 * is read once and judged by inspect_package. Its photos are then staged, and inside the
 * transaction the exam check is repeated, the payload is written, the previous active deployment
 * is superseded, the new deployment row is upserted and an import history row is added. The staged
 * photos are published only after the commit. The counts in the outcome and in the history row
 * come from the inspection made before the transaction.
 */
#include "deployment/install.h"

#include <cstdio>

#include "db/school_store.h"
#include "db/terminal_store.h"
#include "deployment/inspection.h"
#include "deployment/photos.h"
#include "deployment/zip_reader.h"
#include "records/object_writer.h"

namespace tavrin::deployment {
namespace {

// An installation names each school data step as an upsert.
constexpr db::SchoolWriteTexts kInstallWriteTexts{
    "Failed to upsert school: {}",       "Failed to upsert session: {}",       "Failed to upsert class: {}",
    "Failed to upsert subject: {}",      "Failed to upsert class_subject: {}", "Failed to upsert CA scheme: {}",
    "Failed to upsert CA scheme class: {}", "Failed to upsert exam: {}",       "Failed to upsert MCQ question: {}",
    "Failed to upsert Essay question: {}", "Failed to upsert student: {}",     "Failed to upsert staff: {}",
};

// A numeric term is stored as its JSON text, a string term as the string itself. Any other JSON
// type, or a missing term, stores NULL.
std::optional<std::string> deployment_term(const std::optional<json::Value>& term) {
    if (!term) return std::nullopt;
    if (term->is_number()) return json::to_string(*term);
    if (term->is_string()) return term->as_string();
    return std::nullopt;
}

// The same package installed again keeps its checksum-derived identifier with a counter, so
// that every installation leaves its own history line.
std::expected<std::string, std::string> import_uuid(db::Connection& conn, const std::string& checksum) {
    // The identifier takes the first 12 characters of the checksum. The LIKE-free substr test
    // counts the base itself and every "base-…" form, so the first install gives IMP-xxxx, the
    // second IMP-xxxx-2 (n = 1) and the third IMP-xxxx-3 (n = 2).
    const std::string base = "IMP-" + checksum.substr(0, 12);
    auto st = db::Statement::prepare(conn,
        "SELECT COUNT(*) FROM cbt_import_history WHERE import_uuid = ?1 OR substr(import_uuid, 1, length(?1) + 1) = ?1 || '-'");
    if (!st) return db::fail_with("Failed to write import history: {}", st.error());
    st->bind_all(base);
    auto row = st->step();
    if (!row) return db::fail_with("Failed to write import history: {}", row.error());
    // When no row comes back, this is treated as zero earlier installs.
    const std::int64_t n = *row ? st->int64(0) : 0;
    if (n == 0) return base;
    return base + "-" + std::to_string(n + 1);
}

}  // namespace

// Counts attempts whose is_synced is 0, that is, results not yet sent on.
std::expected<std::int64_t, std::string> count_unsynced_attempts(db::Connection& conn) {
    return db::query_int64(conn, "SELECT COUNT(*) FROM exam_attempts WHERE is_synced = 0");
}

std::expected<DeploymentInstallOutcome, std::string> install_deployment_package(
    const std::filesystem::path& dir, std::span<const std::uint8_t> bytes, const std::optional<std::string>& password,
    const std::optional<std::string>& package_filename, std::uint64_t photo_cap) {
    // Read (decrypt, hash) once; the inspection judges that same reading.
    auto pkg = read_deployment_package(dir, bytes, password);
    // Read errors, such as a wrong password or a damaged package, are returned before any check
    // runs.
    if (!pkg) return std::unexpected(pkg.error());
    auto insp = inspect_package(dir, *pkg);
    if (!insp) return std::unexpected(insp.error());
    // Uses the inspection's own reason when it gave one, otherwise a general refusal.
    if (!insp->can_install)
        return std::unexpected(insp->rejection_reason.value_or("Package cannot be installed due to integrity policy constraints."));
    const DeploymentManifest& m = insp->manifest;
    const std::string version = std::to_string(m.deployment_version);

    auto conn = db::open_db_or(dir, "Database connection error: {}");
    if (!conn) return std::unexpected(conn.error());
    const std::string now = db::now_timestamp(*conn);
    auto identity = db::load_terminal_identity(dir);
    if (!identity) return std::unexpected(identity.error());
    // With no stored identity, the history row records the terminal as "UNREGISTERED".
    const std::string terminal = *identity ? (*identity)->terminal_uuid : std::string("UNREGISTERED");

    // The photos are staged before the transaction, so that photos beyond the cap refuse the
    // package while nothing is stored yet; they replace nothing until after the commit. A
    // photo that cannot be written never undoes an installation.
    const auto storage = dir / "storage";
    (void)create_photo_folders(storage);
    std::optional<StagedPhotos> photos;
    // If the bytes do not open as an archive here, no photos are staged and the installation
    // continues without them.
    if (auto zip = ZipReader::open(bytes)) {
        // Encrypted photo entries are read with the package's data password; without one, a null
        // pointer is passed.
        auto staged = stage_images(*zip, storage, pkg->data_password ? &*pkg->data_password : nullptr, photo_cap);
        // Any staging failure is reported as the too-large message and stops the installation
        // before the transaction begins.
        if (!staged) return std::unexpected(std::string(kPackagePhotosTooLarge));
        photos.emplace(std::move(*staged));
    }

    {
        auto tx = db::Transaction::begin(*conn);
        if (!tx) return db::fail_with("Failed to initiate atomic database transaction: {}", tx.error());
        // An exam could have started between the inspection and this transaction.
        auto running = db::query_int64(*conn,
            "SELECT COUNT(*) FROM exam_attempts WHERE completed_at IS NULL AND started_at IS NOT NULL");
        // Because this check runs inside the transaction, an exam that started after the
        // inspection still blocks the installation.
        if (!running) return db::fail_with("Failed to check for an active examination: {}", running.error());
        if (*running > 0)
            return std::unexpected(std::string("Cannot install deployment update while an examination attempt is actively in progress."));

        if (auto r = db::write_sync_payload(*conn, pkg->payload, kInstallWriteTexts); !r)
            return std::unexpected(r.error());

        auto sup = db::Statement::prepare(*conn,
            "UPDATE cbt_deployments SET status = 'superseded', updated_at = ? WHERE status = 'active'");
        if (!sup) return db::fail_with("Failed to supersede old deployments: {}", sup.error());
        sup->bind_all(now);
        if (auto r = sup->run(); !r) return db::fail_with("Failed to supersede old deployments: {}", r.error());

        // Installing the active package again updates its row in place.
        auto dep = db::Statement::prepare(*conn,
            "INSERT INTO cbt_deployments (deployment_uuid, deployment_code, deployment_version, format_version, "
            "school_id, school_name, school_username, academic_session_id, academic_session_name, term, title, "
            "package_checksum, package_filename, status, manifest_json, installed_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?, ?) "
            "ON CONFLICT(deployment_uuid) DO UPDATE SET deployment_code = excluded.deployment_code, "
            "deployment_version = excluded.deployment_version, format_version = excluded.format_version, "
            "school_id = excluded.school_id, school_name = excluded.school_name, "
            "school_username = excluded.school_username, academic_session_id = excluded.academic_session_id, "
            "academic_session_name = excluded.academic_session_name, term = excluded.term, title = excluded.title, "
            "package_checksum = excluded.package_checksum, package_filename = excluded.package_filename, "
            "status = 'active', manifest_json = excluded.manifest_json, installed_at = excluded.installed_at, "
            "updated_at = excluded.updated_at");
        if (!dep) return db::fail_with("Failed to record deployment: {}", dep.error());
        // Missing manifest fields take defaults; for version 7, the code becomes "DEP-V7" and the
        // title "CBT Deployment v7". installed_at is rewritten on every installation, including a
        // reinstall.
        dep->bind_all(m.deployment_uuid, m.deployment_code.value_or("DEP-V" + version), m.deployment_version,
                      m.format_version, m.school_id, m.school_name.value_or(""), m.school_username.value_or(""),
                      m.academic_session_id, m.academic_session_name, deployment_term(m.term),
                      m.title.value_or("CBT Deployment v" + version), pkg->package_checksum, package_filename,
                      write_deployment_manifest(m), now, now);
        if (auto r = dep->run(); !r) return db::fail_with("Failed to record deployment: {}", r.error());

        // Runs inside the transaction, so the count sees every committed install of this checksum.
        auto imp_id = import_uuid(*conn, pkg->package_checksum);
        if (!imp_id) return std::unexpected(imp_id.error());
        auto hist = db::Statement::prepare(*conn,
            "INSERT INTO cbt_import_history (import_uuid, deployment_uuid, deployment_version, terminal_uuid, "
            "package_checksum, started_at, completed_at, status, students_added, students_updated, classes_added, "
            "classes_updated, subjects_added, subjects_updated, exams_added, exams_updated, questions_added, "
            "questions_updated, assets_added, assets_updated, diff_summary_json, error_message, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, 'success', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?)");
        if (!hist) return db::fail_with("Failed to write import history: {}", hist.error());
        const DeploymentInspection& i = *insp;
        // diff_summary_json stores the whole inspection as written by write_deployment_inspection,
        // while error_message is left NULL.
        hist->bind_all(*imp_id, m.deployment_uuid, m.deployment_version, terminal, pkg->package_checksum, now, now,
                       i.students_new, i.students_changed, i.classes_new, i.classes_changed, i.subjects_new,
                       i.subjects_changed, i.exams_new, i.exams_changed, i.questions_new, i.questions_changed,
                       i.assets_new, i.assets_changed, write_deployment_inspection(i), now);
        if (auto r = hist->run(); !r) return db::fail_with("Failed to write import history: {}", r.error());

        if (auto r = tx->commit(); !r) return db::fail_with("Transaction commit failed: {}", r.error());
    }

    // Publishing only after the commit means an early return above leaves the existing photos
    // untouched.
    if (photos) photos->publish();

    DeploymentInstallOutcome o;
    o.message = "Deployment Version " + version + " successfully installed and activated.";
    o.deployment_uuid = m.deployment_uuid;
    o.deployment_version = m.deployment_version;
    // previous_version is empty when nothing was installed before this.
    o.previous_version = insp->current_version;
    o.students_added = insp->students_new;
    o.students_updated = insp->students_changed;
    o.classes_added = insp->classes_new;
    o.classes_updated = insp->classes_changed;
    o.subjects_added = insp->subjects_new;
    o.subjects_updated = insp->subjects_changed;
    o.exams_added = insp->exams_new;
    o.exams_updated = insp->exams_changed;
    o.questions_added = insp->questions_new;
    o.questions_updated = insp->questions_changed;
    o.assets_added = insp->assets_new;
    o.assets_updated = insp->assets_changed;
    o.attempts_preserved = insp->attempts_preserved;
    // If the count fails, pending_sync_preserved keeps its default.
    if (auto n = count_unsynced_attempts(*conn)) o.pending_sync_preserved = *n;
    // A summary line on standard output, flushed at once.
    std::printf("DATABASE SUCCESS: Deployment v%s installed atomically! Students: +%lld ~%lld, Exams: +%lld ~%lld, "
                "Questions: +%lld ~%lld, Attempts Preserved: %lld\n",
                version.c_str(), static_cast<long long>(o.students_added), static_cast<long long>(o.students_updated),
                static_cast<long long>(o.exams_added), static_cast<long long>(o.exams_updated),
                static_cast<long long>(o.questions_added), static_cast<long long>(o.questions_updated),
                static_cast<long long>(o.attempts_preserved));
    std::fflush(stdout);
    return o;
}

std::string write_deployment_install_outcome(const DeploymentInstallOutcome& o) {
    std::string out;
    {
        records::detail::ObjectWriter w(out);
        // success is always true here, because failures come back as errors instead of outcomes.
        w.boolean("success", true);
        w.str("message", o.message);
        w.str("deployment_uuid", o.deployment_uuid);
        w.i64("deployment_version", o.deployment_version);
        w.opt_i64("previous_version", o.previous_version);
        w.i64("students_added", o.students_added);
        w.i64("students_updated", o.students_updated);
        w.i64("classes_added", o.classes_added);
        w.i64("classes_updated", o.classes_updated);
        w.i64("subjects_added", o.subjects_added);
        w.i64("subjects_updated", o.subjects_updated);
        w.i64("exams_added", o.exams_added);
        w.i64("exams_updated", o.exams_updated);
        w.i64("questions_added", o.questions_added);
        w.i64("questions_updated", o.questions_updated);
        w.i64("assets_added", o.assets_added);
        w.i64("assets_updated", o.assets_updated);
        w.i64("attempts_preserved", o.attempts_preserved);
        w.i64("pending_sync_preserved", o.pending_sync_preserved);
    }
    return out;
}

}  // namespace tavrin::deployment
