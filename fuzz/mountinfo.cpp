// The mount table reader: the drive list comes from /proc/self/mountinfo, whose fields name
// whatever was mounted (a FUSE mount chooses its own source text). The input is served as the
// table through a memory file, beside a small sysfs tree made once; every drive listed must
// be a whole mounted block device of that tree, removable ones first.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/require.h"
#include "platform/drives.h"

namespace {

namespace fs = std::filesystem;
using tavrin::fuzz::require;

// sda (fixed) with sda1 as 8:1, sdb (removable) with sdb1 as 8:17, and sdc1 reachable only
// by its name, as a btrfs volume is.
fs::path make_sys() {
    fs::path root = fs::temp_directory_path() / ("tavrin-fuzz-sys-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto node = [&](const std::string& rel, const std::string& numbers) {
        fs::create_directories(root / "devices" / rel);
        fs::create_directories(root / "dev" / "block");
        fs::create_symlink("../../devices/" + rel, root / "dev" / "block" / numbers);
    };
    fs::create_directories(root / "devices" / "sda");
    std::ofstream(root / "devices" / "sda" / "removable") << "0\n";
    node("sda/sda1", "8:1");
    fs::create_directories(root / "devices" / "sdb");
    std::ofstream(root / "devices" / "sdb" / "removable") << "1\n";
    node("sdb/sdb1", "8:17");
    fs::create_directories(root / "devices" / "sdc" / "sdc1");
    std::ofstream(root / "devices" / "sdc" / "removable") << "1\n";
    fs::create_directories(root / "class" / "block");
    fs::create_symlink("../../devices/sdc/sdc1", root / "class" / "block" / "sdc1");
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(fs::temp_directory_path() / ("tavrin-fuzz-sys-" + std::to_string(::getpid())), ec);
    });
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrin::platform;
    static const fs::path sys = make_sys();
    std::string_view raw(reinterpret_cast<const char*>(data), size);

    std::string unescaped = unescape_mount_field(raw);
    require(unescaped.size() <= raw.size());
    if (raw.find('\\') == std::string_view::npos) require(unescaped == raw);

    int fd = ::memfd_create("mountinfo", MFD_CLOEXEC);
    require(fd >= 0);
    require(::write(fd, data, size) == static_cast<ssize_t>(size));
    DriveSources sources{"/proc/self/fd/" + std::to_string(fd), sys,
                         [](const fs::path&) -> std::optional<SpaceInfo> { return SpaceInfo{1u << 30, 1u << 31}; }};
    auto drives = get_available_removable_drives(sources);
    ::close(fd);

    require(drives.size() <= 3);  // three devices in the tree, each listed once at most
    bool fixed_seen = false;
    for (const auto& d : drives) {
        require(d.path != "/" && !d.path.starts_with("/boot"));
        require(d.is_writable && d.free_bytes == (1u << 30));
        std::string_view name = d.display_name;
        require(name.starts_with(d.is_removable ? "USB Flash Drive (" : "Local Disk (") &&
                name.ends_with(":) - 1.0 GB free"));
        if (!d.is_removable) fixed_seen = true;
        else require(!fixed_seen);
    }
    return 0;
}
