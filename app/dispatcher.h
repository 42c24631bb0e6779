// The named-command dispatcher: exact name match, per-key argument decoding in the
// command's parameter order, then the body. Platform-free: the hosts hand it a name and the
// argument object as JSON text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/command.h"
#include "platform/host.h"

namespace tavrin::app {

// A byte-array argument. Decoded from an array of numbers it owns its bytes; handed over
// beside the JSON arguments (the hosts' binary road) it is a view of the host's one copy,
// valid for the call, so a large package is never held twice.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::vector<std::uint8_t> owned) : owned_(std::move(owned)), is_view_(false) {}
    static Bytes view_of(std::span<const std::uint8_t> bytes) {
        Bytes b;
        b.view_ = bytes;
        b.is_view_ = true;
        return b;
    }
    std::span<const std::uint8_t> span() const {
        return is_view_ ? view_ : std::span<const std::uint8_t>(owned_);
    }
    operator std::span<const std::uint8_t>() const { return span(); }
    const std::uint8_t* data() const { return span().data(); }
    std::size_t size() const { return span().size(); }
    auto begin() const { return span().begin(); }
    auto end() const { return span().end(); }
    bool is_view() const { return is_view_; }

private:
    std::vector<std::uint8_t> owned_;
    std::span<const std::uint8_t> view_;
    bool is_view_ = false;
};

// A byte argument that travelled beside the JSON text, as the host hands it over.
using BinaryArg = platform::ByteArgument;

// The argument object of one call, scanned once; values are decoded per key on demand.
class ArgObject {
public:
    // Never fails: arguments that are not a JSON object behave as an object without keys.
    // A key handed over as bytes stands beside the JSON members and wins over a JSON member of
    // the same name.
    explicit ArgObject(std::string_view args_json, std::span<const BinaryArg> binary = {});
    // Raw JSON text of the member's value (the last one when a key repeats), if present and
    // not handed over as bytes.
    std::optional<std::string_view> raw(std::string_view key) const;
    // The bytes of a key handed over as bytes.
    std::optional<std::span<const std::uint8_t>> binary(std::string_view key) const;

private:
    std::map<std::string, std::string_view, std::less<>> members_;
    std::span<const BinaryArg> binary_;
};

// Checks that `text` is one well-formed JSON document without building it (fast enough for
// a 50 MB byte array); the reader's error text when it is not.
std::optional<std::string> json_syntax_error(std::string_view text);

// Decoders: the reason text of the rejection on failure (without the outer
// "invalid args ..." text). Supported parameter types:
//   std::string, std::int64_t, bool, std::optional<std::string>, std::optional<std::int64_t>,
//   std::optional<std::vector<std::string>>, Bytes.
template <class T>
std::expected<T, std::string> decode_arg(const ArgObject& args, std::string_view command,
                                         std::string_view key);

enum class DispatchStatus { ok, error, not_found };
struct DispatchOutcome {
    DispatchStatus status;
    std::string body;  // ok: the JSON text of the value; error: the error text; not_found: empty
};

class Dispatcher {
public:
    // Registers a command; the body takes the handle first, then the decoded arguments in the
    // order of `keys`.
    template <class... T>
    void add(std::string name, std::array<std::string_view, sizeof...(T)> keys,
             CommandResult (*body)(const AppHandle&, T...)) {
        entries_[std::move(name)] = [keys, body](const AppHandle& app, std::string_view cmd,
                                                 const ArgObject& args) -> CommandResult {
            return call<T...>(cmd, args, keys, std::index_sequence_for<T...>{},
                              [&](auto&&... v) { return body(app, std::forward<decltype(v)>(v)...); });
        };
    }

    // The same for a body that needs only the application-data directory: it is resolved
    // after the arguments have been decoded, and a failure ("unknown path") is the answer.
    template <class... T>
    void add(std::string name, std::array<std::string_view, sizeof...(T)> keys,
             CommandResult (*body)(const std::filesystem::path&, T...)) {
        entries_[std::move(name)] = [keys, body](const AppHandle& app, std::string_view cmd,
                                                 const ArgObject& args) -> CommandResult {
            return call<T...>(cmd, args, keys, std::index_sequence_for<T...>{},
                              [&](auto&&... v) -> CommandResult {
                                  auto dir = resolve_app_data_dir(app);
                                  if (!dir) return fail(dir.error());
                                  return body(*dir, std::forward<decltype(v)>(v)...);
                              });
        };
    }

    bool contains(std::string_view name) const { return entries_.contains(std::string(name)); }
    std::vector<std::string> names() const;

    // One call. Never throws: an exception escaping a body is answered as an error text.
    // `binary`: the byte arguments handed over beside the JSON text (none on the number road).
    DispatchOutcome dispatch(const AppHandle& app, std::string_view name, std::string_view args_json,
                             std::span<const BinaryArg> binary = {}) const;

private:
    using Entry = std::function<CommandResult(const AppHandle&, std::string_view, const ArgObject&)>;

    template <class... T, std::size_t... I, class Invoke>
    static CommandResult call(std::string_view cmd, const ArgObject& args,
                              const std::array<std::string_view, sizeof...(T)>& keys,
                              std::index_sequence<I...>, Invoke&& invoke) {
        (void)cmd, (void)args, (void)keys;  // unused by commands that take no argument
        std::tuple<std::optional<std::decay_t<T>>...> decoded;
        std::string error;
        // Decode in parameter order; stop at the first key that fails.
        bool ok = true;
        ((ok = ok && decode_one<std::decay_t<T>>(args, cmd, keys[I], std::get<I>(decoded), error)), ...);
        if (!ok) return std::unexpected(std::move(error));
        return invoke(std::move(*std::get<I>(decoded))...);
    }

    template <class T>
    static bool decode_one(const ArgObject& args, std::string_view cmd, std::string_view key,
                           std::optional<T>& slot, std::string& error) {
        auto r = decode_arg<T>(args, cmd, key);
        if (!r) {
            error = "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) +
                    "`: " + r.error();
            return false;
        }
        slot.emplace(std::move(*r));
        return true;
    }

    std::map<std::string, Entry, std::less<>> entries_;
};

// The command index of the program: every registered command.
const Dispatcher& command_index();

}  // namespace tavrin::app
