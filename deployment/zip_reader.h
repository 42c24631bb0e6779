// Read-only view of a ZIP archive held in memory (libzip). Entry names are handed out as the
// bytes the central directory stores; entry data is read with an optional password and a cap
// on the bytes actually produced, so a small entry that inflates without end stops at the cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct zip;

namespace tavrin::deployment {

enum class EntryFault {
    cannot_open,   // no such entry, wrong password, unsupported method or encryption
    read_failed,   // damaged data, inflate error, CRC or authentication mismatch
    too_large,     // more than the cap came out
};

struct EntryError {
    EntryFault fault;
    std::string description;  // libzip's wording
    int code = 0;             // libzip's error code (ZIP_ER_*)
    // Bytes inflated before the read gave up: work done all the same, which a caller that
    // bounds the work of a whole archive counts.
    std::uint64_t produced = 0;
};

class ZipReader {
public:
    // Opens the archive without copying the bytes: they must outlive the reader. The error is
    // the archive library's description.
    static std::expected<ZipReader, std::string> open(std::span<const std::uint8_t> bytes);

    ZipReader(ZipReader&& o) noexcept;
    ZipReader& operator=(ZipReader&& o) noexcept;
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    ~ZipReader();

    std::uint64_t entry_count() const;
    // The stored name (raw bytes, no character-set conversion); nullopt when libzip cannot
    // give one.
    std::optional<std::string> name(std::uint64_t index) const;
    // The index of the entry stored under exactly `name`, if any (the first one).
    std::optional<std::uint64_t> locate(std::string_view name) const;
    // The uncompressed size the central directory declares; nullopt when libzip has none. It
    // is what the archive claims, not a bound on what the entry inflates to.
    std::optional<std::uint64_t> declared_size(std::uint64_t index) const;
    // The compressed size the central directory declares (encryption headers included); the
    // most a read of the entry takes from the archive.
    std::optional<std::uint64_t> compressed_size(std::uint64_t index) const;
    // True when the entry is stored encrypted (any method).
    bool encrypted(std::uint64_t index) const;
    // True when the central directory names overlapping data: one local entry under several
    // records, or an entry whose local header and compressed data (with its data descriptor)
    // lie inside another's. Writers never produce that; it only serves to have the same bytes
    // read again and again. Also true when the central directory cannot be read back the way
    // libzip read it, since its entries then cannot be checked.
    bool entries_overlap() const;
    // Reads the entry whole. A null password opens it without one; an entry stored without
    // encryption ignores the password.
    std::expected<std::string, EntryError> read(std::uint64_t index, const std::string* password,
                                                std::size_t cap) const;

private:
    ZipReader(::zip* za, std::span<const std::uint8_t> bytes) : za_(za), bytes_(bytes) {}
    ::zip* za_ = nullptr;
    std::span<const std::uint8_t> bytes_;
};

}  // namespace tavrin::deployment
