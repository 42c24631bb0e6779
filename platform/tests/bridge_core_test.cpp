#include <gtest/gtest.h>

#include "crypto/random.h"
#include "platform/app_dir.h"
#include "platform/bridge_core.h"

namespace tavrin::platform {
namespace {

TEST(BridgeCore, ParsesOneByteRange) {
    struct Row {
        const char* header;
        std::uint64_t size;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> range;  // nullopt: whole file
    };
    const Row rows[] = {
        {"bytes=0-0", 10, {{0, 0}}},       {"bytes=0-", 10, {{0, 9}}},
        {"bytes=-1", 10, {{9, 9}}},        {"bytes=-20", 10, {{0, 9}}},
        {"bytes=5-2", 10, std::nullopt},   {"bytes=1-2,4-5", 10, std::nullopt},
        {"items=1-2", 10, std::nullopt},   {"bytes=a-b", 10, std::nullopt},
        {"bytes=10-12", 10, {{1, 0}}},     {"bytes=-0", 10, {{1, 0}}},
        {"bytes=0-", 0, {{1, 0}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.header);
        auto r = parse_range(row.header, row.size);
        ASSERT_EQ(r.has_value(), row.range.has_value());
        if (r) {
            EXPECT_EQ(r->first, row.range->first);
            EXPECT_EQ(r->last, row.range->second);
        }
    }
}

TEST(BridgeCore, PercentDecodingRefusesBrokenEscapesAndNul) {
    EXPECT_EQ(percent_decode("/a%20b/%C3%A9"), "/a b/\xC3\xA9");
    EXPECT_EQ(percent_decode("/a%2Fb"), "/a/b");
    EXPECT_EQ(percent_decode("/a%2"), std::nullopt);
    EXPECT_EQ(percent_decode("/a%zz"), std::nullopt);
    EXPECT_EQ(percent_decode("/a%00b"), std::nullopt);
}

TEST(BridgeCore, ReadsDesktopMessages) {
    auto call = parse_bridge_message("{\"kind\":\"invoke\",\"cmd\":\"db_get_config\",\"id\":7}\n{\"a\":[1,2]}");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->kind, BridgeMessage::Kind::invoke);
    EXPECT_EQ(call->id, 7);
    EXPECT_EQ(call->cmd, "db_get_config");
    EXPECT_EQ(call->args, "{\"a\":[1,2]}");

    // A newline inside the arguments belongs to them.
    auto plugin = parse_bridge_message(
        "{\"kind\":\"plugin\",\"group\":\"window\",\"operation\":\"set_fullscreen\",\"id\":1}\n{\"s\":\"a\\nb\"}\n");
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->cmd, "window");
    EXPECT_EQ(plugin->operation, "set_fullscreen");
    EXPECT_EQ(plugin->args, "{\"s\":\"a\\nb\"}\n");

    // A call whose byte arguments were uploaded ahead names the uploads in its header.
    auto with_bytes = parse_bridge_message(
        "{\"kind\":\"invoke\",\"cmd\":\"db_import_zip_payload\",\"id\":8,\"bytes\":{\"zipBytes\":\"u1-2\"}}\n{}");
    ASSERT_TRUE(with_bytes);
    EXPECT_EQ(with_bytes->bytes, (std::vector<std::pair<std::string, std::string>>{{"zipBytes", "u1-2"}}));
    EXPECT_FALSE(parse_bridge_message("{\"kind\":\"invoke\",\"cmd\":\"x\",\"id\":1,\"bytes\":{\"k\":1}}"));
    EXPECT_FALSE(parse_bridge_message("{\"kind\":\"invoke\",\"cmd\":\"x\",\"id\":1,\"bytes\":[\"u\"]}"));

    auto open = parse_bridge_message("{\"kind\":\"open\",\"url\":\"https://example.org/\"}");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->url, "https://example.org/");

    for (const char* bad : {"", "not json", "{\"kind\":\"invoke\",\"id\":1}", "{\"kind\":\"invoke\",\"cmd\":\"x\"}",
                            "{\"kind\":\"invoke\",\"cmd\":\"x\",\"id\":-1}", "{\"kind\":\"other\",\"id\":1}",
                            "[1]"}) {
        EXPECT_FALSE(parse_bridge_message(bad)) << bad;
    }
}

