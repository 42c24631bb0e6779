/*
 * Serves the page's loopback requests and carries its bridge calls. Embedded assets go out as
 * stored or decompressed once and cached, and files come from the app data directory, honouring a
 * single Range. A command's byte arguments arrive in one of two ways. Either they sit after the
 * argument JSON in the same body (split_binary_call), or the script posts them beforehand in
 * fixed-size parts: ByteUploads::put collects the parts per id, the message header maps keys to
 * ids, and take_named moves whole uploads out under a Taken that keeps their bytes counted until
 * destroyed. Results go back to the page as scripts, and EventHub copies each published event into
 * every subscriber's queue.
 */
#include "platform/bridge_core.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "crypto/random.h"
#include "platform/app_dir.h"
#include "records/json.h"

namespace tavrin::platform {

std::string command_not_found_text(std::string_view cmd) {
    return "Command " + std::string(cmd) + " not found";
}

std::string setup_failure_line(std::string_view hook_error) {
    return "Failed to setup app: error encountered during setup hook: " + std::string(hook_error);
}

namespace {

// Decompressing the page's script took most of the time to the sign-in screen when it was done
// on every request; each asset is decompressed once and kept (the table never changes).
std::expected<std::shared_ptr<const std::string>, std::string> decompressed(const config::Asset& asset) {
    static std::mutex mu;
    // Keyed by the asset's data pointer; entries are never removed, so each decompressed body
    // lives until the process ends.
    static std::map<const void*, std::shared_ptr<const std::string>> cache;
    {
        std::lock_guard lock(mu);
        if (auto it = cache.find(asset.data); it != cache.end()) return it->second;
    }
    // Decompression runs outside the lock so other requests are not held up; two threads that miss
    // at once both decompress, and try_emplace keeps the first stored body and returns it to both.
    auto body = config::decompress(asset);
    // A failure is not cached, so a later request tries again.
    if (!body) return std::unexpected(body.error());
    auto shared = std::make_shared<const std::string>(std::move(*body));
    std::lock_guard lock(mu);
    return cache.try_emplace(asset.data, std::move(shared)).first->second;
}

// Strips only spaces and tabs, the optional whitespace HTTP allows around list items and
// parameters; " br ;q=0 " becomes "br ;q=0".
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Texts of different length never match; the unsigned char cast keeps bytes above 0x7F from
// reaching tolower as negative values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Walks the list item by item; items for other codings are skipped, and the first item whose
// coding is br decides. "gzip, br;q=0" gives false, "BR" gives true, and "br;level=1" gives true
// because that parameter is not a weight. Only the literal br counts, not "*".
bool accepts_brotli(std::string_view header) {
    while (!header.empty()) {
        auto comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        // With no comma left the rest is emptied, so the loop ends after this item.
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        auto semi = item.find(';');
        if (!equal_ignoring_case(trim_ows(item.substr(0, semi)), "br")) continue;
        if (semi == std::string_view::npos) return true;
        // "q=0", "q=0.0", "q=0.000": refused; any other weight accepts.
        std::string_view param = trim_ows(item.substr(semi + 1));
        if (param.size() < 2 || std::tolower(static_cast<unsigned char>(param[0])) != 'q' || param[1] != '=')
            return true;
        std::string_view q = trim_ows(param.substr(2));
        // "0." and "00" refuse like "0"; "0.5", ".0" and an empty weight as in "br;q=" accept,
        // because they do not start with 0 or hold another character.
        return !(q.starts_with("0") && q.find_first_not_of("0.") == std::string_view::npos);
    }
    return false;
}

// An unknown path gets 404 with an empty body. Otherwise the stored bytes are sent unchanged under
// Content-Encoding br when the client takes brotli, and decompressed otherwise; Vary is set
// because the body depends on Accept-Encoding.
Resource serve_embedded(const config::AppContext& ctx, std::string_view request_path, bool client_accepts_brotli) {
    Resource r;
    const config::Asset* asset = config::resolve_asset(ctx.assets, request_path);
    if (!asset) {
        r.status = 404;
        r.mime = "text/plain";
        return r;
    }
    r.mime = std::string(asset->mime);
    r.headers.emplace_back("Vary", "Accept-Encoding");
    if (client_accepts_brotli) {
        r.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
        r.headers.emplace_back("Content-Encoding", "br");
    } else {
        auto body = decompressed(*asset);
        if (!body) {
            r.status = 500;
            r.mime = "text/plain";
            r.body = body.error();
            // Vary is dropped together with the failed body, so the 500 carries only its text.
            r.headers.clear();
            return r;
        }
        // The cached body is copied into the response; the cache keeps its own copy.
        r.body = **body;
    }
    // Added after the body is chosen, so both encodings of an HTML page carry the policy.
    if (r.mime.starts_with("text/html"))
        r.headers.emplace_back("Content-Security-Policy", config::csp_header_for_html(ctx));
    return r;
}

// Turns each %XX into one byte and copies every other byte as it is, '+' included. It fails on a
// truncated or non-hex escape and on any NUL, decoded or literal. "a%2Fb" gives "a/b", while "%4"
// and "%00" fail.
std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size()) return std::nullopt;
            unsigned v = 0;
            // Parses exactly two characters; the ptr check refuses "%4g", where only one digit
            // converts, and an unsigned target refuses a sign.
            auto r = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
            if (r.ec != std::errc() || r.ptr != s.data() + i + 3) return std::nullopt;
            c = static_cast<char>(v);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        out += c;
    }
    return out;
}

