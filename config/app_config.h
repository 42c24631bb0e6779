// The configuration compiled into the program: product data, the single window, the
// content-security policy, the asset scope, the page's permission set and the embedded assets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::config {

// One Brotli-compressed file of the built page.
struct Asset {
    std::string_view path;  // "/index.html"
    std::string_view mime;  // content type served
    const unsigned char* data;
    std::size_t size;
};
using AssetTable = std::span<const Asset>;

// The generated table (build time).
AssetTable embedded_assets();

// Exact path, then path + ".html", then path + "/index.html", otherwise "/index.html".
// The query string and fragment are ignored; "/" is "/index.html".
const Asset* resolve_asset(AssetTable table, std::string_view request_path);
std::expected<std::string, std::string> decompress(const Asset& asset);

struct WindowConfig {
    std::string label;       // "main"
    std::string start_page;  // "index.html"
    std::string title;       // "Tavrin CBT Client"
    int width, height;       // 1024 x 768
    int min_width, min_height;  // 900 x 650
    bool resizable, decorations, fullscreen, maximized, visible;
};

struct ProductData {
    std::string product_name, version, identifier, package_name, authors, description;
};

struct AppContext {
    ProductData product;
    WindowConfig window;
    std::string csp;  // the policy as written, without script hashes
    AssetTable assets;
};

AppContext build_app_context(AssetTable assets);

// The policy sent with every HTML asset.
std::string csp_header_for_html(const AppContext& ctx);

// Asset scheme scope: the application-data directory and everything below it. `requested`
// is resolved (symbolic links followed) before the test.
bool asset_scope_allows(const std::filesystem::path& app_data_dir,
                        const std::filesystem::path& requested);

// Page permission set for framework operations (events, link opener, window queries...).
bool permission_allows(std::string_view group, std::string_view operation,
                       std::string_view window_label);
// Link opener scope: "mailto:*", "tel:*", "http://*", "https://*".
bool link_opener_allows(std::string_view url);

}  // namespace tavrin::config
