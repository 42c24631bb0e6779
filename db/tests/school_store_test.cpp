/*
 * Tests the school data store: saving a sync set with save_sync_payload, reading it back with
 * get_school_data, and listing one exam's questions with get_mcq_questions and
 * get_essay_questions. Each test gets its own directory, and the fixture runs init_db there before
 * the test body. The fixture captures what each save or load prints to stdout so tests can check
 * the exact success line. Tests plant rows with raw SQL, add triggers that refuse inserts, or
 * replace tables with views, to check how the store writes, drops, rejects or rolls back. The dump
 * helper snapshots every table so a failed save can be compared with the state before it.
 */
#include "db/school_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "db/init.h"
#include "db/tests/temp_dir.h"

using namespace tavrin::db;
using namespace tavrin::records;
namespace json = tavrin::json;
using tavrin::db::testing::TempDir;

namespace {

// Records a non-fatal failure that names the text when it does not parse, and returns a JSON null
// so the test keeps running.
json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// A small set in which every field holds a value.
SyncPayload full_set() {
    SyncPayload p;
    p.school = School{7, "Hill School", "Learn", "hill", "logo.png", 3, json::Value("second"), "1 Road", "0101",
                      "0202", "info@hill.example"};
    p.sessions = {{3, "2025/2026"}, {4, "2026/2027"}};
    p.classes = {{10, "JSS 1"}, {11, "JSS 2"}};
    p.subjects = {{20, "Maths"}};
    p.class_subjects = {{30, 10, 20, true}, {31, 11, 20, false}};
    // Scheme 41 leaves every optional field empty; the binding test expects its marks_percentage
    // column to read NULL.
    p.c_a_schemes = {{40, "CA1", "First test", 20.5}, {41, std::nullopt, std::nullopt, std::nullopt}};
    p.c_a_scheme_classes = {{50, 40, 10}};
    Exam e;
    e.id = 60;
    e.title = "Maths Mid-term";
    e.subject_id = 20;
    e.subject_name = "Maths";
    e.question_types = "mixed";
    e.duration = 45;
    // The first exam's attempt limit is a JSON string and the second's is an integer, so the
    // columns are checked for both kinds: the string is stored with its quotes.
    e.attempt_limit = json::Value("unlimited");
    e.show_result = json::Value(true);
    e.status = "active";
    e.start_datetime = "2026-03-01T08:00:00Z";
    e.end_datetime = "2026-03-01T12:00:00Z";
    e.class_ids = {10, 11};
    e.mcq_duration = 30;
    e.mcq_num_questions = 2;
    e.essay_duration = 15;
    e.essay_num_questions = 1;
    e.is_tournament = true;
    e.num_questions = 3;
    // The keys are given out of order; the stored text comes back with "bonus" before "rounds".
    e.tournament_rules = parse(R"({"rounds":2,"bonus":[1,2]})");
    e.exam_body = "WAEC";
    e.exam_year = "2026";
    // The second exam leaves most fields at their defaults, so its tournament rules stay absent
    // and are stored as NULL.
    Exam e2;
    e2.id = 61;
    e2.title = "Empty";
    e2.attempt_limit = json::Value(std::int64_t{3});
    e2.show_result = json::Value();
    e2.is_tournament = false;
    p.exams = {e, e2};
    // Question 70's option keys are out of order and are stored sorted; question 72 belongs to
    // exam 61 and has JSON null options, stored as the text null.
    p.mcq_questions = {
        {70, 60, "<p>2 + 2?</p>", parse(R"({"b":"5","a":"4"})"), "a", 2.0, "Because."},
        {71, 60, "Pick one", parse(R"(["x","y"])"), "x", 1.5, std::nullopt},
        {72, 61, "Other exam", parse("null"), "", 0.0, std::nullopt},
    };
    // Question 81 is a sub-question of 80 with an integer is_compulsory, so the same column holds
    // "true" for one row and "1" for the other.
    p.essay_questions = {
        {80, 60, std::nullopt, "Algebra", "<p>Explain</p>", "<b>Key points</b>", 10.0, "analysis", json::Value(true)},
        {81, 60, 80, std::nullopt, "Part (a)", std::nullopt, 4.0, std::nullopt, json::Value(std::int64_t{1})},
    };
    p.students = {
        {90, "Ada", "B", "Lovelace", "R-1", "ada@example", "0700", "female", 10, "JSS 1", "$2b$10$hash", "90.jpg"},
        {91, "Alan", std::nullopt, "Turing", "R-2", std::nullopt, std::nullopt, "male", 11, "JSS 2", "1234",
         std::nullopt},
    };
    p.staff = {{100, "Grace", std::nullopt, "Hopper", "grace@example", "0800", "admin", "$2b$10$x", std::nullopt}};
    // The timestamp is not kept in the tables: the round-trip test expects it to read back empty.
    p.exported_at = "2026-02-01T00:00:00Z";
    return p;
}

// Each test opens and closes its own connections through the helpers, so no connection is shared
// between a helper and the store under test.
class SchoolStore : public ::testing::Test {
protected:
    // Hides whatever init_db prints, so the first save or load starts with clean captured output.
    void SetUp() override {
        ::testing::internal::CaptureStdout();
        auto r = init_db(dir.path());
        (void)::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(r) << r.error();
    }
    // An empty last_stdout after a failed save shows that no success line was printed.
    std::expected<void, std::string> save(SyncPayload p) {
        ::testing::internal::CaptureStdout();
        auto r = save_sync_payload(dir.path(), std::move(p));
        last_stdout = ::testing::internal::GetCapturedStdout();
        return r;
    }
    std::expected<std::optional<SyncPayload>, std::string> load() {
        ::testing::internal::CaptureStdout();
        auto r = get_school_data(dir.path());
        last_stdout = ::testing::internal::GetCapturedStdout();
        return r;
    }
    // Expects both that the read worked and that a school was found. On any failure it returns an
    // empty set, so later expectations fail instead of dereferencing nothing.
    SyncPayload load_ok() {
        auto r = load();
        EXPECT_TRUE(r) << r.error();
        EXPECT_TRUE(r && *r);
        return r && *r ? **r : SyncPayload{};
    }
    // Each call opens a fresh connection. Tests pass several semicolon-separated statements in one
    // text.
    void sql(const std::string& text) {
        auto conn = open_db(dir.path());
        ASSERT_TRUE(conn);
        auto r = conn->exec(text.c_str());
        ASSERT_TRUE(r) << r.error() << " in " << text;
    }
    // Gives the first column of the first row as text, "NULL" for an SQL NULL, and "<no row>" when
    // the query has no row or does not prepare.
    std::string value(const std::string& query) {
        auto conn = open_db(dir.path());
        auto st = Statement::prepare(*conn, query);
        EXPECT_TRUE(st) << st.error();
        if (!st || !*st->step()) return "<no row>";
        return st->is_null(0) ? "NULL" : st->text_or_empty(0);
    }
    // Every row of the school data tables, for "nothing changed" checks.
    std::string dump() {
        std::ostringstream out;
        auto conn = open_db(dir.path());
        for (const char* t : {"school", "sessions", "classes", "subjects", "class_subjects", "c_a_schemes",
                              "c_a_scheme_classes", "exams", "mcq_questions", "essay_questions", "students",
                              "staff"}) {
            out << "# " << t << "\n";
            // Ordering by id makes the dump independent of how rows are stored. Each value ends
            // with a bar, so an empty text and a missing column stay apart.
            auto st = Statement::prepare(*conn, std::string("SELECT * FROM ") + t + " ORDER BY id");
            while (*st->step()) {
                for (int i = 0; i < st->column_count(); ++i)
                    out << (st->is_null(i) ? std::string("NULL") : st->text_or_empty(i)) << "|";
                out << "\n";
            }
        }
        return out.str();
    }