// The whole text must be digits, with no sign, space or trailing byte; a value beyond size_t fails
// instead of wrapping. "12" gives 12; "12a" and "" give nullopt.
std::optional<std::size_t> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// Only one range is taken. nullopt means the header is ignored: no "bytes=", a list, no dash, a
// bad number, or an end before the start. ByteRange{1, 0}, first past last, marks an unsatisfiable
// range. For size 100: "bytes=-30" gives {70, 99}, "bytes=10-" gives {10, 99}, "bytes=10-500"
// gives {10, 99}, and "bytes=100-" and "bytes=-0" give {1, 0}.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
    constexpr std::string_view prefix = "bytes=";
    if (!header.starts_with(prefix)) return std::nullopt;
    std::string_view spec = header.substr(prefix.size());
    while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
    while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
    if (spec.find(',') != std::string_view::npos) return std::nullopt;
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
    if (a.empty()) {  // the last n bytes
        auto n = parse_decimal(b);
        if (!n) return std::nullopt;
        if (*n == 0 || size == 0) return ByteRange{1, 0};
        // A suffix longer than the file covers all of it: size 100 and "-300" give len 100, so {0,
        // 99}.
        std::uint64_t len = std::min(*n, size);
        return ByteRange{size - len, size - 1};
    }
    auto first = parse_decimal(a);
    if (!first) return std::nullopt;
    // An empty file has no last byte; 0 only fills the variable, and any start then fails the
    // first >= size check below.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!b.empty()) {
        auto l = parse_decimal(b);
        if (!l || *l < *first) return std::nullopt;
        last = std::min(*l, last);
    }
    // Checked after the end is validated, so a start past the end gives 416 while "bytes=200-100"
    // is still ignored.
    if (*first >= size) return ByteRange{1, 0};
    return ByteRange{*first, last};
}

// The extension is lowercased, so "PHOTO.JPG" maps to image/jpeg; an extension not in the table,
// or none, gives application/octet-stream, and the table lists no HTML or script type.
std::string mime_for_path(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::pair<std::string_view, std::string_view> table[] = {
        {".png", "image/png"},       {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},       {".webp", "image/webp"},       {".svg", "image/svg+xml"},
        {".bmp", "image/bmp"},       {".ico", "image/x-icon"},      {".json", "application/json"},
        {".txt", "text/plain"},      {".pdf", "application/pdf"},   {".zip", "application/zip"},
        {".mp3", "audio/mpeg"},      {".mp4", "video/mp4"},         {".wav", "audio/wav"},
    };
    for (const auto& [e, m] : table)
        if (ext == e) return std::string(m);
    return "application/octet-stream";
}

