/*
 * Turns names from the page into names for the storage cache or the data directory, checks that a
 * resolved path stays inside its folder, and checks or repairs UTF-8 text. storage_name rewrites a
 * name before judging it, while is_plain_relative_name only judges the name as given. The UTF-8
 * functions all use decode_one, which reads one code point and answers 0 for a malformed sequence,
 * so each caller decides how to step past bad bytes.
 */
#include "app/files_paths.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace tavrin::app::files {

namespace fs = std::filesystem;

std::optional<std::string> storage_name(std::string_view raw) {
    std::string name(raw);
    std::replace(name.begin(), name.end(), '\\', '/');
    // With no character other than '/', find answers npos and the whole string is erased, so "///"
    // yields an empty name rather than nullopt.
    const auto first = name.find_first_not_of('/');
    name.erase(0, first == std::string::npos ? name.size() : first);
    // Checked after the backslash rewrite, so "..\x" is caught the same way as "../x".
    if (name.find("..") != std::string::npos) return std::nullopt;
    if (name.find('\0') != std::string::npos) return std::nullopt;
    return name;
}

bool is_plain_relative_name(std::string_view name) {
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    // The `<=` lets the loop see the last component after the final '/'. For "a/..": start=0 gives
    // "a", then start=2 with end=4 gives "..", and the name is refused.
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
    const fs::path b = fs::weakly_canonical(base, ec);
    if (ec) return false;
    const fs::path t = fs::weakly_canonical(target, ec);
    if (ec) return false;
    // Compares whole components, so base "/data" against target "/data2/x" fails on "data" !=
    // "data2", where a plain string-prefix test would pass.
    auto bi = b.begin();
    auto ti = t.begin();
    for (; bi != b.end(); ++bi, ++ti) {
        // A trailing separator shows as an empty last element of the base.
        if (bi->empty() && std::next(bi) == b.end()) return true;
        // The end test comes before the dereference, so a target shorter than the base is refused
        // without reading past its end.
        if (ti == t.end() || *bi != *ti) return false;
    }
    // Every base component matched, so a target equal to the base also counts as below it.
    return true;
}

namespace {

// Decodes one UTF-8 sequence at `i`; returns its length, 0 when the bytes there are not
// well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
    // Callers keep i below s.size(), so s[i] is always in range.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // The leading byte sets the length and the smallest code point that length may carry. For
    // example, C0 80 decodes to 0, which is below min 0x80, so this overlong form is refused.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is malformed.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // For example, ED A0 80 decodes to 0xD800, a surrogate, and is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Matches the code points of Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = decode_one(bytes, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = decode_one(bytes, i, cp);
        if (n == 0) {
            // Each bad byte gets its own U+FFFD and the scan moves one byte on. A three-byte
            // sequence cut after two bytes (E2 82) therefore gives two replacement characters.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            // Well-formed sequences are copied byte for byte, not re-encoded.
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last character that is not white space
    bool seen = false;
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = decode_one(text, i, cp);
        // Malformed bytes count as non-space, so trimming never removes them; they advance the
        // scan by one byte.
        const bool space = n != 0 && is_white_space(cp);
        if (n == 0) n = 1;
        if (!space) {
            if (!seen) begin = i;
            seen = true;
            end = i + n;
        }
        i += n;
    }
    // Empty or all-space text gives an empty view. Otherwise the view points into `text`, so it is
    // valid only while the caller's buffer lives.
    return seen ? text.substr(begin, end - begin) : std::string_view{};
}

}  // namespace tavrin::app::files
