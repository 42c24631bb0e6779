/*
 * Checks the pure helpers behind attempt identifiers: how each identifier form joins its parts,
 * how the terminal prefix is cut to a length in characters, and the Unicode-aware lowercasing and
 * blank tests.
 */
#include <gtest/gtest.h>

#include "attempts/attempt_uuid.h"

namespace tavrin::attempts {
namespace {

TEST(AttemptUuid, FormsJoinTheirPartsWithColonsTurnedIntoHyphens) {
    // The terminal prefix keeps the first eight characters, so "a1b2c3d4-e5f6-7788" becomes
    // "a1b2c3d4". Each colon in the timestamp turns into a hyphen, so "09:15:00" becomes
    // "09-15-00".
    EXPECT_EQ(full_attempt_uuid(terminal_prefix("a1b2c3d4-e5f6-7788"), 12, 7, "mcq", 2,
                                "2025-03-01T09:15:00.000Z"),
              "att-a1b2c3d4-12-7-mcq-2-2025-03-01T09-15-00.000Z");
    // The parts are joined as given. A prefix passed without terminal_prefix is kept whole, and -3
    // after the separator gives "--3".
    EXPECT_EQ(full_attempt_uuid("term", -3, 0, "essay", 1, "a:b:c"), "att-term--3-0-essay-1-a-b-c");
    EXPECT_EQ(backfill_attempt_uuid(12, 7, "mcq", 1, "2025-03-01T09:15:00Z"),
              "att-12-7-mcq-1-2025-03-01T09-15-00Z");
    EXPECT_EQ(export_attempt_uuid("a1b2c3d4", 12, 7), "att-a1b2c3d4-12-7");
    EXPECT_EQ(listing_attempt_uuid(12, 7), "att-12-7");
}

// The prefix keeps at most eight characters and counts a multi-byte character as one. Nine
// two-byte characters keep eight, and a four-byte character followed by nine letters keeps that
// character and seven letters.
TEST(AttemptUuid, TerminalPrefixCountsCharactersNotBytes) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"a1b2c3d4e5", "a1b2c3d4"},
        {"abc", "abc"},
        {"", ""},
        {"12345678", "12345678"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",  // 9 x e-acute
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"\xF0\x9F\x98\x80" "bcdefghij", "\xF0\x9F\x98\x80" "bcdefgh"},
    };
    for (const auto& c : cases) EXPECT_EQ(terminal_prefix(c.in), c.out) << c.in;
}

TEST(AttemptUuid, ComponentLowerCaseIsUnicodeAware) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"MCQ", "mcq"},
        {"Essay", "essay"},
        {"", ""},
        {" MCQ ", " mcq "},  // no trimming
        {"\xC3\x89SSAY", "\xC3\xA9ssay"},              // E-acute
        {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},       // OMICRON SIGMA: final sigma
        {"\xC4\xB0", "i\xCC\x87"},                      // I with dot above
    };
    for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

// Blank means empty or only white space, including Unicode spaces beyond ASCII, but a zero-width
// space counts as content.
TEST(AttemptUuid, BlankMeansOnlyWhiteSpace) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \t\r\n"));
    EXPECT_TRUE(is_blank("\xC2\xA0\xE3\x80\x80"));  // no-break space, ideographic space
    EXPECT_FALSE(is_blank(" x "));
    EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // zero-width space is not white space
}

}  // namespace
}  // namespace tavrin::attempts
