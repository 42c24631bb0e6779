// UTF-8 and Unicode white space, shared by every layer that reads text from outside.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::records::utf8 {

// Decodes the sequence at s[i]: its length, or 0 when the bytes there are not well-formed
// UTF-8 (cut short, overlong, a surrogate, or above U+10FFFF).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp);

void append(std::string& out, char32_t cp);

bool is_valid(std::string_view s);

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Strips leading and trailing white space; bytes that are not well-formed UTF-8 never count
// as white space. Inner characters are kept.
std::string_view trim(std::string_view s);

}  // namespace tavrin::records::utf8
