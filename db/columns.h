// Typed reading of one column of the current row. Each reader accepts only the storage class
// its kind allows and answers a failure text naming the column otherwise; callers decide
// whether a failure drops the row or fails the whole read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace tavrin::db::col {

using Err = std::string;

// "Null", "Integer", "Real", "Text" or "Blob".
const char* storage_name(int sqlite_type);

std::expected<std::int64_t, Err> integer(const Statement& st, int i);
std::expected<std::optional<std::int64_t>, Err> opt_integer(const Statement& st, int i);
std::expected<std::int32_t, Err> int32(const Statement& st, int i);
std::expected<std::optional<std::int32_t>, Err> opt_int32(const Statement& st, int i);
std::expected<std::string, Err> text(const Statement& st, int i);
std::expected<std::optional<std::string>, Err> opt_text(const Statement& st, int i);
std::expected<double, Err> real(const Statement& st, int i);
std::expected<std::optional<double>, Err> opt_real(const Statement& st, int i);

// For row readers that only need to know whether a row is readable: stores the reader's value
// in `out` and answers true, or answers false when the reader failed.
//   bool ok = col::into(col::integer(st, 0), row.id) && col::into(col::opt_text(st, 1), row.note);
template <class T, class U>
bool into(std::expected<T, Err>&& v, U& out) {
    if (!v) return false;
    out = std::move(*v);
    return true;
}

}  // namespace tavrin::db::col
