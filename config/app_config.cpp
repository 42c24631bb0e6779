#include "config/app_config.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <system_error>

#include "config/permissions.h"

namespace tavrin::config {

namespace {

constexpr std::string_view kProductName = "Tavrin CBT Client";
constexpr std::string_view kVersion = "1.0.0";
constexpr std::string_view kIdentifier = "com.tavrin.cbtclient";

// Semantic version 2.0.0: MAJOR.MINOR.PATCH without leading zeros, optional pre-release and
// build parts. Checked at compile time: a build with a malformed version does not exist.
constexpr bool is_numeric_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return s.size() == 1 || s[0] != '0';
}

constexpr bool is_dot_separated(std::string_view s, bool numeric_no_leading_zero) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view part = s.substr(start, dot == std::string_view::npos ? s.size() - start : dot - start);
        if (part.empty()) return false;
        bool all_digits = true;
        for (char c : part) {
            bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!alnum) return false;
            if (c < '0' || c > '9') all_digits = false;
        }
        if (numeric_no_leading_zero && all_digits && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

constexpr bool is_semver(std::string_view v) {
    std::size_t plus = v.find('+');
    std::string_view build = plus == std::string_view::npos ? std::string_view{} : v.substr(plus + 1);
    if (plus != std::string_view::npos && !is_dot_separated(build, false)) return false;
    std::string_view rest = v.substr(0, plus);
    std::size_t dash = rest.find('-');
    if (dash != std::string_view::npos && !is_dot_separated(rest.substr(dash + 1), true)) return false;
    std::string_view core = rest.substr(0, dash);
    std::size_t d1 = core.find('.');
    if (d1 == std::string_view::npos) return false;
    std::size_t d2 = core.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return false;
    return is_numeric_identifier(core.substr(0, d1)) &&
           is_numeric_identifier(core.substr(d1 + 1, d2 - d1 - 1)) &&
           is_numeric_identifier(core.substr(d2 + 1));
}

static_assert(is_semver(kVersion), "the product version must be a semantic version");

// The host of DEFAULT_SERVER_URL (the page's built-in server address); every school has its
// own sub-domain under it.
constexpr std::string_view kServiceDomain = "tavrin.app";
// The host of the page's internet probe (GET /cdn-cgi/trace).
constexpr std::string_view kCdnDomain = "cloudflare.com";
// Files of the application-data directory as the desktop host serves them to image elements.
// The loopback host serves them from its own origin ('self').
constexpr std::string_view kAssetSchemeOrigin = "tavrin-asset://localhost";

std::string join_sources(std::string_view directive, std::initializer_list<std::string> sources) {
    std::string out(directive);
    for (const auto& s : sources) {
        out += ' ';
        out += s;
    }
    return out;
}

// The command bridge needs no source of its own: the desktop host answers through a script
// message handler, which the policy does not govern, and the loopback host through the page's
// own origin. script-src therefore stays at 'self': the page carries no inline script and
// the host's helper scripts are injected as user scripts, outside the page's policy.
std::string build_policy() {
    const std::string service(kServiceDomain);
    const std::string cdn(kCdnDomain);
    const std::array<std::string, 5> directives = {
        join_sources("default-src", {"'self'"}),
        join_sources("connect-src", {"'self'", "https://" + service, "https://*." + service,
                                     "https://" + cdn, "http://localhost:*", "http://127.0.0.1:*"}),
        join_sources("img-src", {"'self'", std::string(kAssetSchemeOrigin), "blob:", "data:",
                                 "http:", "https:"}),
        join_sources("style-src", {"'self'", "'unsafe-inline'"}),
        join_sources("script-src", {"'self'"}),
    };
    std::string policy;
    for (const auto& d : directives) {
        if (!policy.empty()) policy += "; ";
        policy += d;
    }
    return policy;
}

std::string_view strip_query_and_fragment(std::string_view path) {
    std::size_t cut = path.find_first_of("?#");
    return cut == std::string_view::npos ? path : path.substr(0, cut);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A malformed escape is kept as written: it can then only match nothing and fall back to
// the page, which is the answer for any unknown path anyway.
std::string percent_decode_lenient(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]);
            int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

const Asset* find_exact(AssetTable table, std::string_view path) {
    auto it = std::find_if(table.begin(), table.end(), [&](const Asset& a) { return a.path == path; });
    return it == table.end() ? nullptr : &*it;
}

bool is_within(const std::filesystem::path& base, const std::filesystem::path& p) {
    auto b = base.begin();
    auto q = p.begin();
    for (; b != base.end(); ++b, ++q) {
        // A trailing separator shows up as an empty last element; it asks for nothing more.
        if (b->empty() && std::next(b) == base.end()) return true;
        if (q == p.end() || *b != *q) return false;
    }
    return true;
}

}  // namespace

