/*
 * Exercises save_attempt, get_attempts and check_active_exam against the fresh database each
 * StoreTest provides. Tests seed rows either through save_attempt or by raw INSERTs that bypass
 * it, then read exam_attempts and cbt_sync_queue back with the fixture's value and count helpers.
 * Table-driven tests run all their cases in one directory and clear the tables at the start of
 * each case, so every count belongs to that case alone. Together they pin how numbers and
 * identifiers are settled, which saves queue an item, what a completed attempt refuses, how bytes
 * that are not UTF-8 survive a round trip through the page, and how failures are reported.
 */
#include <gtest/gtest.h>

#include "attempts/store.h"
#include "attempts/tests/fixture.h"
#include "records/attempt.h"
#include "records/json.h"
#include "records/utf8.h"

namespace tavrin::attempts {
namespace {

using testing::completed_attempt;
using testing::running_attempt;
using testing::StoreTest;

class AttemptStore : public StoreTest {
protected:
    void save_ok(const records::LocalAttempt& a) {
        auto r = save_attempt(dir(), a);
        ASSERT_TRUE(r) << r.error();
    }
    // Both count whole tables; the case loops empty the tables first so these counts cover only
    // the current case.
    std::int64_t rows() { return count("SELECT COUNT(*) FROM exam_attempts"); }
    std::int64_t items() { return count("SELECT COUNT(*) FROM cbt_sync_queue"); }
    // The one stored attempt as the page receives it in the list and sends a record of it
    // back: the list's text must be UTF-8, and what the page sends is read as any save is.
    std::optional<records::LocalAttempt> as_the_page_sends_it_back() {
        // Every step that fails records a non-fatal failure and answers nullopt, so the caller's
        // ASSERT_TRUE stops the test at the first broken step.
        auto listed = get_attempts(dir(), NonJsonAnswers::as_text);
        if (!listed || listed->size() != 1) {
            ADD_FAILURE() << "one attempt listed";
            return std::nullopt;
        }
        // The whole list is written as the page would receive it; stored bytes that are not UTF-8
        // would show up in this text if the listing passed them through.
        const std::string written = records::serialize_local_attempts(*listed);
        EXPECT_TRUE(records::utf8::is_valid(written));
        auto back = json::parse(written);
        if (!back || !back->is_array()) {
            ADD_FAILURE() << "the list is a JSON array";
            return std::nullopt;
        }
        // The array holds exactly one element because one attempt was listed; that element goes
        // back to text and through parse_local_attempt.
        auto on_page = records::parse_local_attempt(json::to_string(back->as_array().front()));
        if (!on_page) {
            ADD_FAILURE() << on_page.error();
            return std::nullopt;
        }
        return std::move(*on_page);
    }
};

// Rows present before the save: number, component, completed?
struct Existing {
    // Seeded rows get an identifier built from number and component, so each seed is a row of its
    // own.
    std::int64_t number;
    const char* component;
    bool completed;
};

TEST_F(AttemptStore, AttemptNumberIsSettledWhenNoneIsSent) {
    struct Case {
        const char* name;
        std::vector<Existing> before;
        std::optional<std::int64_t> sent;
        const char* component;
        std::int64_t expected;
        std::int64_t rows_after;
    };
    // The sent number settles the row: nullopt, 0 and -1 all mean none. With none, the store
    // continues the open attempt of that student, exam and component, or takes the next number
    // after the highest completed one. Example: completed 1 and 2, nothing sent, gives 3 and a
    // third row; completed 1 and open 2, 0 sent, gives 2 and the row count stays 2 because the
    // open row is updated.
    const std::vector<Case> cases = {
        {"first attempt", {}, std::nullopt, "mcq", 1, 1},
        {"sent number kept", {}, 5, "mcq", 5, 1},
        {"0 continues the open attempt", {{1, "mcq", true}, {2, "mcq", false}}, 0, "mcq", 2, 2},
        {"-1 continues the open attempt", {{1, "mcq", false}}, -1, "mcq", 1, 1},
        {"absent continues the open attempt", {{1, "mcq", false}}, std::nullopt, "mcq", 1, 1},
        {"open attempt wins over a later completed one", {{1, "mcq", false}, {2, "mcq", true}},
         std::nullopt, "mcq", 1, 2},
        {"only completed: next number", {{1, "mcq", true}, {2, "mcq", true}}, std::nullopt, "mcq", 3, 3},
        {"0 with only completed: next number", {{1, "mcq", true}}, 0, "mcq", 2, 2},
        {"another component is counted apart", {{1, "mcq", false}, {2, "mcq", true}},
         std::nullopt, "essay", 1, 3},
        {"component compared after lower-casing", {{4, "essay", false}}, std::nullopt, "ESSAY", 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty tables in the shared directory.
        exec("DELETE FROM exam_attempts; DELETE FROM cbt_sync_queue;");
        for (const auto& e : c.before) {
            auto a = e.completed ? completed_attempt(12, 7, e.number, e.component)
                                 : running_attempt(12, 7, e.number, e.component);
            a.attempt_uuid = "att-seed-" + std::to_string(e.number) + e.component;
            save_ok(a);
        }
        // This record carries no identifier and a start time of its own; the check below finds the
        // row by that start time, so a continued attempt must have taken it over.
        auto a = running_attempt(12, 7, c.sent, c.component, "2025-03-02T08:00:00Z");
        save_ok(a);
        EXPECT_EQ(rows(), c.rows_after);
        // The store keeps the component lower-cased; only the ESSAY case needs the lower-case name
        // in the query.
        std::string component = c.component == std::string("ESSAY") ? "essay" : c.component;
        EXPECT_EQ(count("SELECT COUNT(*) FROM exam_attempts WHERE attempt_number = " +
                        std::to_string(c.expected) + " AND component_type = '" + component +
                        "' AND started_at = '" + a.started_at + "'"),
                  1);
    }
}

TEST_F(AttemptStore, IdentifierAndTerminalAreFilledFromTheRegisteredTerminal) {
    struct Case {
        const char* name;
        const char* terminal;  // nullptr: not registered
        std::optional<std::string> sent_uuid;
        std::optional<std::string> sent_terminal;
        const char* uuid;
        const char* stored_terminal;
    };
    // Without an identifier sent, it is built as att-, the first eight characters of the
    // registered terminal (all of it if shorter, "term" if none is registered), then student,
    // exam, component, number and start time with colons turned into hyphens. Example: terminal
    // a1b2c3d4-e5f6-..., start 2025-03-01T09:15:00.000Z, gives
    // att-a1b2c3d4-12-7-mcq-2-2025-03-01T09-15-00.000Z. Blank or empty identifiers count as none;
    // a non-blank one sent is kept, as is a sent terminal.
    const std::vector<Case> cases = {
        {"registered", "a1b2c3d4-e5f6-4a1b-9c2d-001122334455", std::nullopt, std::nullopt,
         "att-a1b2c3d4-12-7-mcq-2-2025-03-01T09-15-00.000Z", "a1b2c3d4-e5f6-4a1b-9c2d-001122334455"},
        {"not registered", nullptr, std::nullopt, std::nullopt,
         "att-term-12-7-mcq-2-2025-03-01T09-15-00.000Z", ""},
        {"short terminal used whole", "abc", std::nullopt, std::nullopt,
         "att-abc-12-7-mcq-2-2025-03-01T09-15-00.000Z", "abc"},
        {"blank identifier replaced", "a1b2c3d4xyz", std::string(" \t "), std::string("  "),
         "att-a1b2c3d4-12-7-mcq-2-2025-03-01T09-15-00.000Z", "a1b2c3d4xyz"},
        {"empty identifier replaced", nullptr, std::string(""), std::nullopt,
         "att-term-12-7-mcq-2-2025-03-01T09-15-00.000Z", ""},
        {"odd identifier kept", "a1b2c3d4xyz", std::string("my-own-id"), std::string("T-9"),
         "my-own-id", "T-9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The terminal table is emptied too, so an unregistered case finds no terminal left from
        // an earlier case.
        exec("DELETE FROM exam_attempts; DELETE FROM cbt_sync_queue; DELETE FROM cbt_terminal;");
        if (c.terminal) register_terminal(c.terminal);
        // Completed so that a queue item exists to check; no component is sent, and the row shows
        // the store's "mcq".
        auto a = completed_attempt(12, 7, 2, std::nullopt);
        a.attempt_uuid = c.sent_uuid;
        a.terminal_uuid = c.sent_terminal;
        save_ok(a);
        EXPECT_EQ(value("SELECT attempt_uuid FROM exam_attempts"), c.uuid);
        // Without a registered terminal, an empty text is stored: value would answer "NULL" for a
        // NULL column.
        EXPECT_EQ(value("SELECT terminal_uuid FROM exam_attempts"), c.stored_terminal);
        // The queue item carries the same identifier and terminal as the row.
        EXPECT_EQ(value("SELECT attempt_uuid FROM cbt_sync_queue"), c.uuid);
        EXPECT_EQ(value("SELECT terminal_uuid FROM cbt_sync_queue"), c.stored_terminal);
        EXPECT_EQ(value("SELECT component_type FROM exam_attempts"), "mcq");
    }
}

TEST_F(AttemptStore, SameAttemptSavedAgainWithoutIdentifierKeepsItsIdentifier) {
    register_terminal("a1b2c3d4-rest");
    auto a = running_attempt(12, 7, std::nullopt, "MCQ");
    save_ok(a);
    save_ok(a);  // autosave: continues number 1, same parts, same identifier
    // One row: the second save continued open attempt number 1 instead of inserting, and the
    // identifier, built with the lower-cased component, is unchanged.
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(value("SELECT attempt_uuid || '|' || component_type || '|' || attempt_number FROM exam_attempts"),
              "att-a1b2c3d4-12-7-mcq-1-2025-03-01T09-15-00.000Z|mcq|1");
}

TEST_F(AttemptStore, UploadedAndExportedFlagsNeverGoBack) {
    auto a = completed_attempt(12, 7, 1, "mcq");
    a.attempt_uuid = "att-x";
    save_ok(a);
    // Marks the attempt as uploaded, as an upload would, without going through save_attempt.
    exec("UPDATE exam_attempts SET is_synced = 1");
    auto b = completed_attempt(12, 8, 1, "mcq");
    b.attempt_uuid = "att-y";
    b.is_exported = true;
    save_ok(b);

    a.admin_notes = "marked";
    save_ok(a);  // sends is_synced false
    b.is_exported = false;
    b.cheat_status = "flagged";
    save_ok(b);
    // Each value is the two flags concatenated with the text: a stays uploaded, b stays exported,
    // though both were saved with false, and both texts were written.
    EXPECT_EQ(value("SELECT is_synced || is_exported || admin_notes FROM exam_attempts WHERE exam_id = 7"), "10marked");
    EXPECT_EQ(value("SELECT is_synced || is_exported || cheat_status FROM exam_attempts WHERE exam_id = 8"), "01flagged");
    // Neither was (re)queued: one went out by upload, the other by export.
    EXPECT_EQ(value("SELECT COUNT(*) FROM cbt_sync_queue WHERE status = 'pending'"), "1");
    EXPECT_EQ(value("SELECT attempt_uuid FROM cbt_sync_queue"), "att-x");
}

TEST_F(AttemptStore, OnlyCompletedAttemptsThatHaveNotGoneOutAreQueued) {
    // A running attempt is never queued.
    save_ok(running_attempt(1, 7));
    EXPECT_EQ(items(), 0);

    auto synced = completed_attempt(2, 7);
    synced.is_synced = true;
    save_ok(synced);
    auto exported = completed_attempt(3, 7);
    exported.is_exported = true;
    save_ok(exported);
    EXPECT_EQ(items(), 0);

    // Registered before this save so the queue item and the built identifier carry the terminal.
    register_terminal("a1b2c3d4-rest");
    auto done = completed_attempt(4, 7, std::nullopt, "Essay");
    done.deployment_uuid = "dep-1";
    done.deployment_version = 3;
    save_ok(done);
    ASSERT_EQ(items(), 1);
    // The item has the settled number 1, the lower-cased component, the deployment sent, status
    // pending and no retries.
    EXPECT_EQ(value("SELECT attempt_uuid || '|' || student_id || '|' || exam_id || '|' || terminal_uuid || '|' || "
                    "deployment_uuid || '|' || deployment_version || '|' || status || '|' || retry_count "
                    "FROM cbt_sync_queue"),
              "att-a1b2c3d4-4-7-essay-1-2025-03-01T09-15-00.000Z|4|7|a1b2c3d4-rest|dep-1|3|pending|0");
    // The payload carries the record as the store completed it.
    auto payload = records::deserialize_local_attempt(value("SELECT payload_json FROM cbt_sync_queue"));
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ(payload->attempt_number, 1);
    EXPECT_EQ(payload->component_type, "essay");
    EXPECT_EQ(payload->attempt_uuid, "att-a1b2c3d4-4-7-essay-1-2025-03-01T09-15-00.000Z");
    EXPECT_EQ(payload->terminal_uuid, "a1b2c3d4-rest");
    // created_at is checked only for its shape: a four-digit year, a T and a trailing Z; the GLOB
    // answers 1 on a match.
    EXPECT_EQ(value("SELECT created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T*Z' FROM cbt_sync_queue"), "1");
}

TEST_F(AttemptStore, QueuedPayloadFollowsLaterSavesUntilTheItemIsFinished) {
    auto a = completed_attempt(12, 7, 1, "mcq");
    a.attempt_uuid = "att-1";
    // The item status is set by SQL between two saves; the second save must neither add an item
    // nor reset status or retry_count.
    for (const char* status : {"pending", "failed", "processing", "completed", "exported"}) {
        SCOPED_TRACE(status);
        exec("DELETE FROM exam_attempts; DELETE FROM cbt_sync_queue;");
        a.admin_notes = "first";
        save_ok(a);
        exec(std::string("UPDATE cbt_sync_queue SET status = '") + status + "', retry_count = 4");
        a.admin_notes = "second";
        save_ok(a);
        EXPECT_EQ(items(), 1);
        // The payload follows the record while the item is pending, failed or processing, and is
        // frozen once completed or exported.
        bool follows = std::string(status) != "completed" && std::string(status) != "exported";
        EXPECT_EQ(value("SELECT json_extract(payload_json, '$.admin_notes') FROM cbt_sync_queue"),
                  follows ? "second" : "first");
        EXPECT_EQ(value("SELECT status || retry_count FROM cbt_sync_queue"), std::string(status) + "4");
    }
}

// The player's autosaves and the grading screen's saves send no deployment; the deployment
// the attempt was started under stays on the row and goes with it into the queue.
TEST_F(AttemptStore, SaveWithoutDeploymentKeepsTheStoredOne) {
    auto a = running_attempt(12, 7, 1, "mcq");
    a.attempt_uuid = "att-dep";
    a.deployment_uuid = "dep-1";
    a.deployment_version = 3;
    save_ok(a);
    // An autosave without deployment: both fields are cleared on the record only.
    a.deployment_uuid.reset();
    a.deployment_version.reset();
    save_ok(a);  // autosave
    EXPECT_EQ(value("SELECT deployment_uuid || '|' || deployment_version FROM exam_attempts"), "dep-1|3");
    // A fresh record without deployment completes the attempt; its queue item takes the deployment
    // stored on the row.
    auto done = completed_attempt(12, 7, 1, "mcq");
    done.attempt_uuid = "att-dep";
    save_ok(done);
    EXPECT_EQ(value("SELECT deployment_uuid || '|' || deployment_version FROM exam_attempts"), "dep-1|3");
    // Both the item's column and the deployment inside its payload match the stored one.
    EXPECT_EQ(value("SELECT deployment_uuid || '|' || deployment_version || '|' || "
                    "json_extract(payload_json, '$.deployment_uuid') FROM cbt_sync_queue"),
              "dep-1|3|dep-1");
    // A save that does carry a deployment still writes it.
    done.deployment_uuid = "dep-2";
    done.deployment_version = 4;
    save_ok(done);
    EXPECT_EQ(value("SELECT deployment_uuid || '|' || deployment_version FROM exam_attempts"), "dep-2|4");
}

// Answers stored as a text that is not JSON reach the page as an empty list. When the page
// saves the attempt back (it completes an attempt whose time ran out, staff record a verdict),
// that empty list must not replace the text, and the queue carries the text.
TEST_F(AttemptStore, AnswersThatAreNotJsonSurviveASaveOfThePlaceholder) {
    // Inserted directly so the answers column holds a text save_attempt itself would not write.
    exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
         "answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, attempted_close, "
         "is_exported, attempt_uuid) VALUES (12, 7, 1, 'mcq', '2025-03-01T09:15:00.000Z', 'not json {', "
         "0, 0, 0, 0, 0, 0, 'att-text')");
    // Without NonJsonAnswers::as_text, the unreadable text is listed as an empty array.
    auto listed = get_attempts(dir());
    ASSERT_TRUE(listed && listed->size() == 1);
    auto a = listed->front();
    EXPECT_EQ(a.answers, json::Value(json::Array{}));
    a.completed_at = "2025-03-01T10:15:00.000Z";
    // Completing it with that empty placeholder keeps the text in the row.
    save_ok(a);
    EXPECT_EQ(value("SELECT answers FROM exam_attempts"), "not json {");
    // In the payload, the answers appear as a JSON string holding the stored text, not as an
    // array.
    EXPECT_EQ(value("SELECT json_type(payload_json, '$.answers') || ':' || json_extract(payload_json, '$.answers') "
                    "FROM cbt_sync_queue"),
              "text:not json {");
    // Answers sent for the completed attempt would replace the candidate's text: refused.
    a.answers = json::parse(R"([{"question_id":1}])").value();
    // A completed attempt with unreadable answers refuses real answers; the row is unchanged.
    EXPECT_FALSE(save_attempt(dir(), a));
    EXPECT_EQ(value("SELECT answers FROM exam_attempts"), "not json {");
}

// The page's list carries answers that are not JSON as their text, so the page knows they are
// damaged. That text coming back keeps them; anything else replaces them only while the attempt
// runs (its player writes them), never once it is completed.
TEST_F(AttemptStore, AnswersThatAreNotJsonAreListedAsTextAndNeverReplacedOnceCompleted) {
    // The exact refusal every refused case here must answer.
    const std::string conflict =
        "CONFLICT: Attempt #1 for student 12 on exam 7 (essay) is already completed and its stored "
        "answers are not readable; they are kept as stored and cannot be replaced.";
    struct Case {
        const char* name;
        bool completed;
        const char* sent;  // the answers as JSON text; null: the listed value as it came
        const char* stored_after;
        bool refused;
    };
    // Once completed, only the listed text itself (sent value null) or the empty placeholder of
    // the default listing is accepted; any other value, null included, is refused with the
    // conflict. While running, the player's answers replace the text. A queue item exists only for
    // an accepted save of a completed attempt.
    const std::vector<Case> cases = {
        {"completed, the listed text back", true, nullptr, "[{\"question_id\":1,\"written_te", false},
        {"completed, the old empty placeholder", true, "[]", "[{\"question_id\":1,\"written_te", false},
        {"completed, a hand mark over no answers", true,
         R"([{"question_id":1,"score":5,"marking_status":"admin_overridden"}])",
         "[{\"question_id\":1,\"written_te", true},
        {"completed, another text", true, R"("something else")", "[{\"question_id\":1,\"written_te", true},
        {"completed, null", true, "null", "[{\"question_id\":1,\"written_te", true},
        {"running, the player's answers", false, R"([{"question_id":1}])", R"([{"question_id":1}])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM exam_attempts; DELETE FROM cbt_sync_queue;");
        exec(std::string("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, "
                         "started_at, completed_at, answers, is_synced, tab_switch_count, inactive_time, "
                         "attempted_navigation, attempted_close, is_exported, attempt_uuid) VALUES (12, 7, 1, "
                         "'essay', '2025-03-01T09:15:00.000Z', ") +
             (c.completed ? "'2025-03-01T10:00:00.000Z'" : "NULL") +
             ", '[{\"question_id\":1,\"written_te', 0, 0, 0, 0, 0, 0, 'att-cut')");
        auto listed = get_attempts(dir(), NonJsonAnswers::as_text);
        ASSERT_TRUE(listed && listed->size() == 1);
        auto a = listed->front();
        // In as_text mode the stored text arrives as a JSON string value.
        EXPECT_EQ(a.answers, json::Value(std::string("[{\"question_id\":1,\"written_te")));
        // With no sent value, the record goes back exactly as listed.
        if (c.sent) a.answers = json::parse(c.sent).value();
        auto r = save_attempt(dir(), a);
        EXPECT_EQ(r.has_value(), !c.refused);
        if (c.refused) {
            EXPECT_EQ(r.error(), conflict);
        }
        EXPECT_EQ(value("SELECT answers FROM exam_attempts"), c.stored_after);
        EXPECT_EQ(items(), c.completed && !c.refused ? 1 : 0);
    }
}

// A write cut inside a character leaves bytes that are not UTF-8. The page gets the text with
// U+FFFD in their place and sends that back with a verdict: that is the same answers, the verdict
// goes in and the stored bytes stay exactly as they were. A text that really differs is refused.
TEST_F(AttemptStore, AnswersCutInsideACharacterKeepTheirBytesWhenTheListedFormComesBack) {
    // Ends in a lone lead byte, so the stored text is not valid UTF-8.
    const std::string cut = "[{\"question_id\":1,\"written_text\":\"caf\xC3";
    // SQLite turns the bytes into hex, so later checks compare the stored bytes exactly instead of
    // their text.
    const std::string cut_hex = value("SELECT hex(CAST('" + cut + "' AS BLOB))");
    exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
         "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "
         "attempted_close, is_exported, attempt_uuid) VALUES (12, 7, 1, 'essay', '2025-03-01T09:15:00.000Z', "
         "'2025-03-01T10:00:00.000Z', '" + cut + "', 0, 0, 0, 0, 0, 0, 'att-cut')");
    auto on_page = as_the_page_sends_it_back();
    ASSERT_TRUE(on_page);
    // The lone byte is listed as the three UTF-8 bytes of U+FFFD.
    EXPECT_EQ(on_page->answers, json::Value(std::string("[{\"question_id\":1,\"written_text\":\"caf\xEF\xBF\xBD")));

    auto verdict = *on_page;
    verdict.cheat_status = "flagged_cheating";
    verdict.admin_notes = "Phone out during the exam.";
    save_ok(verdict);
    // Same hex: the listed form was taken as the same answers and the stored bytes were not
    // rewritten.
    EXPECT_EQ(value("SELECT hex(answers) FROM exam_attempts"), cut_hex);
    EXPECT_EQ(value("SELECT cheat_status || '|' || admin_notes FROM exam_attempts"),
              "flagged_cheating|Phone out during the exam.");
    // Its queue item holds the listed form, as every answer does.
    EXPECT_EQ(items(), 1);
    // The queue payload holds the listed form, which is valid UTF-8, not the raw stored bytes.
    EXPECT_EQ(value("SELECT json_extract(payload_json, '$.answers') FROM cbt_sync_queue"),
              on_page->answers.as_string());
    save_ok(verdict);  // again: nothing changes
    EXPECT_EQ(value("SELECT hex(answers) FROM exam_attempts"), cut_hex);

    // Each of these differs from the listed form: the cut completed into a whole character, the
    // cut with its last byte gone, and the listed form with more text after it. Each must be
    // refused as a conflict while the bytes stay.
    for (const char* other : {"[{\"question_id\":1,\"written_text\":\"caf\xC3\xA9", "[{\"question_id\":1,\"written_text\":\"caf",
                              "[{\"question_id\":1,\"written_text\":\"caf\xEF\xBF\xBD\"}]"}) {
        SCOPED_TRACE(other);
        auto changed = verdict;
        changed.answers = json::Value(std::string(other));
        auto r = save_attempt(dir(), changed);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("CONFLICT: ")) << r.error();
        EXPECT_EQ(value("SELECT hex(answers) FROM exam_attempts"), cut_hex);
    }
}

// A verdict or notes with bytes that are not UTF-8 (a write cut inside a character) are listed
// with U+FFFD in their place, and every grading save sends both back as listed: that keeps the
// stored bytes, running or completed. A verdict or notes the staff really change are written.
TEST_F(AttemptStore, VerdictAndNotesThatAreNotUtf8KeepTheirBytesWhenTheListedFormComesBack) {
    struct Case {
        const char* column;
        const char* stored_hex;
        const char* listed;  // as the page receives it
        const char* changed;  // one character different
    };
    // The stored bytes are given as hex and inserted as they are; the spaces in the second case
    // are only for reading and are stripped before use.
    const Case cases[] = {
        {"admin_notes", "50686F6E6520636166C3", "Phone caf\xEF\xBF\xBD", "Phone caf\xC3\xA9"},
        {"admin_notes", "41FF42ED A080 43", "A\xEF\xBF\xBD" "B\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "C",
         "A\xEF\xBF\xBD" "B\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "D"},
        {"cheat_status", "666C61676765645FFF", "flagged_\xEF\xBF\xBD", "flagged_cheating"},
    };
    // Every case runs on a completed and on a running attempt, and the bytes must survive in both.
    for (bool completed : {true, false}) {
        for (const auto& c : cases) {
            const std::string column = c.column;
            std::string hex = c.stored_hex;
            std::erase(hex, ' ');
            SCOPED_TRACE(column + " " + hex + (completed ? " completed" : " running"));
            exec("DELETE FROM exam_attempts; DELETE FROM cbt_sync_queue;");
            // CAST of a hex blob to TEXT stores the exact bytes in a text column, which a quoted
            // SQL literal could not.
            exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
                 "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "
                 "attempted_close, is_exported, attempt_uuid, " + column + ") VALUES (12, 7, 1, 'essay', "
                 "'2025-03-01T09:15:00.000Z', " + (completed ? "'2025-03-01T10:00:00.000Z'" : "NULL") +
                 ", '[{\"question_id\":1,\"written_text\":\"x\"}]', 0, 0, 0, 0, 0, 0, 'att-v', "
                 "CAST(X'" + hex + "' AS TEXT))");
            // Sent back with a hand mark.
            auto on_page = as_the_page_sends_it_back();
            ASSERT_TRUE(on_page);
            const auto& field = column == "admin_notes" ? on_page->admin_notes : on_page->cheat_status;
            ASSERT_EQ(field, std::optional<std::string>(c.listed));

            auto marked = *on_page;
            // The grading save changes only the answers, adding a score; the verdict and notes go
            // back as listed.
            marked.answers = *json::parse("[{\"question_id\":1,\"written_text\":\"x\",\"score\":4}]");
            save_ok(marked);
            // The column keeps its original bytes while the new answers are written.
            EXPECT_EQ(value("SELECT hex(" + column + ") FROM exam_attempts"), hex);
            EXPECT_EQ(value("SELECT json_extract(answers, '$[0].score') FROM exam_attempts"), "4");
            // Only the completed attempt has a queue item; its payload carries the listed form and
            // is valid UTF-8 throughout.
            if (completed) {
                EXPECT_EQ(value("SELECT json_extract(payload_json, '$." + column + "') FROM cbt_sync_queue"),
                          c.listed);
                EXPECT_TRUE(records::utf8::is_valid(value("SELECT payload_json FROM cbt_sync_queue")));
            }

            auto changed = marked;
            (column == "admin_notes" ? changed.admin_notes : changed.cheat_status) = c.changed;
            save_ok(changed);
            EXPECT_EQ(value("SELECT " + column + " FROM exam_attempts"), c.changed);
        }
    }
}

// Answers stored as JSON that is not a list (an object, a number, a text) are not answers the
// page can read either: it shows them as damaged. Once the attempt is completed, they come back
// as listed or stay; nothing else replaces them. Stored null is no answers at all: marks go in.
TEST_F(AttemptStore, AnswersThatAreJsonButNotAListAreNeverReplacedOnceCompleted) {
    struct Case {
        const char* stored;
        const char* sent;  // null: the listed value as it came
        bool refused;
    };
    const char* mark = R"([{"marking_status":"admin_overridden","question_id":1,"score":5}])";
    // Stored values that are JSON but not an array: an object, a number, a string. Sent back as
    // listed they are kept and the verdict goes in; a mark sent in their place is refused. Stored
    // null counts as no answers, so the mark replaces it.
    const std::vector<Case> cases = {
        {R"({"1":{"written_text":"Water moves soil"}})", nullptr, false},
        {R"({"1":{"written_text":"Water moves soil"}})", mark, true},
        {"42", mark, true},
        {R"("Water moves soil")", nullptr, false},
        {R"("Water moves soil")", mark, true},
        {"null", mark, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " <- " + (c.sent ? c.sent : "(as listed)"));
        exec("DELETE FROM exam_attempts; DELETE FROM cbt_sync_queue;");
        exec(std::string("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, "
                         "started_at, completed_at, answers, is_synced, tab_switch_count, inactive_time, "
                         "attempted_navigation, attempted_close, is_exported, attempt_uuid) VALUES (12, 7, 1, "
                         "'essay', '2025-03-01T09:15:00.000Z', '2025-03-01T10:00:00.000Z', '") +
             c.stored + "', 0, 0, 0, 0, 0, 0, 'att-odd')");
        auto listed = get_attempts(dir(), NonJsonAnswers::as_text);
        ASSERT_TRUE(listed && listed->size() == 1);
        auto a = listed->front();
        if (c.sent) a.answers = json::parse(c.sent).value();
        a.cheat_status = "flagged_cheating";
        auto r = save_attempt(dir(), a);
        EXPECT_EQ(r.has_value(), !c.refused);
        if (c.refused) {
            // A refused save leaves the answers and adds no queue item; the row was inserted
            // directly, so no earlier save queued it either.
            EXPECT_EQ(value("SELECT answers FROM exam_attempts"), c.stored);
            EXPECT_EQ(items(), 0);
        } else {
            EXPECT_EQ(value("SELECT cheat_status FROM exam_attempts"), "flagged_cheating");
            // Accepted saves store the sent answers, or the stored ones when the listed value came
            // back, and queue the attempt.
            EXPECT_EQ(value("SELECT answers FROM exam_attempts"), c.sent ? c.sent : c.stored);
            EXPECT_EQ(items(), 1);
        }
    }
}

// A completed attempt's answers are what the candidate left: a save that carries none (a stale
// list, a copy from elsewhere without them, a crafted call) is refused; marks go in.
TEST_F(AttemptStore, CompletedAttemptsAnswersAreNeverReplacedByNone) {
    auto a = completed_attempt(12, 7, 1, "essay");
    a.attempt_uuid = "att-full";
    a.answers = json::parse(R"([{"question_id":1,"written_text":"Water moves soil"}])").value();
    save_ok(a);
    const std::string stored = value("SELECT answers FROM exam_attempts");
    // Four shapes of no answers: empty array, null, a bare string, an object. Each is refused with
    // the same conflict.
    for (const char* sent : {"[]", "null", R"("Water moves soil")", R"({"question_id":1})"}) {
        SCOPED_TRACE(sent);
        auto none = a;
        none.answers = json::parse(sent).value();
        auto r = save_attempt(dir(), none);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "CONFLICT: Attempt #1 for student 12 on exam 7 (essay) is already completed and holds "
                             "answers; they cannot be replaced by none.");
        EXPECT_EQ(value("SELECT answers FROM exam_attempts"), stored);
        // The queue item from the first save still holds the candidate's text.
        EXPECT_EQ(value("SELECT json_extract(payload_json, '$.answers[0].written_text') FROM cbt_sync_queue"),
                  "Water moves soil");
    }
    auto marked = a;
    // The same answer with a score added is a mark, not a replacement, and is written.
    marked.answers = json::parse(R"([{"question_id":1,"score":4,"written_text":"Water moves soil"}])").value();
    save_ok(marked);
    EXPECT_EQ(value("SELECT json_extract(answers, '$[0].score') FROM exam_attempts"), "4");
    // While it runs, the player writes what the candidate has now, even nothing.
    auto running = running_attempt(12, 7, 2, "essay");
    running.answers = json::parse(R"([{"question_id":1,"written_text":"draft"}])").value();
    save_ok(running);
    running.answers = json::Value(json::Array{});
    save_ok(running);
    EXPECT_EQ(value("SELECT answers FROM exam_attempts WHERE attempt_number = 2"), "[]");
}

