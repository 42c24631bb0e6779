// School data store speed, each against a bare baseline measured in the same run:
//   - storing a whole set from JSON text (fresh database and replace path) against bare
//     prepared-statement inserts of the same rows in one transaction;
//   - reading the whole set to JSON text against bare statements plus the record writers;
//   - one exam's question list against the whole-set read.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/init.h"
#include "db/school_store.h"
#include "records/json.h"
#include "records/school_data.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin;
using namespace tavrin::records;

// The set's size: 5,000 students, 200 staff, 300 exams, 20,000 MCQ and 3,000 essay questions. The
// question loops spread questions over exam ids 1 to 300 through q % kExams.
constexpr int kStudents = 5000, kStaff = 200, kExams = 300, kMcq = 20000, kEssay = 3000;

// HTML of a few hundred bytes per question, so question text dominates the set's size much as rich
// prompts would. Images cycle through 50 file names.
std::string html_prompt(int i) {
    return "<p>Question " + std::to_string(i) +
           ": <strong>Read</strong> the passage below and choose the answer that best completes the statement. "
           "<em>Take care</em> with units.</p><p><img src=\"figure-" + std::to_string(i % 50) +
           ".png\" alt=\"figure\"/></p><ul><li>Consider the first case</li><li>then the second</li></ul>";
}

// Builds the set deterministically, so every benchmark stores and reads the same rows.
SyncPayload generate() {
    SyncPayload p;
    p.school = School{1, "Benchmark Secondary School", "Knowledge is light", "bench", "logo.png", 1,
                      json::Value("first"), "1 School Road", "0800000001", std::nullopt, "office@bench.example"};
    p.sessions = {{1, "2025/2026"}};
    for (int c = 1; c <= 12; ++c) p.classes.push_back({c, "Class " + std::to_string(c)});
    for (int s = 1; s <= 20; ++s) p.subjects.push_back({s, "Subject " + std::to_string(s)});
    // Class and subject ids repeat with period lcm(12, 20) = 60, so the 240 rows cover 60 distinct
    // pairs four times each. Every third row is optional.
    for (int i = 1; i <= 240; ++i) p.class_subjects.push_back({i, 1 + (i - 1) % 12, 1 + (i - 1) % 20, i % 3 == 0});
    p.c_a_schemes = {{1, "CA1", "First test", 20.0}, {2, "CA2", "Second test", 20.0}, {3, "EX", "Exam", 60.0}};
    for (int i = 1; i <= 12; ++i) p.c_a_scheme_classes.push_back({i, 1 + i % 3, i});
    for (int e = 1; e <= kExams; ++e) {
        Exam x;
        x.id = e;
        x.title = "Exam " + std::to_string(e);
        x.subject_id = 1 + e % 20;
        x.subject_name = "Subject " + std::to_string(x.subject_id);
        x.question_types = e % 4 == 0 ? "mixed" : "mcq";
        x.duration = 60;
        // Odd exams get a numeric attempt limit and even ones the text value, so both JSON shapes
        // are stored.
        x.attempt_limit = e % 2 ? json::Value(std::int64_t{1}) : json::Value("unlimited");
        x.show_result = json::Value(true);
        x.status = "active";
        x.start_datetime = "2026-03-01T08:00:00Z";
        x.end_datetime = "2026-03-01T12:00:00Z";
        x.class_ids = {1 + e % 12, 1 + (e + 1) % 12};
        x.mcq_duration = 40;
        x.mcq_num_questions = 50;
        x.is_tournament = false;
        p.exams.push_back(std::move(x));
    }
    for (int q = 1; q <= kMcq; ++q) {
        json::Object options{{"a", json::Value("Option A " + std::to_string(q))},
                             {"b", json::Value("Option B")},
                             {"c", json::Value("Option C")},
                             {"d", json::Value("<b>Option D</b>")}};
        // Each MCQ gets an options object and one in five gets an explanation. Exam 150 receives
        // the questions with q % 300 = 149, that is 149, 449, … 19,949, which is 67 questions.
        p.mcq_questions.push_back({q, 1 + q % kExams, html_prompt(q), json::Value(std::move(options)), "a", 1.0,
                                   q % 5 == 0 ? std::optional<std::string>("Because of the rule.") : std::nullopt});
    }
    for (int q = 1; q <= kEssay; ++q) {
        // Every third essay question points to the previous id as its parent; the rest have none.
        p.essay_questions.push_back({q, 1 + q % kExams, q % 3 == 0 ? std::optional<std::int64_t>(q - 1) : std::nullopt,
                                     "Topic", html_prompt(q), "<p>Mark for <b>method</b> and answer.</p>", 10.0,
                                     "analysis", json::Value(true)});
    }
    for (int s = 1; s <= kStudents; ++s) {
        p.students.push_back({s, "First" + std::to_string(s), std::nullopt, "Last" + std::to_string(s),
                              "R" + std::to_string(100000 + s), std::nullopt, std::nullopt, s % 2 ? "male" : "female",
                              1 + s % 12, "Class " + std::to_string(1 + s % 12),
                              "$2b$10$abcdefghijklmnopqrstuuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01",
                              std::to_string(s) + ".jpg"});
    }
    for (int s = 1; s <= kStaff; ++s) {
        p.staff.push_back({s, "Staff" + std::to_string(s), std::nullopt, "Member", "s" + std::to_string(s) + "@x",
                           "0800", s == 1 ? "admin" : "teacher", "$2b$10$hash", std::nullopt});
    }
    p.exported_at = "2026-02-01T00:00:00Z";
    return p;
}

