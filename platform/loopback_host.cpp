#include "platform/loopback_host.h"

#include <httplib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <vector>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <cstdio>
#include <iostream>
#include <limits>
#include <mutex>
#include <thread>

#include "crypto/random.h"
#include "platform/bridge_core.h"
#include "records/json.h"

namespace tavrin::platform {

namespace {

std::string json_text(std::string_view s) {
    std::string out;
    json::write_string(out, s);
    return out;
}

void put(httplib::Response& res, const Resource& r) {
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    res.set_content(r.body, r.mime);
}

// Whether the client of the request this worker thread is answering accepts Brotli; set
// before routing (see routes()).
thread_local bool t_client_accepts_brotli = false;

std::string_view path_of_target(std::string_view target) {
    auto q = target.find('?');
    return target.substr(0, q);
}

// What follows `prefix` in the request's path, the whole path decoded once (the library routed
// on its own decoding of it); nullopt when the path does not decode or does not begin so.
std::optional<std::string> decoded_path_after(const httplib::Request& req, std::string_view prefix) {
    auto decoded = percent_decode(path_of_target(req.target));
    if (!decoded || !decoded->starts_with(prefix)) return std::nullopt;
    return decoded->substr(prefix.size());
}

// One byte range of an embedded asset, by the rules of the data directory's files: a header
// with several ranges, or one that does not parse, gets the whole asset, so that no answer is
// ever larger than the asset itself.
void cut_to_range(Resource& r, std::string_view header) {
    if (r.status != 200) return;
    const auto range = parse_range(header, r.body.size());
    if (!range) return;
    const std::string size = std::to_string(r.body.size());
    if (range->first > range->last) {
        r.status = 416;
        r.body.clear();
        r.headers.emplace_back("Content-Range", "bytes */" + size);
        return;
    }
    r.body.erase(range->last + 1);
    r.body.erase(0, range->first);
    r.status = 206;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(range->last) + "/" + size);
}

// Per connection, what the peer may make the host read: a request's head (request line and
// headers) of at most kHeadBytes, arriving within kHeadTime of the connection turning
// readable; then only the body its line and headers were allowed (see Impl::admit). The
// library reads through this stream, so a peer without the token, or one that trickles its
// head, holds neither memory nor a worker for long. Past a limit the stream reads as ended,
// which ends the request.
constexpr std::size_t kHeadBytes = 16 << 10;
constexpr auto kHeadTime = std::chrono::seconds(3);

// Large call bodies that requests may read and hold at once, over every connection: each
// call's body is bounded, but calls are read side by side and then wait for their turn, so
// thirty-two of them would otherwise hold gigabytes.
constexpr std::size_t kLargeBodyBytes = std::size_t(1) << 20;
constexpr std::size_t kLargeBodiesBytes = std::size_t(512) << 20;

class BodyBudget {
public:
    bool take(std::size_t bytes) {
        std::lock_guard lock(mu_);
        if (bytes > kLargeBodiesBytes - used_) return false;
        used_ += bytes;
        return true;
    }
    void give_back(std::size_t bytes) {
        std::lock_guard lock(mu_);
        used_ -= bytes;
    }

private:
    std::mutex mu_;
    std::size_t used_ = 0;
};

class GuardedStream final : public httplib::Stream {
public:
    GuardedStream(int sock, std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout,
                  BodyBudget& budget)
        : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout), budget_(budget) {}
    ~GuardedStream() override { release(); }
    GuardedStream(const GuardedStream&) = delete;
    GuardedStream& operator=(const GuardedStream&) = delete;

    // The current request may read and hold a body of `bytes` (a large one counts toward the
    // budget until the request has ended); false when the budget cannot take it now.
    bool reserve(std::size_t bytes) {
        if (bytes <= kLargeBodyBytes || bytes <= reserved_) return true;
        if (!budget_.take(bytes - reserved_)) return false;
        reserved_ = bytes;
        return true;
    }
    void release() {
        budget_.give_back(reserved_);
        reserved_ = 0;
    }

