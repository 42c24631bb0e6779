#include "results/tests/support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>

namespace tavrin::results::testing {
namespace {

// Before main(): the program reads the key once, at its first signature.
const bool key_set = [] { return ::setenv("TAVRIN_SIGNING_KEY", kTestSigningKey, 1) == 0; }();

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

}  // namespace

std::string verifier_report(const std::filesystem::path& archive, bool tamper) {
    (void)key_set;
    // The system interpreter starts in a fraction of the time a version manager's shim takes.
    std::error_code ec;
    std::string python = std::filesystem::exists("/usr/bin/python3", ec) ? "/usr/bin/python3" : "python3";
    std::string cmd = python + " " + quoted(TAVRIN_RESULT_VERIFIER) + " --key " + quoted(kTestSigningKey) +
                      (tamper ? " --tamper " : " ") + quoted(archive.string()) + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return "could not start the verifier";
    std::string out;
    std::array<char, 4096> buf{};
    while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    int status = ::pclose(p);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return out.empty() ? "verifier failed without a report" : out;
}

}  // namespace tavrin::results::testing
