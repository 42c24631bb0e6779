// Shared by the result tests: the signing key every test process uses, and the independent
// archive checker (tests/results/verify_result_archive.py), run on every archive a test writes.
#pragma once

#include <filesystem>
#include <string>

namespace tavrin::results::testing {

// The key the tests sign with; set as TAVRIN_SIGNING_KEY before the program first reads it.
inline constexpr const char* kTestSigningKey = "tests-only-signing-key-27ch";

// Runs the checker on one archive; empty when it accepts it, else its report. `tamper` also
// makes it check that every tampered copy of the archive is refused.
std::string verifier_report(const std::filesystem::path& archive, bool tamper = false);

}  // namespace tavrin::results::testing
