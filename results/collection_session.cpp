/*
 * Keeps at most one collection token and its expiry under a mutex: create replaces both, validate
 * checks a token against the clock, clear empties the slot, and collection_session hands out one
 * shared slot.
 */
#include "results/collection_session.h"

#include <time.h>

#include "crypto/random.h"

namespace tavrin::results {

std::chrono::nanoseconds boot_clock_now() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::optional<std::string> CollectionSessionSlot::create() {
    auto random = crypto::random_hex(12);
    if (!random) return std::nullopt;
    std::string token = "col-" + *random;
    // The clock is read before the lock is taken, and the token stays valid for 600 seconds.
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
    // An empty token never matches, and a token still passes at the exact instant of its expiry.
    return token_ && crypto::constant_time_equal(*token_, token) && now <= expires_at_;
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
