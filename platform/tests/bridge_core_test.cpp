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

    auto open = parse_bridge_message("{\"kind\":\"open\",\"url\":\"https://example.org/\"}");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->url, "https://example.org/");

    for (const char* bad : {"", "not json", "{\"kind\":\"invoke\",\"id\":1}", "{\"kind\":\"invoke\",\"cmd\":\"x\"}",
                            "{\"kind\":\"invoke\",\"cmd\":\"x\",\"id\":-1}", "{\"kind\":\"other\",\"id\":1}",
                            "[1]"}) {
        EXPECT_FALSE(parse_bridge_message(bad)) << bad;
    }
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
