#include "db/init.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "db/connection.h"
#include "db/tests/temp_dir.h"

using namespace tavrin::db;
using tavrin::db::testing::TempDir;

namespace {

// One column as written in the table definitions: "name TYPE [nn] [pkN] [uq] [=default]".
struct ColumnSpec {
    std::string text;
};

// Expected shape of one table: its name, whether its stored CREATE statement contains
// AUTOINCREMENT, and its columns in describe's notation.
struct TableSpec {
    std::string name;
    // Compared for equality with the presence of "AUTOINCREMENT" in the stored SQL, so false also
    // requires that the keyword be absent.
    bool autoincrement;
    std::vector<std::string> columns;
};

// The schema a new database must have after the first start, column by column, in physical order.
const std::vector<TableSpec> kExpected = {
    {"school", false, {"id INTEGER pk1", "name TEXT nn", "motto TEXT nn", "username TEXT nn", "logo TEXT",
                       "session_id INTEGER", "term TEXT", "address TEXT", "phone_first TEXT", "phone_second TEXT",
                       "email TEXT"}},
    {"sessions", false, {"id INTEGER pk1", "name TEXT nn"}},
    {"classes", false, {"id INTEGER pk1", "name TEXT nn"}},
    {"subjects", false, {"id INTEGER pk1", "name TEXT nn"}},
    {"class_subjects", false, {"id INTEGER pk1", "class_id INTEGER", "subject_id INTEGER", "optional INTEGER"}},
    {"c_a_schemes", false, {"id INTEGER pk1", "code TEXT", "description TEXT", "marks_percentage REAL"}},
    {"c_a_scheme_classes", false, {"id INTEGER pk1", "c_a_scheme_id INTEGER", "class_id INTEGER"}},
    {"exams", false, {"id INTEGER pk1", "title TEXT", "subject_id INTEGER", "subject_name TEXT",
                      "question_types TEXT", "duration INTEGER", "attempt_limit TEXT", "show_result TEXT",
                      "status TEXT", "start_datetime TEXT", "end_datetime TEXT", "class_ids TEXT",
                      "mcq_duration INTEGER", "mcq_num_questions INTEGER", "essay_duration INTEGER",
                      "essay_num_questions INTEGER", "is_tournament INTEGER", "num_questions INTEGER",
                      "tournament_rules TEXT", "exam_body TEXT", "exam_year TEXT"}},
    {"mcq_questions", false, {"id INTEGER pk1", "assessment_id INTEGER", "question TEXT", "options TEXT",
                              "correct_answer TEXT", "marks REAL", "explanation TEXT"}},
    {"essay_questions", false, {"id INTEGER pk1", "assessment_id INTEGER", "parent_id INTEGER", "topic TEXT",
                                "question TEXT", "answer_guideline TEXT", "marks REAL", "cognitive_level TEXT",
                                "is_compulsory TEXT"}},
    {"students", false, {"id INTEGER pk1", "first_name TEXT", "middle_name TEXT", "last_name TEXT",
                         "roll_number TEXT", "email TEXT", "phone TEXT", "gender TEXT", "class_id INTEGER",
                         "class_name TEXT", "password TEXT", "image TEXT"}},
    {"staff", false, {"id INTEGER pk1", "first_name TEXT", "middle_name TEXT", "last_name TEXT", "email TEXT",
                      "phone TEXT", "role TEXT", "password TEXT", "image TEXT"}},
    {"exam_attempts", false, {"student_id INTEGER pk1", "exam_id INTEGER pk2", "attempt_number INTEGER pk3 =1",
                              "component_type TEXT pk4 ='mcq'", "started_at TEXT", "completed_at TEXT",
                              "answers TEXT", "is_synced INTEGER", "tab_switch_count INTEGER =0",
                              "inactive_time INTEGER =0", "attempted_navigation INTEGER =0",
                              "attempted_close INTEGER =0", "is_exported INTEGER =0",
                              "cheat_status TEXT ='cleared'", "admin_notes TEXT", "attempt_uuid TEXT",
                              "terminal_uuid TEXT", "deployment_uuid TEXT", "deployment_version INTEGER"}},
    {"cbt_terminal", false, {"id INTEGER pk1 =1", "terminal_uuid TEXT nn uq", "terminal_label TEXT nn",
                             "terminal_location TEXT", "registered_at TEXT nn", "updated_at TEXT nn"}},
    {"cbt_config", false, {"id INTEGER pk1 =1", "device_label TEXT", "device_identifier TEXT", "server_url TEXT",
                           "last_sync_at TEXT", "last_sync_device TEXT", "sync_logs TEXT"}},
    {"cbt_deployments", true, {"id INTEGER pk1", "deployment_uuid TEXT nn uq", "deployment_code TEXT nn",
                               "deployment_version INTEGER nn", "format_version INTEGER nn =2",
                               "school_id INTEGER nn", "school_name TEXT", "school_username TEXT",
                               "academic_session_id INTEGER", "academic_session_name TEXT", "term TEXT",
                               "title TEXT", "package_checksum TEXT", "package_filename TEXT",
                               "status TEXT nn ='active'", "manifest_json TEXT", "installed_at TEXT nn",
                               "updated_at TEXT nn"}},
    {"cbt_import_history", true, {"id INTEGER pk1", "import_uuid TEXT nn uq", "deployment_uuid TEXT nn",
                                  "deployment_version INTEGER nn", "terminal_uuid TEXT nn", "package_checksum TEXT",
                                  "started_at TEXT nn", "completed_at TEXT", "status TEXT nn",
                                  "students_added INTEGER =0", "students_updated INTEGER =0",
                                  "classes_added INTEGER =0", "classes_updated INTEGER =0",
                                  "subjects_added INTEGER =0", "subjects_updated INTEGER =0",
                                  "exams_added INTEGER =0", "exams_updated INTEGER =0",
                                  "questions_added INTEGER =0", "questions_updated INTEGER =0",
                                  "assets_added INTEGER =0", "assets_updated INTEGER =0", "diff_summary_json TEXT",
                                  "error_message TEXT", "created_at TEXT nn"}},
    {"cbt_sync_queue", true, {"id INTEGER pk1", "attempt_uuid TEXT nn uq", "student_id INTEGER nn",
                              "exam_id INTEGER nn", "terminal_uuid TEXT nn", "deployment_uuid TEXT",
                              "deployment_version INTEGER", "payload_json TEXT nn", "status TEXT nn ='pending'",
                              "retry_count INTEGER =0", "last_error TEXT", "last_attempted_at TEXT",
                              "synced_at TEXT", "sync_batch_uuid TEXT", "created_at TEXT nn"}},
    {"cbt_sync_batches", true, {"id INTEGER pk1", "batch_uuid TEXT nn uq", "terminal_uuid TEXT nn",
                                "direction TEXT nn ='upload'", "status TEXT nn ='in_progress'",
                                "items_count INTEGER =0", "items_accepted INTEGER =0",
                                "items_already_processed INTEGER =0", "items_failed INTEGER =0",
                                "deployment_checked INTEGER =0", "deployment_updated INTEGER =0",
                                "started_at TEXT nn", "completed_at TEXT", "error_message TEXT",
                                "response_summary_json TEXT"}},
    {"cbt_result_packages", true, {"id INTEGER pk1", "package_uuid TEXT nn uq", "terminal_uuid TEXT nn",
                                   "filename TEXT nn", "file_path TEXT nn", "file_size INTEGER nn =0",
                                   "package_checksum TEXT nn", "attempts_count INTEGER nn =0",
                                   "students_count INTEGER nn =0", "exams_count INTEGER nn =0",
                                   "exported_at TEXT nn", "created_at TEXT nn"}},
    {"cbt_admin_pin", false, {"id INTEGER pk1 =1", "pin_hash TEXT nn", "pin_salt TEXT nn",
                              "iterations INTEGER nn =10000", "created_at TEXT nn", "updated_at TEXT nn"}},
    {"cbt_pin_attempts", false, {"id INTEGER pk1 =1", "failed_attempts INTEGER nn =0", "locked_until TEXT",
                                 "last_failed_at TEXT", "updated_at TEXT nn"}},
};

// Describes the stored table in the same form as kExpected.
std::vector<std::string> describe(Connection& conn, const std::string& table) {
    // Columns covered by a UNIQUE constraint. Only indexes with origin "u" count, so primary-key
    // indexes ("pk") and CREATE INDEX indexes ("c") never add " uq". Every column of a
    // multi-column constraint would be marked.
    std::map<std::string, bool> unique_cols;
    // Joins each unique index of the table with its indexed columns; "unique" is quoted because it
    // is an SQL keyword.
    auto idx = Statement::prepare(conn, "SELECT il.origin, ii.name FROM pragma_index_list(?1) il, "
                                        "pragma_index_info(il.name) ii WHERE il.\"unique\" = 1");
    idx->bind(1, table);
    while (*idx->step()) {
        if (idx->text_or_empty(0) == "u") unique_cols[idx->text_or_empty(1)] = true;
    }
    std::vector<std::string> out;
    auto st = Statement::prepare(conn, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
    st->bind(1, table);
    while (*st->step()) {
        // Suffixes are appended in the fixed order nn, pkN, uq, =default. For example,
        // terminal_uuid in cbt_terminal becomes "terminal_uuid TEXT nn uq", so kExpected must use
        // the same order.
        std::string d = st->text_or_empty(0) + " " + st->text_or_empty(1);
        if (st->int64(2)) d += " nn";
        // For exam_attempts, component_type is the fourth key column and renders as "pk4".
        if (st->int64(4)) d += " pk" + std::to_string(st->int64(4));
        if (unique_cols.contains(st->text_or_empty(0))) d += " uq";
        // dflt_value is the default's SQL text, so a string default keeps its quotes ("='mcq'")
        // while a number does not ("=0"); a NULL here means the column has no default.
        if (!st->is_null(3)) d += " =" + st->text_or_empty(3);
        out.push_back(d);
    }
    return out;
}

// Returns the CREATE TABLE text stored for the table, or an empty string when no table of that
// name exists.
std::string table_sql(Connection& conn, const std::string& table) {
    auto st = Statement::prepare(conn, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?");
    st->bind(1, table);
    return *st->step() ? st->text_or_empty(0) : std::string();
}

// Sorted by name, and it includes SQLite's internal tables such as sqlite_sequence, so the
// fresh-schema test can demand an exact list.
std::vector<std::string> table_names(Connection& conn) {
    std::vector<std::string> out;
    auto st = Statement::prepare(conn, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    while (*st->step()) out.push_back(st->text_or_empty(0));
    return out;
}

// Every row of every table as text, for before/after comparisons.
std::string dump(Connection& conn) {
    // Each table contributes a "# name" line, its CREATE text, then one line per row. A change to
    // either the schema or the data therefore shows up as a difference.
    std::ostringstream out;
    for (const auto& t : table_names(conn)) {
        out << "# " << t << "\n" << table_sql(conn, t) << "\n";
        // Ordering by rowid keeps row order stable between two dumps. A table without a rowid
        // fails to prepare here, so the query is retried without ORDER BY.
        auto st = Statement::prepare(conn, "SELECT * FROM \"" + t + "\" ORDER BY rowid");
        if (!st) st = Statement::prepare(conn, "SELECT * FROM \"" + t + "\"");
        while (*st->step()) {
            for (int i = 0; i < st->column_count(); ++i)
                out << (st->is_null(i) ? std::string("NULL") : st->text_or_empty(i)) << "|";
            out << "\n";
        }
    }
    return out.str();
}

// Opens the database in dir with open_db, records a failure together with its error text, and
// moves the connection out of the result.
Connection open_or_die(const std::filesystem::path& dir) {
    auto c = open_db(dir);
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
}

// Starts capturing both streams before init_db runs and collects both afterwards. Stdout is
// discarded, stderr is handed to err_out when one is given, and init_db's result is returned
// unchanged.
std::expected<void, std::string> quiet_init(const std::filesystem::path& dir, std::string* err_out = nullptr) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto r = init_db(dir);
    (void)::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    if (err_out) *err_out = err;
    return r;
}

// Physical column names of a table.
std::vector<std::string> column_names(Connection& conn, const std::string& table) {
    std::vector<std::string> out;
    auto st = Statement::prepare(conn, "SELECT name FROM pragma_table_info(?1)");
    st->bind(1, table);
    while (*st->step()) out.push_back(st->text_or_empty(0));
    return out;
}

// Column order of exam_attempts after a rebuild from an older table. It differs from the fresh
// layout in kExpected: is_exported comes last instead of after attempted_close.
const std::vector<std::string> kRebuiltAttemptOrder = {
    "student_id", "exam_id", "attempt_number", "component_type", "started_at", "completed_at", "answers",
    "is_synced", "tab_switch_count", "inactive_time", "attempted_navigation", "attempted_close", "cheat_status",
    "admin_notes", "attempt_uuid", "terminal_uuid", "deployment_uuid", "deployment_version", "is_exported"};

}  // namespace

// Checks the printed success line, the database file name, WAL mode, every table's columns and
// AUTOINCREMENT use, the exact table list, the attempt key and the exact set of explicit indexes.
TEST(InitDb, FreshDirectoryGetsTheWholeSchemaInWalMode) {
    TempDir dir;
    ::testing::internal::CaptureStdout();
    auto r = init_db(dir.path());
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(out, "DATABASE SUCCESS: SQLite database tables initialized successfully.\n");
    ASSERT_TRUE(std::filesystem::is_regular_file(dir.path() / "tavrin_cbt.db"));

    // The journal mode is read from a new connection, so "wal" shows that init_db set it in the
    // file itself and not just for its own connection.
    auto conn = open_or_die(dir.path());
    auto mode = Statement::prepare(conn, "PRAGMA journal_mode");
    ASSERT_TRUE(*mode->step());
    EXPECT_EQ(mode->text_or_empty(0), "wal");

    std::vector<std::string> expected_names;
    for (const auto& t : kExpected) {
        expected_names.push_back(t.name);
        EXPECT_EQ(describe(conn, t.name), t.columns) << "table " << t.name;
        const std::string sql = table_sql(conn, t.name);
        EXPECT_EQ(sql.find("AUTOINCREMENT") != std::string::npos, t.autoincrement) << "table " << t.name;
    }
    // SQLite creates sqlite_sequence for AUTOINCREMENT tables. Adding it here makes the comparison
    // demand exactly these tables and no others.
    expected_names.push_back("sqlite_sequence");
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(table_names(conn), expected_names);
    EXPECT_NE(table_sql(conn, "exam_attempts").find("PRIMARY KEY (student_id, exam_id, attempt_number, component_type)"),
              std::string::npos);
    // The freshly created exam_attempts table must not itself look like it needs a rebuild.
    EXPECT_FALSE(needs_attempts_rebuild(conn));

    // No trigger or view; beyond the automatic indexes of the keys only the look-up indexes of
    // the question lists of one exam and of the attempt and queue stores.
    EXPECT_EQ(*query_int64(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"), 0);
    // Automatic indexes for PRIMARY KEY and UNIQUE constraints have NULL sql, so only explicitly
    // created indexes are listed. They are ordered by index name, not by table.
    auto idx = Statement::prepare(conn, "SELECT tbl_name || '(' || name || ')' FROM sqlite_master "
                                        "WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    std::vector<std::string> indexes;
    while (*idx->step()) indexes.push_back(idx->text_or_empty(0));
    EXPECT_EQ(indexes, (std::vector<std::string>{"cbt_sync_queue(cbt_sync_queue_status)",
                                                 "cbt_sync_queue(cbt_sync_queue_status_uuid)",
                                                 "cbt_sync_queue(cbt_sync_queue_waiting)",
                                                 "exam_attempts(exam_attempts_open)",
                                                 "exam_attempts(exam_attempts_unsent)",
                                                 "exam_attempts(exam_attempts_uuid_flags)",
                                                 "essay_questions(idx_essay_questions_assessment)",
                                                 "mcq_questions(idx_mcq_questions_assessment)"}));
    // Column 3 of EXPLAIN QUERY PLAN is the detail text; it must name the index, which shows the
    // planner uses it for the per-exam question lookup.
    auto plan = Statement::prepare(conn, "EXPLAIN QUERY PLAN SELECT id FROM mcq_questions WHERE assessment_id = ?");
    ASSERT_TRUE(*plan->step());
    EXPECT_NE(plan->text_or_empty(3).find("idx_mcq_questions_assessment"), std::string::npos) << plan->text_or_empty(3);
}

// Seeds three queue items with the statuses processing, failed and completed. After a second
// init_db only the first must change, and the rest of the database must match byte for byte.
TEST(InitDb, SecondStartOnlyReturnsProcessingItemsToPending) {
    TempDir dir;
    ASSERT_TRUE(quiet_init(dir.path()));
    {
        auto conn = open_or_die(dir.path());
        // The school, student, attempt and terminal rows give the queue items plausible
        // neighbours. The dump comparison then covers those tables as well.
        ASSERT_TRUE(conn.exec(
            "INSERT INTO school (id, name, motto, username) VALUES (1, 'S', 'M', 'u');"
            "INSERT INTO students (id, first_name) VALUES (5, 'Ada');"
            "INSERT INTO exam_attempts (student_id, exam_id, started_at, attempt_uuid) VALUES (5, 9, 't', 'a1');"
            "INSERT INTO cbt_terminal (terminal_uuid, terminal_label, registered_at, updated_at) "
            "  VALUES ('T', 'L', 'r', 'u');"
            "INSERT INTO cbt_sync_queue (attempt_uuid, student_id, exam_id, terminal_uuid, payload_json, status, "
            "  created_at) VALUES ('a1', 5, 9, 'T', '{}', 'processing', 'c'), ('a2', 5, 9, 'T', '{}', 'failed', 'c'),"
            "  ('a3', 5, 9, 'T', '{}', 'completed', 'c');"));
    }
    std::string before;
    {
        // The before-dump uses its own connection, closed before the second init_db runs.
        auto conn = open_or_die(dir.path());
        before = dump(conn);
    }
    ASSERT_TRUE(quiet_init(dir.path()));
    auto conn = open_or_die(dir.path());
    auto st = Statement::prepare(conn, "SELECT attempt_uuid, status FROM cbt_sync_queue ORDER BY id");
    std::vector<std::string> statuses;
    while (*st->step()) statuses.push_back(st->text_or_empty(0) + "=" + st->text_or_empty(1));
    EXPECT_EQ(statuses, (std::vector<std::string>{"a1=pending", "a2=failed", "a3=completed"}));

    // Apart from that one status, nothing differs.
    std::string after = dump(conn);
    std::string expected_after = before;
    // The searched text runs from attempt_uuid to status, so it matches only the a1 row. The
    // ASSERT stops the test if the dump format no longer contains it.
    auto at = expected_after.find("a1|5|9|T|NULL|NULL|{}|processing|");
    ASSERT_NE(at, std::string::npos) << before;
    // The expected dump is the old dump with just that status rewritten. Any other change to rows,
    // columns or CREATE text fails the comparison.
    expected_after.replace(at, std::string("a1|5|9|T|NULL|NULL|{}|processing|").size(), "a1|5|9|T|NULL|NULL|{}|pending|");
    EXPECT_EQ(after, expected_after);
}

// Builds a database the way an older release left it, before init_db has ever run on it. It then
// checks that init_db rebuilds exam_attempts under the new key, keeps every row and appends
// missing columns to students and exams.
TEST(InitDb, OldAttemptTableIsRebuiltWithoutLosingRows) {
    TempDir dir;
    {
        auto conn = open_or_die(dir.path());
        // A database of an older release: attempts keyed by student and exam only, students
        // without contact columns, exams without the component columns.
        ASSERT_TRUE(conn.exec(
            "CREATE TABLE exam_attempts (student_id INTEGER, exam_id INTEGER, started_at TEXT, completed_at TEXT, "
            "  answers TEXT, is_synced INTEGER, tab_switch_count INTEGER DEFAULT 0, inactive_time INTEGER DEFAULT 0, "
            "  attempted_navigation INTEGER DEFAULT 0, attempted_close INTEGER DEFAULT 0, "
            "  PRIMARY KEY (student_id, exam_id));"
            "INSERT INTO exam_attempts VALUES (1, 10, 's1', 'c1', '{\"q\":1}', 1, 2, 3, 1, 0);"
            "INSERT INTO exam_attempts VALUES (2, 10, 's2', NULL, NULL, NULL, 0, 0, 0, 1);"
            "INSERT INTO exam_attempts VALUES (1, 11, 's3', 'c3', '[]', 0, 0, 0, 0, 0);"
            "CREATE TABLE students (id INTEGER PRIMARY KEY, first_name TEXT, middle_name TEXT, last_name TEXT, "
            "  roll_number TEXT, gender TEXT, class_id INTEGER, class_name TEXT, password TEXT, image TEXT);"
            "INSERT INTO students (id, first_name, image) VALUES (1, 'Ada', 'ada.png');"
            "CREATE TABLE exams (id INTEGER PRIMARY KEY, title TEXT, subject_id INTEGER, subject_name TEXT, "
            "  question_types TEXT, duration INTEGER, attempt_limit TEXT, show_result TEXT, status TEXT, "
            "  start_datetime TEXT, end_datetime TEXT, class_ids TEXT);"
            "INSERT INTO exams (id, title) VALUES (10, 'Maths');"));
    }
    std::string err;
    // A successful rebuild must print nothing to stderr.
    ASSERT_TRUE(quiet_init(dir.path(), &err));
    EXPECT_EQ(err, "");

    auto conn = open_or_die(dir.path());
    EXPECT_FALSE(needs_attempts_rebuild(conn));
    EXPECT_EQ(column_names(conn, "exam_attempts"), kRebuiltAttemptOrder);
    // The rebuild table must be gone once the rebuild succeeds.
    EXPECT_EQ(*query_int64(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'exam_attempts_v3'"), 0);

    // Rows come out ordered as (1,10), (1,11), (2,10). Copied values, NULLs included, are kept as
    // they were. The new columns take their defaults: attempt_number 1, component 'mcq',
    // cheat_status 'cleared', is_exported 0.
    auto st = Statement::prepare(conn,
        "SELECT student_id, exam_id, attempt_number, component_type, started_at, completed_at, answers, is_synced, "
        "tab_switch_count, inactive_time, attempted_navigation, attempted_close, cheat_status, is_exported "
        "FROM exam_attempts ORDER BY student_id, exam_id");
    std::vector<std::string> rows;
    while (*st->step()) {
        std::string r;
        for (int i = 0; i < st->column_count(); ++i) r += (st->is_null(i) ? "NULL" : st->text_or_empty(i)) + ",";
        rows.push_back(r);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "1,10,1,mcq,s1,c1,{\"q\":1},1,2,3,1,0,cleared,0,",
                        "1,11,1,mcq,s3,c3,[],0,0,0,0,0,cleared,0,",
                        "2,10,1,mcq,s2,NULL,NULL,NULL,0,0,0,1,cleared,0,",
                    }));

    // Older tables gain their columns at the end and work by name.
    auto cols = column_names(conn, "students");
    // The old students table lacked email and phone; they now follow image, its last original
    // column. The UPDATE shows the column is usable by name.
    EXPECT_EQ(std::vector<std::string>(cols.end() - 3, cols.end()),
              (std::vector<std::string>{"image", "email", "phone"}));
    ASSERT_TRUE(conn.exec("UPDATE students SET email = 'a@b' WHERE id = 1"));
    auto ex = column_names(conn, "exams");
    EXPECT_EQ(std::vector<std::string>(ex.end() - 5, ex.end()),
              (std::vector<std::string>{"is_tournament", "num_questions", "tournament_rules", "exam_body", "exam_year"}));

    // The new key is in force: a second component of the same exam is a row of its own.
    ASSERT_TRUE(conn.exec("INSERT INTO exam_attempts (student_id, exam_id, component_type) VALUES (1, 10, 'essay')"));
    EXPECT_FALSE(conn.exec("INSERT INTO exam_attempts (student_id, exam_id, component_type) VALUES (1, 10, 'essay')"));
}

// What an interrupted rebuild of an earlier start can leave behind, and what the next start
// must make of it: every attempt ends up in exam_attempts, no rebuild table remains.
TEST(InitDb, LeftoverRebuildTableIsAdopted) {
    // The rebuild table in the new layout with the four-column key, created in each case's setup
    // to imitate a start that was interrupted.
    const char* kV3 =
        "CREATE TABLE exam_attempts_v3 (student_id INTEGER, exam_id INTEGER, attempt_number INTEGER DEFAULT 1, "
        "component_type TEXT DEFAULT 'mcq', started_at TEXT, completed_at TEXT, answers TEXT, is_synced INTEGER, "
        "tab_switch_count INTEGER DEFAULT 0, inactive_time INTEGER DEFAULT 0, attempted_navigation INTEGER DEFAULT 0, "
        "attempted_close INTEGER DEFAULT 0, cheat_status TEXT DEFAULT 'cleared', admin_notes TEXT, "
        "attempt_uuid TEXT, terminal_uuid TEXT, deployment_uuid TEXT, deployment_version INTEGER, "
        "is_exported INTEGER DEFAULT 0, PRIMARY KEY (student_id, exam_id, attempt_number, component_type));";
    // One interrupted state: the SQL that produces it, and the attempts expected afterwards.
    struct Case {
        const char* name;
        std::string setup;  // run on a database that init_db has not seen yet
        std::vector<std::string> expected;  // student_id:exam_id:started_at
    };
    // Case 2 expects exactly the old table's rows, so the partial copy neither duplicates nor
    // replaces (1,1). Case 3 expects the current table's 'new' row to win over the rebuild table's
    // 'lost' row for the same key, while (4,2) is carried over.
    const std::vector<Case> cases = {
        {"stopped between drop and rename: attempts only in the rebuild table",
         std::string(kV3) + "INSERT INTO exam_attempts_v3 (student_id, exam_id, started_at) VALUES (1, 1, 'v3a'), (2, 1, 'v3b');",
         {"1:1:v3a", "2:1:v3b"}},
        {"stopped after the copy: old table untouched beside a partial copy",
         std::string(kV3) +
             "CREATE TABLE exam_attempts (student_id INTEGER, exam_id INTEGER, started_at TEXT, "
             "  completed_at TEXT, answers TEXT, is_synced INTEGER, tab_switch_count INTEGER DEFAULT 0, "
             "  inactive_time INTEGER DEFAULT 0, attempted_navigation INTEGER DEFAULT 0, "
             "  attempted_close INTEGER DEFAULT 0, PRIMARY KEY (student_id, exam_id));"
             "INSERT INTO exam_attempts (student_id, exam_id, started_at) VALUES (1, 1, 'old1'), (3, 1, 'old3');"
             "INSERT INTO exam_attempts_v3 (student_id, exam_id, started_at) VALUES (1, 1, 'old1');",
         {"1:1:old1", "3:1:old3"}},
        {"a later start created an empty current table beside the rebuild table",
         std::string(kV3) +
             "CREATE TABLE exam_attempts (student_id INTEGER, exam_id INTEGER, attempt_number INTEGER DEFAULT 1, "
             "  component_type TEXT DEFAULT 'mcq', started_at TEXT, completed_at TEXT, answers TEXT, "
             "  is_synced INTEGER, tab_switch_count INTEGER DEFAULT 0, inactive_time INTEGER DEFAULT 0, "
             "  attempted_navigation INTEGER DEFAULT 0, attempted_close INTEGER DEFAULT 0, "
             "  is_exported INTEGER DEFAULT 0, PRIMARY KEY (student_id, exam_id, attempt_number, component_type));"
             "INSERT INTO exam_attempts (student_id, exam_id, started_at) VALUES (1, 1, 'new');"
             "INSERT INTO exam_attempts_v3 (student_id, exam_id, started_at) VALUES (1, 1, 'lost'), (4, 2, 'v3');",
         {"1:1:new", "4:2:v3"}},
    };
    // Each case gets its own directory, and its setup connection closes before init_db opens the
    // file.
    for (const auto& c : cases) {
        TempDir dir;
        {
            auto conn = open_or_die(dir.path());
            ASSERT_TRUE(conn.exec(c.setup.c_str())) << c.name;
        }
        std::string err;
        ASSERT_TRUE(quiet_init(dir.path(), &err)) << c.name;
        EXPECT_EQ(err, "") << c.name;
        auto conn = open_or_die(dir.path());
        // Afterwards, whichever table was adopted must already have the new layout.
        EXPECT_FALSE(needs_attempts_rebuild(conn)) << c.name;
        EXPECT_EQ(*query_int64(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'exam_attempts_v3'"), 0)
            << c.name;
        auto st = Statement::prepare(conn, "SELECT student_id, exam_id, started_at FROM exam_attempts "
                                           "ORDER BY student_id, exam_id");
        std::vector<std::string> rows;
        while (*st->step())
            rows.push_back(st->text_or_empty(0) + ":" + st->text_or_empty(1) + ":" + st->text_or_empty(2));
        EXPECT_EQ(rows, c.expected) << c.name;
    }
}

// Builds an old-layout exam_attempts with two rows plus a view that depends on it. The rebuild
// therefore cannot finish and must leave the old table as it was.
TEST(InitDb, FailedRebuildLeavesTheOldTableAndIsReported) {
    TempDir dir;
    {
        auto conn = open_or_die(dir.path());
        // The view breaks once exam_attempts is dropped, so the final rename of the rebuild fails.
        ASSERT_TRUE(conn.exec(
            "CREATE TABLE exam_attempts (student_id INTEGER, exam_id INTEGER, started_at TEXT, "
            "  completed_at TEXT, answers TEXT, is_synced INTEGER, tab_switch_count INTEGER DEFAULT 0, "
            "  inactive_time INTEGER DEFAULT 0, attempted_navigation INTEGER DEFAULT 0, "
            "  attempted_close INTEGER DEFAULT 0, PRIMARY KEY (student_id, exam_id));"
            "INSERT INTO exam_attempts (student_id, exam_id, started_at) VALUES (1, 1, 'a'), (2, 1, 'b');"
            "CREATE VIEW attempts_view AS SELECT student_id FROM exam_attempts;"));
    }
    std::string err;
    // The start itself still succeeds; the rebuild failure is reported only on stderr, with the
    // prefix and SQLite's message naming the view.
    ASSERT_TRUE(quiet_init(dir.path(), &err));
    EXPECT_TRUE(err.starts_with("DATABASE ERROR: rebuilding exam_attempts table: ")) << err;
    EXPECT_NE(err.find("attempts_view"), std::string::npos) << err;
    auto conn = open_or_die(dir.path());
    // The old table keeps its layout and both rows, and the rebuild table is removed, so a later
    // start can try again.
    EXPECT_TRUE(needs_attempts_rebuild(conn));
    EXPECT_EQ(*query_int64(conn, "SELECT COUNT(*) FROM exam_attempts"), 2);
    EXPECT_EQ(*query_int64(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'exam_attempts_v3'"), 0);
}

// Each case breaks the directory differently. init_db must then return an error starting with the
// given prefix. printed tells whether the same text must also appear on stderr.
TEST(InitDb, StartFailuresEndTheStartWithTheirText) {
    struct Case {
        const char* name;
        void (*prepare)(const std::filesystem::path&);
        std::string expected_prefix;
        bool printed;
    };
    const Case cases[] = {
        {"a directory in place of the database file",
         [](const std::filesystem::path& d) { std::filesystem::create_directory(d / "tavrin_cbt.db"); },
         "DATABASE ERROR: Failed to open SQLite DB: ", true},
        {"a missing application-data directory",
         [](const std::filesystem::path& d) { std::filesystem::remove(d); },
         "DATABASE ERROR: Failed to open SQLite DB: ", true},
        {"a file that is not a database",
         [](const std::filesystem::path& d) {
             // The temporary stream is closed at the end of the statement, so the bytes are on
             // disk before init_db runs.
             std::ofstream(d / "tavrin_cbt.db") << std::string(4096, 'x');
         },
         "DATABASE ERROR: creating school table: file is not a database", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        c.prepare(dir.path());
        std::string err;
        auto r = quiet_init(dir.path(), &err);
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << c.name << ": " << r.error();
        // Where printed is set, stderr must hold exactly the error text plus a newline; otherwise
        // it must be empty.
        EXPECT_EQ(err, c.printed ? r.error() + "\n" : std::string()) << c.name;
    }
}
