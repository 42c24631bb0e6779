/*
 * Reads a deployment package ZIP into its manifest, payload and checksum without changing
 * anything. The steps run in a fixed order: the size cap, a SHA-256 of the raw bytes, opening the
 * ZIP, the entry-count and overlap checks, and a name check on every entry. Then data.json is
 * decrypted by trying each password candidate in turn, its envelope is parsed, the manifest is
 * read, and the signature is checked before the payload is decoded. open_envelope_payload is
 * shared with the payload-archive import, and each caller passes its own EnvelopeTexts for the
 * refusal wording. The only database read is school_password, which supplies one of the
 * candidates.
 */
#include "deployment/package.h"

#include <cstdio>
#include <vector>

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "db/connection.h"
#include "deployment/zip_reader.h"
#include "records/utf8.h"

namespace tavrin::deployment {
namespace {

// Also returned when the archive has no data.json entry at all, so a missing entry reads as a
// password failure.
constexpr std::string_view kDecryptFailure =
    "Failed to decrypt deployment package. Please provide the correct decryption password.";

constexpr EnvelopeTexts kPackageTexts{
    "Missing 'payload_base64' in deployment package envelope.",
    "Failed to decode payload base64: {}",
    "Deployment package is not signed. Unsigned packages are refused.",
    "Deployment package signature does not match. The package may have been altered and is refused.",
};

// The installed school's username followed by its id, when both can be read.
std::optional<std::string> school_password(const std::filesystem::path& dir) {
    // Any failure here (no directory, no database, no row, a failed step) yields nullopt, which
    // only drops this candidate and never refuses the package.
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    auto conn = db::open_db(dir);
    if (!conn) return std::nullopt;
    auto st = db::Statement::prepare(*conn, "SELECT username, id FROM school LIMIT 1");
    if (!st) return std::nullopt;
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    // Both column types must match exactly, so a NULL username or a text id yields no candidate.
    // Example: username "abc" with id 12 gives "abc12".
    if (st->type(0) != SQLITE_TEXT || st->type(1) != SQLITE_INTEGER) return std::nullopt;
    return std::string(st->text_view(0)) + std::to_string(st->int64(1));
}

// Candidates come in this order: the trimmed given password if it is non-empty, then the derived
// school password unless it equals the first, then no password. Example: a given " abc12 " with a
// derived "abc12" gives ["abc12", none].
std::vector<std::optional<std::string>> password_candidates(const std::filesystem::path& dir,
                                                            const std::optional<std::string>& given) {
    std::vector<std::optional<std::string>> out;
    if (given) {
        const std::string_view t = records::utf8::trim(*given);
        if (!t.empty()) out.emplace_back(std::string(t));
    }
    if (auto derived = school_password(dir); derived && (out.empty() || *out.front() != *derived))
        out.emplace_back(std::move(*derived));
    // The final empty candidate tries the entry as unencrypted.
    out.emplace_back(std::nullopt);
    return out;
}

}  // namespace

bool is_safe_package_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    std::string n(name);
    // Backslashes are turned into slashes first, so "\\host\x" and "C:\x" are judged as "//host/x"
    // and "C:/x".
    for (char& c : n)
        if (c == '\\') c = '/';
    // A leading slash covers both rooted paths and network paths beginning with "//".
    if (!n.empty() && n.front() == '/') return false;
    // A letter followed by a colon refuses drive paths, including drive-relative ones such as
    // "C:x".
    if (n.size() >= 2 && n[1] == ':' &&
        ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z')))
        return false;
    if (n == "." || n.starts_with("./")) return false;
    // Any occurrence counts, so a name such as "photo..jpg" is refused as well.
    return n.find("..") == std::string::npos;
}

bool verify_envelope_signature(std::string_view payload_base64, std::string_view signature) {
    return crypto::hmac_matches(crypto::signing_key(), payload_base64, signature);
}

std::expected<std::string, std::string> open_envelope_payload(const json::Value& envelope,
                                                              const EnvelopeTexts& texts) {
    // A non-object envelope reads as a missing payload. The signature is checked over the Base64
    // text exactly as given, before any decoding, so unsigned bytes are never decoded.
    const json::Value* b64 = envelope.is_object() ? envelope.find("payload_base64") : nullptr;
    if (!b64 || !b64->is_string()) return std::unexpected(std::string(texts.missing_payload));
    const json::Value* sig = envelope.find("signature");
    if (!sig || !sig->is_string() || sig->as_string().empty())
        return std::unexpected(std::string(texts.unsigned_refusal));
    if (!verify_envelope_signature(b64->as_string(), sig->as_string()))
        return std::unexpected(std::string(texts.bad_signature));
    auto decoded = crypto::decode_base64(b64->as_string());
    if (!decoded) return std::unexpected(db::word(texts.base64_failure, decoded.error()));
    // The decoded bytes must be valid UTF-8 before they are returned as payload text.
    std::string text(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    if (!records::utf8::is_valid(text))
        return std::unexpected(db::word("Invalid UTF-8 in decoded payload: {}", "invalid utf-8 sequence"));
    return text;
}

std::expected<DeploymentPackage, std::string> read_deployment_package(const std::filesystem::path& dir,
                                                                      std::span<const std::uint8_t> bytes,
                                                                      const std::optional<std::string>& password) {
    // The cap is checked before the bytes are hashed or opened.
    if (bytes.size() > kMaxPackageBytes)
        return std::unexpected(std::string("Deployment package is larger than the 512 MiB limit."));
    DeploymentPackage pkg;
    // The checksum covers the whole package exactly as received.
    auto checksum = crypto::sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!checksum) return std::unexpected(checksum.error());
    pkg.package_checksum = std::move(*checksum);

    auto zip = ZipReader::open(bytes);
    if (!zip) return std::unexpected(db::word("Invalid ZIP package format: {}", zip.error()));
    const std::uint64_t count = zip->entry_count();
    if (count > kMaxEntries)
        return std::unexpected(db::word("Invalid ZIP package format: {}", "more than 100000 entries"));
    // Before anything is inflated: an archive naming the same data many times would otherwise
    // have it inflated again for every name, the command lock held all along.
    if (zip->entries_overlap()) return std::unexpected(std::string(kOverlappingEntries));

    // Every name is judged before anything is decrypted, so a hostile name refuses the
    // package whatever the password. Two entries named data.json would let two readers see
    // two different packages, so that is refused too.
    std::optional<std::uint64_t> data_index;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto name = zip->name(i);
        // An entry whose name cannot be read is skipped rather than judged.
        if (!name) continue;
        if (!is_safe_package_path(*name))
            return std::unexpected("Security violation: Package contains unsafe file path '" + *name + "'");
        // Only a root-level entry named exactly "data.json" counts.
        if (*name == "data.json") {
            if (data_index)
                return std::unexpected(db::word("Invalid ZIP package format: {}", "more than one data.json entry"));
            data_index = i;
        }
    }

