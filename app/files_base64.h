// Strict standard Base64 (A-Z a-z 0-9 + /, "=" padding required). Cached photos and
// installers arrive as Base64 text; anything a lenient decoder would guess at (white space,
// missing padding, stray bits) is refused so that a damaged download never lands on disk.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::app::files {

// The error describes the first fault: "Invalid symbol {byte}, offset {n}.",
// "Invalid input length.", "Invalid last symbol {byte}, offset {n}." or "Invalid padding".
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

}  // namespace tavrin::app::files
