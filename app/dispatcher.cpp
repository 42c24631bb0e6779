/*
 * Decodes the arguments of a named command from JSON text and runs its body. The ArgObject
 * constructor scans the argument object once with Scanner and keeps each member's raw value text
 * by key. The decode_arg specializations then parse only the members a command asks for, wording
 * each rejection the way the page expects. Byte arguments handed over beside the JSON take
 * precedence over JSON members of the same key. Dispatcher::dispatch finds the entry, builds the
 * ArgObject and turns the body's result, or any escaping exception, into a DispatchOutcome.
 * json_syntax_error reuses the scanner so that plain documents are settled without building a
 * value tree.
 */
#include "app/dispatcher.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "records/json.h"

namespace tavrin::app {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A strict syntax scanner over JSON text. It builds nothing: it only finds where values end,
// so that the argument object can be split into raw member spans in one pass and a large
// byte array is read once, straight into bytes, by its own decoder.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    void skip_ws() {
        while (p_ < s_.size() && is_ws(s_[p_])) ++p_;
    }
    bool at_end() const { return p_ >= s_.size(); }
    // True once a value held something this scanner does not judge itself (bytes beyond
    // ASCII, \u escapes, exponents, very long numbers); the records reader then decides.
    bool needs_full_check() const { return unusual_; }
    char peek() const { return p_ < s_.size() ? s_[p_] : '\0'; }
    std::size_t pos() const { return p_; }
    void advance() { ++p_; }

    // Skips one value; false when it is not well-formed JSON.
    bool skip_value(int depth = 0) {
        skip_ws();
        if (at_end()) return false;
        switch (s_[p_]) {
            case '{': return skip_object(depth + 1);
            case '[': return skip_array(depth + 1);
            case '"': return skip_string();
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            // Any other first character goes to skip_number, which rejects it unless it starts a
            // number.
            default: return skip_number();
        }
    }

    bool skip_string() {
        if (peek() != '"') return false;
        ++p_;
        while (p_ < s_.size()) {
            unsigned char c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') { ++p_; return true; }
            // JSON requires control characters inside strings to be escaped, so a raw tab or
            // newline here fails the string.
            if (c < 0x20) return false;
            if (c >= 0x80) unusual_ = true;  // UTF-8 well-formedness
            if (c == '\\') {
                ++p_;
                if (p_ >= s_.size()) return false;
                char e = s_[p_];
                if (e == 'u') {
                    unusual_ = true;  // surrogate pairs
                    // p_ is on the 'u', and four hex digits must follow it. The check fails only
                    // when fewer than four characters remain after it.
                    if (p_ + 4 >= s_.size()) return false;
                    for (int i = 1; i <= 4; ++i)
                        if (!std::isxdigit(static_cast<unsigned char>(s_[p_ + i]))) return false;
                    // Steps over the 'u' and its four digits. The continue bypasses the common
                    // ++p_ below, which would otherwise skip one character too many.
                    p_ += 5;
                    continue;
                }
                // strchr also matches the string's terminating NUL, so an escaped NUL byte would
                // pass without the explicit e == '\0' test.
                if (!std::strchr("\"\\/bfnrt", e) || e == '\0') return false;
            }
            ++p_;
        }
        return false;
    }

    // Follows the JSON number grammar, which has no leading zeros. For "012" only the "0" is
    // consumed and true is returned; the '1' left behind then fails at the caller's separator
    // check.
    bool skip_number() {
        std::size_t start = p_;
        if (peek() == '-') ++p_;
        if (peek() == '0') {
            ++p_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (std::isdigit(static_cast<unsigned char>(peek()))) ++p_;
            // The count includes a leading minus sign. For example, "-" followed by 20 digits is
            // 21 characters and is flagged.
            if (p_ - start > 20) unusual_ = true;  // may be out of range as a float
        } else {
            return false;
        }
        if (peek() == '.') {
            ++p_;
            if (!std::isdigit(static_cast<unsigned char>(peek()))) return false;
            while (std::isdigit(static_cast<unsigned char>(peek()))) ++p_;
        }
        if (peek() == 'e' || peek() == 'E') {
            unusual_ = true;  // may be out of range
            ++p_;
            if (peek() == '+' || peek() == '-') ++p_;
            if (!std::isdigit(static_cast<unsigned char>(peek()))) return false;
            while (std::isdigit(static_cast<unsigned char>(peek()))) ++p_;
        }
        return p_ > start;
    }