    // Destroyed after the test body, so the directory and its database file are removed with the
    // fixture.
    TempDir dir;
    std::string last_stdout;
};

// With nothing saved yet, a load succeeds with no set and prints nothing.
TEST_F(SchoolStore, NothingStoredReadsAsNothing) {
    auto r = load();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r);
    EXPECT_EQ(last_stdout, "");
    // Other tables holding rows do not make a school.
    sql("INSERT INTO classes (id, name) VALUES (1, 'A')");
    r = load();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
}

// Saves and loads print one line each; the save line counts students and exams in the set.
TEST_F(SchoolStore, StoredSetReadsBackWhole) {
    ASSERT_TRUE(save(full_set()));
    EXPECT_EQ(last_stdout, "DATABASE SUCCESS: SQLite Sync payload saved. Total Students: 2, Exams: 2\n");
    SyncPayload got = load_ok();
    EXPECT_EQ(last_stdout, "DATABASE SUCCESS: SQLite Sync payload successfully loaded.\n");

    // The expected set equals the saved one except for exported_at, which does not survive
    // storage.
    SyncPayload want = full_set();
    want.exported_at = "";
    // What the columns cannot keep as received: an exam without tournament flag reads as false.
    EXPECT_EQ(got.school, want.school);
    EXPECT_EQ(got.sessions, want.sessions);
    EXPECT_EQ(got.classes, want.classes);
    EXPECT_EQ(got.subjects, want.subjects);
    EXPECT_EQ(got.class_subjects, want.class_subjects);
    EXPECT_EQ(got.c_a_schemes, want.c_a_schemes);
    EXPECT_EQ(got.c_a_scheme_classes, want.c_a_scheme_classes);
    // Checking table by table before the whole set narrows a failure to one list.
    ASSERT_EQ(got.exams.size(), 2u);
    EXPECT_EQ(got.exams[0], want.exams[0]);
    EXPECT_EQ(got.exams[1], want.exams[1]);
    EXPECT_EQ(got.mcq_questions, want.mcq_questions);
    EXPECT_EQ(got.essay_questions, want.essay_questions);
    EXPECT_EQ(got.students, want.students);
    EXPECT_EQ(got.staff, want.staff);
    EXPECT_EQ(got.exported_at, "");
    EXPECT_EQ(got, want);
}

