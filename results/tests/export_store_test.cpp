#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "attempts/store.h"
#include "attempts/sync_queue.h"
#include "attempts/tests/fixture.h"
#include "crypto/digest.h"
#include "records/command_results.h"
#include "records/json.h"
#include "results/export_lists.h"
#include "results/export_store.h"
#include "results/tests/support.h"

namespace tavrin::results {
namespace {

namespace fs = std::filesystem;
using attempts::testing::completed_attempt;

constexpr const char* kTerminal = "a1b2c3d4-e5f6-4711-8000-00000000cafe";
constexpr const char* kNothingSelected =
    "No eligible pending examination attempts to export. The selected attempt(s) have already "
    "been synchronized online or exported to USB.";
constexpr const char* kNothingAtAll =
    "No completed examination attempts found matching export criteria (all attempts are already "
    "synced or exported).";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The attempt identifiers inside an archive, read through the payload's JSON.
std::set<std::string> archived_uuids(const fs::path& archive);

class ExportTest : public attempts::testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        register_terminal(kTerminal);
        exec("INSERT INTO school (id, name, motto, username) VALUES (3, 'Ọ̀yọ́ Grammar', 'm', 'oyo')");
        exec("INSERT INTO students (id, first_name, last_name, roll_number) VALUES "
             "(12, 'Adaeze', 'Okonkwo', 'R-012'), (13, 'Tunde', NULL, 'R-013')");
        target_ = dir() / "usb" / "CBT_Results";
    }

    // A completed attempt saved through the attempt store (so it is queued, as in real use).
    std::string save(std::int64_t student, std::int64_t exam, std::string component = "mcq") {
        auto a = completed_attempt(student, exam, 1, component);
        auto r = attempts::save_attempt(dir(), a);
        EXPECT_TRUE(r) << r.error();
        return value("SELECT attempt_uuid FROM exam_attempts WHERE student_id = " + std::to_string(student) +
                     " AND exam_id = " + std::to_string(exam) + " AND component_type = '" + component + "'");
    }

    std::expected<ResultPackageOutcome, std::string> run(
        bool only_unsynced = true, std::optional<std::vector<std::string>> selection = std::nullopt,
        const WriterSeams& seams = {}) {
        auto out = create_result_package(dir(), target_.string(), only_unsynced, selection, seams);
        if (out) {
            EXPECT_EQ(testing::verifier_report(out->file_path), "") << out->file_path;
        }
        return out;
    }

    std::int64_t exported() { return count("SELECT COUNT(*) FROM exam_attempts WHERE is_exported = 1"); }
    std::int64_t packages() { return count("SELECT COUNT(*) FROM cbt_result_packages"); }

    fs::path target_;
};

std::set<std::string> archived_uuids(const fs::path& archive) {
    // The verifier has checked the container; here only the payload is read back, through a
    // second tool (unzip) so that this test does not lean on the writer's own libraries either.
    std::string cmd = "unzip -p '" + archive.string() + "' data.json";
    FILE* p = popen(cmd.c_str(), "r");
    std::string text;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    pclose(p);
    auto env = json::parse(text);
    std::set<std::string> out;
    if (!env) return out;
    std::string b64 = env->find("payload_base64")->as_string();
    std::string decode = "printf '%s' '" + b64 + "' | base64 -d";
    FILE* d = popen(decode.c_str(), "r");
    std::string payload;
    while (std::size_t n = fread(buf, 1, sizeof buf, d)) payload.append(buf, n);
    pclose(d);
    auto v = json::parse(payload);
    if (!v) return out;
    for (const auto& a : v->find("attempts")->as_array()) out.insert(a.find("attempt_uuid")->as_string());
    return out;
}