private:
    // substr clamps at the end of the text, so a truncated "tru" compares unequal instead of
    // reading past the end.
    bool literal(std::string_view word) {
        if (s_.substr(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // A trailing comma, as in {"a":1,}, fails because skip_string then sees '}' where a key must
    // start.
    bool skip_object(int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;
        skip_ws();
        if (peek() == '}') { ++p_; return true; }
        while (true) {
            skip_ws();
            if (!skip_string()) return false;
            skip_ws();
            if (peek() != ':') return false;
            ++p_;
            if (!skip_value(depth)) return false;
            skip_ws();
            if (peek() == ',') { ++p_; continue; }
            if (peek() == '}') { ++p_; return true; }
            return false;
        }
    }

    // [1,] fails because skip_value sends the ']' to skip_number, which rejects it.
    bool skip_array(int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;
        skip_ws();
        if (peek() == ']') { ++p_; return true; }
        while (true) {
            if (!skip_value(depth)) return false;
            skip_ws();
            if (peek() == ',') { ++p_; continue; }
            if (peek() == ']') { ++p_; return true; }
            return false;
        }
    }

    static constexpr int kMaxDepth = 127;
    std::string_view s_;
    std::size_t p_ = 0;
    // The flag is sticky: once set by any value, it stays set for the rest of this scanner's life.
    bool unusual_ = false;
};

// Positional float text with at least one decimal place ("5.5", "5.0", "1e300" spelled out),
// the way the page's developers see floats in these messages.
std::string float_text(double d) {
    // d != d holds only for NaN.
    if (!std::isfinite(d)) return d != d ? "NaN" : (d > 0 ? "inf" : "-inf");
    char buf[512];
    // Fixed notation never uses an exponent, so 1e300 comes out as 301 digits. Even the largest or
    // smallest finite double needs only a few hundred characters, which is within the 512-byte
    // buffer.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    // The shortest fixed form of 5.0 is "5", so ".0" is appended to give "5.0"; 5.5 already has
    // its point.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string debug_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char b[16];
                    std::snprintf(b, sizeof b, "\\u{%x}", c);
                    out += b;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// What the message calls the value it received.
std::string describe(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::null: return "null";
        case json::Kind::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        // Non-negative and negative integers are separate kinds in the reader, so each is printed
        // through its own accessor.
        case json::Kind::uint: return "integer `" + std::to_string(v.as_uint()) + "`";
        case json::Kind::int_: return "integer `" + std::to_string(v.as_int()) + "`";
        case json::Kind::real: return "floating point `" + float_text(v.as_real()) + "`";
        case json::Kind::string: return "string " + debug_string(v.as_string());
        case json::Kind::array: return "sequence";
        case json::Kind::object: return "map";
    }
    return "value";
}

// For example, the string "x" sent where an i64 is wanted gives: invalid type: string "x",
// expected i64.
std::string invalid_type(const json::Value& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string missing_key(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

// Parses one raw member value; the scanner has already checked its syntax.
json::Value parse_raw(std::string_view raw) {
    // The member spans come from the scanner, so the reader normally accepts them. A rejection
    // still yields a default Value rather than an error.
    auto v = json::parse(raw);
    return v ? std::move(*v) : json::Value();
}

// A number without fraction or exponent, as written.
bool is_integer_text(std::string_view raw) {
    if (raw.empty()) return false;
    for (char c : raw)
        if (c == '.' || c == 'e' || c == 'E') return false;
    // The first character must be a minus sign or a digit, which rules out strings, literals,
    // arrays and objects.
    return raw[0] == '-' || std::isdigit(static_cast<unsigned char>(raw[0]));
}

std::expected<std::int64_t, std::string> decode_i64(std::string_view raw) {
    if (is_integer_text(raw)) {
        std::int64_t i = 0;
        // Accepted only if the whole text parses and fits in 64 signed bits.
        auto r = std::from_chars(raw.data(), raw.data() + raw.size(), i);
        if (r.ec == std::errc() && r.ptr == raw.data() + raw.size()) return i;
        // A positive integer just above the i64 range, such as 9223372036854775808, still fits u64
        // and gets the "invalid value" wording. Anything larger, and any negative number below the
        // range, falls through to the invalid-type text.
        if (raw[0] != '-') {
            std::uint64_t u = 0;
            auto ru = std::from_chars(raw.data(), raw.data() + raw.size(), u);
            if (ru.ec == std::errc() && ru.ptr == raw.data() + raw.size())
                return std::unexpected("invalid value: integer `" + std::string(raw) + "`, expected i64");
        }
    }
    return std::unexpected(invalid_type(parse_raw(raw), "i64"));
}

std::expected<std::string, std::string> decode_string(std::string_view raw) {
    json::Value v = parse_raw(raw);
    // v is our own local value: moving its text out avoids copying a large record.
    if (v.is_string()) return std::move(const_cast<std::string&>(v.as_string()));
    return std::unexpected(invalid_type(v, "a string"));
}

// The byte array as the page's bridge sends a buffer: "[1,2,255]". One pass, no value tree;
// anything unusual (an element that is not a plain small number) falls back to the exact
// reason text of the slow path.
std::expected<Bytes, std::string> decode_bytes(std::string_view raw) {
    const char* p = raw.data();
    const char* end = p + raw.size();
    // No leading white space is allowed here. The spans ArgObject hands over already start at the
    // value's first character.
    if (p == end || *p != '[') return std::unexpected(invalid_type(parse_raw(raw), "a sequence"));
    ++p;
    std::vector<std::uint8_t> out;
    // A rough size guess: "[1,2,255]" is 9 characters, so 3 bytes are reserved.
    out.reserve(raw.size() / 3);
    auto ws = [&] {
        while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    };
    ws();
    if (p != end && *p == ']') return Bytes(std::move(out));
    while (true) {
        ws();
        const char* start = p;
        unsigned value = 0;
        int digits = 0;
        // Stopping at four digits keeps value from overflowing; any four-digit run is already too
        // large for a byte.
        while (p != end && static_cast<unsigned>(*p - '0') < 10 && digits < 4) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            ++p;
            ++digits;
        }
        // For example, 255 is plain; 256 fails the range test; 07 fails the leading-zero test; 1.5
        // and 1e2 fail on the character after the digits. Anything non-numeric has no digits at
        // all.
        bool plain = digits > 0 && digits < 4 && value <= 255 && !(digits > 1 && *start == '0') &&
                     (p == end || (*p != '.' && *p != 'e' && *p != 'E' &&
                                   static_cast<unsigned>(*p - '0') >= 10));
        if (!plain) {
            // Rare: find the whole element and word the refusal as the slow path would.
            Scanner sc(std::string_view(start, static_cast<std::size_t>(end - start)));
            sc.skip_value();
            std::string_view elem(start, sc.pos());
            json::Value v = parse_raw(elem);
            // For example, 300 gives "invalid value: integer `300`, expected u8". A negative
            // element takes the int_ branch; a string or other value gets the invalid-type
            // wording.
            if (v.kind() == json::Kind::uint)
                return std::unexpected("invalid value: integer `" + std::to_string(v.as_uint()) +
                                       "`, expected u8");
            if (v.kind() == json::Kind::int_)
                return std::unexpected("invalid value: integer `" + std::to_string(v.as_int()) +
                                       "`, expected u8");
            return std::unexpected(invalid_type(v, "u8"));
        }
        out.push_back(static_cast<std::uint8_t>(value));
        ws();
        // An array cut off before its ']' ends the loop and is refused with the sequence wording
        // below. So is any separator other than ',' or ']'.
        if (p == end) break;
        if (*p == ',') { ++p; continue; }
        if (*p == ']') return Bytes(std::move(out));
        break;
    }
    return std::unexpected(invalid_type(parse_raw(raw), "a sequence"));
}

// A key that only takes a JSON value arrived as bytes.
std::string bytes_payload(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

}  // namespace

// members_ holds views into args_json and binary_ is a span over the host's list. The ArgObject
// must therefore not outlive either of them.
ArgObject::ArgObject(std::string_view args_json, std::span<const BinaryArg> binary) : binary_(binary) {
    Scanner sc(args_json);
    sc.skip_ws();
    // Anything other than an object, including empty text, leaves members_ empty.
    if (sc.peek() != '{') return;
    sc.advance();
    sc.skip_ws();
    if (sc.peek() == '}') return;
    std::map<std::string, std::string_view, std::less<>> found;
    while (true) {
        sc.skip_ws();
        std::size_t key_start = sc.pos();
        // Each early return leaves members_ untouched. A fault anywhere in the object drops every
        // member, even ones already read.
        if (!sc.skip_string()) return;
        std::string_view raw_key = args_json.substr(key_start, sc.pos() - key_start);
        std::string key;
        // A key without backslashes is taken verbatim between its quotes. Only escaped keys go
        // through the full reader to be unescaped.
        if (raw_key.find('\\') == std::string_view::npos) {
            key.assign(raw_key.substr(1, raw_key.size() - 2));
        } else {
            auto v = json::parse(raw_key);
            if (!v || !v->is_string()) return;
            key = v->as_string();
        }
        sc.skip_ws();
        if (sc.peek() != ':') return;
        sc.advance();
        sc.skip_ws();
        std::size_t value_start = sc.pos();
        // Depth 1 counts the enclosing argument object itself.
        if (!sc.skip_value(1)) return;
        // A repeated key overwrites the earlier one, so the last member wins.
        found[std::move(key)] = args_json.substr(value_start, sc.pos() - value_start);
        sc.skip_ws();
        if (sc.peek() == ',') { sc.advance(); continue; }
        // Text after the closing brace is not examined here.
        if (sc.peek() == '}') break;
        return;
    }
    members_ = std::move(found);
}

std::optional<std::string_view> ArgObject::raw(std::string_view key) const {
    // A key handed over as bytes hides any JSON member of the same name.
    if (binary(key)) return std::nullopt;
    auto it = members_.find(key);
    if (it == members_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::span<const std::uint8_t>> ArgObject::binary(std::string_view key) const {
    // The last one wins, as for a repeated JSON key.
    for (auto it = binary_.rbegin(); it != binary_.rend(); ++it)
        if (it->key == key) return it->bytes;
    return std::nullopt;
}

std::optional<std::string> json_syntax_error(std::string_view text) {
    Scanner sc(text);
    sc.skip_ws();
    bool well_formed = false;
    // For example, "[1,2,3]" is well-formed and raises no flag, so it returns nullopt without the
    // reader ever running.
    if (sc.skip_value()) {
        sc.skip_ws();
        well_formed = sc.at_end();
    }
    // A plain document (a byte array above all) is settled by the scan alone; anything the scan
    // cannot judge, and every fault, goes to the records reader, which words it with its position.
    if (well_formed && !sc.needs_full_check()) return std::nullopt;
    auto v = json::parse(text);
    if (!v) return v.error();
    // Well-formed by the scan and accepted by the reader once the flagged parts are checked.
    if (well_formed) return std::nullopt;
    // The scan found a fault the reader did not report, so a generic text is given.
    return std::string("invalid JSON");
}

template <>
std::expected<std::string, std::string> decode_arg<std::string>(const ArgObject& args,
                                                                 std::string_view command,
                                                                 std::string_view key) {
    // Every JSON-only key checks the byte road first, so bytes sent for a text key give the
    // bytes_payload error rather than a missing-key error.
    if (args.binary(key)) return std::unexpected(bytes_payload(command, key));
    auto raw = args.raw(key);
    if (!raw) return std::unexpected(missing_key(command, key));
    return decode_string(*raw);
}

template <>
std::expected<std::int64_t, std::string> decode_arg<std::int64_t>(const ArgObject& args,
                                                                  std::string_view command,
                                                                  std::string_view key) {
    if (args.binary(key)) return std::unexpected(bytes_payload(command, key));
    auto raw = args.raw(key);
    if (!raw) return std::unexpected(missing_key(command, key));
    return decode_i64(*raw);
}

template <>
std::expected<bool, std::string> decode_arg<bool>(const ArgObject& args, std::string_view command,
                                                  std::string_view key) {
    if (args.binary(key)) return std::unexpected(bytes_payload(command, key));
    auto raw = args.raw(key);
    if (!raw) return std::unexpected(missing_key(command, key));
    // Raw spans carry no surrounding white space, so an exact text match suffices.
    if (*raw == "true") return true;
    if (*raw == "false") return false;
    return std::unexpected(invalid_type(parse_raw(*raw), "a boolean"));
}

template <>
std::expected<std::optional<std::string>, std::string> decode_arg<std::optional<std::string>>(
    const ArgObject& args, std::string_view command, std::string_view key) {
    if (args.binary(key)) return std::unexpected(bytes_payload(command, key));
    auto raw = args.raw(key);
    // A missing key and an explicit null both give an empty optional; no missing-key error is
    // raised.
    if (!raw || *raw == "null") return std::optional<std::string>();
    auto s = decode_string(*raw);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

template <>
std::expected<std::optional<std::int64_t>, std::string> decode_arg<std::optional<std::int64_t>>(
    const ArgObject& args, std::string_view command, std::string_view key) {
    if (args.binary(key)) return std::unexpected(bytes_payload(command, key));
    auto raw = args.raw(key);
    if (!raw || *raw == "null") return std::optional<std::int64_t>();
    auto i = decode_i64(*raw);
    if (!i) return std::unexpected(i.error());
    return std::optional<std::int64_t>(*i);
}

template <>
std::expected<std::optional<std::vector<std::string>>, std::string>
decode_arg<std::optional<std::vector<std::string>>>(const ArgObject& args, std::string_view command,
                                                    std::string_view key) {
    using Result = std::optional<std::vector<std::string>>;
    if (args.binary(key)) return std::unexpected(bytes_payload(command, key));
    auto raw = args.raw(key);
    if (!raw || *raw == "null") return Result();
    json::Value v = parse_raw(*raw);
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) {
        // The first non-string element fails the whole list. For example, ["a",1] gives: invalid
        // type: integer `1`, expected a string.
        if (!e.is_string()) return std::unexpected(invalid_type(e, "a string"));
        out.push_back(e.as_string());
    }
    return Result(std::move(out));
}

template <>
std::expected<Bytes, std::string> decode_arg<Bytes>(const ArgObject& args, std::string_view command,
                                                    std::string_view key) {
    // Bytes sent beside the JSON become a view, valid only while the host keeps its copy for this
    // call. A JSON member of the same key is never looked at in that case.
    if (auto bytes = args.binary(key)) return Bytes::view_of(*bytes);
    auto raw = args.raw(key);
    if (!raw) return std::unexpected(missing_key(command, key));
    return decode_bytes(*raw);
}

// entries_ is an ordered map, so the names come back sorted.
std::vector<std::string> Dispatcher::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) out.push_back(name);
    return out;
}

DispatchOutcome Dispatcher::dispatch(const AppHandle& app, std::string_view name, std::string_view args_json,
                                     std::span<const BinaryArg> binary) const {
    auto it = entries_.find(name);
    // An unknown name is answered before the arguments are scanned at all.
    if (it == entries_.end()) return {DispatchStatus::not_found, {}};
    try {
        // Built inside the try block, so a failure while scanning, such as an allocation failure,
        // is also answered as an error text.
        const ArgObject args(args_json, binary);
        // The entry decodes its keys in order and runs the body only when all of them succeed.
        CommandResult r = it->second(app, name, args);
        if (r) return {DispatchStatus::ok, std::move(r->text)};
        return {DispatchStatus::error, std::move(r.error())};
    } catch (const std::exception& e) {
        return {DispatchStatus::error,
                "command " + std::string(name) + " failed unexpectedly: " + e.what()};
    } catch (...) {
        return {DispatchStatus::error, "command " + std::string(name) + " failed unexpectedly"};
    }
}

}  // namespace tavrin::app