// Built on first use and kept for the run, so generation time never falls inside a timed loop.
const SyncPayload& payload() {
    static const SyncPayload p = generate();
    return p;
}
const std::string& payload_json() {
    // The JSON text the end-to-end store parses, serialised once from the same records.
    static const std::string t = serialize_sync_payload(payload());
    return t;
}

// A fresh data directory with an initialised database; removed with the object.
struct Dir {
    fs::path path;
    Dir() {
        std::string t = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place inside the string's buffer and creates the
        // directory. The returned pointer is into `t`, which is copied into `path` here.
        path = mkdtemp(t.data());
        // Initialisation output is silenced like the stores' output.
        quiet([&] { (void)db::init_db(path); });
    }
    ~Dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // The stores print a success line per call; keep them out of the report.
    template <class F>
    static void quiet(F f) {
        // Flushes first, so text already buffered is printed before fd 1 is redirected and not
        // lost with the store's output.
        std::fflush(stdout);
        // Only fd 1 is redirected; stderr still reaches the terminal.
        int saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
        f();
        // A second flush pushes anything `f` buffered into /dev/null before the saved descriptor
        // is restored.
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

// ---- storing --------------------------------------------------------------------------------

void store_end_to_end(const fs::path& dir) {
    // Parsing sits inside the timed work, so this path measures JSON text to stored rows.
    auto p = deserialize_sync_payload(payload_json());
    if (!p) std::abort();
    if (!db::save_sync_payload(dir, std::move(*p))) std::abort();
}

// The bare baseline: the rows as ready-made column values, inserted with prepared statements.
struct BareRows {
    // JSON columns as ready-made text, one entry per record in payload order. Store_bare indexes
    // them with the same i as the records.
    std::vector<std::string> mcq_options, essay_compulsory, exam_limit, exam_show, exam_classes;
};
const BareRows& bare_rows() {
    static const BareRows rows = [] {
        BareRows r;
        // Serialised once here, so the bare baseline is not charged for JSON writing.
        for (const auto& q : payload().mcq_questions) r.mcq_options.push_back(json::to_string(q.options));
        for (const auto& q : payload().essay_questions) r.essay_compulsory.push_back(json::to_string(q.is_compulsory));
        for (const auto& e : payload().exams) {
            r.exam_limit.push_back(json::to_string(e.attempt_limit));
            r.exam_show.push_back(json::to_string(e.show_result));
            std::string ids = "[";
            // Writes the class ids as a JSON array, for example "[3,4]" for exam 2.
            for (std::size_t i = 0; i < e.class_ids.size(); ++i) ids += (i ? "," : "") + std::to_string(e.class_ids[i]);
            r.exam_classes.push_back(ids + "]");
        }
        return r;
    }();
    return rows;
}

void bind_text(sqlite3_stmt* st, int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, which is required where a
    // temporary string is passed, such as the "first" literal below.
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}
void bind_opt(sqlite3_stmt* st, int i, const std::optional<std::string>& s) {
    // An empty optional binds SQL NULL instead of an empty string.
    if (s) bind_text(st, i, *s); else sqlite3_bind_null(st, i);
}
void bind_opt(sqlite3_stmt* st, int i, const std::optional<std::int64_t>& v) {
    if (v) sqlite3_bind_int64(st, i, *v); else sqlite3_bind_null(st, i);
}
// Aborts on anything but SQLITE_DONE, then resets the statement so the next row reuses the same
// prepared statement.
void step_reset(sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_reset(st);
}

// Writes the same rows as the store with one prepared statement per table inside a single
// transaction. INSERT OR REPLACE lets the replace benchmark overwrite rows that already exist.
void store_bare(const fs::path& dir) {
    const SyncPayload& p = payload();
    const BareRows& rows = bare_rows();
    sqlite3* db = nullptr;
    // Opens the database file that `init_db` created in `dir`, bypassing the store's connection
    // helper.
    sqlite3_open((dir / "tavrin_cbt.db").c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    // Every prepare reuses `st`; each table's statement is finalised before the next prepare
    // overwrites it.
    auto prep = [&](const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); };

    prep("INSERT OR REPLACE INTO school (id, name, motto, username, logo, session_id, term, address, phone_first, "
         "phone_second, email) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_bind_int64(st, 1, p.school.id);
    bind_text(st, 2, p.school.name);
    bind_opt(st, 3, p.school.motto);
    bind_text(st, 4, p.school.username);
    bind_opt(st, 5, p.school.logo);
    bind_opt(st, 6, p.school.session_id);
    // The term is written as the literal text the generator puts into the school record.
    bind_text(st, 7, "first");
    bind_opt(st, 8, p.school.address);
    bind_opt(st, 9, p.school.phone_first);
    bind_opt(st, 10, p.school.phone_second);
    bind_opt(st, 11, p.school.email);
    step_reset(st);
    sqlite3_finalize(st);
    // One generic loop serves the three id/name tables, whose records all have `id` and `name`.
    auto id_names = [&](const char* sql, const auto& list) {
        prep(sql);
        for (const auto& e : list) {
            sqlite3_bind_int64(st, 1, e.id);
            bind_text(st, 2, e.name);
            step_reset(st);
        }
        sqlite3_finalize(st);
    };
    id_names("INSERT OR REPLACE INTO sessions (id, name) VALUES (?, ?)", p.sessions);
    id_names("INSERT OR REPLACE INTO classes (id, name) VALUES (?, ?)", p.classes);
    id_names("INSERT OR REPLACE INTO subjects (id, name) VALUES (?, ?)", p.subjects);
    prep("INSERT OR REPLACE INTO class_subjects (id, class_id, subject_id, optional) VALUES (?, ?, ?, ?)");
    for (const auto& e : p.class_subjects) {
        sqlite3_bind_int64(st, 1, e.id);
        sqlite3_bind_int64(st, 2, e.class_id);
        sqlite3_bind_int64(st, 3, e.subject_id);
        sqlite3_bind_int64(st, 4, e.optional);
        step_reset(st);
    }
    sqlite3_finalize(st);
    prep("INSERT OR REPLACE INTO c_a_schemes (id, code, description, marks_percentage) VALUES (?, ?, ?, ?)");
    for (const auto& e : p.c_a_schemes) {
        sqlite3_bind_int64(st, 1, e.id);
        bind_opt(st, 2, e.code);
        bind_opt(st, 3, e.description);
        // Every generated scheme has a percentage, so the value is read without a check.
        sqlite3_bind_double(st, 4, *e.marks_percentage);
        step_reset(st);
    }
    sqlite3_finalize(st);
    prep("INSERT OR REPLACE INTO c_a_scheme_classes (id, c_a_scheme_id, class_id) VALUES (?, ?, ?)");
    for (const auto& e : p.c_a_scheme_classes) {
        sqlite3_bind_int64(st, 1, e.id);
        sqlite3_bind_int64(st, 2, e.c_a_scheme_id);
        sqlite3_bind_int64(st, 3, e.class_id);
        step_reset(st);
    }
    sqlite3_finalize(st);
    prep("INSERT OR REPLACE INTO exams (id, title, subject_id, subject_name, question_types, duration, attempt_limit, "
         "show_result, status, start_datetime, end_datetime, class_ids, mcq_duration, mcq_num_questions, "
         "essay_duration, essay_num_questions, is_tournament, num_questions, tournament_rules, exam_body, exam_year) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (std::size_t i = 0; i < p.exams.size(); ++i) {
        const Exam& e = p.exams[i];
        sqlite3_bind_int64(st, 1, e.id);
        bind_text(st, 2, e.title);
        sqlite3_bind_int64(st, 3, e.subject_id);
        bind_text(st, 4, e.subject_name);
        bind_text(st, 5, e.question_types);
        sqlite3_bind_int64(st, 6, e.duration);
        bind_text(st, 7, rows.exam_limit[i]);
        bind_text(st, 8, rows.exam_show[i]);
        bind_text(st, 9, e.status);
        bind_opt(st, 10, e.start_datetime);
        bind_opt(st, 11, e.end_datetime);
        bind_text(st, 12, rows.exam_classes[i]);
        bind_opt(st, 13, e.mcq_duration);
        bind_opt(st, 14, e.mcq_num_questions);
        bind_opt(st, 15, e.essay_duration);
        bind_opt(st, 16, e.essay_num_questions);
        // A missing flag is stored as 0.
        sqlite3_bind_int64(st, 17, e.is_tournament.value_or(false));
        bind_opt(st, 18, e.num_questions);
        // The tournament rules column is always bound NULL.
        sqlite3_bind_null(st, 19);
        bind_opt(st, 20, e.exam_body);
        bind_opt(st, 21, e.exam_year);
        step_reset(st);
    }
    sqlite3_finalize(st);
    prep("INSERT OR REPLACE INTO mcq_questions (id, assessment_id, question, options, correct_answer, marks, "
         "explanation) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (std::size_t i = 0; i < p.mcq_questions.size(); ++i) {
        const MCQQuestion& q = p.mcq_questions[i];
        sqlite3_bind_int64(st, 1, q.id);
        sqlite3_bind_int64(st, 2, q.assessment_id);
        bind_text(st, 3, q.question);
        bind_text(st, 4, rows.mcq_options[i]);
        bind_text(st, 5, q.correct_answer);
        sqlite3_bind_double(st, 6, q.marks);
        bind_opt(st, 7, q.explanation);
        step_reset(st);
    }
    sqlite3_finalize(st);
    prep("INSERT OR REPLACE INTO essay_questions (id, assessment_id, parent_id, topic, question, answer_guideline, "
         "marks, cognitive_level, is_compulsory) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (std::size_t i = 0; i < p.essay_questions.size(); ++i) {
        const EssayQuestion& q = p.essay_questions[i];
        sqlite3_bind_int64(st, 1, q.id);
        sqlite3_bind_int64(st, 2, q.assessment_id);
        bind_opt(st, 3, q.parent_id);
        bind_opt(st, 4, q.topic);
        bind_text(st, 5, q.question);
        bind_opt(st, 6, q.answer_guideline);
        sqlite3_bind_double(st, 7, q.marks);
        bind_opt(st, 8, q.cognitive_level);
        bind_text(st, 9, rows.essay_compulsory[i]);
        step_reset(st);
    }
    sqlite3_finalize(st);
    prep("INSERT OR REPLACE INTO students (id, first_name, middle_name, last_name, roll_number, email, phone, gender, "
         "class_id, class_name, password, image) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& s : p.students) {
        sqlite3_bind_int64(st, 1, s.id);
        bind_text(st, 2, s.first_name);
        bind_opt(st, 3, s.middle_name);
        bind_text(st, 4, s.last_name);
        bind_text(st, 5, s.roll_number);
        bind_opt(st, 6, s.email);
        bind_opt(st, 7, s.phone);
        bind_text(st, 8, s.gender);
        sqlite3_bind_int64(st, 9, s.class_id);
        bind_text(st, 10, s.class_name);
        bind_text(st, 11, s.password);
        bind_opt(st, 12, s.image);
        step_reset(st);
    }
    sqlite3_finalize(st);
    prep("INSERT OR REPLACE INTO staff (id, first_name, middle_name, last_name, email, phone, role, password, image) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& s : p.staff) {
        sqlite3_bind_int64(st, 1, s.id);
        bind_text(st, 2, s.first_name);
        bind_opt(st, 3, s.middle_name);
        bind_text(st, 4, s.last_name);
        bind_text(st, 5, s.email);
        bind_text(st, 6, s.phone);
        bind_text(st, 7, s.role);
        bind_text(st, 8, s.password);
        bind_opt(st, 9, s.image);
        step_reset(st);
    }
    sqlite3_finalize(st);
    // Only the commit is checked here; the individual row failures already abort in step_reset.
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(db);
}

template <void (*Store)(const fs::path&)>
void BM_StoreFresh(benchmark::State& state) {
    // Builds the static payload, its JSON and the bare column texts before any timed iteration.
    payload_json();
    bare_rows();
    for (auto _ : state) {
        // Creating the directory and initialising its database happen while the timer is paused;
        // only the store call is timed.
        state.PauseTiming();
        {
            Dir dir;
            state.ResumeTiming();
            Dir::quiet([&] { Store(dir.path); });
            // The pause also covers the end of the scope, where Dir's destructor deletes the
            // directory, so removal is not counted.
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}

template <void (*Store)(const fs::path&)>
void BM_StoreReplace(benchmark::State& state) {
    payload_json();
    bare_rows();
    Dir dir;
    // One untimed store first, so every timed store replaces rows that already exist.
    Dir::quiet([&] { Store(dir.path); });
    for (auto _ : state) Dir::quiet([&] { Store(dir.path); });
}

// Real time is used because most of the cost is file I/O, which CPU time would undercount.
BENCHMARK(BM_StoreFresh<store_bare>)->Name("store_fresh/bare_inserts")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreFresh<store_end_to_end>)->Name("store_fresh/db_save_sync_payload")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreReplace<store_bare>)->Name("store_replace/bare_inserts")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreReplace<store_end_to_end>)->Name("store_replace/db_save_sync_payload")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- reading --------------------------------------------------------------------------------

const fs::path& filled_dir() {
    // One filled database shared by all three read benchmarks. It is built by the end-to-end store
    // on first call and removed at exit by Dir's destructor.
    static Dir dir;
    static bool filled = [] {
        Dir::quiet([] { store_end_to_end(dir.path); });
        return true;
    }();
    (void)filled;
    return dir.path;
}

std::string col_text(sqlite3_stmt* st, int i) {
    // The text pointer is fetched before sqlite3_column_bytes, so the length matches the returned
    // text. A NULL column gives an empty string.
    const unsigned char* t = sqlite3_column_text(st, i);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, i)) : std::string();
}
std::optional<std::string> col_opt(sqlite3_stmt* st, int i) {
    // Checks the column type so NULL stays distinct from empty text.
    if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
    return col_text(st, i);
}
std::optional<std::int64_t> col_opt_int(sqlite3_stmt* st, int i) {
    if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(st, i);
}
json::Value col_json(sqlite3_stmt* st, int i) {
    auto v = json::parse(col_text(st, i));
    // Unparsable text becomes a default Value instead of failing the read.
    return v ? std::move(*v) : json::Value();
}

