#include "deployment/zip_reader.h"

#include <zip.h>

#include <utility>

namespace tavrin::deployment {
namespace {

std::string error_text(zip_error_t* e) {
    std::string s = zip_error_strerror(e);
    return s;
}

}  // namespace

std::expected<ZipReader, std::string> ZipReader::open(std::span<const std::uint8_t> bytes) {
    zip_error_t err;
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
    return ZipReader(za);
}

ZipReader::ZipReader(ZipReader&& o) noexcept : za_(std::exchange(o.za_, nullptr)) {}
ZipReader& ZipReader::operator=(ZipReader&& o) noexcept {
    if (this != &o) {
        if (za_) zip_discard(za_);
        za_ = std::exchange(o.za_, nullptr);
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
