/*
 * Decodes, encodes, validates, repairs and trims UTF-8 text. decode is the core check: it returns
 * 0 for anything cut short, overlong, a surrogate or above U+10FFFF, and the other functions build
 * on it. is_valid adds an eight-byte ASCII fast path, replace_ill_formed uses ill_formed_length to
 * choose how many bad bytes one U+FFFD stands for, and trim uses decode with is_white_space.
 */
#include "records/utf8.h"

#include <cstdint>
#include <cstring>

namespace tavrin::records::utf8 {

std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    // The caller must pass i < s.size(); nothing here checks it.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // Continuation bytes (0x80–0xBF) and bytes from 0xF8 up match no branch and return 0. 0xC0 and
    // 0xC1 pass here, but they are rejected at the range check: C0 AF gives cp 0x2F, which is
    // below min 0x80.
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
    // The length is checked before any continuation byte is read, so a lead byte at the end of the
    // text gives 0.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // For example, ED A0 80 gives 0xD800, a surrogate, and F4 90 80 80 gives 0x110000; both return
    // 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Writes the shortest form. For example, 0xE9 is at least 0x80 and below 0x800, so it becomes C3
// A9.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid(std::string_view s) {
    const std::size_t n = s.size();
    char32_t cp;
    for (std::size_t i = 0; i < n;) {
        // Eight ASCII bytes at a time: the common case in school data.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // Any byte with its high bit set ends the fast run. That character then goes through
            // decode, and the eight-byte loop resumes after it.
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const std::size_t len = decode(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::size_t ill_formed_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the bounds of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4;
    else return 1;
    // The second byte's bounds are narrowed for these lead bytes to match what decode rejects. E0
    // 9F therefore stops at k = 1, and one byte is replaced.
    if (b0 == 0xE0) lo = 0xA0;  // overlong below U+0800
    else if (b0 == 0xED) hi = 0x9F;  // surrogates
    else if (b0 == 0xF0) lo = 0x90;  // overlong below U+10000
    else if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
    std::size_t k = 1;
    // Reaching the end of the text also stops the count: a trailing E2 82 counts as 2 bytes and
    // becomes a single U+FFFD.
    for (; k < len && i + k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
    }
    return k;
}

std::string replace_ill_formed(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t n = decode(s, i, cp)) {
            out.append(s.data() + i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += ill_formed_length(s, i);
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last character that is not white space
    bool seen = false;
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = decode(s, i, cp);
        const bool space = n != 0 && is_white_space(cp);
        // An ill-formed byte moves on by one and counts as non-space, so "\xA0Lab\xA0" keeps both
        // bytes.
        if (n == 0) n = 1;
        if (!space) {
            if (!seen) begin = i;
            seen = true;
            end = i + n;
        }
        i += n;
    }
    // Empty or all-space input gives an empty view. Otherwise the result points into s and is only
    // valid while s's storage lives.
    return seen ? s.substr(begin, end - begin) : std::string_view{};
}

}  // namespace tavrin::records::utf8
