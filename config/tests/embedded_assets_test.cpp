// Checks the table generated from the real page build.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "config/app_config.h"

using namespace tavrin::config;

namespace {

// Resolves the path, checks that it maps to itself and not to another entry, and decompresses it.
// Each failure is recorded, and empty text is returned so the calling test can go on.
std::string load(std::string_view path) {
    const Asset* a = resolve_asset(embedded_assets(), path);
    EXPECT_NE(a, nullptr) << path;
    if (!a) return {};
    EXPECT_EQ(a->path, path);
    auto body = decompress(*a);
    EXPECT_TRUE(body.has_value()) << path;
    return body.value_or("");
}

// Reads four bytes starting at `at` as a big-endian number; bytes 00 00 00 20 give 32. Callers
// check the size first.
std::uint32_t be32(const std::string& s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

}  // namespace

TEST(EmbeddedAssets, EveryEntryDecompressesWithTheRightType) {
    auto table = embedded_assets();
    ASSERT_GE(table.size(), 6u);
    int scripts = 0, sheets = 0;
    for (const auto& a : table) {
        ASSERT_TRUE(a.path.starts_with("/")) << a.path;
        // Each entry must decompress to a non-empty body; an empty stored page would serve as a
        // blank response.
        auto body = decompress(a);
        ASSERT_TRUE(body.has_value()) << a.path;
        EXPECT_FALSE(body->empty()) << a.path;
        if (a.path.ends_with(".js")) {
            ++scripts;
            EXPECT_EQ(a.mime, "text/javascript") << a.path;  // module scripts refuse anything else
        }
        if (a.path.ends_with(".css")) {
            ++sheets;
            EXPECT_EQ(a.mime, "text/css") << a.path;
        }
    }
    EXPECT_GE(scripts, 1);
    EXPECT_GE(sheets, 1);
}

TEST(EmbeddedAssets, StoredFormIsLessThanHalfTheSize) {
    std::size_t stored = 0, plain = 0;
    for (const auto& a : embedded_assets()) {
        stored += a.size;
        plain += decompress(a).value_or("").size();
    }
    // The stored total times two must stay below the plain total: 400 stored for 1000 plain
    // passes, but 500 fails.
    EXPECT_LT(stored * 2, plain) << stored << " stored for " << plain;
}

TEST(EmbeddedAssets, PageSkeletonHasNoInlineScript) {
    // "/" must resolve to the index page entry rather than to an entry of its own.
    const Asset* page = resolve_asset(embedded_assets(), "/");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->path, "/index.html");
    EXPECT_EQ(page->mime, "text/html");
    std::string html = load("/index.html");
    EXPECT_NE(html.find("<title>Tavrin CBT Client</title>"), std::string::npos);
    EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_NE(html.find("href=\"/favicon.ico\""), std::string::npos);
    EXPECT_NE(html.find("href=\"/favicon.png\""), std::string::npos);
    EXPECT_NE(html.find("href=\"/app-icon.png\""), std::string::npos);
    // The policy's script-src is 'self' alone: a script element without src would not run.
    std::regex script_tag("<script\\b[^>]*>");
    int count = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), script_tag); it != std::sregex_iterator(); ++it) {
        ++count;
        EXPECT_NE(it->str().find(" src=\""), std::string::npos) << it->str();
    }
    EXPECT_GE(count, 1);
    // This search covers the whole page text, not only the inside of tags.
    EXPECT_EQ(html.find(" on"), std::string::npos) << "no inline event attributes";
}

TEST(EmbeddedAssets, Icons) {
    const Asset* png = resolve_asset(embedded_assets(), "/favicon.png");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->mime, "image/png");
    std::string small = load("/favicon.png");
    ASSERT_GE(small.size(), 24u);
    // In a PNG file the IHDR width sits at offset 16 and the height at 20, both big-endian. Colour
    // type 6 at offset 25 means RGBA.
    EXPECT_EQ(be32(small, 16), 32u);
    EXPECT_EQ(be32(small, 20), 32u);
    EXPECT_EQ(small[25], 6) << "RGBA";

    std::string big = load("/app-icon.png");
    ASSERT_GE(big.size(), 24u);
    EXPECT_EQ(be32(big, 16), 512u);

    const Asset* ico = resolve_asset(embedded_assets(), "/favicon.ico");
    ASSERT_NE(ico, nullptr);
    EXPECT_EQ(ico->mime, "image/vnd.microsoft.icon");
    std::string icon = load("/favicon.ico");
    ASSERT_GE(icon.size(), 6u);
    // An ICO file starts with two reserved bytes and a two-byte type. Its image count is
    // little-endian at offset 4, so this byte is the low half of that count.
    EXPECT_EQ(std::uint8_t(icon[4]), 6u) << "six images";
}
