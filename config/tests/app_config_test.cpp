/*
 * Tests the configuration compiled into the program, table by table. Asset lookup and Brotli
 * decoding run against an in-memory fixture table, and the policy, product and window values are
 * compared with their exact expected values. The asset scope is checked against a real temporary
 * directory tree that includes symbolic links, and the permission and link-opener grants are
 * checked row by row. Each row carries its own expectation and is streamed into the failure
 * message.
 */
#include "config/app_config.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrin::config;

namespace {

// Quality 5 into a buffer sized by the encoder's bound plus slack; the call rewrites size to the
// encoded length, which the resize then keeps. A failed encode is recorded with EXPECT rather than
// aborting the helper.
std::vector<unsigned char> brotli(const std::string& s) {
    std::size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 16;
    std::vector<unsigned char> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                      reinterpret_cast<const std::uint8_t*>(s.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// A small table shaped like the built page: every entry holds its own path as content.
struct FixtureTable {
    // Each path feeds one lookup step: "/help.html" for the ".html" suffix, "/docs/index.html" and
    // "/assets/index.html" for "/index.html", and "/assets/a b.js" for percent-decoding.
    std::vector<std::string> paths = {"/index.html",       "/favicon.png", "/assets/index-x.css",
                                      "/assets/a b.js",    "/help.html",   "/docs/index.html",
                                      "/assets/index.html"};
    // The assets hold views into paths and raw pointers into bodies, so a FixtureTable must stay
    // where it was built and must not be copied.
    std::vector<std::vector<unsigned char>> bodies;
    std::vector<Asset> assets;
    FixtureTable() {
        for (const auto& p : paths) bodies.push_back(brotli(p));
        // Pointers are taken only after every body has been pushed.
        for (std::size_t i = 0; i < paths.size(); ++i)
            assets.push_back(Asset{paths[i], "x/y", bodies[i].data(), bodies[i].size()});
    }
    // The span refers to assets and is valid only while this object lives.
    AssetTable table() const { return assets; }
};

}  // namespace

// "/docs/" traces as: trailing slash cut to "/docs", leading slash dropped to "docs", then "/docs"
// and "/docs.html" miss and "/docs/index.html" hits. In "%zz", 'z' is no hex digit, so the escape
// stays literal and the lookup falls back to the page.
TEST(ResolveAsset, RequestPathsFollowTheLookupOrder) {
    FixtureTable f;
    struct Row {
        const char* request;
        const char* expected;
    } rows[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/favicon.png", "/favicon.png"},
        {"/assets/index-x.css", "/assets/index-x.css"},
        {"/index", "/index.html"},                   // + ".html"
        {"/help", "/help.html"},                     // + ".html"
        {"/docs", "/docs/index.html"},               // + "/index.html"
        {"/docs/", "/docs/index.html"},              // one trailing slash removed first
        {"/assets", "/assets/index.html"},
        {"/admin/students", "/index.html"},          // a screen name: the page itself
        {"/assets/a%20b.js", "/assets/a b.js"},      // percent-decoded before the lookup
        {"/favicon.png?v=3", "/favicon.png"},        // query ignored
        {"/favicon.png#top", "/favicon.png"},        // fragment ignored
        {"/?token=abc", "/index.html"},
        {"/assets/%zz.js", "/index.html"},           // malformed escape: nothing matches
        {"/../index.html", "/index.html"},           // no path arithmetic, exact lookups only
        {"favicon.png", "/favicon.png"},
    };
    for (const auto& row : rows) {
        const Asset* a = resolve_asset(f.table(), row.request);
        // A null here would make the next line dereference it, so the test stops instead.
        ASSERT_NE(a, nullptr) << row.request;
        EXPECT_EQ(a->path, row.expected) << "request " << row.request;
    }
}

// Without "/index.html" in the table, the final fallback lookup also misses and returns null,
// while an exact path still resolves.
TEST(ResolveAsset, TableWithoutThePageAnswersNothingForUnknownPaths) {
    auto body = brotli("x");
    Asset only{"/favicon.png", "image/png", body.data(), body.size()};
    AssetTable table(&only, 1);
    EXPECT_EQ(resolve_asset(table, "/nothing"), nullptr);
    EXPECT_EQ(resolve_asset(table, "/favicon.png"), &only);
}

TEST(Decompress, RoundTripsAndRefusesDamagedData) {
    std::string big;
    std::mt19937 rng(7);
    // 300,000 bytes exceed the 64 KiB output buffer, so decompress loops through several
    // NEEDS_MORE_OUTPUT rounds. The fixed seed makes the input repeatable.
    for (int i = 0; i < 300000; ++i) big += static_cast<char>('a' + rng() % 7);  // > one output buffer
    auto good = brotli(big);
    Asset a{"/assets/big.js", "text/javascript", good.data(), good.size()};
    auto out = decompress(a);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, big);

    // Half a stream leaves the decoder wanting more input, which counts as failure; the message
    // names the asset path.
    auto cut = good;
    cut.resize(cut.size() / 2);
    Asset truncated{"/assets/big.js", "text/javascript", cut.data(), cut.size()};
    auto r1 = decompress(truncated);
    ASSERT_FALSE(r1.has_value());
    EXPECT_EQ(r1.error(), "Failed to decompress asset /assets/big.js");

    // One byte after a complete stream must also be refused, because decompress requires all input
    // to be consumed.
    auto trailing = good;
    trailing.push_back(0x42);
    Asset extra{"/x", "text/plain", trailing.data(), trailing.size()};
    EXPECT_FALSE(decompress(extra).has_value());

    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
    Asset garbage{"/x", "text/plain", junk, sizeof junk};
    EXPECT_FALSE(decompress(garbage).has_value());
}

// An empty table is enough, since the policy does not depend on assets. The string is compared
// whole, so changing any source, its order or the order of directives fails here.
TEST(Policy, FiveDirectivesInOrderWithoutInlineScript) {
    auto ctx = build_app_context({});
    EXPECT_EQ(ctx.csp,
              "default-src 'self'; "
              "connect-src 'self' https://tavrin.app https://*.tavrin.app https://cloudflare.com "
              "http://localhost:* http://127.0.0.1:*; "
              "img-src 'self' tavrin-asset://localhost blob: data: http: https:; "
              "style-src 'self' 'unsafe-inline'; "
              "script-src 'self'");
    EXPECT_EQ(csp_header_for_html(ctx), ctx.csp);
}

TEST(AppContext, ProductAndWindow) {
    auto body = brotli("<!doctype html>");
    Asset page{"/index.html", "text/html", body.data(), body.size()};
    auto ctx = build_app_context(AssetTable(&page, 1));
    EXPECT_EQ(ctx.product.product_name, "Tavrin CBT Client");
    EXPECT_EQ(ctx.product.version, "1.0.0");
    EXPECT_EQ(ctx.product.identifier, "com.tavrin.cbtclient");
    EXPECT_EQ(ctx.product.description, "Tavrin CBT Client - Offline Examination Desktop System");
    EXPECT_EQ(ctx.window.label, "main");
    EXPECT_EQ(ctx.window.title, "Tavrin CBT Client");
    EXPECT_EQ(ctx.window.start_page, "index.html");
    EXPECT_EQ(std::pair(ctx.window.width, ctx.window.height), std::pair(1024, 768));
    EXPECT_EQ(std::pair(ctx.window.min_width, ctx.window.min_height), std::pair(900, 650));
    EXPECT_TRUE(ctx.window.resizable && ctx.window.decorations && ctx.window.visible);
    EXPECT_FALSE(ctx.window.fullscreen || ctx.window.maximized);
    // The table is referred to, not copied.
    ASSERT_EQ(ctx.assets.size(), 1u);
    // Same address: build_app_context stores a span over the caller's table.
    EXPECT_EQ(ctx.assets.data(), &page);
}

class AssetScope : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs apart, and remove_all first clears
        // leftovers from an earlier crash.
        root = fs::temp_directory_path() / ("tavrin-scope-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        app = root / "share" / "com.tavrin.cbtclient";
        fs::create_directories(app / "storage" / "students");
        // A sibling whose name begins with the app directory's name, used to prove the check
        // compares path elements rather than string prefixes.
        fs::create_directories(root / "share" / "com.tavrin.cbtclient-other");
        fs::create_directories(root / "outside");
        touch(app / "storage" / "students" / "1.jpg");
        touch(app / "tavrin_cbt.db");
        touch(root / "outside" / "secret.txt");
        touch(root / "share" / "com.tavrin.cbtclient-other" / "x.png");
    }
    void TearDown() override { fs::remove_all(root); }
    // The files must exist, because canonical fails on a missing path and the scope check then
    // refuses.
    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
    fs::path root, app;
};

