#include "records/json.h"
#include "records/utf8.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tavrin::json {

namespace {

// Takes an int so that a negative end-of-input marker is simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Answers the value 0..15 of one hex digit in either case, or -1 for any other byte, which hex4
// treats as an invalid escape.
int hex_val(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


// Decodes one UTF-8 sequence at s[i]; answers the code point and advances i, or -1 when
// the bytes are not well-formed UTF-8 (overlong forms and surrogates included).
long decode_utf8(std::string_view s, std::size_t& i) {
    // ASCII bytes are their own code point. Example of a longer sequence: bytes C3 A9 give len 2
    // and cp 0x03, then (0x03 << 6) | 0x29 = 0xE9. On failure i is left unchanged, so the caller
    // must step past the bad byte itself.
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) { ++i; return b0; }
    int len;
    std::uint32_t cp;
    std::uint32_t min;
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return -1;
    // A lead byte whose continuation bytes run past the end of the text is ill-formed.
    if (i + len > s.size()) return -1;
    for (int k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The per-length minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so
    // it answers -1. Values above 0x10FFFF and the surrogate range are refused as well.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    i += len;
    return static_cast<long>(cp);
}


// Shortest round-trip digits and decimal exponent of a finite, non-zero float.
void shortest_digits(double d, std::string& digits, int& exp10) {
    char buf[64];
    // Scientific to_chars with no precision gives the shortest digits that read back to the same
    // double. Example: 1234.5 gives "1.2345e+03", so digits is "12345" and exp10 is 3.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
    if (!t.empty() && t[0] == '-') t.remove_prefix(1);
    auto e = t.find('e');
    digits.clear();
    for (char c : t.substr(0, e)) if (c != '.') digits.push_back(c);
    exp10 = 0;
    // from_chars accepts a leading '-' but not '+', so the '+' after 'e' is stepped over by hand.
    std::from_chars(t.data() + e + 1 + (t[e + 1] == '+' ? 1 : 0), t.data() + t.size(), exp10);
}

// Positional notation for decimal exponents -5..15, exponent notation otherwise; the
// writer's form carries '+' on positive exponents, the fault descriptions do not.
void format_float(std::string& out, double d, bool plus_exponent) {
    // signbit keeps the sign of zero, so -0.0 is written as "-0.0" and not "0.0".
    if (d == 0.0) {
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    // NaN and infinities reach here only from the fault descriptions, because write_real sends
    // non-finite values to "null" first.
    if (std::isnan(d)) { out += "NaN"; return; }
    if (std::isinf(d)) { out += d < 0 ? "-inf" : "inf"; return; }
    if (d < 0) out.push_back('-');
    std::string digits;
    int e = 0;
    shortest_digits(d, digits, e);
    const int len = static_cast<int>(digits.size());
    // Worked examples of positional form. Digits "12345" with e=3: len 5 > e+1, so the output is
    // "1234" "." "5" = 1234.5. Digits "5" with e=2: padded to "500" then ".0". Digits "25" with
    // e=-3: "0." + "00" + "25" = 0.0025.
    if (e >= -5 && e <= 15) {
        if (e >= 0) {
            if (len <= e + 1) {
                out += digits;
                out.append(static_cast<std::size_t>(e + 1 - len), '0');
                out += ".0";
            } else {
                out.append(digits, 0, static_cast<std::size_t>(e + 1));
                out.push_back('.');
                out.append(digits, static_cast<std::size_t>(e + 1));
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-e - 1), '0');
            out += digits;
        }
        return;
    }
    // Exponent form is one digit, then an optional fraction. Example: 1e16 is written "1e+16" by
    // the writer and "1e16" in a fault description, and 1.5e-7 is written "1.5e-7" by both.
    out.push_back(digits[0]);
    if (len > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    if (e < 0) out.push_back('-');
    else if (plus_exponent) out.push_back('+');
    out += std::to_string(e < 0 ? -e : e);
}

// Combining marks (the common Grapheme_Extend ranges): shown escaped as well, so that a
// decomposed "Ìbàdàn" stays readable in a message.
bool combining(std::uint32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x0483 && cp <= 0x0489) || (cp >= 0x0591 && cp <= 0x05BD) ||
           (cp >= 0x0610 && cp <= 0x061A) || (cp >= 0x064B && cp <= 0x065F) || cp == 0x0670 ||
           (cp >= 0x06D6 && cp <= 0x06DC) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20F0) || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
           (cp >= 0xE0100 && cp <= 0xE01EF);
}

// Characters that a debug rendering of text shows as \u{..}: controls, format characters,
// separators other than the space, private use, combining marks.
bool non_printable(std::uint32_t cp) {
    // Checked in order, combining marks first. Any code point from U+F0000 up counts as
    // non-printable, which covers both supplementary private use planes.
    if (combining(cp)) return true;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if (cp == 0xA0 || cp == 0xAD || cp == 0x061C || cp == 0x06DD || cp == 0x070F) return true;
    if (cp >= 0x0600 && cp <= 0x0605) return true;
    if (cp == 0x1680 || cp == 0x180E) return true;
    if (cp >= 0x2000 && cp <= 0x200F) return true;
    if (cp >= 0x2028 && cp <= 0x202F) return true;
    if (cp >= 0x205F && cp <= 0x2064) return true;
    if (cp >= 0x2066 && cp <= 0x206F) return true;
    if (cp == 0x3000 || cp == 0xFEFF) return true;
    if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;
    if (cp >= 0xE000 && cp <= 0xF8FF) return true;
    if (cp == 0xE0001 || (cp >= 0xE0020 && cp <= 0xE007F)) return true;
    if (cp >= 0xF0000) return true;
    return false;
}

// Only the low four bits of v are used, so callers can pass a whole byte shifted or unshifted.
char hex_digit(unsigned v) { return "0123456789abcdef"[v & 0xF]; }

// Lowercase hex with no leading zeros: 0x301 gives "301" and 0 gives "0". Eight digits hold any
// 32-bit value.
void append_hex(std::string& out, std::uint32_t v) {
    char buf[8];
    int n = 0;
    do { buf[n++] = hex_digit(v); v >>= 4; } while (v);
    while (n) out.push_back(buf[--n]);
}

// Lines count from 1. The column is the byte offset from the last newline, counting from 0.
// Example: in "a\nbc" with i=3, line is 2, start is 2 and column is 1. Bytes are counted, not
// characters, and the scan walks from the start of the text on each call.
Error at(std::string_view text, std::size_t i, std::string_view message) {
    std::size_t start = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < i; ++k) {
        if (text[k] == '\n') { ++line; start = k + 1; }
    }
    return Error{std::string(message), line, i - start};
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Value

const Value* Value::find(std::string_view key) const {
    // Answers nullptr both for a value that is not an object and for a key the object lacks, so
    // callers cannot tell these two cases apart.
    if (!is_object()) return nullptr;
    const auto& o = as_object();
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

// Kind::real and any other kind fall to the double alternative.
Value Number::to_value() const {
    switch (kind) {
        case Kind::uint: return Value(u);
        case Kind::int_: return Value(i);
        default: return Value(d);
    }
}

// ------------------------------------------------------------------------------------------
// Errors

std::string Error::text() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// These build the "unexpected" half of a type or value fault, each naming the token's kind and
// quoting it in backticks.
std::string unexpected_unsigned(std::uint64_t u) { return "integer `" + std::to_string(u) + "`"; }
std::string unexpected_signed(std::int64_t i) { return "integer `" + std::to_string(i) + "`"; }
std::string unexpected_float(double d) {
    std::string s = "floating point `";
    format_float(s, d, false);
    s.push_back('`');
    return s;
}
std::string unexpected_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string unexpected_string(std::string_view s) {
    std::string out = "string \"";
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\0': out += "\\0"; ++i; continue;
            default: break;
        }
        std::size_t start = i;
        long cp = decode_utf8(s, i);
        if (cp < 0) { ++i; out += "\\u{fffd}"; continue; }
        if (non_printable(static_cast<std::uint32_t>(cp))) {
            out += "\\u{";
            append_hex(out, static_cast<std::uint32_t>(cp));
            out.push_back('}');
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    out.push_back('"');
    return out;
}

Error invalid_type(std::string_view unexpected, std::string_view expected) {
    return Error{"invalid type: " + std::string(unexpected) + ", expected " + std::string(expected)};
}
Error invalid_value(std::string_view unexpected, std::string_view expected) {
    return Error{"invalid value: " + std::string(unexpected) + ", expected " + std::string(expected)};
}
Error invalid_length(std::size_t len, std::string_view expected) {
    return Error{"invalid length " + std::to_string(len) + ", expected " + std::string(expected)};
}
Error missing_field(std::string_view key) { return Error{"missing field `" + std::string(key) + "`"}; }
Error duplicate_field(std::string_view key) {
    return Error{"duplicate field `" + std::string(key) + "`"};
}

// ------------------------------------------------------------------------------------------
// Reader

Error Reader::error(std::string_view message) const { return at({s_, n_}, i_, message); }

// Points one byte past the cursor, clamped to the end of the text, so a fault about the next token
// is reported at that token.
Error Reader::peek_error(std::string_view message) const {
    return at({s_, n_}, i_ + 1 < n_ ? i_ + 1 : n_, message);
}

// An error that already has a line is kept as it is; only an unplaced one takes the current cursor
// position.
Error Reader::fix(Error e) const {
    if (e.line != 0) return e;
    Error placed = error(e.message);
    return placed;
}

// ws() returns the next byte after whitespace without consuming it, or a negative value at the
// end. Anything but the end is therefore trailing text.
Result<void> Reader::end() {
    if (ws() >= 0) return std::unexpected(peek_error(msg::trailing_characters));
    return {};
}

// The caller has already consumed the first letter, so rest is the remainder, such as "ull" for
// null. Running out of input and a wrong letter give different faults.
Result<void> Reader::ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
        int c = next();
        if (c < 0) return std::unexpected(error(msg::eof_value));
        if (c != static_cast<unsigned char>(*p)) return std::unexpected(error(msg::expected_ident));
    }
    return {};
}

