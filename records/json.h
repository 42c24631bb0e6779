// JSON layer of the terminal: one reader, one value type and one compact writer serve the
// whole program. The reader keeps the three number kinds apart, limits nesting to 127
// levels and reports faults as "<message> at line L column C".
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin::json {

class Value;
using Array = std::vector<Value>;
// Members in ascending byte order of their keys; a repeated key keeps its last value.
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind { null, boolean, uint, int_, real, string, array, object };

class Value {
public:
    using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                                 std::string, Array, Object>;

    Value() : v_(nullptr) {}
    Value(std::nullptr_t) : v_(nullptr) {}
    Value(bool b) : v_(b) {}
    // Non-negative integers are held as unsigned, negative ones as signed (as the reader does).
    Value(std::int64_t i) {
        if (i >= 0) v_ = static_cast<std::uint64_t>(i); else v_ = i;
    }
    Value(int i) : Value(static_cast<std::int64_t>(i)) {}
    Value(std::uint64_t u) : v_(u) {}
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::null; }
    bool is_bool() const { return kind() == Kind::boolean; }
    bool is_number() const { auto k = kind(); return k == Kind::uint || k == Kind::int_ || k == Kind::real; }
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }

    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
    double as_real() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Member lookup on an object; nullptr when this is no object or the key is absent.
    const Value* find(std::string_view key) const;

    const Storage& storage() const { return v_; }
    friend bool operator==(const Value&, const Value&) = default;

private:
    Storage v_;
};

// Parses one whole document (JSON white space may surround it). The error is the reader's
// message with its position, e.g. "trailing characters at line 1 column 5".
std::expected<Value, std::string> parse(std::string_view text);

// Compact writer (no white space). Strings escape only '"', '\\' and control characters
// below U+0020; other characters are written as they are. Floats use the number text form;
// a float that is not finite is written as null.
void write(std::string& out, const Value& v);
std::string to_string(const Value& v);
void write_string(std::string& out, std::string_view s);
void write_int(std::string& out, std::int64_t i);
void write_uint(std::string& out, std::uint64_t u);
void write_real(std::string& out, double d);

// Number text form of a float: shortest round-trip digits, positional notation for decimal
// exponents -5..15 ("40.0", "0.00001"), otherwise "1e+16", "1.5e-7"; zero "0.0", "-0.0".
std::string number_text(double d);


// ---------------------------------------------------------------------------------------------
// Pull reader. The record readers work on the text directly through this class; parse() is
// built on it too, so every document the program reads meets the same rules, messages and
// positions. A fault's position is that of the last byte consumed when reading stopped
// (column = bytes since the last line feed; column 0 right after a line feed).

namespace msg {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_double_quote = "expected `\"`";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_a_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace msg

// A reader fault. line 0 means "not placed yet": faults raised by a record reader (a missing
// or repeated field, a short array) are placed by the record once it has looked at its
// closing bracket, which is where reading stopped. text() is "<message> at line L column C".
struct Error {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

// A number as read: unsigned, negative integer, or float.
struct Number {
    Kind kind = Kind::uint;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0.0;
    Value to_value() const;
};

// Descriptions of a received value inside invalid-type and invalid-value messages.
std::string unexpected_unsigned(std::uint64_t u);
std::string unexpected_signed(std::int64_t i);
std::string unexpected_float(double d);
std::string unexpected_string(std::string_view s);
std::string unexpected_bool(bool b);
Error invalid_type(std::string_view unexpected, std::string_view expected);
Error invalid_value(std::string_view unexpected, std::string_view expected);
Error invalid_length(std::size_t len, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text.data()), n_(text.size()) {}

    std::size_t index() const { return i_; }
    // Next byte or -1 at the end; never consumes.
    int peek() const { return i_ < n_ ? static_cast<unsigned char>(s_[i_]) : -1; }
    int peek_or_null() const { return i_ < n_ ? static_cast<unsigned char>(s_[i_]) : 0; }
    void eat() { ++i_; }
    int next() { return i_ < n_ ? static_cast<unsigned char>(s_[i_++]) : -1; }
    // Skips JSON white space and peeks the next byte (-1 at the end).
    int ws() {
        while (i_ < n_) {
            char c = s_[i_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') ++i_;
            else return static_cast<unsigned char>(c);
        }
        return -1;
    }

    // A fault at the last consumed byte / at the next byte.
    Error error(std::string_view message) const;
    Error peek_error(std::string_view message) const;
    // Places a fault raised without a position at the current position.
    Error fix(Error e) const;

    // Nothing but white space may follow the document.
    Result<void> end();

    // One value of any kind, as parsed (objects keep the last of a repeated key).
    Result<Value> value();
    // One value read and discarded: well formed, but its nesting is not limited.
    Result<void> skip();

    // The scalar pieces. str() and skip_str() expect the opening quote to be consumed
    // already; str() answers a view of the text or of scratch (escapes resolved).
    Result<void> ident(const char* rest);
    Result<Number> number(bool positive);  // after '-' has been consumed when negative
    Result<std::string_view> str(std::string& scratch);
    Result<void> skip_str();

    // The fault for a value of the wrong kind at the next byte (the value is consumed when
    // it is a scalar, so that the position is the one after it).
    Error invalid_type_here(std::string_view expected);

    // Nesting: enter before consuming '[' or '{' (fails on the 128th level), leave after.
    Result<void> enter() {
        if (--depth_ == 0) return std::unexpected(peek_error(msg::recursion_limit));
        return {};
    }
    void leave() { ++depth_; }

    // Sequence and map access. `first` starts true for each new array or object.
    Result<bool> seq_next(bool& first);
    Result<void> seq_end();
    // Reads the next key (answered as a view of the text or of scratch), or answers false
    // at the closing brace (not consumed).
    Result<bool> map_next_key(bool& first, std::string_view& key, std::string& scratch);
    Result<void> map_colon();
    Result<void> map_end();

private:
    Result<Number> finish_float(std::size_t start, bool positive, bool zero_mantissa);
    Result<void> escape(std::string& out);
    Result<void> skip_escape();
    Result<std::uint16_t> hex4();
    Result<void> skip_integer();

    const char* s_;
    std::size_t n_;
    std::size_t i_ = 0;
    int depth_ = 128;
    std::string stack_;
};

}  // namespace tavrin::json
