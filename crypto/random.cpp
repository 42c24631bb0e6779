/*
 * Draws random bytes from OpenSSL's RAND_bytes, turns them into lower-case hexadecimal through
 * to_hex, and compares secrets with CRYPTO_memcmp, whose time depends only on the length.
 */
#include "crypto/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>

#include "crypto/digest.h"

namespace tavrin::crypto {

std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    // RAND_bytes takes an int count, so any larger request is refused. A request for zero bytes
    // returns an empty vector without calling the generator.
    if (n > static_cast<std::size_t>(INT_MAX) ||
        (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1))
        return std::unexpected(std::string("the system's random generator failed"));
    return out;
}

std::expected<std::string, std::string> random_hex(std::size_t n) {
    auto b = random_bytes(n);
    if (!b) return std::unexpected(b.error());
    return to_hex(*b);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Different lengths return early, so timing shows at most the length. Two empty views are
    // equal without any call.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tavrin::crypto