// Uploads in parts: whole once every byte has come, taken once; parts outside the length, another
// length for the same upload or a malformed id are refused.
TEST(BridgeCore, ByteUploadsHoldOneBufferPerUpload) {
    ByteUploads uploads;
    const std::vector<std::uint8_t> a = {1, 2, 3}, b = {4, 5};
    ASSERT_TRUE(uploads.put("up", 3, 5, b));
    EXPECT_FALSE(uploads.take("up"));  // not whole: the failed take leaves it for the rest
    ASSERT_TRUE(uploads.put("up", 0, 5, a));
    auto whole = uploads.take("up");
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(uploads.take("up"));
    EXPECT_TRUE(uploads.put("empty", 0, 0, {}));
    EXPECT_EQ(uploads.take("empty")->size(), 0u);
    EXPECT_FALSE(uploads.put("x", 4, 5, b));
    EXPECT_TRUE(uploads.put("y", 0, 5, a));
    EXPECT_FALSE(uploads.put("y", 0, 6, a));
    EXPECT_FALSE(uploads.put("bad/id", 0, 3, a));
    EXPECT_FALSE(uploads.put("huge", 0, kMaxStagedBytes + 1, {}));
    EXPECT_EQ(parse_upload_path("u-1/4194304"), (std::pair<std::string, std::size_t>{"u-1", 4194304}));
    for (const char* bad : {"u1", "u1/", "u1/x", "/5", "u 1/0", "u1/-1"}) EXPECT_EQ(parse_upload_path(bad), std::nullopt) << bad;
}

TEST(BridgeCore, ScriptsCarryTextAndValuesAsData) {
    // Whatever the command answered, the page receives it as data, never as code.
    EXPECT_EQ(reject_script(3, "a\"); alert(1); (\""),
              R"(window.__TAVRIN_BRIDGE__.__reject(3,"a\"); alert(1); (\"");)");
    EXPECT_EQ(resolve_script(4, R"({"__proto__":{"x":1}})"),
              R"(window.__TAVRIN_BRIDGE__.__resolve(4,JSON.parse("{\"__proto__\":{\"x\":1}}"));)");
    EXPECT_EQ(emit_script("app-close-requested", "null"),
              R"(window.__TAVRIN_BRIDGE__ && window.__TAVRIN_BRIDGE__.__emit("app-close-requested",JSON.parse("null"));)");
}

TEST(BridgeCore, TokensAreRandomAndComparedWhole) {
    std::string a = random_token(), b = random_token();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(crypto::constant_time_equal(a, a));
    EXPECT_FALSE(crypto::constant_time_equal(a, b));
    EXPECT_FALSE(crypto::constant_time_equal(a, a.substr(0, 63)));
    EXPECT_FALSE(crypto::constant_time_equal(a, ""));
}

TEST(AppDir, FollowsTheXdgRules) {
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    const char* old_home = std::getenv("HOME");
    std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
    struct Row {
        const char* xdg;
        const char* home;
        std::string expected;  // empty: "unknown path"
    };
    const Row rows[] = {
        {"/x/data", "/home/u", "/x/data/com.tavrin.cbtclient"},
        {"relative/data", "/home/u", "/home/u/.local/share/com.tavrin.cbtclient"},
        {"", "/home/u", "/home/u/.local/share/com.tavrin.cbtclient"},
        {nullptr, "/home/u", "/home/u/.local/share/com.tavrin.cbtclient"},
        {"/x/data", nullptr, "/x/data/com.tavrin.cbtclient"},
        {nullptr, nullptr, ""},
        {"relative", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.xdg ? row.xdg : "(unset)") + " " + (row.home ? row.home : "(unset)"));
        row.xdg ? setenv("XDG_DATA_HOME", row.xdg, 1) : unsetenv("XDG_DATA_HOME");
        row.home ? setenv("HOME", row.home, 1) : unsetenv("HOME");
        auto dir = roaming_app_data_dir();
        if (row.expected.empty()) {
            ASSERT_FALSE(dir);
            EXPECT_EQ(dir.error(), "unknown path");
        } else {
            ASSERT_TRUE(dir);
            EXPECT_EQ(dir->string(), row.expected);
        }
    }
    old_xdg ? setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    old_home ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");
}

TEST(BridgeCore, AcceptsBrotliReadsTheAcceptEncodingHeader) {
    const std::pair<const char*, bool> rows[] = {
        {"br", true},          {"gzip, deflate, br, zstd", true}, {" BR ", true},
        {"br;q=0.8", true},    {"br; q=1", true},                 {"gzip;q=1.0, br;q=0.001", true},
        {"", false},           {"gzip", false},                   {"brotli", false},
        {"br;q=0", false},     {"br; q=0.000", false},            {"x-br", false},
        {"gzip;q=0, br;q=0.0", false},
    };
    for (const auto& [header, accepted] : rows) {
        SCOPED_TRACE(header);
        EXPECT_EQ(accepts_brotli(header), accepted);
    }
}

}  // namespace
}  // namespace tavrin::platform