// Checks run in order: 403 for anything outside the data directory's scope before the filesystem
// is touched, then 404 when the path is not a regular file or cannot be opened, then the size,
// then the range. A whole file gets 200, a range 206 with Content-Range, an unsatisfiable range
// 416, and a short read 500.
Resource serve_app_file(const std::filesystem::path& path, std::optional<std::string_view> range_header) {
    Resource r;
    r.mime = "text/plain";
    auto dir = roaming_app_data_dir();
    // A failed data-directory lookup also gives 403, since there is no scope to check against.
    if (!dir || !path.is_absolute() || !config::asset_scope_allows(*dir, path)) {
        r.status = 403;
        return r;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        r.status = 404;
        return r;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.status = 404;
        return r;
    }
    std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        r.status = 500;
        return r;
    }
    r.mime = mime_for_path(path);
    r.headers.emplace_back("Accept-Ranges", "bytes");
    std::optional<ByteRange> range;
    // A range header that parse_range ignores serves the whole file with 200.
    if (range_header) range = parse_range(*range_header, size);
    if (range && range->first > range->last) {
        r.status = 416;
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return r;
    }
    std::uint64_t first = range ? range->first : 0;
    // Bounds are inclusive: range 10-19 gives count 10.
    std::uint64_t count = range ? range->last - range->first + 1 : size;
    r.body.resize(count);
    in.seekg(static_cast<std::streamoff>(first));
    in.read(r.body.data(), static_cast<std::streamsize>(count));
    // A file that shrank after file_size was read yields fewer bytes; the body is dropped and 500
    // returned instead of a short body under 200 or 206.
    if (static_cast<std::uint64_t>(in.gcount()) != count) {
        r.status = 500;
        r.body.clear();
        return r;
    }
    if (range) {
        r.status = 206;
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                    std::to_string(range->last) + "/" + std::to_string(size));
    }
    return r;
}

namespace {
// The items of a byte-argument header: `key=value` separated by commas, keys percent-encoded;
// neither part may be empty.
std::expected<std::vector<std::pair<std::string, std::string_view>>, std::string> header_items(std::string_view header) {
    // Each item is trimmed and split at its first '=', and the key is percent-decoded: "a%20b=12,
    // c=3" gives ("a b", "12") and ("c", "3"). An item without '=', with an empty or undecodable
    // key, or with an empty value fails the whole header, and so does an empty item, as in
    // "a=1,,b=2". Values are views into header.
    std::vector<std::pair<std::string, std::string_view>> out;
    while (!header.empty()) {
        auto comma = header.find(',');
        std::string_view item = trim_ows(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        auto eq = item.find('=');
        auto key = eq == std::string_view::npos ? std::nullopt : percent_decode(item.substr(0, eq));
        if (!key || key->empty() || eq + 1 >= item.size())
            return std::unexpected(std::string("malformed byte argument header"));
        out.emplace_back(std::move(*key), item.substr(eq + 1));
    }
    return out;
}
}  // namespace

// The body is the argument JSON followed by the byte arguments back to back, in header order; the
// JSON is whatever precedes the sum of the lengths. Header "img=3,raw=2" with body {"x":1}ABCDE
// gives args_json {"x":1}, img ABC and raw DE. args_json and the byte spans are views into body.
std::expected<SplitCall, std::string> split_binary_call(std::string_view header, std::string_view body) {
    auto items = header_items(header);
    if (!items) return std::unexpected(items.error());
    SplitCall call;
    std::vector<std::size_t> lengths;
    std::size_t total = 0;
    for (auto& [key, len_text] : *items) {
        const auto parsed = parse_decimal(len_text);
        if (!parsed) return std::unexpected(std::string("malformed byte argument header"));
        const std::size_t len = *parsed;
        // Written as a subtraction: total never exceeds body.size(), so body.size() - total cannot
        // wrap, whereas summing the lengths first could overflow.
        if (len > body.size() - total) return std::unexpected(std::string("byte arguments longer than the body"));
        total += len;
        call.keys.push_back(std::move(key));
        lengths.push_back(len);
    }
    std::size_t at = body.size() - total;
    call.args_json = body.substr(0, at);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        auto* data = reinterpret_cast<const std::uint8_t*>(body.data() + at);
        call.byte_args.push_back({call.keys[i], std::span<const std::uint8_t>(data, lengths[i])});
        at += lengths[i];
    }
    return call;
}

namespace {
// Between 1 and 64 letters, digits, '_' or '-'; ids the script makes, 'u' plus base-36 time, '-'
// and a counter, fit, and no id can hold '/' or '.'.
bool upload_id_ok(std::string_view id) {
    return !id.empty() && id.size() <= 64 &&
           id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-") == std::string_view::npos;
}
}  // namespace

