#include "results/archive_format.h"

#include <zip.h>

#include <memory>
#include <set>
#include <utility>

#include "attempts/attempt_uuid.h"
#include "crypto/base64.h"
#include "crypto/digest.h"
#include "results/pretty_json.h"

namespace tavrin::results {
namespace {

using json::Object;
using json::Value;

Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }
Value opt(const std::optional<std::int64_t>& i) { return i ? Value(*i) : Value(nullptr); }

Object manifest_object(const ArchiveInputs& in, const ArchiveCounts& counts) {
    Object m;
    m["attempts_count"] = counts.attempts;
    m["created_at"] = in.exported_at;
    m["deployment_uuid"] = opt(in.deployment.deployment_uuid);
    m["deployment_version"] = opt(in.deployment.deployment_version);
    m["exported_at"] = in.exported_at;
    m["format"] = std::string(kArchiveFormat);
    m["format_version"] = kArchiveFormatVersion;
    m["result_package_uuid"] = in.result_package_uuid;
    m["school_id"] = in.school.id;
    m["school_name"] = in.school.name;
    m["school_username"] = in.school.username;
    m["terminal_label"] = in.terminal.terminal_label;
    m["terminal_location"] = opt(in.terminal.terminal_location);
    m["terminal_uuid"] = in.terminal.terminal_uuid;
    m["unique_exams_count"] = counts.exams;
    m["unique_students_count"] = counts.students;
    return m;
}

Object attempt_record(ArchiveAttempt&& item, const ArchiveInputs& in) {
    auto& a = item.attempt;
    std::string component = a.component_type.value_or("mcq");
    Object behavior;
    behavior["admin_notes"] = opt(a.admin_notes);
    behavior["attempted_close"] = a.attempted_close;
    behavior["attempted_navigation"] = a.attempted_navigation;
    behavior["cheat_status"] = opt(a.cheat_status);
    behavior["inactive_time"] = a.inactive_time;
    behavior["tab_switch_count"] = a.tab_switch_count;

    Object r;
    r["assessment_id"] = a.exam_id;
    r["attempt_number"] = a.attempt_number.value_or(1);
    r["attempt_uuid"] = a.attempt_uuid ? *a.attempt_uuid : archive_attempt_uuid(in.terminal, a);
    r["behavior"] = std::move(behavior);
    r["completed_at"] = opt(a.completed_at);
    r["component_type"] = component;
    // The two deployment members fall back to the current deployment each on its own.
    r["deployment_uuid"] = opt(a.deployment_uuid ? a.deployment_uuid : in.deployment.deployment_uuid);
    r["deployment_version"] =
        opt(a.deployment_version ? a.deployment_version : in.deployment.deployment_version);
    r["exam_id"] = a.exam_id;
    r["origin_source"] = std::string(kOriginSource);
    r["roll_number"] = opt(item.roll_number);
    r["started_at"] = a.started_at;
    r["student_id"] = a.student_id;
    r["student_name"] = opt(item.student_name);
    r["terminal_uuid"] = a.terminal_uuid ? *a.terminal_uuid : in.terminal.terminal_uuid;
    r["type"] = component;
    r["responses"] = a.answers;
    r["answers"] = std::move(a.answers);
    return r;
}

std::string cause_or(const std::string* injected, zip_t* za) {
    return injected ? *injected : std::string(zip_strerror(za));
}

}  // namespace

ArchiveCounts count_attempts(const std::vector<ArchiveAttempt>& attempts) {
    std::set<std::int64_t> students, exams;
    for (const auto& item : attempts) {
        students.insert(item.attempt.student_id);
        exams.insert(item.attempt.exam_id);
    }
    return {static_cast<std::int64_t>(attempts.size()), static_cast<std::int64_t>(students.size()),
            static_cast<std::int64_t>(exams.size())};
}

json::Value answers_value(std::string text) {
    auto parsed = json::parse(text);
    return parsed ? std::move(*parsed) : Value(std::move(text));
}

std::string archive_attempt_uuid(const ArchiveTerminal& terminal, const records::LocalAttempt& a) {
    return attempts::export_attempt_uuid(attempts::terminal_prefix(terminal.terminal_uuid),
                                         a.student_id, a.exam_id);
}

