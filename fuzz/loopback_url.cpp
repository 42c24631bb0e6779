// The loopback host's own readers of request text: percent-decoding of asset paths, the
// Accept-Encoding and Range headers. A decoded path never holds a NUL; a satisfiable range
// lies inside the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/require.h"
#include "platform/bridge_core.h"

using tavrin::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrin::platform;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)accepts_brotli(text);
    if (auto decoded = percent_decode(text)) {
        require(decoded->find('\0') == std::string::npos);
        require(decoded->size() <= text.size());
    }

    // The first eight bytes are the file size, the rest the header.
    std::uint64_t file_size = 0;
    if (size >= sizeof file_size) {
        std::memcpy(&file_size, data, sizeof file_size);
        text.remove_prefix(sizeof file_size);
    }
    if (auto r = parse_range(text, file_size)) {
        if (r->first <= r->last) require(r->last < file_size);
    }
    return 0;
}
