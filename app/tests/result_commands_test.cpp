// The result export commands through the dispatcher: argument keys, answer shapes, and one
// export from a saved attempt to the history row it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/dispatcher.h"
#include "app/tests/test_support.h"
#include "db/init.h"
#include "records/json.h"

namespace tavrin::app {
namespace {

using testing::TestApp;

// Each test gets the TestApp from CommandTest, whose SetUp has already created the database in the
// app's temporary folder, so every test starts from an empty schema.
class ResultCommands : public testing::CommandTest {};

TEST_F(ResultCommands, ExportThroughTheBridge) {
    // A missing `onlyUnsynced` is rejected while the arguments are decoded, so no terminal check
    // runs; once the key is present, the call gets far enough to fail on the unregistered
    // terminal.
    EXPECT_TRUE(err("db_create_result_package", R"({"targetDirectory":""})")
                    .starts_with("invalid args `onlyUnsynced` for command `db_create_result_package`"));
    EXPECT_EQ(err("db_create_result_package", R"({"targetDirectory":"","onlyUnsynced":true})"),
              "Cannot export results: Terminal identity not registered. Please register terminal first.");

    ok("initialize_terminal", R"({"terminalUuid":"a1b2c3d4-0000","terminalLabel":"Hall 1","terminalLocation":null})");
    // `attemptJson` is a JSON string holding escaped JSON; `is_synced` is false, so the export
    // counts this attempt as not yet synced.
    ok("db_save_attempt", R"({"attemptJson":"{\"student_id\":12,\"exam_id\":7,\"started_at\":\"2025-03-01T09:00:00Z\",)"
                          R"(\"completed_at\":\"2025-03-01T09:30:00Z\",\"answers\":[],\"is_synced\":false,\"tab_switch_count\":0,)"
                          R"(\"inactive_time\":0,\"attempted_navigation\":false,\"attempted_close\":false}"})");
    // Before any export the history is an empty array; the later check depends on this to show
    // that the export added the row.
    EXPECT_EQ(ok("db_get_result_packages_history"), "[]");

    // The target path has a space and two folders that do not exist yet, all under the test's own
    // temporary folder.
    std::string target = (app.dir() / "usb drive" / "Term 2").string();
    std::string body = ok("db_create_result_package",
                          R"({"targetDirectory":")" + target + R"(","onlyUnsynced":false,"selectedAttemptUuids":null})");
    auto outcome = json::parse(body);
    ASSERT_TRUE(outcome) << body;
    // The reader sorts members, so the answer's own text is looked at.
    for (const char* k : {"\"success\":true", "\"package_uuid\":", "\"filename\":\"TAVRIN_RESULT_Hall1_",
                          "\"file_path\":", "\"file_size\":", "\"package_checksum\":",
                          "\"attempts_exported\":1", "\"students_count\":1", "\"exams_count\":1",
                          "\"exported_at\":", "\"message\":\"Successfully exported 1 examination attempt(s) to "}) {
        // Each expected key and value is looked for in the raw body, so a missing member names
        // itself in the failure message.
        auto at = body.find(k);
        ASSERT_NE(at, std::string::npos) << k << " in " << body;
    }
    // The path is taken from the parsed answer rather than rebuilt, so the file's real location is
    // what gets checked.
    std::string path = outcome->find("file_path")->as_string();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_NE(ok("db_get_result_packages_history").find(path), std::string::npos);
    // After the export, the summary reports no unsynced attempts and the detailed list marks the
    // attempt as exported.
    EXPECT_NE(ok("db_get_result_export_summary").find(R"("unsynced_attempts":0,)"), std::string::npos);
    EXPECT_NE(ok("db_get_detailed_export_attempts").find(R"("is_exported":true)"), std::string::npos);
}

TEST_F(ResultCommands, DrivesAndDestinationNeverFail) {
    // A path of only spaces selects the default exports folder, and the answer is a fixed text
    // with no free-space probe behind it.
    EXPECT_EQ(ok("validate_export_destination", R"({"targetPath":"   "})"),
              R"({"is_valid":true,"is_writable":true,"free_bytes":1073741824,"message":"Default application exports directory selected."})");
    // Leaving out `targetPath` is a decoding error; only the blank value gets the default reply.
    EXPECT_TRUE(err("validate_export_destination").starts_with("invalid args `targetPath`"));
    auto drives = json::parse(ok("get_available_removable_drives"));
    ASSERT_TRUE(drives);
    // The drive list must be a JSON array even on a machine with no removable drives.
    EXPECT_TRUE(drives->is_array());
}

}  // namespace
}  // namespace tavrin::app
