// A fresh, initialised data directory per test, package builders on top of the ZIP fixture
// generator, and small SQL helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/zip_fixture.h"

namespace tavrin::deployment::testing {

using testdata::ZipCrypt;
using testdata::ZipEntrySpec;
using testdata::ZipMethod;

// A package as a table row: the envelope, how data.json is stored, and other entries.
struct PackageSpec {
    testdata::EnvelopeSpec envelope;
    ZipCrypt crypt = ZipCrypt::none;
    std::string password;
    ZipMethod method = ZipMethod::deflate;
    std::vector<ZipEntrySpec> extra;  // after data.json
    std::optional<std::string> data_json;  // raw data.json text in place of the envelope
};
std::vector<std::uint8_t> build_package(const PackageSpec& spec);

// Manifest JSON for a deployment of `school_id` at `version` ("dep-v{version}" unless given).
std::string manifest(std::int64_t school_id, std::int64_t version, const std::string& extra_members = "",
                     const std::string& uuid = "");
// A signed package of school `school_id` at `version`, data.json under `crypt` with `password`,
// with one photo per student (students/{id}.jpg) under the same encryption.
std::vector<std::uint8_t> school_package(std::int64_t school_id, std::int64_t version, ZipCrypt crypt = ZipCrypt::none,
                                         const std::string& password = "", int students = 2);

// The entries of an archive whose data.json holds `data_json`, by what they show.
struct Layout {
    const char* name;
    std::vector<ZipEntrySpec> entries;
};
// Central directories that name overlapping data, in each form: the same local entry under
// two records, and an entry (its header and data) inside another's data or data descriptor;
// photos and data.json alike.
std::vector<Layout> overlapping_layouts(const std::string& data_json);
// What ordinary archives hold and must not be taken for overlapping: folder entries and empty
// files side by side, encrypted entries (whose headers lie within their compressed size), an
// entry followed by its data descriptor, empty Deflate blocks.
std::vector<Layout> sound_layouts(const std::string& data_json);

class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const std::filesystem::path& dir() const { return dir_; }
    void exec(const std::string& sql);
    // First column of the first row as text ("NULL" for NULL, "<none>" without a row).
    std::string value(const std::string& sql);
    std::int64_t count(const std::string& sql);
    // Every row of every table that an installation may touch, as text, for before/after checks.
    std::string snapshot();
    // Every file below the directory, with its size.
    std::string files_below(const std::filesystem::path& p);

    std::filesystem::path dir_;
};

}  // namespace tavrin::deployment::testing
