// ZIP fixtures built from a table (libzip's writer), for the package readers' tests, the
// fuzz corpus and the benchmarks: each entry says its raw name, compression and encryption,
// and envelopes say how they are signed and how their payload is encoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::testdata {

enum class ZipMethod { stored, deflate };
enum class ZipCrypt { none, traditional, aes128, aes256 };

struct ZipEntrySpec {
    ZipEntrySpec(std::string name_, std::string data_, ZipMethod method_ = ZipMethod::deflate,
                 ZipCrypt crypt_ = ZipCrypt::none, std::string password_ = {}, bool corrupt_crc_ = false)
        : name(std::move(name_)), data(std::move(data_)), method(method_), crypt(crypt_),
          password(std::move(password_)), corrupt_crc(corrupt_crc_) {}
    std::string name;  // raw bytes as stored (NUL, backslashes, bytes that are not UTF-8)
    std::string data;
    ZipMethod method = ZipMethod::deflate;
    ZipCrypt crypt = ZipCrypt::none;
    std::string password;     // used when crypt is not none
    bool corrupt_crc = false;  // the stored CRC no longer matches the data (unencrypted entries)
    // The uncompressed size the headers declare, in place of the true one (an archive that
    // lies about what an entry inflates to).
    std::optional<std::uint32_t> declared_size;
    // How many central-directory records name this entry's one copy of the data: a small
    // archive that makes a reader inflate the same bytes again and again.
    int repeat = 1;
    // When not zero, the entry holds this many bytes (rounded up to a multiple of five) of
    // empty Deflate blocks in place of `data`: as long as it says, and it inflates to nothing.
    std::size_t empty_blocks = 0;
    // When set, the central record of this entry points at the byte `offset` of the data of an
    // earlier entry `index` as its local header: an entry lying inside another one. Its own
    // copy stays in the archive, named by no record.
    struct Inside {
        std::size_t index = 0;
        std::size_t offset = 0;
    };
    std::optional<Inside> inside;
    // The headers say that a data descriptor follows the data, though none was written.
    bool descriptor_flag = false;
};

// The archive's bytes. Entries keep the table's order in the central directory (the repeats of
// an entry at the end, in table order); names may repeat. Throws std::runtime_error when libzip
// refuses the table.
std::vector<std::uint8_t> build_zip(const std::vector<ZipEntrySpec>& entries);

// `zip` (an archive without a comment) with `copies` copies of its own end record as its
// comment: every copy names the same central directory, which a reader may read once for each.
std::vector<std::uint8_t> with_end_record_copies(std::vector<std::uint8_t> zip, int copies);

enum class SignatureKind { valid, upper_case, wrong, absent, empty };
enum class Base64Form { canonical, no_padding, line_break, bad_symbol };

struct EnvelopeSpec {
    // JSON text of the `manifest` member; nullopt leaves the member out.
    std::optional<std::string> manifest_json = R"({"deployment_uuid":"dep-0001","deployment_version":1,"school_id":1})";
    std::string payload_json;  // the SyncPayload text that is Base64-encoded
    Base64Form base64 = Base64Form::canonical;
    // JSON text put in place of the `payload_base64` string (e.g. "42", "null"); nullopt:
    // the encoded payload. The signature is computed over the string the envelope holds.
    std::optional<std::string> payload_base64_json;
    bool omit_payload = false;
    SignatureKind signature = SignatureKind::valid;
};

// `data.json` text for the spec, signed with the signing key of this process.
std::string envelope_json(const EnvelopeSpec& spec);

// Standard Base64 of `bytes` (with padding).
std::string base64(std::string_view bytes);

// A password other than `right` that opens `entry` of `zip` (so passes the one-byte check of
// traditional encryption) but does not decrypt it. Tries "{prefix}0", "{prefix}1", ...
std::string password_passing_check(const std::vector<std::uint8_t>& zip, const std::string& entry,
                                   const std::string& prefix = "wrong");

// A minimal school data set of `students` students and `staff` staff for school `school_id`,
// students with image "students/{id}.jpg".
std::string small_payload_json(std::int64_t school_id, int students = 2, int staff = 1,
                               const std::string& school_name = "Greenfield Academy");

}  // namespace tavrin::testdata
