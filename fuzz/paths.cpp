// The name checks for file names from the page and from archives: an accepted name never has
// a ".." component, a NUL or a leading separator, and its joined path stays below the base.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fsutil/paths.h"
#include "fuzz/require.h"

namespace {

bool has_dotdot_component(std::string_view s) {
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find('/', start);
        if (end == std::string_view::npos) end = s.size();
        if (s.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

using tavrin::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    using namespace tavrin::fsutil;
    // A base that does not exist: resolving stays lexical and touches nothing.
    static const std::filesystem::path base = "/nonexistent-tavrin-fuzz-base/storage";

    if (auto name = storage_name(raw)) {
        require(name->find("..") == std::string::npos);
        require(name->find('\0') == std::string::npos);
        require(name->find('\\') == std::string::npos);
        require(name->empty() || name->front() != '/');
        if (auto joined = join_storage_name(base, raw)) {
            require(joined->name == *name);
            require(stays_below(base, joined->path));
        }
    }
    if (is_plain_relative_name(raw)) {
        require(raw.find('\0') == std::string_view::npos);
        require(raw.empty() || (raw.front() != '/' && raw.front() != '\\'));
        require(!has_dotdot_component(raw));
        if (auto joined = join_plain_name(base, raw)) require(stays_below(base, *joined));
    } else {
        require(!join_plain_name(base, raw));
    }
    (void)lossy_utf8(raw);
    return 0;
}