    void begin_request() {
        release();
        phase_ = Phase::head;
        framing_ = Framing::none;
        head_read_ = 0;
        head_deadline_ = std::chrono::steady_clock::now() + kHeadTime;
    }
    // How the head says its body ends: it has none, after a Content-Length, or after its last
    // chunk.
    enum class Framing { none, length, chunked };
    // `bytes` of body may be read. A body with an end (a length or chunks) that asks for more,
    // or stalls, was not read to its end: what follows it is no request, so the connection ends
    // with this request.
    void allow_body(std::size_t bytes, Framing framing) {
        phase_ = Phase::body;
        body_left_ = bytes;
        framing_ = framing;
        chunks_ = {};
    }
    // Whether the request's body, if any, was taken up to its end as its head framed it. The
    // library stops reading a body early for reasons of its own (a malformed chunk or
    // multipart, a DELETE it reads no body for, a refusal before the body); what it left
    // unread is no request either.
    bool body_read_whole() const {
        switch (framing_) {
            case Framing::none: return true;
            case Framing::length: return body_left_ == 0;
            case Framing::chunked: return chunks_.done();
        }
        return false;
    }
    void refuse() { phase_ = Phase::refused; }
    bool refused() const { return phase_ == Phase::refused; }
    // The request was answered from its head alone, before any check on its body (the library
    // refused its line or headers): its body, if any, was never read.
    bool answered_on_head() const { return phase_ == Phase::head; }
    // The connection ends after the current request's answer: refused, answered from its head
    // alone, or a body not read to its end.
    bool ends_here() const { return refused() || answered_on_head() || !body_read_whole(); }
    // Bytes of the peer already read from the socket (a pipelined request) but not yet taken.
    bool has_buffered() const { return buffered() > 0; }

    bool is_readable() const override { return buffered() > 0 || wait(POLLIN, read_deadline()); }
    bool is_writable() const override {
        return wait(POLLOUT, std::chrono::steady_clock::now() + write_timeout_);
    }

    ssize_t read(char* ptr, std::size_t size) override {
        std::size_t allowed = size;
        if (phase_ == Phase::refused) return 0;
        if (phase_ == Phase::head) {
            if (head_read_ >= kHeadBytes) {
                phase_ = Phase::refused;  // no request follows on this connection either
                return 0;
            }
            allowed = std::min(allowed, kHeadBytes - head_read_);
        } else {
            if (body_left_ == 0) {
                if (framing_ != Framing::none) phase_ = Phase::refused;
                return 0;
            }
            allowed = std::min(allowed, body_left_);
        }
        if (buffered() == 0) {
            if (!wait(POLLIN, read_deadline())) {
                if (phase_ == Phase::body) phase_ = Phase::refused;
                return -1;
            }
            ssize_t n = recv(sock_, buf_, sizeof buf_, 0);
            if (n <= 0) return n;
            off_ = 0;
            len_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(allowed, buffered());
        std::memcpy(ptr, buf_ + off_, n);
        off_ += n;
        if (phase_ == Phase::head) {
            head_read_ += n;
        } else {
            body_left_ -= n;
            if (framing_ == Framing::chunked) chunks_.take(std::string_view(ptr, n));
        }
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (!is_writable()) return -1;
        return send(sock_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    socket_t socket() const override { return sock_; }

private:
    enum class Phase { head, body, refused };
    std::size_t buffered() const { return len_ - off_; }
    std::chrono::steady_clock::time_point read_deadline() const {
        auto t = std::chrono::steady_clock::now() + read_timeout_;
        return phase_ == Phase::head ? std::min(t, head_deadline_) : t;
    }
    bool wait(short events, std::chrono::steady_clock::time_point deadline) const {
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{sock_, events, 0};
            int r = poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
            if (r < 0 && errno != EINTR) return false;
        }
    }

    // Follows the chunked framing of the bytes the library took, strictly (no leading blanks,
    // no "0x", CRLF line ends, no trailer fields): it is done only after the last chunk's
    // closing empty line. Anything it does not know marks the body broken, which ends the
    // connection; the library may have read more leniently, but then nothing after it is trusted.
    class ChunkFraming {
    public:
        bool done() const { return state_ == State::done; }
        void take(std::string_view bytes) {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                const char c = bytes[i];
                switch (state_) {
                    case State::size_first:
                    case State::size: {
                        const int digit = hex_digit(c);
                        if (digit >= 0 && size_ <= (std::numeric_limits<std::uint64_t>::max() >> 4)) {
                            size_ = size_ << 4 | static_cast<unsigned>(digit);
                            state_ = State::size;
                        } else if (state_ == State::size && c == ';') {
                            state_ = State::extension;
                        } else if (state_ == State::size && c == '\r') {
                            state_ = State::size_lf;
                        } else {
                            state_ = State::broken;
                        }
                        break;
                    }
                    case State::extension:
                        if (c == '\r') state_ = State::size_lf;
                        else if (c == '\n') state_ = State::broken;
                        break;
                    case State::size_lf:
                        if (c != '\n') state_ = State::broken;
                        else state_ = size_ == 0 ? State::last_cr : State::data;
                        break;
                    case State::data: {
                        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size_, bytes.size() - i));
                        size_ -= n;
                        i += n - 1;
                        if (size_ == 0) state_ = State::data_cr;
                        break;
                    }
                    case State::data_cr: state_ = c == '\r' ? State::data_lf : State::broken; break;
                    case State::data_lf: state_ = c == '\n' ? State::size_first : State::broken; break;
                    case State::last_cr: state_ = c == '\r' ? State::last_lf : State::broken; break;
                    case State::last_lf: state_ = c == '\n' ? State::done : State::broken; break;
                    case State::done:
                    case State::broken: state_ = State::broken; return;
                }
            }
        }