TEST_F(ExportTest, WritesRecordsAndMarksAndAnswersWhatIsOnDisk) {
    std::string a = save(12, 7), b = save(13, 7), c = save(13, 8, "essay");
    auto out = run();
    ASSERT_TRUE(out) << out.error();

    EXPECT_TRUE(out->success);
    EXPECT_EQ(out->attempts_exported, 3);
    EXPECT_EQ(out->students_count, 2);
    EXPECT_EQ(out->exams_count, 2);
    EXPECT_EQ(out->file_path, (target_ / out->filename).string());
    EXPECT_EQ(out->message, "Successfully exported 3 examination attempt(s) to " + out->filename);
    std::string bytes = read_file(out->file_path);
    EXPECT_EQ(out->file_size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(out->package_checksum, *crypto::sha256_hex(bytes));
    EXPECT_EQ(files_in(target_), std::vector<std::string>{out->filename});
    EXPECT_EQ(archived_uuids(out->file_path), (std::set<std::string>{a, b, c}));

    EXPECT_EQ(exported(), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_sync_queue WHERE status = 'exported' AND last_error = 'Exported to USB'"), 3);
    auto history = get_result_packages_history(dir());
    ASSERT_TRUE(history && history->size() == 1);
    const auto& row = history->front();
    EXPECT_EQ(row.package_uuid, out->package_uuid);
    EXPECT_EQ(row.file_size, out->file_size);
    EXPECT_EQ(row.package_checksum, out->package_checksum);
    EXPECT_EQ(row.attempts_count, 3);
    EXPECT_EQ(row.terminal_uuid, kTerminal);

    // Nothing left: the second export writes nothing and creates nothing.
    fs::remove_all(target_);
    auto again = run();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kNothingAtAll);
    EXPECT_FALSE(fs::exists(target_));
}

TEST_F(ExportTest, ExportedAndUploadedAttemptsAndThoseBeingUploadedAreNotOfferedAgain) {
    std::string first = save(12, 7);
    ASSERT_TRUE(run());
    std::string uploaded = save(12, 8), busy = save(13, 7), fresh = save(13, 8);
    exec("UPDATE exam_attempts SET is_synced = 1 WHERE attempt_uuid = '" + uploaded + "'");
    exec("UPDATE cbt_sync_queue SET status = 'processing' WHERE attempt_uuid = '" + busy + "'");

    auto out = run();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(archived_uuids(out->file_path), std::set<std::string>{fresh});

    // A selection naming only attempts that are gone writes nothing.
    auto picked = run(true, std::vector<std::string>{first, uploaded, fresh});
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error(), kNothingSelected);
}

TEST_F(ExportTest, AllCompletedAttemptsReExportsExportedOnesWithoutChangingAFlag) {
    std::string a = save(12, 7), b = save(13, 7);
    std::string uploaded = save(13, 8);
    exec("UPDATE exam_attempts SET is_synced = 1 WHERE attempt_uuid = '" + uploaded + "'");
    ASSERT_TRUE(run());
    std::string flags_before = value(
        "SELECT group_concat(attempt_uuid || ':' || is_synced || ':' || is_exported, ',') FROM "
        "(SELECT * FROM exam_attempts ORDER BY attempt_uuid)");

    auto lost_drive = run(/*only_unsynced=*/false);
    ASSERT_TRUE(lost_drive) << lost_drive.error();
    EXPECT_EQ(archived_uuids(lost_drive->file_path), (std::set<std::string>{a, b}));
    EXPECT_EQ(flags_before, value("SELECT group_concat(attempt_uuid || ':' || is_synced || ':' || is_exported, ',') "
                                  "FROM (SELECT * FROM exam_attempts ORDER BY attempt_uuid)"));
    EXPECT_EQ(packages(), 2);
    // The "unexported" export still finds nothing.
    EXPECT_FALSE(run(true));
}

TEST_F(ExportTest, SelectionKeepsOnlyTheListedAttemptsAndAnEmptyListMeansAll) {
    std::string a = save(12, 7), b = save(13, 7), c = save(13, 8);
    auto out = run(false, std::vector<std::string>{c, "att-unknown", c});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(archived_uuids(out->file_path), std::set<std::string>{c});
    EXPECT_EQ(out->attempts_exported, 1);

    auto rest = run(true, std::vector<std::string>{});
    ASSERT_TRUE(rest) << rest.error();
    EXPECT_EQ(archived_uuids(rest->file_path), (std::set<std::string>{a, b}));
}