    std::optional<std::string> text;
    if (data_index) {
        for (auto& candidate : password_candidates(dir, password)) {
            // A size refusal is final whatever the password, so it ends the loop at once. Any
            // other read failure moves on to the next candidate.
            auto r = zip->read(*data_index, candidate ? &*candidate : nullptr, kMaxDataJsonBytes);
            if (!r) {
                if (r.error().fault == EntryFault::too_large)
                    return std::unexpected(std::string("Deployment package data.json is larger than the 64 MiB limit."));
                continue;
            }
            // Text that is not valid UTF-8 counts as a failed candidate, and the next one is
            // tried.
            if (!records::utf8::is_valid(*r)) continue;
            text = std::move(*r);
            // The candidate that worked is kept so the photos can be opened with it.
            pkg.data_password = std::move(candidate);
            break;
        }
    }
    if (!text) return std::unexpected(std::string(kDecryptFailure));

    auto envelope = json::parse(*text);
    if (!envelope) return std::unexpected(db::word("Malformed data.json envelope in package: {}", envelope.error()));
    // The manifest sits beside the signed payload in the envelope, outside what the signature
    // covers. It is read before the signature is checked, so a manifest fault is reported ahead of
    // a signature fault.
    const json::Value* manifest = envelope->is_object() ? envelope->find("manifest") : nullptr;
    if (!manifest) return std::unexpected(std::string("Deployment package is missing required 'manifest' header."));
    auto m = read_deployment_manifest(*manifest);
    if (!m) return std::unexpected(db::word("Invalid manifest format: {}", m.error()));
    pkg.manifest = std::move(*m);

    auto payload_text = open_envelope_payload(*envelope, kPackageTexts);
    if (!payload_text) return std::unexpected(payload_text.error());
    auto payload = records::deserialize_sync_payload(*payload_text);
    if (!payload) return std::unexpected(db::word("Failed to parse SyncPayload from deployment: {}", payload.error()));
    pkg.payload = std::move(*payload);
    return pkg;
}

}  // namespace tavrin::deployment