namespace {
// Number of part slots; an empty upload still has one slot, filled by one empty part. With parts
// of P bytes, total 2P+1 gives 3 slots.
std::size_t place_count(std::size_t total) { return total == 0 ? 1 : (total + kUploadPartBytes - 1) / kUploadPartBytes; }
// Every slot is full except the last: total 2P+1 and place 2 give 1 byte.
std::size_t place_length(std::size_t total, std::size_t place) {
    return std::min(kUploadPartBytes, total - place * kUploadPartBytes);
}
}  // namespace

// The sweeper thread starts here and captures this; the destructor stops and joins it in its body,
// before any member is destroyed.
ByteUploads::ByteUploads(std::chrono::steady_clock::duration expiry)
    : expiry_(expiry), sweeper_([this](std::stop_token stop) { sweep(std::move(stop)); }) {}

ByteUploads::~ByteUploads() {
    sweeper_.request_stop();
    if (sweeper_.joinable()) sweeper_.join();
}

// Wakes when the oldest upload is due, or when one is added; so an upload left behind by a page
// that went away is dropped on time even when no request ever comes again.
void ByteUploads::sweep(std::stop_token stop) {
    // Holds mu_ except while waiting. Each pass drops the uploads untouched for expiry_,
    // subtracting their bytes from held_, then sleeps until the soonest remaining deadline.
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        auto next = std::chrono::steady_clock::time_point::max();
        for (auto it = uploads_.begin(); it != uploads_.end();) {
            if (now - it->second.touched >= expiry_) {
                held_ -= it->second.bytes;
                it = uploads_.erase(it);
            } else {
                next = std::min(next, it->second.touched + expiry_);
                ++it;
            }
        }
        const std::size_t count = uploads_.size();
        // The predicate wakes only for a new upload; a part that moves an existing upload's
        // deadline later is seen when the next pass recomputes it.
        auto added = [&] { return uploads_.size() > count; };
        // With nothing pending it waits without a deadline until an upload is added or stop is
        // requested.
        if (next == std::chrono::steady_clock::time_point::max())
            changed_.wait(lock, stop, added);
        else
            changed_.wait_until(lock, stop, next, added);
    }
}

// Validation happens before locking: the part must lie within total, total within kMaxStagedBytes,
// and the part must fill exactly one slot. With parts of P bytes and total 2P+1, offsets 0 and P
// take P bytes and offset 2P takes 1 byte; offset P/2, or a short part at 0, is refused.
std::expected<void, std::string> ByteUploads::put(std::string_view id, std::size_t offset, std::size_t total,
                                                  std::vector<std::uint8_t> bytes) {
    if (!upload_id_ok(id) || offset > total || bytes.size() > total - offset)
        return std::unexpected(std::string("byte upload part out of range"));
    if (total > kMaxStagedBytes) return std::unexpected(std::string("byte uploads exceed the limit"));
    const std::size_t place = offset / kUploadPartBytes;
    if (offset % kUploadPartBytes != 0 || place >= place_count(total) || bytes.size() != place_length(total, place))
        return std::unexpected(std::string("byte upload part does not fill its place (parts of 4 MiB at multiples of 4 MiB)"));
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    auto it = uploads_.find(id);
    // Every part of one id must state the same total.
    if (it != uploads_.end() && it->second.total != total)
        return std::unexpected(std::string("byte upload part out of range"));
    // This comes before the space check, so a retried part is still accepted when the limit is
    // reached.
    if (it != uploads_.end() && it->second.arrived[place]) {
        // A retry replaces nothing and counts once; other bytes for the same place belong to
        // another sender.
        if (it->second.parts[place] != bytes)
            return std::unexpected(std::string("byte upload part differs from the part already received"));
        it->second.touched = now;
        return {};
    }
    // held_ covers staged bytes and taken bytes not yet released; it only grows after this check,
    // so it never exceeds kMaxStagedBytes and the subtraction cannot wrap.
    if (bytes.size() > kMaxStagedBytes - held_) return std::unexpected(std::string("byte uploads exceed the limit"));
    if (it == uploads_.end()) {
        if (uploads_.size() >= kMaxPendingUploads) return std::unexpected(std::string("byte uploads exceed the limit"));
        Upload u;
        u.total = total;
        u.parts.resize(place_count(total));
        u.arrived.resize(place_count(total));
        it = uploads_.emplace(std::string(id), std::move(u)).first;
        // Wakes the sweeper so it takes the new upload's deadline into account.
        changed_.notify_all();
    }
    Upload& u = it->second;
    held_ += bytes.size();
    u.bytes += bytes.size();
    u.parts[place] = std::move(bytes);
    u.arrived[place] = true;
    // Counts distinct slots, since a repeated slot returns earlier; take_named treats an upload as
    // whole when this equals parts.size().
    ++u.places_arrived;
    u.touched = now;
    return {};
}

