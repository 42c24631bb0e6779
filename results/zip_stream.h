// The ZIP container of result archives, written as each entry's bytes arrive, so that a large
// entry is compressed once, on its way, and never held whole beside its compressed form.
// The layout is fixed: every entry Deflate-compressed at level 6 (raw stream, 32 KiB window,
// memory level 9), even when that makes it larger; dated 1980-01-01 00:00:00; no extra
// fields, no data descriptor, no comment, no ZIP64; made by "UNIX 6.3" with the file mode
// 0100666 in the central directory: the layout of the ZIP library the archives were first
// written with.
//
// An entry is deflated in parts of kPartSize bytes of its text, on worker threads beside the
// caller. Each part is primed with the 32 KiB of text before it, so matches still reach back
// across the cut, and all but the last end on a byte boundary without ending the stream, so
// the parts joined in order are one Deflate stream. The parts are cut by position in the text
// alone: the bytes written depend neither on the number of workers nor on how the text is
// handed over, and an entry of one part is exactly the single stream of a plain deflate.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::results {

class ZipStream {
public:
    static constexpr std::size_t kPartSize = std::size_t{1} << 19;

    // As many workers as processors this process may run on, four at most.
    static unsigned default_workers();

    // `workers` threads deflate the parts; with none (or when no thread can be started) the
    // caller's thread deflates each part as it is cut. Threads start with an entry's second part.
    explicit ZipStream(unsigned workers = default_workers());
    ~ZipStream();
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;

    // Starts an entry; the previous one must have been ended.
    std::expected<void, std::string> begin_entry(std::string_view name);
    // The next bytes of the open entry: counted into its size, and deflated with its CRC once
    // a part is full. Answers a part's failure as soon as one is known.
    std::expected<void, std::string> add(std::string_view bytes);
    // Room for an archive of about this size, so that a large one is not copied as it grows.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    // Ends the entry: its last part, every part's output in order, and its size and CRC in
    // its header.
    std::expected<void, std::string> end_entry();
    // Writes the central directory and answers the whole archive. The stream is spent.
    std::expected<std::string, std::string> finish();

    // Time spent deflating and counting CRCs, summed over the parts (on whichever thread).
    std::chrono::nanoseconds deflate_time() const;

    // The writer's own: a part of an entry, and the workers that deflate parts.
    struct Part;
    struct Pool;

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };
    std::expected<void, std::string> cut_part(bool last);
    std::expected<void, std::string> collect(bool wait_all);
    std::expected<void, std::string> append_part(Part& part);

    std::string out_;
    std::vector<Entry> entries_;
    std::string text_;    // the open entry's bytes not yet in a part
    std::string window_;  // the last 32 KiB of the part before
    std::unique_ptr<Pool> pool_;
    bool in_entry_ = false;
    bool failed_ = false;
};

}  // namespace tavrin::results
