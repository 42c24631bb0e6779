/*
 * Reads only the environment and touches no files. A relative XDG_DATA_HOME is ignored rather than
 * rejected; the lookup fails only when HOME is also unset or empty.
 */
#include "platform/app_dir.h"

#include <cstdlib>

namespace tavrin::platform {

std::expected<std::filesystem::path, std::string> roaming_app_data_dir() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return std::unexpected(std::string("unknown path"));
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / kAppIdentifier;
}

}  // namespace tavrin::platform
