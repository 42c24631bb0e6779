// Deployment packages of a given size, as a school ships them: a signed data.json of a
// generated school and one photo (random bytes, stored) per student and staff member. The
// 86 MB package of a school of 2,000 students and 150 staff is the reference; smaller sizes
// scale the school down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/zip_fixture.h"

namespace tavrin::testdata {

struct LargePackageSpec {
    double megabytes = 86;  // about, in 10^6 bytes
    ZipCrypt crypt = ZipCrypt::none;
    std::string password;   // used when crypt is not none
    std::int64_t school_id = 4021;
    std::string school_name = "Bench";
    std::int64_t version = 1;
    std::string deployment_uuid = "bench-1";
    // How many central-directory records name the first student's photo (more than one: a
    // malformed package whose entries overlap).
    int photo_records = 1;
    // Empty entries added after the photos ("blank/{n}", stored), each a central record.
    int empty_entries = 0;
    // Copies of the archive's end record written as its comment (at most 2978 fit).
    int end_record_copies = 0;
    // Photos added whose names nest this many folders deep (students/n{n}/a/a/.../p.jpg), a
    // folder chain of their own each.
    int nested_photos = 0;
    int nesting = 1900;
};

// The package's bytes (signed with the signing key of this process).
std::vector<std::uint8_t> large_deployment_package(const LargePackageSpec& spec);

}  // namespace tavrin::testdata