// Removing the motto, the second exam's class ids and its tournament flag shows what those
// absences become in the columns.
TEST_F(SchoolStore, ColumnsHoldTheBindingRules) {
    SyncPayload p = full_set();
    p.school.motto.reset();
    p.exams[1].class_ids = {};
    p.exams[1].is_tournament.reset();
    ASSERT_TRUE(save(p));
    struct Case {
        const char* query;
        const char* stored;
    };
    // JSON-valued fields hold their serialised text, so the string attempt limit keeps its quotes:
    // nine letters plus two quotes gives length 11. Booleans of plain columns are stored as 1 or
    // 0, and marks as real numbers.
    const Case cases[] = {
        {"SELECT motto FROM school", ""},
        {"SELECT typeof(motto) FROM school", "text"},
        {"SELECT attempt_limit FROM exams WHERE id = 60", "\"unlimited\""},
        {"SELECT length(attempt_limit) FROM exams WHERE id = 60", "11"},
        {"SELECT attempt_limit FROM exams WHERE id = 61", "3"},
        {"SELECT show_result FROM exams WHERE id = 60", "true"},
        {"SELECT show_result FROM exams WHERE id = 61", "null"},
        {"SELECT class_ids FROM exams WHERE id = 60", "[10,11]"},
        {"SELECT class_ids FROM exams WHERE id = 61", "[]"},
        {"SELECT is_tournament FROM exams WHERE id = 60", "1"},
        {"SELECT is_tournament FROM exams WHERE id = 61", "0"},
        {"SELECT tournament_rules FROM exams WHERE id = 60", R"({"bonus":[1,2],"rounds":2})"},
        {"SELECT tournament_rules FROM exams WHERE id = 61", "NULL"},
        {"SELECT options FROM mcq_questions WHERE id = 70", R"({"a":"4","b":"5"})"},
        {"SELECT options FROM mcq_questions WHERE id = 72", "null"},
        {"SELECT typeof(marks) FROM mcq_questions WHERE id = 70", "real"},
        {"SELECT is_compulsory FROM essay_questions WHERE id = 80", "true"},
        {"SELECT is_compulsory FROM essay_questions WHERE id = 81", "1"},
        {"SELECT optional FROM class_subjects WHERE id = 30", "1"},
        {"SELECT optional FROM class_subjects WHERE id = 31", "0"},
        {"SELECT marks_percentage FROM c_a_schemes WHERE id = 41", "NULL"},
        {"SELECT middle_name FROM students WHERE id = 91", "NULL"},
    };
    for (const auto& c : cases) EXPECT_EQ(value(c.query), c.stored) << c.query;
}

// The term column has text affinity: whatever the set carried comes back as a JSON string.
TEST_F(SchoolStore, TermIsStoredAsPlainText) {
    struct Case {
        std::optional<json::Value> term;
        const char* stored;
        std::optional<json::Value> read_back;
    };
    // Numbers and booleans are stored as their JSON text, and a string is stored without its
    // quotes. Arrays, objects and an absent term are stored as NULL and read back as absent.
    // Anything stored reads back as a JSON string.
    const Case cases[] = {
        {json::Value(true), "true", json::Value("true")},
        {json::Value(std::int64_t{2}), "2", json::Value("2")},
        {json::Value(-3), "-3", json::Value("-3")},
        {json::Value(2.5), "2.5", json::Value("2.5")},
        {json::Value("first"), "first", json::Value("first")},
        {json::Value("\"quoted\""), "\"quoted\"", json::Value("\"quoted\"")},
        {parse("[1]"), "NULL", std::nullopt},
        {parse(R"({"a":1})"), "NULL", std::nullopt},
        {std::nullopt, "NULL", std::nullopt},
    };
    // Every case saves school id 1 again, so each save replaces the row checked by the previous
    // case.
    for (const auto& c : cases) {
        SyncPayload p;
        p.school.id = 1;
        p.school.name = "S";
        p.school.term = c.term;
        ASSERT_TRUE(save(p));
        EXPECT_EQ(value("SELECT term FROM school"), c.stored) << c.stored;
        EXPECT_EQ(load_ok().school.term, c.read_back) << c.stored;
    }
    // A value that is neither integer nor text is no term.
    sql("UPDATE school SET term = X'32'");
    EXPECT_EQ(load_ok().school.term, std::nullopt);
}

