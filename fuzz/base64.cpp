// Strict Base64: a text is accepted only in its one canonical form, so encoding what it
// decodes to must give the same text back; anything encoded must decode to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/require.h"
#include "crypto/base64.h"

using tavrin::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace tavrin::crypto;

    if (auto bytes = decode_base64(text)) {
        require(encode_base64(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())) ==
                text);
    } else {
        require(!bytes.error().empty());
    }
    auto back = decode_base64(encode_base64(text));
    require(back.has_value());
    require(std::string(back->begin(), back->end()) == text);
    return 0;
}
