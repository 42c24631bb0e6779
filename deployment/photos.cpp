#include "deployment/photos.h"

#include <array>
#include <cctype>

#include "deployment/package.h"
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

std::size_t copy_images(const ZipReader& zip, const std::filesystem::path& storage, const std::string* password) {
    std::size_t written = 0;
    const std::uint64_t count = zip.entry_count();
    for (std::uint64_t i = 0; i < count; ++i) {
        auto name = zip.name(i);
        if (!name) continue;
        auto rel = image_storage_name(*name);
        if (!rel) continue;
        auto data = zip.read(i, password, kMaxImageBytes);
        if (!data) continue;
        auto target = fsutil::join_below(storage, *rel);
        if (!target) continue;
        std::error_code ec;
        std::filesystem::create_directories(target->parent_path(), ec);
        if (fsutil::write_file_durably(*target, std::string_view(*data))) ++written;
    }
    return written;
}

}  // namespace tavrin::deployment