    private:
        enum class State { size_first, size, extension, size_lf, data, data_cr, data_lf, last_cr, last_lf, done, broken };
        static int hex_digit(char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        }
        State state_ = State::size_first;
        std::uint64_t size_ = 0;
    };

    int sock_;
    std::chrono::milliseconds read_timeout_, write_timeout_;
    Phase phase_ = Phase::head;
    std::size_t head_read_ = 0, body_left_ = 0;
    Framing framing_ = Framing::none;
    ChunkFraming chunks_;
    BodyBudget& budget_;
    std::size_t reserved_ = 0;
    std::chrono::steady_clock::time_point head_deadline_;
    char buf_[16 << 10];
    std::size_t off_ = 0, len_ = 0;
};

// The workers, each with a stack of a known size. The library's own pool starts its threads
// with the default size, which follows the stack limit the program was started under (2 MiB
// when that limit is "unlimited"), while the library matches a request's path and Range header
// with recursive regular expressions that take about 5 MiB of stack for the 8 KiB such a line
// may hold: one request without the token ended the process.
class WorkerPool final : public httplib::TaskQueue {
public:
    static constexpr std::size_t kStackBytes = std::size_t(16) << 20;

    explicit WorkerPool(std::size_t n) {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) == 0) {
            if (pthread_attr_setstacksize(&attr, kStackBytes) == 0) {
                for (std::size_t i = 0; i < n; ++i) {
                    pthread_t t;
                    if (pthread_create(&t, &attr, &WorkerPool::run, this) == 0) threads_.push_back(t);
                }
            }
            pthread_attr_destroy(&attr);
        }
        // Without threads of that size (no room for them), serving with the default ones still
        // beats not serving.
        while (threads_.size() < n) {
            pthread_t t;
            if (pthread_create(&t, nullptr, &WorkerPool::run, this) != 0) break;
            threads_.push_back(t);
        }
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

    // Runs the jobs already queued, then ends the workers.
    void shutdown() override {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (pthread_t t : threads_) pthread_join(t, nullptr);
        threads_.clear();
    }

private:
    static void* run(void* self) {
        auto& pool = *static_cast<WorkerPool*>(self);
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(pool.mu_);
                pool.cv_.wait(lock, [&] { return pool.stopping_ || !pool.jobs_.empty(); });
                if (pool.jobs_.empty()) return nullptr;
                job = std::move(pool.jobs_.front());
                pool.jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<pthread_t> threads_;
};

// The stream of the request this worker thread is answering (one connection per worker at a
// time), for the check before its body is read.
thread_local GuardedStream* t_stream = nullptr;

