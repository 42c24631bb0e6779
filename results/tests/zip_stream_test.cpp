#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "results/zip_stream.h"

namespace tavrin::results {
namespace {

constexpr std::size_t kPart = ZipStream::kPartSize;

std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

struct OneEntry {
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t size = 0;
    std::string deflated;
};

// The first entry of an archive as its local header describes it.
OneEntry first_entry(const std::string& zip) {
    OneEntry e;
    e.crc = le32(zip, 14);
    e.compressed = le32(zip, 18);
    e.size = le32(zip, 22);
    const std::size_t data_at = 30 + le16(zip, 26) + le16(zip, 28);
    e.deflated = zip.substr(data_at, e.compressed);
    return e;
}

// Inflates a raw Deflate stream; empty when it is not one whole stream.
std::string inflate_raw(const std::string& deflated, std::size_t expected) {
    z_stream s{};
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return {};
    std::string out(expected + 1, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    s.avail_in = static_cast<uInt>(deflated.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int ret = inflate(&s, Z_FINISH);
    const bool whole = ret == Z_STREAM_END && s.avail_in == 0;
    out.resize(out.size() - s.avail_out);
    inflateEnd(&s);
    return whole ? out : std::string();
}

// Text like an export's: words drawn from a small vocabulary, so that Deflate finds matches
// everywhere, and across every cut between parts.
std::string wordy_text(std::size_t size, unsigned seed) {
    static const char* words[] = {"answer", "question", "erosion", "river", "candidate", "marks", "true",
                                  "false", "essay", "pending", "9ZQx", "Tavrin", "{\"id\":", "},\n"};
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < size) {
        text += words[rng() % std::size(words)];
        text += static_cast<char>('a' + rng() % 26);
        text += ' ';
    }
    text.resize(size);
    return text;
}

std::string archive_of(const std::string& text, unsigned workers, std::size_t piece) {
    ZipStream zip(workers);
    EXPECT_TRUE(zip.begin_entry("data.json"));
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t n = std::min(piece, rest.size());
        EXPECT_TRUE(zip.add(rest.substr(0, n)));
        rest.remove_prefix(n);
    }
    EXPECT_TRUE(zip.end_entry());
    EXPECT_TRUE(zip.begin_entry("checksum.sha256"));
    EXPECT_TRUE(zip.add("0123456789abcdef"));
    EXPECT_TRUE(zip.end_entry());
    auto bytes = zip.finish();
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes.value_or("");
}

std::string plain_deflate(const std::string& text) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&s, text.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - s.avail_out);
    deflateEnd(&s);
    return out;
}

std::uint32_t crc_of(const std::string& text) {
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

// The bytes depend on the text alone: not on how many workers deflate it, nor on the pieces
// it is handed over in; and the parts joined are one stream that inflates to the text.
TEST(ZipStream, PartsJoinIntoOneStreamWhateverTheWorkersAndPieces) {
    for (std::size_t size : {std::size_t{0}, kPart, kPart + 1, 3 * kPart + 12345}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string text = wordy_text(size, static_cast<unsigned>(size));
        const std::string reference = archive_of(text, 0, text.size() + 1);
        struct Way {
            unsigned workers;
            std::size_t piece;
        };
        for (Way way : {Way{1, text.size() + 1}, Way{3, 7919}, Way{3, kPart}, Way{2, kPart - 1}, Way{0, 1000}}) {
            SCOPED_TRACE("workers " + std::to_string(way.workers) + ", pieces of " + std::to_string(way.piece));
            EXPECT_TRUE(archive_of(text, way.workers, way.piece) == reference);
        }
        const OneEntry e = first_entry(reference);
        EXPECT_EQ(e.size, text.size());
        EXPECT_EQ(e.crc, crc_of(text));
        EXPECT_TRUE(inflate_raw(e.deflated, text.size()) == text);
        // An entry of one part is exactly the stream a plain deflate of it makes.
        if (size <= kPart) {
            EXPECT_TRUE(e.deflated == plain_deflate(text));
        }
    }
}

// Each part is primed with the text before it: a block repeated across every cut still
// compresses to a reference, as it does in one stream, instead of being stored again in
// every part.
TEST(ZipStream, MatchesReachBackAcrossParts) {
    std::mt19937 rng(11);
    std::string block;
    for (int i = 0; i < 20000; ++i) block.push_back(static_cast<char>(rng()));
    std::string text;
    while (text.size() < 4 * kPart) text += block;
    const std::string zip = archive_of(text, 3, 65536);
    const OneEntry e = first_entry(zip);
    EXPECT_TRUE(inflate_raw(e.deflated, text.size()) == text);
    const std::size_t one_stream = plain_deflate(text).size();
    const std::size_t parts = (text.size() + kPart - 1) / kPart;
    EXPECT_LE(e.deflated.size(), one_stream + parts * 64) << "one stream: " << one_stream;
}

}  // namespace
}  // namespace tavrin::results
