// What a host (the desktop window or the loopback server) needs from the program, and what it
// offers back. The hosts know the dispatcher only through `invoke`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::platform {

struct CallAnswer {
    enum class Kind { ok, error, not_found, bad_request };
    Kind kind = Kind::ok;
    // ok: JSON text of the value; error: the error text; not_found: empty; bad_request: why
    // the arguments are not JSON at all
    std::string body;
};

// A byte argument that the page handed over beside the JSON text (the binary road): the key it
// stands for in the argument object, and the host's one copy of the bytes, valid for the call.
struct ByteArgument {
    std::string_view key;
    std::span<const std::uint8_t> bytes;
};

// Offered by the running host to the program's hooks and commands.
struct HostControls {
    // Ends the event loop with exit code 0 once the current call has been answered.
    std::function<void()> request_exit;
    // Sends an event to every listener of the page; dropped when nobody can receive it.
    std::function<void(std::string_view name, std::string_view payload_json)> emit;
};

struct HostHooks {
    // Runs once before any call is served; its error text ends the process with code 101.
    std::function<std::expected<void, std::string>(const HostControls&)> setup;
    // One call of the page; the host hands calls over one at a time.
    std::function<CallAnswer(const HostControls&, std::string_view cmd, std::string_view args_json,
                             std::span<const ByteArgument> byte_args)>
        invoke;
    // The window's close button (or its stand-in).
    std::function<void(const HostControls&)> close_requested;
};

}  // namespace tavrin::platform