TEST_F(AttemptStore, CompletedAttemptIsNeverReopenedOrRewritten) {
    auto a = completed_attempt(12, 7, 1, "mcq");
    a.attempt_uuid = "att-original";
    save_ok(a);

    auto reopen = a;
    reopen.completed_at.reset();
    // Clearing completed_at on a completed attempt is refused.
    auto r = save_attempt(dir(), reopen);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "CONFLICT: Attempt #1 for student 12 on exam 7 (mcq) is already completed and cannot be reopened.");

    const std::string rewrite =
        "CONFLICT: Attempt #1 for student 12 on exam 7 (mcq) is already completed; its identifier "
        "and start time cannot be changed.";
    // Another identifier or another start time is refused with the same message.
    auto other_uuid = a;
    other_uuid.attempt_uuid = "att-other";
    r = save_attempt(dir(), other_uuid);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), rewrite);
    auto other_start = a;
    other_start.started_at = "2025-03-01T09:16:00.000Z";
    r = save_attempt(dir(), other_start);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), rewrite);

    // Neither refused save touched the row or its queue item.
    EXPECT_EQ(value("SELECT attempt_uuid || '|' || started_at || '|' || completed_at FROM exam_attempts"),
              "att-original|2025-03-01T09:15:00.000Z|2025-03-01T10:00:00.000Z");
    EXPECT_EQ(value("SELECT attempt_uuid FROM cbt_sync_queue"), "att-original");

    // Staff work on the completed attempt goes through; a save without identifier keeps the
    // stored one.
    auto marked = a;
    marked.attempt_uuid.reset();
    marked.cheat_status = "flagged";
    // A different completion time and no identifier do not stop a staff save; the stored
    // identifier stays.
    marked.completed_at = "2025-03-01T10:00:05.000Z";
    save_ok(marked);
    EXPECT_EQ(value("SELECT attempt_uuid || '|' || cheat_status FROM exam_attempts"), "att-original|flagged");
    EXPECT_EQ(rows(), 1);
    // Still one row and one queue item: the staff save updated both in place.
    EXPECT_EQ(items(), 1);
}

