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
#include <stop_token>
#include <thread>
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
// ASCII letters compared without regard to case (header values such as codings).
bool equal_ignoring_case(std::string_view a, std::string_view b);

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
// The largest body a call may have: a school's data text (its own bound in a package is
// 64 MiB) as a JSON string, escaped, with room to spare, and byte arguments sent beside it
// (each at most kUploadPartBytes; larger ones are uploaded ahead).
inline constexpr std::size_t kMaxCallBodyBytes = std::size_t(256) << 20;

// A call body split by its X-Bridge-Binary header ("key=length,key=length", keys
// percent-encoded): the JSON text first, then each key's bytes in the header's order. The
// byte arguments are views into `body`; `keys` owns their names.
struct SplitCall {
    std::string_view args_json;
    std::vector<std::string> keys;
    std::vector<ByteArgument> byte_args;
};
std::expected<SplitCall, std::string> split_binary_call(std::string_view header, std::string_view body);

// Byte arguments uploaded in parts ahead of their call (both hosts). The page cuts a byte
// argument into places of kUploadPartBytes at multiples of kUploadPartBytes (the last place
// shorter); each part must fill exactly one place. An upload is whole when every place has
// arrived, never by a count of bytes, so a part sent twice cannot stand in for one never sent.
// Memory follows the parts that arrived: an upload that claims a large total holds nothing
// until its bytes come. All uploads together, with those already handed to calls that have not
// ended, stay within kMaxStagedBytes. Uploads nobody names are dropped `expiry` after their
// last part by a thread of their own, without waiting for a further request. Thread-safe.
inline constexpr std::size_t kUploadPartBytes = std::size_t(4) << 20;
// Uploads not yet named by a call, at most: the page has a few at a time (one per large byte
// argument of the call it is making), and each holds bookkeeping per place whatever arrived.
inline constexpr std::size_t kMaxPendingUploads = 1024;

class ByteUploads {
public:
    explicit ByteUploads(std::chrono::steady_clock::duration expiry = std::chrono::minutes(10));
    ~ByteUploads();
    ByteUploads(const ByteUploads&) = delete;
    ByteUploads& operator=(const ByteUploads&) = delete;

    // One part: `bytes` at `offset` of an upload of `total` bytes. The same part again with the
    // same bytes is taken once (a retry); with other bytes it is refused, so two senders can
    // never mix their bytes under one id. The error text when the part does not fill its place,
    // the id is malformed, the bytes disagree or the bound would be passed.
    std::expected<void, std::string> put(std::string_view id, std::size_t offset, std::size_t total,
                                         std::vector<std::uint8_t> bytes);

    // The uploads handed to one call: counted toward the bound until the call has ended (this
    // object is destroyed), as they are still held.
    class Taken {
    public:
        Taken() = default;
        ~Taken();
        Taken(const Taken&) = delete;
        Taken& operator=(const Taken&) = delete;

    private:
        friend class ByteUploads;
        ByteUploads* owner_ = nullptr;
        std::size_t counted_ = 0;
        std::vector<std::vector<std::uint8_t>> buffers_;
    };

    // Every upload a call names ((key, upload id) pairs), each taken out once, all or none: the
    // bytes go to `taken` (one buffer per upload) and views of them, keyed by `refs`' keys, to
    // `args`; `taken` must outlive the call. The error names the first key that was not
    // uploaded whole, and then nothing is taken.
    std::expected<void, std::string> take_named(const std::vector<std::pair<std::string, std::string>>& refs,
                                                Taken& taken, std::vector<ByteArgument>& args);

    // Drops one upload that no call has named (its page went away); unknown ids are ignored.
    void drop(std::string_view id);
    // Drops every upload that no call has named (the page was reloaded or closed).
    void clear();

    // Bytes held: parts received, and uploads handed to calls that have not ended.
    std::size_t held_bytes() const;
    // Uploads not yet named by a call.
    std::size_t pending() const;

private:
    struct Upload {
        std::size_t total = 0;
        std::vector<std::vector<std::uint8_t>> parts;  // one per place, filled as they arrive
        std::vector<bool> arrived;
        std::size_t places_arrived = 0;
        std::size_t bytes = 0;
        std::chrono::steady_clock::time_point touched;
    };
    void sweep(std::stop_token stop);
    void release(std::size_t bytes);

    const std::chrono::steady_clock::duration expiry_;
    mutable std::mutex mu_;
    std::condition_variable_any changed_;
    std::map<std::string, Upload, std::less<>> uploads_;
    std::size_t held_ = 0;
    std::jthread sweeper_;  // last: it runs on the members above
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
