#include <gtest/gtest.h>

#include <thread>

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

// Bytes 0..n-1 of a recognisable upload, cut at `offset`: what the page sends as one part.
std::vector<std::uint8_t> slice(std::size_t offset, std::size_t n, std::uint8_t salt = 0) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((offset + i) * 7 + salt);
    return out;
}

using Refs = std::vector<std::pair<std::string, std::string>>;

// Takes the uploads a call names; the bytes of each, or the error text.
std::expected<std::vector<std::vector<std::uint8_t>>, std::string> take(ByteUploads& uploads, const Refs& refs) {
    ByteUploads::Taken taken;
    std::vector<ByteArgument> args;
    if (auto ok = uploads.take_named(refs, taken, args); !ok) return std::unexpected(ok.error());
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& a : args) out.emplace_back(a.bytes.begin(), a.bytes.end());
    return out;
}

// An upload is whole when every 4 MiB place has arrived: the first part twice and the last one
// never sent do not add up to it. A retry is taken once; other bytes for a place are refused.
TEST(BridgeCore, ByteUploadsAreWholeWhenEveryPlaceArrived) {
    constexpr std::size_t P = kUploadPartBytes;
    const std::size_t total = 2 * P + 10;
    ByteUploads uploads;
    ASSERT_TRUE(uploads.put("up", 0, total, slice(0, P)));
    ASSERT_TRUE(uploads.put("up", 0, total, slice(0, P)));  // a retry: counted once
    ASSERT_TRUE(uploads.put("up", 2 * P, total, slice(2 * P, 10)));
    EXPECT_EQ(uploads.held_bytes(), P + 10);
    EXPECT_EQ(take(uploads, {{"zipBytes", "up"}}).error(), "byte argument zipBytes was not uploaded whole");
    EXPECT_EQ(uploads.put("up", 0, total, slice(0, P, 1)).error(),
              "byte upload part differs from the part already received");
    ASSERT_TRUE(uploads.put("up", P, total, slice(P, P)));
    auto whole = take(uploads, {{"zipBytes", "up"}});
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->at(0), slice(0, total));
    EXPECT_FALSE(take(uploads, {{"zipBytes", "up"}}));  // taken once
    EXPECT_EQ(uploads.held_bytes(), 0u);

    // Off the grid, another length than the place, outside the length, another total for the
    // same id, a malformed id, a total past the bound: refused, and nothing is held for them.
    struct Row {
        const char* id;
        std::size_t offset, length, total;
    };
    ASSERT_TRUE(uploads.put("other", 0, 2 * P, slice(0, P)));
    const Row refused[] = {
        {"a", 1, P, 2 * P},          {"a", P / 2, P, 2 * P},      {"a", 0, P - 1, 2 * P},
        {"a", 0, 10, 2 * P},         {"a", P, 9, P + 10},         {"a", P, 11, P + 10},
        {"a", 2 * P, 1, 2 * P},      {"a", 0, 0, std::size_t(1) << 30},
        {"other", 0, P, 3 * P},      {"bad/id", 0, 3, 3},         {"a", 0, 0, kMaxStagedBytes + 1},
    };
    for (const Row& r : refused)
        EXPECT_FALSE(uploads.put(r.id, r.offset, r.total, slice(r.offset, r.length))) << r.id << " " << r.offset << "+" << r.length << "/" << r.total;
    EXPECT_EQ(uploads.pending(), 1u);
    EXPECT_EQ(uploads.held_bytes(), P);

    // An empty upload is one place of no bytes.
    ASSERT_TRUE(uploads.put("empty", 0, 0, {}));
    EXPECT_EQ(take(uploads, {{"k", "empty"}})->at(0).size(), 0u);

    EXPECT_EQ(parse_upload_path("u-1/4194304"), (std::pair<std::string, std::size_t>{"u-1", 4194304}));
    for (const char* bad : {"u1", "u1/", "u1/x", "/5", "u 1/0", "u1/-1"}) EXPECT_EQ(parse_upload_path(bad), std::nullopt) << bad;
}