Result<Number> Reader::number(bool positive) {
    // When the number is negative the caller has already stepped over the '-', so start backs up
    // one byte to include it.
    const std::size_t start = positive ? i_ : i_ - 1;
    int c = next();
    if (c < 0) return std::unexpected(error(msg::eof_value));
    std::uint64_t sig = 0;
    bool overflow = false;
    if (c == '0') {
        // JSON forbids leading zeros, so "01" fails here, pointed at the second digit.
        if (is_digit(peek_or_null())) return std::unexpected(peek_error(msg::invalid_number));
    } else if (c >= '1' && c <= '9') {
        sig = static_cast<std::uint64_t>(c - '0');
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        while (i_ < n_ && is_digit(static_cast<unsigned char>(s_[i_]))) {
            auto d = static_cast<std::uint64_t>(s_[i_] - '0');
            // Guards sig*10+d against wrapping: max/10 is 1844674407370955161 and max%10 is 5. So
            // 18446744073709551616 sets overflow on its last digit. Once overflow is set, sig
            // stops growing, later digits are only skipped, and the number is read as a float.
            if (!overflow && (sig > max / 10 || (sig == max / 10 && d > max % 10))) overflow = true;
            if (!overflow) sig = sig * 10 + d;
            ++i_;
        }
    } else {
        return std::unexpected(error(msg::invalid_number));
    }
    int p = peek_or_null();
    // Integer path: no fraction, no exponent, and the number fits in 64 bits.
    if (p != '.' && p != 'e' && p != 'E' && !overflow) {
        Number n;
        if (positive) {
            n.kind = Kind::uint;
            n.u = sig;
        } else {
            // ~sig+1 is the two's complement negation of sig. sig=5 gives -5 as an int. sig=2^63
            // gives INT64_MIN, which is still negative and so an int. sig=0 or sig=2^63+1 gives a
            // value that is not negative, so it becomes a float.
            auto neg = static_cast<std::int64_t>(~sig + 1);
            if (neg >= 0) {
                // -0 and magnitudes beyond the signed range are floats.
                n.kind = Kind::real;
                n.d = -static_cast<double>(sig);
            } else {
                n.kind = Kind::int_;
                n.i = neg;
            }
        }
        return n;
    }
    // Tracks whether every digit seen so far is zero. The exponent guard and finish_float use it
    // to turn out-of-range exponents into 0 instead of a fault.
    bool zero_mantissa = sig == 0 && !overflow;
    if (p == '.') {
        ++i_;
        bool any = false;
        while (i_ < n_ && is_digit(static_cast<unsigned char>(s_[i_]))) {
            if (s_[i_] != '0') zero_mantissa = false;
            ++i_;
            any = true;
        }
        // A '.' must be followed by at least one digit. The fault differs when the text ends right
        // after the '.'.
        if (!any) {
            if (peek() >= 0) return std::unexpected(peek_error(msg::invalid_number));
            return std::unexpected(peek_error(msg::eof_value));
        }
        p = peek_or_null();
    }
    if (p == 'e' || p == 'E') {
        ++i_;
        bool positive_exp = true;
        int s = peek_or_null();
        if (s == '+') ++i_;
        else if (s == '-') { ++i_; positive_exp = false; }
        int d = next();
        if (d < 0) return std::unexpected(error(msg::eof_value));
        if (!is_digit(d)) return std::unexpected(error(msg::invalid_number));
        std::int64_t exp = d - '0';
        while (i_ < n_ && is_digit(static_cast<unsigned char>(s_[i_]))) {
            int digit = s_[i_] - '0';
            // An exponent over INT32_MAX is not accumulated. A zero mantissa or a negative
            // exponent makes the number a signed zero (e.g. 1e-99999999999 gives 0.0). Only a huge
            // positive exponent on a non-zero mantissa is out of range.
            if (exp * 10 + digit > std::numeric_limits<std::int32_t>::max()) {
                // An exponent beyond 32 bits: zero, or a fault for a huge value.
                if (!zero_mantissa && positive_exp)
                    return std::unexpected(error(msg::number_out_of_range));
                while (i_ < n_ && is_digit(static_cast<unsigned char>(s_[i_]))) ++i_;
                Number n;
                n.kind = Kind::real;
                n.d = positive ? 0.0 : -0.0;
                return n;
            }
            exp = exp * 10 + digit;
            ++i_;
        }
    }
    return finish_float(start, positive, zero_mantissa);
}