TEST_F(ExportTest, OddRowsAreExportedNotDropped) {
    // NULL flags and counters read as their defaults; answers that are not JSON travel as text;
    // a row without identifier gets its full one stored before the archive is built.
    exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
         "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "
         "attempted_close, is_exported) VALUES "
         "(12, 9, 1, 'mcq', '2025-03-01T09:00:00Z', '2025-03-01T09:30:00Z', 'not json {', NULL, NULL, NULL, NULL, NULL, NULL)");
    auto out = run(true, std::vector<std::string>{"att-12-9-mcq-1-2025-03-01T09-00-00Z"});  // the row's form
    ASSERT_TRUE(out) << out.error();
    std::string stored = value("SELECT attempt_uuid FROM exam_attempts WHERE exam_id = 9");
    EXPECT_EQ(stored, "att-a1b2c3d4-12-9-mcq-1-2025-03-01T09-00-00Z");
    EXPECT_EQ(archived_uuids(out->file_path), std::set<std::string>{stored});
    EXPECT_EQ(out->attempts_exported, 1);
    EXPECT_EQ(exported(), 1);

    std::string data;
    {
        FILE* p = popen(("unzip -p '" + out->file_path + "' data.json | python3 -c \"import sys,json,base64;"
                         "print(json.dumps(json.loads(base64.b64decode(json.load(sys.stdin)['payload_base64']))"
                         "['attempts'][0], sort_keys=True))\"").c_str(), "r");
        char buf[4096];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) data.append(buf, n);
        pclose(p);
    }
    auto rec = json::parse(data);
    ASSERT_TRUE(rec) << data;
    EXPECT_EQ(rec->find("answers")->as_string(), "not json {");
    EXPECT_EQ(rec->find("student_name")->as_string(), "Adaeze Okonkwo");
    EXPECT_EQ(*rec->find("behavior")->find("tab_switch_count"), json::Value(std::int64_t{0}));
    EXPECT_EQ(*rec->find("behavior")->find("attempted_close"), json::Value(false));
}

// Answers cut inside a character and NULL answers are results like any other: listed for the
// export, taken, and written as UTF-8 (U+FFFD for the bad bytes, as every answer of the
// program) and as null, the same as the upload queue carries them.
TEST_F(ExportTest, AnswersThatAreNotUtf8AndNullAnswersAreExportedNotDropped) {
    exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
         "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "
         "attempted_close, is_exported, attempt_uuid) VALUES "
         "(12, 9, 1, 'essay', '2025-03-01T09:00:00Z', '2025-03-01T09:30:00Z', "
         "CAST(X'5B7B227772697474656E5F74657874223A22636166C3' AS TEXT), 0, 0, 0, 0, 0, 0, 'att-cut'), "
         "(13, 9, 1, 'mcq', '2025-03-01T09:00:00Z', '2025-03-01T09:30:00Z', NULL, 0, 0, 0, 0, 0, 0, 'att-none')");
    auto listed = get_detailed_export_attempts(dir());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    std::string list_text;
    for (const auto& a : *listed) records::serialize_export_attempt(list_text, a);
    EXPECT_NE(list_text.find("\"raw_answers\":\"[{\\\"written_text\\\":\\\"caf\xEF\xBF\xBD\""), std::string::npos)
        << list_text;
    EXPECT_NE(list_text.find("\"raw_answers\":null"), std::string::npos) << list_text;

    auto out = run();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->attempts_exported, 2);
    EXPECT_EQ(archived_uuids(out->file_path), (std::set<std::string>{"att-cut", "att-none"}));
    std::string data;
    {
        // Python's strict decoding fails on any byte that is not UTF-8.
        FILE* p = popen(("unzip -p '" + out->file_path + "' data.json | python3 -c \"import sys,json,base64;"
                         "a = json.loads(base64.b64decode(json.load(sys.stdin)['payload_base64']).decode('utf-8'))"
                         "['attempts']; print(json.dumps(sorted([[x['attempt_uuid'], x['answers'], x['responses']] "
                         "for x in a])))\"").c_str(), "r");
        char buf[4096];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) data.append(buf, n);
        pclose(p);
    }
    EXPECT_EQ(data, "[[\"att-cut\", \"[{\\\"written_text\\\":\\\"caf\\ufffd\", \"[{\\\"written_text\\\":\\\"caf\\ufffd\"], "
                    "[\"att-none\", null, null]]\n");
    EXPECT_EQ(value("SELECT hex(answers) FROM exam_attempts WHERE attempt_uuid = 'att-cut'"),
              "5B7B227772697474656E5F74657874223A22636166C3");
}

