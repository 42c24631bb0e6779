/*
 * Tests the JSON layer in records/json.h against exact expected text. Parsing must reject each
 * syntax fault with a message and a "line L column C" position, limit nesting to 127 open levels,
 * keep integers apart from reals, decode escapes and keep the last of repeated keys. Writing must
 * give compact output with sorted keys, a fixed number form and minimal escapes, and must replace
 * ill-formed UTF-8 exactly as utf8::replace_ill_formed does. Reader tests cover skip and
 * invalid_type_here.
 */
#include "records/json.h"
#include "records/utf8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace json = tavrin::json;

namespace {

// On success it returns the parsed value's text in angle brackets, so a case that wrongly parses
// fails with that value shown instead of matching an error.
std::string parse_error(std::string_view text) {
    auto r = json::parse(text);
    if (r) return "<parsed: " + json::to_string(*r) + ">";
    return r.error();
}

// Builds depth opening brackets followed by depth closing ones; nested_arrays(3) gives "[[[]]]", a
// document exactly 3 levels deep.
std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

struct ErrorCase {
    std::string input;
    std::string expected;
};

// Every syntax fault with the position at which reading stops.
TEST(JsonParse, SyntaxErrorsCarryMessageAndPosition) {
    const ErrorCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"{}  x", "trailing characters at line 1 column 5"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[1]]", "trailing characters at line 1 column 4"},
        {"[1,2,]", "trailing comma at line 1 column 6"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nxll", "expected ident at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"falsy", "expected ident at line 1 column 5"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1.8e308", "number out of range at line 1 column 8"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u00G0\"", "invalid escape at line 1 column 7"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"[\n1,\n2,\n]", "trailing comma at line 4 column 1"},
        {"\n\n  x", "expected value at line 3 column 3"},
        {"{\"a\":[1,{\"b\":\n  tru }]}", "expected ident at line 2 column 6"},
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        // Streaming the input into the failure message shows which case failed, since the loop
        // reports every case under one test.
        EXPECT_EQ(parse_error(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(JsonParse, NestingIsLimitedTo127Levels) {
    // 127 levels parse. The 128th opening bracket is rejected at column 128, its own position.
    EXPECT_TRUE(json::parse(nested_arrays(127)).has_value());
    EXPECT_EQ(parse_error(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    // Each `{"a":` is five characters, so the 128th object opens at 127 × 5 + 1 = 636, where the
    // error is reported.
    EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
    // Depth is a count of open levels, not of levels seen: siblings do not add up.
    std::string siblings = "[";
    // 300 siblings, each 126 deep, inside one outer array never exceed 127 open levels at once, so
    // the document parses however many siblings it has.
    for (int i = 0; i < 300; ++i) siblings += (i ? "," : "") + nested_arrays(126);
    siblings += "]";
    EXPECT_TRUE(json::parse(siblings).has_value());
}

TEST(JsonParse, NumbersKeepTheirKind) {
    struct Case {
        const char* text;
        json::Value expected;
    };
    // A non-negative integer that fits becomes std::uint64_t and a negative one std::int64_t; one
    // past either range falls back to double. A fraction or an exponent always yields double, even
    // for 1.0 or 1e3, and -0 is a double so its sign survives. Underflow gives 0.0 instead of an
    // error, unlike overflow such as 1e400 above.
    const Case cases[] = {
        {"0", json::Value(std::uint64_t{0})},
        {"18446744073709551615", json::Value(std::numeric_limits<std::uint64_t>::max())},
        {"18446744073709551616", json::Value(18446744073709551616.0)},
        {"-1", json::Value(std::int64_t{-1})},
        {"-9223372036854775808", json::Value(std::numeric_limits<std::int64_t>::min())},
        {"-9223372036854775809", json::Value(-9223372036854775808.0)},
        {"-0", json::Value(-0.0)},
        {"1.0", json::Value(1.0)},
        {"1e3", json::Value(1000.0)},
        {"1E+3", json::Value(1000.0)},
        {"2.5e-3", json::Value(0.0025)},
        {"1e-400", json::Value(0.0)},
        {"0e99999999999", json::Value(0.0)},
        {"1e-99999999999", json::Value(0.0)},
        {"100000000000000000000000000000", json::Value(1e29)},
        {"0.1", json::Value(0.1)},
        {"1.7976931348623157e308", json::Value(1.7976931348623157e308)},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
        // Kind is compared on its own, so the check does not depend on how equality treats values
        // of different kinds.
        EXPECT_EQ(v->kind(), c.expected.kind()) << c.text;
        EXPECT_EQ(*v, c.expected) << c.text;
    }
    // -0.0 == 0.0 under double comparison, so signbit is the only way to see that the sign was
    // kept, including when -1e-400 underflows.
    EXPECT_TRUE(std::signbit(json::parse("-0")->as_real()));
    EXPECT_TRUE(std::signbit(json::parse("-1e-400")->as_real()));
}

TEST(JsonParse, StringsResolveEscapes) {
    auto v = json::parse(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u20AC", "\ud83d\ude00", "é"])");
    ASSERT_TRUE(v.has_value()) << v.error();
    const auto& a = v->as_array();
    EXPECT_EQ(a[0].as_string(), "a\"b\\c/d\b\f\n\r\t");
    EXPECT_EQ(a[1].as_string(), "\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(a[2].as_string(), "\xf0\x9f\x98\x80");
    EXPECT_EQ(a[3].as_string(), "\xc3\xa9");
}

TEST(JsonParse, ObjectsKeepLastOfRepeatedKeyAndFindMembers) {
    auto v = json::parse(" {\"b\": 1, \"a\": [true, false, null], \"b\": \"x\"}\r\n\t ");
    ASSERT_TRUE(v.has_value()) << v.error();
    ASSERT_NE(v->find("b"), nullptr);
    EXPECT_EQ(*v->find("b"), json::Value("x"));
    EXPECT_EQ(v->find("a")->as_array().size(), 3u);
    EXPECT_EQ(v->find("c"), nullptr);
    EXPECT_EQ(v->find("a")->find("x"), nullptr);  // not an object
    // The writer emits keys in sorted order, "a" before "b", not in the order they were read. The
    // repeated "b" appears once, with its last value.
    EXPECT_EQ(json::to_string(*v), R"({"a":[true,false,null],"b":"x"})");
}

TEST(JsonWrite, NumberTextForm) {
    // Integral doubles get ".0" so they read back as reals. Exponent form starts below 1e-5 and at
    // 1e16, with "+" on positive exponents. The digits are the shortest that round-trip, as 0.1 +
    // 0.2 shows.
    const std::pair<double, const char*> cases[] = {
        {40.0, "40.0"},
        {3.0, "3.0"},
        {0.5, "0.5"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e-7, "1.5e-7"},
        {1.2345678901234568e17, "1.2345678901234568e+17"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123.456, "123.456"},
        {1e20, "1e+20"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(json::number_text(d), text) << text;
}

TEST(JsonWrite, CompactWithMinimalEscapes) {
    json::Object o;
    o["text"] = json::Value("q\"\\\n\x01\x1f/é<\x7f");
    o["nan"] = json::Value(std::nan(""));
    o["inf"] = json::Value(-std::numeric_limits<double>::infinity());
    o["list"] = json::Value(json::Array{json::Value(1), json::Value(-2), json::Value(2.0), json::Value()});
    EXPECT_EQ(json::to_string(json::Value(o)),
              "{\"inf\":null,\"list\":[1,-2,2.0,null],\"nan\":null,"
              "\"text\":\"q\\\"\\\\\\n\\u0001\\u001f/é<\x7f\"}");
    // What the writer produces, the reader reads back unchanged.
    auto back = json::parse(json::to_string(json::Value(o)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->find("text")->as_string(), o["text"].as_string());
}

// Stored texts are not always UTF-8 (a write cut inside a character); what the writer gives
// must still be UTF-8, or the page cannot read the answer at all. Each ill-formed part is one
// U+FFFD (the longest start of a sequence found there); well-formed text passes unchanged.
TEST(JsonWrite, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    // Each case checks three things: the exact written text, that it is valid UTF-8, and that
    // parsing it back equals utf8::replace_ill_formed of the input. In "\xC3\xC3\xA9" the first
    // lead byte has no continuation and becomes one U+FFFD, and C3 A9 is a valid é that is kept.
    // In the encoded surrogates, ED cannot be followed by A0, so each of the three bytes becomes
    // its own U+FFFD.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string in, out;
    };
    const Case cases[] = {
        {"lone continuation bytes", "a\x80" "b\xBF\xBF", "a" + fffd + "b" + fffd + fffd},
        {"overlong two bytes", "\xC0\xAF/\xC1\x81", fffd + fffd + "/" + fffd + fffd},
        {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"overlong four bytes", "\xF0\x80\x80\xAF", fffd + fffd + fffd + fffd},
        {"encoded surrogates", "\xED\xA0\x80\xED\xBF\xBF", fffd + fffd + fffd + fffd + fffd + fffd},
        {"FF and FE", "\xFF\xFE" "ab", fffd + fffd + "ab"},
        {"past U+10FFFF", "\xF4\x90\x80\x80|\xF5\x80\x80\x80", fffd + fffd + fffd + fffd + "|" + fffd + fffd + fffd + fffd},
        {"cut at the end", "caf\xC3", "caf" + fffd},
        {"three-byte cut at the end", "price \xE2\x82", "price " + fffd},
        {"emoji cut at the end", "ok \xF0\x9F\x98", "ok " + fffd},
        {"cut before ASCII and an escape", "\xE2\x82\"x\n", fffd + "\\\"x\\n"},
        {"cut after an eight-byte ASCII run", "sixteen ascii ch\xC3 then more text", "sixteen ascii ch" + fffd + " then more text"},
        {"a lead byte followed by a lead byte", "\xC3\xC3\xA9", fffd + "\xC3\xA9"},
        {"valid text unchanged", "caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
         "caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        {"only emoji", "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x98\x80\xF0\x9F\x8E\x89",
         "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x98\x80\xF0\x9F\x8E\x89"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string written;
        json::write_string(written, c.in);
        EXPECT_EQ(written, "\"" + c.out + "\"");
        EXPECT_TRUE(tavrin::records::utf8::is_valid(written));
        // The form the attempt store compares with is the writer's.
        auto back = json::parse(written);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(back->as_string(), tavrin::records::utf8::replace_ill_formed(c.in));
    }
}

TEST(JsonReader, SkippedValuesAreCheckedButNotDepthLimited) {
    auto skip = [](std::string_view text) -> std::string {
        // Reads one value with skip, then requires the end of input, and returns "ok" or the first
        // error.
        json::Reader r(text);
        auto s = r.skip();
        if (!s) return s.error().text();
        auto e = r.end();
        return e ? "ok" : e.error().text();
    };
    EXPECT_EQ(skip(nested_arrays(1000)), "ok");
    // Unlike parse, skip accepts a lone low-surrogate escape and 1e999, so it checks escape and
    // number syntax but not surrogate pairing or range. A bare "-" or "1e" is reported as an
    // invalid number rather than as EOF.
    EXPECT_EQ(skip(R"({"a":[1,{"b":"\uDC00"}],"c":-0.5e+3})"), "ok");
    // A discarded value is read by its own rules: trailing commas show up as a missing
    // value or key, not as "trailing comma".
    EXPECT_EQ(skip("[1,]"), "expected value at line 1 column 4");
    EXPECT_EQ(skip("{\"a\":1,}"), "key must be a string at line 1 column 8");
    EXPECT_EQ(skip("{\"a\":1,"), "EOF while parsing an object at line 1 column 7");
    EXPECT_EQ(skip("[1 2]"), "expected `,` or `]` at line 1 column 4");
    EXPECT_EQ(skip("{\"a\":1]"), "expected `,` or `}` at line 1 column 7");
    EXPECT_EQ(skip("-"), "invalid number at line 1 column 1");
    EXPECT_EQ(skip("1e"), "invalid number at line 1 column 2");
    EXPECT_EQ(skip("[[]"), "EOF while parsing a list at line 1 column 3");
    EXPECT_EQ(skip("1e999"), "ok");
}

TEST(JsonReader, InvalidTypeDescribesTheValueReceived) {
    auto describe = [](std::string_view text) {
        json::Reader r(text);
        // ws skips leading whitespace so the description starts at the value. Scalars are read in
        // order to describe them, so the position is after the token: "5" at column 1, " -7" at
        // column 3. A truncated literal such as "nul" gives the read error instead of a type
        // message.
        r.ws();
        return r.invalid_type_here("a string").text();
    };
    EXPECT_EQ(describe("5"), "invalid type: integer `5`, expected a string at line 1 column 1");
    EXPECT_EQ(describe(" -7"), "invalid type: integer `-7`, expected a string at line 1 column 3");
    EXPECT_EQ(describe("1.5"), "invalid type: floating point `1.5`, expected a string at line 1 column 3");
    EXPECT_EQ(describe("1e20"), "invalid type: floating point `1e20`, expected a string at line 1 column 4");
    EXPECT_EQ(describe("2.0"), "invalid type: floating point `2.0`, expected a string at line 1 column 3");
    EXPECT_EQ(describe("null"), "invalid type: null, expected a string at line 1 column 4");
    EXPECT_EQ(describe("true"), "invalid type: boolean `true`, expected a string at line 1 column 4");
    EXPECT_EQ(describe("[1]"), "invalid type: sequence, expected a string at line 1 column 0");
    EXPECT_EQ(describe("{}"), "invalid type: map, expected a string at line 1 column 0");
    EXPECT_EQ(describe(R"("a\"b\n")"),
              "invalid type: string \"a\\\"b\\n\", expected a string at line 1 column 8");
    EXPECT_EQ(describe("nul"), "EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(describe(R"("tab\there \u0007 \u00a0 I\u0300 \u00e9")"),
              "invalid type: string \"tab\\there \\u{7} \\u{a0} I\\u{300} \u00e9\", expected a string at line 1 column 40");
}

}  // namespace