// The sibling row is refused because the element "com.tavrin.cbtclient-other" differs from
// "com.tavrin.cbtclient". The missing file fails in canonical, and the relative path is rejected
// before any resolution.
TEST_F(AssetScope, InsideIsAllowedOutsideIsRefused) {
    struct Row {
        fs::path requested;
        bool allowed;
        const char* why;
    } rows[] = {
        {app / "storage" / "students" / "1.jpg", true, "a photo"},
        {app / "tavrin_cbt.db", true, "any file below the directory"},
        {app, true, "the directory itself"},
        {root / "outside" / "secret.txt", false, "a sibling folder"},
        {app / ".." / ".." / "outside" / "secret.txt", false, "climbing out with .."},
        {root / "share" / "com.tavrin.cbtclient-other" / "x.png", false, "a name that only shares the prefix"},
        {app / "storage" / "missing.jpg", false, "a file that does not exist"},
        {fs::path("storage/students/1.jpg"), false, "a relative path"},
        {fs::path("/etc/passwd"), false, "a system file"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(asset_scope_allows(app, row.requested), row.allowed) << row.why << ": " << row.requested;
}

TEST_F(AssetScope, LinksAreFollowedBeforeTheTest) {
    // The link sits inside the directory, but canonical resolves it to outside/secret.txt, so it
    // is refused.
    fs::create_symlink(root / "outside" / "secret.txt", app / "storage" / "leak.jpg");
    EXPECT_FALSE(asset_scope_allows(app, app / "storage" / "leak.jpg"));

    // The directory reached through a link is still the directory.
    fs::create_directory_symlink(app, root / "via-link");
    // weakly_canonical resolves the linked base to app itself, and canonical does the same for a
    // requested path through the link, so both directions are allowed.
    EXPECT_TRUE(asset_scope_allows(root / "via-link", app / "tavrin_cbt.db"));
    EXPECT_TRUE(asset_scope_allows(app, root / "via-link" / "tavrin_cbt.db"));
}

// The window label must equal "main" exactly, so "main*" and "" fail. A program command name finds
// no grant entry and is refused.
TEST(Permissions, GrantDecidesFrameworkOperations) {
    struct Row {
        const char* group;
        const char* op;
        const char* window;
        bool allowed;
    } rows[] = {
        {"event", "listen", "main", true},
        {"event", "unlisten", "main", true},
        {"window", "is_fullscreen", "main", true},
        {"window", "inner_size", "main", true},
        {"window", "toggle_maximize", "main", true},
        {"opener", "open_url", "main", true},
        {"window", "set_fullscreen", "main", false},
        {"window", "set_size", "main", false},
        {"window", "close", "main", false},
        {"window", "set_title", "main", false},
        {"webview", "set_zoom", "main", false},
        {"app", "set_theme", "main", false},
        {"app", "default_window_icon", "main", false},
        {"event", "listen", "other", false},   // the pattern names "main" only
        {"event", "listen", "main*", false},
        {"event", "listen", "", false},
        {"db_get_config", "", "main", false},  // program commands are not looked up here
    };
    for (const auto& r : rows)
        EXPECT_EQ(permission_allows(r.group, r.op, r.window), r.allowed)
            << r.group << "." << r.op << " on " << r.window;
}

TEST(Permissions, LinkOpenerScope) {
    struct Row {
        const char* url;
        bool allowed;
    } rows[] = {
        {"https://example.org/a", true}, {"http://127.0.0.1:8080/", true}, {"mailto:a@b.c", true},
        {"tel:+441234", true},           {"file:///etc/passwd", false},    {"javascript:alert(1)", false},
        {"ftp://x", false},              {"", false},                      {" https://x", false},
        {"httpx://x", false},
    };
    for (const auto& r : rows) EXPECT_EQ(link_opener_allows(r.url), r.allowed) << r.url;
}
