#include "platform/drives.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "records/utf8.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;

struct Mount {
    std::string device;  // "major:minor"
    std::string root;
    std::string mount_point;
    std::string source;
};

std::vector<Mount> read_mountinfo(const fs::path& p) {
    std::vector<Mount> out;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string word;
        while (fields >> word) f.push_back(word);
        // id parent major:minor root mount-point options [optional...] - fstype source super
        auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) continue;
        out.push_back({f[2], unescape_mount_field(f[3]), unescape_mount_field(f[4]),
                       unescape_mount_field(*(dash + 2))});
    }
    return out;
}

std::optional<std::string> read_first_line(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    if (!in || !std::getline(in, s)) return std::nullopt;
    return s;
}

bool is_device_number(std::string_view s) {
    auto colon = s.find(':');
    auto digits = [](std::string_view d) {
        return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return colon != std::string_view::npos && digits(s.substr(0, colon)) && digits(s.substr(colon + 1));
}

// The sysfs folder of a mounted device: by its numbers, else by the name of its /dev node
// (file systems such as btrfs report a device number of their own in the mount table). The
// source text is the mounter's choice (a FUSE mount names its own): only a plain node name
// directly below /dev is looked up, so "/dev/.." cannot lead to some other sysfs folder.
std::optional<fs::path> block_dir(const fs::path& sys, const Mount& m) {
    std::error_code ec;
    if (is_device_number(m.device)) {
        fs::path by_number = sys / "dev" / "block" / m.device;
        if (fs::exists(by_number, ec)) return fs::canonical(by_number, ec);
    }
    if (m.source.starts_with("/dev/")) {
        std::string_view name = std::string_view(m.source).substr(5);
        // A NUL would end the name at the folder above it.
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
            return std::nullopt;
        fs::path by_name = sys / "class" / "block" / std::string(name);
        if (fs::exists(by_name, ec)) return fs::canonical(by_name, ec);
    }
    return std::nullopt;
}

// A partition carries no flag of its own; its disk (the parent folder in sysfs) does.
bool is_removable(const fs::path& dev) {
    auto flag = read_first_line(dev / "removable");
    if (!flag) flag = read_first_line(dev.parent_path() / "removable");
    return flag && *flag == "1";
}

bool excluded_mount_point(const std::string& mp) { return mp == "/" || mp.starts_with("/boot"); }

std::string drive_name(const std::string& mount_point) {
    std::string name = fs::path(mount_point).filename().string();
    return name.empty() ? mount_point : name;
}

std::string errno_text(int e) { return std::generic_category().message(e); }

// A figure with exactly one decimal and always a point: printf would follow the process's
// locale, which the window takes from the environment ("15360,0" under a German one).
std::string one_decimal(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

}  // namespace

std::optional<SpaceInfo> statvfs_space(const fs::path& p) {
    struct statvfs s {};
    if (::statvfs(p.c_str(), &s) != 0) return std::nullopt;
    return SpaceInfo{static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize,
                     static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize};
}

std::string unescape_mount_field(std::string_view f) {
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '\\' && i + 3 < f.size() &&
            std::all_of(f.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        f.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out.push_back(static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(f[i]);
        }
    }
    return out;
}

std::vector<records::RemovableDrive> get_available_removable_drives(const DriveSources& src) {
    std::vector<records::RemovableDrive> out;
    std::set<std::string> seen_devices;
    for (const auto& m : read_mountinfo(src.mountinfo)) {
        // A bind mount of a folder is not a drive of its own.
        if (m.root != "/" || excluded_mount_point(m.mount_point)) continue;
        auto dev = block_dir(src.sys, m);
        if (!dev) continue;  // proc, tmpfs, overlay and the like
        std::string dev_name = dev->filename().string();
        if (dev_name.starts_with("loop") || dev_name.starts_with("ram") || dev_name.starts_with("zram")) continue;
        if (!seen_devices.insert(dev->string()).second) continue;

        records::RemovableDrive d;
        d.path = m.mount_point;
        d.is_removable = is_removable(*dev);
        if (auto space = src.space ? src.space(m.mount_point) : std::nullopt) {
            d.free_bytes = space->available;
            d.total_bytes = space->total;
        }
        d.is_writable = true;
        d.display_name = std::string(d.is_removable ? "USB Flash Drive" : "Local Disk") + " (" +
                         drive_name(m.mount_point) + ":) - " +
                         one_decimal(static_cast<double>(d.free_bytes) / 1073741824.0) + " GB free";
        out.push_back(std::move(d));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    std::stable_partition(out.begin(), out.end(), [](const auto& d) { return d.is_removable; });
    return out;
}

records::ExportDestinationCheck validate_export_destination(std::string_view target_path,
                                                            const SpaceQuery& space) {
    std::string_view trimmed = records::utf8::trim(target_path);
    if (trimmed.empty())
        return {true, true, 1'073'741'824, "Default application exports directory selected."};
    fs::path folder{std::string(trimmed)};
    // The writer refuses a relative folder; approving one here would also create it below
    // whatever folder the program was started from.
    if (!folder.is_absolute())
        return {false, false, 0, "Export directory must be an absolute path: " + std::string(trimmed)};

    std::error_code ec;
    (void)fs::status(folder, ec);
    if (ec) {
        std::error_code create_ec;
        fs::create_directories(folder, create_ec);
        if (create_ec)
            return {false, false, 0,
                    "Destination directory does not exist and cannot be created: " + create_ec.message()};
    }

    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    fs::path probe = folder / (".tavrin_probe_" + std::to_string(ns) + ".tmp");
    {
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return {true, false, 0, "Destination is not writable (permission denied or write-protected): " + errno_text(errno)};
        static constexpr char kProbe[] = "tavrin_probe";
        ssize_t n = ::write(fd, kProbe, sizeof kProbe - 1);
        int write_errno = errno;
        int closed = ::close(fd);
        int close_errno = errno;
        if (n != static_cast<ssize_t>(sizeof kProbe - 1) || closed != 0) {
            ::unlink(probe.c_str());
            int e = n < 0 ? write_errno : closed != 0 ? close_errno : ENOSPC;
            return {true, false, 0, "Destination is not writable (permission denied or write-protected): " + errno_text(e)};
        }
    }
    ::unlink(probe.c_str());

    auto free_space = space ? space(folder) : std::nullopt;
    if (!free_space) return {true, true, 104'857'600, "Destination is ready and writable."};
    if (free_space->available < kMinExportFreeBytes)
        return {true, false, free_space->available,
                "Insufficient storage space on selected drive (less than 5 MB available)."};
    return {true, true, free_space->available,
            "Destination is ready and writable (" +
                one_decimal(static_cast<double>(free_space->available) / 1048576.0) + " MB free)."};
}

}  // namespace tavrin::platform