// The bare baseline: the same statements with the raw interface, the same records, the same writer.
std::string read_bare(const fs::path& dir) {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "tavrin_cbt.db").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    // Prepares, runs `row` once per result row, then finalises. Row lambdas read through the
    // shared `st`, which points at the current statement while they run.
    auto each = [&](const char* sql, auto row) {
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) row();
        sqlite3_finalize(st);
    };
    SyncPayload p;
    each("SELECT id, name, motto, username, logo, session_id, term, address, phone_first, phone_second, email FROM "
         "school LIMIT 1",
         [&] {
             // The term is read back as a JSON string value, mirroring how it was bound.
             p.school = School{sqlite3_column_int64(st, 0), col_text(st, 1), col_opt(st, 2), col_text(st, 3),
                               col_opt(st, 4), col_opt_int(st, 5), json::Value(col_text(st, 6)), col_opt(st, 7),
                               col_opt(st, 8), col_opt(st, 9), col_opt(st, 10)};
         });
    each("SELECT id, name FROM sessions", [&] { p.sessions.push_back({sqlite3_column_int64(st, 0), col_text(st, 1)}); });
    each("SELECT id, name FROM classes", [&] { p.classes.push_back({sqlite3_column_int64(st, 0), col_text(st, 1)}); });
    each("SELECT id, name FROM subjects", [&] { p.subjects.push_back({sqlite3_column_int64(st, 0), col_text(st, 1)}); });
    each("SELECT id, class_id, subject_id, optional FROM class_subjects", [&] {
        p.class_subjects.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1),
                                    sqlite3_column_int64(st, 2), sqlite3_column_int64(st, 3) == 1});
    });
    each("SELECT id, code, description, marks_percentage FROM c_a_schemes", [&] {
        p.c_a_schemes.push_back({sqlite3_column_int64(st, 0), col_opt(st, 1), col_opt(st, 2), sqlite3_column_double(st, 3)});
    });
    each("SELECT id, c_a_scheme_id, class_id FROM c_a_scheme_classes", [&] {
        p.c_a_scheme_classes.push_back(
            {sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2)});
    });
    each("SELECT id, title, subject_id, subject_name, question_types, duration, attempt_limit, show_result, status, "
         "start_datetime, end_datetime, class_ids, mcq_duration, mcq_num_questions, essay_duration, "
         "essay_num_questions, is_tournament, num_questions, tournament_rules, exam_body, exam_year FROM exams",
         [&] {
             Exam e;
             e.id = sqlite3_column_int64(st, 0);
             e.title = col_text(st, 1);
             e.subject_id = sqlite3_column_int64(st, 2);
             e.subject_name = col_text(st, 3);
             e.question_types = col_text(st, 4);
             e.duration = sqlite3_column_int64(st, 5);
             e.attempt_limit = col_json(st, 6);
             e.show_result = col_json(st, 7);
             e.status = col_text(st, 8);
             e.start_datetime = col_opt(st, 9);
             e.end_datetime = col_opt(st, 10);
             json::Value ids = col_json(st, 11);
             // Class ids are rebuilt from the stored JSON array; a non-array value leaves them
             // empty.
             if (ids.is_array())
                 for (const auto& v : ids.as_array()) e.class_ids.push_back(static_cast<std::int64_t>(v.as_uint()));
             e.mcq_duration = col_opt_int(st, 12);
             e.mcq_num_questions = col_opt_int(st, 13);
             e.essay_duration = col_opt_int(st, 14);
             e.essay_num_questions = col_opt_int(st, 15);
             e.is_tournament = sqlite3_column_int64(st, 16) == 1;
             e.num_questions = col_opt_int(st, 17);
             // Column 18, the tournament rules, is selected but not read, matching the NULL always
             // stored.
             e.exam_body = col_opt(st, 19);
             e.exam_year = col_opt(st, 20);
             p.exams.push_back(std::move(e));
         });
    each("SELECT id, assessment_id, question, options, correct_answer, marks, explanation FROM mcq_questions", [&] {
        p.mcq_questions.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), col_text(st, 2),
                                   col_json(st, 3), col_text(st, 4), sqlite3_column_double(st, 5), col_opt(st, 6)});
    });
    each("SELECT id, assessment_id, parent_id, question, answer_guideline, marks, is_compulsory, topic, "
         "cognitive_level FROM essay_questions",
         [&] {
             // The select lists topic and cognitive level last, so columns 7 and 8 fill those
             // fields out of order to match the record layout.
             p.essay_questions.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1),
                                          col_opt_int(st, 2), col_opt(st, 7), col_text(st, 3), col_opt(st, 4),
                                          sqlite3_column_double(st, 5), col_opt(st, 8), col_json(st, 6)});
         });
    each("SELECT id, first_name, middle_name, last_name, roll_number, email, phone, gender, class_id, class_name, "
         "password, image FROM students",
         [&] {
             p.students.push_back({sqlite3_column_int64(st, 0), col_text(st, 1), col_opt(st, 2), col_text(st, 3),
                                   col_text(st, 4), col_opt(st, 5), col_opt(st, 6), col_text(st, 7),
                                   sqlite3_column_int64(st, 8), col_text(st, 9), col_text(st, 10), col_opt(st, 11)});
         });
    each("SELECT id, first_name, middle_name, last_name, email, phone, role, password, image FROM staff", [&] {
        p.staff.push_back({sqlite3_column_int64(st, 0), col_text(st, 1), col_opt(st, 2), col_text(st, 3),
                           col_text(st, 4), col_text(st, 5), col_text(st, 6), col_text(st, 7), col_opt(st, 8)});
    });
    sqlite3_close(db);
    // Ends with the same writer as the end-to-end path, so the gap between the two is the store's
    // read layer.
    return serialize_sync_payload(p);
}

