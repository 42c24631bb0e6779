/*
 * Checks the lenient readers, which turn any well-formed JSON value into an integer, float,
 * boolean or string, each in a plain and an optional form, instead of failing on a wrong kind.
 * `run` drives each reader on a `json::Reader` and renders its result through the `show`
 * overloads, so one table of strings holds all eight columns. The same table also drives the
 * value-based i64 readers on the input parsed by `json::parse`, so the stream and value paths must
 * agree. Separate tests cover integer lists, the inputs that still fail (malformed JSON only), and
 * the digit and trimming helpers.
 */
#include "records/lenient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace json = tavrin::json;
namespace rec = tavrin::records;

namespace {

std::string show(std::int64_t v) { return std::to_string(v); }
// Infinities and NaN get fixed words so the table can name them. Every finite value goes to
// `json::number_text`, which the table expects to write 42 as 42.0 and 1e20 as 1e+20.
std::string show(double v) {
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    if (std::isnan(v)) return "nan";
    return json::number_text(v);
}
std::string show(bool v) { return v ? "true" : "false"; }
// The guillemets make leading and trailing spaces and the empty string visible, so " 42 " shows as
// « 42 » and "" as «».
std::string show(const std::string& v) { return "«" + v + "»"; }
template <class T>
std::string show(const std::optional<T>& v) {
    // An empty optional renders as none, which stays distinct from an empty string rendered «».
    return v ? show(*v) : std::string("none");
}

// Runs a reader on one JSON document and renders what it yields; the reader must consume the
// whole value.
template <class F>
std::string run(F reader, std::string_view doc) {
    json::Reader r(doc);
    auto v = reader(r);
    // A reader error is expected only for malformed JSON (see FailOnlyOnMalformedJson), so every
    // table row should get past this line.
    if (!v) return "error: " + v.error().text();
    // Even after a successful read, `end()` must succeed. A reader that stopped partway through an
    // array or object shows up here as "not consumed" rather than as a wrong value.
    if (auto e = r.end(); !e) return "not consumed: " + e.error().text();
    return show(*v);
}

// One column per reader, in the order the test checks them. Each holds the expected rendering:
// numbers as text, booleans as true/false, strings in «», and none for an empty optional.
struct Row {
    const char* input;  // a JSON document
    const char* i64;
    const char* opt_i64;
    const char* f64;
    const char* opt_f64;
    const char* boolean;
    const char* opt_bool;
    const char* string;      // rendered «...»
    const char* opt_string;  // rendered «...» or none
};

// One row per input; one column per reader.
const Row kRows[] = {
    {R"(" 42 ")", "42", "42", "42.0", "42.0", "false", "false", "« 42 »", "« 42 »"},
    {R"("+7")", "7", "7", "7.0", "7.0", "false", "false", "«+7»", "«+7»"},
    {R"("-5")", "-5", "-5", "-5.0", "-5.0", "false", "false", "«-5»", "«-5»"},
    {R"("3.9")", "3", "3", "3.9", "3.9", "false", "false", "«3.9»", "«3.9»"},
    {R"("1e3")", "1000", "1000", "1000.0", "1000.0", "false", "false", "«1e3»", "«1e3»"},
    {R"("12abc")", "12", "12", "0.0", "none", "false", "false", "«12abc»", "«12abc»"},
    {R"("-12abc")", "0", "none", "0.0", "none", "false", "false", "«-12abc»", "«-12abc»"},
    {R"("")", "0", "none", "0.0", "none", "false", "none", "«»", "none"},
    {R"("   ")", "0", "none", "0.0", "none", "false", "none", "«   »", "none"},
    {R"("yes")", "0", "none", "0.0", "none", "true", "true", "«yes»", "«yes»"},
    {R"("TRUE")", "0", "none", "0.0", "none", "true", "true", "«TRUE»", "«TRUE»"},
    {R"("1")", "1", "1", "1.0", "1.0", "true", "true", "«1»", "«1»"},
    {R"("NULL")", "0", "none", "0.0", "none", "false", "none", "«NULL»", "none"},
    {R"("abc")", "0", "none", "0.0", "none", "false", "false", "«abc»", "«abc»"},
    {R"("inf")", "9223372036854775807", "9223372036854775807", "inf", "inf", "false", "false", "«inf»", "«inf»"},
    {R"("99999999999999999999")", "9223372036854775807", "9223372036854775807", "1e+20", "1e+20", "false",
     "false", "«99999999999999999999»", "«99999999999999999999»"},
    {"2", "2", "2", "2.0", "2.0", "true", "true", "«2»", "«2»"},
    {"0", "0", "0", "0.0", "0.0", "false", "false", "«0»", "«0»"},
    {"-1", "-1", "-1", "-1.0", "-1.0", "true", "true", "«-1»", "«-1»"},
    {"3.9", "3", "3", "3.9", "3.9", "false", "false", "«3.9»", "«3.9»"},
    {"1.0", "1", "1", "1.0", "1.0", "false", "false", "«1.0»", "«1.0»"},
    {"1e3", "1000", "1000", "1000.0", "1000.0", "false", "false", "«1000.0»", "«1000.0»"},
    {"10000000000000000000", "9223372036854775807", "9223372036854775807", "1e+19", "1e+19", "false", "false",
     "«10000000000000000000»", "«10000000000000000000»"},
    {"true", "1", "1", "0.0", "none", "true", "true", "«true»", "«true»"},
    {"false", "0", "0", "0.0", "none", "false", "false", "«false»", "«false»"},
    {"null", "0", "none", "0.0", "none", "false", "none", "«»", "none"},
    {"[1, \"2\"]", "0", "none", "0.0", "none", "false", "none", "«»", "none"},
    {"{\"a\": 1}", "0", "none", "0.0", "none", "false", "none", "«»", "none"},
    // Beyond the table: conversions at the edges of each step.
    {R"("\u00a0 42\u3000")", "42", "42", "42.0", "42.0", "false", "false", "«\u00a0 42\u3000»",
     "«\u00a0 42\u3000»"},
    {R"(" nan ")", "0", "0", "nan", "nan", "false", "false", "« nan »", "« nan »"},
    {R"("-Infinity")", "-9223372036854775808", "-9223372036854775808", "-inf", "-inf", "false", "false",
     "«-Infinity»", "«-Infinity»"},
    {R"("5.")", "5", "5", "5.0", "5.0", "false", "false", "«5.»", "«5.»"},
    {R"(".5")", "0", "0", "0.5", "0.5", "false", "false", "«.5»", "«.5»"},
    {R"("1e400")", "9223372036854775807", "9223372036854775807", "inf", "inf", "false", "false", "«1e400»",
     "«1e400»"},
    {R"("0x1A")", "0", "0", "0.0", "none", "false", "false", "«0x1A»", "«0x1A»"},
    {R"("1_000")", "1", "1", "0.0", "none", "false", "false", "«1_000»", "«1_000»"},
    {R"("1 2")", "1", "1", "0.0", "none", "false", "false", "«1 2»", "«1 2»"},
    {R"("--5")", "0", "none", "0.0", "none", "false", "false", "«--5»", "«--5»"},
    {R"("-9223372036854775808")", "-9223372036854775808", "-9223372036854775808", "-9.223372036854776e+18",
     "-9.223372036854776e+18", "false", "false", "«-9223372036854775808»", "«-9223372036854775808»"},
    {R"(" Yes ")", "0", "none", "0.0", "none", "true", "true", "« Yes »", "« Yes »"},
    {R"("no")", "0", "none", "0.0", "none", "false", "false", "«no»", "«no»"},
    {R"("Null ")", "0", "none", "0.0", "none", "false", "none", "«Null »", "none"},
    {"-3.9", "-3", "-3", "-3.9", "-3.9", "false", "false", "«-3.9»", "«-3.9»"},
    {"1e300", "9223372036854775807", "9223372036854775807", "1e+300", "1e+300", "false", "false", "«1e+300»",
     "«1e+300»"},
    {"-0", "0", "0", "-0.0", "-0.0", "false", "false", "«-0.0»", "«-0.0»"},
    {"0.5", "0", "0", "0.5", "0.5", "false", "false", "«0.5»", "«0.5»"},
};

// The table shows the conversion rules. Text is trimmed and parsed as a number: "12abc" keeps its
// leading digits for i64 (12), but the optional float is none. "-12abc" gives 0/none because the
// digit fallback takes no sign. Out-of-range integers saturate to 9223372036854775807. Blank text,
// "NULL", null, arrays and objects make every optional none. Only "yes", "true", "1" and nonzero
// integers are true; 1.0 and 3.9 are false.
TEST(LenientReaders, DecisionTable) {
    for (const auto& row : kRows) {
        // Tags every failure in this iteration with the row's input, so a wrong column can be
        // traced back to its row.
        SCOPED_TRACE(row.input);
        // Each call gets a fresh reader over the same text, so the eight readers see identical
        // input.
        EXPECT_EQ(run(rec::lenient_i64, row.input), row.i64);
        EXPECT_EQ(run(rec::lenient_opt_i64, row.input), row.opt_i64);
        EXPECT_EQ(run(rec::lenient_f64, row.input), row.f64);
        EXPECT_EQ(run(rec::lenient_opt_f64, row.input), row.opt_f64);
        EXPECT_EQ(run(rec::lenient_bool, row.input), row.boolean);
        EXPECT_EQ(run(rec::lenient_opt_bool, row.input), row.opt_bool);
        // The plain string reader writes non-string scalars in their JSON text, so the number 1e3
        // becomes «1000.0» and -0 becomes «-0.0». Null, arrays and objects become «».
        EXPECT_EQ(run(rec::lenient_string, row.input), row.string);
        EXPECT_EQ(run(rec::lenient_opt_string, row.input), row.opt_string);
        // The deployment manifest reads from a parsed value with the same mapping.
        auto parsed = json::parse(row.input);
        // Every table input is well-formed JSON. `ASSERT_TRUE` would end the whole test, not just
        // this row.
        ASSERT_TRUE(parsed.has_value());
        // Only the two i64 columns are checked against the value-based readers.
        EXPECT_EQ(show(rec::lenient_i64_from_value(*parsed)), row.i64);
        EXPECT_EQ(show(rec::lenient_opt_i64_from_value(*parsed)), row.opt_i64);
    }
}

// Renders a list with no spaces, for example {1,2} as [1,2] and an empty list as [].
std::string show_list(const std::vector<std::int64_t>& v) {
    std::string s;
    for (auto x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return "[" + s + "]";
}

TEST(LenientReaders, IntegerListTable) {
    struct ListRow {
        const char* input;
        const char* expected;
    };
    // Elements of a real array are read leniently: "4x" gives 4, 5.7 gives 5 and too-large values
    // saturate. Elements with no integer (like "x", true, null, nested arrays and objects) are
    // dropped. A string that holds a JSON array is parsed as one, but there "4x" and 5.7 are
    // dropped, an out-of-range value or trailing text empties the result, and surrounding spaces
    // are trimmed. Any other value yields [].
    const ListRow rows[] = {
        {R"([1, "2", " 3 ", "4x", "x", 5.7, true, null, -1])", "[1,2,3,4,5,-1]"},
        {R"("[1, \"2\", \"4x\", 5.7, -1]")", "[1,2,-1]"},
        {R"("1,2,3")", "[]"},
        {R"("")", "[]"},
        {R"("{\"a\": [1]}")", "[]"},
        {"5", "[]"},
        {"true", "[]"},
        {"null", "[]"},
        {R"({"a": [1]})", "[]"},
        {"[9223372036854775808]", "[9223372036854775807]"},
        {R"("[9223372036854775808]")", "[]"},
        {R"(" [ 1 , \" 2 \" ] ")", "[1,2]"},
        {R"("[1, 2] x")", "[]"},
        {R"([-9.9, "-7", "+8", [1], {"a":1}, 3, 3])", "[-9,-7,8,3,3]"},
        {"[]", "[]"},
    };
    for (const auto& row : rows) {
        json::Reader r(row.input);
        auto v = rec::lenient_i64_list(r);
        // The list reader never fails on well-formed JSON; it answers an empty list instead.
        ASSERT_TRUE(v.has_value()) << row.input << ": " << v.error().text();
        EXPECT_EQ(show_list(*v), row.expected) << row.input;
    }
    // A text deeper than the nesting limit is no list either.
    std::string deep = "\"" + std::string(128, '[') + std::string(128, ']') + "\"";
    // The string holds 128 nested brackets, which is deeper than the nesting limit, so its text
    // counts as no list.
    json::Reader r(deep);
    EXPECT_EQ(show_list(*rec::lenient_i64_list(r)), "[]");
}

TEST(LenientReaders, FailOnlyOnMalformedJson) {
    // "[1," runs out of input at column 3, the comma, before the next value starts.
    EXPECT_EQ(run(rec::lenient_i64, "[1,"), "error: EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(run(rec::lenient_string, "{\"a\" 1}"), "error: expected `:` at line 1 column 6");
    EXPECT_EQ(run(rec::lenient_opt_bool, "tru"), "error: EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(run(rec::lenient_f64, "\"\\q\""), "error: invalid escape at line 1 column 3");
}

// `leading_ascii_digits` takes only a run of 0–9 at the very start: a sign or a leading space
// gives "". `trim_unicode_space` strips Unicode white space at both ends, including tab, U+2028,
// U+205F, CR and LF, but keeps inner spaces.
TEST(LenientReaders, LeadingDigitsAndTrimming) {
    EXPECT_EQ(rec::leading_ascii_digits("123abc"), "123");
    EXPECT_EQ(rec::leading_ascii_digits("-123"), "");
    EXPECT_EQ(rec::leading_ascii_digits(" 1"), "");
    EXPECT_EQ(rec::leading_ascii_digits(""), "");
    EXPECT_EQ(rec::trim_unicode_space("\t\u2028 a b\u205f\r\n"), "a b");
    EXPECT_EQ(rec::trim_unicode_space("\u200b1"), "\u200b1");  // zero-width space is no white space
    EXPECT_EQ(rec::trim_unicode_space("   "), "");
}

}  // namespace
