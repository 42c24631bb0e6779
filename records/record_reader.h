// The record reading rules shared by every record reader: object form by key, array form by
// position, unknown keys skipped, a repeated key refused at the second key, defaults for
// absent fields, required fields, lists that fail whole on their first bad element.
// Faults raised here without a position are placed once the record has looked at its
// closing bracket, which is where reading stopped.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace tavrin::records::detail {

template <class R>
struct FieldDef {
    std::string_view key;
    json::Result<void> (*read)(json::Reader&, R&);
    bool required = false;         // an absent key fails with "missing field"
    bool required_in_array = false;  // an array form that ends before it fails with "invalid length"
};

template <class R, std::size_t N>
std::size_t find_field(const std::array<FieldDef<R>, N>& fields, std::string_view key, std::size_t hint) {
    // Members usually come in declaration order: try the one after the last match first.
    if (hint < N && fields[hint].key == key) return hint;
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].key == key) return i;
    return N;
}

template <class R, std::size_t N>
json::Result<void> read_object_members(json::Reader& r, R& rec, const std::array<FieldDef<R>, N>& fields) {
    std::array<bool, N> seen{};
    bool first = true;
    std::string scratch;
    std::size_t hint = 0;
    for (;;) {
        std::string_view key;
        auto more = r.map_next_key(first, key, scratch);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        std::size_t i = find_field(fields, key, hint);
        if (i == N) {
            if (auto c = r.map_colon(); !c) return c;
            if (auto s = r.skip(); !s) return s;
            continue;
        }
        if (seen[i]) return std::unexpected(json::duplicate_field(fields[i].key));
        if (auto c = r.map_colon(); !c) return c;
        if (auto v = fields[i].read(r, rec); !v) return v;
        seen[i] = true;
        hint = i + 1;
    }
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].required && !seen[i]) return std::unexpected(json::missing_field(fields[i].key));
    return {};
}

template <class R, std::size_t N>
json::Result<void> read_array_members(json::Reader& r, R& rec, const std::array<FieldDef<R>, N>& fields,
                                      std::string_view expecting_length) {
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
        auto more = r.seq_next(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) {
            if (fields[i].required_in_array) return std::unexpected(json::invalid_length(i, expecting_length));
            continue;  // default; the array stays at its end for the fields after it
        }
        if (auto v = fields[i].read(r, rec); !v) return v;
    }
    return {};
}

// One record in object or array form. `expecting` is "struct Name"; `expecting_length`
// is "struct Name with N elements" (used only by records with required fields).
template <class R, std::size_t N>
json::Result<R> read_record(json::Reader& r, const std::array<FieldDef<R>, N>& fields, std::string_view expecting,
                            std::string_view expecting_length = {}) {
    int c = r.ws();
    if (c < 0) return std::unexpected(r.peek_error(json::msg::eof_value));
    R rec{};
    json::Result<void> ret;
    if (c == '[') {
        if (auto e = r.enter(); !e) return std::unexpected(std::move(e.error()));
        r.eat();
        ret = read_array_members(r, rec, fields, expecting_length);
        r.leave();
        auto end = r.seq_end();  // also looked at after a fault: it moves the position
        if (ret && !end) ret = std::unexpected(std::move(end.error()));
    } else if (c == '{') {
        if (auto e = r.enter(); !e) return std::unexpected(std::move(e.error()));
        r.eat();
        ret = read_object_members(r, rec, fields);
        r.leave();
        auto end = r.map_end();
        if (ret && !end) ret = std::unexpected(std::move(end.error()));
    } else {
        return std::unexpected(r.invalid_type_here(expecting));
    }
    if (!ret) return std::unexpected(r.fix(std::move(ret.error())));
    return rec;
}

// A JSON array of records, each read by `read_one`.
template <class T, class F>
json::Result<std::vector<T>> read_list(json::Reader& r, F read_one) {
    int c = r.ws();
    if (c < 0) return std::unexpected(r.peek_error(json::msg::eof_value));
    if (c != '[') return std::unexpected(r.invalid_type_here("a sequence"));
    if (auto e = r.enter(); !e) return std::unexpected(std::move(e.error()));
    r.eat();
    std::vector<T> out;
    json::Result<void> ret;
    bool first = true;
    for (;;) {
        auto more = r.seq_next(first);
        if (!more) {
            ret = std::unexpected(std::move(more.error()));
            break;
        }
        if (!*more) break;
        auto v = read_one(r);
        if (!v) {
            ret = std::unexpected(std::move(v.error()));
            break;
        }
        out.push_back(std::move(*v));
    }
    r.leave();
    auto end = r.seq_end();
    if (!ret) return std::unexpected(r.fix(std::move(ret.error())));
    if (!end) return std::unexpected(std::move(end.error()));
    return out;
}

// ---- Strict values (the JSON kind of the field's type only) --------------------------------
json::Result<std::int64_t> strict_i64(json::Reader& r);
json::Result<bool> strict_bool(json::Reader& r);
json::Result<std::string> strict_string(json::Reader& r);
// null is none; anything else goes to the inner reader.
template <class F>
auto strict_optional(json::Reader& r, F inner) -> json::Result<std::optional<typename decltype(inner(r))::value_type>> {
    if (r.ws() == 'n') {
        r.eat();
        if (auto e = r.ident("ull"); !e) return std::unexpected(std::move(e.error()));
        return std::nullopt;
    }
    auto v = inner(r);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::move(*v);
}
// A JSON value as parsed; none for null.
json::Result<std::optional<json::Value>> optional_value(json::Reader& r);

// Documents: the record, then nothing but white space.
template <class T, class F>
std::expected<T, std::string> read_document(std::string_view text, F read) {
    json::Reader r(text);
    auto v = read(r);
    if (!v) return std::unexpected(r.fix(std::move(v.error())).text());
    if (auto e = r.end(); !e) return std::unexpected(e.error().text());
    return std::move(*v);
}

}  // namespace tavrin::records::detail

// Declares one field: key = member name, read by `reader` into rec.member.
#define TAVRIN_FIELD(R, member, reader, ...)                                                   \
    ::tavrin::records::detail::FieldDef<R> {                                                   \
        #member,                                                                               \
            [](::tavrin::json::Reader& r_, R& rec_) -> ::tavrin::json::Result<void> {          \
                auto v_ = reader(r_);                                                          \
                if (!v_) return std::unexpected(std::move(v_.error()));                        \
                rec_.member = std::move(*v_);                                                  \
                return {};                                                                     \
            },                                                                                 \
            __VA_ARGS__                                                                        \
    }
