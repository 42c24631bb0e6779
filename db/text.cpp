#include "db/text.h"

#include <cstdint>

namespace tavrin::db {
namespace {

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the white-space character that starts at `pos`, or 0.
std::size_t white_at_start(std::string_view s, std::size_t pos) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
    const std::size_t left = s.size() - pos;
    if (left == 0) return 0;
    if (b(0) < 0x80) return is_white_space(b(0)) ? 1 : 0;
    if (b(0) >= 0xC2 && b(0) <= 0xDF && left >= 2 && (b(1) & 0xC0) == 0x80) {
        std::uint32_t c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        return is_white_space(c) ? 2 : 0;
    }
    if (b(0) >= 0xE0 && b(0) <= 0xEF && left >= 3 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
        std::uint32_t c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return is_white_space(c) ? 3 : 0;
    }
    return 0;  // four-byte characters hold no white space
}

// Length of the white-space character that ends just before `end`, or 0.
std::size_t white_at_end(std::string_view s, std::size_t end) {
    // White space is at most three bytes long; try each possible start.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        std::size_t start = end - len;
        auto lead = static_cast<unsigned char>(s[start]);
        if ((lead & 0xC0) == 0x80) continue;  // continuation byte: look further back
        return white_at_start(s.substr(0, end), start) == len ? len : 0;
    }
    return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (std::size_t n = white_at_start(s, begin)) begin += n;
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t n = white_at_end(s, end);
        if (!n) break;
        end -= n;
    }
    return s.substr(begin, end - begin);
}

}  // namespace tavrin::db