std::expected<ArchiveTexts, std::string> build_archive_texts(ArchiveInputs&& in,
                                                             std::string_view signing_key) {
    ArchiveCounts counts = count_attempts(in.attempts);
    Object manifest = manifest_object(in, counts);

    Object deployment;
    deployment["deployment_uuid"] = opt(in.deployment.deployment_uuid);
    deployment["deployment_version"] = opt(in.deployment.deployment_version);
    Object school;
    school["id"] = in.school.id;
    school["name"] = in.school.name;
    school["username"] = in.school.username;
    Object terminal;
    terminal["terminal_label"] = in.terminal.terminal_label;
    terminal["terminal_location"] = opt(in.terminal.terminal_location);
    terminal["terminal_uuid"] = in.terminal.terminal_uuid;
    // The payload's members after "attempts", in key order.
    Object rest;
    rest["deployment"] = std::move(deployment);
    rest["exported_at"] = in.exported_at;
    rest["manifest"] = manifest;
    rest["school"] = std::move(school);
    rest["terminal"] = std::move(terminal);

    ArchiveTexts out;
    // The payload is written record by record: "attempts" is the first member in key order,
    // and each record's tree (its answers above all) is dropped once it is written. The
    // form is the one write_pretty gives the whole object (the golden test holds it to that).
    std::size_t estimate = 4096;
    for (const auto& item : in.attempts)
        estimate += 2 * (item.answers_text ? item.answers_text->size() : 0) * 3 / 2 + 1024;
    out.payload.reserve(estimate);
    out.payload += "{\n  \"attempts\": ";
    if (in.attempts.empty()) {
        out.payload += "[]";
    } else {
        out.payload += "[";
        bool first = true;
        for (auto& item : in.attempts) {
            if (item.answers_text) {
                item.attempt.answers = answers_value(std::move(*item.answers_text));
                item.answers_text.reset();
            }
            out.payload += first ? "\n    " : ",\n    ";
            first = false;
            write_pretty(out.payload, Value(attempt_record(std::move(item), in)), 2);
            item = ArchiveAttempt{};
        }
        out.payload += "\n  ]";
    }
    in.attempts.clear();
    in.attempts.shrink_to_fit();
    for (const auto& [key, member] : rest) {
        out.payload += ",\n  ";
        json::write_string(out.payload, key);
        out.payload += ": ";
        write_pretty(out.payload, member, 1);
    }
    out.payload += "\n}";

    auto checksum = crypto::sha256_hex(out.payload);
    if (!checksum) return std::unexpected("Failed to digest payload: " + checksum.error());
    out.checksum = std::move(*checksum);

    out.manifest = to_pretty(Value(manifest));
    // The envelope is written by hand around the Base64 text, which goes straight into it (the
    // largest text of an export is made once); the form is the same pretty form: the members
    // "manifest", "payload_base64", "signature" are in key order, and Base64 and hex digits
    // need no escaping.
    out.data.reserve(out.payload.size() / 3 * 4 + 8 + out.manifest.size() * 2 + 256);
    out.data += "{\n  \"manifest\": ";
    write_pretty(out.data, Value(std::move(manifest)), 1);
    out.data += ",\n  \"payload_base64\": \"";
    const std::size_t b64_at = out.data.size();
    crypto::append_base64(out.data, out.payload);
    const std::string_view payload_base64(out.data.data() + b64_at, out.data.size() - b64_at);
    auto signature = crypto::hmac_sha256_hex(signing_key, payload_base64);
    if (!signature) return std::unexpected("HMAC init fail: " + signature.error());
    out.data += "\",\n  \"signature\": \"";
    out.data += *signature;
    out.data += "\"\n}";
    return out;
}

std::expected<std::string, std::string> zip_archive(const ArchiveTexts& texts, const StepFault& fault) {
    auto injected = [&](std::string_view step) -> std::optional<std::string> {
        return fault ? fault(step) : std::nullopt;
    };

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        std::string cause = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected("Failed to create zip writer: " + cause);
    }
    // Kept past zip_close, which would otherwise free it together with the archive.
    zip_source_keep(buffer);
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> buffer_owner(buffer, &zip_source_free);

    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!za) {
        std::string cause = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected("Failed to create zip writer: " + cause);
    }
    zip_error_fini(&error);
    auto discard = [&] { zip_discard(za); };

    struct Entry {
        std::string_view name;
        const std::string* text;
        const char* entry_error;
        const char* bytes_error;
    };
    const Entry entries[] = {
        {kManifestEntry, &texts.manifest, "Failed to write manifest.json to zip: ",
         "Failed to write manifest bytes: "},
        {kDataEntry, &texts.data, "Failed to write data.json to zip: ", "Failed to write data bytes: "},
        {kChecksumEntry, &texts.checksum, "Failed to write checksum.sha256: ",
         "Failed to write checksum bytes: "},
    };
    for (const auto& e : entries) {
        auto fail_entry = injected("entry:" + std::string(e.name));
        zip_int64_t index = -1;
        if (!fail_entry) {
            zip_source_t* src = zip_source_buffer(za, e.text->data(), e.text->size(), 0);
            if (src) {
                index = zip_file_add(za, std::string(e.name).c_str(), src, ZIP_FL_ENC_UTF_8);
                if (index < 0) zip_source_free(src);
            }
        }
        if (index < 0) {
            std::string msg = e.entry_error + cause_or(fail_entry ? &*fail_entry : nullptr, za);
            discard();
            return std::unexpected(msg);
        }
        auto fail_bytes = injected("bytes:" + std::string(e.name));
        auto u = static_cast<zip_uint64_t>(index);
        // 1980-01-01 00:00:00 in DOS form: date (0 << 9) | (1 << 5) | 1, time 0.
        if (fail_bytes || zip_set_file_compression(za, u, ZIP_CM_DEFLATE, 6) != 0 ||
            zip_file_set_dostime(za, u, 0, 0x21, 0) != 0) {
            std::string msg = e.bytes_error + cause_or(fail_bytes ? &*fail_bytes : nullptr, za);
            discard();
            return std::unexpected(msg);
        }
    }
    auto fail_finish = injected("finish");
    if (fail_finish || zip_close(za) != 0) {
        std::string msg = "Failed to finalize zip file: " + cause_or(fail_finish ? &*fail_finish : nullptr, za);
        discard();
        return std::unexpected(msg);
    }

    zip_stat_t st;
    if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0)
        return std::unexpected("Failed to finalize zip file: " +
                               std::string(zip_error_strerror(zip_source_error(buffer))));
    std::string bytes(static_cast<std::size_t>(st.size), '\0');
    zip_int64_t got = zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    if (got < 0 || static_cast<std::size_t>(got) != bytes.size())
        return std::unexpected(std::string("Failed to finalize zip file: short read of the archive"));
    return bytes;
}

}  // namespace tavrin::results
