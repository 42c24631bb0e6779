// The platform-free half of both hosts: the answers to calls, the asset responses (embedded
// page and files of the application-data directory), the event fan-out, and the scripts and
// message form of the desktop bridge. Tested without a window or a socket.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <span>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "platform/host.h"

namespace tavrin::platform {

// "Command {} not found": what the page sees for a name the dispatcher does not know.
std::string command_not_found_text(std::string_view cmd);

// The line written to standard error when the set-up hook fails (the process ends with 101).
std::string setup_failure_line(std::string_view hook_error);

// A complete answer to one resource request of the page.
struct Resource {
    int status = 200;
    std::string mime;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// An embedded asset by request path (query and fragment ignored), with the content-security
// policy on HTML answers. The assets are stored Brotli-compressed: a client that accepts "br"
// gets the stored bytes as they are (Content-Encoding: br); any other gets them decompressed,
// each asset decompressed once per process and kept.
Resource serve_embedded(const config::AppContext& ctx, std::string_view request_path,
                        bool client_accepts_brotli = false);

// Whether an Accept-Encoding header value accepts "br" (a "br" coding without "q=0").
bool accepts_brotli(std::string_view accept_encoding);

// A file of the application-data directory, by its absolute path (already percent-decoded).
// 403 with an empty body outside the scope or when the directory cannot be resolved; 404 when
// missing; 206 for one satisfiable byte range, 416 for an unsatisfiable one.
Resource serve_app_file(const std::filesystem::path& path, std::optional<std::string_view> range_header);

// Percent-decoding of a URL path; nullopt for a malformed escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view s);

struct ByteRange {
    std::uint64_t first, last;  // inclusive
};
// One range of a "bytes=" header against a file size: nullopt when the header does not apply
// (not "bytes=", several ranges, malformed: the whole file is sent); a range with first > last
// when it cannot be satisfied.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size);

// MIME type of a local file from its extension.
std::string mime_for_path(const std::filesystem::path& path);

// --- loopback bridge ----------------------------------------------------------------------

// The header of a call whose byte arguments travel as raw bytes after the JSON text, and the
// header of an answer that carries a command's rejection (status 200: a rejection is an answer
// of the bridge, not a failed request).
inline constexpr const char* kBinaryHeader = "X-Bridge-Binary";
inline constexpr const char* kOutcomeHeader = "X-Bridge-Outcome";
inline constexpr const char* kOutcomeRejected = "rejected";
// Byte arguments uploaded in parts before the call: "key=upload id,…"; each part's request
// carries the upload's whole length.
inline constexpr const char* kStagedHeader = "X-Bridge-Staged";
inline constexpr const char* kTotalHeader = "X-Bridge-Total";
inline constexpr std::size_t kMaxStagedBytes = std::size_t(2) << 30;

// A call body split by its X-Bridge-Binary header ("key=length,key=length", keys
// percent-encoded): the JSON text first, then each key's bytes in the header's order. The
// byte arguments are views into `body`; `keys` owns their names.
struct SplitCall {
    std::string_view args_json;
    std::vector<std::string> keys;
    std::vector<ByteArgument> byte_args;
};
std::expected<SplitCall, std::string> split_binary_call(std::string_view header, std::string_view body);

// Byte arguments uploaded in parts ahead of their call (both hosts): one buffer per upload,
// the native side's one copy, taken by the call that names it. Uploads nobody takes are
// dropped after ten minutes, and all of them together stay within kMaxStagedBytes. Thread-safe.
class ByteUploads {
public:
    // One part: `bytes` at `offset` of an upload of `total` bytes. The error text when the part
    // does not fit the upload, the id is malformed or the bound would be passed.
    std::expected<void, std::string> put(std::string_view id, std::size_t offset, std::size_t total,
                                         std::span<const std::uint8_t> bytes);
    // The whole upload, taken out; an error when it is unknown or not received whole.
    std::expected<std::vector<std::uint8_t>, std::string> take(std::string_view id);
    // Every upload a call names ((key, upload id) pairs), each taken out, used once: the bytes
    // go to `held` and views of them, keyed by `refs`' keys, to `args`; `held` and `refs` must
    // outlive the call. The error names the first key that was not uploaded whole.
    std::expected<void, std::string> take_named(const std::vector<std::pair<std::string, std::string>>& refs,
                                                std::vector<std::vector<std::uint8_t>>& held,
                                                std::vector<ByteArgument>& args);

private:
    struct Upload {
        std::vector<std::uint8_t> bytes;
        std::size_t received = 0;
        std::chrono::steady_clock::time_point touched;
    };
    std::mutex mu_;
    std::map<std::string, Upload, std::less<>> uploads_;
};

// A whole decimal number with nothing before or after it (a length, an offset, a header's
// value); nullopt for anything else, an empty text included.
std::optional<std::size_t> parse_decimal(std::string_view text);

// An upload part's path after "/__bridge/bytes/": "{id}/{offset}".
std::optional<std::pair<std::string, std::size_t>> parse_upload_path(std::string_view rest);

// The X-Bridge-Staged header: (key, upload id) pairs, keys percent-encoded.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> parse_staged_header(std::string_view header);

// 32 random bytes from the system's generator as 64 hexadecimal characters.
std::string random_token();

// Fan-out of events to subscribers that drain them at their own pace (the loopback host's
// event streams). Publishing never blocks on a slow subscriber.
class EventHub {
public:
    struct Event {
        std::string name, payload;
    };
    class Subscription {
    public:
        // Waits up to `timeout_ms` for the next event; nullopt on time-out or when the hub is
        // closed (check closed()).
        std::optional<Event> next(int timeout_ms);
        bool closed() const;

    private:
        friend class EventHub;
        mutable std::mutex mu_;
        std::condition_variable cv_;
        std::deque<Event> queue_;
        bool closed_ = false;
    };

    std::shared_ptr<Subscription> subscribe();
    void unsubscribe(const std::shared_ptr<Subscription>& s);
    void publish(std::string_view name, std::string_view payload);
    void close_all();
    std::size_t subscriber_count() const;

private:
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Subscription>> subs_;
};

// --- desktop bridge -----------------------------------------------------------------------

inline constexpr const char* kMessageHandlerName = "tavrinBridge";

// The user scripts injected at document start: the bridge object and the link opener.
std::string bridge_user_script();
std::string link_opener_user_script();

// A message posted by the injected script: a JSON header line, then (for calls) a newline and
// the argument object as the page's JSON.stringify wrote it. A call with byte arguments has
// uploaded them first (POST tavrin://localhost/__bridge/bytes/{id}); its header names them,
// "bytes": {key: id}.
struct BridgeMessage {
    enum class Kind { invoke, plugin, open };
    Kind kind;
    std::int64_t id = 0;
    std::string cmd;        // invoke: the command; plugin: the group
    std::string operation;  // plugin
    std::string url;        // open
    std::string_view args;  // view into the message text
    std::vector<std::pair<std::string, std::string>> bytes;  // invoke: key, upload id
};
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// Scripts that the native side evaluates in the page.
std::string resolve_script(std::int64_t id, std::string_view value_json);
std::string reject_script(std::int64_t id, std::string_view error_text);
std::string emit_script(std::string_view event, std::string_view payload_json);

}  // namespace tavrin::platform
