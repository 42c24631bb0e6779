#include "deployment/photos.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <vector>

#include "deployment/package.h"
#include "fsutil/fd.h"
#include "fsutil/file_io.h"
#include "fsutil/paths.h"

namespace tavrin::deployment {
namespace {

constexpr std::array<std::string_view, 3> kFolders = {"students", "staff", "logo"};
constexpr std::array<std::string_view, 7> kEndings = {".jpg", ".jpeg", ".png", ".webp", ".gif", ".bmp", ".svg"};

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Removes the temporary photo files a run killed while staging left behind: they replace
// nothing and would stay on the disk for good.
void sweep_abandoned_temps(const std::filesystem::path& storage) {
    for (auto f : kFolders) {
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(
            storage / f, std::filesystem::directory_options::skip_permission_denied, ec);
        std::vector<std::filesystem::path> abandoned;
        for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
            if (fsutil::is_abandoned_temp_name(it->path().filename().string())) abandoned.push_back(it->path());
        }
        for (const auto& p : abandoned) std::filesystem::remove(p, ec);
    }
}

}  // namespace

std::optional<std::string> image_storage_name(std::string_view entry_name) {
    if (!is_safe_package_path(entry_name)) return std::nullopt;
    std::string name(entry_name);
    for (char& c : name)
        if (c == '\\') c = '/';
    const std::string lower = ascii_lower(name);
    bool ending = false;
    for (auto e : kEndings) ending = ending || lower.ends_with(e);
    if (!ending) return std::nullopt;
    if (static_cast<std::size_t>(std::count(name.begin(), name.end(), '/')) > kMaxImageFolders) return std::nullopt;
    for (auto f : kFolders) {
        if (lower.size() > f.size() && lower.starts_with(f) && lower[f.size()] == '/')
            return std::string(f) + name.substr(f.size());
    }
    return std::nullopt;
}

std::expected<void, std::string> create_photo_folders(const std::filesystem::path& storage) {
    for (auto f : kFolders) {
        std::error_code ec;
        std::filesystem::create_directories(storage / f, ec);
        if (ec) return std::unexpected(ec.message());
    }
    return {};
}

std::expected<StagedPhotos, PhotosOverCap> stage_images(const ZipReader& zip, const std::filesystem::path& storage,
                                                        const std::string* password, std::uint64_t total_cap) {
    // A package carries thousands of photos. Each goes to a temporary file beside its target;
    // at publishing, one flush of the file system (syncfs) makes all of them durable together,
    // before any is renamed into place, and every folder touched is flushed once at the end.
    // That keeps what a durable write per photo promises (never a half-written photo, an
    // existing photo replaced only by a complete one) at the cost of one flush instead of
    // thousands.
    sweep_abandoned_temps(storage);
    StagedPhotos staged;
    staged.storage_ = storage;
    // Every entry read counts, whether the photo is kept or skipped: an entry that inflates
    // past the one-image cap, or fails its check only at its last byte, costs the same work as
    // one that is kept. It counts for the larger of the compressed bytes it reads and the bytes
    // it inflates to: a long run of empty Deflate blocks inflates to nothing and still takes
    // its time. No read goes further than the bound has room for.
    std::uint64_t& counted = staged.counted_;
    const std::uint64_t count = zip.entry_count();
    for (std::uint64_t i = 0; i < count; ++i) {
        auto name = zip.name(i);
        if (!name) continue;
        auto rel = image_storage_name(*name);
        if (!rel) continue;
        // An entry that says it is larger than one photo may be is not inflated at all.
        if (auto declared = zip.declared_size(i); declared && *declared > kMaxImageBytes) continue;
        const std::uint64_t room = total_cap - counted;
        const std::uint64_t compressed = zip.compressed_size(i).value_or(0);
        if (compressed > room) return std::unexpected(PhotosOverCap{counted + compressed});  // staged cleans up
        auto data = zip.read(i, password, static_cast<std::size_t>(std::min<std::uint64_t>(kMaxImageBytes, room)));
        // An entry that does not open (a wrong password, an unknown method) read nothing of its data.
        const bool opened = data || data.error().fault != EntryFault::cannot_open;
        // An encrypted entry opened with a password has its key derived first (for AES, a thousand
        // rounds of HMAC), whether the password fits or not: work its bytes do not show, which let
        // a small archive of many empty encrypted entries hold the command lock for minutes.
        const std::uint64_t keyed = password && zip.encrypted(i) ? kKeyedPhotoBytes : 0;
        counted += std::max<std::uint64_t>({data ? data->size() : data.error().produced, opened ? compressed : 0, keyed});
        if (counted > total_cap) return std::unexpected(PhotosOverCap{counted});  // staged cleans up
        if (!data) continue;
        auto target = fsutil::join_below(storage, *rel);
        if (!target) continue;
        std::error_code ec;
        // The folders an entry names are made for it, and kept only with a published photo: a
        // refused archive naming thousands of nested folders must not leave them behind.
        std::vector<std::filesystem::path> missing;
        for (auto p = target->parent_path(); p != storage && !std::filesystem::exists(p, ec); p = p.parent_path())
            missing.push_back(p);
        counted += missing.size() * kPhotoFolderBytes;
        if (counted > total_cap) return std::unexpected(PhotosOverCap{counted});  // staged cleans up
        std::filesystem::create_directories(target->parent_path(), ec);
        staged.made_.insert(staged.made_.end(), missing.rbegin(), missing.rend());
        auto temp_name = fsutil::temp_file_name(target->filename().string());
        if (!temp_name) continue;
        const auto temp = target->parent_path() / *temp_name;
        fsutil::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd) continue;
        bool ok = fsutil::write_all(fd.get(), std::span<const char>(data->data(), data->size()));
        if (fd.close() != 0) ok = false;
        if (!ok) {
            std::filesystem::remove(temp, ec);
            continue;
        }
        staged.pending_.push_back({temp, *target});
    }
    return staged;
}

void StagedPhotos::publish() {
    if (pending_.empty()) return;
    bool flushed = false;
    if (fsutil::Fd root(::open(storage_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); root)
        flushed = ::syncfs(root.get()) == 0;
    std::set<std::filesystem::path> folders;
    for (const auto& p : pending_) {
        std::error_code ec;
        bool durable = flushed;
        if (!durable) {
            fsutil::Fd fd(::open(p.temp.c_str(), O_RDONLY | O_CLOEXEC));
            durable = fd && ::fsync(fd.get()) == 0;
        }
        if (!durable || ::rename(p.temp.c_str(), p.target.c_str()) != 0) {
            std::filesystem::remove(p.temp, ec);
            continue;
        }
        folders.insert(p.target.parent_path());
    }
    pending_.clear();
    made_.clear();
    for (const auto& f : folders) (void)fsutil::sync_folder(f);
}

void StagedPhotos::discard() {
    for (const auto& p : pending_) {
        std::error_code ec;
        std::filesystem::remove(p.temp, ec);
    }
    pending_.clear();
    // Innermost first; a folder something else has put a file in since stays.
    for (auto f = made_.rbegin(); f != made_.rend(); ++f) (void)::rmdir(f->c_str());
    made_.clear();
}

}  // namespace tavrin::deployment