TEST_F(AttemptStore, ListMapsRowsAndLeavesOutUnreadableOnes) {
    auto a = completed_attempt(12, 7, 2, "essay");
    a.attempt_uuid = "att-2";
    save_ok(a);
    auto b = running_attempt(13, 7, 1, "mcq", "2025-03-01T08:00:00Z");
    b.attempt_uuid = "att-1";
    save_ok(b);
    // Three raw rows: one with NULL component, unreadable answers and NULL is_exported; one with
    // NULL answers; one with NULL is_synced.
    exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
         "answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, attempted_close, "
         "is_exported, cheat_status, attempt_uuid) VALUES "
         "(14, 7, 1, NULL, '2025-03-01T07:00:00Z', '{not json', 1, 2, 3, 1, 0, NULL, NULL, 'att-legacy'),"
         "(15, 7, 1, 'mcq', '2025-03-01T07:00:00Z', NULL, 0, 0, 0, 0, 0, 0, 'cleared', 'att-no-answers'),"
         "(16, 7, 1, 'mcq', '2025-03-01T07:00:00Z', '[]', NULL, 0, 0, 0, 0, 0, 'cleared', 'att-no-flag')");
    auto list = get_attempts(dir());
    ASSERT_TRUE(list) << list.error();
    // Only the legacy row of the three is listed: the rows with NULL answers and NULL is_synced
    // are left out.
    ASSERT_EQ(list->size(), 3u);
    // Ordered by number, then start time.
    EXPECT_EQ((*list)[0].attempt_uuid, "att-legacy");
    EXPECT_EQ((*list)[1].attempt_uuid, "att-1");
    EXPECT_EQ((*list)[2].attempt_uuid, "att-2");
    const auto& legacy = (*list)[0];
    // The legacy row's NULL component is listed as mcq, its NULL is_exported as false, and its
    // unreadable answers as an empty array.
    EXPECT_EQ(legacy.component_type, "mcq");
    EXPECT_EQ(legacy.answers, json::Value(json::Array{}));
    EXPECT_TRUE(legacy.is_synced);
    EXPECT_FALSE(legacy.is_exported);
    EXPECT_TRUE(legacy.attempted_navigation);
    EXPECT_EQ(legacy.cheat_status, std::nullopt);
    EXPECT_EQ(legacy.tab_switch_count, 2);
    EXPECT_EQ((*list)[2].answers, a.answers);
    EXPECT_EQ((*list)[2].cheat_status, "cleared");
}

