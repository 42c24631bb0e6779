/*
 * Checks how drives are listed from a mount table and a sysfs tree, how an export folder is
 * judged, and that both keep a decimal point under a comma locale. Each fixture derives from
 * TempTree, which gives every test a fresh temporary folder. DrivesTest lays a fake sysfs out
 * inside that folder. DriveSources then ties a mountinfo file, that sysfs root and a space query
 * together, so get_available_removable_drives reads no real system state.
 * validate_export_destination takes the same kind of injectable space query, built here by
 * fixed().
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "platform/drives.h"
#include "records/command_results.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder under the system temporary directory, created before the test and
// removed after it.
class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Two random_device draws are joined so that test runs going side by side are unlikely to
        // share a folder.
        root_ = fs::temp_directory_path() / ("tavrin-drives-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a folder that cannot be removed from throwing out of
        // TearDown.
        fs::remove_all(root_, ec);
    }
    // Creates the parent folders first. The temporary ofstream closes at the end of the statement,
    // so the file is complete before the next step reads it.
    void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    fs::path root_;
};

// A sysfs tree as the kernel lays it out: disks under devices/ with their partitions inside,
// dev/block/MAJ:MIN and class/block/NAME as links to them.
class DrivesTest : public TempTree {
protected:
    // Only the whole disk carries the removable flag, written with a trailing newline as the
    // kernel writes it.
    void disk(const std::string& name, const std::string& removable) {
        write(root_ / "sys/devices" / name / "removable", removable + "\n");
    }
    // The link is relative to sys/dev/block, so node("sda/sda1", "8:1") makes sys/dev/block/8:1
    // point at sys/devices/sda/sda1, where the parent folder holds the removable flag.
    void node(const std::string& rel, const std::string& numbers) {
        fs::create_directories(root_ / "sys/devices" / rel);
        fs::create_directories(root_ / "sys/dev/block");
        fs::create_symlink("../../devices/" + rel, root_ / "sys/dev/block" / numbers);
    }
};

// sdb1 is mounted three times but is listed once, at its first whole mount (root "/"); the /sub
// bind and the later /media/user/again mount do not add entries. sde1 has no device number in
// sysfs, only a class/block link by name. The expected list has removable drives first, then the
// others, each group in path order.
TEST_F(DrivesTest, MountTableAndSysfsGiveTheDriveList) {
    disk("sda", "0");
    node("sda/sda1", "8:1");
    node("sda/sda2", "8:2");
    node("sda/sda3", "8:3");
    disk("sdb", "1");
    node("sdb/sdb1", "8:17");
    disk("sdc", "1");
    node("sdc/sdc1", "8:33");
    disk("sdd", "0");
    node("sdd", "8:48");
    disk("sde", "1");
    fs::create_directories(root_ / "sys/devices/sde/sde1");
    fs::create_directories(root_ / "sys/class/block");
    fs::create_symlink("../../devices/sde/sde1", root_ / "sys/class/block/sde1");
    disk("loop0", "0");
    node("loop0", "7:0");
    write(root_ / "mountinfo",
          "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
          "23 22 8:2 / /boot/efi rw shared:2 - vfat /dev/sda2 rw\n"
          "24 22 0:5 / /proc rw - proc proc rw\n"
          "25 22 8:17 / /media/user/MY\\040USB rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
          "26 22 8:3 / /home rw shared:3 - ext4 /dev/sda3 rw\n"
          "27 22 8:17 /sub /mnt/bind rw - vfat /dev/sdb1 rw\n"
          "28 22 8:33 / /media/user/ALPHA rw - exfat /dev/sdc1 rw\n"
          "29 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
          "30 22 8:48 / /data rw - ext4 /dev/sdd rw\n"
          "31 22 0:44 / /srv/stick rw - btrfs /dev/sde1 rw\n"
          "32 22 8:17 / /media/user/again rw - vfat /dev/sdb1 rw\n"
          "33 22 0:30 / /run rw - tmpfs tmpfs rw\n"
          // A FUSE mount names its own source; neither it nor a malformed device number may
          // lead to another sysfs folder.
          "34 22 0:45 / /media/user/fake rw - fuse.x /dev/.. rw\n"
          "35 22 8:1/../.. / /media/user/odd rw - ext4 none rw\n"
          // Nor may a NUL in the source end its name at the folder above.
          + std::string("36 22 0:46 / /media/user/nul rw - fuse.y /dev/\0sde1 rw\n", 55) +
          "garbage line\n");

    // Keys are the unescaped mount points ("MY\040USB" becomes "MY USB"). For example,
    // 16,106,127,360 / 2^30 gives "15.0 GB", and 500,000,000,000 / 2^30 ≈ 465.66 gives "465.7 GB".
    const std::map<std::string, SpaceInfo> space = {
        {"/media/user/MY USB", {16'106'127'360, 32'000'000'000}},
        {"/media/user/ALPHA", {107'374'182, 2'000'000'000}},
        {"/srv/stick", {0, 8'000'000'000}},
        {"/data", {500'000'000'000, 1'000'000'000'000}},
    };
    DriveSources src{root_ / "mountinfo", root_ / "sys",
                     [&](const fs::path& p) -> std::optional<SpaceInfo> {
                         auto it = space.find(p.string());
                         // A failed query still lists /home, with 0 free and 0 total bytes.
                         if (it == space.end()) return std::nullopt;  // /home: the query fails
                         return it->second;
                     }};
    auto drives = get_available_removable_drives(src);
    EXPECT_EQ(records::serialize_removable_drives(drives),
              R"([{"path":"/media/user/ALPHA","display_name":"USB Flash Drive (ALPHA:) - 0.1 GB free",)"
              R"("is_removable":true,"free_bytes":107374182,"total_bytes":2000000000,"is_writable":true},)"
              R"({"path":"/media/user/MY USB","display_name":"USB Flash Drive (MY USB:) - 15.0 GB free",)"
              R"("is_removable":true,"free_bytes":16106127360,"total_bytes":32000000000,"is_writable":true},)"
              R"({"path":"/srv/stick","display_name":"USB Flash Drive (stick:) - 0.0 GB free",)"
              R"("is_removable":true,"free_bytes":0,"total_bytes":8000000000,"is_writable":true},)"
              R"({"path":"/data","display_name":"Local Disk (data:) - 465.7 GB free",)"
              R"("is_removable":false,"free_bytes":500000000000,"total_bytes":1000000000000,"is_writable":true},)"
              R"({"path":"/home","display_name":"Local Disk (home:) - 0.0 GB free",)"
              R"("is_removable":false,"free_bytes":0,"total_bytes":0,"is_writable":true}])");
}

// A mount table that cannot be read yields an empty list rather than an error.
TEST_F(DrivesTest, NoMountTableMeansNoDrives) {
    DriveSources src{root_ / "missing", root_ / "sys", statvfs_space};
    EXPECT_TRUE(get_available_removable_drives(src).empty());
    // This machine's own table never makes the list fail.
    (void)get_available_removable_drives();
}

// Only a full three-digit octal escape is decoded; a truncated "\04" and a non-octal "\999" stay
// as written.
TEST(MountFields, OctalEscapes) {
    EXPECT_EQ(unescape_mount_field("/media/a\\040b\\011c\\134d"), "/media/a b\tc\\d");
    EXPECT_EQ(unescape_mount_field("/odd\\04"), "/odd\\04");
    EXPECT_EQ(unescape_mount_field("/x\\999"), "/x\\999");
}

class DestinationTest : public TempTree {};

// Builds a space query reporting `available` free bytes and twice that in total; nullopt makes the
// query fail.
SpaceQuery fixed(std::optional<std::uint64_t> available) {
    return [available](const fs::path&) -> std::optional<SpaceInfo> {
        if (!available) return std::nullopt;
        return SpaceInfo{*available, *available * 2};
    };
}

// Paths are trimmed of surrounding whitespace first. The 5 MB threshold is 5 × 1,048,576 =
// 5,242,880 bytes: one byte less is refused, exactly that passes. A failed query is reported as
// 104,857,600 bytes (100 MiB) free. 16,106,127,360 / 1,048,576 gives "15360.0 MB".
TEST_F(DestinationTest, SixOutcomes) {
    write(root_ / "file.txt", "x");
    const fs::path missing = root_ / "Results" / "Term2";
    struct Row {
        std::string path;
        std::optional<std::uint64_t> space;
        bool valid, writable;
        std::uint64_t free;
        std::string message;
    };
    const Row rows[] = {
        {" \t ", 1, true, true, 1'073'741'824, "Default application exports directory selected."},
        // The writer refuses a relative folder; the check says so instead of creating it
        // below whatever folder the program was started from.
        {" tavrin-relative-check/usb ", 1 << 30, false, false, 0,
         "Export directory must be an absolute path: tavrin-relative-check/usb"},
        {(root_ / "file.txt" / "sub").string(), 1 << 30, false, false, 0,
         "Destination directory does not exist and cannot be created: Not a directory"},
        {(root_ / "file.txt").string(), 1 << 30, true, false, 0,
         "Destination is not writable (permission denied or write-protected): Not a directory"},
        {root_.string(), std::nullopt, true, true, 104'857'600, "Destination is ready and writable."},
        {root_.string(), 5'242'879, true, false, 5'242'879,
         "Insufficient storage space on selected drive (less than 5 MB available)."},
        {"  " + missing.string() + "  ", 5'242'880, true, true, 5'242'880, "Destination is ready and writable (5.0 MB free)."},
        {root_.string(), 16'106'127'360, true, true, 16'106'127'360, "Destination is ready and writable (15360.0 MB free)."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto check = validate_export_destination(row.path, fixed(row.space));
        EXPECT_EQ(check.is_valid, row.valid);
        EXPECT_EQ(check.is_writable, row.writable);
        EXPECT_EQ(check.free_bytes, row.free);
        EXPECT_EQ(check.message, row.message);
    }
    // The relative path is only reported, never created under the working folder.
    EXPECT_FALSE(fs::exists("tavrin-relative-check"));
    // The missing folder was created with its parents and stays; no probe file is left anywhere.
    EXPECT_TRUE(fs::is_directory(missing));
    for (const auto& e : fs::recursive_directory_iterator(root_))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tavrin_probe_")) << e.path();
}

// Runs the real statvfs query, which fails for a path that does not exist.
TEST_F(DestinationTest, RealSpaceQueryOnATemporaryFolder) {
    auto space = statvfs_space(root_);
    ASSERT_TRUE(space);
    EXPECT_GT(space->total, 0u);
    EXPECT_FALSE(statvfs_space(root_ / "nowhere"));
    auto check = validate_export_destination(root_.string());
    EXPECT_TRUE(check.is_valid);
}

// The window takes its locale from the environment (GTK calls setlocale), so the process may
// run under one that writes a decimal comma. An installed one is taken; else one is compiled
// from the system's locale sources into a folder of the test's own.
class CommaDecimalLocale : public TempTree {
protected:
    // Installed locales are tried first. Otherwise localedef compiles de_DE into the test folder,
    // and LOCPATH points the C library at it. If no comma locale can be had, the test is skipped,
    // not failed.
    void SetUp() override {
        TempTree::SetUp();
        // setlocale's returned text may be overwritten by later calls, so the name is copied into
        // a std::string for TearDown.
        saved_ = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
            if (use(name)) return;
        std::string compile = "localedef -i de_DE -f UTF-8 '" + (root_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(compile.c_str()) == 0) {
            ::setenv("LOCPATH", root_.c_str(), 1);
            if (use("de_DE.UTF-8")) return;
        }
        GTEST_SKIP() << "no locale with a decimal comma (scripts/install-deps.sh installs the locale sources)";
    }
    void TearDown() override {
        std::setlocale(LC_ALL, saved_.c_str());
        ::unsetenv("LOCPATH");
        TempTree::TearDown();
    }
    bool use(const char* name) {
        // A locale counts only if it loads and its decimal point really is a comma.
        return std::setlocale(LC_ALL, name) && std::string(std::localeconv()->decimal_point) == ",";
    }
    std::string saved_;
};

// Under the comma locale, both the destination message and the drive's display name must still
// print "15360.0" and "15.0" with a point.
TEST_F(CommaDecimalLocale, FiguresKeepTheirDecimalPoint) {
    auto check = validate_export_destination(root_.string(), fixed(16'106'127'360));
    EXPECT_EQ(check.message, "Destination is ready and writable (15360.0 MB free).");

    write(root_ / "sys/devices/sdb/removable", "1\n");
    fs::create_directories(root_ / "sys/devices/sdb/sdb1");
    fs::create_directories(root_ / "sys/dev/block");
    fs::create_symlink("../../devices/sdb/sdb1", root_ / "sys/dev/block/8:17");
    write(root_ / "mountinfo", "25 22 8:17 / /media/user/STICK rw - vfat /dev/sdb1 rw\n");
    auto drives = get_available_removable_drives({root_ / "mountinfo", root_ / "sys", fixed(16'106'127'360)});
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].display_name, "USB Flash Drive (STICK:) - 15.0 GB free");
}

}  // namespace
}  // namespace tavrin::platform