// All or nothing: every referenced id must be complete and named only once, otherwise nothing is
// removed. The uploads leave the table under the lock, but their bytes stay in held_ through taken
// until its destructor, so the limit also covers bytes a running command still holds. Parts are
// joined outside the lock.
std::expected<void, std::string> ByteUploads::take_named(const std::vector<std::pair<std::string, std::string>>& refs,
                                                        Taken& taken, std::vector<ByteArgument>& args) {
    std::vector<Upload> out;
    {
        std::lock_guard lock(mu_);
        std::vector<decltype(uploads_)::iterator> found;
        for (const auto& [key, id] : refs) {
            auto it = uploads_.find(id);
            // Checked all before any is taken: a call refused for one upload leaves the others
            // for its retry.
            if (it == uploads_.end() || it->second.places_arrived != it->second.parts.size() ||
                std::find(found.begin(), found.end(), it) != found.end())
                return std::unexpected("byte argument " + key + " was not uploaded whole");
            found.push_back(it);
        }
        for (auto it : found) {
            out.push_back(std::move(it->second));
            uploads_.erase(it);
        }
        // Still held until the call ends.
        taken.owner_ = this;
        for (const auto& u : out) taken.counted_ += u.bytes;
    }
    // One buffer per upload for the command; each part is let go as soon as it is copied.
    const std::size_t first = taken.buffers_.size();
    for (auto& u : out) {
        // A single-part upload is handed over without copying.
        if (u.parts.size() == 1) {
            taken.buffers_.push_back(std::move(u.parts.front()));
            continue;
        }
        std::vector<std::uint8_t> whole;
        // Reserving total means the joined buffer is allocated only once.
        whole.reserve(u.total);
        for (auto& part : u.parts) {
            whole.insert(whole.end(), part.begin(), part.end());
            std::vector<std::uint8_t>().swap(part);
        }
        taken.buffers_.push_back(std::move(whole));
    }
    // out was filled in refs order, so buffers_[first + i] belongs to refs[i].
    for (std::size_t i = 0; i < refs.size(); ++i) args.push_back({refs[i].first, taken.buffers_[first + i]});
    return {};
}

// Bytes go back to the limit only when the Taken ends, so a command still working on its byte
// arguments counts against kMaxStagedBytes.
ByteUploads::Taken::~Taken() {
    if (owner_) owner_->release(counted_);
}

void ByteUploads::release(std::size_t bytes) {
    std::lock_guard lock(mu_);
    held_ -= bytes;
}

// An unknown id is ignored.
void ByteUploads::drop(std::string_view id) {
    std::lock_guard lock(mu_);
    if (auto it = uploads_.find(id); it != uploads_.end()) {
        held_ -= it->second.bytes;
        uploads_.erase(it);
    }
}

// Subtracts only staged uploads; bytes held by a live Taken stay counted until it is destroyed.
void ByteUploads::clear() {
    std::lock_guard lock(mu_);
    for (const auto& [id, u] : uploads_) held_ -= u.bytes;
    uploads_.clear();
}

std::size_t ByteUploads::held_bytes() const {
    std::lock_guard lock(mu_);
    return held_;
}

std::size_t ByteUploads::pending() const {
    std::lock_guard lock(mu_);
    return uploads_.size();
}

// Splits the rest of an upload URL, id then offset, at the first slash: "u1a-3/4194304" gives
// ("u1a-3", 4194304). A further slash lands in the offset text and fails parse_decimal.
std::optional<std::pair<std::string, std::size_t>> parse_upload_path(std::string_view rest) {
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view id = rest.substr(0, slash);
    auto offset = parse_decimal(rest.substr(slash + 1));
    if (!upload_id_ok(id) || !offset) return std::nullopt;
    return std::pair{std::string(id), *offset};
}

