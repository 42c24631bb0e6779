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

}  // namespace tavrin::json