// The second set holds only the school, three classes and one student. The rows it leaves out
// (class 11, student 91, the exams and the questions) must stay as they were.
TEST_F(SchoolStore, LaterSetsReplaceByIdAndKeepOtherRows) {
    ASSERT_TRUE(save(full_set()));
    SyncPayload p;
    p.school = full_set().school;
    p.school.name = "Hill School (renamed)";
    p.classes = {{10, "first"}, {12, "JSS 3"}, {10, "second"}};  // a repeated id: the later one wins
    p.students = {{90, "Ada", std::nullopt, "King", "R-1", std::nullopt, std::nullopt, "female", 10, "JSS 1", "pw",
                   std::nullopt}};
    ASSERT_TRUE(save(p));
    // The printed totals count the set just saved, not the rows in the tables: 1 student and 0
    // exams here.
    EXPECT_EQ(last_stdout, "DATABASE SUCCESS: SQLite Sync payload saved. Total Students: 1, Exams: 0\n");
    SyncPayload got = load_ok();
    EXPECT_EQ(got.school.name, "Hill School (renamed)");
    // Lists read back in ascending id order, and class 10 carries the name from the later
    // duplicate.
    EXPECT_EQ(got.classes, (std::vector<Class>{{10, "second"}, {11, "JSS 2"}, {12, "JSS 3"}}));
    ASSERT_EQ(got.students.size(), 2u);
    EXPECT_EQ(got.students[0].last_name, "King");
    EXPECT_EQ(got.students[0].middle_name, std::nullopt);
    EXPECT_EQ(got.students[1].first_name, "Alan");
    EXPECT_EQ(got.exams.size(), 2u);
    EXPECT_EQ(got.mcq_questions.size(), 3u);

    // Another school id adds a row; the first one read stays the school.
    SyncPayload other;
    other.school.id = 8;
    other.school.name = "Other";
    // A different school id adds a second school row instead of replacing the first.
    ASSERT_TRUE(save(other));
    EXPECT_EQ(value("SELECT COUNT(*) FROM school"), "2");
    EXPECT_EQ(load_ok().school.id, 7);
}

// A set with nothing but the school writes only the school row and leaves every list empty.
TEST_F(SchoolStore, OnlySchoolWritesTheSchoolRow) {
    SyncPayload p;
    p.school.id = 1;
    p.school.name = "S";
    p.school.username = "s";
    ASSERT_TRUE(save(p));
    EXPECT_EQ(last_stdout, "DATABASE SUCCESS: SQLite Sync payload saved. Total Students: 0, Exams: 0\n");
    SyncPayload got = load_ok();
    p.school.motto = "";  // an absent motto is stored as an empty text
    EXPECT_EQ(got.school, p.school);
    EXPECT_TRUE(got.exams.empty() && got.students.empty() && got.staff.empty());
}

TEST_F(SchoolStore, FailureInTheLastTableLeavesEveryTableAsItWas) {
    ASSERT_TRUE(save(full_set()));
    // The staff insert is the last statement of a set; this trigger makes it fail.
    sql("CREATE TRIGGER refuse_staff BEFORE INSERT ON staff WHEN NEW.id = 999 "
        "BEGIN SELECT RAISE(ABORT, 'staff refused'); END");
    // The snapshot is taken after the trigger is created, so the only difference a partial save
    // could leave is data.
    const std::string before = dump();

    SyncPayload p = full_set();
    p.school.name = "Changed";
    p.classes.push_back({12, "New class"});
    p.mcq_questions[0].question = "Changed";
    p.students[0].first_name = "Changed";
    // Staff 999 comes after every other change in this set. An unchanged dump after the failure
    // shows that the school, class, question and student changes were all undone.
    p.staff.push_back({999, "X", std::nullopt, "Y", "e", "p", "teacher", "pw", std::nullopt});
    auto r = save(p);
    ASSERT_FALSE(r);
    // The error is the table's own prefix followed by the engine's message from RAISE.
    EXPECT_EQ(r.error(), "Insert staff error: staff refused");
    EXPECT_EQ(last_stdout, "");
    EXPECT_EQ(dump(), before);

    // The database is not left inside a transaction: the next set is stored normally.
    p.staff.pop_back();
    ASSERT_TRUE(save(p));
    EXPECT_EQ(load_ok().school.name, "Changed");
}

