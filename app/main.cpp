// tavrin-cbt-client: the window (default) or, with --serve [--port N], the loopback host.
#include <charconv>
#include <cstdlib>
#include <exception>
#include <expected>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "config/app_config.h"
#include "platform/app_dir.h"
#include "platform/host.h"
#include "platform/loopback_host.h"
#if defined(TAVRIN_HAVE_DESKTOP)
#include "platform/desktop_host.h"
#endif

namespace {

using tavrin::platform::CallAnswer;
using tavrin::platform::HostControls;

struct Options {
    bool serve = false;
    std::optional<int> port;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--serve") {
            o.serve = true;
        } else if (a == "--port" && i + 1 < argc) {
            std::string_view v = argv[++i];
            int port = -1;
            auto r = std::from_chars(v.data(), v.data() + v.size(), port);
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || port < 0 || port > 65535) return std::nullopt;
            o.port = port;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// The application handle of a command, built from what the running host offers.
tavrin::app::AppHandle handle_for(const HostControls& host) {
    tavrin::app::AppHandle app;
    app.resolve_dir = [] { return tavrin::platform::roaming_app_data_dir(); };
    app.request_exit = host.request_exit;
    app.emit = host.emit;
    return app;
}

// `notice`: how the host shows people why it does not start (the window's dialog); empty for
// the loopback host, which has only standard error.
tavrin::platform::HostHooks program_hooks(tavrin::app::StartRefusalNotice notice = {}) {
    tavrin::platform::HostHooks hooks;
    // The hooks run inside GTK callbacks and the HTTP server's handlers: an exception that
    // left them would end the process (or answer a bare 500) instead of a text the caller sees.
    hooks.setup = [notice = std::move(notice)](const HostControls& host) -> std::expected<void, std::string> {
        try {
            return tavrin::app::setup_hook(handle_for(host), notice);
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        } catch (...) {
            return std::unexpected(std::string("unexpected failure"));
        }
    };
    hooks.invoke = [](const HostControls& host, std::string_view cmd, std::string_view args,
                      std::span<const tavrin::platform::ByteArgument> byte_args) -> CallAnswer {
        try {
            if (auto bad = tavrin::app::json_syntax_error(args))
                return {CallAnswer::Kind::bad_request, "request body is not JSON: " + *bad};
            auto out = tavrin::app::command_index().dispatch(handle_for(host), cmd, args, byte_args);
            switch (out.status) {
                case tavrin::app::DispatchStatus::ok: return {CallAnswer::Kind::ok, std::move(out.body)};
                case tavrin::app::DispatchStatus::error: return {CallAnswer::Kind::error, std::move(out.body)};
                case tavrin::app::DispatchStatus::not_found: break;
            }
            return {CallAnswer::Kind::not_found, {}};
        } catch (const std::exception& e) {
            return {CallAnswer::Kind::error, "command " + std::string(cmd) + " failed unexpectedly: " + e.what()};
        } catch (...) {
            return {CallAnswer::Kind::error, "command " + std::string(cmd) + " failed unexpectedly"};
        }
    };
    hooks.close_requested = [](const HostControls& host) { tavrin::app::close_requested_hook(handle_for(host)); };
    return hooks;
}

int run(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: tavrin-cbt-client [--serve [--port N]]" << std::endl;
        return 2;
    }
    auto ctx = tavrin::app::build_context_on_own_thread(tavrin::config::embedded_assets());
    if (!ctx) {
        std::cerr << ctx.error() << std::endl;
        return tavrin::app::kStartupFailureExitCode;
    }
    // The command index is built before the first call rather than during one.
    (void)tavrin::app::command_index();
    if (options->serve) return tavrin::platform::run_loopback(*ctx, program_hooks(), options->port);
#if defined(TAVRIN_HAVE_DESKTOP)
    return tavrin::platform::run_desktop(*ctx, program_hooks(&tavrin::platform::show_start_refusal));
#else
    std::cerr << "Failed to setup app: this build has no window; use --serve" << std::endl;
    return tavrin::app::kStartupFailureExitCode;
#endif
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