// Older versions stored '' for "no identifier". Such rows get their full identifier like
// rows with NULL, are marked one by one, and a running attempt among them is left alone.
TEST_F(ExportTest, EmptyIdentifiersCountAsMissing) {
    exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
         "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "
         "attempted_close, is_exported, attempt_uuid) VALUES "
         "(12, 9, 1, 'mcq', '2025-03-01T09:00:00Z', '2025-03-01T09:30:00Z', '[]', 0, 0, 0, 0, 0, 0, ''), "
         "(13, 9, 1, 'essay', '2025-03-01T09:00:00Z', '2025-03-01T09:40:00Z', '[]', 0, 0, 0, 0, 0, 0, ''), "
         "(14, 9, 1, 'mcq', '2025-03-01T09:05:00Z', NULL, '[]', 0, 0, 0, 0, 0, 0, '')");
    auto out = run();
    ASSERT_TRUE(out) << out.error();
    const std::set<std::string> full = {"att-a1b2c3d4-12-9-mcq-1-2025-03-01T09-00-00Z",
                                        "att-a1b2c3d4-13-9-essay-1-2025-03-01T09-00-00Z"};
    EXPECT_EQ(archived_uuids(out->file_path), full);
    EXPECT_EQ(out->attempts_exported, 2);
    EXPECT_EQ(out->message, "Successfully exported 2 examination attempt(s) to " + out->filename);
    EXPECT_EQ(value("SELECT attempts_count FROM cbt_result_packages"), "2");
    EXPECT_EQ(value("SELECT group_concat(attempt_uuid, ',') FROM (SELECT attempt_uuid FROM exam_attempts "
                    "WHERE is_exported = 1 ORDER BY student_id)"),
              "att-a1b2c3d4-12-9-mcq-1-2025-03-01T09-00-00Z,att-a1b2c3d4-13-9-essay-1-2025-03-01T09-00-00Z");
    EXPECT_EQ(value("SELECT quote(attempt_uuid) || '|' || is_exported FROM exam_attempts WHERE student_id = 14"),
              "''|0");
}

