#include "results/collection_session.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <time.h>

#include <array>

namespace tavrin::results {

std::chrono::nanoseconds boot_clock_now() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::optional<std::string> CollectionSessionSlot::create() {
    std::array<unsigned char, 12> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token = "col-";
    for (unsigned char b : bytes) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0x0f]);
    }
    auto expiry = clock_() + kCollectionSessionLifetime;
    std::lock_guard lock(mutex_);
    token_ = token;
    expires_at_ = expiry;
    return token;
}

bool CollectionSessionSlot::validate(std::string_view token) const {
    if (token.empty()) return false;
    auto now = clock_();
    std::lock_guard lock(mutex_);
    if (!token_ || token_->size() != token.size()) return false;
    if (CRYPTO_memcmp(token_->data(), token.data(), token.size()) != 0) return false;
    return now <= expires_at_;
}

void CollectionSessionSlot::clear() {
    std::lock_guard lock(mutex_);
    token_.reset();
    expires_at_ = std::chrono::nanoseconds{0};
}

CollectionSessionSlot& collection_session() {
    static CollectionSessionSlot slot;
    return slot;
}

}  // namespace tavrin::results
