// Field readers for school data written by other systems: an identifier may arrive as a number
// or as text, a flag as a boolean, a number or a word, an absent value as null, "null" or "".
// Each reader takes whatever well-formed JSON value stands at the reader's position, consumes
// it, and converts it or falls back to a fixed value; it fails only on malformed JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace tavrin::records {

json::Result<std::int64_t> lenient_i64(json::Reader& r);
json::Result<std::optional<std::int64_t>> lenient_opt_i64(json::Reader& r);
json::Result<double> lenient_f64(json::Reader& r);
json::Result<std::optional<double>> lenient_opt_f64(json::Reader& r);
json::Result<bool> lenient_bool(json::Reader& r);
json::Result<std::optional<bool>> lenient_opt_bool(json::Reader& r);
json::Result<std::string> lenient_string(json::Reader& r);
json::Result<std::optional<std::string>> lenient_opt_string(json::Reader& r);
json::Result<std::vector<std::int64_t>> lenient_i64_list(json::Reader& r);

// The same conversions applied to an already parsed value.
std::int64_t lenient_i64_from_value(const json::Value& v);
std::optional<std::int64_t> lenient_opt_i64_from_value(const json::Value& v);
double lenient_f64_from_value(const json::Value& v);
std::optional<double> lenient_opt_f64_from_value(const json::Value& v);
bool lenient_bool_from_value(const json::Value& v);
std::optional<bool> lenient_opt_bool_from_value(const json::Value& v);
std::string lenient_string_from_value(const json::Value& v);
std::optional<std::string> lenient_opt_string_from_value(const json::Value& v);
std::vector<std::int64_t> lenient_i64_list_from_value(const json::Value& v);

// The run of ASCII digits at the very start of the text (empty when it starts otherwise).
std::string leading_ascii_digits(std::string_view text);

// Removes Unicode White_Space at both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace tavrin::records
