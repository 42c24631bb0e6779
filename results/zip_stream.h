// The ZIP container of result archives, written as each entry's bytes arrive, so that a large
// entry is compressed once, on its way, and never held whole beside its compressed form.
// The layout is fixed: every entry Deflate-compressed at level 6 (raw stream, 32 KiB window,
// memory level 9), even when that makes it larger; dated 1980-01-01 00:00:00; no extra
// fields, no data descriptor, no comment, no ZIP64; made by "UNIX 6.3" with the file mode
// 0100666 in the central directory. These are the bytes of the ZIP library the archives were
// first written with, and a server may compare them; a different layout would be a new format.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::results {

class ZipStream {
public:
    ZipStream();
    ~ZipStream();
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;

    // Starts an entry; the previous one must have been ended.
    std::expected<void, std::string> begin_entry(std::string_view name);
    // Compresses the next bytes of the open entry.
    std::expected<void, std::string> add(std::string_view bytes) {
        tally(bytes);
        return compress(bytes);
    }
    // The two halves of add, for a caller that runs them on two threads, each in the entry's
    // byte order: tally counts the bytes into the entry's CRC and size, compress deflates them.
    // They share nothing but the entry being open.
    void tally(std::string_view bytes);
    std::expected<void, std::string> compress(std::string_view bytes);
    // Room for an archive of about this size, so that a large one is not copied as it grows.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    // Ends the entry: the rest of its compressed stream, and its size and CRC in its header.
    std::expected<void, std::string> end_entry();
    // Writes the central directory and answers the whole archive. The stream is spent.
    std::expected<std::string, std::string> finish();

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };
    std::expected<void, std::string> deflate_into_output(int flush);

    struct Deflater;

    std::string out_;
    std::vector<Entry> entries_;
    std::unique_ptr<Deflater> z_;
    bool in_entry_ = false;
};

}  // namespace tavrin::results
