/*
 * Reads a deployment manifest from a JSON value in either of two forms: an object keyed by field
 * name, or an array whose positions follow kKeys. It also writes a manifest back as a compact
 * object. Both read paths hand each value to read_field, which switches on the key's index, so the
 * two forms share one set of type rules and error texts. The integer fields go through the lenient
 * readers, strings and the hash map are checked strictly, and term and resources are kept as raw
 * JSON. The writer emits the keys in the same order as kKeys.
 */
#include "deployment/manifest.h"

#include <array>
#include <string_view>

#include "records/lenient.h"
#include "records/object_writer.h"

namespace tavrin::deployment {
namespace {

// The index of each key is both the case number that read_field switches on and the key's position
// in the array form, so reordering or inserting a key shifts both at once.
constexpr std::array<std::string_view, 15> kKeys = {
    "format",        "format_version",        "deployment_uuid", "deployment_code", "deployment_version",
    "school_id",     "school_name",           "school_username", "academic_session_id",
    "academic_session_name", "term",          "title",           "created_at",      "resources",
    "resource_hashes"};

// Gives the kind of a JSON value in the wording of the error messages. Signed and unsigned
// integers both read as "integer". The trailing return covers any kind value outside the listed
// enumerators.
std::string_view kind_name(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::null: return "null";
        case json::Kind::boolean: return "boolean";
        case json::Kind::uint:
        case json::Kind::int_: return "integer";
        case json::Kind::real: return "floating point";
        case json::Kind::string: return "string";
        case json::Kind::array: return "sequence";
        case json::Kind::object: return "map";
    }
    return "value";
}

// Example: a number given for `format` yields "invalid type: integer, expected a string for field
// `format`".
std::string invalid_type(const json::Value& v, std::string_view key, std::string_view expected) {
    std::string s = "invalid type: ";
    s += kind_name(v);
    s += ", expected ";
    s += expected;
    s += " for field `";
    s += key;
    s += '`';
    return s;
}

// Reads the value of field `i` into `m`; the error names the field.
std::expected<void, std::string> read_field(DeploymentManifest& m, std::size_t i, const json::Value& v) {
    const std::string_view key = kKeys[i];
    // A required string: null is refused like any other non-string value.
    auto str = [&](std::string& out) -> std::expected<void, std::string> {
        if (!v.is_string()) return std::unexpected(invalid_type(v, key, "a string"));
        out = v.as_string();
        return {};
    };
    // An optional string: null clears the optional, and any other non-string is refused.
    auto opt_str = [&](std::optional<std::string>& out) -> std::expected<void, std::string> {
        if (v.is_null()) { out.reset(); return {}; }
        if (!v.is_string()) return std::unexpected(invalid_type(v, key, "a string or null"));
        out = v.as_string();
        return {};
    };
    // Keeps any non-null value unchecked and maps null to an absent optional, which is why term
    // and resources never hold null.
    auto any = [&](std::optional<json::Value>& out) {
        if (v.is_null()) out.reset(); else out = v;
    };
    switch (i) {
        case 0: return str(m.format);
        // These integer fields have no error path: whatever the lenient reader returns is stored
        // as it is.
        case 1: m.format_version = records::lenient_i64_from_value(v); return {};
        case 2: return str(m.deployment_uuid);
        case 3: return opt_str(m.deployment_code);
        case 4: m.deployment_version = records::lenient_i64_from_value(v); return {};
        case 5: m.school_id = records::lenient_i64_from_value(v); return {};
        case 6: return opt_str(m.school_name);
        case 7: return opt_str(m.school_username);
        case 8: m.academic_session_id = records::lenient_opt_i64_from_value(v); return {};
        case 9: return opt_str(m.academic_session_name);
        case 10: any(m.term); return {};
        case 11: return opt_str(m.title);
        case 12: return opt_str(m.created_at);
        case 13: any(m.resources); return {};
        // Null clears the map, and anything other than an object is refused. Each value must be a
        // string, and the error describes the offending value. Example: {"a": 5} gives "invalid
        // type: integer, expected a string value in the map for field `resource_hashes`".
        case 14: {
            if (v.is_null()) { m.resource_hashes.reset(); return {}; }
            if (!v.is_object()) return std::unexpected(invalid_type(v, key, "a map of strings"));
            std::map<std::string, std::string> hashes;
            for (const auto& [k, h] : v.as_object()) {
                if (!h.is_string())
                    return std::unexpected(invalid_type(h, key, "a string value in the map"));
                hashes.emplace(k, h.as_string());
            }
            m.resource_hashes = std::move(hashes);
            return {};
        }
        // Not reached by either caller, since both only pass indexes below kKeys.size().
        default: return {};
    }
}

}  // namespace

