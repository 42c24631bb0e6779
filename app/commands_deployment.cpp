// Deployment commands: inspection and installation of packages, the deployment and import
// histories, and the payload-archive import of the sign-in screen. Each body takes the data
// directory (resolved by the dispatcher) and calls the deployment library.
#include <filesystem>
#include <optional>
#include <string>

#include "app/commands.h"
#include "deployment/history.h"
#include "deployment/inspection.h"
#include "deployment/install.h"
#include "deployment/payload_import.h"
#include "deployment/reset.h"

namespace tavrin::app {
namespace {

namespace fs = std::filesystem;

namespace dep = tavrin::deployment;

// Unlike install and import, inspection does not finish a reset under way first; the library
// writes its report as JSON.
CommandResult db_inspect_deployment_package(const fs::path& dir, Bytes zip_bytes, std::optional<std::string> password) {
    auto r = dep::inspect_deployment_package(dir, zip_bytes, password);
    if (!r) return fail(r.error());
    return ok_json(dep::write_deployment_inspection(*r));
}

// Any reset under way is finished before installing, and only a failure of that step stops here.
// Whether there was a reset to finish is not checked, unlike db_save_sync_payload.
CommandResult db_install_deployment_package(const fs::path& dir, Bytes zip_bytes, std::optional<std::string> password,
                                            std::optional<std::string> package_filename) {
    if (auto finished = dep::finish_reset_before_setup(dir); !finished) return fail(finished.error());
    auto r = dep::install_deployment_package(dir, zip_bytes, password, package_filename);
    if (!r) return fail(r.error());
    return ok_json(dep::write_deployment_install_outcome(*r));
}

// Null when no deployment is current; otherwise the library appends the record's JSON to an empty
// string.
CommandResult db_get_current_deployment(const fs::path& dir) {
    auto r = dep::get_current_deployment(dir);
    if (!r) return fail(r.error());
    if (!*r) return ok_null();
    std::string out;
    dep::write_deployment_record(out, **r);
    return ok_json(std::move(out));
}

// Wraps the items in brackets and puts commas between them, while write appends one item's JSON to
// out. An empty vector gives "[]"; two records give "[" + first + "," + second + "]".
template <class T, class Write>
std::string json_list(const std::vector<T>& items, Write write) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        write(out, items[i]);
    }
    out += ']';
    return out;
}

CommandResult db_get_deployment_history(const fs::path& dir) {
    auto r = dep::get_deployment_history(dir);
    if (!r) return fail(r.error());
    return ok_json(json_list(*r, dep::write_deployment_record));
}

CommandResult db_get_import_history(const fs::path& dir) {
    auto r = dep::get_import_history(dir);
    if (!r) return fail(r.error());
    return ok_json(json_list(*r, dep::write_import_history_record));
}

// The password is required here, unlike install and inspect, and the library's answer text is sent
// back as a JSON string.
CommandResult db_import_zip_payload(const fs::path& dir, Bytes zip_bytes, std::string password) {
    if (auto finished = dep::finish_reset_before_setup(dir); !finished) return fail(finished.error());
    auto r = dep::import_zip_payload(dir, zip_bytes, password);
    if (!r) return fail(r.error());
    return ok_string(*r);
}

}  // namespace

// The bodies taking Bytes get the zip data under "zipBytes".
void register_deployment_commands(Dispatcher& d) {
    d.add<Bytes, std::optional<std::string>>("db_inspect_deployment_package", {"zipBytes", "password"}, &db_inspect_deployment_package);
    d.add<Bytes, std::optional<std::string>, std::optional<std::string>>(
        "db_install_deployment_package", {"zipBytes", "password", "packageFilename"}, &db_install_deployment_package);
    d.add<>("db_get_current_deployment", {}, &db_get_current_deployment);
    d.add<>("db_get_deployment_history", {}, &db_get_deployment_history);
    d.add<>("db_get_import_history", {}, &db_get_import_history);
    d.add<Bytes, std::string>("db_import_zip_payload", {"zipBytes", "password"}, &db_import_zip_payload);
}

}  // namespace tavrin::app
