/*
 * Runs the attempt sync queue's store functions against the database in dir() and reads both
 * tables back with plain SQL. Each test seeds exam_attempts in one of two ways: through
 * save_attempt, or through raw legacy inserts with NULLs, empty identifiers, BLOBs or bytes that
 * are not UTF-8. It then drives populate_sync_queue, the two list calls, update_sync_queue_item,
 * mark_attempt_synced and reset_failed_sync_queue in the order a sync run would. The checks pin
 * down several rules: reconciliation queues each completed, unsent attempt once; payloads and
 * listed identifiers come out as UTF-8; an exported attempt is never marked uploaded; and a
 * refused write leaves both tables as they were. Triggers, a dropped index and a renamed table
 * make chosen steps fail.
 */
#include <gtest/gtest.h>

#include "attempts/store.h"
#include "attempts/sync_queue.h"
#include "attempts/tests/fixture.h"
#include "records/command_results.h"
#include "records/json.h"
#include "records/utf8.h"

namespace tavrin::attempts {
namespace {

using testing::completed_attempt;
using testing::running_attempt;
using testing::StoreTest;

// Helpers over dir(), exec, value and count. status and synced splice the identifier into the SQL
// text between single quotes, so the identifiers the tests pass here hold no quote.
class SyncQueue : public StoreTest {
protected:
    // Takes the attempt by value, so the identifier override never reaches the caller's copy.
    // ASSERT_TRUE in a helper returns only from the helper, so a test goes on after a failed save
    // and then fails on its own checks.
    void save_ok(records::LocalAttempt a, std::optional<std::string> uuid = std::nullopt) {
        if (uuid) a.attempt_uuid = uuid;
        auto r = save_attempt(dir(), a);
        ASSERT_TRUE(r) << r.error();
    }
    // Returns how many queue items the run added. On error it records a non-fatal failure and
    // returns -1, which no caller expects, so the caller's comparison fails as well.
    std::int64_t populate() {
        auto n = populate_sync_queue(dir());
        EXPECT_TRUE(n) << n.error();
        return n.value_or(-1);
    }
    std::string status(const std::string& uuid) {
        return value("SELECT status FROM cbt_sync_queue WHERE attempt_uuid = '" + uuid + "'");
    }
    std::string synced(const std::string& uuid) {
        return value("SELECT is_synced FROM exam_attempts WHERE attempt_uuid = '" + uuid + "'");
    }
    // A limit of -1 lists every waiting item and 0 lists none. The result keeps the store's order
    // and is empty when the call fails.
    std::vector<std::string> pending(std::int64_t limit = -1) {
        auto list = get_pending_sync_queue(dir(), limit);
        EXPECT_TRUE(list) << list.error();
        std::vector<std::string> out;
        if (list)
            for (const auto& it : *list) out.push_back(it.attempt_uuid);
        return out;
    }
    // A completed attempt row written as an older program version left it: no queue item.
    void legacy_completed(std::int64_t student, std::int64_t exam, const char* uuid_sql,
                          const char* terminal_sql = "NULL", const char* number_sql = "1") {
        // The three SQL fragments go into the statement verbatim, so callers can pass NULL, '' or
        // a CAST expression as well as quoted text. The fixed start and component shape every
        // identifier reconciliation derives: student 12 on exam 7 becomes att-12-7-mcq-1- followed
        // by the start with each colon turned into a dash.
        exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
             "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "
             "attempted_close, is_exported, attempt_uuid, terminal_uuid) VALUES (" +
             std::to_string(student) + ", " + std::to_string(exam) + ", " + number_sql +
             ", 'mcq', '2025-03-01T09:15:00Z', '2025-03-01T10:00:00Z', '[]', 0, 0, 0, 0, 0, 0, " +
             uuid_sql + ", " + terminal_sql + ")");
    }
};

TEST_F(SyncQueue, ReconciliationBackfillsIdentifiersAndCountsOnlyNewItems) {
    // An empty database adds nothing and is no error.
    EXPECT_EQ(populate(), 0);

    // No identifier, no terminal and no terminal registered yet: the derived identifier is paired
    // with unknown-terminal.
    legacy_completed(12, 7, "NULL");
    // An empty identifier counts as missing and is derived the same way, but the row's own
    // terminal is kept.
    legacy_completed(13, 7, "''", "'T-own'");
    save_ok(running_attempt(14, 7));  // running: not queued
    EXPECT_EQ(populate(), 2);
    EXPECT_EQ(value("SELECT attempt_uuid || '|' || terminal_uuid FROM exam_attempts WHERE student_id = 12"),
              "att-12-7-mcq-1-2025-03-01T09-15-00Z|unknown-terminal");
    EXPECT_EQ(value("SELECT attempt_uuid || '|' || terminal_uuid FROM exam_attempts WHERE student_id = 13"),
              "att-13-7-mcq-1-2025-03-01T09-15-00Z|T-own");
    EXPECT_EQ(value("SELECT group_concat(attempt_uuid || '|' || terminal_uuid || '|' || status, ' ') "
                    "FROM (SELECT * FROM cbt_sync_queue ORDER BY id)"),
              "att-12-7-mcq-1-2025-03-01T09-15-00Z|unknown-terminal|pending "
              "att-13-7-mcq-1-2025-03-01T09-15-00Z|T-own|pending");
    // The payload carries the backfilled identifier, not the NULL the row held before the run.
    EXPECT_EQ(value("SELECT json_extract(payload_json, '$.attempt_uuid') FROM cbt_sync_queue WHERE student_id = 12"),
              "att-12-7-mcq-1-2025-03-01T09-15-00Z");
    // Rows already queued are not counted again, so a repeated run reports 0.
    EXPECT_EQ(populate(), 0);

    // From here on, a missing terminal takes the registered one instead of unknown-terminal.
    register_terminal("reg-terminal-1");
    // attempt_number is NULL as well, yet the derived identifier checked below still carries
    // number 1.
    legacy_completed(15, 7, "NULL", "NULL", "NULL");
    EXPECT_EQ(populate(), 1);
    EXPECT_EQ(value("SELECT attempt_uuid || '|' || terminal_uuid FROM cbt_sync_queue WHERE student_id = 15"),
              "att-15-7-mcq-1-2025-03-01T09-15-00Z|reg-terminal-1");
}

TEST_F(SyncQueue, OlderRowsWithoutFlagsAreQueuedOnce) {
    legacy_completed(12, 7, "'att-null'");
    legacy_completed(13, 7, "'att-null-exported'");
    legacy_completed(14, 7, "'att-null-synced'");
    exec("UPDATE exam_attempts SET is_synced = NULL, is_exported = NULL WHERE student_id = 12");
    exec("UPDATE exam_attempts SET is_synced = NULL, is_exported = 1 WHERE student_id = 13");
    exec("UPDATE exam_attempts SET is_synced = 1, is_exported = NULL WHERE student_id = 14");
    // Only the row with both flags NULL is queued. The row with an export flag of 1 is passed
    // over, and so is the row with a sync flag of 1.
    EXPECT_EQ(populate(), 1);
    EXPECT_EQ(status("att-null"), "pending");
    EXPECT_EQ(value("SELECT COUNT(*) FROM cbt_sync_queue"), "1");
    EXPECT_EQ(populate(), 0);  // a second run adds no second item
    EXPECT_EQ(pending(), std::vector<std::string>{"att-null"});
    // The item goes from pending straight to completed, and completing it sets the attempt's
    // is_synced, so later runs find nothing new.
    ASSERT_TRUE(update_sync_queue_item(dir(), "att-null", "completed", std::string("b-1"), std::nullopt));
    EXPECT_EQ(synced("att-null"), "1");
    EXPECT_EQ(populate(), 0);
}

// Older rows may hold NULL in any integrity counter or in the answers. The export reads those
// as 0 and as no answers and the reset counts the rows as unsent: the queue takes them the same
// way, once.
TEST_F(SyncQueue, OlderRowsWithNullCountersOrAnswersAreQueuedOnceWithTheDefaults) {
    struct Case {
        const char* column;
        const char* in_payload;  // json_type:value of the payload's member of that name
    };
    // NULL counters become JSON 0, the two attempted_ flags become JSON false, and NULL answers
    // become JSON null.
    const Case cases[] = {
        {"tab_switch_count", "integer:0"},
        {"inactive_time", "integer:0"},
        {"attempted_navigation", "false:0"},
        {"attempted_close", "false:0"},
        {"answers", "null:NULL"},
    };
    // Each case gets its own student, so rows and identifiers never collide; the post-increment in
    // the UPDATE moves on to the next student.
    std::int64_t student = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        const std::string column = c.column;
        const std::string uuid = "att-null-" + column;
        legacy_completed(student, 7, ("'" + uuid + "'").c_str());
        exec("UPDATE exam_attempts SET " + column + " = NULL WHERE student_id = " + std::to_string(student++));
        EXPECT_EQ(populate(), 1);
        EXPECT_EQ(status(uuid), "pending");
        // COALESCE is needed because json_extract of a JSON null yields SQL NULL, which would turn
        // the whole concatenation into NULL.
        EXPECT_EQ(value("SELECT json_type(payload_json, '$." + column + "') || ':' || "
                        "COALESCE(json_extract(payload_json, '$." + column + "'), 'NULL') "
                        "FROM cbt_sync_queue WHERE attempt_uuid = '" + uuid + "'"),
                  c.in_payload);
        EXPECT_EQ(populate(), 0);  // a second run adds no second item
    }
    // After all five cases every item is still waiting, one per case.
    EXPECT_EQ(pending().size(), std::size(cases));
    // Two counters NULL at once, no identifier: queued once under the identifier it is given.
    legacy_completed(30, 7, "NULL");
    exec("UPDATE exam_attempts SET tab_switch_count = NULL, attempted_close = NULL WHERE student_id = 30");
    EXPECT_EQ(populate(), 1);
    EXPECT_EQ(populate(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_sync_queue WHERE student_id = 30"), 1);
}

// A queue item whose payload holds bytes that are not UTF-8 (queued from answers cut inside a
// character by an earlier version) is listed like any other, and settles like any other.
TEST_F(SyncQueue, AnItemWhosePayloadIsNotUtf8IsListedAndSettles) {
    legacy_completed(12, 7, "'att-cut'");
    legacy_completed(13, 7, "'att-plain'");
    EXPECT_EQ(populate(), 2);
    // The payload is overwritten after queueing, so only listing and settling ever see those
    // bytes.
    exec("UPDATE cbt_sync_queue SET payload_json = CAST(X'7B22616E7377657273223A22636166C3227D' AS TEXT) "
         "WHERE attempt_uuid = 'att-cut'");  // {"answers":"caf\xC3"}
    // Listing does not reject the item; both come in queue order.
    EXPECT_EQ(pending(), (std::vector<std::string>{"att-cut", "att-plain"}));
    auto list = get_pending_sync_queue(dir(), 50);
    ASSERT_TRUE(list && list->size() == 2);
    std::string written;
    // Serializing the item must give valid UTF-8 even from such a payload.
    records::serialize_sync_queue_item(written, list->front());
    EXPECT_TRUE(records::utf8::is_valid(written));
    // The adjacent literals join into one. The raw parts hold the payload as escaped JSON, and the
    // middle part is the UTF-8 encoding of U+FFFD, which stands where the cut byte was.
    EXPECT_NE(written.find(R"("payload_json":"{\"answers\":\"caf)" "\xEF\xBF\xBD" R"(\"}")"), std::string::npos)
        << written;
    // Settling goes through processing and then completed, as a run does, and afterwards the item
    // leaves the pending list.
    ASSERT_TRUE(update_sync_queue_item(dir(), "att-cut", "processing", std::string("b-1"), std::nullopt));
    ASSERT_TRUE(update_sync_queue_item(dir(), "att-cut", "completed", std::string("b-1"), std::nullopt));
    EXPECT_EQ(status("att-cut"), "completed");
    EXPECT_EQ(synced("att-cut"), "1");
    EXPECT_EQ(pending(), std::vector<std::string>{"att-plain"});
}

// Answers cut inside a character are queued in the form every answer is written in.
TEST_F(SyncQueue, AnswersCutInsideACharacterAreQueuedAsUtf8) {
    legacy_completed(12, 7, "'att-cut'");
    // There is no WHERE clause; the only attempt row is the one just inserted.
    exec("UPDATE exam_attempts SET answers = CAST(X'5B7B227772697474656E5F74657874223A22636166C3' AS TEXT)");
    EXPECT_EQ(populate(), 1);
    const std::string payload = value("SELECT payload_json FROM cbt_sync_queue");
    EXPECT_TRUE(records::utf8::is_valid(payload)) << payload;
    // json_extract returns a JSON string here, not an array, so the cut answers travel as text
    // with U+FFFD at the cut.
    EXPECT_EQ(value("SELECT json_extract(payload_json, '$.answers') FROM cbt_sync_queue"),
              "[{\"written_text\":\"caf\xEF\xBF\xBD");
}

// An identifier with bytes that are not UTF-8 (a damaged row) can neither be listed nor matched
// by what the server answers, so it counts as missing: reconciliation and a grading save give
// the attempt an identifier as to one without, its item is listed, and its upload settles it.
TEST_F(SyncQueue, AttemptsWhoseIdentifierIsNotUtf8AreQueuedUnderAnIdentifierThatSettles) {
    // Identifiers that a save gives start with the terminal's part before its first dash, as the
    // check on the verdict below shows.
    register_terminal("a1b2c3d4-rest");
    legacy_completed(12, 7, "CAST(X'6174742DFF' AS TEXT)");
    legacy_completed(13, 7, "CAST(X'6174742D31C3' AS TEXT)");
    // Both damaged identifiers count as missing, so both rows are queued under new ones, and a
    // second run adds nothing.
    EXPECT_EQ(populate(), 2);
    EXPECT_EQ(populate(), 0);
    const auto listed = pending();
    ASSERT_EQ(listed.size(), 2u);
    // Each listed identifier names exactly one attempt row and settles that row through the usual
    // two updates.
    for (const auto& uuid : listed) {
        SCOPED_TRACE(uuid);
        EXPECT_TRUE(uuid.starts_with("att-")) << uuid;
        EXPECT_EQ(count("SELECT COUNT(*) FROM exam_attempts WHERE attempt_uuid = '" + uuid + "'"), 1);
        ASSERT_TRUE(update_sync_queue_item(dir(), uuid, "processing", std::string("b-1"), std::nullopt));
        ASSERT_TRUE(update_sync_queue_item(dir(), uuid, "completed", std::string("b-1"), std::nullopt));
        EXPECT_EQ(synced(uuid), "1");
    }
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(populate(), 0);

    // A verdict on such an attempt before any reconciliation: the save gives the identifier.
    legacy_completed(14, 7, "CAST(X'6174742DFF' AS TEXT)");
    auto verdict = completed_attempt(14, 7, 1, "mcq", "2025-03-01T09:15:00Z");
    verdict.completed_at = "2025-03-01T10:00:00Z";
    verdict.attempt_uuid.reset();  // as listed: the page has none for it
    verdict.cheat_status = "flagged_cheating";
    // The save, not a reconciliation, gives the attempt its identifier and queues it.
    save_ok(verdict);
    const std::string given = value("SELECT attempt_uuid FROM exam_attempts WHERE student_id = 14");
    EXPECT_TRUE(records::utf8::is_valid(given) && given.starts_with("att-a1b2c3d4-14-7-")) << given;
    // The list holds only the new attempt, under the identifier the save wrote.
    EXPECT_EQ(pending(), std::vector<std::string>{given});
    EXPECT_EQ(populate(), 0);
}

// A start time with bytes that are not UTF-8 (a damaged row) costs the attempt nothing: it is
// listed with U+FFFD, queued under an identifier that is UTF-8, saved back as listed with its
// stored bytes kept, and uploaded once.
TEST_F(SyncQueue, AStartThatIsNotUtf8IsListedQueuedAndKeptBySaves) {
    legacy_completed(12, 7, "NULL");
    exec("UPDATE exam_attempts SET started_at = CAST(X'323032352D30332D30315430393A3135FF' AS TEXT)");
    // Round-tripping the list through serialize_local_attempts and parse_local_attempt lets the
    // check see the start as it leaves the store.
    auto listed = get_attempts(dir(), NonJsonAnswers::as_text);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    auto back = json::parse(records::serialize_local_attempts(*listed));
    ASSERT_TRUE(back && back->is_array());
    auto on_page = records::parse_local_attempt(json::to_string(back->as_array().front()));
    ASSERT_TRUE(on_page) << on_page.error();
    // The invalid byte at the end of the stored start is listed as U+FFFD.
    EXPECT_EQ(on_page->started_at, "2025-03-01T09:15\xEF\xBF\xBD");

    EXPECT_EQ(populate(), 1);
    EXPECT_EQ(populate(), 0);
    const auto items = pending();
    ASSERT_EQ(items.size(), 1u);
    // The derived identifier uses the listed start: colons become dashes and U+FFFD is kept, so
    // the identifier is UTF-8.
    EXPECT_EQ(items.front(), "att-12-7-mcq-1-2025-03-01T09-15\xEF\xBF\xBD");
    EXPECT_EQ(value("SELECT attempt_uuid FROM exam_attempts"), items.front());

    // Saving back the listed attempt, which holds U+FFFD, must not overwrite the stored start with
    // that replacement.
    auto verdict = *on_page;
    verdict.attempt_uuid = items.front();
    verdict.cheat_status = "flagged_cheating";
    save_ok(verdict);
    // hex shows the stored start is still the exact bytes written by the UPDATE above, while the
    // new cheat status is stored.
    EXPECT_EQ(value("SELECT hex(started_at) || '|' || cheat_status FROM exam_attempts"),
              "323032352D30332D30315430393A3135FF|flagged_cheating");
    ASSERT_TRUE(update_sync_queue_item(dir(), items.front(), "processing", std::string("b-1"), std::nullopt));
    ASSERT_TRUE(update_sync_queue_item(dir(), items.front(), "completed", std::string("b-1"), std::nullopt));
    EXPECT_EQ(synced(items.front()), "1");
    EXPECT_EQ(populate(), 0);
}

// Answers stored as a BLOB (an older writer bound them as bytes) are the attempt's answers all
// the same: listed, queued once and uploaded, not passed over by every road.
TEST_F(SyncQueue, AnswersStoredAsABlobAreListedAndQueued) {
    legacy_completed(12, 7, "'att-blob'");
    legacy_completed(13, 7, "'att-blob-cut'");
    // [{"question_id":1,"selected":"B"}] and [{"written_text":"caf\xC3
    exec("UPDATE exam_attempts SET answers = X'5B7B227175657374696F6E5F6964223A312C2273656C6563746564223A2242227D5D' "
         "WHERE student_id = 12");
    exec("UPDATE exam_attempts SET answers = X'5B7B227772697474656E5F74657874223A22636166C3' WHERE student_id = 13");
    // A BLOB that parses as JSON is listed as that JSON. One that does not parse is listed as a
    // string of its raw bytes, with the cut byte still in it.
    auto listed = get_attempts(dir(), NonJsonAnswers::as_text);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->at(0).answers, *json::parse(R"([{"question_id":1,"selected":"B"}])"));
    EXPECT_EQ(listed->at(1).answers, json::Value(std::string("[{\"written_text\":\"caf\xC3")));

    EXPECT_EQ(populate(), 2);
    EXPECT_EQ(populate(), 0);
    EXPECT_EQ(pending(), (std::vector<std::string>{"att-blob", "att-blob-cut"}));
    // In the payload, the parsed BLOB is real JSON that a path can reach into.
    EXPECT_EQ(value("SELECT json_extract(payload_json, '$.answers[0].selected') FROM cbt_sync_queue "
                    "WHERE attempt_uuid = 'att-blob'"),
              "B");
    // The cut BLOB travels as text, with U+FFFD in place of its cut byte.
    EXPECT_EQ(value("SELECT json_extract(payload_json, '$.answers') FROM cbt_sync_queue "
                    "WHERE attempt_uuid = 'att-blob-cut'"),
              "[{\"written_text\":\"caf\xEF\xBF\xBD");
}

TEST_F(SyncQueue, AttemptWhoseQueueInsertFailedIsAddedByTheNextReconciliation) {
    register_terminal("a1b2c3d4-rest");
    // The trigger refuses every queue insert, yet the save that follows still succeeds and stores
    // the attempt.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON cbt_sync_queue BEGIN SELECT RAISE(ABORT, 'no'); END");
    save_ok(completed_attempt(12, 7));
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_sync_queue"), 0);
    exec("DROP TRIGGER refuse");
    // Reconciliation finds the completed, unqueued attempt and queues it under the identifier the
    // save gave.
    EXPECT_EQ(populate(), 1);
    EXPECT_EQ(value("SELECT attempt_uuid FROM cbt_sync_queue"), "att-a1b2c3d4-12-7-mcq-1-2025-03-01T09-15-00.000Z");
}

TEST_F(SyncQueue, ReconciliationFollowsAttemptsThatWentOut) {
    const char* statuses[] = {"pending", "failed", "processing", "completed"};
    for (int i = 0; i < 4; ++i) {
        // Every attempt is saved as student 1 and moved to student 100 + i afterwards, so the four
        // rows differ in student as well as identifier.
        save_ok(completed_attempt(1, 7, 1), "att-exp-" + std::string(statuses[i]));
        exec("UPDATE cbt_sync_queue SET status = '" + std::string(statuses[i]) +
             "' WHERE attempt_uuid = 'att-exp-" + statuses[i] + "'");
        // is_exported is set while is_synced stays 0, and the item keeps the status set just
        // before.
        exec("UPDATE exam_attempts SET is_exported = 1, student_id = 100 + " + std::to_string(i) +
             " WHERE attempt_uuid = 'att-exp-" + statuses[i] + "'");
    }
    // att-up is both synced and exported, and its item sits in status exported.
    save_ok(completed_attempt(2, 7, 1), "att-up");
    exec("UPDATE cbt_sync_queue SET status = 'exported' WHERE attempt_uuid = 'att-up'");
    exec("UPDATE exam_attempts SET is_synced = 1, is_exported = 1 WHERE attempt_uuid = 'att-up'");

    // Following exports changes statuses but adds no item, so the count is 0.
    EXPECT_EQ(populate(), 0);
    // Items that were not yet completed follow their attempt to exported; a completed item stays
    // completed.
    EXPECT_EQ(status("att-exp-pending"), "exported");
    EXPECT_EQ(status("att-exp-failed"), "exported");
    EXPECT_EQ(status("att-exp-processing"), "exported");
    EXPECT_EQ(status("att-exp-completed"), "completed");
    EXPECT_EQ(value("SELECT last_error FROM cbt_sync_queue WHERE attempt_uuid = 'att-exp-failed'"), "Exported to USB");
    // When the attempt is also synced, the exported item becomes completed, but synced_at is not
    // filled in.
    EXPECT_EQ(status("att-up"), "completed");
    EXPECT_EQ(value("SELECT synced_at FROM cbt_sync_queue WHERE attempt_uuid = 'att-up'"), "NULL");
}

TEST_F(SyncQueue, EachItemIsSettledByItsOwnAttempt) {
    // Attempt 1 (mcq) is uploaded; the retake and the essay half of the same exam are not.
    save_ok(completed_attempt(12, 7, 1, "mcq"), "att-mcq-1");
    save_ok(completed_attempt(12, 7, 1, "essay"), "att-essay-1");
    save_ok(completed_attempt(12, 7, 2, "mcq", "2025-03-02T09:00:00Z"), "att-mcq-2");
    // Marking by identifier, with no number given, settles only att-mcq-1.
    auto r = mark_attempt_synced(dir(), 12, 7, std::nullopt, std::string("att-mcq-1"));
    ASSERT_TRUE(r) << r.error();

    // The essay half of attempt 1 and the retake stay waiting.
    EXPECT_EQ(pending(), (std::vector<std::string>{"att-essay-1", "att-mcq-2"}));
    exec("UPDATE cbt_sync_queue SET status = 'failed' WHERE attempt_uuid = 'att-mcq-2'");
    // Only the retake's item was failed, so reset reports 1 and changes neither attempt's
    // is_synced.
    auto n = reset_failed_sync_queue(dir());
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1);
    EXPECT_EQ(synced("att-essay-1"), "0");
    EXPECT_EQ(synced("att-mcq-2"), "0");
}

TEST_F(SyncQueue, ListsKeepTheirOrderAndLimits) {
    // Four attempts are saved in order, which gives items 1 to 4 in queue id order.
    for (int s = 1; s <= 4; ++s) save_ok(completed_attempt(s, 7, 1), "att-" + std::to_string(s));
    exec("UPDATE cbt_sync_queue SET status = 'processing' WHERE attempt_uuid = 'att-2'");
    exec("UPDATE cbt_sync_queue SET status = 'failed' WHERE attempt_uuid = 'att-3'");
    // Pending and failed items are listed and processing ones are not, oldest first.
    EXPECT_EQ(pending(), (std::vector<std::string>{"att-1", "att-3", "att-4"}));
    EXPECT_EQ(pending(2), (std::vector<std::string>{"att-1", "att-3"}));
    EXPECT_TRUE(pending(0).empty());

    // get_all_sync_queue lists every status, newest first; -1 means no limit here too.
    auto all = get_all_sync_queue(dir(), -1);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ((*all)[0].attempt_uuid, "att-4");
    EXPECT_EQ((*all)[3].attempt_uuid, "att-1");
    // A fresh item has no retries and no error.
    EXPECT_EQ((*all)[3].retry_count, 0);
    EXPECT_EQ((*all)[3].last_error, std::nullopt);
    auto some = get_all_sync_queue(dir(), 1);
    ASSERT_TRUE(some);
    EXPECT_EQ(some->size(), 1u);

    // Without the look-up index (its creation at start-up may have failed) the list is the same.
    exec("DROP INDEX cbt_sync_queue_waiting");
    EXPECT_EQ(pending(), (std::vector<std::string>{"att-1", "att-3", "att-4"}));
    EXPECT_EQ(pending(2), (std::vector<std::string>{"att-1", "att-3"}));

    // A row the record cannot hold is left out.
    exec("INSERT INTO cbt_sync_queue (attempt_uuid, student_id, exam_id, terminal_uuid, payload_json, "
         "status, retry_count, created_at) VALUES ('att-bad', 'x', 7, '', '{}', 'pending', 0, 'now')");
    // The three earlier waiting items remain, and the bad row adds none.
    EXPECT_EQ(pending().size(), 3u);
}

TEST_F(SyncQueue, ItemUpdatesFollowTheReportedStatus) {
    save_ok(completed_attempt(12, 7, 1), "att-a");
    auto update = [&](const std::string& st, std::optional<std::string> batch,
                      std::optional<std::string> error) {
        auto r = update_sync_queue_item(dir(), "att-a", st, batch, error);
        EXPECT_TRUE(r) << st << ": " << r.error();
    };
    // Packs status, retry_count, last_error, batch and whether the two timestamps are set, joined
    // by '|'.
    auto row = [&] {
        return value("SELECT status || '|' || retry_count || '|' || COALESCE(last_error, 'NULL') || '|' || "
                     "COALESCE(sync_batch_uuid, 'NULL') || '|' || (last_attempted_at IS NOT NULL) || '|' || "
                     "(synced_at IS NOT NULL) FROM cbt_sync_queue WHERE attempt_uuid = 'att-a'");
    };
    // Taking the item sets the batch and last_attempted_at but adds no retry.
    update("processing", "b1", std::nullopt);
    EXPECT_EQ(row(), "processing|0|NULL|b1|1|0");
    // Each failure adds a retry and stores its error; when no batch is given, the previous batch
    // is kept.
    update("failed", std::nullopt, "HTTP 500");
    EXPECT_EQ(row(), "failed|1|HTTP 500|b1|1|0");
    // A failure without an error clears the stored one, and a new batch replaces the old.
    update("failed", "b2", std::nullopt);
    EXPECT_EQ(row(), "failed|2|NULL|b2|1|0");
    update("failed", std::nullopt, "again");
    // Reset moves the failed item to pending, clears its error and keeps retry_count at 3.
    auto n = reset_failed_sync_queue(dir());
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1);
    EXPECT_EQ(row(), "pending|3|NULL|b2|1|0");
    update("failed", std::nullopt, "kept");
    // Pending takes the given batch but not the given error, so the earlier error stays.
    update("pending", "b3", "ignored");
    EXPECT_EQ(row(), "pending|4|kept|b3|1|0");
    update("Completed", std::nullopt, std::nullopt);  // not the completed word: stored as text
    EXPECT_EQ(row(), "Completed|4|kept|b3|1|0");
    EXPECT_EQ(synced("att-a"), "0");
    // Only the exact word completed clears the error, fills synced_at and sets is_synced.
    update("completed", "b4", std::nullopt);
    EXPECT_EQ(row(), "completed|4|NULL|b4|1|1");
    EXPECT_EQ(synced("att-a"), "1");

    // An identifier without item changes nothing and is no error.
    auto r = update_sync_queue_item(dir(), "att-none", "completed", std::nullopt, std::nullopt);
    EXPECT_TRUE(r);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_sync_queue"), 1);
}

TEST_F(SyncQueue, ExportedAttemptIsNeverMarkedUploaded) {
    save_ok(completed_attempt(12, 7, 1), "att-e");
    exec("UPDATE exam_attempts SET is_exported = 1");

    // Completion is refused with CONFLICT. The item is moved to exported with the export note, and
    // is_synced stays 0.
    auto r = update_sync_queue_item(dir(), "att-e", "completed", std::string("b1"), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "CONFLICT: Attempt att-e is already exported to USB and cannot be marked synced.");
    EXPECT_EQ(status("att-e"), "exported");
    EXPECT_EQ(value("SELECT last_error FROM cbt_sync_queue"), "Exported to USB");
    EXPECT_EQ(synced("att-e"), "0");

    // The status is put back to processing to show that mark_attempt_synced also moves the item to
    // exported.
    exec("UPDATE cbt_sync_queue SET status = 'processing'");
    r = mark_attempt_synced(dir(), 12, 7, std::nullopt, std::string("att-e"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "CONFLICT: Attempt att-e is already exported to USB and cannot be marked as synced online.");
    EXPECT_EQ(status("att-e"), "exported");

    // By number and by latest, the message names the attempt by its number instead of its
    // identifier.
    r = mark_attempt_synced(dir(), 12, 7, 1, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "CONFLICT: Attempt #1 for student 12 on exam 7 is already exported to USB and cannot be marked as synced online.");
    // An identifier of only spaces is taken as none, so the latest attempt is chosen and the
    // message says Latest.
    r = mark_attempt_synced(dir(), 12, 7, std::nullopt, std::string("  "));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "CONFLICT: Latest attempt #1 for student 12 on exam 7 is already exported to USB and cannot be marked as synced online.");
    EXPECT_EQ(synced("att-e"), "0");
}

// Taking an item for upload and checking that its attempt was not exported are one step: an
// export that landed after the run read the queue leaves the run nothing to upload.
TEST_F(SyncQueue, AnExportedAttemptIsNeverTakenForUpload) {
    save_ok(completed_attempt(12, 7, 1), "att-e");
    save_ok(completed_attempt(13, 7, 1), "att-f");
    exec("UPDATE exam_attempts SET is_exported = 1 WHERE attempt_uuid = 'att-e'");
    // The export check is made in the same step as taking the item: the take is refused, the
    // status becomes exported and the batch is not stored.
    auto r = update_sync_queue_item(dir(), "att-e", "processing", std::string("b1"), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "CONFLICT: Attempt att-e is already exported to USB and cannot be uploaded.");
    EXPECT_EQ(value("SELECT status || '|' || last_error || '|' || COALESCE(sync_batch_uuid, 'NULL') "
                    "FROM cbt_sync_queue WHERE attempt_uuid = 'att-e'"),
              "exported|Exported to USB|NULL");
    // Another attempt in the same batch is taken as usual.
    ASSERT_TRUE(update_sync_queue_item(dir(), "att-f", "processing", std::string("b1"), std::nullopt));
    EXPECT_EQ(status("att-f"), "processing");
}

// An empty identifier names no attempt: rows that still carry one (older versions wrote '')
// are never marked through it.
TEST_F(SyncQueue, AnEmptyIdentifierMarksNothing) {
    legacy_completed(12, 7, "''");
    legacy_completed(13, 7, "''");
    for (const char* st : {"completed", "processing", "failed"}) {
        SCOPED_TRACE(st);
        // The empty identifier is accepted for each status as a success that changes nothing.
        auto r = update_sync_queue_item(dir(), "", st, std::string("b1"), std::nullopt);
        EXPECT_TRUE(r) << r.error();
    }
    // Neither row carrying '' as its identifier was marked synced.
    EXPECT_EQ(count("SELECT COUNT(*) FROM exam_attempts WHERE is_synced = 1"), 0);
}

// Answers that are not JSON travel as their text, as the result export writes them.
TEST_F(SyncQueue, AnswersThatAreNotJsonAreQueuedAsTheirText) {
    // The insert names no terminal_uuid column, and both identifiers are given.
    exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
         "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "
         "attempted_close, is_exported, attempt_uuid) VALUES "
         "(12, 7, 1, 'mcq', 's', 'c', 'not json {', 0, 0, 0, 0, 0, 0, 'att-text'), "
         "(13, 7, 1, 'mcq', 's', 'c', '[{\"question_id\":1}]', 0, 0, 0, 0, 0, 0, 'att-list')");
    EXPECT_EQ(populate(), 2);
    // Answers that do not parse travel as a JSON string, while the valid list travels as JSON.
    EXPECT_EQ(value("SELECT json_type(payload_json, '$.answers') || ':' || json_extract(payload_json, '$.answers') "
                    "FROM cbt_sync_queue WHERE attempt_uuid = 'att-text'"),
              "text:not json {");
    EXPECT_EQ(value("SELECT json_extract(payload_json, '$.answers') FROM cbt_sync_queue WHERE attempt_uuid = 'att-list'"),
              "[{\"question_id\":1}]");
}