// The library's own connection loop, with its reading held by a GuardedStream: kept-alive
// requests one after another, and after a request refused before its body the connection
// ends (its body is never read as a next request).
class GuardedServer final : public httplib::Server {
    bool process_and_close_socket(socket_t sock) override {
        GuardedStream stream(sock, std::chrono::seconds(read_timeout_sec_), std::chrono::seconds(write_timeout_sec_),
                             budget_);
        t_stream = &stream;
        bool ok = false;
        for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
            if (!stream.has_buffered() && !idle_until_readable(sock)) break;
            stream.begin_request();
            bool closed = false;
            ok = process_request(stream, left == 1, closed, nullptr);
            stream.release();  // the request, and with it its body, has ended
            if (stream.ends_here()) stream.refuse();
            if (!ok || closed || stream.refused()) break;
        }
        t_stream = nullptr;
        shutdown(sock, SHUT_WR);
        if (stream.refused()) drain(sock);
        close(sock);
        return ok;
    }

    // A kept-alive connection waits for its next request this long, watching for the stop.
    bool idle_until_readable(int sock) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        while (svr_sock_ != INVALID_SOCKET && std::chrono::steady_clock::now() < until) {
            pollfd p{sock, POLLIN, 0};
            int r = poll(&p, 1, 50);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
        return false;
    }

    // What the peer already sent of a refused body is read away (a little, briefly), so that
    // closing does not reset the connection before the peer has read the refusal.
    static void drain(int sock) {
        char sink[16 << 10];
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        std::size_t total = 0;
        while (total < (std::size_t(1) << 20) && std::chrono::steady_clock::now() < until) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = recv(sock, sink, sizeof sink, 0);
            if (n <= 0) return;
            total += static_cast<std::size_t>(n);
        }
    }

    BodyBudget budget_;
};

}  // namespace

struct LoopbackServer::Impl {
    const config::AppContext& ctx;
    HostHooks hooks;
    HostControls controls;
    GuardedServer svr;
    EventHub events;
    std::string token = random_token();
    int port = 0;
    std::mutex call_mu;  // every call and hook runs alone, as on a window's main thread
    std::atomic<bool> exit_requested{false};
    // Byte arguments too large for one request body arrive first in parts, on several
    // connections at once (the server reads each body in small steps; parts read in parallel),
    // into one buffer per upload: the one copy the command is then handed.
    ByteUploads uploads;
    std::atomic<bool> stopping{false};
    std::thread stopper;

    Impl(const config::AppContext& c, HostHooks h) : ctx(c), hooks(std::move(h)) {
        controls.request_exit = [this] {
            exit_requested = true;
            // Stopped from another thread so that the current call is answered first.
            stop_async();
        };
        controls.emit = [this](std::string_view name, std::string_view payload) {
            events.publish(name, payload);
        };
        // The page itself uses at most about eight connections (six upload parts, a call, its
        // event stream); the rest is room for peers that connect and are refused or timed out.
        svr.new_task_queue = [] { return new WorkerPool(32); };
        // A body that stalls this long ends its request (heads have their own, shorter limit).
        svr.set_read_timeout(5);
        svr.set_payload_max_length(kMaxCallBodyBytes);
        // An idle kept-alive connection holds a worker until this runs out, and exit_app waits
        // for every worker: keep it short so that the process ends promptly.
        svr.set_keep_alive_timeout(1);
        // Small request/answer pairs on a kept-alive connection would otherwise wait for the
        // peer's delayed acknowledgement (tens of milliseconds per call).
        svr.set_tcp_nodelay(true);
        routes();
    }

    void stop_async() {
        bool expected = false;
        if (!stopping.compare_exchange_strong(expected, true)) return;
        stopper = std::thread([this] {
            events.close_all();
            svr.stop();
        });
    }

    bool header_token_ok(const httplib::Request& req) const {
        return req.has_header("X-Bridge-Token") && crypto::constant_time_equal(req.get_header_value("X-Bridge-Token"), token);
    }
    bool query_token_ok(const httplib::Request& req) const {
        return req.has_param("token") && crypto::constant_time_equal(req.get_param_value("token"), token);
    }
    static void bad_request(httplib::Response& res, const std::string& why) {
        res.status = 400;
        res.set_content(json_text(why), "application/json");
    }
    static void not_found(httplib::Response& res) {
        res.status = 404;
        res.set_content(json_text("not found"), "application/json");
    }
    static void refuse_token(httplib::Response& res) {
        res.status = 401;
        res.set_content(json_text("missing or invalid bridge token"), "application/json");
    }