// Memory follows what arrived: a claim of a large total holds only its parts, so claims do
// not crowd out a real upload; what a call holds counts until the call has ended; a call that
// names a missing upload takes none of the others.
TEST(BridgeCore, ByteUploadsCountWhatIsHeld) {
    constexpr std::size_t P = kUploadPartBytes;
    const std::size_t claim = (std::size_t(3) << 29);  // 1.5 GiB
    ByteUploads uploads;
    EXPECT_FALSE(uploads.put("empty-claim", 0, claim, {}));
    ASSERT_TRUE(uploads.put("claim-1", 0, claim, slice(0, P)));
    ASSERT_TRUE(uploads.put("claim-2", 0, claim, slice(0, P)));
    EXPECT_EQ(uploads.held_bytes(), 2 * P);
    ASSERT_TRUE(uploads.put("real", 0, P + 1, slice(0, P)));
    ASSERT_TRUE(uploads.put("real", P, P + 1, slice(P, 1)));

    EXPECT_EQ(take(uploads, {{"a", "real"}, {"b", "claim-1"}}).error(), "byte argument b was not uploaded whole");
    EXPECT_EQ(take(uploads, {{"a", "real"}, {"b", "real"}}).error(), "byte argument b was not uploaded whole");
    {
        ByteUploads::Taken taken;
        std::vector<ByteArgument> args;
        ASSERT_TRUE(uploads.take_named({{"a", "real"}}, taken, args));
        EXPECT_EQ(args.at(0).bytes.size(), P + 1);
        EXPECT_EQ(uploads.pending(), 2u);
        EXPECT_EQ(uploads.held_bytes(), 3 * P + 1);  // still held by the call
    }
    EXPECT_EQ(uploads.held_bytes(), 2 * P);
    uploads.drop("claim-1");
    uploads.drop("never-there");
    EXPECT_EQ(uploads.held_bytes(), P);
    uploads.clear();
    EXPECT_EQ(uploads.held_bytes(), 0u);
    EXPECT_EQ(uploads.pending(), 0u);
}

// The uploads waiting for their call are bounded in number too: each one's bookkeeping (about
// 24 bytes per place) is held whatever its parts weigh, so one-byte parts of uploads claiming
// hundreds of places, each under another id, would otherwise hold memory the byte bound never
// sees. Parts of uploads already begun are still taken at the bound.
TEST(BridgeCore, ByteUploadsAreBoundedInNumber) {
    constexpr std::size_t P = kUploadPartBytes;
    const std::size_t total = 511 * P + 1;
    ByteUploads uploads;
    for (std::size_t i = 0; i < kMaxPendingUploads; ++i)
        ASSERT_TRUE(uploads.put("u" + std::to_string(i), 511 * P, total, slice(0, 1))) << i;
    auto more = uploads.put("one-more", 511 * P, total, slice(0, 1));
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error(), "byte uploads exceed the limit");
    EXPECT_TRUE(uploads.put("u0", 0, total, slice(0, P)));
    uploads.drop("u1");
    EXPECT_TRUE(uploads.put("one-more", 511 * P, total, slice(0, 1)));
    EXPECT_EQ(uploads.pending(), kMaxPendingUploads);
}

// An upload no call names is dropped after its expiry on its own, with no further request.
TEST(BridgeCore, UnnamedByteUploadsExpireWithoutFurtherRequests) {
    constexpr std::size_t P = kUploadPartBytes;
    ByteUploads uploads(std::chrono::milliseconds(200));
    ASSERT_TRUE(uploads.put("left", 0, std::size_t(1) << 30, slice(0, P)));
    EXPECT_EQ(uploads.held_bytes(), P);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (uploads.pending() > 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(uploads.pending(), 0u);
    EXPECT_EQ(uploads.held_bytes(), 0u);
    // And the next one is swept as well (the sweeper went back to waiting, not away).
    ASSERT_TRUE(uploads.put("next", 0, 10, slice(0, 10)));
    while (uploads.pending() > 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(uploads.pending(), 0u);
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
