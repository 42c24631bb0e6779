// Result export commands: the archive writer, the three export lists, and the drive list and
// destination check that help choose where an archive goes.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "platform/drives.h"
#include "records/command_results.h"
#include "results/export_lists.h"
#include "results/export_store.h"

namespace tavrin::app {
namespace {

namespace fs = std::filesystem;

// Each of the three list commands follows one pattern: the store's error text becomes the failure
// answer unchanged, and a value becomes JSON text through the records serializers.
CommandResult db_get_result_export_summary(const fs::path& dir) {
    auto summary = results::get_result_export_summary(dir);
    if (!summary) return fail(summary.error());
    return ok_json(records::serialize_export_summary(*summary));
}

CommandResult db_get_detailed_export_attempts(const fs::path& dir) {
    auto list = results::get_detailed_export_attempts(dir);
    if (!list) return fail(list.error());
    return ok_json(records::serialize_export_attempts(*list));
}

CommandResult db_get_result_packages_history(const fs::path& dir) {
    auto list = results::get_result_packages_history(dir);
    if (!list) return fail(list.error());
    return ok_json(records::serialize_result_package_records(*list));
}

// Both only_unsynced and selected are passed on unchanged. An absent or null selectedAttemptUuids
// arrives as an empty optional, because the dispatcher's optional decoder maps both cases to it.
CommandResult db_create_result_package(const fs::path& dir, std::string target_directory,
                                       bool only_unsynced,
                                       std::optional<std::vector<std::string>> selected) {
    auto outcome = results::create_result_package(dir, target_directory, only_unsynced, selected);
    if (!outcome) return fail(outcome.error());
    // The outcome is serialized by the results layer itself, while the three lists above go
    // through records.
    return ok_json(results::serialize_result_package_outcome(*outcome));
}

// The handle is unused. This answer is always a success, so whatever the check finds about the
// destination is carried inside the JSON value, not as an error text.
CommandResult validate_export_destination(const AppHandle&, std::string target_path) {
    return ok_json(records::serialize_export_destination_check(platform::validate_export_destination(target_path)));
}

// Like the destination check, this cannot fail as a command: the drive list, possibly empty, is
// always the answer.
CommandResult get_available_removable_drives(const AppHandle&) {
    return ok_json(records::serialize_removable_drives(platform::get_available_removable_drives()));
}

}  // namespace

// The key names must follow each body's parameter order, because the dispatcher decodes them
// positionally. Bodies whose first parameter is a path get the application-data directory resolved
// after the arguments decode.
void register_result_commands(Dispatcher& d) {
    d.add<>("db_get_result_export_summary", {}, &db_get_result_export_summary);
    d.add<>("db_get_detailed_export_attempts", {}, &db_get_detailed_export_attempts);
    d.add<>("db_get_result_packages_history", {}, &db_get_result_packages_history);
    d.add<std::string, bool, std::optional<std::vector<std::string>>>(
        "db_create_result_package", {"targetDirectory", "onlyUnsynced", "selectedAttemptUuids"},
        &db_create_result_package);
    d.add<std::string>("validate_export_destination", {"targetPath"}, &validate_export_destination);
    d.add<>("get_available_removable_drives", {}, &get_available_removable_drives);
}

}  // namespace tavrin::app
