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

// How many bytes at s[i] stand for one U+FFFD when s[i] starts no well-formed sequence: the
// longest start of a well-formed sequence found there, at least one byte (the "maximal
// subpart" rule, so a character cut at the end of a text is one U+FFFD, not one per byte).
std::size_t ill_formed_length(std::string_view s, std::size_t i);

// `s` as written in the program's answers: every ill-formed part replaced by U+FFFD, valid
// text unchanged. A stored text that is not UTF-8 reaches the page in this form only.
std::string replace_ill_formed(std::string_view s);

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Strips leading and trailing white space; bytes that are not well-formed UTF-8 never count
// as white space. Inner characters are kept.
std::string_view trim(std::string_view s);

}  // namespace tavrin::records::utf8
