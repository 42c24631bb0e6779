// Strict standard Base64 (A-Z a-z 0-9 + /, "=" padding required). Cached photos and
// installers arrive as Base64 text; anything a lenient decoder would guess at (white space,
// missing padding, stray bits) is refused so that a damaged download never lands on disk.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::crypto {

// The error describes the first fault: "Invalid symbol {byte}, offset {n}.",
// "Invalid input length.", "Invalid last symbol {byte}, offset {n}." or "Invalid padding".
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

// Standard Base64 with "=" padding, no line breaks.
std::string encode_base64(std::string_view bytes);
// The same, appended to `out` (a large text built around its Base64 form is made once).
void append_base64(std::string& out, std::string_view bytes);
inline std::string encode_base64(std::span<const std::uint8_t> bytes) {
    return encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tavrin::crypto