TEST_F(AttemptStore, ActiveExamCheckFailsClosed) {
    auto active = check_active_exam(dir());
    ASSERT_TRUE(active) << active.error();
    EXPECT_FALSE(*active);

    // A row with neither start nor completion time.
    exec("INSERT INTO exam_attempts (student_id, exam_id, answers, is_synced) VALUES (1, 1, '[]', 0)");
    active = check_active_exam(dir());
    ASSERT_TRUE(active);
    EXPECT_FALSE(*active) << "an unfinished row without start time is no active exam";

    save_ok(running_attempt(12, 7));
    active = check_active_exam(dir());
    ASSERT_TRUE(active);
    EXPECT_TRUE(*active);

    // Same student, exam and number 1 as the running attempt, so this completes that row; only the
    // row without start time stays unfinished.
    save_ok(completed_attempt(12, 7, 1));
    active = check_active_exam(dir());
    ASSERT_TRUE(active);
    EXPECT_FALSE(*active);

    // The table cannot be read: the answer is an error, never "no exam running".
    exec("ALTER TABLE exam_attempts RENAME TO exam_attempts_away");
    active = check_active_exam(dir());
    ASSERT_FALSE(active);
    EXPECT_TRUE(active.error().starts_with("DATABASE ERROR: Failed to check for an active exam: "))
        << active.error();
}