std::expected<DeploymentManifest, std::string> read_deployment_manifest(const json::Value& v) {
    DeploymentManifest m;
    if (v.is_object()) {
        // In object form only deployment_uuid is required. An absent key leaves its struct default
        // in place (format_version stays 2, for example), and any key not listed in kKeys is
        // ignored.
        bool have_uuid = false;
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            const json::Value* member = v.find(kKeys[i]);
            if (!member) continue;
            if (auto r = read_field(m, i, *member); !r) return std::unexpected(r.error());
            // Index 2 is deployment_uuid.
            if (i == 2) have_uuid = true;
        }
        if (!have_uuid) return std::unexpected(std::string("missing field `deployment_uuid`"));
        return m;
    }
    if (v.is_array()) {
        const auto& a = v.as_array();
        // The array form needs at least format, format_version and deployment_uuid. Later
        // positions may be left out and keep their defaults. Example: a two-element array gives
        // "invalid length 2, expected struct DeploymentManifest with 15 elements".
        if (a.size() < 3)
            return std::unexpected("invalid length " + std::to_string(a.size()) +
                                   ", expected struct DeploymentManifest with 15 elements");
        // An array longer than the 15 known fields is refused rather than truncated.
        if (a.size() > kKeys.size())
            return std::unexpected("invalid length " + std::to_string(a.size()) + ", expected fewer elements in array");
        for (std::size_t i = 0; i < a.size(); ++i)
            if (auto r = read_field(m, i, a[i]); !r) return std::unexpected(r.error());
        return m;
    }
    // Any other JSON kind is refused here, for example a plain string gives "invalid type: string,
    // expected struct DeploymentManifest".
    return std::unexpected("invalid type: " + std::string(kind_name(v)) + ", expected struct DeploymentManifest");
}

void write_deployment_manifest(std::string& out, const DeploymentManifest& m) {
    records::detail::ObjectWriter w(out);
    w.str("format", m.format);
    w.i64("format_version", m.format_version);
    w.str("deployment_uuid", m.deployment_uuid);
    w.opt_str("deployment_code", m.deployment_code);
    w.i64("deployment_version", m.deployment_version);
    w.i64("school_id", m.school_id);
    w.opt_str("school_name", m.school_name);
    w.opt_str("school_username", m.school_username);
    w.opt_i64("academic_session_id", m.academic_session_id);
    w.opt_str("academic_session_name", m.academic_session_name);
    w.opt_value("term", m.term);
    w.opt_str("title", m.title);
    w.opt_str("created_at", m.created_at);
    w.opt_value("resources", m.resources);
    // The hash map is written by hand as a nested object. std::map iterates in sorted key order,
    // so the same map always produces the same text.
    if (m.resource_hashes) {
        std::string& o = w.key("resource_hashes");
        o.push_back('{');
        bool first = true;
        for (const auto& [k, h] : *m.resource_hashes) {
            if (!first) o.push_back(',');
            first = false;
            json::write_string(o, k);
            o.push_back(':');
            json::write_string(o, h);
        }
        o.push_back('}');
    } else {
        // An absent map is written as a literal null, which read_field turns back into an absent
        // map, so a write followed by a read keeps it absent.
        w.key("resource_hashes") += "null";
    }
}

std::string write_deployment_manifest(const DeploymentManifest& m) {
    std::string out;
    write_deployment_manifest(out, m);
    return out;
}

}  // namespace tavrin::deployment
