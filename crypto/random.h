// The operating system's random generator (OpenSSL RAND_bytes) and constant-time comparison.
// Salts, tokens and temporary names come from here, never from the clock or the process id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::crypto {

// `n` random bytes; the generator failing is an error, never weaker bytes.
std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t n);
// `n` random bytes as 2n lower-case hexadecimal digits.
std::expected<std::string, std::string> random_hex(std::size_t n);

// Equal length and equal bytes, in time that depends only on the length. Use for every
// comparison of a hash, signature, token or password.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tavrin::crypto
