// Image entries of packages and payload archives: which entries are photos, where each one
// lands below `storage`, and the copy itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deployment/zip_reader.h"

namespace tavrin::deployment {

// The storage-relative name of an image entry: backslashes read as "/", the folder
// (students, staff or logo) in lower case, the rest in its own case. Nullopt for a name
// the entry-path rule refuses, another folder or another ending, or one nested deeper than
// kMaxImageFolders folders.
std::optional<std::string> image_storage_name(std::string_view entry_name);

// The folders an image entry's name may hold, the top one (students, staff, logo) included.
// Every step of a photo's copy walks its whole path, so a name thousands of folders deep makes
// each of its entries cost seconds.
inline constexpr std::size_t kMaxImageFolders = 8;
// What one folder made for photos counts toward their total: it takes a block of the disk, and
// making it, and removing it when the archive is refused, takes about as long as inflating this
// many bytes. A small archive of entries each in folders of their own would otherwise make
// millions of folders.
inline constexpr std::uint64_t kPhotoFolderBytes = 16 * 1024;
// What an encrypted photo opened with a password counts at least: deriving its key costs about
// as much as inflating this many bytes does. Photos of ordinary size count their own bytes.
inline constexpr std::uint64_t kKeyedPhotoBytes = 32 * 1024;

// Creates `storage/students`, `storage/staff` and `storage/logo`; the first failure is the
// system's description.
std::expected<void, std::string> create_photo_folders(const std::filesystem::path& storage);

// The photos of one package or archive together: at most this many bytes are inflated, and
// so at most this many written, and at most this many compressed bytes read. The per-image and
// entry-count caps alone let a small archive of highly compressible entries fill the disk, or
// keep the program inflating for an hour; an entry counts for the larger of what it reads and
// what it inflates to, since Deflate data of empty blocks inflates to nothing however long it
// is, and a photo stored as it is reads what it writes.
inline constexpr std::uint64_t kMaxPhotoBytes = std::uint64_t{512} << 20;

// The photos together would cost more than the total cap.
struct PhotosOverCap {
    std::uint64_t counted = 0;  // bytes counted when the copy stopped
};

// Photos written and flushed to temporary files beside their targets, not yet in place. Until
// publish() they replace nothing; the temporary files still held, and the folders made for
// them that are still empty, are removed on destruction, so a step that fails after staging
// leaves no trace of the photos.
class StagedPhotos {
public:
    StagedPhotos() = default;
    StagedPhotos(StagedPhotos&& o) noexcept
        : storage_(std::move(o.storage_)), pending_(std::move(o.pending_)), made_(std::move(o.made_)),
          counted_(o.counted_) {
        o.pending_.clear();
        o.made_.clear();
    }
    StagedPhotos& operator=(StagedPhotos&&) = delete;
    StagedPhotos(const StagedPhotos&) = delete;
    StagedPhotos& operator=(const StagedPhotos&) = delete;
    ~StagedPhotos() { discard(); }

    // Renames every staged photo into place (a photo that cannot be made durable is dropped)
    // and flushes the folders touched.
    void publish();

    // Bytes counted for the archive's image entries, kept or skipped: for each, the larger of
    // its compressed bytes read and its bytes inflated (at least kKeyedPhotoBytes when it is
    // encrypted and opened with a password); and kPhotoFolderBytes for each folder made for them.
    std::uint64_t counted() const { return counted_; }

private:
    void discard();
    friend std::expected<StagedPhotos, PhotosOverCap> stage_images(const ZipReader&, const std::filesystem::path&,
                                                                 const std::string*, std::uint64_t);
    struct Pending {
        std::filesystem::path temp;
        std::filesystem::path target;
    };
    std::filesystem::path storage_;
    std::vector<Pending> pending_;
    std::vector<std::filesystem::path> made_;  // folders staging created, outermost first
    std::uint64_t counted_ = 0;
};

// Stages every image entry, in central-directory order, below `storage`. Entries that do not
// open with `password`, are larger than one image may be (by their declared size, without
// inflating them, or once inflated) or cannot be written are skipped. When the image entries
// would cost more than `total_cap` bytes in all (read or inflated, kept or skipped), the copy
// stops there and nothing stays staged: the caller refuses the whole package.
std::expected<StagedPhotos, PhotosOverCap> stage_images(const ZipReader& zip, const std::filesystem::path& storage,
                                                         const std::string* password,
                                                         std::uint64_t total_cap = kMaxPhotoBytes);

}  // namespace tavrin::deployment