TEST_F(SchoolStore, InsertErrorsNameTheirTable) {
    struct Case {
        const char* trigger_table;
        void (*add)(SyncPayload&);
        const char* error;
    };
    // Each case refuses inserts on one table and adds one row to that table's list, so the insert
    // fails. Each table has its own error wording: some names are singular, and some are
    // capitalised.
    const Case cases[] = {
        {"school", [](SyncPayload&) {}, "Insert school error: refused"},
        {"sessions", [](SyncPayload& p) { p.sessions.push_back({1, "s"}); }, "Insert session error: refused"},
        {"class_subjects", [](SyncPayload& p) { p.class_subjects.push_back({1, 1, 1, true}); },
         "Insert class_subject error: refused"},
        {"c_a_schemes", [](SyncPayload& p) { p.c_a_schemes.push_back({1, {}, {}, {}}); },
         "Insert c_a_schemes error: refused"},
        {"c_a_scheme_classes", [](SyncPayload& p) { p.c_a_scheme_classes.push_back({1, 1, 1}); },
         "Insert c_a_scheme_class error: refused"},
        {"exams", [](SyncPayload& p) { p.exams.push_back(Exam{}); }, "Insert exam error: refused"},
        {"mcq_questions", [](SyncPayload& p) { p.mcq_questions.push_back(MCQQuestion{}); },
         "Insert MCQ question error: refused"},
        {"essay_questions", [](SyncPayload& p) { p.essay_questions.push_back(EssayQuestion{}); },
         "Insert Essay question error: refused"},
        {"students", [](SyncPayload& p) { p.students.push_back(LocalStudent{}); }, "Insert student error: refused"},
    };
    for (const auto& c : cases) {
        sql(std::string("CREATE TRIGGER t_refuse BEFORE INSERT ON ") + c.trigger_table +
            " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        SyncPayload p;
        p.school.id = 1;
        c.add(p);
        auto r = save(p);
        ASSERT_FALSE(r) << c.trigger_table;
        EXPECT_EQ(r.error(), c.error);
        // The school row is written before the failing table in the later cases, so a count of 0
        // shows the whole save was rolled back.
        EXPECT_EQ(value("SELECT COUNT(*) FROM school"), "0") << c.trigger_table;
        // The trigger name is reused by the next case, so it must be dropped first.
        sql("DROP TRIGGER t_refuse");
    }
}

// Both question kinds turn a NaN mark into 0 when stored, and it reads back as 0.0.
TEST_F(SchoolStore, NotANumberMarkIsStoredAsZero) {
    SyncPayload p = full_set();
    p.mcq_questions[0].marks = std::numeric_limits<double>::quiet_NaN();
    p.essay_questions[0].marks = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(save(p));
    SyncPayload got = load_ok();
    ASSERT_EQ(got.mcq_questions.size(), 3u);
    EXPECT_EQ(got.mcq_questions[0].marks, 0.0);
    ASSERT_EQ(got.essay_questions.size(), 2u);
    EXPECT_EQ(got.essay_questions[0].marks, 0.0);
}

TEST_F(SchoolStore, UnreadableRowsAreLeftOutOfTheirList) {
    ASSERT_TRUE(save(full_set()));
    // Each statement adds one row that the reader must drop (or keep, as noted).
    sql("INSERT INTO sessions (id, name) VALUES (5, 'kept');"
        "INSERT INTO class_subjects (id, class_id, subject_id, optional) VALUES (32, 1, 1, NULL), (33, 1, 1, 2);"
        "INSERT INTO exams (id, title, subject_id, subject_name, question_types, duration, attempt_limit, show_result,"
        "  status, class_ids) VALUES"
        "  (62, NULL, 1, 's', 'mcq', 1, '1', '1', 'a', '[]'),"
        "  (63, 't', 1, 's', 'mcq', 1, NULL, '1', 'a', '[]'),"
        "  (64, 't', 1, 's', 'mcq', 1, '1', '1', 'a', NULL),"
        "  (65, 't', 1, NULL, 'mcq', 1, '1', '1', 'a', '[]');"
        "INSERT INTO exams (id, title, subject_id, subject_name, question_types, duration, attempt_limit, show_result,"
        "  status, class_ids, is_tournament) VALUES (66, 't', 1, 's', 'mcq', 1, '1', '1', 'a', '[]', 4294967296);"
        "INSERT INTO mcq_questions (id, assessment_id, question, options, correct_answer, marks) VALUES"
        "  (73, 60, 'no marks', '[]', 'a', NULL), (74, 60, 'text marks', '[]', 'a', 'two'),"
        "  (75, 60, NULL, '[]', 'a', 1);"
        "INSERT INTO students (id, first_name, last_name, roll_number, gender, class_id, class_name, password) VALUES"
        "  (92, 'a', 'b', NULL, 'f', 1, 'c', 'p'), (93, 'a', 'b', 'r', NULL, 1, 'c', 'p');"
        "INSERT INTO staff (id, first_name, last_name, email, phone, role, password) VALUES"
        "  (101, 'a', 'b', NULL, 'p', 'r', 'pw'), (102, 'a', 'b', 'e', NULL, 'r', 'pw');");
    sql("UPDATE sessions SET name = X'00' WHERE id = 4");  // NOT NULL keeps NULL out; a blob is no text either
    SyncPayload got = load_ok();
    // Session 4 is dropped because its name is now a blob, while session 5 is kept.
    EXPECT_EQ(got.sessions, (std::vector<Session>{{3, "2025/2026"}, {5, "kept"}}));
    EXPECT_EQ(got.class_subjects.size(), 3u);  // NULL dropped; 2 kept as "not optional"
    EXPECT_FALSE(got.class_subjects[2].optional);
    std::vector<std::int64_t> exam_ids;
    for (const auto& e : got.exams) exam_ids.push_back(e.id);
    // None of the rows planted in the exams table are read back.
    EXPECT_EQ(exam_ids, (std::vector<std::int64_t>{60, 61}));
    EXPECT_EQ(got.mcq_questions.size(), 3u);
    EXPECT_EQ(got.students.size(), 2u);
    EXPECT_EQ(got.staff.size(), 1u);
}

// Exam rows are written with raw column text to show how each JSON column is read back.
TEST_F(SchoolStore, JsonColumnsReadByTheirRules) {
    // A school row must exist, or the load returns no set at all.
    sql("INSERT INTO school (id, name, motto, username) VALUES (1, 'S', 'M', 'u')");
    struct ExamCase {
        const char* attempt_limit;
        const char* class_ids;
        const char* tournament_rules;  // nullptr: NULL
        const char* is_tournament;     // SQL literal
        json::Value want_limit;
        std::vector<std::int64_t> want_ids;
        std::optional<json::Value> want_rules;
        std::optional<bool> want_tournament;
    };
    // Valid JSON in attempt_limit is parsed, surrounding spaces included; other text is kept as a
    // plain string, even an empty one. Class ids must be a JSON array of integers that fit 64
    // bits, or they read as empty. Invalid tournament rules read as absent. is_tournament 1 is
    // true, NULL is absent, and 0, 2 and -1 are false.
    const ExamCase cases[] = {
        {"3", "[3,4]", "{\"a\":1}", "1", json::Value(std::int64_t{3}), {3, 4}, parse(R"({"a":1})"), true},
        {"unlimited", "", "not json", "0", json::Value("unlimited"), {}, std::nullopt, false},
        {"\"unlimited\"", "3,4", nullptr, "2", json::Value("unlimited"), {}, std::nullopt, false},
        {"null", "[1.5]", "[1]", "NULL", json::Value(), {}, parse("[1]"), std::nullopt},
        {" [1] ", "[\"1\"]", nullptr, "-1", parse("[1]"), {}, std::nullopt, false},
        {"{}", "null", nullptr, "NULL", parse("{}"), {}, std::nullopt, std::nullopt},
        {"1 2", " [ -9223372036854775808 , 9223372036854775807 ] ", nullptr, "NULL", json::Value("1 2"),
         {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}, std::nullopt,
         std::nullopt},
        {"", "[9223372036854775808]", nullptr, "NULL", json::Value(""), {}, std::nullopt, std::nullopt},
    };
    // Ids run from 1 in case order, and exams read back in ascending id order, so exams[i] matches
    // cases[i].
    int id = 0;
    for (const auto& c : cases) {
        ++id;
        auto conn = open_db(dir.path());
        auto st = Statement::prepare(*conn,
            "INSERT INTO exams (id, title, subject_id, subject_name, question_types, duration, attempt_limit, "
            "show_result, status, class_ids, tournament_rules, is_tournament) "
            "VALUES (?, 't', 1, 's', 'mcq', 1, ?, 'true', 'a', ?, ?, " + std::string(c.is_tournament) + ")");
        st->bind_all(id, c.attempt_limit, c.class_ids, c.tournament_rules);
        ASSERT_TRUE(st->run());
    }
    SyncPayload got = load_ok();
    ASSERT_EQ(got.exams.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& e = got.exams[i];
        EXPECT_EQ(e.attempt_limit, c.want_limit) << "case " << i;
        EXPECT_EQ(e.class_ids, c.want_ids) << "case " << i;
        EXPECT_EQ(e.tournament_rules, c.want_rules) << "case " << i;
        EXPECT_EQ(e.is_tournament, c.want_tournament) << "case " << i;
        EXPECT_EQ(e.show_result, json::Value(true));
    }
}

// Reads essay is_compulsory values and MCQ options written as raw SQL.
TEST_F(SchoolStore, QuestionValuesReadByTheirRules) {
    sql("INSERT INTO school (id, name, motto, username) VALUES (1, 'S', 'M', 'u')");
    struct Case {
        const char* sql_value;  // is_compulsory as an SQL literal
        json::Value want;
    };
    // The column has text affinity, so numbers arrive as their text and are read as JSON.
    const Case compulsory[] = {
        {"'true'", json::Value(true)},   {"'false'", json::Value(false)},
        {"1", json::Value(std::int64_t{1})}, {"0", json::Value(std::int64_t{0})},
        {"'\"1\"'", json::Value("1")},   {"'TRUE'", json::Value(false)},
        {"'yes'", json::Value(false)},   {"''", json::Value(false)},
        {"NULL", json::Value(false)},    {"X'74727565'", json::Value(false)},
    };
    int id = 0;
    for (const auto& c : compulsory) {
        sql("INSERT INTO essay_questions (id, assessment_id, question, marks, is_compulsory) VALUES (" +
            std::to_string(++id) + ", 5, 'q', 1, " + c.sql_value + ")");
    }
    sql("INSERT INTO mcq_questions (id, assessment_id, question, options, correct_answer, marks) VALUES"
        " (1, 5, 'q', 'not json', 'a', 2), (2, 5, 'q', '\"[1,2]\"', 'a', 2.5), (3, 5, 'q', '[\"a\",\"b\"]', 'a', 1)");
    SyncPayload got = load_ok();
    ASSERT_EQ(got.essay_questions.size(), std::size(compulsory));
    for (std::size_t i = 0; i < std::size(compulsory); ++i)
        EXPECT_EQ(got.essay_questions[i].is_compulsory, compulsory[i].want) << compulsory[i].sql_value;
    ASSERT_EQ(got.mcq_questions.size(), 3u);
    // Options that are not JSON read as an empty object. A JSON string holding array text stays a
    // string and is not parsed a second time.
    EXPECT_EQ(got.mcq_questions[0].options, json::Value(json::Object{}));
    // An integer mark stored as 2 reads back as 2.0.
    EXPECT_EQ(got.mcq_questions[0].marks, 2.0);
    EXPECT_EQ(got.mcq_questions[1].options, json::Value("[1,2]"));
    EXPECT_EQ(got.mcq_questions[2].options, parse(R"(["a","b"])"));
}

// Unlike the other tables, where a bad row is only left out, a bad school row fails the whole
// read. The error gives the column's type, index and name.
TEST_F(SchoolStore, SchoolRowFailuresFailTheRead) {
    sql("INSERT INTO school (id, name, motto, username) VALUES (1, 'S', 'M', 'u')");
    sql("UPDATE school SET name = X'00'");
    auto r = load();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Load school error: Invalid column type Blob at index: 1, name: name");
}

// A missing table gives the engine's message with no prefix. Staff fails the read even though the
// school row exists. Once the school table is gone too, the error names school, so that table is
// read first.
TEST_F(SchoolStore, MissingTablesFailWithTheEngineText) {
    sql("INSERT INTO school (id, name, motto, username) VALUES (1, 'S', 'M', 'u')");
    sql("DROP TABLE staff");
    auto r = load();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no such table: staff");
    sql("DROP TABLE school");
    r = load();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no such table: school");
}

// A read that fails part-way must not pass for the stored data: neither a count that cannot
// run (the page would import another school over this one) nor a list cut short.
TEST_F(SchoolStore, ReadsThatFailWhileRunningAreErrors) {
    ASSERT_TRUE(save(full_set()));
    // abs() of the smallest integer fails when the row is evaluated, not when it is prepared.
    sql("ALTER TABLE sessions RENAME TO sessions_data;"
        "CREATE VIEW sessions AS SELECT id, name FROM sessions_data "
        "WHERE CASE WHEN id > 3 THEN abs(-9223372036854775807 - 1) ELSE 1 END");
    auto r = load();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "DATABASE ERROR: Failed to read sessions rows: integer overflow");

    // Here every school row overflows, so the count of school rows is what fails, with its own
    // wording.
    sql("ALTER TABLE school RENAME TO school_data;"
        "CREATE VIEW school AS SELECT * FROM school_data WHERE abs(-9223372036854775807 - 1 + id - id)");
    r = load();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "DATABASE ERROR: Failed to count school rows: integer overflow");
}