Result<Number> Reader::finish_float(std::size_t start, bool positive, bool zero_mantissa) {
    Number n;
    n.kind = Kind::real;
    // The '-' is left out of the parse, and the sign is applied at the end, so from_chars only
    // ever sees the magnitude.
    const char* first = s_ + start + (positive ? 0 : 1);
    const char* last = s_ + i_;
    double v = 0.0;
    auto r = std::from_chars(first, last, v, std::chars_format::general);
    // from_chars reports both overflow and underflow as result_out_of_range. The decimal exponent
    // of the first significant digit tells them apart. "1e-400": lead 0 + e10 -400 < 0, so the
    // result is 0.0. "0.1e310": lead -1 + e10 310 = 309 ≥ 0, so it is a fault.
    if (r.ec == std::errc::result_out_of_range) {
        if (zero_mantissa) {
            v = 0.0;
        } else {
            // Tell overflow from underflow by the decimal exponent of the first significant digit.
            std::string_view t(first, static_cast<std::size_t>(last - first));
            auto epos = t.find_first_of("eE");
            std::string_view mant = t.substr(0, epos);
            long long e10 = 0;
            if (epos != std::string_view::npos) {
                std::string_view es = t.substr(epos + 1);
                bool neg = !es.empty() && es[0] == '-';
                if (!es.empty() && (es[0] == '-' || es[0] == '+')) es.remove_prefix(1);
                // Stops accumulating past 10^12, which is far beyond any double exponent, so long
                // long cannot overflow.
                for (char c : es) { e10 = e10 * 10 + (c - '0'); if (e10 > 1000000000000LL) break; }
                if (neg) e10 = -e10;
            }
            auto dot = mant.find('.');
            std::string_view ip = mant.substr(0, dot);
            std::size_t nz = ip.find_first_not_of('0');
            long long lead;
            if (nz != std::string_view::npos) {
                lead = static_cast<long long>(ip.size() - nz) - 1;
            } else {
                std::string_view fp = dot == std::string_view::npos ? std::string_view{} : mant.substr(dot + 1);
                std::size_t fz = fp.find_first_not_of('0');
                lead = -static_cast<long long>(fz) - 1;
            }
            if (lead + e10 >= 0) return std::unexpected(error(msg::number_out_of_range));
            v = 0.0;
        }
    } else if (r.ec != std::errc() || std::isinf(v)) {
        return std::unexpected(error(msg::number_out_of_range));
    }
    n.d = positive ? v : -v;
    return n;
}

