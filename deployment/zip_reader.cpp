#include "deployment/zip_reader.h"

#include <zip.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace tavrin::deployment {
namespace {

std::string error_text(zip_error_t* e) {
    std::string s = zip_error_strerror(e);
    return s;
}

using Bytes = std::span<const std::uint8_t>;

bool fits(Bytes b, std::uint64_t at, std::uint64_t n) { return at <= b.size() && n <= b.size() - at; }
// Little-endian field of `n` bytes at `at`; the caller has checked that it fits.
std::uint64_t field(Bytes b, std::uint64_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::uint64_t>(i)];
    return v;
}
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

constexpr std::uint32_t kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50, kEnd64Sig = 0x06064b50, kDescriptorSig = 0x08074b50;

struct CentralRecord {
    std::uint64_t comp_size = 0;
    std::uint64_t local_offset = 0;
    std::uint32_t crc = 0;
    bool descriptor = false;  // general-purpose flag bit 3: a data descriptor follows the data
};

struct Directory {
    std::uint64_t count = 0;
    std::uint64_t offset = 0;
};

// The number of records and the offset of the central directory that the end record at `end`
// gives (through its ZIP64 end record when a locator comes before it).
std::optional<Directory> directory_at(Bytes b, std::uint64_t end) {
    if (!fits(b, end, 22) || field(b, end, 4) != kEndSig) return std::nullopt;
    Directory d{field(b, end + 10, 2), field(b, end + 16, 4)};
    if (end >= 20 && field(b, end - 20, 4) == kEnd64LocatorSig) {
        const std::uint64_t end64 = field(b, end - 20 + 8, 8);
        if (!fits(b, end64, 56) || field(b, end64, 4) != kEnd64Sig) return std::nullopt;
        d = {field(b, end64 + 32, 8), field(b, end64 + 48, 8)};
    }
    return d;
}

// The records of the central directory `d`, when every one parses; nullopt otherwise.
std::optional<std::vector<CentralRecord>> read_central_directory(Bytes b, const Directory& d) {
    const std::uint64_t count = d.count;
    std::uint64_t at = d.offset;
    std::vector<CentralRecord> out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!fits(b, at, 46) || field(b, at, 4) != kCentralSig) return std::nullopt;
        const std::uint64_t name_len = field(b, at + 28, 2), extra_len = field(b, at + 30, 2),
                            comment_len = field(b, at + 32, 2);
        if (!fits(b, at, 46 + name_len + extra_len + comment_len)) return std::nullopt;
        CentralRecord r;
        r.descriptor = (field(b, at + 8, 2) & 0x8) != 0;
        r.crc = static_cast<std::uint32_t>(field(b, at + 16, 4));
        r.comp_size = field(b, at + 20, 4);
        const std::uint64_t size = field(b, at + 24, 4);
        r.local_offset = field(b, at + 42, 4);
        // ZIP64 sizes and offset, in their fixed order, for each field the record saturates.
        for (std::uint64_t x = at + 46 + name_len, x_end = x + extra_len; x + 4 <= x_end;) {
            const std::uint64_t id = field(b, x, 2), len = field(b, x + 2, 2);
            if (x + 4 + len > x_end) break;
            if (id == 0x0001) {
                std::uint64_t q = x + 4;
                const std::uint64_t q_end = q + len;
                auto take = [&](std::uint64_t& v) {
                    if (v != 0xffffffffu) return;
                    if (q + 8 > q_end) return;
                    v = field(b, q, 8);
                    q += 8;
                };
                std::uint64_t ignored = size;
                take(ignored);
                take(r.comp_size);
                take(r.local_offset);
                break;
            }
            x += 4 + len;
        }
        out.push_back(r);
        at += 46 + name_len + extra_len + comment_len;
    }
    return out;
}

