// SHA-256 and HMAC-SHA256, written as 64 lower-case hexadecimal digits, and the one key that
// signs result archives and checks deployment envelopes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::crypto {

using Digest = std::array<std::uint8_t, 32>;

// Lower-case hexadecimal of any bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);

// SHA-256 of a whole buffer. OpenSSL failing (no memory) is an error, never an empty digest.
std::expected<Digest, std::string> sha256(std::string_view bytes);
std::expected<std::string, std::string> sha256_hex(std::string_view bytes);

// SHA-256 over data that arrives in pieces (a file read in blocks, an archive entry).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    void update(std::span<const std::uint8_t> bytes) {
        update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // Ends the digest; the object cannot be updated afterwards. An OpenSSL failure anywhere
    // on the way shows here.
    std::expected<Digest, std::string> finish();
    std::expected<std::string, std::string> finish_hex();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// HMAC-SHA256 over a message that arrives in pieces (the Base64 text of a large payload,
// signed as it is made). The same value as hmac_sha256 over the pieces joined.
class HmacSha256 {
public:
    explicit HmacSha256(std::string_view key);
    ~HmacSha256();
    HmacSha256(HmacSha256&&) noexcept;
    HmacSha256& operator=(HmacSha256&&) noexcept;
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;

    void update(std::string_view bytes);
    // Ends the signature; the object cannot be updated afterwards. An OpenSSL failure anywhere
    // on the way shows here.
    std::expected<std::string, std::string> finish_hex();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// HMAC-SHA256 of `message` under `key` (any length, the empty key included).
std::expected<Digest, std::string> hmac_sha256(std::string_view key, std::string_view message);
std::expected<std::string, std::string> hmac_sha256_hex(std::string_view key, std::string_view message);

// The envelope signing key: the environment variable TAVRIN_SIGNING_KEY when it is set and
// not empty, else the built-in default. Read once per process. It is a secret: never write it
// to a log, an error text or the page.
const std::string& signing_key();
// The same, read again from the environment (tests change it).
std::string signing_key_from_environment();

// HMAC-SHA256 under the signing key, hexadecimal.
std::expected<std::string, std::string> sign(std::string_view message);

// True when `hex_signature` is the hexadecimal HMAC-SHA256 of `message` under `key`; letters
// may be in either case. Compared in constant time.
bool hmac_matches(std::string_view key, std::string_view message, std::string_view hex_signature);

}  // namespace tavrin::crypto