// Same item syntax as the byte-argument header, but the values are upload ids, copied into owned
// strings; take_named looks them up later.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> parse_staged_header(std::string_view header) {
    auto items = header_items(header);
    if (!items) return std::unexpected(items.error());
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [key, id] : *items) out.emplace_back(std::move(key), std::string(id));
    return out;
}

// A failure of random_hex gives an empty string instead of an error.
std::string random_token() { return crypto::random_hex(32).value_or(std::string()); }

// --- events ---------------------------------------------------------------------------------

std::optional<EventHub::Event> EventHub::Subscription::next(int timeout_ms) {
    // Waits up to timeout_ms for an event or a close. Events queued before close are still
    // delivered; nullopt means a timeout, or a subscription that is closed and drained.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    Event e = std::move(queue_.front());
    queue_.pop_front();
    return e;
}

bool EventHub::Subscription::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

// The hub holds a shared pointer to each subscription, so an unsubscribed reader's queue stays
// valid while the reader keeps it.
std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
    auto s = std::make_shared<Subscription>();
    std::lock_guard lock(mu_);
    subs_.push_back(s);
    return s;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscription>& s) {
    std::lock_guard lock(mu_);
    std::erase(subs_, s);
}

// Locks the hub and then each subscriber, the same order close_all uses, while next takes only the
// subscriber's lock. Queues have no bound, so a subscriber that never calls next keeps every
// event. The notify comes after the subscriber lock is released, so the woken reader need not wait
// for it.
void EventHub::publish(std::string_view name, std::string_view payload) {
    std::lock_guard lock(mu_);
    for (const auto& s : subs_) {
        {
            std::lock_guard l(s->mu_);
            s->queue_.push_back({std::string(name), std::string(payload)});
        }
        s->cv_.notify_all();
    }
}

// Marks every subscription closed and wakes its reader, then forgets them all; later publishes
// reach nobody until someone subscribes again.
void EventHub::close_all() {
    std::lock_guard lock(mu_);
    for (const auto& s : subs_) {
        {
            std::lock_guard l(s->mu_);
            s->closed_ = true;
        }
        s->cv_.notify_all();
    }
    subs_.clear();
}

std::size_t EventHub::subscriber_count() const {
    std::lock_guard lock(mu_);
    return subs_.size();
}

// --- desktop bridge -------------------------------------------------------------------------