// A damaged row whose identifier, verdict or notes hold bytes that are not UTF-8 neither stops
// the export of every other result nor is left out: it is listed, its identifier counts as
// missing (it could be sent and matched by nobody) and is replaced over the bytes that were
// read, and its verdict and notes go into the archive with U+FFFD for the bad bytes.
TEST_F(ExportTest, RowsWithTextsThatAreNotUtf8AreListedAndExported) {
    exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
         "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "
         "attempted_close, is_exported, attempt_uuid, cheat_status, admin_notes) VALUES "
         "(12, 9, 1, 'mcq', '2025-03-01T09:00:00Z', '2025-03-01T09:30:00Z', '[]', 0, 0, 0, 0, 0, 0, "
         "'att-good', 'cleared', NULL), "
         "(13, 9, 1, 'essay', '2025-03-01T09:00:00Z', '2025-03-01T09:40:00Z', '[]', 0, 0, 0, 0, 0, 0, "
         "CAST(X'6174742DFF' AS TEXT), CAST(X'666C61676765645FFF' AS TEXT), CAST(X'50686F6E6520636166C3' AS TEXT))");
    auto listed = get_detailed_export_attempts(dir());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    std::string list_text;
    for (const auto& a : *listed) records::serialize_export_attempt(list_text, a);
    EXPECT_NE(list_text.find("\"attempt_uuid\":\"att-13-9\""), std::string::npos) << list_text;
    EXPECT_NE(list_text.find("\"cheat_status\":\"flagged_\xEF\xBF\xBD\""), std::string::npos) << list_text;

    auto out = run();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->attempts_exported, 2);
    const std::string given = "att-a1b2c3d4-13-9-essay-1-2025-03-01T09-00-00Z";
    EXPECT_EQ(archived_uuids(out->file_path), (std::set<std::string>{"att-good", given}));
    EXPECT_EQ(value("SELECT attempt_uuid || '|' || is_exported || '|' || hex(admin_notes) FROM exam_attempts "
                    "WHERE student_id = 13"),
              given + "|1|50686F6E6520636166C3");
    std::string data;
    {
        FILE* p = popen(("unzip -p '" + out->file_path + "' data.json | python3 -c \"import sys,json,base64;"
                         "a = json.loads(base64.b64decode(json.load(sys.stdin)['payload_base64']).decode('utf-8'))"
                         "['attempts']; print(json.dumps([[x['behavior']['cheat_status'], x['behavior']['admin_notes']] for x in a "
                         "if x['attempt_uuid'] == '" + given + "']))\"").c_str(), "r");
        char buf[4096];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) data.append(buf, n);
        pclose(p);
    }
    EXPECT_EQ(data, "[[\"flagged_\\ufffd\", \"Phone caf\\ufffd\"]]\n");
}

// A start time with bytes that are not UTF-8 is listed and exported with U+FFFD; a row without
// identifier gets one that is UTF-8, and the stored start keeps its bytes.
TEST_F(ExportTest, AStartThatIsNotUtf8IsListedAndExported) {
    exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
         "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "
         "attempted_close, is_exported, attempt_uuid) VALUES "
         "(12, 9, 1, 'mcq', CAST(X'323032352D30332D30315430393A3030FF' AS TEXT), '2025-03-01T09:30:00Z', '[]', "
         "0, 0, 0, 0, 0, 0, NULL)");
    auto listed = get_detailed_export_attempts(dir());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    auto out = run();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->attempts_exported, 1);
    const std::string given = "att-a1b2c3d4-12-9-mcq-1-2025-03-01T09-00\xEF\xBF\xBD";
    EXPECT_EQ(archived_uuids(out->file_path), std::set<std::string>{given});
    EXPECT_EQ(value("SELECT attempt_uuid || '|' || is_exported || '|' || hex(started_at) FROM exam_attempts"),
              given + "|1|323032352D30332D30315430393A3030FF");
}

// Answers stored as a BLOB are exported as the text of their bytes, and listed, not left out.
TEST_F(ExportTest, AnswersStoredAsABlobAreListedAndExported) {
    exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
         "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "
         "attempted_close, is_exported, attempt_uuid) VALUES "
         "(12, 9, 1, 'mcq', '2025-03-01T09:00:00Z', '2025-03-01T09:30:00Z', "
         "X'5B7B227175657374696F6E5F6964223A312C2273656C6563746564223A2242227D5D', 0, 0, 0, 0, 0, 0, 'att-blob')");
    auto listed = get_detailed_export_attempts(dir());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().answers_count, 1);
    auto out = run();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->attempts_exported, 1);
    EXPECT_EQ(archived_uuids(out->file_path), std::set<std::string>{"att-blob"});
    EXPECT_EQ(value("SELECT is_exported FROM exam_attempts"), "1");
}

