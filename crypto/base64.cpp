#include "crypto/base64.h"

#include <array>

namespace tavrin::crypto {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    t.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
}

constexpr auto kTable = make_table();

std::string symbol_fault(std::string_view what, unsigned char byte, std::size_t offset) {
    return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) +
           ".";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
    // Everything before the first "=" must be alphabet; everything from it on must be "=".
    std::size_t data_len = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            data_len = i;
            break;
        }
        if (kTable[c] == kInvalid) return std::unexpected(symbol_fault("Invalid symbol", c, i));
    }
    for (std::size_t i = data_len; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '=') {
            if (kTable[c] == kInvalid) return std::unexpected(symbol_fault("Invalid symbol", c, i));
            return std::unexpected(std::string("Invalid padding"));
        }
    }
    const std::size_t pads = text.size() - data_len;
    if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid input length."));
    // With the total a multiple of four, one or two pads are the only forms that carry data.
    if (pads > 2) return std::unexpected(std::string("Invalid padding"));

    // The bits of the last symbol that fall beyond the last whole byte must be zero, or two
    // different texts would decode to the same bytes.
    if (pads > 0) {
        const std::size_t last = data_len - 1;
        const auto c = static_cast<unsigned char>(text[last]);
        const std::uint8_t unused_mask = pads == 1 ? 0x03 : 0x0F;
        if (kTable[c] & unused_mask)
            return std::unexpected(symbol_fault("Invalid last symbol", c, last));
    }

    std::vector<std::uint8_t> out;
    out.reserve(data_len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        acc = (acc << 6) | kTable[static_cast<unsigned char>(text[i])];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

std::string encode_base64(std::string_view bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

void append_base64(std::string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    // Written straight into the new room: a payload of many megabytes is not zeroed first. The
    // length is the one written (libstdc++ 12 may hand the operation its new capacity as `n`).
    out.resize_and_overwrite(start + (bytes.size() + 2) / 3 * 4, [&](char* buf, std::size_t) {
        char* p = buf + start;
        std::size_t i = 0;
        auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
        for (; i + 3 <= bytes.size(); i += 3) {
            const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
            *p++ = kAlphabet[v >> 18];
            *p++ = kAlphabet[(v >> 12) & 63];
            *p++ = kAlphabet[(v >> 6) & 63];
            *p++ = kAlphabet[v & 63];
        }
        const std::size_t rest = bytes.size() - i;
        if (rest > 0) {
            const std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
            *p++ = kAlphabet[v >> 18];
            *p++ = kAlphabet[(v >> 12) & 63];
            *p++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
            *p++ = '=';
        }
        return static_cast<std::size_t>(p - buf);
    });
}

}  // namespace tavrin::crypto
