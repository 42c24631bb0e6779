// The collection commands through the dispatcher: argument keys, answer shapes, and the
// session a verification opens, checked and cleared across separate calls.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/dispatcher.h"
#include "app/tests/test_support.h"
#include "db/init.h"
#include "records/json.h"

namespace tavrin::app {
namespace {

using testing::TestApp;

// Adds nothing of its own; the tests use the ok and err helpers and the app member inherited from
// testing::CommandTest.
class CollectionCommands : public testing::CommandTest {};

TEST_F(CollectionCommands, PinAndSessionRoundTrip) {
    // A fresh fixture has no PIN, so the flag reads false and the lockout status shows zero failed
    // attempts out of a maximum of five.
    EXPECT_EQ(ok("db_is_collection_pin_configured"), "false");
    EXPECT_EQ(ok("db_get_collection_lockout_status"),
              R"({"is_configured":false,"is_locked":false,"remaining_lockout_seconds":0,"failed_attempts":0,"max_attempts":5})");
    // Verifying before any PIN exists is answered as an error, not as a failed attempt.
    EXPECT_EQ(err("db_verify_collection_pin", R"({"pin":"1234"})"),
              "Results Collection PIN is not configured on this workstation. Please log in as an administrator "
              "to set up a PIN in Settings.");
    // A letter among the four characters breaks the digits-only rule; the padded " 0042 " on the
    // next line is accepted, and the later verifications with "0042" show the surrounding spaces
    // are dropped and the leading zeros kept.
    EXPECT_EQ(err("db_set_collection_pin", R"({"pin":"12a4"})"), "Collection PIN must be exactly 4 numeric digits.");
    EXPECT_EQ(ok("db_set_collection_pin", R"({"pin":" 0042 "})"), "true");
    EXPECT_EQ(ok("db_is_collection_pin_configured"), "true");

    // A wrong PIN is still an ok answer: success is false, one attempt is used (5 - 1 = 4
    // remaining) and no token is given.
    EXPECT_EQ(ok("db_verify_collection_pin", R"({"pin":"0041"})"),
              R"({"success":false,"is_locked":false,"remaining_lockout_seconds":0,"attempts_remaining":4,)"
              R"("message":"Incorrect PIN. 4 attempt(s) remaining.","auth_token":null})");
    // The correct PIN returns a token; the test checks only that it has 28 characters before
    // passing it back as the token argument.
    auto first = json::parse(ok("db_verify_collection_pin", R"({"pin":"0042"})"));
    ASSERT_TRUE(first);
    std::string token = first->find("auth_token")->as_string();
    ASSERT_EQ(token.size(), 28u);
    std::string token_arg = R"({"token":")" + token + R"("})";
    EXPECT_EQ(ok("db_validate_collection_session", token_arg), "true");

    // A second verification replaces the first session.
    auto second = json::parse(ok("db_verify_collection_pin", R"({"pin":"0042"})"));
    std::string token2 = second->find("auth_token")->as_string();
    // Only one session is held at a time, so the first token no longer validates.
    EXPECT_EQ(ok("db_validate_collection_session", token_arg), "false");
    std::string token2_arg = R"({"token":")" + token2 + R"("})";
    EXPECT_EQ(ok("db_validate_collection_session", token2_arg), "true");
    // Clearing answers JSON null; afterwards the current token fails as well, and so does an empty
    // token.
    EXPECT_EQ(ok("db_clear_collection_session"), "null");
    EXPECT_EQ(ok("db_validate_collection_session", token2_arg), "false");
    EXPECT_EQ(ok("db_validate_collection_session", R"({"token":""})"), "false");
    // Clearing again with no session open is still accepted and answers null.
    EXPECT_EQ(ok("db_clear_collection_session"), "null");
}

TEST_F(CollectionCommands, ArgumentsAndMissingDirectory) {
    // The dispatcher refuses a number where a string is expected; rfind(prefix, 0) == 0 checks
    // that the message starts with the prefix.
    EXPECT_EQ(err("db_set_collection_pin", R"({"pin":1234})").rfind("invalid args `pin` for command `db_set_collection_pin`", 0), 0u);
    EXPECT_EQ(err("db_validate_collection_session", "{}").rfind("invalid args `token`", 0), 0u);
    // In a fresh directory the summary has all counts at zero and an empty attempt list.
    EXPECT_EQ(ok("db_get_minimal_collection_summary"),
              R"({"total_completed":0,"ready_for_export":0,"already_exported":0,"pending_sync":0,"attempts":[]})");
    // Once lose_dir has run, every command that needs the data directory fails with the resolver's
    // text "unknown path".
    app.lose_dir();
    for (auto name : {"db_is_collection_pin_configured", "db_get_collection_lockout_status",
                      "db_get_minimal_collection_summary"})
        EXPECT_EQ(err(name), "unknown path") << name;
    // Verification is refused in the same way, unlike clearing below.
    EXPECT_EQ(err("db_verify_collection_pin", R"({"pin":"1234"})"), "unknown path");
    // The session commands never need the directory.
    EXPECT_EQ(ok("db_clear_collection_session"), "null");
}

}  // namespace
}  // namespace tavrin::app