// The export list names every row without identifier of one candidate and exam alike
// ("att-12-9"); a selection names such a row by its own parts instead, so the two halves of a
// mixed exam are picked, exported and counted one at a time.
TEST_F(ExportTest, SelectionNamesRowsWithoutIdentifierByTheirOwnParts) {
    exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at, "
         "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "
         "attempted_close, is_exported, attempt_uuid) VALUES "
         "(12, 9, 1, 'mcq', '2025-03-01T09:00:00Z', '2025-03-01T09:30:00Z', '[]', 0, 0, 0, 0, 0, 0, NULL), "
         "(12, 9, 1, 'essay', '2025-03-01T09:00:00Z', '2025-03-01T09:40:00Z', '[]', 0, 0, 0, 0, 0, 0, '')");
    auto ambiguous = run(true, std::vector<std::string>{"att-12-9"});
    ASSERT_FALSE(ambiguous);
    EXPECT_EQ(ambiguous.error(), kNothingSelected);

    auto essay = run(true, std::vector<std::string>{"att-12-9-essay-1-2025-03-01T09-00-00Z"});
    ASSERT_TRUE(essay) << essay.error();
    EXPECT_EQ(archived_uuids(essay->file_path),
              std::set<std::string>{"att-a1b2c3d4-12-9-essay-1-2025-03-01T09-00-00Z"});
    EXPECT_EQ(essay->attempts_exported, 1);
    EXPECT_EQ(value("SELECT quote(attempt_uuid) || '|' || is_exported FROM exam_attempts WHERE component_type = 'mcq'"),
              "NULL|0");

    auto mcq = run(true, std::vector<std::string>{"att-12-9-mcq-1-2025-03-01T09-00-00Z"});
    ASSERT_TRUE(mcq) << mcq.error();
    EXPECT_EQ(archived_uuids(mcq->file_path),
              std::set<std::string>{"att-a1b2c3d4-12-9-mcq-1-2025-03-01T09-00-00Z"});
    EXPECT_EQ(exported(), 2);
}

// An upload run reads the queue, then takes each item. An export that lands between the two
// has marked the attempts; the run must find nothing left to take.
TEST_F(ExportTest, ExportBetweenQueueReadAndTakeLeavesTheRunNothing) {
    std::string a = save(12, 7), b = save(13, 7);
    auto read = attempts::get_pending_sync_queue(dir(), 100);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 2u);

    auto out = run();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(archived_uuids(out->file_path), (std::set<std::string>{a, b}));

    for (const auto& item : *read) {
        auto took = attempts::update_sync_queue_item(dir(), item.attempt_uuid, "processing", std::string("sb-1"),
                                                     std::nullopt);
        ASSERT_FALSE(took) << item.attempt_uuid;
        EXPECT_TRUE(took.error().starts_with("CONFLICT: ")) << took.error();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_sync_queue WHERE status = 'exported'"), 2);
}

// The archive already holds every chosen attempt when they are marked; one that an upload run
// took (or uploaded) meanwhile stops the whole export, so it never leaves both ways.
TEST_F(ExportTest, AnAttemptTakenForUploadWhileTheArchiveIsWrittenStopsTheExport) {
    std::string a = save(12, 7), b = save(13, 7);
    for (const char* change : {"UPDATE cbt_sync_queue SET status = 'processing' WHERE attempt_uuid = '",
                               "UPDATE exam_attempts SET is_synced = 1 WHERE attempt_uuid = '"}) {
        SCOPED_TRACE(change);
        WriterSeams seams;
        seams.fault = [&](std::string_view step) -> std::optional<std::string> {
            if (step == "read_back") exec(change + b + "'");
            return std::nullopt;
        };
        auto out = run(true, std::nullopt, seams);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), "CONFLICT: Attempt " + b +
                                   " went to an upload while the archive was written; nothing was exported. "
                                   "Please export again.");
        EXPECT_EQ(exported(), 0);
        EXPECT_EQ(packages(), 0);
        EXPECT_EQ(files_in(target_), std::vector<std::string>{});
        exec("UPDATE cbt_sync_queue SET status = 'pending'; UPDATE exam_attempts SET is_synced = 0");
    }
}

