/*
 * Tests the collection PIN store against a data directory the fixture provides. They cover
 * trimming and rejecting PIN forms, the failed-attempt counter with five tries and growing
 * lockouts, and the stored salted hash and iteration count. They also cover refusals when the
 * counter table cannot be written, read or trusted. The set and verify helpers assert success, and
 * verify shares one session slot so issued tokens can be validated.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "results/collection_pin.h"
#include "results/collection_session.h"
#include "attempts/tests/fixture.h"

namespace tavrin::results {
namespace {

using DataDirTest = attempts::testing::StoreTest;

class CollectionPinTest : public DataDirTest {
protected:
    // ASSERT inside a void helper returns only from the helper, yet it still marks the test as
    // failed.
    void set(std::string_view pin) {
        auto r = set_collection_pin(dir(), pin);
        ASSERT_TRUE(r) << r.error();
    }
    // EXPECT rather than ASSERT so a value can still be returned; an error yields a
    // default-constructed outcome.
    records::PinVerifyOutcome verify(std::string_view pin) {
        auto r = verify_collection_pin(dir(), pin, sessions);
        EXPECT_TRUE(r) << r.error();
        return r.value_or(records::PinVerifyOutcome{});
    }
    // Moves the end of the current lock into the past, as if its time had run out.
    void age_lock() { exec("UPDATE cbt_pin_attempts SET locked_until = strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-1 seconds')"); }

    // One slot for the whole test, so a token from a successful verify can be checked with
    // validate.
    CollectionSessionSlot sessions;
};

TEST_F(CollectionPinTest, PinFormats) {
    struct Case {
        const char* name;
        std::string pin;
        bool accepted;
    };
    // Every rejected form gets the same setter message, and whitespace around four digits is
    // trimmed; the last accepted form, the tab and newline case, is the PIN left set.
    const std::vector<Case> cases = {
        {"blanks around four digits", " 0123 ", true},
        {"tab and newline around", "\t4567\n", true},
        {"three digits", "012", false},
        {"five digits", "01234", false},
        {"a letter", "12a4", false},
        {"inner blank", "12 4", false},
        {"empty", "", false},
        {"Arabic-Indic digits", "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4", false},
        {"full-width digits", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94", false},
    };
    for (const auto& c : cases) {
        auto r = set_collection_pin(dir(), c.pin);
        EXPECT_EQ(r.has_value(), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(r.error(), "Collection PIN must be exactly 4 numeric digits.") << c.name;
        }
    }
    // The last accepted setting stands; verification trims the same way.
    EXPECT_TRUE(verify(" 4567 ").success);

    // Rejected forms fail verification before the counter is touched, so five attempts remain and
    // the stored count stays 0.
    for (const auto& c : cases) {
        if (c.accepted) continue;
        auto out = verify(c.pin);
        EXPECT_FALSE(out.success) << c.name;
        EXPECT_FALSE(out.is_locked) << c.name;
        EXPECT_EQ(out.message, "PIN must consist of exactly four digits.") << c.name;
        EXPECT_EQ(out.attempts_remaining, 5) << c.name;  // never counted
    }
    EXPECT_EQ(value("SELECT failed_attempts FROM cbt_pin_attempts"), "0");
}

TEST_F(CollectionPinTest, WrongPinsCountDownThenLockForGrowingTimes) {
    set("2468");
    // Four wrong entries count the remaining attempts down from 4 to 1; the fifth wrong entry is
    // the first to lock.
    for (int remaining : {4, 3, 2, 1}) {
        auto out = verify("1111");
        EXPECT_FALSE(out.success);
        EXPECT_FALSE(out.is_locked);
        EXPECT_EQ(out.attempts_remaining, remaining);
        EXPECT_EQ(out.message, "Incorrect PIN. " + std::to_string(remaining) + " attempt(s) remaining.");
        EXPECT_FALSE(out.auth_token);
    }
    // A malformed entry in between is not counted.
    EXPECT_EQ(verify("11").attempts_remaining, 1);

    // Each wrong entry after a lock has run out locks again, for 30, then 60, then 120 seconds,
    // and the fourth lock stays at 120.
    for (int seconds : {30, 60, 120, 120}) {
        auto out = verify("1111");
        EXPECT_FALSE(out.success);
        EXPECT_TRUE(out.is_locked);
        EXPECT_EQ(out.remaining_lockout_seconds, seconds);
        EXPECT_EQ(out.attempts_remaining, 0);
        EXPECT_EQ(out.message, "Too many incorrect PIN attempts. Locked for " + std::to_string(seconds) + " seconds.");

        // While locked even the right PIN is refused, and nothing more is counted.
        auto refused = verify("2468");
        EXPECT_FALSE(refused.success);
        EXPECT_TRUE(refused.is_locked);
        // Allows up to three seconds to pass between the locking entry and this check.
        EXPECT_GT(refused.remaining_lockout_seconds, seconds - 3);
        EXPECT_LE(refused.remaining_lockout_seconds, seconds);
        EXPECT_FALSE(refused.auth_token);
        auto status = get_collection_lockout_status(dir());
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->is_configured);
        EXPECT_TRUE(status->is_locked);
        EXPECT_EQ(status->max_attempts, 5);
        // Without this, the next wrong entry would be refused as locked and not counted.
        age_lock();
        auto after = get_collection_lockout_status(dir());
        EXPECT_FALSE(after->is_locked);
        EXPECT_EQ(after->remaining_lockout_seconds, 0);
    }
    // Eight counted: four before the first lock and four that locked; the malformed entry and the
    // refusals while locked add nothing.
    EXPECT_EQ(value("SELECT failed_attempts FROM cbt_pin_attempts"), "8");

    // Once the lock has passed the right PIN opens a session and starts the count afresh.
    auto ok = verify("2468");
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.attempts_remaining, 5);
    EXPECT_EQ(ok.message, "PIN verified successfully.");
    ASSERT_TRUE(ok.auth_token);
    EXPECT_TRUE(sessions.validate(*ok.auth_token));
    // A success clears count, lock end and last failure time together.
    EXPECT_EQ(value("SELECT failed_attempts || '/' || COALESCE(locked_until, 'none') || '/' || "
                    "COALESCE(last_failed_at, 'none') FROM cbt_pin_attempts"),
              "0/none/none");
    EXPECT_EQ(verify("1111").attempts_remaining, 4);
}

// A new PIN clears both lock and count, and the old PIN no longer matches.
TEST_F(CollectionPinTest, NewPinEndsLockout) {
    set("1357");
    for (int i = 0; i < 5; ++i) verify("0000");
    ASSERT_TRUE(get_collection_lockout_status(dir())->is_locked);
    set("9753");
    auto status = get_collection_lockout_status(dir());
    EXPECT_FALSE(status->is_locked);
    EXPECT_EQ(status->failed_attempts, 0);
    EXPECT_FALSE(verify("1357").success);
    EXPECT_TRUE(verify("9753").success);
}

// Without a stored PIN the status still answers with five maximum attempts, while verification is
// an error rather than a failed outcome.
TEST_F(CollectionPinTest, WithoutPin) {
    auto configured = is_collection_pin_configured(dir());
    ASSERT_TRUE(configured);
    EXPECT_FALSE(*configured);
    auto status = get_collection_lockout_status(dir());
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->is_configured);
    EXPECT_FALSE(status->is_locked);
    EXPECT_EQ(status->max_attempts, 5);
    auto r = verify_collection_pin(dir(), "1234", sessions);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kPinNotConfigured);
}

TEST_F(CollectionPinTest, StoredHashForm) {
    // Known answers, computed independently (Python hashlib) from the documented chain.
    EXPECT_EQ(*hash_collection_pin("0123", "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f"),
              "03ae260b8a39591f2bb7f58bc2f1f943fedb56ce748e9dbacaccde342301f493");
    EXPECT_EQ(*hash_collection_pin("9876", "salt-text", 3),
              "042958a8c750fec39f19bfe8bf57dfdeed5fed71670c2c7915249a843e7d0bf8");

    set("0123");
    std::string salt = value("SELECT pin_salt FROM cbt_admin_pin WHERE id = 1");
    std::string hash = value("SELECT pin_hash FROM cbt_admin_pin WHERE id = 1");
    const std::regex hex64("[0-9a-f]{64}");
    EXPECT_TRUE(std::regex_match(salt, hex64)) << salt;
    EXPECT_EQ(hash, *hash_collection_pin("0123", salt));
    EXPECT_EQ(value("SELECT iterations FROM cbt_admin_pin"), "10000");
    EXPECT_EQ(value("SELECT created_at = updated_at FROM cbt_admin_pin"), "1");

    // Two settings of the same PIN: new salt, new hash.
    set("0123");
    EXPECT_NE(value("SELECT pin_salt FROM cbt_admin_pin"), salt);
    EXPECT_NE(value("SELECT pin_hash FROM cbt_admin_pin"), hash);
}

TEST_F(CollectionPinTest, StoredIterationCountIsReadBack) {
    // The row is written by hand with the three-iteration known answer from StoredHashForm, so the
    // success shows verification uses the row's iteration count.
    exec("INSERT INTO cbt_admin_pin (id, pin_hash, pin_salt, iterations, created_at, updated_at) VALUES "
         "(1, '042958a8c750fec39f19bfe8bf57dfdeed5fed71670c2c7915249a843e7d0bf8', 'salt-text', 3, 'x', 'x')");
    EXPECT_FALSE(verify("6789").success);
    EXPECT_TRUE(verify("9876").success);

    // A zero iteration count is reported as a query failure, not as a mismatch.
    exec("UPDATE cbt_admin_pin SET iterations = 0");
    auto r = verify_collection_pin(dir(), "9876", sessions);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to query stored PIN hash.");
}

TEST_F(CollectionPinTest, CounterThatCannotBeWrittenOrReadGrantsNothing) {
    set("4321");
    // Both triggers abort every write to the counter table; the two statements go to exec as one
    // string.
    exec("CREATE TRIGGER no_counter_insert BEFORE INSERT ON cbt_pin_attempts "
         "BEGIN SELECT RAISE(ABORT, 'counter is read-only'); END;"
         "CREATE TRIGGER no_counter_update BEFORE UPDATE ON cbt_pin_attempts "
         "BEGIN SELECT RAISE(ABORT, 'counter is read-only'); END;");
    // Each wrong entry has to be an error carrying the trigger's text, never an outcome, because
    // the failure could not be recorded.
    for (int i = 0; i < 7; ++i) {
        auto wrong = verify_collection_pin(dir(), "0000", sessions);
        ASSERT_FALSE(wrong) << "wrong entry " << i << " was answered without being counted";
        EXPECT_NE(wrong.error().find("counter is read-only"), std::string::npos) << wrong.error();
    }
    auto right = verify_collection_pin(dir(), "4321", sessions);
    ASSERT_FALSE(right) << "a correct PIN opened a session with a counter that cannot be reset";

    // With the table gone the counter cannot even be read; verification errs while the status
    // report still answers, unlocked.
    exec("DROP TRIGGER no_counter_insert; DROP TRIGGER no_counter_update;"
         "DROP TABLE cbt_pin_attempts");
    auto unreadable = verify_collection_pin(dir(), "4321", sessions);
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().find("PIN attempt counter"), std::string::npos) << unreadable.error();
    // The status report for the dialog stays an answer.
    auto status = get_collection_lockout_status(dir());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->is_configured);
    EXPECT_FALSE(status->is_locked);
}

// A damaged counter row reads as some integer to SQLite (a text or a fraction as 0 or its
// whole part): none of them may hand out fresh attempts or let a correct PIN through.
TEST_F(CollectionPinTest, DamagedCounterRowGrantsNothing) {
    // A text, a fraction, a blob, a negative count, and a lock end that is not a time stamp.
    const char* const damage[] = {
        "UPDATE cbt_pin_attempts SET failed_attempts = 'five'",
        "UPDATE cbt_pin_attempts SET failed_attempts = 4.5",
        "UPDATE cbt_pin_attempts SET failed_attempts = X'05'",
        "UPDATE cbt_pin_attempts SET failed_attempts = -100",
        "UPDATE cbt_pin_attempts SET failed_attempts = 5, locked_until = 'soon'",
    };
    // Each damage is applied to a freshly set PIN, and wrong, right and malformed entries alike
    // must be errors naming the counter.
    for (const char* sql : damage) {
        SCOPED_TRACE(sql);
        set("4321");
        exec(sql);
        for (const char* pin : {"0000", "4321", "12"}) {
            auto r = verify_collection_pin(dir(), pin, sessions);
            ASSERT_FALSE(r) << pin << " was answered with a record";
            EXPECT_NE(r.error().find("PIN attempt counter"), std::string::npos) << r.error();
        }
        auto status = get_collection_lockout_status(dir());
        ASSERT_TRUE(status) << status.error();
        EXPECT_TRUE(status->is_configured);
    }
    // Setting the PIN again writes a sound counter, and verification works again.
    set("4321");
    EXPECT_TRUE(verify("4321").success);
}

TEST_F(CollectionPinTest, MissingDataDirectoryDatabase) {
    // A directory two levels below one that does not exist; rfind at position 0 only checks that
    // the error starts with the connection prefix.
    auto gone = dir() / "missing" / "deeper";
    auto r = set_collection_pin(gone, "1234");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("DB connection error: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace tavrin::results
