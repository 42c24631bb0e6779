/*
 * Computes SHA-256 and HMAC-SHA256 through OpenSSL, either in one call over a whole buffer or
 * through the Sha256 and HmacSha256 classes for data that arrives in pieces. Each class keeps its
 * OpenSSL context in a private Ctx behind a unique_ptr, together with an ok flag. A failed init or
 * update clears the flag, later updates then do nothing, and finish reports the error. finish
 * frees the context, so any further call on that object fails. The signing key is read once and
 * cached, and sign and hmac_matches build on hmac_sha256_hex.
 */
#include "crypto/digest.h"

#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <cstdlib>

#include "crypto/random.h"

namespace tavrin::crypto {

namespace {

// The built-in key: the fall-back when no key is configured, as every terminal had before the
// setting existed, so archives of terminals without the setting still verify.
constexpr std::string_view kDefaultSigningKey = "tavrin_cbt_envelope_key_v01";

// The error names only the algorithm, never the key or the data.
std::unexpected<std::string> openssl_failed(std::string_view what) {
    return std::unexpected(std::string(what) + " is unavailable");
}

// Only ASCII A-Z are changed, independent of the locale; every other byte passes through
// unchanged.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

// Each byte becomes two digits, high nibble first, so the byte 0xAB gives "ab" and an empty span
// gives an empty string.
std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

struct Sha256::Ctx {
    EVP_MD_CTX* md = nullptr;
    bool ok = false;
    ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    ctx_->md = EVP_MD_CTX_new();
    // If allocation or init fails, ok stays false, so every update is skipped and finish returns
    // the error.
    ctx_->ok = ctx_->md && EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) == 1;
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    // After finish, ctx_ is null, so later updates do nothing; empty pieces are skipped without
    // calling OpenSSL.
    if (!ctx_ || !ctx_->ok || bytes.empty()) return;
    ctx_->ok = EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()) == 1;
}

std::expected<Digest, std::string> Sha256::finish() {
    if (!ctx_ || !ctx_->ok) return openssl_failed("SHA-256");
    Digest d{};
    unsigned int len = 0;
    const bool ok = EVP_DigestFinal_ex(ctx_->md, d.data(), &len) == 1 && len == d.size();
    // The context is freed whether or not the final step succeeded, so a second finish returns an
    // error.
    ctx_.reset();
    if (!ok) return openssl_failed("SHA-256");
    return d;
}

std::expected<std::string, std::string> Sha256::finish_hex() {
    auto d = finish();
    if (!d) return std::unexpected(d.error());
    return to_hex(*d);
}

std::expected<Digest, std::string> sha256(std::string_view bytes) {
    Digest d{};
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr) != 1 ||
        len != d.size())
        return openssl_failed("SHA-256");
    return d;
}

std::expected<std::string, std::string> sha256_hex(std::string_view bytes) {
    auto d = sha256(bytes);
    if (!d) return std::unexpected(d.error());
    return to_hex(*d);
}

struct HmacSha256::Ctx {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* ctx = nullptr;
    bool ok = false;
    ~Ctx() {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
    }
};

HmacSha256::HmacSha256(std::string_view key) : ctx_(std::make_unique<Ctx>()) {
    // The HMAC algorithm is fetched from the default library context. The digest name goes in as a
    // parameter; with a size of 0, its length is taken from the terminating NUL.
    ctx_->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ctx_->ctx = ctx_->mac ? EVP_MAC_CTX_new(ctx_->mac) : nullptr;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // A null key means "keep the previous key"; an empty key must still be a key.
    static const unsigned char kEmpty = 0;
    // A zero-length key still needs a real pointer. Here it points at one byte and passes a length
    // of 0.
    const auto* k = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
    ctx_->ok = ctx_->ctx && EVP_MAC_init(ctx_->ctx, k, key.size(), params) == 1;
}
HmacSha256::~HmacSha256() = default;
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

void HmacSha256::update(std::string_view bytes) {
    if (!ctx_ || !ctx_->ok || bytes.empty()) return;
    ctx_->ok = EVP_MAC_update(ctx_->ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}

std::expected<std::string, std::string> HmacSha256::finish_hex() {
    if (!ctx_ || !ctx_->ok) return openssl_failed("HMAC-SHA256");
    Digest d{};
    std::size_t len = 0;
    const bool ok = EVP_MAC_final(ctx_->ctx, d.data(), &len, d.size()) == 1 && len == d.size();
    // As in Sha256::finish, the context is released even on failure, so the object cannot be
    // finished twice.
    ctx_.reset();
    if (!ok) return openssl_failed("HMAC-SHA256");
    return to_hex(d);
}

std::expected<Digest, std::string> hmac_sha256(std::string_view key, std::string_view message) {
    Digest d{};
    unsigned int len = 0;
    // HMAC() takes a null key pointer as "no key"; an empty key must still be a key.
    static const unsigned char kEmpty = 0;
    const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
    // HMAC returns null on failure, and a length other than 32 is also treated as a failure.
    if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), d.data(), &len) ||
        len != d.size())
        return openssl_failed("HMAC-SHA256");
    return d;
}

std::expected<std::string, std::string> hmac_sha256_hex(std::string_view key, std::string_view message) {
    auto d = hmac_sha256(key, message);
    if (!d) return std::unexpected(d.error());
    return to_hex(*d);
}

std::string signing_key_from_environment() {
    const char* v = std::getenv("TAVRIN_SIGNING_KEY");
    // A variable that is set but empty falls back to the default, just like an unset one.
    if (v && *v) return v;
    return std::string(kDefaultSigningKey);
}

const std::string& signing_key() {
    // The function-local static is initialized on the first call only, so later changes to the
    // environment are not seen here.
    static const std::string key = signing_key_from_environment();
    return key;
}

std::expected<std::string, std::string> sign(std::string_view message) {
    return hmac_sha256_hex(signing_key(), message);
}

bool hmac_matches(std::string_view key, std::string_view message, std::string_view hex_signature) {
    auto expected = hmac_sha256_hex(key, message);
    // The expected value is 64 lower-case digits. A signature of any other length is refused
    // before comparing, and upper-case letters are lowered so "AB" matches "ab".
    if (!expected || hex_signature.size() != expected->size()) return false;
    std::string given(hex_signature);
    for (char& c : given) c = lower_ascii(c);
    return constant_time_equal(given, *expected);
}

}  // namespace tavrin::crypto