// Student names come from one list read; a read that breaks off midway fails the export
// instead of writing an archive with names missing.
TEST_F(ExportTest, StudentLookupThatBreaksOffFailsTheExport) {
    save(12, 7);
    save(13, 7);
    // json() on a malformed text fails while the rows are stepped through, at the second student.
    exec("ALTER TABLE students RENAME TO students_kept; "
         "CREATE VIEW students AS SELECT id, first_name, "
         "CASE WHEN id = 13 THEN json('x{') ELSE last_name END AS last_name, roll_number "
         "FROM students_kept ORDER BY id");
    auto out = run();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "DATABASE ERROR: Failed to read student names: malformed JSON");
    EXPECT_EQ(exported(), 0);
    EXPECT_EQ(packages(), 0);
    EXPECT_EQ(files_in(target_), std::vector<std::string>{});
}

TEST_F(ExportTest, TheCurrentDeploymentFillsWhatAnAttemptLacks) {
    exec("INSERT INTO cbt_deployments (deployment_uuid, deployment_code, deployment_version, school_id, "
         "school_name, school_username, title, status, manifest_json, installed_at, updated_at) VALUES "
         "('dep-old', 'C1', 2, 3, 'S', 's', 'T', 'superseded', '{}', 't', 't'), "
         "('dep-now', 'C2', 3, 3, 'S', 's', 'T', 'active', '{}', 't', 't')");
    std::string uuid = save(12, 7);
    exec("UPDATE exam_attempts SET deployment_uuid = NULL, deployment_version = 2");
    auto out = run();
    ASSERT_TRUE(out) << out.error();
    std::string text;
    FILE* p = popen(("unzip -p '" + out->file_path + "' data.json | python3 -c \"import sys,json,base64;"
                     "d=json.loads(base64.b64decode(json.load(sys.stdin)['payload_base64']));a=d['attempts'][0];"
                     "print(d['manifest']['deployment_uuid'], d['manifest']['deployment_version'], "
                     "a['deployment_uuid'], a['deployment_version'])\"").c_str(), "r");
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    pclose(p);
    EXPECT_EQ(text, "dep-now 3 dep-now 2\n");
}

TEST_F(ExportTest, FileNamesTargetFoldersAndCollisions) {
    save(12, 7);
    // Blank target: the exports folder of the data directory, created.
    auto blank = create_result_package(dir(), "   ", true, std::nullopt, {});
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_EQ(fs::path(blank->file_path).parent_path(), dir() / "exports");
    EXPECT_TRUE(blank->filename.starts_with("TAVRIN_RESULT_Lab1_" + blank->exported_at.substr(0, 4)));
    EXPECT_EQ(blank->filename.size(), std::string("TAVRIN_RESULT_Lab1_20250301_01234567.zip").size());
    EXPECT_EQ(blank->filename.substr(blank->filename.size() - 12, 8), blank->package_uuid.substr(4, 8));

    // A relative target would land wherever the program was started from.
    save(13, 7);
    auto relative = create_result_package(dir(), "  exports/usb ", true, std::nullopt, {});
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "Export directory must be an absolute path: exports/usb");

    // Same clock twice: the second export must not replace the first archive; a left-over
    // temporary file of the name it takes is cleared away.
    WriterSeams same_clock;
    same_clock.clock_ns = [] { return std::int64_t{1'740'825'000'000'000'000}; };
    auto one = run(true, std::nullopt, same_clock);
    ASSERT_TRUE(one) << one.error();
    std::string one_bytes = read_file(one->file_path);
    save(13, 8);
    auto two = run(true, std::nullopt, same_clock);
    ASSERT_TRUE(two) << two.error();
    EXPECT_NE(two->filename, one->filename);
    EXPECT_NE(two->package_uuid, one->package_uuid);
    EXPECT_EQ(read_file(one->file_path), one_bytes);
    EXPECT_EQ(files_in(target_), (std::vector<std::string>{std::min(one->filename, two->filename),
                                                          std::max(one->filename, two->filename)}));
}

TEST(ExportNames, LabelPart) {
    struct Row { const char* label; const char* part; };
    for (auto [label, part] : {Row{"Lab 3 / Hall-B", "Lab3Hall-B"}, Row{"!!! ... ???", "TERMINAL"},
                               Row{"Salle Été_2", "SalleÉté_2"}, Row{"", "TERMINAL"},
                               Row{"Ọ̀yọ́ Lab", "ỌyọLab"}}) {
        EXPECT_EQ(label_part(label), part) << label;
    }
}