TEST_F(SyncQueue, MarkingByIdentifierSettlesOnlyThatAttempt) {
    save_ok(completed_attempt(12, 7, 1), "att-1");
    save_ok(completed_attempt(12, 7, 2, "mcq", "2025-03-02T09:00:00Z"), "att-2");

    // An identifier that names no attempt marks nothing, whatever else is given.
    auto r = mark_attempt_synced(dir(), 12, 7, std::nullopt, std::string("att-gone"));
    ASSERT_TRUE(r) << r.error();
    r = mark_attempt_synced(dir(), 12, 7, 1, std::string("att-gone"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(count("SELECT COUNT(*) FROM exam_attempts WHERE is_synced = 1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_sync_queue WHERE status = 'completed'"), 0);

    // A student and exam that match nothing do not matter once the identifier names an attempt.
    r = mark_attempt_synced(dir(), 99, 99, std::nullopt, std::string("att-1"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(synced("att-1"), "1");
    EXPECT_EQ(status("att-1"), "completed");
    EXPECT_NE(value("SELECT synced_at FROM cbt_sync_queue WHERE attempt_uuid = 'att-1'"), "NULL");
    // The other attempt of the same student and exam is left alone.
    EXPECT_EQ(synced("att-2"), "0");
    EXPECT_EQ(status("att-2"), "pending");
}

TEST_F(SyncQueue, MarkingByNumberAndLatest) {
    // By number: a number without attempt is refused.
    auto r = mark_attempt_synced(dir(), 12, 7, 3, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "CONFLICT: Could not mark attempt synced; attempt may already be exported or missing.");
    // Latest without any attempt: nothing to do, no error.
    r = mark_attempt_synced(dir(), 12, 7, std::nullopt, std::nullopt);
    EXPECT_TRUE(r) << r.error();

    save_ok(completed_attempt(12, 7, 1), "att-1");
    save_ok(completed_attempt(12, 7, 2, "mcq", "2025-03-02T09:00:00Z"), "att-2");
    // By number, only attempt 1 is marked.
    r = mark_attempt_synced(dir(), 12, 7, 1, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(synced("att-1"), "1");
    EXPECT_EQ(status("att-1"), "completed");
    EXPECT_EQ(status("att-2"), "pending") << "the newest item of the candidate is not touched";

    // Latest now picks attempt 2, the highest number.
    r = mark_attempt_synced(dir(), 12, 7, std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(synced("att-2"), "1");
    EXPECT_EQ(status("att-2"), "completed");
}

TEST_F(SyncQueue, MarkingReportsWhichWayTheAttemptWasFound) {
    // Attempt 1 has an mcq part and an essay part, and exam 8 has an attempt of its own.
    save_ok(completed_attempt(12, 7, 1, "mcq"), "att-1");
    save_ok(completed_attempt(12, 7, 1, "essay"), "att-1e");
    save_ok(completed_attempt(12, 7, 2, "mcq", "2025-03-02T09:00:00Z"), "att-2");
    save_ok(completed_attempt(12, 8, 1), "att-3");
    struct Case {
        std::optional<std::int64_t> number;
        std::optional<std::string> uuid;
        std::int64_t exam;
        const char* line;
    };
    // The cases run in order on the same database, so each mark stays in place for the cases after
    // it.
    const Case cases[] = {
        {std::nullopt, std::string("att-2"), 7, "DATABASE SUCCESS: Marked attempt synced for UUID att-2 (rows: 1)\n"},
        {1, std::nullopt, 7, "DATABASE SUCCESS: Marked attempt #1 synced for student 12 on exam 7\n"},
        {std::nullopt, std::nullopt, 8, "DATABASE SUCCESS: Marked latest attempt #1 synced for student 12 on exam 8\n"},
        {std::nullopt, std::string("att-none"), 7, ""},  // names no attempt: nothing marked, nothing said
        {std::nullopt, std::nullopt, 9, ""},              // no attempt of that exam
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ::testing::internal::CaptureStdout();
        auto r = mark_attempt_synced(dir(), 12, c.exam, c.number, c.uuid);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
        EXPECT_TRUE(r) << r.error();
    }
    // By number, both components of that number were marked, each item by its own identifier.
    for (const char* u : {"att-1", "att-1e", "att-2", "att-3"}) {
        EXPECT_EQ(synced(u), "1") << u;
        EXPECT_EQ(status(u), "completed") << u;
    }
}

// A run whose page went away with the upload out leaves its items taken; the next run
// offers them again once that run can no longer be waiting, never while it still may be.
TEST_F(SyncQueue, ItemsLeftTakenByARunThatEndedAreOfferedAgain) {
    save_ok(completed_attempt(12, 7, 1), "att-old");
    save_ok(completed_attempt(13, 7, 1), "att-recent");
    // Both items are taken by the same batch, whose run never reports back.
    for (const char* u : {"att-old", "att-recent"})
        ASSERT_TRUE(update_sync_queue_item(dir(), u, "processing", std::string("b-gone"), std::nullopt));
    // Only att-old gets a last_attempted_at eleven minutes in the past; att-recent keeps the time
    // of its take.
    exec("UPDATE cbt_sync_queue SET last_attempted_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-11 minutes') "
         "WHERE attempt_uuid = 'att-old'");
    // Releasing a stale item adds nothing, so the count is 0, and its attempt stays unsynced.
    EXPECT_EQ(populate(), 0);
    EXPECT_EQ(pending(), (std::vector<std::string>{"att-old"}));
    EXPECT_EQ(status("att-recent"), "processing");
    EXPECT_EQ(synced("att-old"), "0");
}

TEST_F(SyncQueue, ResetPassesOverSettledItems) {
    save_ok(completed_attempt(12, 7, 1), "att-1");
    save_ok(completed_attempt(13, 7, 1), "att-2");
    // Both items are failed, and then att-2's attempt is exported.
    exec("UPDATE cbt_sync_queue SET status = 'failed', last_error = 'x'");
    exec("UPDATE exam_attempts SET is_exported = 1 WHERE attempt_uuid = 'att-2'");
    auto n = reset_failed_sync_queue(dir());
    ASSERT_TRUE(n);
    // Only att-1 is reset; the item of the exported attempt stays failed.
    EXPECT_EQ(*n, 1);
    EXPECT_EQ(status("att-1"), "pending");
    EXPECT_EQ(status("att-2"), "failed");
}

TEST_F(SyncQueue, WriteFailuresAnswerTheTextOfTheirStep) {
    save_ok(completed_attempt(12, 7, 1), "att-a");
    exec("UPDATE cbt_sync_queue SET status = 'failed'");
    // The two triggers make every update of either table abort with its own message, so the error
    // text shows which table a step reached.
    exec("CREATE TRIGGER queue_refuses BEFORE UPDATE ON cbt_sync_queue BEGIN SELECT RAISE(ABORT, 'queue locked'); END;"
         "CREATE TRIGGER attempt_refuses BEFORE UPDATE ON exam_attempts BEGIN SELECT RAISE(ABORT, 'attempt locked'); END;");
    struct Case {
        const char* status;
        const char* text;
    };
    // Each status names its own step in the text; any other status, here pending, is reported as
    // generic.
    const Case cases[] = {
        {"failed", "DATABASE ERROR: update queue failed: queue locked"},
        {"processing", "DATABASE ERROR: update queue processing: queue locked"},
        {"completed", "DATABASE ERROR: update queue completed: queue locked"},
        {"pending", "DATABASE ERROR: update queue generic: queue locked"},
    };
    for (const auto& c : cases) {
        auto r = update_sync_queue_item(dir(), "att-a", c.status, std::nullopt, std::nullopt);
        ASSERT_FALSE(r) << c.status;
        EXPECT_EQ(r.error(), c.text);
    }
    auto n = reset_failed_sync_queue(dir());
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "DATABASE ERROR: reset failed queue: queue locked");
    // Marking by number and by latest both report the attempt trigger, so they reach the attempt
    // row before any queue update. The identifier mode below does the same.
    for (auto number : {std::optional<std::int64_t>(1), std::optional<std::int64_t>()}) {
        auto r = mark_attempt_synced(dir(), 12, 7, number, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "DATABASE ERROR: Mark attempt synced failed: attempt locked");
    }
    auto r = mark_attempt_synced(dir(), 12, 7, std::nullopt, std::string("att-a"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "DATABASE ERROR: Mark attempt synced failed: attempt locked");
    // Nothing changed on the way.
    EXPECT_EQ(status("att-a"), "failed");
    EXPECT_EQ(synced("att-a"), "0");
}

TEST_F(SyncQueue, CompletedItemAndUploadedFlagChangeTogether) {
    save_ok(completed_attempt(12, 7, 1), "att-a");
    // The item is taken first, so completion is the next step a run would make.
    ASSERT_TRUE(update_sync_queue_item(dir(), "att-a", "processing", std::string("b-1"), std::nullopt));
    exec("CREATE TRIGGER attempt_refuses BEFORE UPDATE ON exam_attempts BEGIN SELECT RAISE(ABORT, 'attempt locked'); END");
    // The step named is the queue's completion, but the text comes from the attempt trigger.
    auto r = update_sync_queue_item(dir(), "att-a", "completed", std::string("b-1"), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "DATABASE ERROR: update queue completed: attempt locked");
    // The item is not completed while its attempt still reads as not uploaded, so the
    // result export can never take an attempt that went out online.
    EXPECT_EQ(status("att-a"), "processing");
    EXPECT_EQ(synced("att-a"), "0");
    exec("DROP TRIGGER attempt_refuses");
    // With the trigger gone, the same call completes the item and sets the flag.
    ASSERT_TRUE(update_sync_queue_item(dir(), "att-a", "completed", std::string("b-1"), std::nullopt));
    EXPECT_EQ(status("att-a"), "completed");
    EXPECT_EQ(synced("att-a"), "1");
}

TEST_F(SyncQueue, UnknownExportStateIsNeverTakenAsNotExported) {
    save_ok(completed_attempt(12, 7, 1), "att-a");
    exec("UPDATE cbt_sync_queue SET status = 'processing'");
    // Renaming the attempts table makes the export flag unreadable.
    exec("ALTER TABLE exam_attempts RENAME TO exam_attempts_away");
    // Completion then fails with the database error instead of going ahead as if the attempt were
    // not exported.
    auto r = update_sync_queue_item(dir(), "att-a", "completed", std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "DATABASE ERROR: update queue completed: no such table: exam_attempts");
    EXPECT_EQ(status("att-a"), "processing");
    // Marking by number and by latest fail the same way, and the item stays processing.
    for (auto number : {std::optional<std::int64_t>(1), std::optional<std::int64_t>()}) {
        r = mark_attempt_synced(dir(), 12, 7, number, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "DATABASE ERROR: Mark attempt synced failed: no such table: exam_attempts");
    }
    EXPECT_EQ(status("att-a"), "processing");
}

}  // namespace
}  // namespace tavrin::attempts
