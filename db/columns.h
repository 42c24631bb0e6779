// Typed reading of one column of the current row. Each reader accepts only the storage class
// its kind allows and answers a failure text naming the column otherwise; callers decide
// whether a failure drops the row or fails the whole read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The one way to read a list of rows. `read(st, item)` fills one element from the current row
// and answers false when the row cannot be read (that row is left out, the caller's rule for
// damaged rows); a failing step fails the whole list with `step_text`, so a read that breaks
// midway never answers a shortened list.
template <class T, class Read>
std::expected<std::vector<T>, Err> rows(Statement& st, std::string_view step_text, Read read) {
    std::vector<T> out;
    while (true) {
        auto row = st.step();
        if (!row) return fail_with(step_text, row.error());
        if (!*row) break;
        T item{};
        if (read(static_cast<const Statement&>(st), item)) out.push_back(std::move(item));
    }
    return out;
}

// Prepares `sql` on `conn` and reads it with rows(); a failing prepare answers `prepare_text`.
template <class T, class Read>
std::expected<std::vector<T>, Err> rows(Connection& conn, std::string_view sql, std::string_view prepare_text,
                                        std::string_view step_text, Read read) {
    auto st = Statement::prepare(conn, sql);
    if (!st) return fail_with(prepare_text, st.error());
    return rows<T>(*st, step_text, std::move(read));
}

}  // namespace tavrin::db::col
