#include "records/utf8.h"

#include <gtest/gtest.h>

#include <string>

using tavrin::records::utf8::trim;

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"  Lab 1  ", "Lab 1"},
        {"\t\n\v\f\rLab\r\n", "Lab"},
        {"\xC2\xA0Lab\xC2\xA0", "Lab"},                       // no-break space
        {"\xE3\x80\x80Lab\xE2\x80\x83", "Lab"},               // ideographic space, em space
        {"\xE2\x80\xA8\xE2\x80\xA9Lab\xC2\x85", "Lab"},       // line/paragraph separator, NEL
        {"\xE1\x9A\x80\xE2\x80\xAFLab\xE2\x81\x9F", "Lab"},   // ogham space, NNBSP, MMSP
        {"Lab \xC2\xA0 2", "Lab \xC2\xA0 2"},                 // inner white space stays
        {"\xE2\x80\x8BLab\xE2\x80\x8B", "\xE2\x80\x8BLab\xE2\x80\x8B"},  // zero-width space is no white space
        {"\xEF\xBB\xBFLab", "\xEF\xBB\xBFLab"},               // nor is a byte-order mark
        {"Caf\xC3\xA9 ", "Caf\xC3\xA9"},
        {"\xE6\x97\xA5\xE6\x9C\xAC ", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {" \xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
        {"\xA0Lab\xA0", "\xA0Lab\xA0"},                       // a stray byte is not NBSP
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << "input: " << c.in;
}

TEST(ValidUtf8, AcceptsWellFormedTextOnly) {
    const auto valid_utf8 = [](std::string_view s) { return tavrin::records::utf8::is_valid(s); };
    EXPECT_TRUE(valid_utf8(""));
    EXPECT_TRUE(valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    EXPECT_FALSE(valid_utf8("\xC3"));              // cut short
    EXPECT_FALSE(valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(valid_utf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
    EXPECT_FALSE(valid_utf8("\xFF"));
    EXPECT_TRUE(valid_utf8("sixteen ascii ch \xC3\xA9"));   // past the eight-byte ASCII run
    EXPECT_FALSE(valid_utf8("sixteen ascii ch \xC3"));
}
