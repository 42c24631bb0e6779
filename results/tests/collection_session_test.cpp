/*
 * Checks a token slot timed by an injected clock: tokens have a fixed shape, stay valid through
 * exactly 600 s, and only the newest one validates until a clear. The boot clock must read
 * positive and never go back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "results/collection_session.h"

namespace tavrin::results {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
    std::chrono::nanoseconds now{1'000'000'000'000};
};

TEST(CollectionSession, ValidUpToExactlyTheLifetime) {
    FakeClock clock;
    CollectionSessionSlot slot([&] { return clock.now; });
    auto token = slot.create();
    ASSERT_TRUE(token);
    EXPECT_TRUE(std::regex_match(*token, std::regex("col-[0-9a-f]{24}"))) << *token;
    EXPECT_TRUE(slot.validate(*token));
    // At exactly 600 s after creation the token still passes, and 1 ns later it fails, so the
    // lifetime bound is inclusive.
    clock.now += 600s;
    EXPECT_TRUE(slot.validate(*token));
    clock.now += 1ns;
    EXPECT_FALSE(slot.validate(*token));
}

TEST(CollectionSession, OnlyTheLatestTokenAndNothingAfterClear) {
    FakeClock clock;
    CollectionSessionSlot slot([&] { return clock.now; });
    auto first = slot.create();
    auto second = slot.create();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_FALSE(slot.validate(*first));
    EXPECT_TRUE(slot.validate(*second));
    EXPECT_FALSE(slot.validate(""));
    // A token is 28 characters ("col-" plus 24 hex digits), so cutting the last one leaves a
    // prefix that must not pass.
    EXPECT_FALSE(slot.validate(second->substr(0, 27)));
    slot.clear();
    EXPECT_FALSE(slot.validate(*second));
    slot.clear();  // clearing an empty slot is harmless
    EXPECT_FALSE(slot.validate(""));
}

TEST(CollectionSession, BootClockMovesForward) {
    auto a = boot_clock_now();
    auto b = boot_clock_now();
    EXPECT_GT(a.count(), 0);
    EXPECT_GE(b, a);
}

}  // namespace
}  // namespace tavrin::results