// Where an entry lies in the archive: its local header with the header's own name and extra
// field, its compressed data (which holds the encryption header, or the salt, check value and
// authentication code) and its data descriptor. Nullopt when the local header is not in the
// archive, so nothing of the entry can be read. Its signature is not asked for: libzip reads
// an entry without it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> entry_span(Bytes b, const CentralRecord& r) {
    if (!fits(b, r.local_offset, 30)) return std::nullopt;
    const std::uint64_t header = 30 + field(b, r.local_offset + 26, 2) + field(b, r.local_offset + 28, 2);
    std::uint64_t end = add_sat(add_sat(r.local_offset, header), r.comp_size);
    if (r.descriptor) {
        // The signature is optional. The sizes are read as the shorter, 32-bit form unless they
        // cannot fit it, so that a descriptor is never taken longer than it is.
        if (fits(b, end, 4) && field(b, end, 4) == kDescriptorSig) end = add_sat(end, 4);
        end = add_sat(end, r.comp_size > 0xffffffffu ? 20 : 12);
    }
    return std::pair{r.local_offset, end};
}

bool spans_overlap(Bytes b, const std::vector<CentralRecord>& records) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.reserve(records.size());
    for (const auto& r : records)
        if (auto s = entry_span(b, r)) spans.push_back(*s);
    std::sort(spans.begin(), spans.end());
    // Half-open spans: an entry may begin exactly where the one before it ends.
    std::uint64_t reached = 0;
    for (const auto& [begin, end] : spans) {
        if (begin < reached) return true;
        reached = std::max(reached, end);
    }
    return false;
}

// The lowest offset at which an end record is looked for: it lies within the last 22 bytes plus
// the longest comment, with room for a ZIP64 locator before it.
std::uint64_t lowest_end_record(Bytes b) {
    return b.size() > 22 + 20 + 0xffff ? b.size() - (22 + 20 + 0xffff) : 0;
}

// How many end records near the end of the archive name a central directory that begins with
// a central record. libzip reads the whole directory of every such record it finds and
// compares their entries' headers, so each costs as much as opening the archive; a writer
// puts one there.
int end_records_with_directory(Bytes b) {
    if (b.size() < 22) return 0;
    int found = 0;
    for (std::uint64_t end = b.size() - 22 + 1; end-- > lowest_end_record(b);) {
        if (b[end] != 0x50) continue;
        const auto d = directory_at(b, end);
        if (d && d->count > 0 && fits(b, d->offset, 4) && field(b, d->offset, 4) == kCentralSig) ++found;
    }
    return found;
}

}  // namespace

std::expected<ZipReader, std::string> ZipReader::open(std::span<const std::uint8_t> bytes) {
    zip_error_t err;
    // More than one end record that leads to a central directory: libzip would read every one
    // of them in full, so a comment of a few thousand copies of the end record keeps it busy
    // for an hour. No writer leaves two; such an archive is taken as inconsistent.
    if (end_records_with_directory(bytes) > 1) {
        zip_error_init_with_code(&err, ZIP_ER_INCONS);
        std::string s = error_text(&err);
        zip_error_fini(&err);
        return std::unexpected(s);
    }
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) {
        std::string s = error_text(&err);
        zip_error_fini(&err);
        return std::unexpected(s);
    }
    ::zip* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za) {
        zip_source_free(src);
        std::string s = error_text(&err);
        zip_error_fini(&err);
        return std::unexpected(s);
    }
    zip_error_fini(&err);
    return ZipReader(za, bytes);
}

ZipReader::ZipReader(ZipReader&& o) noexcept : za_(std::exchange(o.za_, nullptr)), bytes_(o.bytes_) {}
ZipReader& ZipReader::operator=(ZipReader&& o) noexcept {
    if (this != &o) {
        if (za_) zip_discard(za_);
        za_ = std::exchange(o.za_, nullptr);
        bytes_ = o.bytes_;
    }
    return *this;
}
ZipReader::~ZipReader() {
    if (za_) zip_discard(za_);
}

