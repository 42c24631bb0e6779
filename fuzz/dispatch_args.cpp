// Differential target for the dispatcher's own JSON scanner, which splits the argument object
// without building it (that keeps large byte arrays fast). Whatever it accepts or refuses, the
// records reader must agree, and every member it hands out must be the value the reader sees.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/require.h"
#include "app/dispatcher.h"
#include "records/json.h"

using tavrin::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace tavrin;

    auto parsed = json::parse(text);
    const auto syntax = app::json_syntax_error(text);
    require(syntax.has_value() == !parsed.has_value());
    if (syntax) require(!syntax->empty());

    const app::ArgObject args(text);
    if (parsed && parsed->is_object()) {
        for (const auto& [key, value] : parsed->as_object()) {
            auto raw = args.raw(key);
            require(raw.has_value());
            auto member = json::parse(*raw);
            require(member.has_value());
            require(*member == value);
        }
    }
    return 0;
}
