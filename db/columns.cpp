/*
 * Reads one column of a statement's current row as a checked value. Each reader compares the
 * column's storage class with the one it accepts, and otherwise answers a failure text built by
 * the helpers in the unnamed namespace. The opt_ forms answer nullopt for NULL first and otherwise
 * hand off to the plain reader, passing its error on unchanged. Text is checked as UTF-8 before it
 * is copied. The 32-bit readers check the range after reading the 64-bit value.
 */
#include "db/columns.h"

#include <limits>

#include "records/utf8.h"

namespace tavrin::db::col {
namespace {

// The text names the storage class found, the index and the column name; a null name from the
// engine leaves the name empty.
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

// Any code other than the four listed, SQLITE_NULL included, is named "Null".
const char* storage_name(int t) {
    switch (t) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}


std::expected<std::int64_t, Err> integer(const Statement& st, int i) {
    // Only INTEGER storage is accepted. A REAL such as 3.0, or a TEXT such as "3", is a wrong-type
    // error and is not converted.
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
    // Example: 2147483648 is one above the int32 maximum and fails with out_of_range, while
    // -2147483648 still passes.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return out_of_range(i, v);
    return static_cast<std::int32_t>(v);
}

std::expected<std::optional<std::int32_t>, Err> opt_int32(const Statement& st, int i) {
    // NULL is tested before delegating, so it answers nullopt instead of the wrong-type error
    // int32 would give.
    if (st.type(i) == SQLITE_NULL) return std::nullopt;
    auto v = int32(st, i);
    if (!v) return std::unexpected(v.error());
    return *v;
}

std::expected<std::string, Err> text(const Statement& st, int i) {
    if (st.type(i) != SQLITE_TEXT) return wrong_type(st, i);
    std::string_view v = st.text_view(i);
    // TEXT storage can hold bytes that are not valid UTF-8; such a value is rejected and not
    // passed on.
    if (!records::utf8::is_valid(v)) return bad_utf8(i);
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
    // INTEGER is widened to double. Values beyond 2^53 may round, so 9007199254740993 becomes
    // 9007199254740992.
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
