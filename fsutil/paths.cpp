/*
 * Turns names into paths in two stages: a check of the name's text (storage_name rewrites and
 * refuses, is_plain_relative_name only refuses) and then join_below, which resolves symbolic links
 * through stays_below to keep the result inside the base. lossy_utf8 turns path bytes into text
 * for display.
 */
#include "fsutil/paths.h"

#include "records/utf8.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace tavrin::fsutil {

namespace fs = std::filesystem;

std::optional<std::string> storage_name(std::string_view raw) {
    std::string name(raw);
    // Backslashes are rewritten first, so "\\server\\share" loses all its leading separators and
    // becomes "server/share".
    std::replace(name.begin(), name.end(), '\\', '/');
    const auto first = name.find_first_not_of('/');
    name.erase(0, first == std::string::npos ? name.size() : first);
    // Any ".." substring is refused, stricter than a component check.
    if (name.find("..") != std::string::npos) return std::nullopt;
    if (name.find('\0') != std::string::npos) return std::nullopt;
    return name;
}

bool is_plain_relative_name(std::string_view name) {
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    // The `<=` visits the empty component after a trailing "/" and the empty name. Only "/"
    // separates here, so "..\\x" is a single component and passes.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

bool stays_below(const fs::path& base, const fs::path& target) {
    std::error_code ec;
    // weakly_canonical resolves links in the part that exists and normalises the rest, so a target
    // that does not exist yet still compares.
    const fs::path b = fs::weakly_canonical(base, ec);
    if (ec) return false;
    const fs::path t = fs::weakly_canonical(target, ec);
    if (ec) return false;
    auto bi = b.begin();
    auto ti = t.begin();
    // Comparing whole components keeps base "/srv/a" from matching "/srv/ab", which a plain string
    // prefix would accept.
    for (; bi != b.end(); ++bi, ++ti) {
        // A trailing separator shows as an empty last element of the base.
        if (bi->empty() && std::next(bi) == b.end()) return true;
        if (ti == t.end() || *bi != *ti) return false;
    }
    return true;
}

std::optional<fs::path> join_below(const fs::path& base, std::string_view relative) {
    fs::path target = base / fs::path(std::string(relative));
    if (!stays_below(base, target)) return std::nullopt;
    return target;
}

std::optional<fs::path> join_plain_name(const fs::path& base, std::string_view name) {
    if (!is_plain_relative_name(name)) return std::nullopt;
    return join_below(base, name);
}

std::optional<StorageTarget> join_storage_name(const fs::path& storage, std::string_view raw) {
    auto name = storage_name(raw);
    if (!name) return std::nullopt;
    auto path = join_below(storage, *name);
    if (!path) return std::nullopt;
    return StorageTarget{std::move(*name), std::move(*path)};
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = records::utf8::decode(bytes, i, cp);
        // decode returns 0 for bytes that are not valid UTF-8; one byte is then replaced and
        // skipped, so "caf\xE9" becomes "caf" plus U+FFFD.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

}  // namespace tavrin::fsutil
