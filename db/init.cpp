/*
 * Creates or upgrades the local SQLite schema at start-up. init_db opens the database and walks
 * kTables in order, creating each table and trying its column additions. It then applies the
 * exam_attempts additions and rebuilds that table when its stored definition lacks the four-column
 * key, or folds in a rebuild table left beside it. Last, it adds indexes and requeues stuck sync
 * items. Failed ALTER and index statements are ignored; only an open failure or a failed CREATE
 * TABLE ends start-up with an error. The exam_attempts steps depend on this order: columns first,
 * then the rebuild, then the indexes.
 */
#include "db/init.h"

#include <cstdio>
#include <string>

#include "db/connection.h"

namespace tavrin::db {
namespace {

// One table of the start-up walk. name is compared with "exam_attempts" for the recovery step and
// is used in the error text. create_sql holds the current definition, and alters brings an older
// file's table up to it.
struct TableStep {
    const char* name;
    const char* create_sql;
    // Column additions that older files need, run right after the table's creation.
    std::initializer_list<const char*> alters;
};

// needs_attempts_rebuild searches the stored CREATE text for this exact string. It must therefore
// match the key clause in the exam_attempts and rebuild definitions character for character; any
// difference in spacing or column order would make every start rebuild the table.
constexpr const char* kAttemptKey = "PRIMARY KEY (student_id, exam_id, attempt_number, component_type)";

// Tables in the order of the start-up steps. exam_attempts' migrations run only after every
// terminal table exists, so they are listed separately below.
const TableStep kTables[] = {
    {"school",
     "CREATE TABLE IF NOT EXISTS school (id INTEGER PRIMARY KEY, name TEXT NOT NULL, motto TEXT NOT NULL, "
     "username TEXT NOT NULL, logo TEXT, session_id INTEGER, term TEXT, address TEXT, phone_first TEXT, "
     "phone_second TEXT, email TEXT)",
     {"ALTER TABLE school ADD COLUMN address TEXT", "ALTER TABLE school ADD COLUMN phone_first TEXT",
      "ALTER TABLE school ADD COLUMN phone_second TEXT", "ALTER TABLE school ADD COLUMN email TEXT"}},
    {"sessions", "CREATE TABLE IF NOT EXISTS sessions (id INTEGER PRIMARY KEY, name TEXT NOT NULL)", {}},
    {"classes", "CREATE TABLE IF NOT EXISTS classes (id INTEGER PRIMARY KEY, name TEXT NOT NULL)", {}},
    {"subjects", "CREATE TABLE IF NOT EXISTS subjects (id INTEGER PRIMARY KEY, name TEXT NOT NULL)", {}},
    {"class_subjects",
     "CREATE TABLE IF NOT EXISTS class_subjects (id INTEGER PRIMARY KEY, class_id INTEGER, subject_id INTEGER, "
     "optional INTEGER)",
     {}},
    {"c_a_schemes",
     "CREATE TABLE IF NOT EXISTS c_a_schemes (id INTEGER PRIMARY KEY, code TEXT, description TEXT, "
     "marks_percentage REAL)",
     {}},
    {"c_a_scheme_classes",
     "CREATE TABLE IF NOT EXISTS c_a_scheme_classes (id INTEGER PRIMARY KEY, c_a_scheme_id INTEGER, "
     "class_id INTEGER)",
     {}},
    {"exams",
     "CREATE TABLE IF NOT EXISTS exams (id INTEGER PRIMARY KEY, title TEXT, subject_id INTEGER, subject_name TEXT, "
     "question_types TEXT, duration INTEGER, attempt_limit TEXT, show_result TEXT, status TEXT, "
     "start_datetime TEXT, end_datetime TEXT, class_ids TEXT, mcq_duration INTEGER, mcq_num_questions INTEGER, "
     "essay_duration INTEGER, essay_num_questions INTEGER, is_tournament INTEGER)",
     {"ALTER TABLE exams ADD COLUMN mcq_duration INTEGER", "ALTER TABLE exams ADD COLUMN mcq_num_questions INTEGER",
      "ALTER TABLE exams ADD COLUMN essay_duration INTEGER",
      "ALTER TABLE exams ADD COLUMN essay_num_questions INTEGER", "ALTER TABLE exams ADD COLUMN is_tournament INTEGER",
      "ALTER TABLE exams ADD COLUMN num_questions INTEGER", "ALTER TABLE exams ADD COLUMN tournament_rules TEXT",
      "ALTER TABLE exams ADD COLUMN exam_body TEXT", "ALTER TABLE exams ADD COLUMN exam_year TEXT"}},
    {"mcq_questions",
     "CREATE TABLE IF NOT EXISTS mcq_questions (id INTEGER PRIMARY KEY, assessment_id INTEGER, question TEXT, "
     "options TEXT, correct_answer TEXT, marks REAL, explanation TEXT)",
     {"ALTER TABLE mcq_questions ADD COLUMN explanation TEXT"}},
    {"essay_questions",
     "CREATE TABLE IF NOT EXISTS essay_questions (id INTEGER PRIMARY KEY, assessment_id INTEGER, parent_id INTEGER, "
     "topic TEXT, question TEXT, answer_guideline TEXT, marks REAL, cognitive_level TEXT, is_compulsory TEXT)",
     {"ALTER TABLE essay_questions ADD COLUMN topic TEXT",
      "ALTER TABLE essay_questions ADD COLUMN cognitive_level TEXT"}},
    {"students",
     "CREATE TABLE IF NOT EXISTS students (id INTEGER PRIMARY KEY, first_name TEXT, middle_name TEXT, "
     "last_name TEXT, roll_number TEXT, email TEXT, phone TEXT, gender TEXT, class_id INTEGER, class_name TEXT, "
     "password TEXT, image TEXT)",
     {"ALTER TABLE students ADD COLUMN email TEXT", "ALTER TABLE students ADD COLUMN phone TEXT"}},
    {"staff",
     "CREATE TABLE IF NOT EXISTS staff (id INTEGER PRIMARY KEY, first_name TEXT, middle_name TEXT, last_name TEXT, "
     "email TEXT, phone TEXT, role TEXT, password TEXT, image TEXT)",
     {}},
    {"exam_attempts",
     "CREATE TABLE IF NOT EXISTS exam_attempts (student_id INTEGER, exam_id INTEGER, "
     "attempt_number INTEGER DEFAULT 1, component_type TEXT DEFAULT 'mcq', started_at TEXT, completed_at TEXT, "
     "answers TEXT, is_synced INTEGER, tab_switch_count INTEGER DEFAULT 0, inactive_time INTEGER DEFAULT 0, "
     "attempted_navigation INTEGER DEFAULT 0, attempted_close INTEGER DEFAULT 0, is_exported INTEGER DEFAULT 0, "
     "PRIMARY KEY (student_id, exam_id, attempt_number, component_type))",
     {}},
    {"cbt_terminal",
     "CREATE TABLE IF NOT EXISTS cbt_terminal (id INTEGER PRIMARY KEY DEFAULT 1, terminal_uuid TEXT NOT NULL UNIQUE, "
     "terminal_label TEXT NOT NULL, terminal_location TEXT, registered_at TEXT NOT NULL, "
     "updated_at TEXT NOT NULL)",
     {}},
    {"cbt_config",
     "CREATE TABLE IF NOT EXISTS cbt_config (id INTEGER PRIMARY KEY DEFAULT 1, device_label TEXT, "
     "device_identifier TEXT, server_url TEXT, last_sync_at TEXT, last_sync_device TEXT, sync_logs TEXT)",
     {}},
    {"cbt_deployments",
     "CREATE TABLE IF NOT EXISTS cbt_deployments (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "deployment_uuid TEXT NOT NULL UNIQUE, deployment_code TEXT NOT NULL, deployment_version INTEGER NOT NULL, "
     "format_version INTEGER NOT NULL DEFAULT 2, school_id INTEGER NOT NULL, school_name TEXT, "
     "school_username TEXT, academic_session_id INTEGER, academic_session_name TEXT, term TEXT, title TEXT, "
     "package_checksum TEXT, package_filename TEXT, status TEXT NOT NULL DEFAULT 'active', manifest_json TEXT, "
     "installed_at TEXT NOT NULL, updated_at TEXT NOT NULL)",
     {}},
    {"cbt_import_history",
     "CREATE TABLE IF NOT EXISTS cbt_import_history (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "import_uuid TEXT NOT NULL UNIQUE, deployment_uuid TEXT NOT NULL, deployment_version INTEGER NOT NULL, "
     "terminal_uuid TEXT NOT NULL, package_checksum TEXT, started_at TEXT NOT NULL, completed_at TEXT, "
     "status TEXT NOT NULL, students_added INTEGER DEFAULT 0, students_updated INTEGER DEFAULT 0, "
     "classes_added INTEGER DEFAULT 0, classes_updated INTEGER DEFAULT 0, subjects_added INTEGER DEFAULT 0, "
     "subjects_updated INTEGER DEFAULT 0, exams_added INTEGER DEFAULT 0, exams_updated INTEGER DEFAULT 0, "
     "questions_added INTEGER DEFAULT 0, questions_updated INTEGER DEFAULT 0, assets_added INTEGER DEFAULT 0, "
     "assets_updated INTEGER DEFAULT 0, diff_summary_json TEXT, error_message TEXT, created_at TEXT NOT NULL)",
     {}},
    {"cbt_sync_queue",
     "CREATE TABLE IF NOT EXISTS cbt_sync_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "attempt_uuid TEXT NOT NULL UNIQUE, student_id INTEGER NOT NULL, exam_id INTEGER NOT NULL, "
     "terminal_uuid TEXT NOT NULL, deployment_uuid TEXT, deployment_version INTEGER, payload_json TEXT NOT NULL, "
     "status TEXT NOT NULL DEFAULT 'pending', retry_count INTEGER DEFAULT 0, last_error TEXT, "
     "last_attempted_at TEXT, synced_at TEXT, sync_batch_uuid TEXT, created_at TEXT NOT NULL)",
     {}},
    {"cbt_sync_batches",
     "CREATE TABLE IF NOT EXISTS cbt_sync_batches (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "batch_uuid TEXT NOT NULL UNIQUE, terminal_uuid TEXT NOT NULL, direction TEXT NOT NULL DEFAULT 'upload', "
     "status TEXT NOT NULL DEFAULT 'in_progress', items_count INTEGER DEFAULT 0, items_accepted INTEGER DEFAULT 0, "
     "items_already_processed INTEGER DEFAULT 0, items_failed INTEGER DEFAULT 0, "
     "deployment_checked INTEGER DEFAULT 0, deployment_updated INTEGER DEFAULT 0, started_at TEXT NOT NULL, "
     "completed_at TEXT, error_message TEXT, response_summary_json TEXT)",
     {}},
    {"cbt_result_packages",
     "CREATE TABLE IF NOT EXISTS cbt_result_packages (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "package_uuid TEXT NOT NULL UNIQUE, terminal_uuid TEXT NOT NULL, filename TEXT NOT NULL, "
     "file_path TEXT NOT NULL, file_size INTEGER NOT NULL DEFAULT 0, package_checksum TEXT NOT NULL, "
     "attempts_count INTEGER NOT NULL DEFAULT 0, students_count INTEGER NOT NULL DEFAULT 0, "
     "exams_count INTEGER NOT NULL DEFAULT 0, exported_at TEXT NOT NULL, created_at TEXT NOT NULL)",
     {}},
    {"cbt_admin_pin",
     "CREATE TABLE IF NOT EXISTS cbt_admin_pin (id INTEGER PRIMARY KEY DEFAULT 1, pin_hash TEXT NOT NULL, "
     "pin_salt TEXT NOT NULL, iterations INTEGER NOT NULL DEFAULT 10000, created_at TEXT NOT NULL, "
     "updated_at TEXT NOT NULL)",
     {}},
    {"cbt_pin_attempts",
     "CREATE TABLE IF NOT EXISTS cbt_pin_attempts (id INTEGER PRIMARY KEY DEFAULT 1, "
     "failed_attempts INTEGER NOT NULL DEFAULT 0, locked_until TEXT, last_failed_at TEXT, "
     "updated_at TEXT NOT NULL)",
     {}},
};

// These run after the kTables loop whatever the table's age; on a table already created with a
// column, that statement fails and is ignored. They must come before the rebuild, whose SELECT
// names cheat_status, admin_notes and the other added columns and would fail on a table that lacks
// them.
const char* const kAttemptAlters[] = {
    "ALTER TABLE exam_attempts ADD COLUMN cheat_status TEXT DEFAULT 'cleared'",
    "ALTER TABLE exam_attempts ADD COLUMN admin_notes TEXT",
    "ALTER TABLE exam_attempts ADD COLUMN attempt_uuid TEXT",
    "ALTER TABLE exam_attempts ADD COLUMN terminal_uuid TEXT",
    "ALTER TABLE exam_attempts ADD COLUMN deployment_uuid TEXT",
    "ALTER TABLE exam_attempts ADD COLUMN deployment_version INTEGER",
    "ALTER TABLE exam_attempts ADD COLUMN attempt_number INTEGER DEFAULT 1",
    "ALTER TABLE exam_attempts ADD COLUMN component_type TEXT DEFAULT 'mcq'",
    "ALTER TABLE exam_attempts ADD COLUMN is_exported INTEGER DEFAULT 0",
};

// Target side of the copy. Its entries line up one by one with TAVRIN_ATTEMPT_SOURCE_COLUMNS, so a
// new column must be added at the same position in both lists.
#define TAVRIN_ATTEMPT_COLUMNS                                                                          \
    "student_id, exam_id, attempt_number, component_type, started_at, completed_at, answers, is_synced, " \
    "tab_switch_count, inactive_time, attempted_navigation, attempted_close, cheat_status, admin_notes, " \
    "attempt_uuid, terminal_uuid, deployment_uuid, deployment_version, is_exported"
// Source side of the copy. A NULL attempt_number, component_type or is_exported is copied as 1,
// 'mcq' or 0, the values the column defaults give, so a row with NULL key parts gets a full
// four-part key in the new table.
#define TAVRIN_ATTEMPT_SOURCE_COLUMNS                                                                    \
    "student_id, exam_id, COALESCE(attempt_number, 1), COALESCE(component_type, 'mcq'), started_at, "     \
    "completed_at, answers, is_synced, tab_switch_count, inactive_time, attempted_navigation, "           \
    "attempted_close, cheat_status, admin_notes, attempt_uuid, terminal_uuid, deployment_uuid, "          \
    "deployment_version, COALESCE(is_exported, 0)"

// Several statements in one text, run in one transaction by run_atomically: create
// exam_attempts_v3 with the current key, copy every row, drop the old table and rename. INSERT OR
// IGNORE keeps the first row copied for each key. For example, two old rows for student 5 and exam
// 9 that both come out as attempt 1 and 'mcq' leave only one row in the new table.
constexpr const char* kAttemptRebuild =
    "CREATE TABLE IF NOT EXISTS exam_attempts_v3 (student_id INTEGER, exam_id INTEGER, "
    "attempt_number INTEGER DEFAULT 1, component_type TEXT DEFAULT 'mcq', started_at TEXT, completed_at TEXT, "
    "answers TEXT, is_synced INTEGER, tab_switch_count INTEGER DEFAULT 0, inactive_time INTEGER DEFAULT 0, "
    "attempted_navigation INTEGER DEFAULT 0, attempted_close INTEGER DEFAULT 0, "
    "cheat_status TEXT DEFAULT 'cleared', admin_notes TEXT, attempt_uuid TEXT, terminal_uuid TEXT, "
    "deployment_uuid TEXT, deployment_version INTEGER, is_exported INTEGER DEFAULT 0, "
    "PRIMARY KEY (student_id, exam_id, attempt_number, component_type));"
    "INSERT OR IGNORE INTO exam_attempts_v3 (" TAVRIN_ATTEMPT_COLUMNS ") SELECT " TAVRIN_ATTEMPT_SOURCE_COLUMNS
    " FROM exam_attempts;"
    "DROP TABLE exam_attempts;"
    "ALTER TABLE exam_attempts_v3 RENAME TO exam_attempts;";

// Rows of a rebuild table that an interrupted earlier start left beside a current
// exam_attempts: rows the current table already has win, the rest are taken over.
constexpr const char* kAttemptAdopt =
    "INSERT OR IGNORE INTO exam_attempts (" TAVRIN_ATTEMPT_COLUMNS ") SELECT " TAVRIN_ATTEMPT_SOURCE_COLUMNS
    " FROM exam_attempts_v3;"
    "DROP TABLE exam_attempts_v3;";

// Looks the name up in sqlite_master. A statement that cannot be prepared, or a step that fails,
// is taken as "no such table".
bool table_exists(Connection& conn, const char* name) {
    auto st = Statement::prepare(conn, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    if (!st) return false;
    st->bind(1, name);
    auto row = st->step();
    return row && *row;
}

// Runs `sql` as one transaction; on failure the database stays as it was and the failure is
// reported on standard error (start-up goes on: the attempts are still in the old table).
void run_atomically(Connection& conn, const char* sql, const char* what) {
    // A transaction that cannot start is reported the same way as a failed statement, and nothing
    // is run.
    auto tx = Transaction::begin(conn);
    std::expected<void, std::string> r;
    if (!tx) {
        r = std::unexpected(tx.error());
    } else {
        r = conn.exec(sql);
        // The commit is tried only when every statement succeeded, and a failed commit is reported
        // like a failed statement.
        if (r) r = tx->commit();
    }
    if (!r) {
        std::string line = word(what, r.error());
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}

}  // namespace

// Reads the CREATE text that SQLite stored for exam_attempts and answers true only when that text
// lacks kAttemptKey.
bool needs_attempts_rebuild(Connection& conn) {
    auto st = Statement::prepare(conn, "SELECT sql FROM sqlite_master WHERE type='table' AND name='exam_attempts'");
    if (!st) return false;
    auto row = st->step();
    // A missing table, a failed step or a non-text definition answers false, so start-up tries no
    // rebuild in those cases.
    if (!row || !*row || st->type(0) != SQLITE_TEXT) return false;
    // For example, a table created with PRIMARY KEY (student_id, exam_id) has no match and is
    // rebuilt. A table created by kTables or by kAttemptRebuild matches and is left alone.
    return st->text_view(0).find(kAttemptKey) == std::string_view::npos;
}

// These run near the end of init_db. SQLite uses a partial index only for a query whose WHERE
// clause implies the index's condition, so a condition changed here needs the queries that rely on
// it changed to match.
constexpr const char* kLookupIndexes[] = {
    "CREATE INDEX IF NOT EXISTS exam_attempts_uuid_flags "
    "ON exam_attempts (attempt_uuid, is_synced, is_exported)",
    "CREATE INDEX IF NOT EXISTS exam_attempts_open "
    "ON exam_attempts (student_id) WHERE completed_at IS NULL AND started_at IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS exam_attempts_unsent "
    "ON exam_attempts (attempt_uuid) WHERE completed_at IS NOT NULL AND is_synced = 0 "
    "AND COALESCE(is_exported, 0) = 0",
    "CREATE INDEX IF NOT EXISTS cbt_sync_queue_status ON cbt_sync_queue (status, synced_at)",
    "CREATE INDEX IF NOT EXISTS cbt_sync_queue_status_uuid ON cbt_sync_queue (status, attempt_uuid)",
    "CREATE INDEX IF NOT EXISTS cbt_sync_queue_waiting "
    "ON cbt_sync_queue (id) WHERE status IN ('pending', 'failed')",
};

// Fails only when the database cannot be opened or a table cannot be created. The open error is
// also written to standard error, while a CREATE failure is only returned.
std::expected<void, std::string> init_db(const std::filesystem::path& app_data_dir) {
    auto conn = open_db(app_data_dir);
    if (!conn) {
        std::string text = word("DATABASE ERROR: Failed to open SQLite DB: {}", conn.error());
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        return std::unexpected(std::move(text));
    }
    (void)conn->exec("PRAGMA journal_mode=WAL");

    for (const auto& t : kTables) {
        const std::string_view name = t.name;
        // Checked just before exam_attempts' CREATE. Once that statement has run, an empty
        // exam_attempts would exist, and the rows in exam_attempts_v3 could only be merged into it
        // later rather than renamed into place.
        if (name == "exam_attempts" && !table_exists(*conn, "exam_attempts") &&
            table_exists(*conn, "exam_attempts_v3")) {
            // An earlier start stopped between dropping the old table and renaming the new
            // one: the attempts live only in the rebuild table, so it becomes the table.
            (void)conn->exec("ALTER TABLE exam_attempts_v3 RENAME TO exam_attempts");
        }
        // CREATE TABLE IF NOT EXISTS leaves an existing table untouched, so an older file keeps
        // its old columns until the alters below add them.
        if (auto r = conn->exec(t.create_sql); !r) {
            return std::unexpected("DATABASE ERROR: creating " + std::string(name) + " table: " + r.error());
        }
        // An ALTER fails and is ignored when the column already exists. For example, a new school
        // table already has address, so its ADD COLUMN fails, while an older school table gains
        // the column here.
        for (const char* alter : t.alters) (void)conn->exec(alter);
    }
    for (const char* alter : kAttemptAlters) (void)conn->exec(alter);

    // The rebuild takes precedence. If an exam_attempts_v3 is also left over, CREATE TABLE IF NOT
    // EXISTS keeps that table and its rows, and the copy adds the old table's rows to it through
    // OR IGNORE.
    if (needs_attempts_rebuild(*conn)) {
        run_atomically(*conn, kAttemptRebuild, "DATABASE ERROR: rebuilding exam_attempts table: {}");
    } else if (table_exists(*conn, "exam_attempts_v3")) {
        run_atomically(*conn, kAttemptAdopt, "DATABASE ERROR: adopting exam_attempts_v3 rows: {}");
    }

    // The question lists of one exam are read on every exam screen; without these the read scans
    // every question of the school. Rows come back in the same order (ascending id per exam).
    (void)conn->exec("CREATE INDEX IF NOT EXISTS idx_mcq_questions_assessment ON mcq_questions (assessment_id)");
    (void)conn->exec("CREATE INDEX IF NOT EXISTS idx_essay_questions_assessment ON essay_questions (assessment_id)");

    // Look-up paths of the attempt and queue tables. The settled test and the queue's
    // reconciliation read the flags through the identifier index alone, so a large `answers`
    // text is never read for them; the partial indexes keep the active-exam check and a repeat
    // reconciliation from walking the whole attempt table. Created after a rebuild, which drops
    // the old table's indexes.
    for (const char* sql : kLookupIndexes) (void)conn->exec(sql);

    (void)conn->exec("UPDATE cbt_sync_queue SET status = 'pending' WHERE status = 'processing'");

    // Also reached when the attempt rebuild or adoption failed, because run_atomically only
    // reports its failure.
    std::fputs("DATABASE SUCCESS: SQLite database tables initialized successfully.\n", stdout);
    std::fflush(stdout);
    return {};
}

}  // namespace tavrin::db
