// The result archive: what goes into the three entries of a "TAVRIN_RESULT_*.zip" and how the
// ZIP container is laid out. The school's server imports these files without ever having
// talked to the terminal, so every byte here is part of a contract: the payload text is
// canonical (pretty, sorted keys), its SHA-256 is the checksum entry, its Base64 text is
// signed, and the container is reproducible (fixed entry time, Deflate level 6).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/attempt.h"

namespace tavrin::results {

inline constexpr std::string_view kArchiveFormat = "tavrin-cbt-result";
inline constexpr std::int64_t kArchiveFormatVersion = 2;
// Names the route the results took; the server tells offline imports from uploads by it.
inline constexpr std::string_view kOriginSource = "offline_usb_export";

inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kDataEntry = "data.json";
inline constexpr std::string_view kChecksumEntry = "checksum.sha256";

struct ArchiveTerminal {
    std::string terminal_uuid;
    std::string terminal_label;
    std::optional<std::string> terminal_location;
};

struct ArchiveSchool {
    std::int64_t id = 0;
    std::string name = "Unknown School";
    std::string username = "unknown";
};

struct ArchiveDeployment {
    std::optional<std::string> deployment_uuid;
    std::optional<std::int64_t> deployment_version;
};

// One attempt as read from the store, with its student's name and roll number. When
// `answers_text` is set it is the stored answers text, parsed only when the record is written
// (so a large export never holds every attempt's parsed answers at once); a text that is not
// JSON is written as a JSON string holding it. Otherwise `attempt.answers` is used.
struct ArchiveAttempt {
    records::LocalAttempt attempt;
    std::optional<std::string> student_name;
    std::optional<std::string> roll_number;
    std::optional<std::string> answers_text;
};

struct ArchiveInputs {
    ArchiveTerminal terminal;
    ArchiveSchool school;
    ArchiveDeployment deployment;
    std::string result_package_uuid;
    std::string exported_at;
    std::vector<ArchiveAttempt> attempts;
};

// The texts of the three entries (and the payload they are built from).
struct ArchiveTexts {
    std::string payload;   // canonical payload text; its SHA-256 is `checksum`
    std::string manifest;  // manifest.json
    std::string data;      // data.json: the signed envelope
    std::string checksum;  // checksum.sha256: 64 lower-case hex digits, nothing else
};

// Distinct students and exams among the attempts, as the manifest counts them.
struct ArchiveCounts {
    std::int64_t attempts = 0;
    std::int64_t students = 0;
    std::int64_t exams = 0;
};
ArchiveCounts count_attempts(const std::vector<ArchiveAttempt>& attempts);

// Stored answers as the archive carries them: the parsed JSON, or, for a text that is not
// JSON, a JSON string holding that text (never an empty list: the answers are not lost).
json::Value answers_value(std::string text);

// The identifier an attempt without a stored one is written under ("att-{8}-{student}-{exam}").
std::string archive_attempt_uuid(const ArchiveTerminal& terminal, const records::LocalAttempt& a);

// Builds the three texts whole. With zip_archive it is the reference form of the archive, which
// write_archive (the export's own writer) must reproduce byte for byte. `signing_key` signs the
// Base64 text. The inputs' attempts are consumed one by one as their records are written.
std::expected<ArchiveTexts, std::string> build_archive_texts(ArchiveInputs&& inputs,
                                                             std::string_view signing_key);

// Where an export spends its time, each step summed over its pieces; the benchmark reports
// them. `read` (the candidates and students) and `flush` (the file written, flushed, renamed
// and read back) are the export's own; `sign` holds the checksum digest and the signature.
struct ExportStepTimes {
    std::chrono::nanoseconds read{}, build{}, encode{}, sign{}, compress{}, flush{}, mark{};
};

// A test seam: called before each step of the container with the step's name ("entry:NAME",
// "bytes:NAME", "finish"); a text answered is reported as that step's failure cause.
using StepFault = std::function<std::optional<std::string>(std::string_view step)>;

// The ZIP container in memory: the three entries in order, Deflate level 6, each dated
// 1980-01-01 00:00:00, no comment, no ZIP64 (results/zip_stream.h). The error is the step's
// text with the cause.
std::expected<std::string, std::string> zip_archive(const ArchiveTexts& texts,
                                                    const StepFault& fault = {});

// The archive's bytes made in one pass, the same bytes as zip_archive over
// build_archive_texts: the payload is written record by record and each piece goes at once
// through the checksum digest, Base64, the signature and the compressor, so neither the
// payload text nor its Base64 text is ever held whole. `times`, when given, gets the build,
// encode, sign and compress times added.
std::expected<std::string, std::string> write_archive(ArchiveInputs&& inputs, std::string_view signing_key,
                                                      const StepFault& fault = {},
                                                      ExportStepTimes* times = nullptr);

}  // namespace tavrin::results