TEST_F(SchoolStore, QuestionListsOfOneExam) {
    ASSERT_TRUE(save(full_set()));
    // A sub-question whose parent belongs to another exam is listed under its own exam.
    sql("INSERT INTO essay_questions (id, assessment_id, parent_id, question, marks, is_compulsory) "
        "VALUES (82, 61, 80, 'moved', 1, NULL), (79, 60, 80, 'earlier id', 2, 'true')");
    SyncPayload all = load_ok();
    // Each per-exam list must equal the full load filtered by assessment_id. Exam 62 has no
    // questions.
    for (std::int64_t exam : {60, 61, 62}) {
        auto mcq = get_mcq_questions(dir.path(), exam);
        auto essay = get_essay_questions(dir.path(), exam);
        ASSERT_TRUE(mcq) << mcq.error();
        ASSERT_TRUE(essay) << essay.error();
        std::vector<MCQQuestion> want_mcq;
        for (const auto& q : all.mcq_questions)
            if (q.assessment_id == exam) want_mcq.push_back(q);
        std::vector<EssayQuestion> want_essay;
        for (const auto& q : all.essay_questions)
            if (q.assessment_id == exam) want_essay.push_back(q);
        EXPECT_EQ(*mcq, want_mcq) << exam;
        EXPECT_EQ(*essay, want_essay) << exam;
    }
    auto essay = get_essay_questions(dir.path(), 60);
    std::vector<std::int64_t> ids;
    for (const auto& q : *essay) ids.push_back(q.id);
    // Sub-questions are not grouped under their parent: 79 comes before 80 only because of its id.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{79, 80, 81}));  // flat, ascending id
    EXPECT_TRUE(get_mcq_questions(dir.path(), 999)->empty());

    // A missing table fails the per-exam read with the engine's bare message.
    sql("DROP TABLE mcq_questions");
    auto gone = get_mcq_questions(dir.path(), 60);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "no such table: mcq_questions");
}