std::string bridge_user_script() {
    // Running it again does nothing once __TAVRIN_BRIDGE__ exists, and without the message handler
    // nothing is defined. Each call's id stays in pending until the native side calls __resolve or
    // __reject with it. Top-level byte arguments are first posted in parts, with X-Bridge-Total,
    // to the bytes path that parse_upload_path reads. The header's bytes object maps each key to
    // its upload id, and the message is the header JSON, a newline, then the argument JSON.
    return R"JS((function () {
  'use strict';
  if (window.__TAVRIN_BRIDGE__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tavrinBridge;
  if (!handler) return;
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  // A buffer at the top of the argument object is uploaded as bytes ahead of the call (the
  // body of a request of the page's own scheme, one copy on the native side) and named in the
  // call's header; one deeper down travels as an array of numbers, the other form the native
  // byte-array arguments take.
  function plain(key, value) {
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (ArrayBuffer.isView(value)) return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    return value;
  }
  // The header's texts with every lone surrogate as U+FFFD, as the window turns any other text
  // into UTF-8: JSON.stringify writes one as an escape that no JSON reader takes, and a header
  // that cannot be read is never answered.
  function wellFormed(value) {
    var s = String(value), out = '';
    for (var i = 0; i < s.length; i++) {
      var c = s.charCodeAt(i);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.length) {
        var next = s.charCodeAt(i + 1);
        if (next >= 0xDC00 && next <= 0xDFFF) { out += s[i] + s[i + 1]; i++; continue; }
      }
      out += c >= 0xD800 && c <= 0xDFFF ? '\uFFFD' : s[i];
    }
    return out;
  }
  function asBytes(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value) && !(value instanceof DataView)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  }
  // Parts of 4 MiB, several at once: the window reads parts sent side by side several times
  // faster than one large body. The bytes themselves are each part's body (the window cannot
  // read a Blob body of its own scheme).
  var PART = 4 * 1024 * 1024;
  var PARALLEL = 6;
  var nextUpload = 1;
  function upload(bytes, onPart) {
    var id = 'u' + Date.now().toString(36) + '-' + (nextUpload++);
    var offsets = [0];
    for (var at = PART; at < bytes.byteLength; at += PART) offsets.push(at);
    var next = 0;
    function worker() {
      if (next >= offsets.length) return Promise.resolve();
      var from = offsets[next++];
      var part = bytes.subarray(from, Math.min(bytes.byteLength, from + PART));
      return fetch('tavrin://localhost/__bridge/bytes/' + id + '/' + from, {
        method: 'POST', headers: { 'X-Bridge-Total': String(bytes.byteLength) }, body: part
      }).then(function (r) {
        if (r.status !== 204) {
          return r.text().then(function (text) { throw text || 'byte argument upload failed (' + r.status + ')'; });
        }
        onPart(part.byteLength);
        return worker();
      });
    }
    var workers = [];
    for (var i = 0; i < Math.min(PARALLEL, offsets.length); i++) workers.push(worker());
    return Promise.all(workers).then(function () { return id; });
  }
  function post(header, args, onProgress) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var object = args === undefined || args === null ? {} : args;
      var uploads = [];
      try {
        header.id = id;
        if (typeof object === 'object' && !Array.isArray(object)) {
          var rest = {};
          Object.keys(object).forEach(function (key) {
            var b = asBytes(object[key]);
            if (b) uploads.push([key, b]); else rest[key] = object[key];
          });
          if (uploads.length) object = rest;
        }
      } catch (e) {
        reject(String((e && e.message) || e));
        return;
      }
      var total = uploads.reduce(function (n, u) { return n + u[1].byteLength; }, 0);
      var sent = 0;
      function onPart(n) {
        sent += n;
        if (typeof onProgress === 'function') { try { onProgress(sent, total); } catch (e) { console.error(e); } }
      }
      Promise.all(uploads.map(function (u) { return upload(u[1], onPart); })).then(function (ids) {
        if (ids.length) {
          header.bytes = {};
          uploads.forEach(function (u, i) { header.bytes[wellFormed(u[0])] = ids[i]; });
        }
        var text = JSON.stringify(header) + '\n' + JSON.stringify(object, plain);
        pending.set(id, { resolve: resolve, reject: reject });
        handler.postMessage(text);
      }).catch(function (e) {
        reject(String((e && e.message) || e));
      });
    });
  }
  function settle(id, ok, value) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  }
  window.__TAVRIN_BRIDGE__ = {
    // options.onProgress(sent, total): the byte arguments uploaded so far.
    invoke: function (cmd, args, options) {
      return post({ kind: 'invoke', cmd: wellFormed(cmd) }, args, options && options.onProgress);
    },
    plugin: function (group, operation, args) {
      return post({ kind: 'plugin', group: wellFormed(group), operation: wellFormed(operation) }, args);
    },
    listen: function (event, callback) {
      var name = String(event);
      var entry = { callback: callback };
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(entry);
      return function () {
        var set = listeners.get(name);
        if (set) set.delete(entry);
      };
    },
    __resolve: function (id, value) { settle(id, true, value); },
    __reject: function (id, text) { settle(id, false, text); },
    __emit: function (name, payload) {
      var set = listeners.get(name);
      if (!set) return;
      Array.from(set).forEach(function (entry) {
        try { entry.callback(payload); } catch (e) { console.error(e); }
      });
    },
    __open: function (url) { handler.postMessage(JSON.stringify({ kind: 'open', url: String(url) })); }
  };
})();
)JS";
}

std::string link_opener_user_script() {
    // Acts only on plain left clicks on links that open a new window (target _blank, or with ctrl
    // or shift held) to http, https, mailto or tel. The absolute URL goes to the bridge's __open,
    // which posts an open message; every other click is left to the page.
    return R"JS((function () {
  'use strict';
  // Runs after the page's own handlers (window is the last stop of the bubbling click).
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var node = e.target;
    var el = node && node.nodeType === 1 ? node : node && node.parentElement;
    var a = el && el.closest ? el.closest('a[href]') : null;
    if (!a) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, document.baseURI); } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    if (window.__TAVRIN_BRIDGE__) window.__TAVRIN_BRIDGE__.__open(url.href);
  });
})();
)JS";
}

