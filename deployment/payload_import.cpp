/*
 * Imports a payload archive: a ZIP, plain or password-protected, whose single data.json holds a
 * signed envelope around a school data set, with image entries beside it. The flow runs in order:
 * the size, entry-count and overlap checks, finding data.json and reading it with the given
 * password, opening the envelope through the shared open_envelope_payload, and deserializing the
 * payload. Next comes check_terminal against the installed school and any running exam, then
 * staging the photos under storage, storing the payload with db::save_sync_payload, and publishing
 * the photos. The terminal checks need the school from the decoded payload, so they run only after
 * the signature has been verified.
 */
#include "deployment/payload_import.h"

#include <zip.h>

#include "db/connection.h"
#include "db/school_store.h"
#include "deployment/package.h"
#include "deployment/photos.h"
#include "deployment/zip_reader.h"
#include "records/utf8.h"

namespace tavrin::deployment {
namespace {

constexpr EnvelopeTexts kArchiveTexts{
    "Missing payload_base64 in data.json envelope",
    "Failed to decode base64 payload: {}",
    "Payload archive is not signed. Unsigned archives are refused.",
    "Payload archive signature does not match. The archive may have been altered and is refused.",
};

// Once a school is installed an archive may only refresh that school, and never under a
// running exam. Both reads fail closed.
std::expected<void, std::string> check_terminal(const std::filesystem::path& dir, const records::School& school) {
    // Both checks read the terminal's own database, and any failure to read it refuses the
    // archive.
    auto conn = db::open_db_or(dir, "Database connection error: {}");
    if (!conn) return std::unexpected(conn.error());
    auto st = db::Statement::prepare(*conn, "SELECT id, name FROM school LIMIT 1");
    if (!st) return db::fail_with("Failed to read the installed school: {}", st.error());
    auto row = st->step();
    if (!row) return db::fail_with("Failed to read the installed school: {}", row.error());
    // With no installed school, any school is accepted and the active-exam check is skipped.
    if (!*row) return {};
    // A non-integer local id counts as a mismatch. Example: a terminal holding 7 "North" and an
    // archive for 9 "South" gives "...registered to 'North' (ID: 7), but the archive belongs to
    // 'South' (ID: 9)...".
    if (st->type(0) != SQLITE_INTEGER || st->int64(0) != school.id) {
        const std::string local_id = st->text_or_empty(0);
        // A NULL school name is shown as "School ID " followed by the local id text.
        const std::string local_name = st->is_null(1) ? "School ID " + local_id : st->text_or_empty(1);
        return std::unexpected("School mismatch: This terminal is registered to '" + local_name + "' (ID: " + local_id +
                               "), but the archive belongs to '" + school.name + "' (ID: " + std::to_string(school.id) +
                               "). Cross-school imports are prohibited.");
    }
    // An attempt counts as running when it has started but not completed. A single one blocks the
    // import.
    auto active = db::query_int64(*conn,
        "SELECT COUNT(*) FROM exam_attempts WHERE completed_at IS NULL AND started_at IS NOT NULL");
    if (!active) return db::fail_with("Failed to check for an active examination: {}", active.error());
    if (*active > 0)
        return std::unexpected(std::string(
            "A payload archive cannot be imported while a candidate examination is actively in progress. Please wait "
            "for the exam to complete or be submitted."));
    return {};
}

}  // namespace

std::expected<std::string, std::string> import_zip_payload(const std::filesystem::path& dir,
                                                           std::span<const std::uint8_t> bytes,
                                                           const std::string& password,
                                                           std::uint64_t photo_cap) {
    std::error_code ec;
    // The directory is created before anything else so the later database and storage paths have a
    // parent.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    if (bytes.size() > kMaxPackageBytes)
        return std::unexpected(std::string("Payload archive is larger than the 512 MiB limit."));
    auto zip = ZipReader::open(bytes);
    if (!zip) return std::unexpected(zip.error());
    if (zip->entry_count() > kMaxEntries)
        return std::unexpected(std::string("Payload archive has more than 100000 entries."));
    if (zip->entries_overlap()) return std::unexpected(std::string(kOverlappingEntries));

    std::optional<std::uint64_t> index;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        // Only an exact root-level "data.json" matches, and a second match is refused.
        if (zip->name(i) != "data.json") continue;
        if (index) return std::unexpected(std::string("Failed to locate data.json in ZIP: more than one data.json entry"));
        index = i;
    }
    if (!index) return std::unexpected(std::string("Failed to locate data.json in ZIP: No such file"));
    // An empty password means the entry is read with no password.
    const std::string* pw = password.empty() ? nullptr : &password;
    auto text = zip->read(*index, pw, kMaxDataJsonBytes);
    if (!text) {
        const auto& e = text.error();
        // Both the wrong-password and missing-password codes give the same message.
        if (e.code == ZIP_ER_WRONGPASSWD || e.code == ZIP_ER_NOPASSWD)
            return std::unexpected(std::string("Incorrect password for ZIP archive"));
        // A wrong password passes the one-byte check of traditional encryption about once in
        // 256 tries and then shows as damaged data.
        if (zip->encrypted(*index) && (e.code == ZIP_ER_CRC || e.code == ZIP_ER_ZLIB))
            return std::unexpected(std::string("Incorrect password for ZIP archive"));
        // The remaining faults are reported by kind: the entry could not be opened, it went over
        // the 64 MiB cap, or some other read error with its description.
        if (e.fault == EntryFault::cannot_open) return std::unexpected("Failed to locate data.json in ZIP: " + e.description);
        if (e.fault == EntryFault::too_large)
            return std::unexpected(std::string("Failed to read data.json: larger than the 64 MiB limit"));
        return std::unexpected("Failed to read data.json: " + e.description);
    }
    // The text must be valid UTF-8 before it is parsed as JSON.
    if (!records::utf8::is_valid(*text)) return std::unexpected(std::string("Failed to read data.json: stream did not contain valid UTF-8"));
    auto envelope = json::parse(*text);
    if (!envelope) return std::unexpected("Failed to parse data.json envelope: " + envelope.error());
    auto payload_text = open_envelope_payload(*envelope, kArchiveTexts);
    if (!payload_text) return std::unexpected(payload_text.error());
    auto payload = records::deserialize_sync_payload(*payload_text);
    if (!payload) return std::unexpected("DATABASE ERROR: Failed to parse sync payload JSON: " + payload.error());
    if (auto r = check_terminal(dir, payload->school); !r) return std::unexpected(r.error());

    const auto storage = dir / "storage";
    if (auto r = create_photo_folders(storage); !r) return std::unexpected(r.error());
    // Staged first so that photos beyond the cap refuse the archive before its data is
    // stored; in place only once the data is.
    auto photos = stage_images(*zip, storage, pw, photo_cap);
    if (!photos) return std::unexpected(std::string(kArchivePhotosTooLarge));
    // If storing the payload fails, the staged photos are never published.
    if (auto r = db::save_sync_payload(dir, std::move(*payload)); !r) return std::unexpected(r.error());
    photos->publish();
    return std::string(kPayloadImportSuccess);
}

}  // namespace tavrin::deployment
