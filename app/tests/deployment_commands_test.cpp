// The deployment commands through the dispatcher: argument decoding, the answers' JSON forms
// and the "unknown path" of a host without a data directory.
#include <gtest/gtest.h>

#include <string>

#include "app/dispatcher.h"
#include "app/tests/test_support.h"
#include "db/init.h"
#include "tests/support/zip_fixture.h"

namespace tavrin::app {
namespace {

using testing::TestApp;

// Renders bytes as the JSON number array that zipBytes decodes, for example {0,1,255} as
// "[0,1,255]" and an empty vector as "[]".
std::string byte_array(const std::vector<std::uint8_t>& bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(bytes[i]);
    }
    return out + "]";
}

// package(1) yields deployment_uuid "dep-1" and deployment_version 1, which the install and
// current-deployment answers are checked against. Its single data.json entry is deflated and
// AES-256 encrypted under the password "pw".
std::vector<std::uint8_t> package(int version) {
    testdata::EnvelopeSpec env;
    env.manifest_json = "{\"deployment_uuid\":\"dep-" + std::to_string(version) +
                        "\",\"deployment_version\":" + std::to_string(version) + ",\"school_id\":1,\"school_name\":\"G\"}";
    env.payload_json = testdata::small_payload_json(1);
    return testdata::build_zip({{"data.json", testdata::envelope_json(env), testdata::ZipMethod::deflate,
                                 testdata::ZipCrypt::aes256, "pw"}});
}

class DeploymentCommands : public ::testing::Test {
protected:
    // Stdout is captured and discarded around init_db. The capture is ended before the ASSERT,
    // because a failing ASSERT returns from SetUp at once and would leave it running.
    void SetUp() override {
        ::testing::internal::CaptureStdout();
        auto r = db::init_db(app.dir());
        (void)::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(r) << r.error();
    }
    // Like app.call but with printed output swallowed. The arguments default to an empty object
    // for commands that read no key.
    DispatchOutcome call(std::string_view name, const std::string& args = "{}") {
        ::testing::internal::CaptureStdout();
        auto out = app.call(name, args);
        (void)::testing::internal::GetCapturedStdout();
        return out;
    }
    TestApp app;
};

TEST_F(DeploymentCommands, EmptyTerminalInspectInstallAndRead) {
    // A freshly initialised database has no deployment: the current one is JSON null and both
    // histories are empty arrays.
    EXPECT_EQ(call("db_get_current_deployment").body, "null");
    EXPECT_EQ(call("db_get_deployment_history").body, "[]");
    EXPECT_EQ(call("db_get_import_history").body, "[]");

    const std::string bytes = byte_array(package(1));
    auto insp = call("db_inspect_deployment_package", "{\"zipBytes\":" + bytes + ",\"password\":\"pw\"}");
    ASSERT_EQ(insp.status, DispatchStatus::ok) << insp.body;
    // The prefix pins the key order of the inspection answer. format comes back as an empty string
    // because the manifest built by package() sets no format key.
    EXPECT_TRUE(insp.body.starts_with("{\"is_valid\":true,\"can_install\":true,\"rejection_reason\":null,"
                                      "\"warning_message\":null,\"manifest\":{\"format\":\"\",")) << insp.body;
    EXPECT_TRUE(insp.body.ends_with("\"attempts_preserved\":0,\"active_exam_running\":false}")) << insp.body;

    // This command accepts a null password as an argument, and the body then fails to decrypt.
    // db_import_zip_payload, by contrast, refuses null at decoding.
    auto wrong = call("db_inspect_deployment_package", "{\"zipBytes\":" + bytes + ",\"password\":null}");
    EXPECT_EQ(wrong.status, DispatchStatus::error);
    EXPECT_EQ(wrong.body, "Failed to decrypt deployment package. Please provide the correct decryption password.");

    auto inst = call("db_install_deployment_package", "{\"zipBytes\":" + bytes + ",\"password\":\"pw\",\"packageFilename\":\"a.zip\"}");
    ASSERT_EQ(inst.status, DispatchStatus::ok) << inst.body;
    EXPECT_TRUE(inst.body.starts_with("{\"success\":true,\"message\":\"Deployment Version 1 successfully installed and "
                                      "activated.\",\"deployment_uuid\":\"dep-1\",\"deployment_version\":1,"
                                      "\"previous_version\":null,\"students_added\":2,")) << inst.body;

    auto current = call("db_get_current_deployment");
    // Id 1 and the uuid dep-1 show that the install created the first deployment row, from the
    // package built above.
    EXPECT_TRUE(current.body.starts_with("{\"id\":1,\"deployment_uuid\":\"dep-1\",\"deployment_code\":\"DEP-V1\",")) << current.body;
    EXPECT_NE(current.body.find("\"package_filename\":\"a.zip\",\"status\":\"active\",\"manifest_json\":\"{"), std::string::npos);
    auto imports = call("db_get_import_history");
    // The install also recorded an import, whose uuid starts with "IMP-".
    EXPECT_TRUE(imports.body.starts_with("[{\"id\":1,\"import_uuid\":\"IMP-")) << imports.body;
}

TEST_F(DeploymentCommands, ArgumentsAndDirectory) {
    const std::string bytes = byte_array(package(1));
    // A missing password is refused before the body runs, and the error names both the key and the
    // command.
    auto no_pw = call("db_import_zip_payload", "{\"zipBytes\":" + bytes + "}");
    EXPECT_EQ(no_pw.status, DispatchStatus::error);
    EXPECT_TRUE(no_pw.body.starts_with("invalid args `password` for command `db_import_zip_payload`")) << no_pw.body;
    auto null_pw = call("db_import_zip_payload", "{\"zipBytes\":" + bytes + ",\"password\":null}");
    EXPECT_TRUE(null_pw.body.starts_with("invalid args `password`")) << null_pw.body;
    // 256 does not fit in a byte, so zipBytes is refused before anything else is read.
    auto bad_bytes = call("db_inspect_deployment_package", "{\"zipBytes\":[256]}");
    EXPECT_TRUE(bad_bytes.body.starts_with("invalid args `zipBytes`")) << bad_bytes.body;

    auto imported = call("db_import_zip_payload", "{\"zipBytes\":" + bytes + ",\"password\":\"pw\"}");
    ASSERT_EQ(imported.status, DispatchStatus::ok) << imported.body;
    EXPECT_EQ(imported.body, "\"DATABASE SUCCESS: ZIP payload and photos imported successfully.\"");

    // After lose_dir the data directory cannot be resolved, so each deployment read answers
    // "unknown path".
    app.lose_dir();
    for (const char* name : {"db_get_current_deployment", "db_get_deployment_history", "db_get_import_history"})
        EXPECT_EQ(call(name).body, "unknown path") << name;
    // No password is given, yet the answer is still "unknown path". Since arguments are judged
    // before the directory, the install command's password must be optional.
    EXPECT_EQ(call("db_install_deployment_package", "{\"zipBytes\":" + bytes + "}").body, "unknown path");
}

}  // namespace
}  // namespace tavrin::app
