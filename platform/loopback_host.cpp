#include "platform/loopback_host.h"

#include <httplib.h>

#include <atomic>
#include <cstring>
#include <map>
#include <vector>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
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

}  // namespace

struct LoopbackServer::Impl {
    const config::AppContext& ctx;
    HostHooks hooks;
    HostControls controls;
    httplib::Server svr;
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
        svr.new_task_queue = [] { return new httplib::ThreadPool(16); };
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
    static void refuse_token(httplib::Response& res) {
        res.status = 401;
        res.set_content(json_text("missing or invalid bridge token"), "application/json");
    }

    void routes() {
        // The library compresses every compressible answer itself when the client accepts an
        // encoding, which meant a Brotli pass over the page's script (about a second) on every
        // load. The page's assets are already stored Brotli-compressed and are sent as they
        // are; nothing else is worth compressing on the loopback address. So the header is taken
        // away before routing and only remembered for the asset route.
        svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
            auto& request = const_cast<httplib::Request&>(req);
            t_client_accepts_brotli =
                request.has_header("Accept-Encoding") && accepts_brotli(request.get_header_value("Accept-Encoding"));
            request.headers.erase("Accept-Encoding");
            return httplib::Server::HandlerResponse::Unhandled;
        });

        svr.Post(R"(/__bridge/invoke/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            if (!header_token_ok(req)) return refuse_token(res);
            constexpr std::string_view prefix = "/__bridge/invoke/";
            auto decoded = percent_decode(path_of_target(req.target).substr(prefix.size()));
            std::string cmd = decoded ? *decoded : req.matches[1].str();
            // Byte arguments may come as raw bytes after the JSON text, or uploaded before in
            // parts; they are handed on as views of the request's body or of the upload, the one
            // copy of them on this side.
            SplitCall call{req.body, {}, {}};
            if (req.has_header(kBinaryHeader)) {
                auto split = split_binary_call(req.get_header_value(kBinaryHeader), req.body);
                if (!split) return bad_request(res, split.error());
                call = std::move(*split);
            }
            std::vector<std::vector<std::uint8_t>> taken;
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
                                   std::span(reinterpret_cast<const std::uint8_t*>(req.body.data()), req.body.size()));
            if (!put) return bad_request(res, put.error());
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
            constexpr std::string_view prefix = "/__asset";
            auto decoded = percent_decode(path_of_target(req.target).substr(prefix.size()));
            if (!decoded) {
                res.status = 403;
                return;
            }
            std::optional<std::string> range;
            if (req.has_header("Range")) range = req.get_header_value("Range");
            // The range is answered here, the same way as on the desktop host; the library
            // would otherwise cut the already cut body again. (Its request object is not
            // const itself, only the view handed to us.)
            const_cast<httplib::Request&>(req).ranges.clear();
            Resource r = serve_app_file(std::filesystem::path(*decoded),
                                        range ? std::optional<std::string_view>(*range) : std::nullopt);
            put(res, r);
        });

        svr.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            put(res, serve_embedded(ctx, req.path, t_client_accepts_brotli));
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
