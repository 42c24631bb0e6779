// Small helper for the record writers: appends `{"key":value,...}` with no white space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace tavrin::records::detail {

// Builds one JSON object in a caller's string for as long as the writer lives. The constructor
// appends the opening brace, each member call appends a key and its value, and the destructor
// appends the closing brace, so the object is complete only once the writer goes out of scope.
// Copying is deleted, so each opening brace gets exactly one closing one.
class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    ~ObjectWriter() { out_.push_back('}'); }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // Keys are plain identifiers, so they need no escaping.
    std::string& key(std::string_view k) {
        if (!first_) out_.push_back(',');
        first_ = false;
        out_.push_back('"');
        out_.append(k);
        out_ += "\":";
        return out_;
    }
    void i64(std::string_view k, std::int64_t v) { json::write_int(key(k), v); }
    void u64(std::string_view k, std::uint64_t v) { json::write_uint(key(k), v); }
    void f64(std::string_view k, double v) { json::write_real(key(k), v); }
    void boolean(std::string_view k, bool v) { key(k) += v ? "true" : "false"; }
    void str(std::string_view k, std::string_view v) { json::write_string(key(k), v); }
    void value(std::string_view k, const json::Value& v) { json::write(key(k), v); }
    void opt_str(std::string_view k, const std::optional<std::string>& v) {
        // An empty optional still writes its key, with null as the value, so the key is never left
        // out.
        if (v) str(k, *v); else key(k) += "null";
    }
    void opt_i64(std::string_view k, const std::optional<std::int64_t>& v) {
        if (v) i64(k, *v); else key(k) += "null";
    }
    void opt_f64(std::string_view k, const std::optional<double>& v) {
        if (v) f64(k, *v); else key(k) += "null";
    }
    void opt_bool(std::string_view k, const std::optional<bool>& v) {
        if (v) boolean(k, *v); else key(k) += "null";
    }
    void opt_value(std::string_view k, const std::optional<json::Value>& v) {
        if (v) value(k, *v); else key(k) += "null";
    }
    // An empty vector gives [], and {3,7} gives [3,7].
    void i64_list(std::string_view k, const std::vector<std::int64_t>& v) {
        std::string& o = key(k);
        o.push_back('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) o.push_back(',');
            json::write_int(o, v[i]);
        }
        o.push_back(']');
    }
    template <class T, class F>
    void list(std::string_view k, const std::vector<T>& v, F write_one) {
        std::string& o = key(k);
        o.push_back('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) o.push_back(',');
            write_one(o, v[i]);
        }
        o.push_back(']');
    }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace tavrin::records::detail
