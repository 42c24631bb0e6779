#include "db/columns.h"

#include <limits>

namespace tavrin::db::col {
namespace {

std::unexpected<Err> wrong_type(const Statement& st, int i) {
    const char* name = sqlite3_column_name(st.handle(), i);
    return std::unexpected("Invalid column type " + std::string(storage_name(st.type(i))) + " at index: " +
                           std::to_string(i) + ", name: " + (name ? name : ""));
}

std::unexpected<Err> out_of_range(int i, std::int64_t v) {
    return std::unexpected("Integral value out of range at index " + std::to_string(i) + ": " + std::to_string(v));
}

std::unexpected<Err> bad_utf8(int i) {
    return std::unexpected("Conversion error from type Text at index: " + std::to_string(i) +
                           ", invalid utf-8 sequence");
}

}  // namespace

const char* storage_name(int t) {
    switch (t) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
        if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
        i += len;
    }
    return true;
}

std::expected<std::int64_t, Err> integer(const Statement& st, int i) {
    if (st.type(i) != SQLITE_INTEGER) return wrong_type(st, i);
    return st.int64(i);
}

std::expected<std::optional<std::int64_t>, Err> opt_integer(const Statement& st, int i) {
    int t = st.type(i);
    if (t == SQLITE_NULL) return std::nullopt;
    if (t != SQLITE_INTEGER) return wrong_type(st, i);
    return st.int64(i);
}

std::expected<std::int32_t, Err> int32(const Statement& st, int i) {
    if (st.type(i) != SQLITE_INTEGER) return wrong_type(st, i);
    std::int64_t v = st.int64(i);
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return out_of_range(i, v);
    return static_cast<std::int32_t>(v);
}

std::expected<std::optional<std::int32_t>, Err> opt_int32(const Statement& st, int i) {
    if (st.type(i) == SQLITE_NULL) return std::nullopt;
    auto v = int32(st, i);
    if (!v) return std::unexpected(v.error());
    return *v;
}

std::expected<std::string, Err> text(const Statement& st, int i) {
    if (st.type(i) != SQLITE_TEXT) return wrong_type(st, i);
    std::string_view v = st.text_view(i);
    if (!valid_utf8(v)) return bad_utf8(i);
    return std::string(v);
}

std::expected<std::optional<std::string>, Err> opt_text(const Statement& st, int i) {
    if (st.type(i) == SQLITE_NULL) return std::nullopt;
    auto v = text(st, i);
    if (!v) return std::unexpected(v.error());
    return std::move(*v);
}

std::expected<double, Err> real(const Statement& st, int i) {
    int t = st.type(i);
    if (t == SQLITE_FLOAT) return st.real(i);
    if (t == SQLITE_INTEGER) return static_cast<double>(st.int64(i));
    return wrong_type(st, i);
}

std::expected<std::optional<double>, Err> opt_real(const Statement& st, int i) {
    if (st.type(i) == SQLITE_NULL) return std::nullopt;
    auto v = real(st, i);
    if (!v) return std::unexpected(v.error());
    return *v;
}

}  // namespace tavrin::db::col