    // Decides from a request's line and headers, before the library reads any of its body,
    // whether it may send one and how long: only bridge paths take a body, only with the token,
    // and only up to what the path can use. A refused request is answered at once and its
    // connection ends without its body being read.
    bool admit(const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") {
            // No body is read; one that was sent anyway must not be read as the next request.
            if (t_stream && (req.has_header("Transfer-Encoding") ||
                             (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0")))
                t_stream->refuse();
            else if (t_stream)
                t_stream->allow_body(0, GuardedStream::Framing::none);
            return true;
        }
        const std::string_view path = req.path;
        std::optional<std::size_t> bound;
        std::string too_long = "request body is too large";
        if (req.method == "POST" && path.starts_with("/__bridge/invoke/")) {
            bound = kMaxCallBodyBytes;
            too_long = "call body is larger than the " + std::to_string(kMaxCallBodyBytes >> 20) + " MiB a call may carry";
        } else if (req.method == "POST" && path.starts_with("/__bridge/bytes/")) {
            bound = kUploadPartBytes;
            too_long = "byte upload part is larger than " + std::to_string(kUploadPartBytes >> 20) + " MiB";
        } else if ((req.method == "DELETE" && path.starts_with("/__bridge/bytes/")) ||
                   (req.method == "POST" && path == "/__bridge/close-request")) {
            bound = 64 << 10;
        }
        auto refuse = [&](int status, const std::string& why) {
            res.status = status;
            res.set_content(json_text(why), "application/json");
            // The answer says that the connection ends with it (its body is never read).
            auto& headers = const_cast<httplib::Request&>(req).headers;
            headers.erase("Connection");
            headers.emplace("Connection", "close");
            if (t_stream) t_stream->refuse();
            return false;
        };
        if (!bound) return refuse(404, "not found");
        if (!header_token_ok(req)) return refuse(401, "missing or invalid bridge token");
        // The library would inflate a compressed body without any bound; the page never sends one.
        if (req.has_header("Content-Encoding") && !equal_ignoring_case(req.get_header_value("Content-Encoding"), "identity"))
            return refuse(415, "compressed request bodies are not accepted");
        std::size_t allowed = 0;
        auto framing = GuardedStream::Framing::length;
        if (req.has_header("Transfer-Encoding")) {
            // Only the coding the library reads as chunked (a body it would otherwise read by
            // another rule than the one counted here).
            if (!equal_ignoring_case(req.get_header_value("Transfer-Encoding"), "chunked"))
                return refuse(501, "unsupported Transfer-Encoding");
            allowed = *bound;  // counted as it comes: past the bound the body reads as ended, a 400
            framing = GuardedStream::Framing::chunked;
        } else if (req.has_header("Content-Length")) {
            auto length = parse_decimal(req.get_header_value("Content-Length"));
            if (!length) return refuse(400, "malformed Content-Length");
            if (*length > *bound) return refuse(400, too_long);
            allowed = *length;
        } else {
            framing = GuardedStream::Framing::none;  // no body: the library reads until the stream ends, here at once
        }
        if (t_stream && !t_stream->reserve(allowed))
            return refuse(503, "other large calls are being taken; try again when they have ended");
        if (t_stream) t_stream->allow_body(allowed, framing);
        return true;
    }

    void routes() {
        // The library compresses every compressible answer itself when the client accepts an
        // encoding, which meant a Brotli pass over the page's script (about a second) on every
        // load. The page's assets are already stored Brotli-compressed and are sent as they
        // are; nothing else is worth compressing on the loopback address. So the header is taken
        // away before routing and only remembered for the asset route.
        //
        // The library also cuts every answer to the ranges it parsed from a Range header, one
        // copy per range (thousands of ranges of the page's script made gigabytes): its ranges
        // are dropped here for every route, and only the routes that serve files answer one
        // range themselves.
        svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            auto& request = const_cast<httplib::Request&>(req);
            t_client_accepts_brotli =
                request.has_header("Accept-Encoding") && accepts_brotli(request.get_header_value("Accept-Encoding"));
            request.headers.erase("Accept-Encoding");
            request.ranges.clear();
            return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                   : httplib::Server::HandlerResponse::Handled;
        });
        // An answer after which the connection ends says so, whatever the library had chosen.
        svr.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            if (!t_stream || !t_stream->ends_here()) return;
            res.headers.erase("Keep-Alive");
            res.headers.erase("Connection");
            res.set_header("Connection", "close");
        });
        // A peer that waits for "100 Continue" before sending its body hears the same check first.
        svr.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
            return admit(req, res) ? 100 : res.status;
        });

        svr.Post(R"(/__bridge/invoke/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            if (!header_token_ok(req)) return refuse_token(res);
            auto decoded = decoded_path_after(req, "/__bridge/invoke/");
            if (!decoded) return not_found(res);
            const std::string& cmd = *decoded;
            // Byte arguments may come as raw bytes after the JSON text, or uploaded before in
            // parts; they are handed on as views of the request's body or of the upload, the one
            // copy of them on this side.
            SplitCall call{req.body, {}, {}};
            if (req.has_header(kBinaryHeader)) {
                auto split = split_binary_call(req.get_header_value(kBinaryHeader), req.body);
                if (!split) return bad_request(res, split.error());
                call = std::move(*split);
            }
            ByteUploads::Taken taken;
            std::vector<std::pair<std::string, std::string>> refs;
            if (req.has_header(kStagedHeader)) {
                auto parsed = parse_staged_header(req.get_header_value(kStagedHeader));
                if (!parsed) return bad_request(res, parsed.error());
                refs = std::move(*parsed);
                if (auto ok = uploads.take_named(refs, taken, call.byte_args); !ok) return bad_request(res, ok.error());
            }
            CallAnswer answer;
            {
                std::lock_guard lock(call_mu);
                answer = hooks.invoke(controls, cmd, call.args_json, call.byte_args);
            }
            // A command's rejection is an answer like any other (200), marked by a header, so a
            // browser does not log an expected refusal as a failed request. HTTP errors stay
            // for what failed: no token, a body that is no call.
            switch (answer.kind) {
                case CallAnswer::Kind::ok:
                    res.status = 200;
                    res.set_content(answer.body, "application/json");
                    break;
                case CallAnswer::Kind::error:
                    res.status = 200;
                    res.set_header(kOutcomeHeader, kOutcomeRejected);
                    res.set_content(json_text(answer.body), "application/json");
                    break;
                case CallAnswer::Kind::not_found:
                    res.status = 200;
                    res.set_header(kOutcomeHeader, kOutcomeRejected);
                    res.set_content(json_text(command_not_found_text(cmd)), "application/json");
                    break;
                case CallAnswer::Kind::bad_request:
                    res.status = 400;
                    res.set_content(json_text(answer.body), "application/json");
                    break;
            }
        });

        // One part of an upload: /__bridge/bytes/{upload id}/{offset}, header X-Bridge-Total.
        svr.Post(R"(/__bridge/bytes/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            if (!header_token_ok(req)) return refuse_token(res);
            auto where = parse_upload_path(req.matches[1].str());
            const auto total = parse_decimal(req.get_header_value(kTotalHeader));
            if (!where || !total) return bad_request(res, "byte upload part out of range");
            auto put = uploads.put(where->first, where->second, *total,
                                   std::vector<std::uint8_t>(req.body.begin(), req.body.end()));
            if (!put) return bad_request(res, put.error());
            res.status = 204;
        });

        // The page going away drops what it uploaded for a call it never made:
        // DELETE /__bridge/bytes/{upload id}. 204 whether or not the upload was there.
        svr.Delete(R"(/__bridge/bytes/([0-9A-Za-z_-]{1,64}))", [this](const httplib::Request& req, httplib::Response& res) {
            if (!header_token_ok(req)) return refuse_token(res);
            uploads.drop(req.matches[1].str());
            res.status = 204;
        });

        svr.Post("/__bridge/close-request", [this](const httplib::Request& req, httplib::Response& res) {
            if (!header_token_ok(req)) return refuse_token(res);
            {
                std::lock_guard lock(call_mu);
                if (hooks.close_requested) hooks.close_requested(controls);
            }
            res.status = 204;
        });

        svr.Get("/__bridge/events", [this](const httplib::Request& req, httplib::Response& res) {
            if (!query_token_ok(req)) return refuse_token(res);
            auto sub = events.subscribe();
            res.set_header("Cache-Control", "no-store");
            auto last_write = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
            auto opened = std::make_shared<bool>(false);
            res.set_chunked_content_provider(
                "text/event-stream",
                [this, sub, last_write, opened](std::size_t, httplib::DataSink& sink) {
                    if (!*opened) {
                        // The first bytes make the browser report the stream as open.
                        *opened = true;
                        std::string hello = ": open\n\n";
                        return sink.write(hello.data(), hello.size());
                    }
                    auto e = sub->next(500);
                    if (!e) {
                        if (sub->closed()) {
                            sink.done();
                            return false;
                        }
                        if (std::chrono::steady_clock::now() - *last_write < std::chrono::seconds(15)) return true;
                        *last_write = std::chrono::steady_clock::now();
                        std::string ping = ": ping\n\n";
                        return sink.write(ping.data(), ping.size());
                    }
                    // A line break inside the payload starts a further data line; the
                    // browser joins them again.
                    std::string frame = "event: " + e->name + "\n";
                    std::size_t start = 0;
                    while (true) {
                        std::size_t nl = e->payload.find('\n', start);
                        frame += "data: " + e->payload.substr(start, nl - start) + "\n";
                        if (nl == std::string::npos) break;
                        start = nl + 1;
                    }
                    frame += "\n";
                    *last_write = std::chrono::steady_clock::now();
                    return sink.write(frame.data(), frame.size());
                },
                [this, sub](bool) { events.unsubscribe(sub); });
        });

        svr.Get(R"(/__asset/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            if (!query_token_ok(req)) return refuse_token(res);
            auto decoded = decoded_path_after(req, "/__asset");
            if (!decoded) {
                res.status = 403;
                return;
            }
            std::optional<std::string> range;
            if (req.has_header("Range")) range = req.get_header_value("Range");
            // The range is answered here, the same way as on the desktop host.
            Resource r = serve_app_file(std::filesystem::path(*decoded),
                                        range ? std::optional<std::string_view>(*range) : std::nullopt);
            put(res, r);
        });

        svr.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            Resource r = serve_embedded(ctx, req.path, t_client_accepts_brotli);
            if (req.has_header("Range")) cut_to_range(r, req.get_header_value("Range"));
            put(res, r);
        });
    }
};