// Only the header line is parsed; the arguments after the first newline stay raw text. kind must
// be a string: open needs a url and ignores id; invoke needs an unsigned integer id, a cmd and an
// optional bytes object of strings; plugin needs an id, a group and an operation. Any other kind
// or a wrong type gives nullopt.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
    auto nl = text.find('\n');
    std::string_view header_text = text.substr(0, nl);
    auto header = json::parse(header_text);
    if (!header || !header->is_object()) return std::nullopt;
    const json::Value* kind = header->find("kind");
    if (!kind || !kind->is_string()) return std::nullopt;
    auto text_of = [&](std::string_view key) -> std::optional<std::string> {
        const json::Value* v = header->find(key);
        if (!v || !v->is_string()) return std::nullopt;
        return v->as_string();
    };
    BridgeMessage m{};
    if (kind->as_string() == "open") {
        auto url = text_of("url");
        if (!url) return std::nullopt;
        m.kind = BridgeMessage::Kind::open;
        m.url = std::move(*url);
        return m;
    }
    const json::Value* id = header->find("id");
    // Only the uint kind is accepted, so a negative id is refused.
    if (!id || id->kind() != json::Kind::uint) return std::nullopt;
    m.id = static_cast<std::int64_t>(id->as_uint());
    // A message without a newline gets "{}" as its arguments; m.args is a view into text.
    m.args = nl == std::string_view::npos ? std::string_view("{}") : text.substr(nl + 1);
    if (kind->as_string() == "invoke") {
        auto cmd = text_of("cmd");
        if (!cmd) return std::nullopt;
        m.kind = BridgeMessage::Kind::invoke;
        m.cmd = std::move(*cmd);
        if (const json::Value* bytes = header->find("bytes")) {
            // A bytes member that is not an object, or any upload id in it that is not a string,
            // refuses the whole message.
            if (!bytes->is_object()) return std::nullopt;
            for (const auto& [key, id] : bytes->as_object()) {
                if (!id.is_string()) return std::nullopt;
                m.bytes.emplace_back(key, id.as_string());
            }
        }
        return m;
    }
    if (kind->as_string() == "plugin") {
        auto group = text_of("group");
        auto op = text_of("operation");
        if (!group || !op) return std::nullopt;
        m.kind = BridgeMessage::Kind::plugin;
        // For plugin calls cmd carries the group name.
        m.cmd = std::move(*group);
        m.operation = std::move(*op);
        return m;
    }
    return std::nullopt;
}

namespace {
// A JSON text handed to the page as a string literal and parsed there, so that no value can
// be read as script (a "__proto__" key, for one, means something else in an object literal).
std::string parsed_literal(std::string_view json_text) {
    // {"a":1} becomes JSON.parse("{\"a\":1}"); the page rebuilds the value from a string.
    std::string out = "JSON.parse(";
    json::write_string(out, json_text);
    out += ")";
    return out;
}
}  // namespace

std::string resolve_script(std::int64_t id, std::string_view value_json) {
    // value_json must be JSON text the page can parse; otherwise JSON.parse throws and the call is
    // not resolved.
    return "window.__TAVRIN_BRIDGE__.__resolve(" + std::to_string(id) + "," + parsed_literal(value_json) + ");";
}

std::string reject_script(std::int64_t id, std::string_view error_text) {
    std::string out = "window.__TAVRIN_BRIDGE__.__reject(" + std::to_string(id) + ",";
    // The error goes in as a plain string and is not parsed, so any text can be a rejection
    // reason.
    json::write_string(out, error_text);
    out += ");";
    return out;
}

std::string emit_script(std::string_view event, std::string_view payload_json) {
    // The && guard makes the script do nothing on a page where the bridge is not installed.
    std::string out = "window.__TAVRIN_BRIDGE__ && window.__TAVRIN_BRIDGE__.__emit(";
    json::write_string(out, event);
    out += "," + parsed_literal(payload_json) + ");";
    return out;
}

}  // namespace tavrin::platform