const Asset* resolve_asset(AssetTable table, std::string_view request_path) {
    std::string_view raw = strip_query_and_fragment(request_path);
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode_lenient(raw);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) return find_exact(table, "/index.html");

    const std::string stored = "/" + path;
    for (const std::string& candidate : {stored, stored + ".html", stored + "/index.html"}) {
        if (const Asset* hit = find_exact(table, candidate)) return hit;
    }
    return find_exact(table, "/index.html");
}

std::expected<std::string, std::string> decompress(const Asset& asset) {
    const std::string failure = "Failed to decompress asset " + std::string(asset.path);
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::unexpected(failure);

    std::string out;
    std::size_t available_in = asset.size;
    const std::uint8_t* next_in = asset.data;
    std::array<std::uint8_t, 64 * 1024> buffer{};
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // NEEDS_MORE_INPUT means the stored stream is cut short; trailing bytes after the end of
    // the stream are just as wrong.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::unexpected(failure);
    return out;
}

AppContext build_app_context(AssetTable assets) {
    AppContext ctx;
    ctx.product = ProductData{
        .product_name = std::string(kProductName),
        .version = std::string(kVersion),
        .identifier = std::string(kIdentifier),
        .package_name = "tavrin-cbt-client",
        .authors = "Tavrin Engineering Team",
        .description = "Tavrin CBT Client - Offline Examination Desktop System",
    };
    ctx.window = WindowConfig{
        .label = std::string(kMainWindowLabel),
        .start_page = "index.html",
        .title = std::string(kProductName),
        .width = 1024,
        .height = 768,
        .min_width = 900,
        .min_height = 650,
        .resizable = true,
        .decorations = true,
        .fullscreen = false,
        .maximized = false,
        .visible = true,
    };
    ctx.csp = build_policy();
    ctx.assets = assets;
    return ctx;
}

std::string csp_header_for_html(const AppContext& ctx) { return ctx.csp; }

bool asset_scope_allows(const std::filesystem::path& app_data_dir,
                        const std::filesystem::path& requested) {
    if (app_data_dir.empty() || !requested.is_absolute()) return false;
    std::error_code ec;
    // Links are followed on both sides: a link inside the directory that points elsewhere
    // leads outside, and a directory reached through a link is still the same directory.
    const auto target = std::filesystem::canonical(requested, ec);
    if (ec) return false;
    const auto base = std::filesystem::weakly_canonical(app_data_dir, ec);
    if (ec) return false;
    return is_within(base, target);
}

bool permission_allows(std::string_view group, std::string_view operation,
                       std::string_view window_label) {
    if (window_label != kMainWindowLabel) return false;
    const auto& grant = granted_operations();
    return std::any_of(grant.begin(), grant.end(), [&](const Operation& op) {
        return op.group == group && op.name == operation;
    });
}

bool link_opener_allows(std::string_view url) {
    static constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://", "https://"};
    return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                       [&](std::string_view p) { return url.starts_with(p); });
}

}  // namespace tavrin::config