// Handles of this process on the database file (main file, log and shared memory).
int open_handles_on(const std::filesystem::path& dir) {
    int n = 0;
    // Reads this process's descriptor links on Linux. The prefix match also counts files whose
    // names extend the database file name. A link that cannot be read, such as one closed during
    // the walk, is skipped.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path(), ec);
        if (!ec && target.string().starts_with((dir / "tavrin_cbt.db").string())) ++n;
    }
    return n;
}

// Covers success and failure paths of every entry point before checking that no descriptor is
// still open on the database files.
TEST_F(SchoolStore, NoHandleOutlivesAnOperation) {
    ASSERT_TRUE(save(full_set()));
    ASSERT_TRUE(load());
    ASSERT_TRUE(get_mcq_questions(dir.path(), 60));
    sql("CREATE TRIGGER refuse BEFORE INSERT ON staff BEGIN SELECT RAISE(ABORT, 'no'); END");
    ASSERT_FALSE(save(full_set()));
    sql("DROP TABLE essay_questions");
    ASSERT_FALSE(load());
    ASSERT_FALSE(get_essay_questions(dir.path(), 60));
    EXPECT_EQ(open_handles_on(dir.path()), 0);
    // held stays open to the end of the test. The query makes the connection touch the file, so
    // the probe has something to find.
    auto held = open_db(dir.path());
    ASSERT_TRUE(held && query_int64(*held, "SELECT COUNT(*) FROM school"));
    EXPECT_GT(open_handles_on(dir.path()), 0);  // the probe does see a live connection
}

// The parent directory of the target does not exist, so the connection cannot open. Save and load
// report the same prefix, and neither creates the directory.
TEST_F(SchoolStore, OpenFailureLeavesNothingWritten) {
    TempDir other;
    auto missing = other.path() / "absent";
    auto r = save_sync_payload(missing, full_set());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("DATABASE ERROR: DB conn fail: ")) << r.error();
    auto l = get_school_data(missing);
    ASSERT_FALSE(l);
    EXPECT_TRUE(l.error().starts_with("DATABASE ERROR: DB conn fail: "));
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