// On short input the cursor moves to the end before the fault, so the error points at the end of
// the text.
Result<std::uint16_t> Reader::hex4() {
    if (i_ + 4 > n_) {
        i_ = n_;
        return std::unexpected(error(msg::eof_string));
    }
    int a = hex_val(s_[i_]), b = hex_val(s_[i_ + 1]), c = hex_val(s_[i_ + 2]), d = hex_val(s_[i_ + 3]);
    i_ += 4;
    if (a < 0 || b < 0 || c < 0 || d < 0) return std::unexpected(error(msg::invalid_escape));
    return static_cast<std::uint16_t>((a << 12) | (b << 8) | (c << 4) | d);
}

Result<void> Reader::escape(std::string& out) {
    int c = next();
    switch (c) {
        case -1: return std::unexpected(error(msg::eof_string));
        case '"': out.push_back('"'); return {};
        case '\\': out.push_back('\\'); return {};
        case '/': out.push_back('/'); return {};
        case 'b': out.push_back('\b'); return {};
        case 'f': out.push_back('\f'); return {};
        case 'n': out.push_back('\n'); return {};
        case 'r': out.push_back('\r'); return {};
        case 't': out.push_back('\t'); return {};
        case 'u': break;
        default: return std::unexpected(error(msg::invalid_escape));
    }
    auto n = hex4();
    if (!n) return std::unexpected(n.error());
    std::uint32_t n1 = *n;
    // A trailing surrogate unit with no leading unit before it is refused.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(error(msg::lone_leading_surrogate));
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        records::utf8::append(out, n1);
        return {};
    }
    int p = peek();
    if (p < 0) return std::unexpected(error(msg::eof_string));
    ++i_;
    if (p != '\\') return std::unexpected(error(msg::unexpected_end_of_hex_escape));
    p = peek();
    if (p < 0) return std::unexpected(error(msg::eof_string));
    ++i_;
    if (p != 'u') return std::unexpected(error(msg::unexpected_end_of_hex_escape));
    auto m = hex4();
    if (!m) return std::unexpected(m.error());
    std::uint32_t n2 = *m;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error(msg::lone_leading_surrogate));
    records::utf8::append(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
}