TEST_F(AttemptStore, FailedWriteIsReportedAndNothingIsQueued) {
    // The trigger aborts every insert into the attempts table with its own message, which the
    // error reports after a fixed prefix.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON exam_attempts BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    auto r = save_attempt(dir(), completed_attempt(12, 7, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "DATABASE ERROR: Save attempt failed: disk says no");
    // The failed write left no queue item and no row.
    EXPECT_EQ(items(), 0);
    EXPECT_EQ(rows(), 0);
}

TEST_F(AttemptStore, QueueFailureDoesNotFailTheSave) {
    // Only queue inserts are refused; the save still succeeds and its row stays.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON cbt_sync_queue BEGIN SELECT RAISE(ABORT, 'queue says no'); END");
    save_ok(completed_attempt(12, 7, 1));
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(items(), 0);
}

TEST_F(AttemptStore, SaveReportsOneLineOnTheRightStream) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The success line goes to stdout with the component lower-cased; nothing goes to stderr.
    save_ok(completed_attempt(12, 7, 1, "ESSAY"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "DATABASE SUCCESS: Saved attempt for student 12 on exam 7 (essay)\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // The second save meets the row saved above and updates it, so an UPDATE trigger is what makes
    // it fail.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON exam_attempts BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto r = save_attempt(dir(), completed_attempt(12, 7, 1, "essay"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a failed save never reports success";
    // The error goes to stderr with a newline and is answered without one.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "DATABASE ERROR: Save attempt failed: disk says no\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "DATABASE ERROR: Save attempt failed: disk says no");
}

TEST_F(AttemptStore, MissingDatabaseFolderIsAConnectionFailure) {
    // Two levels of folders that do not exist make opening the database fail, reported under the
    // connection failure prefix.
    auto r = save_attempt(dir() / "missing" / "deeper", completed_attempt(12, 7, 1));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("DATABASE ERROR: DB conn fail: ")) << r.error();
}

}  // namespace
}  // namespace tavrin::attempts
