// The loopback host: the page and its calls over HTTP on 127.0.0.1, guarded by a per-run
// random token, for browsers and end-to-end tests. No window.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "platform/host.h"

namespace tavrin::platform {

class LoopbackServer {
public:
    LoopbackServer(const config::AppContext& ctx, HostHooks hooks);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Binds 127.0.0.1 (port 0: a free one). The bound port, or the reason it failed.
    std::expected<int, std::string> bind(int port);
    // Serves until stop() or exit_app; returns once every connection has ended.
    void serve();
    // Safe from any thread, also from a handler.
    void stop();

    const std::string& token() const;
    int port() const;
    bool exit_requested() const;
    const HostControls& controls() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// `--serve [--port N]`: binds, runs the set-up hook, prints the serving line on standard
// output and serves. Returns the process exit code (0 after exit_app, 101 when start-up fails).
int run_loopback(const config::AppContext& ctx, const HostHooks& hooks, std::optional<int> port);

}  // namespace tavrin::platform