namespace {
// Index of the first '"', '\\' or control byte at or after i (n when there is none); with
// `stop_at_high`, also of the first byte from 0x80 up, so that the writer checks each non-ASCII
// sequence while ASCII text stays a plain scan of eight bytes at a time.
template <bool stop_at_high = false>
inline std::size_t scan_plain(const char* s, std::size_t i, std::size_t n) {
    // Scans eight bytes per step through an unaligned memcpy load. (x - ones) & ~x sets the high
    // bit of a byte that is zero after the xor. (w - 0x20*ones) & ~w does the same for a byte
    // below 0x20. Borrows can flag extra bytes, but a flag only ends the fast loop, and the byte
    // loop below finds the exact index. The ~w term drops bytes from 0x80 up, so stop_at_high ORs
    // in w to flag those bytes too.
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, s + i, 8);
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        std::uint64_t quote = w ^ (ones * '"');
        std::uint64_t back = w ^ (ones * '\\');
        // A byte is flagged when it is zero after the xor (quote, backslash) or below 0x20.
        std::uint64_t t = ((quote - ones) & ~quote) | ((back - ones) & ~back) | ((w - ones * 0x20) & ~w);
        if constexpr (stop_at_high) t |= w;
        if (t & highs) break;
        i += 8;
    }
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c < 0x20 || (stop_at_high && c >= 0x80)) return i;
        ++i;
    }
    return n;
}
}  // namespace

// With no escapes, the answer views the input directly and nothing is copied. After the first
// escape, plain runs and decoded escapes build up in scratch, and the answer views scratch. So the
// answer is valid only while both the input and scratch are unchanged. UTF-8 is checked on the
// decoded text, so escapes that produce code points are checked too.
Result<std::string_view> Reader::str(std::string& scratch) {
    scratch.clear();
    std::size_t start = i_;
    bool copied = false;
    for (;;) {
        i_ = scan_plain(s_, i_, n_);
        if (i_ == n_) return std::unexpected(error(msg::eof_string));
        char c = s_[i_];
        if (c == '"') {
            std::string_view out;
            if (!copied) {
                out = std::string_view(s_ + start, i_ - start);
            } else {
                scratch.append(s_ + start, i_ - start);
                out = scratch;
            }
            ++i_;
            if (!records::utf8::is_valid(out)) return std::unexpected(error(msg::invalid_unicode));
            return out;
        }
        if (c == '\\') {
            scratch.append(s_ + start, i_ - start);
            copied = true;
            ++i_;
            if (auto r = escape(scratch); !r) return std::unexpected(r.error());
            start = i_;
            continue;
        }
        // A raw control byte inside a string is refused. The cursor moves past it before the fault
        // is made.
        ++i_;
        return std::unexpected(error(msg::control_character));
    }
}

Result<void> Reader::skip_escape() {
    int c = next();
    switch (c) {
        case -1: return std::unexpected(error(msg::eof_string));
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return {};
        case 'u': {
            // Lone surrogates pass here: a skipped string is never turned into text.
            auto n = hex4();
            if (!n) return std::unexpected(n.error());
            return {};
        }
        default: return std::unexpected(error(msg::invalid_escape));
    }
}

Result<void> Reader::skip_str() {
    for (;;) {
        i_ = scan_plain(s_, i_, n_);
        if (i_ == n_) return std::unexpected(error(msg::eof_string));
        char c = s_[i_];
        if (c == '"') { ++i_; return {}; }
        if (c == '\\') {
            ++i_;
            if (auto r = skip_escape(); !r) return r;
            continue;
        }
        return std::unexpected(error(msg::control_character));
    }
}