LoopbackServer::LoopbackServer(const config::AppContext& ctx, HostHooks hooks)
    : impl_(std::make_unique<Impl>(ctx, std::move(hooks))) {}

LoopbackServer::~LoopbackServer() {
    stop();
    if (impl_->stopper.joinable()) impl_->stopper.join();
}

std::expected<int, std::string> LoopbackServer::bind(int port) {
    if (impl_->token.empty()) return std::unexpected(std::string("the system's random generator failed"));
    int bound = port == 0 ? impl_->svr.bind_to_any_port("127.0.0.1")
                          : (impl_->svr.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port));
    impl_->port = bound;
    return bound;
}

void LoopbackServer::serve() { impl_->svr.listen_after_bind(); }

void LoopbackServer::stop() { impl_->stop_async(); }

const std::string& LoopbackServer::token() const { return impl_->token; }
int LoopbackServer::port() const { return impl_->port; }
bool LoopbackServer::exit_requested() const { return impl_->exit_requested; }
const HostControls& LoopbackServer::controls() const { return impl_->controls; }

int run_loopback(const config::AppContext& ctx, const HostHooks& hooks, std::optional<int> port) {
    std::signal(SIGPIPE, SIG_IGN);
    LoopbackServer server(ctx, hooks);
    auto bound = server.bind(port.value_or(0));
    if (!bound) {
        std::cerr << "Failed to setup app: " << bound.error() << std::endl;
        return 101;
    }
    if (hooks.setup) {
        auto ok = hooks.setup(server.controls());
        if (!ok) {
            std::cerr << setup_failure_line(ok.error()) << std::endl;
            return 101;
        }
    }
    std::cout << "serving http://127.0.0.1:" << *bound << "/?token=" << server.token() << std::endl;
    server.serve();
    return 0;
}

}  // namespace tavrin::platform
