#include "results/zip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace tavrin::results {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint16_t kVersionNeeded = 20;     // 2.0: Deflate
constexpr std::uint16_t kVersionMadeBy = 0x033f; // UNIX, 6.3
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kDosTime = 0;            // 00:00:00
constexpr std::uint16_t kDosDate = 0x21;         // 1980-01-01: (0 << 9) | (1 << 5) | 1
constexpr std::uint32_t kExternalAttributes = 0100666u << 16;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kOutputStep = std::size_t{1} << 16;

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void set32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::unexpected<std::string> too_large() {
    return std::unexpected(std::string("the archive is too large for a ZIP file without ZIP64"));
}

}  // namespace

struct ZipStream::Deflater {
    z_stream s{};
    bool ready = false;
    Deflater() { ready = deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater() {
        if (ready) deflateEnd(&s);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

ZipStream::ZipStream() : z_(std::make_unique<Deflater>()) {}

ZipStream::~ZipStream() = default;

std::expected<void, std::string> ZipStream::begin_entry(std::string_view name) {
    if (!z_->ready) return std::unexpected(std::string("the compressor could not be set up"));
    if (in_entry_) return std::unexpected(std::string("an entry is still open"));
    if (entries_.size() >= 0xffff || name.size() > 0xffff) return too_large();
    if (deflateReset(&z_->s) != Z_OK) return std::unexpected(std::string("the compressor could not be reset"));
    Entry e;
    e.name = std::string(name);
    e.offset = out_.size();
    if (e.offset > kMax32) return too_large();
    // The CRC and both sizes are filled in when the entry ends.
    put32(out_, kLocalHeader);
    put16(out_, kVersionNeeded);
    put16(out_, 0);
    put16(out_, kMethodDeflate);
    put16(out_, kDosTime);
    put16(out_, kDosDate);
    put32(out_, 0);
    put32(out_, 0);
    put32(out_, 0);
    put16(out_, static_cast<std::uint16_t>(name.size()));
    put16(out_, 0);
    out_.append(name);
    e.crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
    entries_.push_back(std::move(e));
    in_entry_ = true;
    return {};
}

std::expected<void, std::string> ZipStream::deflate_into_output(int flush) {
    while (true) {
        const std::size_t used = out_.size();
        // Grown without being zeroed first: deflate writes every byte it reports. (libstdc++ 12
        // may pass its new capacity as the size, so the size wanted is answered, not `n`.)
        out_.resize_and_overwrite(used + kOutputStep, [&](char*, std::size_t) { return used + kOutputStep; });
        z_->s.next_out = reinterpret_cast<Bytef*>(out_.data() + used);
        z_->s.avail_out = static_cast<uInt>(kOutputStep);
        const int ret = deflate(&z_->s, flush);
        out_.resize(used + kOutputStep - z_->s.avail_out);
        if (ret == Z_STREAM_ERROR) return std::unexpected(std::string("the compressor failed"));
        if (flush == Z_FINISH) {
            if (ret == Z_STREAM_END) return {};
        } else if (z_->s.avail_in == 0 && z_->s.avail_out != 0) {
            return {};
        }
    }
}

void ZipStream::tally(std::string_view bytes) {
    if (!in_entry_) return;
    Entry& e = entries_.back();
    e.crc = static_cast<std::uint32_t>(crc32_z(e.crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    e.size += bytes.size();
}

std::expected<void, std::string> ZipStream::compress(std::string_view bytes) {
    if (!in_entry_) return std::unexpected(std::string("no entry is open"));
    // zlib counts input in 32 bits; larger pieces go in parts.
    while (!bytes.empty()) {
        const std::size_t part = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
        z_->s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z_->s.avail_in = static_cast<uInt>(part);
        if (auto r = deflate_into_output(Z_NO_FLUSH); !r) return r;
        bytes.remove_prefix(part);
    }
    return {};
}

std::expected<void, std::string> ZipStream::end_entry() {
    if (!in_entry_) return std::unexpected(std::string("no entry is open"));
    Entry& e = entries_.back();
    z_->s.next_in = nullptr;
    z_->s.avail_in = 0;
    if (auto r = deflate_into_output(Z_FINISH); !r) return r;
    in_entry_ = false;
    const std::size_t data_at = static_cast<std::size_t>(e.offset) + kLocalHeaderSize + e.name.size();
    e.compressed = out_.size() - data_at;
    if (e.size > kMax32 || e.compressed > kMax32) return too_large();
    set32(out_, static_cast<std::size_t>(e.offset) + 14, e.crc);
    set32(out_, static_cast<std::size_t>(e.offset) + 18, static_cast<std::uint32_t>(e.compressed));
    set32(out_, static_cast<std::size_t>(e.offset) + 22, static_cast<std::uint32_t>(e.size));
    return {};
}

std::expected<std::string, std::string> ZipStream::finish() {
    if (in_entry_) return std::unexpected(std::string("an entry is still open"));
    const std::uint64_t directory_at = out_.size();
    for (const Entry& e : entries_) {
        put32(out_, kCentralHeader);
        put16(out_, kVersionMadeBy);
        put16(out_, kVersionNeeded);
        put16(out_, 0);
        put16(out_, kMethodDeflate);
        put16(out_, kDosTime);
        put16(out_, kDosDate);
        put32(out_, e.crc);
        put32(out_, static_cast<std::uint32_t>(e.compressed));
        put32(out_, static_cast<std::uint32_t>(e.size));
        put16(out_, static_cast<std::uint16_t>(e.name.size()));
        put16(out_, 0);  // extra field
        put16(out_, 0);  // comment
        put16(out_, 0);  // disk
        put16(out_, 0);  // internal attributes
        put32(out_, kExternalAttributes);
        put32(out_, static_cast<std::uint32_t>(e.offset));
        out_.append(e.name);
    }
    const std::uint64_t directory_size = out_.size() - directory_at;
    if (directory_at > kMax32 || directory_size > kMax32) return too_large();
    put32(out_, kEndRecord);
    put16(out_, 0);
    put16(out_, 0);
    put16(out_, static_cast<std::uint16_t>(entries_.size()));
    put16(out_, static_cast<std::uint16_t>(entries_.size()));
    put32(out_, static_cast<std::uint32_t>(directory_size));
    put32(out_, static_cast<std::uint32_t>(directory_at));
    put16(out_, 0);  // comment
    entries_.clear();
    return std::move(out_);
}

}  // namespace tavrin::results