// Checks the number grammar without converting the value, so an out-of-range number inside a
// skipped value passes. For a negative number the caller has already consumed the '-'.
Result<void> Reader::skip_integer() {
    int c = i_ < n_ ? static_cast<unsigned char>(s_[i_]) : 0;
    if (i_ < n_) ++i_;
    if (c == '0') {
        if (is_digit(peek_or_null())) return std::unexpected(peek_error(msg::invalid_number));
    } else if (c >= '1' && c <= '9') {
        while (is_digit(peek_or_null())) ++i_;
    } else {
        return std::unexpected(error(msg::invalid_number));
    }
    int p = peek_or_null();
    if (p == '.') {
        ++i_;
        bool any = false;
        while (is_digit(peek_or_null())) { ++i_; any = true; }
        if (!any) return std::unexpected(peek_error(msg::invalid_number));
        p = peek_or_null();
    }
    if (p == 'e' || p == 'E') {
        ++i_;
        int s = peek_or_null();
        if (s == '+' || s == '-') ++i_;
        int d = i_ < n_ ? static_cast<unsigned char>(s_[i_]) : 0;
        if (i_ < n_) ++i_;
        if (!is_digit(d)) return std::unexpected(error(msg::invalid_number));
        while (is_digit(peek_or_null())) ++i_;
    }
    return {};
}

// After each value the loop pops the innermost frame and expects ',' or that frame's closer. A
// closer pops the next frame outward. A new '[' or '{' starts with no comma allowed, so "[]"
// closes at once. Trace of "[1]": '[' is pushed, 1 pops it, and ']' closes with the stack empty,
// which ends the skip.
Result<void> Reader::skip() {
    // Iterative, so that deep nesting in a discarded value costs no stack. `stack_` holds
    // the enclosing '[' / '{' frames.
    stack_.clear();
    for (;;) {
        int c = ws();
        if (c < 0) return std::unexpected(peek_error(msg::eof_value));
        char frame = 0;
        bool opened = false;
        switch (c) {
            case 'n': ++i_; if (auto r = ident("ull"); !r) return r; break;
            case 't': ++i_; if (auto r = ident("rue"); !r) return r; break;
            case 'f': ++i_; if (auto r = ident("alse"); !r) return r; break;
            case '-': ++i_; if (auto r = skip_integer(); !r) return r; break;
            case '"': ++i_; if (auto r = skip_str(); !r) return r; break;
            case '[': case '{': ++i_; frame = static_cast<char>(c); opened = true; break;
            default:
                if (is_digit(c)) {
                    if (auto r = skip_integer(); !r) return r;
                    break;
                }
                return std::unexpected(peek_error(msg::expected_value));
        }
        bool accept_comma;
        if (opened) {
            accept_comma = false;
        } else {
            if (stack_.empty()) return {};
            frame = stack_.back();
            stack_.pop_back();
            accept_comma = true;
        }
        for (;;) {
            int p = ws();
            if (p == ',' && accept_comma) {
                ++i_;
                break;
            }
            if ((p == ']' && frame == '[') || (p == '}' && frame == '{')) {
                ++i_;
                if (stack_.empty()) return {};
                frame = stack_.back();
                stack_.pop_back();
                accept_comma = true;
                continue;
            }
            if (p < 0) {
                return std::unexpected(peek_error(frame == '[' ? msg::eof_list : msg::eof_object));
            }
            if (accept_comma) {
                return std::unexpected(peek_error(frame == '[' ? msg::expected_list_comma_or_end
                                                               : msg::expected_object_comma_or_end));
            }
            break;
        }
        // Inside an object, every member after a '{' or ',' needs a string key and a ':' before
        // its value.
        if (frame == '{') {
            int p = ws();
            if (p == '"') ++i_;
            else if (p < 0) return std::unexpected(peek_error(msg::eof_object));
            else return std::unexpected(peek_error(msg::key_must_be_a_string));
            if (auto r = skip_str(); !r) return r;
            p = ws();
            if (p == ':') ++i_;
            else if (p < 0) return std::unexpected(peek_error(msg::eof_object));
            else return std::unexpected(peek_error(msg::expected_colon));
        }
        stack_.push_back(frame);
    }
}

// Consumes the offending value so that the fault can quote it. For example, 12 where a string is
// expected gives "invalid type: integer `12`, expected a string", placed after the value. A fault
// in the value's own syntax is returned in place of the type fault.
Error Reader::invalid_type_here(std::string_view expected) {
    int c = peek_or_null();
    Error e;
    switch (c) {
        case 'n':
            ++i_;
            if (auto r = ident("ull"); !r) return r.error();
            e = invalid_type("null", expected);
            break;
        case 't':
            ++i_;
            if (auto r = ident("rue"); !r) return r.error();
            e = invalid_type(unexpected_bool(true), expected);
            break;
        case 'f':
            ++i_;
            if (auto r = ident("alse"); !r) return r.error();
            e = invalid_type(unexpected_bool(false), expected);
            break;
        case '"': {
            ++i_;
            std::string scratch;
            auto s = str(scratch);
            if (!s) return s.error();
            e = invalid_type(unexpected_string(*s), expected);
            break;
        }
        case '[': e = invalid_type("sequence", expected); break;
        case '{': e = invalid_type("map", expected); break;
        default: {
            if (c == '-' || is_digit(c)) {
                bool positive = c != '-';
                if (!positive) ++i_;
                auto n = number(positive);
                if (!n) return n.error();
                if (n->kind == Kind::uint) e = invalid_type(unexpected_unsigned(n->u), expected);
                else if (n->kind == Kind::int_) e = invalid_type(unexpected_signed(n->i), expected);
                else e = invalid_type(unexpected_float(n->d), expected);
                break;
            }
            return peek_error(msg::expected_value);
        }
    }
    return fix(std::move(e));
}

