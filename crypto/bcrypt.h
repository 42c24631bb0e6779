// Checking a password against a stored bcrypt hash (libxcrypt).
#pragma once

#include <string_view>

namespace tavrin::crypto {

// "$2a$", "$2b$" or "$2y$" at the start.
bool is_bcrypt_hash(std::string_view hash);

// True only when `hash` is a bcrypt hash and `password` hashes to it. Any other stored form,
// an empty password or a NUL in either never matches. Compared in constant time.
bool bcrypt_matches(std::string_view password, std::string_view hash);

}  // namespace tavrin::crypto
