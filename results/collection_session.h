// The offline-collection session: the one piece of state the native side keeps between
// commands. A correct collection PIN fills the slot with a fresh token; the page clears it
// when its own session ends, and the expiry bounds a page that never does.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::results {

inline constexpr std::chrono::seconds kCollectionSessionLifetime{600};

// Reads a clock that keeps counting while the machine is suspended (CLOCK_BOOTTIME), so a
// laptop closed for an hour does not come back with a session that is still open.
using SessionClock = std::function<std::chrono::nanoseconds()>;
std::chrono::nanoseconds boot_clock_now();

class CollectionSessionSlot {
public:
    explicit CollectionSessionSlot(SessionClock clock = boot_clock_now) : clock_(std::move(clock)) {}

    // Makes a new token ("col-" and 24 lower-case hexadecimal characters from the system's
    // random generator) and puts it in the slot in place of any earlier one. Fails only when
    // the random generator does.
    std::optional<std::string> create();
    // True while `token` is the slot's token and its expiry has not passed.
    bool validate(std::string_view token) const;
    void clear();

private:
    SessionClock clock_;
    mutable std::mutex mutex_;
    std::optional<std::string> token_;
    std::chrono::nanoseconds expires_at_{0};
};

// The program's one slot.
CollectionSessionSlot& collection_session();

}  // namespace tavrin::results