TEST_F(ExportTest, RefusalsBeforeAnythingIsWritten) {
    exec("DELETE FROM cbt_terminal");
    save(12, 7);
    auto no_terminal = run();
    ASSERT_FALSE(no_terminal);
    EXPECT_EQ(no_terminal.error(),
              "Cannot export results: Terminal identity not registered. Please register terminal first.");
    EXPECT_FALSE(fs::exists(target_));
}

// Every step of the writer fails once. Afterwards no attempt may be marked and no package row
// written, no archive or temporary file may be left in the folder, and a clean export right
// after must take every attempt.
TEST_F(ExportTest, FaultInjectionAtEveryStepLeavesAttemptsToBeExportedAgain) {
    struct Row { const char* step; const char* text; };
    const Row rows[] = {
        {"folder", "Failed to create export directory "},
        {"entry:manifest.json", "Failed to write manifest.json to zip: injected"},
        {"bytes:manifest.json", "Failed to write manifest bytes: injected"},
        {"entry:data.json", "Failed to write data.json to zip: injected"},
        {"bytes:data.json", "Failed to write data bytes: injected"},
        {"entry:checksum.sha256", "Failed to write checksum.sha256: injected"},
        {"bytes:checksum.sha256", "Failed to write checksum bytes: injected"},
        {"finish", "Failed to finalize zip file: injected"},
        {"temp", "Failed to create temporary output file "},
        {"fsync", "Failed to create temporary output file "},
        {"rename", "Failed to rename temporary file to final zip "},
        {"folder_sync", "Failed to flush export directory "},
        {"read_back", "Failed to read generated zip: injected"},
        {"package_row", "DATABASE ERROR: Failed to record result package: injected"},
        {"mark", "DATABASE ERROR: Failed to mark attempt exported: injected"},
        {"commit", "DATABASE ERROR: Transaction commit failed: injected"},
    };
    std::string a = save(12, 7), b = save(13, 7);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step);
        WriterSeams seams;
        seams.fault = [&](std::string_view step) -> std::optional<std::string> {
            if (step == row.step) return std::string("injected");
            return std::nullopt;
        };
        auto out = run(true, std::nullopt, seams);
        ASSERT_FALSE(out);
        EXPECT_TRUE(out.error().starts_with(row.text)) << out.error();
        EXPECT_EQ(exported(), 0);
        EXPECT_EQ(packages(), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_sync_queue WHERE status = 'exported'"), 0);
        EXPECT_EQ(files_in(target_), std::vector<std::string>{});
    }
    auto clean = run();
    ASSERT_TRUE(clean) << clean.error();
    EXPECT_EQ(archived_uuids(clean->file_path), (std::set<std::string>{a, b}));
    EXPECT_EQ(exported(), 2);
}

// A power cut or kill after the archive is in place but before the commit: the archive stays,
// nothing records or marks it, and the next export takes the same attempts again.
TEST_F(ExportTest, KillBetweenRenameAndCommitLeavesTheAttemptsToBeExportedAgain) {
    std::string a = save(12, 7);
    // A child process runs the export and dies just before its first mark; no connection is
    // open in this process at the fork.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        WriterSeams die;
        die.fault = [](std::string_view step) -> std::optional<std::string> {
            if (step == "mark") ::_exit(9);
            return std::nullopt;
        };
        (void)create_result_package(dir(), target_.string(), true, std::nullopt, die);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
    auto left = files_in(target_);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(testing::verifier_report(target_ / left[0]), "");
    EXPECT_EQ(exported(), 0);
    EXPECT_EQ(packages(), 0);

    auto again = run();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(archived_uuids(again->file_path), std::set<std::string>{a});
    EXPECT_EQ(exported(), 1);
}

}  // namespace
}  // namespace tavrin::results
