/*
 * Checks a password against a stored bcrypt hash by hashing it again with libxcrypt's crypt_rn,
 * which takes the salt and cost from the stored hash, and then comparing the result with the
 * stored text in constant time.
 */
#include "crypto/bcrypt.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <string>

#include "crypto/random.h"

namespace tavrin::crypto {

bool is_bcrypt_hash(std::string_view hash) {
    return hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$");
}

bool bcrypt_matches(std::string_view password, std::string_view hash) {
    if (hash.empty() || password.empty() || !is_bcrypt_hash(hash)) return false;
    // A NUL would end the password early for crypt and let a prefix match.
    if (password.find('\0') != std::string_view::npos || hash.find('\0') != std::string_view::npos)
        return false;
    const std::string pw(password);
    const std::string h(hash);
    // The work area is allocated for each call, so concurrent checks never share crypt state.
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_rn(pw.c_str(), h.c_str(), data.get(), sizeof(crypt_data));
    // A null result, or a result starting with '*', is how crypt_rn reports failure; it never
    // counts as a match.
    if (out == nullptr || out[0] == '*') return false;
    return constant_time_equal(std::string_view(out, std::strlen(out)), hash);
}

}  // namespace tavrin::crypto
