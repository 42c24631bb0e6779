/*
 * Tests the Dispatcher, which maps a command name to a body function and a list of JSON keys in
 * parameter order. dispatch decodes each key from the call's argument text into the body's typed
 * parameter, runs the body, and turns its CommandResult into a status and a body text. Bytes
 * handed beside the JSON are decoded the same way, and a body whose first parameter is a path gets
 * the resolved data directory. The test bodies echo what they receive, so each table row pins both
 * the decoded value and the exact error wording. The program's own command_index and
 * json_syntax_error are checked here too, the latter against json::parse.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/tests/test_support.h"
#include "records/json.h"

namespace tavrin::app {
namespace {

// Answers the decoded integer itself, so the body is the bare JSON number, for example "5" or
// "-9223372036854775808".
CommandResult take_i64(const AppHandle&, std::int64_t id) { return ok_int(id); }
// Joins the two decoded values with ':' into a JSON string. A quote inside the student id
// therefore comes back escaped, as in the row expecting "a\"b:-3".
CommandResult take_two(const AppHandle&, std::string s, std::int64_t id) {
    return ok_string(s + ":" + std::to_string(id));
}
CommandResult take_bool(const AppHandle&, bool b) { return ok_bool(b); }
// Shows each optional as its value or "none", so an absent key and a null both appear as none.
// Each list element is followed by ';', so ["a","b"] gives "list=a;b;" and an empty list gives
// "list=".
CommandResult take_opts(const AppHandle&, std::optional<std::string> s, std::optional<std::int64_t> n,
                        std::optional<std::vector<std::string>> list) {
    std::string out = s ? "s=" + *s : "s=none";
    out += n ? ",n=" + std::to_string(*n) : ",n=none";
    if (list) {
        out += ",list=";
        for (const auto& e : *list) out += e + ";";
    } else {
        out += ",list=none";
    }
    return ok_string(out);
}
// Answers the byte count, then each byte followed by a comma: [] gives "0:" and {0,1,255} gives
// "3:0,1,255,". This makes lost, added or changed bytes visible in the body text.
CommandResult take_bytes(const AppHandle&, Bytes b) {
    std::string out = std::to_string(b.size()) + ":";
    for (auto x : b) out += std::to_string(x) + ",";
    return ok_string(out);
}
CommandResult takes_nothing(const AppHandle&) { return ok_null(); }
// The failure text is expected back word for word as the error body, with no prefix added by the
// dispatcher.
CommandResult fails(const AppHandle&) { return fail("Failed to do the thing: disk full"); }
// The dispatcher catches this exception and answers "command throws failed unexpectedly: boom",
// naming the command and quoting what() instead of letting the exception escape dispatch.
CommandResult throws(const AppHandle&) { throw std::runtime_error("boom"); }

// The key lists follow the parameter order, and that order decides which bad key is reported when
// several are wrong. Bodies added with add<> and an empty list read no key, so the dispatcher
// accepts any argument text for them, even a bare JSON string.
Dispatcher test_dispatcher() {
    Dispatcher d;
    d.add<std::int64_t>("take_i64", {"examId"}, &take_i64);
    d.add<std::string, std::int64_t>("take_two", {"studentId", "examId"}, &take_two);
    d.add<bool>("take_bool", {"flag"}, &take_bool);
    d.add<std::optional<std::string>, std::optional<std::int64_t>, std::optional<std::vector<std::string>>>(
        "take_opts", {"s", "n", "list"}, &take_opts);
    d.add<Bytes>("take_bytes", {"zipBytes"}, &take_bytes);
    d.add<>("takes_nothing", {}, &takes_nothing);
    d.add<>("fails", {}, &fails);
    d.add<>("throws", {}, &throws);
    return d;
}

struct Row {
    const char* cmd;
    const char* args;
    DispatchStatus status;
    const char* body;
};

// Each row is a command, its argument text and the exact status and body expected, so changing any
// error wording breaks a row on purpose.
TEST(Dispatcher, DecodesArgumentsAsTheTableSays) {
    using enum DispatchStatus;
    // i64 accepts exactly -9223372036854775808 through 9223372036854775807. A number written with
    // a fraction or an exponent counts as floating point even when it is whole, so 5e0 is reported
    // as 5.0. Values up to 18446744073709551615 are reported as out-of-range integers, and
    // anything larger as floating point. Argument text that is not an object, such as [5] or null,
    // is treated as having no keys, and escaped key names match after unescaping.
    const Row rows[] = {
        // integers
        {"take_i64", R"({"examId":5})", ok, "5"},
        {"take_i64", R"({"examId":-9223372036854775808})", ok, "-9223372036854775808"},
        {"take_i64", R"({"examId":9223372036854775807})", ok, "9223372036854775807"},
        {"take_i64", R"({"examId":"5"})", error,
         "invalid args `examId` for command `take_i64`: invalid type: string \"5\", expected i64"},
        {"take_i64", R"({"examId":5.5})", error,
         "invalid args `examId` for command `take_i64`: invalid type: floating point `5.5`, expected i64"},
        {"take_i64", R"({"examId":5e0})", error,
         "invalid args `examId` for command `take_i64`: invalid type: floating point `5.0`, expected i64"},
        {"take_i64", R"({"examId":9223372036854775808})", error,
         "invalid args `examId` for command `take_i64`: invalid value: integer `9223372036854775808`, expected i64"},
        {"take_i64", R"({"examId":18446744073709551615})", error,
         "invalid args `examId` for command `take_i64`: invalid value: integer `18446744073709551615`, expected i64"},
        {"take_i64", R"({"examId":18446744073709551616})", error,
         "invalid args `examId` for command `take_i64`: invalid type: floating point `18446744073709551616.0`, expected i64"},
        {"take_i64", R"({"examId":null})", error,
         "invalid args `examId` for command `take_i64`: invalid type: null, expected i64"},
        {"take_i64", R"({"examId":true})", error,
         "invalid args `examId` for command `take_i64`: invalid type: boolean `true`, expected i64"},
        {"take_i64", R"({})", error,
         "invalid args `examId` for command `take_i64`: command take_i64 missing required key examId"},
        {"take_i64", R"({"exam_id":5})", error,
         "invalid args `examId` for command `take_i64`: command take_i64 missing required key examId"},
        {"take_i64", R"([5])", error,
         "invalid args `examId` for command `take_i64`: command take_i64 missing required key examId"},
        {"take_i64", R"(null)", error,
         "invalid args `examId` for command `take_i64`: command take_i64 missing required key examId"},
        // extra keys are ignored; a repeated key keeps its last value
        {"take_i64", R"({"other":[1,{"x":"}"}],"examId":7,"more":null})", ok, "7"},
        {"take_i64", R"({"examId":1,"examId":2})", ok, "2"},
        {"take_i64", R"({"exam\u0049d":3})", ok, "3"},
        // only the first bad key in parameter order is reported
        {"take_two", R"({"examId":"x","studentId":1})", error,
         "invalid args `studentId` for command `take_two`: invalid type: integer `1`, expected a string"},
        {"take_two", R"({"studentId":null})", error,
         "invalid args `studentId` for command `take_two`: invalid type: null, expected a string"},
        {"take_two", R"({"studentId":"a\"b","examId":-3})", ok, R"("a\"b:-3")"},
        // booleans are not converted from numbers or strings
        {"take_bool", R"({"flag":false})", ok, "false"},
        {"take_bool", R"({"flag":1})", error,
         "invalid args `flag` for command `take_bool`: invalid type: integer `1`, expected a boolean"},
        {"take_bool", R"({"flag":"true"})", error,
         "invalid args `flag` for command `take_bool`: invalid type: string \"true\", expected a boolean"},
        // optional keys: absent and null are none, anything else must have the type
        {"take_opts", R"({})", ok, R"("s=none,n=none,list=none")"},
        {"take_opts", R"({"s":null,"n":null,"list":null})", ok, R"("s=none,n=none,list=none")"},
        {"take_opts", R"({"s":"x","n":-1,"list":["a","b"]})", ok, R"("s=x,n=-1,list=a;b;")"},
        {"take_opts", R"({"s":5})", error,
         "invalid args `s` for command `take_opts`: invalid type: integer `5`, expected a string"},
        {"take_opts", R"({"n":9223372036854775808})", error,
         "invalid args `n` for command `take_opts`: invalid value: integer `9223372036854775808`, expected i64"},
        {"take_opts", R"({"list":"a"})", error,
         "invalid args `list` for command `take_opts`: invalid type: string \"a\", expected a sequence"},
        {"take_opts", R"({"list":["a",2]})", error,
         "invalid args `list` for command `take_opts`: invalid type: integer `2`, expected a string"},
        // byte arrays
        {"take_bytes", R"({"zipBytes":[]})", ok, R"("0:")"},
        {"take_bytes", R"({"zipBytes":[ 0, 1 ,255 ]})", ok, R"("3:0,1,255,")"},
        {"take_bytes", R"({"zipBytes":[1,256]})", error,
         "invalid args `zipBytes` for command `take_bytes`: invalid value: integer `256`, expected u8"},
        {"take_bytes", R"({"zipBytes":[-1]})", error,
         "invalid args `zipBytes` for command `take_bytes`: invalid value: integer `-1`, expected u8"},
        {"take_bytes", R"({"zipBytes":[100000]})", error,
         "invalid args `zipBytes` for command `take_bytes`: invalid value: integer `100000`, expected u8"},
        {"take_bytes", R"({"zipBytes":[1.5]})", error,
         "invalid args `zipBytes` for command `take_bytes`: invalid type: floating point `1.5`, expected u8"},
        {"take_bytes", R"({"zipBytes":[1,"2"]})", error,
         "invalid args `zipBytes` for command `take_bytes`: invalid type: string \"2\", expected u8"},
        {"take_bytes", R"({"zipBytes":"AAEC"})", error,
         "invalid args `zipBytes` for command `take_bytes`: invalid type: string \"AAEC\", expected a sequence"},
        {"take_bytes", R"({"zipBytes":null})", error,
         "invalid args `zipBytes` for command `take_bytes`: invalid type: null, expected a sequence"},
        {"take_bytes", R"({"zipBytes":{"0":1}})", error,
         "invalid args `zipBytes` for command `take_bytes`: invalid type: map, expected a sequence"},
        // a command that reads no key takes any arguments
        {"takes_nothing", R"({})", ok, "null"},
        {"takes_nothing", R"({"anything":[1,2]})", ok, "null"},
        {"takes_nothing", R"("not an object")", ok, "null"},
        // body failures pass through unchanged; exceptions become error texts
        {"fails", "{}", error, "Failed to do the thing: disk full"},
        {"throws", "{}", error, "command throws failed unexpectedly: boom"},
    };
    // Dispatch is callable on a const Dispatcher, so one table serves every row without rows
    // affecting one another.
    const Dispatcher d = test_dispatcher();
    testing::TestApp app;
    for (const auto& row : rows) {
        // SCOPED_TRACE tags any failure with the row's command and arguments, since every row runs
        // inside one loop.
        SCOPED_TRACE(std::string(row.cmd) + " " + row.args);
        auto out = d.dispatch(app.handle(), row.cmd, row.args);
        EXPECT_EQ(out.status, row.status);
        EXPECT_EQ(out.body, row.body);
    }
}

// The first parameter is a path rather than an AppHandle, so dispatch must resolve the data
// directory before calling the body. The answer is the directory's last component, then ':' and
// the id.
CommandResult dir_and_id(const std::filesystem::path& dir, std::int64_t id) {
    return ok_string(dir.filename().string() + ":" + std::to_string(id));
}

// A body that takes the data directory gets it resolved; the arguments are judged first, and
// a directory that cannot be resolved is the answer.
TEST(Dispatcher, BodiesThatTakeTheDataDirectoryGetItResolved) {
    Dispatcher d;
    // Only examId is listed as a key: the path parameter is supplied by the dispatcher and never
    // read from the arguments.
    d.add<std::int64_t>("dir_and_id", {"examId"}, &dir_and_id);
    testing::TestApp app;
    auto out = d.dispatch(app.handle(), "dir_and_id", R"({"examId":7})");
    EXPECT_EQ(out.status, DispatchStatus::ok);
    EXPECT_EQ(out.body, "\"" + app.dir().filename().string() + ":7\"");

    // Once the directory cannot be resolved, valid arguments lead to an error whose body is
    // exactly "unknown path".
    app.lose_dir();
    out = d.dispatch(app.handle(), "dir_and_id", R"({"examId":7})");
    EXPECT_EQ(out.status, DispatchStatus::error);
    EXPECT_EQ(out.body, "unknown path");
    // Missing arguments are still reported as an argument error even though the directory is gone,
    // which shows the arguments are decoded before the directory is resolved.
    out = d.dispatch(app.handle(), "dir_and_id", R"({})");
    EXPECT_EQ(out.body, "invalid args `examId` for command `dir_and_id`: command dir_and_id missing required key examId");
}

TEST(Dispatcher, NameMatchIsExact) {
    const Dispatcher d = test_dispatcher();
    testing::TestApp app;
    // Case changes, spaces on either side, a shorter prefix, a longer name and the empty name all
    // miss. A miss is not_found with an empty body, which keeps it apart from a command that ran
    // and failed.
    for (const char* name : {"TAKE_I64", "Take_i64", " take_i64", "take_i64 ", "take_i6", "take_i64x", ""}) {
        SCOPED_TRACE(std::string("[") + name + "]");
        auto out = d.dispatch(app.handle(), name, R"({"examId":1})");
        EXPECT_EQ(out.status, DispatchStatus::not_found);
        EXPECT_EQ(out.body, "");
    }
}

// Three hundred thousand values cycle through 0 to 255, giving argument text of roughly a
// megabyte. The test checks that a large array is neither cut short nor changed on the way
// through.
TEST(Dispatcher, LargeByteArrayDecodesWithoutLoss) {
    std::string text = R"({"zipBytes":[)";
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 300000; ++i) {
        if (i) text += ',';
        text += std::to_string(i % 256);
        expected.push_back(static_cast<std::uint8_t>(i % 256));
    }
    text += "]}";
    // ArgObject is the decoding source built from argument text. decode_arg reads a single key,
    // and the command name it is given is used only in error texts.
    ArgObject args(text);
    auto bytes = decode_arg<Bytes>(args, "cmd", "zipBytes");
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // The comparison copies the decoded Bytes into a vector, since a Bytes value may be a view
    // rather than its own storage.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), expected);
}

// Bytes handed over beside the JSON text reach the body as a view of the host's copy (never
// copied into a value tree), win over a JSON member of the same key, and are refused where a
// key takes a JSON value.
TEST(Dispatcher, ByteArgumentsBesideTheJsonText) {
    const Dispatcher d = test_dispatcher();
    testing::TestApp app;
    const std::vector<std::uint8_t> zip = {0, 1, 255};
    // A BinaryArg pairs a key with bytes passed alongside the JSON text, which the dispatcher
    // decodes in place of a number array.
    const BinaryArg parts[] = {{"zipBytes", zip}};
    struct Row {
        const char* cmd;
        const char* args;
        DispatchStatus status;
        const char* body;
    };
    using enum DispatchStatus;
    // The second row's JSON holds zipBytes [9,9], yet the body still receives 0,1,255, so the byte
    // part wins over a JSON member of the same key.
    const Row rows[] = {
        {"take_bytes", "{}", ok, R"("3:0,1,255,")"},
        {"take_bytes", R"({"zipBytes":[9,9]})", ok, R"("3:0,1,255,")"},
        {"take_i64", R"({"examId":1})", ok, "1"},  // an unread byte key is ignored like any other
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.cmd) + " " + row.args);
        auto out = d.dispatch(app.handle(), row.cmd, row.args, parts);
        EXPECT_EQ(out.status, row.status);
        EXPECT_EQ(out.body, row.body);
    }
    // An empty byte part still counts as present: the body receives zero bytes and answers "0:"
    // rather than a missing-key error.
    const std::vector<std::uint8_t> empty;
    const BinaryArg none[] = {{"zipBytes", empty}};
    EXPECT_EQ(d.dispatch(app.handle(), "take_bytes", "{}", none).body, R"("0:")");

    // Each key here is decoded as a JSON value, and a byte part under that name is refused even
    // where the JSON text also gives a value, as it does for examId, flag and s.
    for (const char* key : {"examId", "s", "n", "list", "flag", "studentId"}) {
        SCOPED_TRACE(key);
        const BinaryArg wrong[] = {{key, zip}};
        // Picks a command that reads the key under test, so the refusal comes from that key and
        // not from some other missing argument.
        std::string cmd = std::string(key) == "flag"        ? "take_bool"
                          : std::string(key) == "studentId" ? "take_two"
                          : std::string(key) == "examId"    ? "take_i64"
                                                            : "take_opts";
        auto out = d.dispatch(app.handle(), cmd, R"({"examId":1,"flag":true,"s":"x"})", wrong);
        EXPECT_EQ(out.status, error);
        EXPECT_EQ(out.body, "invalid args `" + std::string(key) + "` for command `" + cmd + "`: command " + cmd +
                                " expected a value for key " + key + " but the IPC call used a bytes payload");
    }

    // Decoding directly shows the result is a view onto the caller's vector, pointing at the very
    // same storage. The vector must therefore outlive the decoded value.
    ArgObject args("{}", parts);
    auto bytes = decode_arg<Bytes>(args, "cmd", "zipBytes");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(bytes->is_view());
    EXPECT_EQ(bytes->data(), zip.data());
}

// json_syntax_error returns nullopt for well-formed text of any top-level kind (object, array,
// null, string or number) and a message otherwise.
TEST(Dispatcher, JsonSyntaxCheck) {
    for (const char* good : {"{}", " {\"a\":[1,2,{\"b\":null}]} ", "[]", "null", "\"x\\u00e9\"", "-0.5e+3"}) {
        EXPECT_EQ(json_syntax_error(good), std::nullopt) << good;
    }
    // Rejected inputs include empty text, an unclosed object, a missing value, a trailing comma,
    // text after the value, a bare word, a leading zero, an unknown escape and single quotes.
    for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "{} x", "nul", "01", "\"\\x\"", "{'a':1}"}) {
        EXPECT_NE(json_syntax_error(bad), std::nullopt) << bad;
    }
    // What the fast scan leaves to the records reader: text that is not UTF-8, surrogate
    // escapes, numbers beyond a float. A call body with such a fault is refused as a whole
    // with the reader's own text, never handed to a command.
    struct Row {
        const char* text;
        std::optional<std::string> error;
    };
    // Valid UTF-8, a surrogate pair, 1e300 and a very long negative integer pass. Accepting the
    // last one shows large integers are not refused merely for exceeding 64 bits. A lone non-UTF-8
    // byte, a lone surrogate, 1e400 and a 361-digit integer fail, each with the position given as
    // a line and column.
    const Row rows[] = {
        {"{\"a\":\"caf\xC3\xA9\"}", std::nullopt},
        {"{\"a\":\"\\ud83d\\ude00\"}", std::nullopt},
        {"[1e300,-12345678901234567890123]", std::nullopt},
        {"{\"filename\":\"caf\xE9\"}", "invalid unicode code point at line 1 column 18"},
        {"{\"a\":\"\\ud800\"}", "unexpected end of hex escape at line 1 column 13"},
        {"{\"examId\":1e400}", "number out of range at line 1 column 15"},
        {"[1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000]",
         "number out of range at line 1 column 362"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        auto e = json_syntax_error(r.text);
        EXPECT_EQ(e, r.error);
        // For every row the scan's verdict must agree with json::parse, so the two never disagree
        // about which text is accepted.
        EXPECT_EQ(e.has_value(), !json::parse(r.text).has_value());
    }
}

// exit_app ignores its arguments, answers null and records exactly one exit request on the
// TestApp. Its name must match exactly like any other command's.
TEST(CommandIndex, ExitAppAsksTheHostToEndAndAnswersNull) {
    testing::TestApp app;
    auto out = app.call("exit_app", R"({"ignored":1})");
    EXPECT_EQ(out.status, DispatchStatus::ok);
    EXPECT_EQ(out.body, "null");
    EXPECT_EQ(app.exit_requests, 1);
    EXPECT_EQ(app.call("Exit_app").status, DispatchStatus::not_found);
}

// The worked example, through the program's own index.
TEST(CommandIndex, RejectsBadArgumentsBeforeTheBodyRuns) {
    testing::TestApp app;
    app.lose_dir();  // a body that ran would fail with "unknown path" instead
    struct Row {
        const char* args;
        const char* text;
    };
    // A wrong type, a missing key and a snake_case spelling of the key are all refused, naming
    // examId and the command.
    const Row rows[] = {
        {R"({"examId":"5"})",
         "invalid args `examId` for command `db_get_mcq_questions`: invalid type: string \"5\", expected i64"},
        {R"({})",
         "invalid args `examId` for command `db_get_mcq_questions`: command db_get_mcq_questions missing "
         "required key examId"},
        {R"({"exam_id":5})",
         "invalid args `examId` for command `db_get_mcq_questions`: command db_get_mcq_questions missing "
         "required key examId"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        auto out = app.call("db_get_mcq_questions", row.args);
        EXPECT_EQ(out.status, DispatchStatus::error);
        EXPECT_EQ(out.body, row.text);
    }
    // Exact matching holds in the program's own index too: a change of case or a space on either
    // side is not_found.
    for (const char* name : {"DB_GET_CONFIG", " db_get_config", "db_get_config "}) {
        EXPECT_EQ(app.call(name).status, DispatchStatus::not_found) << "[" << name << "]";
    }
    // Only that the exact name is found is checked, not the status, because with the directory
    // lost the body may fail.
    EXPECT_NE(app.call("db_get_config").status, DispatchStatus::not_found);
}

}  // namespace
}  // namespace tavrin::app
