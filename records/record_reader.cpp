/*
 * Reads single values of exactly one JSON kind with no conversion between kinds, plus a value that
 * may be null. Each reader skips white space and checks the first character to choose or refuse
 * the kind. It then consumes the token and returns the value or a positioned error, and end of
 * input fails with the end-of-value message.
 */
#include "records/record_reader.h"

#include <limits>

namespace tavrin::records::detail {

json::Result<std::int64_t> strict_i64(json::Reader& r) {
    int c = r.ws();
    if (c < 0) return std::unexpected(r.peek_error(json::msg::eof_value));
    // Only a minus sign or a digit may start an integer; the sign is consumed here and passed to
    // number() as a flag.
    if (c != '-' && (c < '0' || c > '9')) return std::unexpected(r.invalid_type_here("i64"));
    bool positive = c != '-';
    if (!positive) r.eat();
    auto n = r.number(positive);
    if (!n) return std::unexpected(std::move(n.error()));
    switch (n->kind) {
        case json::Kind::int_: return n->i;
        case json::Kind::uint:
            // An unsigned result is kept only up to the int64 maximum, so 9223372036854775807
            // passes and 9223372036854775808 fails as an invalid value; a float fails as an
            // invalid type.
            if (n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(n->u);
            return std::unexpected(r.fix(json::invalid_value(json::unexpected_unsigned(n->u), "i64")));
        default:
            return std::unexpected(r.fix(json::invalid_type(json::unexpected_float(n->d), "i64")));
    }
}

json::Result<bool> strict_bool(json::Reader& r) {
    int c = r.ws();
    if (c < 0) return std::unexpected(r.peek_error(json::msg::eof_value));
    if (c == 't') {
        r.eat();
        if (auto e = r.ident("rue"); !e) return std::unexpected(std::move(e.error()));
        return true;
    }
    if (c == 'f') {
        r.eat();
        if (auto e = r.ident("alse"); !e) return std::unexpected(std::move(e.error()));
        return false;
    }
    return std::unexpected(r.invalid_type_here("a boolean"));
}

json::Result<std::string> strict_string(json::Reader& r) {
    int c = r.ws();
    if (c < 0) return std::unexpected(r.peek_error(json::msg::eof_value));
    if (c != '"') return std::unexpected(r.invalid_type_here("a string"));
    r.eat();
    std::string scratch;
    auto s = r.str(scratch);
    if (!s) return std::unexpected(std::move(s.error()));
    // When the returned view points into scratch, scratch is moved out rather than copied;
    // otherwise the view's characters are copied.
    if (s->data() == scratch.data()) return json::Result<std::string>(std::move(scratch));
    return std::string(*s);
}

// GCC 12 reports the inactive alternative of the nested variant as maybe-uninitialized here;
// it is not read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
json::Result<std::optional<json::Value>> optional_value(json::Reader& r) {
    // Only a leading n is taken as null, and the rest must be ull; any other start is left to
    // value().
    if (r.ws() == 'n') {
        r.eat();
        if (auto e = r.ident("ull"); !e) return std::unexpected(std::move(e.error()));
        return std::nullopt;
    }
    auto v = r.value();
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<json::Value>(std::move(*v));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace tavrin::records::detail