std::string read_end_to_end(const fs::path& dir) {
    std::string out;
    Dir::quiet([&] {
        // Both an error and an empty result abort, so a timed read always produced a full set.
        auto r = db::get_school_data(dir);
        if (!r || !*r) std::abort();
        // Serialised inside the silenced call, so any store output during the read stays out of
        // the report.
        out = serialize_sync_payload(**r);
    });
    return out;
}

void BM_ReadBare(benchmark::State& state) {
    const fs::path& dir = filled_dir();
    // Keeping the returned text stops the whole read from being discarded.
    for (auto _ : state) benchmark::DoNotOptimize(read_bare(dir));
}
void BM_ReadEndToEnd(benchmark::State& state) {
    const fs::path& dir = filled_dir();
    for (auto _ : state) benchmark::DoNotOptimize(read_end_to_end(dir));
}
void BM_OneExamQuestions(benchmark::State& state) {
    const fs::path& dir = filled_dir();
    for (auto _ : state) {
        // Exam 150 has 67 generated MCQ rows, so this measures a small filtered read plus its list
        // writer, for comparison with the whole-set read.
        auto r = db::get_mcq_questions(dir, 150);
        if (!r || r->empty()) std::abort();
        benchmark::DoNotOptimize(serialize_mcq_question_list(*r));
    }
}

// Names put the baseline and the command side by side under one prefix in the report.
BENCHMARK(BM_ReadBare)->Name("read_whole_set/bare_statements_and_writers")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadEndToEnd)->Name("read_whole_set/db_get_school_data")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneExamQuestions)->Name("read_one_exam/db_get_mcq_questions")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