// first lets the first element through with no comma. ']' is seen but not consumed, because
// seq_end consumes it. "[1,]" fails as a trailing comma.
Result<bool> Reader::seq_next(bool& first) {
    int c = ws();
    if (c < 0) return std::unexpected(peek_error(msg::eof_list));
    if (c == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (c == ',') {
        ++i_;
        int p = ws();
        if (p == ']') return std::unexpected(peek_error(msg::trailing_comma));
        if (p < 0) return std::unexpected(peek_error(msg::eof_value));
        return true;
    }
    return std::unexpected(peek_error(msg::expected_list_comma_or_end));
}

// A ',' here means the caller stopped reading elements early, so it is reported as trailing text
// unless a ']' follows, which makes it a trailing comma.
Result<void> Reader::seq_end() {
    int c = ws();
    if (c == ']') {
        ++i_;
        return {};
    }
    if (c == ',') {
        ++i_;
        if (ws() == ']') return std::unexpected(peek_error(msg::trailing_comma));
        return std::unexpected(peek_error(msg::trailing_characters));
    }
    if (c < 0) return std::unexpected(peek_error(msg::eof_list));
    return std::unexpected(peek_error(msg::trailing_characters));
}

// key may view scratch, which the next key overwrites, so callers must copy it before reading on,
// as value() does. A ',' before the first key, or a missing ',' between members, is refused.
Result<bool> Reader::map_next_key(bool& first, std::string_view& key, std::string& scratch) {
    int c = ws();
    int p;
    if (c == '}') return false;
    if (c == ',' && !first) {
        ++i_;
        p = ws();
    } else if (c >= 0) {
        if (!first) return std::unexpected(peek_error(msg::expected_object_comma_or_end));
        first = false;
        p = c;
    } else {
        return std::unexpected(peek_error(msg::eof_object));
    }
    if (p == '"') {
        ++i_;
        auto k = str(scratch);
        if (!k) return std::unexpected(k.error());
        key = *k;
        return true;
    }
    if (p == '}') return std::unexpected(peek_error(msg::trailing_comma));
    if (p < 0) return std::unexpected(peek_error(msg::eof_value));
    return std::unexpected(peek_error(msg::key_must_be_a_string));
}

Result<void> Reader::map_colon() {
    int c = ws();
    if (c == ':') {
        ++i_;
        return {};
    }
    if (c < 0) return std::unexpected(peek_error(msg::eof_object));
    return std::unexpected(peek_error(msg::expected_colon));
}

Result<void> Reader::map_end() {
    int c = ws();
    if (c == '}') {
        ++i_;
        return {};
    }
    if (c == ',') return std::unexpected(peek_error(msg::trailing_comma));
    if (c < 0) return std::unexpected(peek_error(msg::eof_object));
    return std::unexpected(peek_error(msg::trailing_characters));
}

// Arrays and objects recurse through value() between enter() and leave(). Each scalar is read from
// the byte ws() reports.
Result<Value> Reader::value() {
    int c = ws();
    if (c < 0) return std::unexpected(peek_error(msg::eof_value));
    switch (c) {
        case 'n':
            ++i_;
            if (auto r = ident("ull"); !r) return std::unexpected(r.error());
            return Value();
        case 't':
            ++i_;
            if (auto r = ident("rue"); !r) return std::unexpected(r.error());
            return Value(true);
        case 'f':
            ++i_;
            if (auto r = ident("alse"); !r) return std::unexpected(r.error());
            return Value(false);
        case '"': {
            ++i_;
            std::string scratch;
            auto s = str(scratch);
            if (!s) return std::unexpected(s.error());
            // A view equal to scratch's data means that escapes were decoded into scratch, so the
            // buffer is moved instead of copied. Otherwise the view points into the input and is
            // copied.
            if (s->data() == scratch.data()) return Value(std::move(scratch));
            return Value(*s);
        }
        case '[': {
            if (auto r = enter(); !r) return std::unexpected(r.error());
            ++i_;
            Array a;
            bool first = true;
            for (;;) {
                auto more = seq_next(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto v = value();
                if (!v) return std::unexpected(v.error());
                a.push_back(std::move(*v));
            }
            leave();
            if (auto r = seq_end(); !r) return std::unexpected(r.error());
            return Value(std::move(a));
        }
        case '{': {
            if (auto r = enter(); !r) return std::unexpected(r.error());
            ++i_;
            Object o;
            bool first = true;
            std::string scratch;
            for (;;) {
                std::string_view key;
                auto more = map_next_key(first, key, scratch);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                std::string k(key);
                if (auto r = map_colon(); !r) return std::unexpected(r.error());
                auto v = value();
                if (!v) return std::unexpected(v.error());
                // A repeated key replaces the earlier value, so the last occurrence wins.
                o.insert_or_assign(std::move(k), std::move(*v));
            }
            leave();
            if (auto r = map_end(); !r) return std::unexpected(r.error());
            return Value(std::move(o));
        }
        default:
            if (c == '-' || is_digit(c)) {
                bool positive = c != '-';
                if (!positive) ++i_;
                auto n = number(positive);
                if (!n) return std::unexpected(n.error());
                return n->to_value();
            }
            return std::unexpected(peek_error(msg::expected_value));
    }
}

// ------------------------------------------------------------------------------------------
// Whole documents and the writer

std::expected<Value, std::string> parse(std::string_view text) {
    // The text must hold exactly one value with only whitespace after it. A fault from value()
    // that has not yet been placed takes the cursor position through fix().
    Reader r(text);
    auto v = r.value();
    if (!v) return std::unexpected(r.fix(v.error()).text());
    if (auto e = r.end(); !e) return std::unexpected(e.error().text());
    return std::move(*v);
}

// Texts are written as UTF-8 whatever they hold: a stored text that is not UTF-8 (a write cut
// inside a character) would make the whole answer unreadable to the page (the web view drops
// the script, the loopback answer is no JSON text). Each ill-formed part is written as U+FFFD;
// see utf8::replace_ill_formed, whose form the attempt store compares against.
void write_string(std::string& out, std::string_view s) {
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t start = 0;  // first byte not yet copied
    std::size_t i = 0;
    for (;;) {
        i = scan_plain<true>(p, i, n);
        if (i == n) break;
        auto c = static_cast<unsigned char>(p[i]);
        if (c >= 0x80) {
            char32_t cp;
            if (std::size_t len = records::utf8::decode(s, i, cp)) {
                i += len;  // well-formed: copied with the run around it
                continue;
            }
            // The run before the bad byte is flushed, the UTF-8 encoding of U+FFFD is added, and
            // ill_formed_length bytes are skipped before a new run starts.
            out.append(p + start, i - start);
            out += "\xEF\xBF\xBD";
            i += records::utf8::ill_formed_length(s, i);
            start = i;
            continue;
        }
        out.append(p + start, i - start);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(hex_digit(c >> 4));
                out.push_back(hex_digit(c));
        }
        start = ++i;
    }
    out.append(p + start, n - start);
    out.push_back('"');
}

void write_int(std::string& out, std::int64_t i) {
    // 24 bytes hold the 20 digits of the largest 64-bit value and a sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

void write_uint(std::string& out, std::uint64_t u) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    out.append(buf, r.ptr);
}

void write_real(std::string& out, double d) {
    // JSON has no NaN or infinity, so a non-finite value becomes null and the text stays readable.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    format_float(out, d, true);
}

// Same form as write_real for finite values, with '+' on positive exponents. For non-finite values
// it answers "NaN", "inf" or "-inf" and not null.
std::string number_text(double d) {
    std::string s;
    format_float(s, d, true);
    return s;
}

void write(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Kind::null: out += "null"; break;
        case Kind::boolean: out += v.as_bool() ? "true" : "false"; break;
        case Kind::uint: write_uint(out, v.as_uint()); break;
        case Kind::int_: write_int(out, v.as_int()); break;
        case Kind::real: write_real(out, v.as_real()); break;
        case Kind::string: write_string(out, v.as_string()); break;
        case Kind::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v.as_array()) {
                if (!first) out.push_back(',');
                first = false;
                write(out, e);
            }
            out.push_back(']');
            break;
        }
        case Kind::object: {
            out.push_back('{');
            bool first = true;
            // Members are written in the Object's own iteration order, with keys escaped the same
            // way as string values.
            for (const auto& [k, e] : v.as_object()) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, k);
                out.push_back(':');
                write(out, e);
            }
            out.push_back('}');
            break;
        }
    }
}

// Answers the compact text of v, with no whitespace between tokens.
std::string to_string(const Value& v) {
    std::string s;
    write(s, v);
    return s;
}

}  // namespace tavrin::json
