/*
 * Turns JSON values into int64, double, bool, string, their optional forms and int64 lists, and
 * never rejects a value for its kind. The Reader-based functions at the end read one whole value
 * with Reader::value(), so only parse faults come back as errors, then hand it to the matching
 * *_from_value converter. Numbers convert directly, with integers saturating. Text is trimmed of
 * Unicode white space and parsed by the local helpers. Wrong kinds give 0, 0.0, false or empty
 * text; the optional forms answer nullopt instead, and also for blank text or "null" in any case.
 */
#include "records/lenient.h"
#include "records/utf8.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tavrin::records {

namespace {

using json::Kind;
using json::Value;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Only the ASCII letters of `a` are folded, so `lower` must already be lowercase; "NaN" matches
// "nan", but "nan" does not match "NaN".
bool ascii_iequals(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Optional sign, then one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_whole(std::string_view s) {
    std::size_t i = 0;
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        i = 1;
    }
    // Rejects an empty string and a lone sign.
    if (i == s.size()) return std::nullopt;
    std::uint64_t v = 0;
    // The bound for negatives is one larger, so "-9223372036854775808" fits while
    // "9223372036854775808" does not.
    const std::uint64_t limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        // v*10+d <= limit exactly when v <= (limit-d)/10 in integer division. For the positive
        // text "9223372036854775808" the last step has v = 922337203685477580, d = 8 and a bound
        // of 922337203685477579, so it fails.
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    // Negating 2^63 as a signed value would overflow, so the minimum is returned directly.
    if (neg) return v == 9223372036854775808ULL ? kMin : -static_cast<std::int64_t>(v);
    return static_cast<std::int64_t>(v);
}

// Decimal float text: sign, digits with at most one point (at least one digit), optional
// exponent; or inf / infinity / nan in any case. Nearest value; overflow gives infinity.
std::optional<double> parse_float(std::string_view s) {
    bool neg = false;
    std::size_t i = 0;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        i = 1;
    }
    std::string_view body = s.substr(i);
    if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    // The sign is dropped here, so "-nan" gives the same quiet NaN as "nan".
    if (ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    std::size_t k = 0;
    std::size_t digits = 0;
    long long lead_exp = 0;  // decimal exponent of the first significant digit, for overflow
    bool seen_point = false;
    bool seen_nonzero = false;
    long long int_digits = 0;
    long long zeros_after_point = 0;
    // Counts the integer digits after any leading zeros, and the zeros after the point before the
    // first non-zero digit. For "0.0012" that is 0 and 2, which gives lead_exp -3; for "120.5" it
    // is 3, which gives lead_exp 2.
    for (; k < body.size(); ++k) {
        char c = body[k];
        if (c >= '0' && c <= '9') {
            ++digits;
            if (!seen_point) {
                if (seen_nonzero || c != '0') ++int_digits;
            } else if (!seen_nonzero && c == '0') {
                ++zeros_after_point;
            }
            if (c != '0') seen_nonzero = true;
        } else if (c == '.' && !seen_point) {
            seen_point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return std::nullopt;
    long long exp = 0;
    if (k < body.size()) {
        // Any byte other than an exponent mark ends the parse, including a second point.
        if (body[k] != 'e' && body[k] != 'E') return std::nullopt;
        ++k;
        bool eneg = false;
        if (k < body.size() && (body[k] == '+' || body[k] == '-')) {
            eneg = body[k] == '-';
            ++k;
        }
        if (k == body.size()) return std::nullopt;
        for (; k < body.size(); ++k) {
            char c = body[k];
            if (c < '0' || c > '9') return std::nullopt;
            // Stops growing the exponent once it passes 1e11, so long long cannot overflow. Any
            // such exponent is far past ±400, so the checks below still decide the result.
            if (exp < 100000000000LL) exp = exp * 10 + (c - '0');
        }
        if (eneg) exp = -exp;
    }
    // An all-zero mantissa gives a signed zero whatever the exponent, so "0e999" is 0.0.
    if (!seen_nonzero) return neg ? -0.0 : 0.0;
    lead_exp = (int_digits > 0 ? int_digits - 1 : -zeros_after_point - 1) + exp;
    // Magnitudes clearly outside double range are settled without from_chars, e.g. "1e500" is
    // infinity and "1e-500" is zero.
    if (lead_exp > 400) return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (lead_exp < -400) return neg ? -0.0 : 0.0;
    double v = 0.0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // Values that are just out of range, such as "1e350", are settled by the sign of lead_exp.
    if (r.ec == std::errc::result_out_of_range) {
        v = lead_exp >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return neg ? -v : v;
}

// Clamps to the int64 range and truncates toward zero, so 3.9 gives 3, -3.9 gives -3 and NaN gives
// 0. 2^63 is the first double above the maximum.
std::int64_t saturate(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return kMax;
    if (d <= -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(d);
}

std::int64_t number_to_i64(const Value& v) {
    switch (v.kind()) {
        // Unsigned values above the int64 maximum clamp to it.
        case Kind::uint: return v.as_uint() > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(v.as_uint());
        case Kind::int_: return v.as_int();
        default: return saturate(v.as_real());
    }
}

double number_to_f64(const Value& v) {
    switch (v.kind()) {
        // Integers above 2^53 round to the nearest double.
        case Kind::uint: return static_cast<double>(v.as_uint());
        case Kind::int_: return static_cast<double>(v.as_int());
        default: return v.as_real();
    }
}

std::string number_text(const Value& v) {
    switch (v.kind()) {
        case Kind::uint: return std::to_string(v.as_uint());
        case Kind::int_: return std::to_string(v.as_int());
        default: return json::number_text(v.as_real());
    }
}

bool number_to_bool(const Value& v) {
    switch (v.kind()) {
        // An unsigned value is true only when it is non-zero and fits int64. A negative integer is
        // always true. Every float is false, even 1.0.
        case Kind::uint: return v.as_uint() <= static_cast<std::uint64_t>(kMax) && v.as_uint() != 0;
        case Kind::int_: return true;  // negative
        default: return false;
    }
}

bool is_null_word(std::string_view trimmed) { return ascii_iequals(trimmed, "null"); }

// The text steps of lenient_i64; nullopt when every step fails.
std::optional<std::int64_t> text_to_i64(std::string_view text) {
    // Tries a whole integer first, so exact large values do not pass through a double. Then it
    // tries a float, saturated: "2.7" gives 2, "1e20" gives the maximum, "nan" gives 0. Last it
    // takes the leading digits, so "12abc" gives 12, but "-12abc" fails because a sign stops the
    // digit prefix.
    std::string_view t = trim_unicode_space(text);
    if (auto w = parse_whole(t)) return w;
    if (auto f = parse_float(t)) return saturate(*f);
    if (auto d = parse_whole(leading_ascii_digits(t))) return d;
    return std::nullopt;
}

bool word_is_true(std::string_view trimmed) {
    // Only these three words count as true; "2", "on" or anything else is false.
    return trimmed == "1" || ascii_iequals(trimmed, "yes") || ascii_iequals(trimmed, "true");
}

// Parse faults from the reader pass through unchanged; the conversion itself cannot fail.
template <class T, class F>
json::Result<T> via_value(json::Reader& r, F convert) {
    auto v = r.value();
    if (!v) return std::unexpected(std::move(v.error()));
    return convert(*v);
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) { return utf8::trim(s); }

// The unsigned digit prefix, copied; it is empty when the text does not start with a digit.
std::string leading_ascii_digits(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    return std::string(text.substr(0, n));
}

// Unparseable text, null, arrays and objects all give 0; true gives 1.
std::int64_t lenient_i64_from_value(const Value& v) {
    switch (v.kind()) {
        case Kind::uint: case Kind::int_: case Kind::real: return number_to_i64(v);
        case Kind::boolean: return v.as_bool() ? 1 : 0;
        case Kind::string: return text_to_i64(v.as_string()).value_or(0);
        default: return 0;
    }
}

std::optional<std::int64_t> lenient_opt_i64_from_value(const Value& v) {
    switch (v.kind()) {
        case Kind::uint: case Kind::int_: case Kind::real: return number_to_i64(v);
        case Kind::boolean: return v.as_bool() ? 1 : 0;
        case Kind::string: {
            std::string_view t = trim_unicode_space(v.as_string());
            if (t.empty() || is_null_word(t)) return std::nullopt;
            // Unlike the plain form, text that fails every step gives nullopt rather than 0.
            return text_to_i64(t);
        }
        default: return std::nullopt;
    }
}

// Booleans give 0.0 here, and text has no leading-digits fallback, so "12abc" is 0.0.
double lenient_f64_from_value(const Value& v) {
    switch (v.kind()) {
        case Kind::uint: case Kind::int_: case Kind::real: return number_to_f64(v);
        case Kind::string: return parse_float(trim_unicode_space(v.as_string())).value_or(0.0);
        default: return 0.0;
    }
}

std::optional<double> lenient_opt_f64_from_value(const Value& v) {
    switch (v.kind()) {
        case Kind::uint: case Kind::int_: case Kind::real: return number_to_f64(v);
        case Kind::string: {
            std::string_view t = trim_unicode_space(v.as_string());
            if (t.empty() || is_null_word(t)) return std::nullopt;
            return parse_float(t);
        }
        default: return std::nullopt;
    }
}

bool lenient_bool_from_value(const Value& v) {
    switch (v.kind()) {
        case Kind::uint: case Kind::int_: case Kind::real: return number_to_bool(v);
        case Kind::boolean: return v.as_bool();
        case Kind::string: return word_is_true(trim_unicode_space(v.as_string()));
        default: return false;
    }
}

std::optional<bool> lenient_opt_bool_from_value(const Value& v) {
    switch (v.kind()) {
        case Kind::uint: case Kind::int_: case Kind::real: return number_to_bool(v);
        case Kind::boolean: return v.as_bool();
        case Kind::string: {
            std::string_view t = trim_unicode_space(v.as_string());
            if (t.empty() || is_null_word(t)) return std::nullopt;
            return word_is_true(t);
        }
        default: return std::nullopt;
    }
}

// Text is returned as received, untrimmed; null, arrays and objects give an empty string.
std::string lenient_string_from_value(const Value& v) {
    switch (v.kind()) {
        case Kind::uint: case Kind::int_: case Kind::real: return number_text(v);
        case Kind::boolean: return v.as_bool() ? "true" : "false";
        case Kind::string: return v.as_string();
        default: return {};
    }
}

std::optional<std::string> lenient_opt_string_from_value(const Value& v) {
    switch (v.kind()) {
        case Kind::uint: case Kind::int_: case Kind::real: return number_text(v);
        case Kind::boolean: return std::string(v.as_bool() ? "true" : "false");
        case Kind::string: {
            std::string_view t = trim_unicode_space(v.as_string());
            if (t.empty() || is_null_word(t)) return std::nullopt;
            // Only the blank and "null" test uses the trimmed view; the answer keeps the original
            // text.
            return v.as_string();
        }
        default: return std::nullopt;
    }
}

// Array elements: numbers saturate, and text takes a whole integer or else its leading digits. So
// "2.5" gives 2, while "-2.5" and elements of other kinds are skipped.
std::vector<std::int64_t> lenient_i64_list_from_value(const Value& v) {
    std::vector<std::int64_t> out;
    if (v.is_array()) {
        for (const auto& e : v.as_array()) {
            if (e.is_number()) {
                out.push_back(number_to_i64(e));
            } else if (e.is_string()) {
                std::string_view t = trim_unicode_space(e.as_string());
                if (auto w = parse_whole(t)) out.push_back(*w);
                else if (auto d = parse_whole(leading_ascii_digits(t))) out.push_back(*d);
            }
        }
    } else if (v.is_string()) {
        // A list sent as JSON text: only exact integers count here.
        auto doc = json::parse(v.as_string());
        // Invalid JSON text or a document that is not an array gives an empty list, and the parse
        // fault is dropped.
        if (!doc || !doc->is_array()) return out;
        for (const auto& e : doc->as_array()) {
            if (e.kind() == Kind::uint) {
                // Unsigned values too large for int64 are skipped rather than clamped, and floats
                // are skipped entirely.
                if (e.as_uint() <= static_cast<std::uint64_t>(kMax)) out.push_back(static_cast<std::int64_t>(e.as_uint()));
            } else if (e.kind() == Kind::int_) {
                out.push_back(e.as_int());
            } else if (e.is_string()) {
                if (auto w = parse_whole(trim_unicode_space(e.as_string()))) out.push_back(*w);
            }
        }
    }
    return out;
}

json::Result<std::int64_t> lenient_i64(json::Reader& r) {
    return via_value<std::int64_t>(r, [](Value& v) { return lenient_i64_from_value(v); });
}
json::Result<std::optional<std::int64_t>> lenient_opt_i64(json::Reader& r) {
    return via_value<std::optional<std::int64_t>>(r, [](Value& v) { return lenient_opt_i64_from_value(v); });
}
json::Result<double> lenient_f64(json::Reader& r) {
    return via_value<double>(r, [](Value& v) { return lenient_f64_from_value(v); });
}
json::Result<std::optional<double>> lenient_opt_f64(json::Reader& r) {
    return via_value<std::optional<double>>(r, [](Value& v) { return lenient_opt_f64_from_value(v); });
}
json::Result<bool> lenient_bool(json::Reader& r) {
    return via_value<bool>(r, [](Value& v) { return lenient_bool_from_value(v); });
}
json::Result<std::optional<bool>> lenient_opt_bool(json::Reader& r) {
    return via_value<std::optional<bool>>(r, [](Value& v) { return lenient_opt_bool_from_value(v); });
}
json::Result<std::string> lenient_string(json::Reader& r) {
    return via_value<std::string>(r, [](Value& v) -> std::string {
        // The value is owned by via_value, so its text is moved out rather than copied.
        if (v.is_string()) return std::move(v.as_string());
        return lenient_string_from_value(v);
    });
}
json::Result<std::optional<std::string>> lenient_opt_string(json::Reader& r) {
    return via_value<std::optional<std::string>>(r, [](Value& v) -> std::optional<std::string> {
        if (v.is_string()) {
            std::string_view t = trim_unicode_space(v.as_string());
            if (t.empty() || is_null_word(t)) return std::nullopt;
            // As in lenient_opt_string_from_value, the untrimmed text is kept.
            return std::move(v.as_string());
        }
        return lenient_opt_string_from_value(v);
    });
}
json::Result<std::vector<std::int64_t>> lenient_i64_list(json::Reader& r) {
    return via_value<std::vector<std::int64_t>>(r, [](Value& v) { return lenient_i64_list_from_value(v); });
}

}  // namespace tavrin::records
