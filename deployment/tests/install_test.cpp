/*
 * Tests the installation of deployment packages into a fresh data folder per test. It covers the
 * inspection's verdicts and counts, and refused or failed installs that must leave rows and stored
 * files unchanged. It also covers the version chain with its deployment and import histories, and
 * which photo entries are stored. Further tests cover how photo bytes and folders count against a
 * cap, and how a read that breaks midway fails a whole answer. The Deployments fixture wraps
 * install_deployment_package and adds helpers to read stored photos, seed an attempt under way,
 * and swap a table for a view that fails at one row. Refusal tests compare snapshot() and
 * files_below() from before and after.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "deployment/history.h"
#include "deployment/inspection.h"
#include "deployment/install.h"
#include "deployment/package.h"
#include "deployment/photos.h"
#include "deployment/tests/fixture.h"

namespace tavrin::deployment {
namespace {

using namespace testing;

class Deployments : public DataDirTest {
protected:
    std::expected<DeploymentInstallOutcome, std::string> install(const std::vector<std::uint8_t>& bytes,
                                                                 std::optional<std::string> password = std::nullopt,
                                                                 std::optional<std::string> filename = std::nullopt) {
        // Leaves the photo cap at the function's default; the cap tests call
        // install_deployment_package directly with a fifth argument.
        return install_deployment_package(dir(), bytes, password, filename);
    }
    void install_ok(const std::vector<std::uint8_t>& bytes, std::optional<std::string> password = std::nullopt) {
        auto r = install(bytes, password);
        ASSERT_TRUE(r) << r.error();
    }
    std::string file(const std::string& rel) {
        // Reads a stored photo relative to storage/, or answers "<absent>" when it cannot be
        // opened.
        std::ifstream in(dir() / "storage" / rel, std::ios::binary);
        if (!in) return "<absent>";
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void seed_deployment(std::int64_t version, const std::string& checksum_sql) {
        // Inserts an active deployment row 'seed-<version>' of school 1. The checksum is SQL, so a
        // caller can pass a quoted text, NULL or an expression.
        exec("INSERT INTO cbt_deployments (deployment_uuid, deployment_code, deployment_version, school_id, school_name, "
             "school_username, title, package_checksum, status, installed_at, updated_at) VALUES ('seed-" +
             std::to_string(version) + "', 'C', " + std::to_string(version) + ", 1, 'Greenfield Academy', 'school1', 'T', " +
             checksum_sql + ", 'active', 'x', 'x')");
    }
    // Stands a view in for `table` whose scan fails at the row with `id`: a read that breaks
    // midway, as a damaged page of the file would. restore() puts the table back.
    void damage_row(const std::string& table, std::int64_t id) {
        // json('damaged') is malformed JSON, so a scan raises "malformed JSON" only on reaching
        // the row with `id`; every other row passes json('1'). Readers keep using the table's
        // name, which now belongs to the view.
        exec("ALTER TABLE " + table + " RENAME TO " + table + "_rows; CREATE VIEW " + table + " AS SELECT * FROM " +
             table + "_rows WHERE json(CASE WHEN id = " + std::to_string(id) + " THEN 'damaged' ELSE '1' END) IS NOT NULL");
    }
    // The view is dropped first, so the name is free for the renamed table.
    void restore(const std::string& table) { exec("DROP VIEW " + table + "; ALTER TABLE " + table + "_rows RENAME TO " + table); }
    void start_exam() {
        // The row has no completed_at; the refusal test expects this row to count as an
        // examination under way.
        exec("INSERT INTO exam_attempts (student_id, exam_id, started_at, is_synced) VALUES (1001, 1, '2026-01-01T09:00:00Z', 0)");
    }
};

TEST_F(Deployments, InspectionScenarios) {
    const auto v2 = school_package(1, 2);
    // This is the checksum of the same package. It is seeded below so the same-version case
    // matches, and its upper-cased form does not.
    auto checksum = read_deployment_package(dir(), v2, std::nullopt).value().package_checksum;
    PackageSpec fmt3;
    // A manifest of format version 3 and school 2 shows the format check answering before the
    // school and exam checks.
    fmt3.envelope.manifest_json = "{\"deployment_uuid\":\"f3\",\"format_version\":3,\"deployment_version\":9,\"school_id\":2}";
    fmt3.envelope.payload_json = testdata::small_payload_json(2);
    const auto format3 = build_package(fmt3);

    struct Case {
        const char* name;
        std::string seed;
        const std::vector<std::uint8_t>* package;
        bool is_valid, can_install, first_install, same_version, active;
        std::optional<std::int64_t> current;
        std::int64_t new_version;
        std::string rejection;  // prefix; "" for none
        std::string warning;    // prefix; "" for none
    };
    const std::string school1 = "INSERT INTO school (id, name, motto, username) VALUES (1, 'Greenfield Academy', '', 'school1');";
    const std::string school2 = "INSERT INTO school (id, name, motto, username) VALUES (2, 'Hillside College', '', 'school2');";
    const std::string dep2 = "INSERT INTO cbt_deployments (deployment_uuid, deployment_code, deployment_version, school_id, "
                             "school_name, school_username, title, package_checksum, status, installed_at, updated_at) "
                             "VALUES ('seed', 'C', 2, 1, 'G', 'school1', 'T', ";
    const std::string dep3 = "INSERT INTO cbt_deployments (deployment_uuid, deployment_code, deployment_version, school_id, "
                             "school_name, school_username, title, package_checksum, status, installed_at, updated_at) "
                             "VALUES ('seed', 'C', 3, 1, 'G', 'school1', 'T', 'abc', 'active', 'x', 'x');";
    // An attempt with no completed_at, which the cases treat as an active exam.
    const std::string exam = "INSERT INTO exam_attempts (student_id, exam_id, started_at) VALUES (5, 1, 'now');";
    // Each case names the rule it shows. A school name stored as a blob is reported as 'School ID
    // 2'. A NULL stored checksum allows a same-version reinstall with no warning, while an
    // upper-case one conflicts, so the comparison is case-sensitive. With a downgrade and an exam
    // both present, the exam's message is given. Format 3 outranks a school mismatch and an exam,
    // leaving new_version 0.
    const std::vector<Case> cases = {
        {"empty terminal", "", &v2, true, true, true, false, false, std::nullopt, 2, "", ""},
        {"school without deployment", school1, &v2, true, true, false, false, false, std::nullopt, 2, "", ""},
        {"another school", school2, &v2, false, false, false, false, false, std::nullopt, 2,
         "School mismatch: This terminal is registered to 'Hillside College' (ID: 2), but the deployment package "
         "belongs to 'Greenfield Academy' (ID: 1). Cross-school imports are prohibited.", ""},
        {"another school without a name", "INSERT INTO school (id, name, motto, username) VALUES (2, X'4142', '', 'x');", &v2, false, false, false,
         false, false, std::nullopt, 2, "School mismatch: This terminal is registered to 'School ID 2' (ID: 2)", ""},
        {"format 3 beats another school and an active exam", school1 + exam, &format3, false, false, false, false, false,
         std::nullopt, 0,
         "This deployment package requires format version 3, but this CBT client supports up to version 2. Please "
         "update the CBT Client.", ""},
        {"same version, same checksum", school1 + dep2 + "'" + checksum + "', 'active', 'x', 'x');", &v2, true, true,
         false, true, false, 2, 2, "",
         "Deployment Version 2 is already installed with identical checksum. Re-installing is safe and idempotent."},
        {"same version, other checksum", school1 + dep2 + "'" + std::string(64, 'f') + "', 'active', 'x', 'x');", &v2,
         true, false, false, true, false, 2, 2,
         "Version Conflict: Deployment Version 2 already exists locally, but the package contents/checksum differ. "
         "Overwriting same-version package is rejected.", ""},
        {"same version, no stored checksum", school1 + dep2 + "NULL, 'active', 'x', 'x');", &v2, true, true, false, true,
         false, 2, 2, "", ""},
        {"same version, upper-case stored checksum",
         school1 + dep2 + "upper('" + checksum + "'), 'active', 'x', 'x');", &v2, true, false, false, true, false, 2, 2,
         "Version Conflict", ""},
        {"downgrade", school1 + dep3, &v2, true, false, false, false, false, 3, 2,
         "An older deployment version (v2) was provided. Current version is v3. Automatic downgrade is rejected to "
         "protect examination integrity.", ""},
        {"downgrade during an exam", school1 + dep3 + exam, &v2, true, false, false, false, true, 3, 2,
         "A deployment update cannot be installed while a candidate examination is actively in progress. Please wait "
         "for the exam to complete or be submitted.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the three tables the seeds write lets all cases share one data folder without
        // leaking rows.
        exec("DELETE FROM school; DELETE FROM cbt_deployments; DELETE FROM exam_attempts;");
        if (!c.seed.empty()) exec(c.seed);
        auto r = inspect_deployment_package(dir(), *c.package, std::nullopt);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->is_valid, c.is_valid);
        EXPECT_EQ(r->can_install, c.can_install);
        EXPECT_EQ(r->is_first_install, c.first_install);
        EXPECT_EQ(r->is_same_version, c.same_version);
        EXPECT_EQ(r->active_exam_running, c.active);
        EXPECT_EQ(r->current_version, c.current);
        EXPECT_EQ(r->new_version, c.new_version);
        // Only the first c.rejection.size() characters are compared, so a case gives the start of
        // the message; an empty expectation is then checked to mean no message at all.
        EXPECT_EQ(r->rejection_reason.value_or("").substr(0, c.rejection.size()), c.rejection);
        if (c.rejection.empty()) {
            EXPECT_FALSE(r->rejection_reason);
        }
        EXPECT_EQ(r->warning_message.value_or("").substr(0, c.warning.size()), c.warning);
        if (c.warning.empty()) {
            EXPECT_FALSE(r->warning_message);
        }
        // A refused package reports no counts.
        if (!c.is_valid) {
            EXPECT_EQ(r->students_new + r->attempts_preserved, 0);
        }
    }
}

// The checks that decide whether an installation may go ahead refuse when they cannot run.
TEST_F(Deployments, InspectionFailsClosedWhenADecidingReadCannotRun) {
    const auto pkg = school_package(1, 1);
    struct Case {
        const char* name;
        const char* sql;
        const char* expected_prefix;
    };
    const std::vector<Case> cases = {
        {"attempts table missing", "DROP TABLE exam_attempts", "Failed to check for an active examination: "},
        {"deployments table missing", "DROP TABLE cbt_deployments", "Failed to read the current deployment: "},
        {"school table missing", "DROP TABLE school", "Failed to read the installed school: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A dropped table would carry over into the next case, so each case starts from a newly
        // initialised folder.
        TearDown();
        SetUp();
        exec(c.sql);
        auto r = inspect_deployment_package(dir(), pkg, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << r.error();
    }
}

TEST_F(Deployments, InspectionCounts) {
    exec("INSERT INTO school (id, name, motto, username) VALUES (1, 'Greenfield Academy', '', 'school1');"
         "INSERT INTO students (id, first_name, middle_name, last_name, roll_number, gender, class_id, password, image) VALUES "
         "(1001, 'Ada', NULL, 'Obi', 'R1', 'F', 1, 'p', 'students/1001.jpg'),"
         "(1002, 'Ben', '', 'Eze', 'R2', 'M', 1, 'p', NULL),"
         "(1003, 'Cy', NULL, 'Uche', 'R3', 'M', 1, 'p', NULL);"
         "INSERT INTO classes (id, name) VALUES (1, 'JSS 1'), (2, 'JSS 2');"
         "INSERT INTO subjects (id, name) VALUES (1, 'Maths');"
         "INSERT INTO exams (id, title, duration, status) VALUES (1, 'Test', 30, 'published'), (2, 'Old', 30, 'published');"
         "INSERT INTO mcq_questions (id, assessment_id, question, options, correct_answer, marks) VALUES (1, 1, 'q', '[]', 'a', 1);"
         "INSERT INTO exam_attempts (student_id, exam_id, started_at, completed_at) VALUES (1001, 1, 'a', 'b'), (1002, 1, 'a', 'b');");
    PackageSpec s;
    s.envelope.manifest_json = manifest(1, 1);
    s.envelope.payload_json = R"({"school":{"id":1,"name":"Greenfield Academy","username":"school1"},
      "classes":[{"id":1,"name":"JSS 1"},{"id":2,"name":"JSS Two"},{"id":3,"name":"JSS 3"}],
      "subjects":[{"id":1,"name":"Maths"},{"id":2,"name":"English"}],
      "exams":[{"id":1,"title":"Test","duration":30,"status":"published"},{"id":2,"title":"Old","duration":45,"status":"published"},{"id":3,"title":"New","duration":10,"status":"draft"}],
      "mcq_questions":[{"id":1,"assessment_id":1,"question":"q","options":[],"correct_answer":"a","marks":1},{"id":2,"assessment_id":1,"question":"q2","options":[],"correct_answer":"a","marks":1}],
      "essay_questions":[{"id":1,"assessment_id":1,"question":"e","marks":5}],
      "students":[
        {"id":1001,"first_name":"Ada","last_name":"Obi","roll_number":"R1","gender":"F","class_id":1,"password":"p","image":"students/1001.jpg"},
        {"id":1002,"first_name":"Ben","last_name":"Eze","roll_number":"R2","gender":"M","class_id":1,"password":"p"},
        {"id":1004,"first_name":"Di","last_name":"Ala","roll_number":"R4","gender":"F","class_id":1,"password":"p","image":""}],
      "staff":[{"id":1,"first_name":"S","last_name":"T","email":"e","phone":"p","role":"admin","password":"x","image":"staff/1.png"}]})";
    // Students: locally 1001, 1002 and 1003, and in the package 1001, 1002 and 1004. So 1004 is
    // new, 1003 deactivated, 1001 unchanged and 1002 changed. Classes: class 2 is renamed and
    // class 3 is new. Exams: exam 2's duration goes from 30 to 45 and exam 3 is new.
    auto r = inspect_deployment_package(dir(), build_package(s), std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->students_new, 1);
    EXPECT_EQ(r->students_changed, 1);  // an empty middle name stored locally differs from none
    EXPECT_EQ(r->students_unchanged, 1);
    EXPECT_EQ(r->students_deactivated, 1);
    EXPECT_EQ(r->classes_new, 1);
    EXPECT_EQ(r->classes_changed, 1);
    EXPECT_EQ(r->subjects_new, 1);
    EXPECT_EQ(r->subjects_changed, 0);
    EXPECT_EQ(r->exams_new, 1);
    EXPECT_EQ(r->exams_changed, 1);
    EXPECT_EQ(r->questions_new, 2);      // MCQ 2 and essay 1
    EXPECT_EQ(r->questions_changed, 1);  // MCQ 1, identical but present
    // The record reader takes an image of "" as none, so only student 1001 and the staff member
    // carry one.
    EXPECT_EQ(r->assets_new, 2);
    EXPECT_EQ(r->assets_changed, 0);
    // Both seeded attempts are preserved.
    EXPECT_EQ(r->attempts_preserved, 2);
}

TEST_F(Deployments, FailedUpsertLeavesEverythingAsItWas) {
    install_ok(school_package(1, 1));
    // The trigger aborts every insert into exams, so the second install fails at its first exam
    // upsert.
    exec("CREATE TRIGGER fail_exam BEFORE INSERT ON exams BEGIN SELECT RAISE(ABORT, 'injected exam failure'); END;");
    const std::string before = snapshot();
    const std::string files = files_below(dir() / "storage");
    // Version 2 with three students would add a photo and rewrite the others; the checks below
    // show that none of it stayed.
    auto r = install(school_package(1, 2, ZipCrypt::none, "", 3));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to upsert exam: injected exam failure");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(files_below(dir() / "storage"), files);
    // The first install's photo keeps its version 1 content.
    EXPECT_EQ(file("students/1001.jpg"), "JPEG-1-v1");
}

TEST_F(Deployments, VersionChainReinstallAndHistories) {
    // Empty terminal: null, [], [].
    EXPECT_FALSE(get_current_deployment(dir()).value());
    EXPECT_TRUE(get_deployment_history(dir()).value().empty());
    EXPECT_TRUE(get_import_history(dir()).value().empty());

    // is_synced is 0, 1 and NULL: only the 0 counts as pending sync, while all three count as
    // preserved.
    exec("INSERT INTO exam_attempts (student_id, exam_id, started_at, completed_at, is_synced) VALUES "
         "(1, 1, 'a', 'b', 0), (2, 1, 'a', 'b', 1), (3, 1, 'a', 'b', NULL)");
    auto first = install(school_package(1, 1), std::nullopt, std::string("school.tavrin"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->previous_version);
    EXPECT_EQ(first->message, "Deployment Version 1 successfully installed and activated.");
    EXPECT_EQ(first->pending_sync_preserved, 1);
    EXPECT_EQ(first->attempts_preserved, 3);
    install_ok(school_package(1, 2));
    const auto v3 = school_package(1, 3);
    auto third = install(v3);
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(third->previous_version, 2);
    // Installing the same v3 bytes again succeeds and reports 3 as the previous version.
    auto again = install(v3);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->previous_version, 3);

    // The reinstall adds no deployment row: three versions, exactly one active.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_deployments WHERE status = 'active'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_deployments"), 3);
    auto current = get_current_deployment(dir()).value();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->deployment_version, 3);
    auto history = get_deployment_history(dir()).value();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].status, "active");
    EXPECT_EQ(history[1].status, "superseded");
    EXPECT_EQ(history[2].status, "superseded");
    EXPECT_EQ(history[2].package_filename, "school.tavrin");
    auto imports = get_import_history(dir()).value();
    // Each of the four installs adds an import row, listed newest first. The reinstall's
    // import_uuid is the earlier v3 import's with "-2" appended.
    ASSERT_EQ(imports.size(), 4u);
    EXPECT_EQ(imports[0].deployment_version, 3);
    EXPECT_EQ(imports[0].import_uuid, imports[1].import_uuid + "-2");
    EXPECT_EQ(imports[3].deployment_version, 1);
    // No terminal is registered in this folder, so the first import records UNREGISTERED.
    EXPECT_EQ(imports[3].terminal_uuid, "UNREGISTERED");

    // The JSON columns reach the page as JSON strings.
    std::string rec;
    write_import_history_record(rec, imports[0]);
    // The escaped quotes show the column is written as a JSON string holding JSON text, not as a
    // nested object.
    EXPECT_NE(rec.find("\"diff_summary_json\":\"{\\\"is_valid\\\":true"), std::string::npos) << rec;
    std::string dep;
    write_deployment_record(dep, *current);
    EXPECT_NE(dep.find("\"manifest_json\":\"{\\\"format\\\":"), std::string::npos) << dep;
}

TEST_F(Deployments, SixtyInstallsKeepTheFiftyNewestImports) {
    for (int v = 1; v <= 60; ++v) install_ok(school_package(1, v, ZipCrypt::none, "", 1));
    auto imports = get_import_history(dir()).value();
    // Sixty installs leave import ids 11 to 60, newest first, while all sixty deployment rows
    // stay.
    ASSERT_EQ(imports.size(), 50u);
    EXPECT_EQ(imports.front().id, 60);
    EXPECT_EQ(imports.back().id, 11);
    EXPECT_EQ(get_deployment_history(dir()).value().size(), 60u);
}

TEST_F(Deployments, EveryColumnOfThePackageIsStored) {
    PackageSpec s;
    // The manifest gives no code or title, and a term that is not a string.
    s.envelope.manifest_json = R"({"deployment_uuid":"d-7","deployment_version":7,"school_id":1,"term":true})";
    s.envelope.payload_json = R"({"school":{"id":1,"name":"G","username":"u","term":true},
      "exams":[{"id":4,"title":"T","duration":5,"status":"s","num_questions":20,"exam_body":"WAEC","exam_year":"2026","tournament_rules":{"r":1}}],
      "mcq_questions":[{"id":9,"assessment_id":4,"question":"q","options":{"a":"1"},"correct_answer":"a","marks":2,"explanation":"because"}],
      "essay_questions":[{"id":3,"assessment_id":4,"question":"e","marks":5,"topic":"Algebra","cognitive_level":"apply"}]})";
    install_ok(build_package(s));
    // Code and title are derived from the version, and the non-string manifest term is stored as
    // NULL.
    EXPECT_EQ(value("SELECT deployment_code || '|' || title || '|' || COALESCE(term, 'NULL') FROM cbt_deployments"),
              "DEP-V7|CBT Deployment v7|NULL");
    // The school's boolean term, by contrast, is stored as the text true.
    EXPECT_EQ(value("SELECT term FROM school"), "true");
    // tournament_rules keeps its JSON object as text.
    EXPECT_EQ(value("SELECT num_questions || exam_body || exam_year || tournament_rules FROM exams"), "20WAEC2026{\"r\":1}");
    EXPECT_EQ(value("SELECT explanation FROM mcq_questions"), "because");
    EXPECT_EQ(value("SELECT topic || cognitive_level FROM essay_questions"), "Algebraapply");
}

TEST_F(Deployments, RefusalsAreTheInspectionsReason) {
    exec("INSERT INTO school (id, name, motto, username) VALUES (2, 'Hillside College', '', 'school2')");
    // The install answers the inspection's rejection text as its error.
    auto other = install(school_package(1, 1));
    ASSERT_FALSE(other);
    EXPECT_TRUE(other.error().starts_with("School mismatch: ")) << other.error();
    // With the school row gone, only the attempt under way stands in the way.
    exec("DELETE FROM school");
    start_exam();
    auto during = install(school_package(1, 1));
    ASSERT_FALSE(during);
    EXPECT_TRUE(during.error().starts_with("A deployment update cannot be installed while")) << during.error();
    // Neither refusal recorded a deployment.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_deployments"), 0);
}

TEST_F(Deployments, PhotosOpenWithThePasswordThatOpenedDataJson) {
    exec("INSERT INTO school (id, name, motto, username) VALUES (1, 'Greenfield Academy', '', 'school1')");
    // No typed password: the school's own candidate opens data.json, and so the photos.
    install_ok(school_package(1, 1, ZipCrypt::aes256, "school11"));
    EXPECT_EQ(file("students/1001.jpg"), "JPEG-1-v1");
    EXPECT_EQ(file("students/1002.jpg"), "JPEG-2-v1");
}

// A run killed while staging photos left temporary files; the next installation removes
// them, and nothing of a process that still runs.
TEST_F(Deployments, TemporaryPhotosOfAKilledRunAreRemoved) {
    exec("INSERT INTO school (id, name, motto, username) VALUES (1, 'Greenfield Academy', '', 'school1')");
    // A child that exits at once and is reaped gives the id of a process that has ended.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto students = dir() / "storage" / "students";
    std::filesystem::create_directories(students / "2024");
    // The suffix follows the temporary-name pattern: .tmp., a process id, a dot and sixteen hex
    // digits.
    const std::string hex = ".0123456789abcdef";
    const std::string ended = ".tmp." + std::to_string(child) + hex;
    const std::string running = ".tmp." + std::to_string(::getpid()) + hex;
    // These are leftovers of the ended process at two depths, one of this still-running process,
    // and a name with .tmp. but no process id.
    for (const auto& name : {"1001.jpg" + ended, "2024/7.jpg" + ended, "1002.jpg" + running, std::string("keep.tmp.jpg")})
        std::ofstream(students / name) << "partial";
    install_ok(school_package(1, 1));
    EXPECT_EQ(file("students/1001.jpg"), "JPEG-1-v1");
    EXPECT_FALSE(std::filesystem::exists(students / ("1001.jpg" + ended)));
    EXPECT_FALSE(std::filesystem::exists(students / ("2024/7.jpg" + ended)));
    // This process is still running, so its file is left alone.
    EXPECT_TRUE(std::filesystem::exists(students / ("1002.jpg" + running)));
    EXPECT_TRUE(std::filesystem::exists(students / "keep.tmp.jpg"));
}

TEST_F(Deployments, ImageEntryNames) {
    std::filesystem::create_directories(dir() / "storage" / "students");
    std::ofstream(dir() / "storage" / "students" / "7.jpg") << "old";
    PackageSpec s;
    s.envelope.manifest_json = manifest(1, 1);
    s.envelope.payload_json = testdata::small_payload_json(1);
    // Every case entry shares one traditional password, which the install is given.
    s.crypt = ZipCrypt::traditional;
    s.password = "pw";
    struct Case {
        std::string entry;
        std::string stored_as;  // "" for not copied
    };
    // Top folder names match without regard to case and are stored in lower case, backslashes
    // become slashes, and file names keep their case. Other extensions, other top folders, folder
    // entries and names without a folder are skipped. Seven folders below the top are taken, but
    // eight are not. students/7.jpg replaces the file written above.
    const std::vector<Case> cases = {
        {"Students/0012.JPG", "students/0012.JPG"},
        {"students\\0013.png", "students/0013.png"},
        {"STAFF/9.webp", "staff/9.webp"},
        {"logo/crest.svg", "logo/crest.svg"},
        {"students/7.jpg", "students/7.jpg"},
        {"students/list.csv", ""},
        {"photos/8.jpg", ""},
        {"students/", ""},
        {"students.jpg", ""},
        {"students/a/b/c/d/e/f/g/8.jpg", "students/a/b/c/d/e/f/g/8.jpg"},
        {"students/a/b/c/d/e/f/g/h/9.jpg", ""},
    };
    for (const auto& c : cases) s.extra.push_back({c.entry, "img:" + c.entry, ZipMethod::deflate, ZipCrypt::traditional, "pw"});
    // An entry under another password is skipped without failing the install.
    s.extra.push_back({"students/other-password.jpg", "x", ZipMethod::stored, ZipCrypt::aes256, "not-pw"});
    // An unencrypted entry one byte over 16 MiB is skipped while the rest installs.
    s.extra.push_back({"students/huge.jpg", std::string((16u << 20) + 1, 'x'), ZipMethod::deflate});
    install_ok(build_package(s), std::string("pw"));
    for (const auto& c : cases)
        if (!c.stored_as.empty()) {
            EXPECT_EQ(file(c.stored_as), "img:" + c.entry) << c.entry;
        }
    EXPECT_EQ(file("students/other-password.jpg"), "<absent>");
    EXPECT_EQ(file("students/huge.jpg"), "<absent>");
    EXPECT_EQ(file("students/list.csv"), "<absent>");
    EXPECT_EQ(file("photos/8.jpg"), "<absent>");
    // Because the stored name is lower-cased, no Students folder appears beside students.
    EXPECT_FALSE(std::filesystem::exists(dir() / "storage" / "Students"));
    EXPECT_FALSE(std::filesystem::exists(dir() / "storage" / "students" / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "h"));
}

// Each folder made for the photos counts toward their total: a package of tiny photos
// each in folders of its own is refused as soon as those folders pass the cap, and leaves none.
TEST_F(Deployments, FoldersMadeForPhotosCountTowardTheTotal) {
    install_ok(school_package(1, 1));
    PackageSpec s;
    s.envelope.manifest_json = manifest(1, 2);
    s.envelope.payload_json = testdata::small_payload_json(1);
    // Each photo needs three new folders (f<i>, a and b) below students/, which exists after the
    // first install: 30 × 3 = 90 folders.
    for (int i = 0; i < 30; ++i) s.extra.push_back({"students/f" + std::to_string(i) + "/a/b/p.jpg", "x"});
    const auto bytes = build_package(s);
    const std::string files = files_below(dir() / "storage");
    // One byte under the cost of those 90 folders refuses the package, even though each photo is a
    // single byte.
    auto over = install_deployment_package(dir(), bytes, std::nullopt, std::nullopt, 30 * 3 * kPhotoFolderBytes - 1);
    ASSERT_FALSE(over);
    // The message names 512 MiB whatever cap was passed.
    EXPECT_EQ(over.error(), "Deployment package photos are larger than the 512 MiB limit. Nothing was installed.");
    EXPECT_EQ(files_below(dir() / "storage"), files);

    // With room for the folders and the photo bytes, the same package installs.
    auto fits = install_deployment_package(dir(), bytes, std::nullopt, std::nullopt, 30 * 3 * kPhotoFolderBytes + 100000);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(file("students/f29/a/b/p.jpg"), "x");
}

// Photos that inflate past the total cap refuse the package before anything is stored: the
// cap counts the bytes the photos write, not the size of the package.
TEST_F(Deployments, PhotosBeyondTheTotalCapRefuseThePackage) {
    install_ok(school_package(1, 1));
    PackageSpec s;
    s.envelope.manifest_json = manifest(1, 2);
    s.envelope.payload_json = testdata::small_payload_json(1);
    // Three photos of 100000 repeated bytes keep the package small but write 300000 bytes into the
    // existing students/ folder, so no folder counts.
    for (int i = 1; i <= 3; ++i)
        s.extra.push_back({"students/big" + std::to_string(i) + ".jpg", std::string(100000, static_cast<char>('a' + i))});
    const auto bytes = build_package(s);
    ASSERT_LT(bytes.size(), 20000u);
    const std::string before = snapshot();
    const std::string files = files_below(dir() / "storage");
    // One byte under the 300000 written refuses, while exactly 300000 fits, so the cap is
    // inclusive.
    auto r = install_deployment_package(dir(), bytes, std::nullopt, std::nullopt, 299999);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Deployment package photos are larger than the 512 MiB limit. Nothing was installed.");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(files_below(dir() / "storage"), files);

    auto fits = install_deployment_package(dir(), bytes, std::nullopt, std::nullopt, 300000);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(file("students/big3.jpg"), std::string(100000, 'd'));
}

// A small package can hold many entries that inflate past a photo's size. Every byte inflated
// counts toward the total, kept or skipped, so such a package is refused after about the cap's
// worth of work; an entry that says it is too large is not inflated.
TEST_F(Deployments, PhotoBombsAreBoundedByWhatTheyInflate) {
    install_ok(school_package(1, 1));
    const std::uint64_t small_cap = std::uint64_t{64} << 20;
    // Builds `copies` entries of `size` zero bytes under students/, each with an optional false
    // declared size and an optional broken CRC.
    auto bomb = [](std::size_t size, std::optional<std::uint32_t> declared, bool bad_crc, int copies) {
        std::vector<testdata::ZipEntrySpec> out;
        for (int i = 1; i <= copies; ++i) {
            testdata::ZipEntrySpec e("students/bomb" + std::to_string(i) + ".jpg", std::string(size, '\0'));
            e.declared_size = declared;
            e.corrupt_crc = bad_crc;
            out.push_back(std::move(e));
        }
        return out;
    };
    struct Case {
        const char* name;
        std::vector<testdata::ZipEntrySpec> entries;
        std::uint64_t cap;
        bool refused;
    };
    // An entry declared larger than one photo is skipped without being inflated. One that declares
    // 1000 bytes but inflates further, and full-size photos whose check fails at the end, both
    // count every byte inflated, though none is kept.
    const Case cases[] = {
        {"declared over one photo's cap", bomb(kMaxImageBytes + 1, std::nullopt, false, 3), kMaxPhotoBytes, false},
        {"declared small, inflates over one photo's cap", bomb(kMaxImageBytes + 1, 1000, false, 5), small_cap, true},
        {"a whole photo whose check fails at its end", bomb(kMaxImageBytes, std::nullopt, true, 5), small_cap, true},
    };
    std::int64_t version = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageSpec s;
        s.envelope.manifest_json = manifest(1, ++version);
        s.envelope.payload_json = testdata::small_payload_json(1);
        s.extra.push_back({"students/kept.jpg", "kept"});
        s.extra.insert(s.extra.end(), c.entries.begin(), c.entries.end());
        const auto bytes = build_package(s);
        ASSERT_LT(bytes.size(), 200000u);

        {  // the staged files go at the end of the block
            auto zip = ZipReader::open(bytes);
            ASSERT_TRUE(zip);
            // Staging runs directly with the case's cap to read how far the counting went.
            auto staged = stage_images(*zip, dir() / "storage", nullptr, c.cap);
            // The count comes from counted() on success and from error().counted on refusal.
            const std::uint64_t counted = staged ? staged->counted() : staged.error().counted;
            EXPECT_EQ(!staged, c.refused);
            if (c.refused) {
                EXPECT_GT(counted, c.cap);
                EXPECT_LE(counted, c.cap + (std::uint64_t{64} << 10));  // stopped within one read of the bound
            } else {
                // Entry 1 is students/kept.jpg, entry 0 being data.json. The larger of its four
                // bytes and its compressed size is all that counted, so the oversized entries read
                // nothing.
                EXPECT_EQ(counted, std::max<std::uint64_t>(4, zip->compressed_size(1).value()));  // the kept photo only
            }
        }

        const std::string before = snapshot();
        const std::string files = files_below(dir() / "storage");
        auto r = install_deployment_package(dir(), bytes, std::nullopt, std::nullopt, c.cap);
        if (c.refused) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "Deployment package photos are larger than the 512 MiB limit. Nothing was installed.");
            EXPECT_EQ(snapshot(), before);
            EXPECT_EQ(files_below(dir() / "storage"), files);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(file("students/kept.jpg"), "kept");
            EXPECT_EQ(file("students/bomb.jpg"), "<absent>");
        }
    }
}

// Deflate data of empty blocks inflates to nothing however long it is, so the compressed bytes
// an entry reads count too (else a package of such entries reads for as long as it is big,
// while nothing counts): each entry for the larger of what it reads and what it inflates to.
// A stored photo, which reads what it writes, counts once, so photos that fill the cap exactly
// still install.
TEST_F(Deployments, EntriesCountForTheCompressedBytesTheyRead) {
    install_ok(school_package(1, 1));
    const std::uint64_t cap = std::uint64_t{8} << 20;
    PackageSpec blocks;
    blocks.envelope.manifest_json = manifest(1, 2);
    blocks.envelope.payload_json = testdata::small_payload_json(1);
    // Twelve entries of 1<<20 empty Deflate blocks each inflate to nothing, so only the bytes read
    // can pass the 8 MiB cap.
    for (int i = 1; i <= 12; ++i) {
        testdata::ZipEntrySpec e("students/empty" + std::to_string(i) + ".jpg", "");
        e.empty_blocks = std::size_t{1} << 20;
        blocks.extra.push_back(e);
    }
    const auto bytes = build_package(blocks);
    {
        auto zip = ZipReader::open(bytes);
        ASSERT_TRUE(zip);
        // The layout is sound, so the refusal below comes from the count, not from the overlap
        // check.
        ASSERT_FALSE(zip->entries_overlap());
        auto staged = stage_images(*zip, dir() / "storage", nullptr, cap);
        ASSERT_FALSE(staged) << "counted " << staged->counted();
        EXPECT_GT(staged.error().counted, cap);
        EXPECT_LE(staged.error().counted, cap + (std::uint64_t{1} << 20) + 5);  // refused before the entry past the bound
    }
    const std::string before = snapshot();
    const std::string files = files_below(dir() / "storage");
    auto r = install_deployment_package(dir(), bytes, std::nullopt, std::nullopt, cap);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Deployment package photos are larger than the 512 MiB limit. Nothing was installed.");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(files_below(dir() / "storage"), files);

    PackageSpec stored;
    stored.envelope.manifest_json = manifest(1, 3);
    stored.envelope.payload_json = testdata::small_payload_json(1);
    std::string photo(100000, '\0');
    for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>((i * 7919) % 251);
    for (int i = 1; i <= 3; ++i)
        stored.extra.push_back({"staff/" + std::to_string(i) + ".jpg", photo, ZipMethod::stored});
    // Three stored photos write exactly 300000 bytes and fit a cap of 300000, so a stored photo
    // counts once, not once for reading and once for writing.
    auto fits = install_deployment_package(dir(), build_package(stored), std::nullopt, std::nullopt, 300000);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(file("staff/3.jpg"), photo);
}

// The folders an archive names for its photos are made while they are staged; a package
// refused at the photo total, or at the transaction after the staging, leaves none of them
// behind, only the folders that were there before (with their photos).
TEST_F(Deployments, ARefusedPackageLeavesNoFolderItNamed) {
    install_ok(school_package(1, 1));
    std::filesystem::create_directories(dir() / "storage" / "students" / "old");
    std::ofstream(dir() / "storage" / "students" / "old" / "a.jpg") << "old";
    PackageSpec s;
    s.envelope.manifest_json = manifest(1, 2);
    s.envelope.payload_json = testdata::small_payload_json(1);
    // Forty photos each need three new folders, one photo adds a folder inside the existing
    // students/old, and a 100000-byte photo passes the 50000 cap.
    for (int i = 0; i < 40; ++i) s.extra.push_back({"students/n" + std::to_string(i) + "/deep/er/a.jpg", "x"});
    s.extra.push_back({"students/old/new/b.jpg", "y"});
    s.extra.push_back({"staff/big.jpg", std::string(100000, 'b')});
    const auto bytes = build_package(s);
    const std::string files = files_below(dir() / "storage");

    auto over = install_deployment_package(dir(), bytes, std::nullopt, std::nullopt, 50000);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "Deployment package photos are larger than the 512 MiB limit. Nothing was installed.");
    // The refused staging removed every folder it made, while students/old and its photo remain.
    EXPECT_EQ(files_below(dir() / "storage"), files);

    // Refused after the staging: an examination under way.
    exec("INSERT INTO exam_attempts (student_id, exam_id, attempt_number, component_type, started_at) "
            "VALUES (1, 1, 1, 'mcq', '2026-01-01T08:00:00Z')");
    auto running = install_deployment_package(dir(), bytes, std::nullopt, std::nullopt);
    ASSERT_FALSE(running);
    EXPECT_EQ(files_below(dir() / "storage"), files);

    exec("DELETE FROM exam_attempts");
    // With the attempt gone, the same package installs, and the folder that was there before keeps
    // its old photo.
    auto fits = install_deployment_package(dir(), bytes, std::nullopt, std::nullopt);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(file("students/n39/deep/er/a.jpg"), "x");
    EXPECT_EQ(file("students/old/new/b.jpg"), "y");
    EXPECT_EQ(file("students/old/a.jpg"), "old");
}

// A read that fails midway fails the whole answer: the histories never answer a shortened list
// and the inspection never counts a row it could not read as new.
TEST_F(Deployments, AReadThatFailsMidwayFailsTheWholeList) {
    // Three installs of three students give three rows in each history, plus students 1001 to
    // 1003.
    for (int v = 1; v <= 3; ++v) install_ok(school_package(1, v, ZipCrypt::none, "", 3));
    ASSERT_EQ(get_deployment_history(dir()).value().size(), 3u);
    ASSERT_EQ(get_import_history(dir()).value().size(), 3u);
    // Row 2 is the middle of three, so a reader that stopped at the error would still have had a
    // row to answer.
    damage_row("cbt_deployments", 2);
    auto deployments = get_deployment_history(dir());
    ASSERT_FALSE(deployments);
    EXPECT_EQ(deployments.error(), "Failed to read the deployment history: malformed JSON");
    damage_row("cbt_import_history", 2);
    auto imports = get_import_history(dir());
    ASSERT_FALSE(imports);
    EXPECT_EQ(imports.error(), "Failed to read the import history: malformed JSON");
    // Both tables are put back before the inspection cases.
    restore("cbt_deployments");
    restore("cbt_import_history");

    // An essay question with id 5 gives the essay table a row to damage.
    exec("INSERT INTO essay_questions (id, assessment_id, question, marks) VALUES (5, 1, 'e', 2)");
    const auto next = school_package(1, 4, ZipCrypt::none, "", 3);
    // The inspection succeeds before any damage, so each failure below comes from the damaged row.
    ASSERT_TRUE(inspect_deployment_package(dir(), next, std::nullopt));
    struct Case {
        const char* table;
        std::int64_t id;
        const char* what;
    };
    for (const Case& c : {Case{"students", 1002, "students"}, Case{"classes", 1, "classes"},
                          Case{"subjects", 1, "subjects"}, Case{"exams", 1, "exams"},
                          Case{"mcq_questions", 1, "MCQ questions"}, Case{"essay_questions", 5, "essay questions"}}) {
        SCOPED_TRACE(c.table);
        // Each table is damaged at a row that exists locally and is restored before the next case.
        damage_row(c.table, c.id);
        auto r = inspect_deployment_package(dir(), next, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("Failed to read the local ") + c.what + ": malformed JSON");
        restore(c.table);
    }
}

}  // namespace
}  // namespace tavrin::deployment
