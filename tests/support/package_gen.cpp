/*
 * Builds a test deployment package in memory. It generates a school scaled to the requested
 * megabytes and wraps it with a manifest into data.json. It then adds one stored photo of 40 KiB
 * of seeded random bytes for each student and staff member, plus any malformed extras the spec
 * asks for. Everything goes through build_zip, and any end record copies are added to its result.
 */
#include "tests/support/package_gen.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "records/json.h"
#include "tests/support/school_data_gen.h"

namespace tavrin::testdata {

std::vector<std::uint8_t> large_deployment_package(const LargePackageSpec& spec) {
    constexpr std::size_t kPhotoBytes = 40 * 1024;
    // The 86 MB reference is scale 1, and sizes below 0.1 count as 0.1. For example, --mb 43 gives
    // scale 0.5, which means 1,000 students, 75 staff and 20 exams.
    const double scale = std::max(spec.megabytes, 0.1) / 86.0;
    const int students = std::max(2, static_cast<int>(std::lround(2000 * scale)));
    const int staff = std::max(1, static_cast<int>(std::lround(150 * scale)));
    SchoolDataSpec school;
    school.students = students;
    school.staff = staff;
    school.exams = std::max(1, static_cast<int>(std::lround(40 * scale)));
    school.mcq_per_exam = 100;
    school.essay_per_exam = 10;
    EnvelopeSpec env;
    std::string manifest = "{\"deployment_uuid\":";
    json::write_string(manifest, spec.deployment_uuid);
    manifest += ",\"deployment_version\":" + std::to_string(spec.version) +
                ",\"school_id\":" + std::to_string(spec.school_id) + ",\"school_name\":";
    json::write_string(manifest, spec.school_name);
    manifest += "}";
    env.manifest_json = manifest;
    env.payload_json = school_data_json(school);
    // The password stays empty unless an encryption mode is set, whatever spec.password holds.
    const std::string password = spec.crypt == ZipCrypt::none ? "" : spec.password;
    std::vector<ZipEntrySpec> entries;
    entries.emplace_back("data.json", envelope_json(env), ZipMethod::deflate, spec.crypt, password);
    // The fixed seed makes the photo bytes the same on every run.
    std::mt19937 rng(7);
    auto photo = [&] {
        std::string bytes(kPhotoBytes, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        return bytes;
    };
    for (int i = 1; i <= students; ++i)
        entries.emplace_back("students/" + std::to_string(i) + ".jpg", photo(), ZipMethod::stored, spec.crypt, password);
    // entries[0] is data.json, so entries[1] is the first student's photo. It always exists
    // because at least two students are made.
    entries[1].repeat = spec.photo_records;
    for (int i = 1; i <= staff; ++i)
        entries.emplace_back("staff/" + std::to_string(i) + ".jpg", photo(), ZipMethod::stored, spec.crypt, password);
    for (int i = 0; i < spec.nested_photos; ++i) {
        std::string name = "students/n" + std::to_string(i) + "/";
        for (int d = 0; d < spec.nesting; ++d) name += "a/";
        entries.emplace_back(name + "p.jpg", "x", ZipMethod::stored);
    }
    for (int i = 0; i < spec.empty_entries; ++i)
        entries.emplace_back("blank/" + std::to_string(i), "", ZipMethod::stored);
    auto bytes = build_zip(entries);
    return spec.end_record_copies > 0 ? with_end_record_copies(std::move(bytes), spec.end_record_copies) : bytes;
}

}  // namespace tavrin::testdata
