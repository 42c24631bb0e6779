// Where a result archive may go: the mounted drives (the stand-in for Windows drive letters)
// and the check of one target folder. Drives are the block-device file systems of the mount
// table; the removable flag comes from sysfs. Neither operation ever fails: every problem is
// part of the answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "records/command_results.h"

namespace tavrin::platform {

struct SpaceInfo {
    std::uint64_t available = 0;  // bytes the calling user may still write
    std::uint64_t total = 0;
};
// Free and total space of the file system holding a path; none when it cannot be asked.
using SpaceQuery = std::function<std::optional<SpaceInfo>(const std::filesystem::path&)>;
std::optional<SpaceInfo> statvfs_space(const std::filesystem::path& p);

// Where the drive list reads from. Tests point these at fixture trees.
struct DriveSources {
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::filesystem::path sys = "/sys";
    SpaceQuery space = statvfs_space;
};

// Mounted block-device file systems other than "/" and "/boot*", removable ones first, each
// group ordered by mount point. `path` is the mount point; the name's "({}:)" holds its last
// component.
std::vector<records::RemovableDrive> get_available_removable_drives(const DriveSources& sources = {});

// One mount table line's mount point with its octal escapes ("\040" for a blank) resolved.
std::string unescape_mount_field(std::string_view field);

inline constexpr std::uint64_t kMinExportFreeBytes = 5'242'880;

// Trims the path, refuses a relative one (as the export does), creates a missing folder,
// proves a file can be written there and asks for the free space. A blank path stands for the
// default exports folder and touches nothing.
records::ExportDestinationCheck validate_export_destination(std::string_view target_path,
                                                            const SpaceQuery& space = statvfs_space);

}  // namespace tavrin::platform
