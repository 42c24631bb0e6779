// The collection PIN: a four-digit code per terminal, stored as a salted, iterated SHA-256
// hash, with a counter of wrong entries that locks the entry for 30, 60 and then 120 seconds.
//
// The counter is what stands between a collector and guessing all 10,000 PINs, so it fails
// closed: when verification cannot read or write it, the answer is an error and no session.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/command_results.h"
#include "results/collection_session.h"

namespace tavrin::results {

inline constexpr std::int64_t kPinHashIterations = 10000;
inline constexpr std::int64_t kMaxPinAttempts = 5;

inline constexpr const char* kPinNotConfigured =
    "Results Collection PIN is not configured on this workstation. Please log in as an "
    "administrator to set up a PIN in Settings.";

// Exactly four ASCII digits (the caller trims first).
bool is_well_formed_pin(std::string_view pin);

// Lower-case hexadecimal SHA-256, chained `iterations` times (all rounds counted) over the
// PIN and the salt text.
std::expected<std::string, std::string> hash_collection_pin(std::string_view pin, std::string_view salt,
                                                            std::int64_t iterations = kPinHashIterations);

// Lockout length after the n-th consecutive wrong entry (0 below the fifth).
std::int64_t lockout_seconds_for(std::int64_t failures);

std::expected<bool, std::string> is_collection_pin_configured(const std::filesystem::path& dir);
std::expected<records::CollectionLockoutStatus, std::string> get_collection_lockout_status(
    const std::filesystem::path& dir);
std::expected<void, std::string> set_collection_pin(const std::filesystem::path& dir, std::string_view pin);
// A correct PIN opens a session in `sessions` and answers its token.
std::expected<records::PinVerifyOutcome, std::string> verify_collection_pin(
    const std::filesystem::path& dir, std::string_view pin,
    CollectionSessionSlot& sessions = collection_session());

}  // namespace tavrin::results