std::uint64_t ZipReader::entry_count() const {
    const zip_int64_t n = zip_get_num_entries(za_, 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<std::string> ZipReader::name(std::uint64_t index) const {
    const char* n = zip_get_name(za_, index, ZIP_FL_ENC_RAW);
    if (!n) return std::nullopt;
    return std::string(n);
}

bool ZipReader::encrypted(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, index, 0, &st) != 0) return false;
    return (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
}

std::optional<std::uint64_t> ZipReader::declared_size(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
    return static_cast<std::uint64_t>(st.size);
}

std::optional<std::uint64_t> ZipReader::compressed_size(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_SIZE)) return std::nullopt;
    // A read takes no more than the archive holds, whatever the directory claims.
    return std::min<std::uint64_t>(st.comp_size, bytes_.size());
}

bool ZipReader::entries_overlap() const {
    // libzip gives no entry's offset, so the central directory is read again here. Every end
    // record near the end of the archive is tried, as libzip tries them; each directory that
    // agrees with libzip's entries (their number, compressed sizes and checksums) is checked,
    // so the one libzip took is among them. None agreeing means the entries libzip will read
    // cannot be checked, and the archive is taken as malformed.
    const std::uint64_t count = entry_count();
    struct Expected {
        std::uint64_t comp_size = 0;
        std::optional<std::uint32_t> crc;  // none for AES entries, which libzip gives without
    };
    std::vector<Expected> expected(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za_, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_SIZE)) return true;
        expected[static_cast<std::size_t>(i)].comp_size = st.comp_size;
        if (st.valid & ZIP_STAT_CRC) expected[static_cast<std::size_t>(i)].crc = st.crc;
    }
    const Bytes b = bytes_;
    if (b.size() < 22) return true;
    const std::uint64_t lowest = lowest_end_record(b);
    bool checked = false;
    // End records that give the same directory are read once: a comment full of copies
    // costs no more than one.
    std::set<std::uint64_t> read_at;
    for (std::uint64_t end = b.size() - 22 + 1; end-- > lowest;) {
        if (b[end] != 0x50) continue;
        const auto d = directory_at(b, end);
        if (!d || d->count != count || !read_at.insert(d->offset).second) continue;
        auto records = read_central_directory(b, *d);
        if (!records) continue;
        bool agrees = true;
        for (std::size_t i = 0; agrees && i < records->size(); ++i)
            agrees = (*records)[i].comp_size == expected[i].comp_size &&
                     (!expected[i].crc || (*records)[i].crc == *expected[i].crc);
        if (!agrees) continue;
        checked = true;
        if (spans_overlap(b, *records)) return true;
    }
    return !checked;
}

std::optional<std::uint64_t> ZipReader::locate(std::string_view name) const {
    const std::string n(name);
    const zip_int64_t i = zip_name_locate(za_, n.c_str(), ZIP_FL_ENC_RAW);
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
}

std::expected<std::string, EntryError> ZipReader::read(std::uint64_t index, const std::string* password,
                                                       std::size_t cap) const {
    zip_file_t* f = zip_fopen_index_encrypted(za_, index, 0, password ? password->c_str() : nullptr);
    if (!f) {
        zip_error_t* e = zip_get_error(za_);
        return std::unexpected(EntryError{EntryFault::cannot_open, error_text(e), zip_error_code_zip(e)});
    }
    std::string out;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size <= cap)
        out.reserve(static_cast<std::size_t>(st.size));
    char buf[64 * 1024];
    while (true) {
        const zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            zip_error_t* fe = zip_file_get_error(f);
            EntryError e{EntryFault::read_failed, error_text(fe), zip_error_code_zip(fe), out.size()};
            zip_fclose(f);
            return std::unexpected(std::move(e));
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > cap) {
            zip_fclose(f);
            return std::unexpected(EntryError{EntryFault::too_large, "entry is larger than the limit", 0,
                                              out.size() + static_cast<std::size_t>(n)});
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    // The CRC (traditional encryption) and the authentication code (AES) are checked when the
    // entry is closed after the last byte.
    if (const int rc = zip_fclose(f); rc != 0) {
        zip_error_t e;
        zip_error_init_with_code(&e, rc);
        EntryError out_err{EntryFault::read_failed, error_text(&e), rc, out.size()};
        zip_error_fini(&e);
        return std::unexpected(std::move(out_err));
    }
    return out;
}

}  // namespace tavrin::deployment
