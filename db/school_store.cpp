/*
 * Copies a school's sync payload into the local tables and reads it back. write_sync_payload
 * upserts the school row and then each list by id through insert_all, turning JSON fields into
 * text; save_sync_payload wraps the write in one transaction. get_school_data answers "no school"
 * when the school table is empty, and otherwise fills a payload from every table. The per-table
 * row readers turn stored text back into JSON and skip rows they cannot read, while any statement
 * failure fails the whole read. The question getters use the same readers for one exam, and each
 * path-taking overload opens a connection and calls its connection overload.
 */
#include "db/school_store.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "db/columns.h"
#include "records/json.h"

namespace tavrin::db {
namespace {

using namespace tavrin::records;

// Passed to with_connection by every path-taking overload below.
constexpr const char* kConnFail = "DATABASE ERROR: DB conn fail: {}";

// ---------------------------------------------------------------------------------------------
// Writing

// SQLite keeps NaN as NULL, and a NULL mark drops the question from every later read; 0 keeps
// the question visible so that a teacher can see and correct it.
double storable_real(double v) { return std::isnan(v) ? 0.0 : v; }

// Serialises a JSON value for a TEXT column. Exam limits, MCQ options and is_compulsory are stored
// this way and parsed back by the readers.
std::string json_text(const json::Value& v) { return json::to_string(v); }

// The school's term column holds the term as plain text, not as JSON.
std::optional<std::string> term_text(const std::optional<json::Value>& term) {
    // No term gives NULL. A boolean becomes "true" or "false", a number its JSON text and a string
    // its bare text; any other kind also gives NULL. For example, 2 is stored as "2", and because
    // the reader turns text into a JSON string, it reads back as the string "2".
    if (!term) return std::nullopt;
    switch (term->kind()) {
        case json::Kind::boolean: return std::string(term->as_bool() ? "true" : "false");
        case json::Kind::uint:
        case json::Kind::int_:
        case json::Kind::real: return json::to_string(*term);
        case json::Kind::string: return term->as_string();
        default: return std::nullopt;
    }
}

// Writes ids as a JSON array without building a json::Value: {4, 7} becomes "[4,7]" and an empty
// list becomes "[]". integer_list reads the text back.
std::string id_list_text(const std::vector<std::int64_t>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ',';
        json::write_int(out, ids[i]);
    }
    out += ']';
    return out;
}

// Prepares `sql` once and runs it per element; the first failure is worded with `error_text`.
template <class T, class Bind>
std::expected<void, std::string> insert_all(Connection& conn, const char* sql, std::string_view error_text,
                                            const std::vector<T>& items, Bind bind) {
    // An empty list returns before anything is prepared, so a list missing from the payload costs
    // no statement.
    if (items.empty()) return {};
    auto st = Statement::prepare(conn, sql);
    if (!st) return fail_with(error_text, st.error());
    // The loop stops at the first failed row. Rows already run stay written unless the caller's
    // transaction is rolled back, as save_sync_payload's is.
    for (const T& item : items) {
        bind(*st, item);
        if (auto r = st->run(); !r) return fail_with(error_text, r.error());
    }
    return {};
}

}  // namespace

// Upserts each part of the payload by id in a fixed order, school first, and returns at the first
// failure with that table's text from texts. Local rows absent from the payload are not removed.
// Runs no transaction of its own; save_sync_payload supplies one.
std::expected<void, std::string> write_sync_payload(Connection& conn, const SyncPayload& p,
                                                    const SchoolWriteTexts& texts) {
    {
        const School& s = p.school;
        auto st = Statement::prepare(conn,
            "INSERT OR REPLACE INTO school (id, name, motto, username, logo, session_id, term, address, phone_first, "
            "phone_second, email) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        if (!st) return fail_with(texts.school, st.error());
        // motto is NOT NULL in the table, so a missing motto is stored as an empty string.
        st->bind_all(s.id, s.name, s.motto ? *s.motto : std::string(), s.username, s.logo, s.session_id,
                     term_text(s.term), s.address, s.phone_first, s.phone_second, s.email);
        if (auto r = st->run(); !r) return fail_with(texts.school, r.error());
    }
    // Shared by sessions, classes and subjects, whose records each carry only id and name.
    auto id_name = [](Statement& st, const auto& e) { st.bind_all(e.id, e.name); };
    if (auto r = insert_all(conn, "INSERT OR REPLACE INTO sessions (id, name) VALUES (?, ?)",
                            texts.session, p.sessions, id_name); !r)
        return r;
    if (auto r = insert_all(conn, "INSERT OR REPLACE INTO classes (id, name) VALUES (?, ?)",
                            texts.class_, p.classes, id_name); !r)
        return r;
    if (auto r = insert_all(conn, "INSERT OR REPLACE INTO subjects (id, name) VALUES (?, ?)",
                            texts.subject, p.subjects, id_name); !r)
        return r;
    if (auto r = insert_all(conn,
            "INSERT OR REPLACE INTO class_subjects (id, class_id, subject_id, optional) VALUES (?, ?, ?, ?)",
            texts.class_subject, p.class_subjects,
            [](Statement& st, const ClassSubject& e) { st.bind_all(e.id, e.class_id, e.subject_id, e.optional); });
        !r)
        return r;
    if (auto r = insert_all(conn,
            "INSERT OR REPLACE INTO c_a_schemes (id, code, description, marks_percentage) VALUES (?, ?, ?, ?)",
            texts.ca_scheme, p.c_a_schemes,
            [](Statement& st, const CAScheme& e) {
                st.bind_all(e.id, e.code, e.description, e.marks_percentage);
            });
        !r)
        return r;
    if (auto r = insert_all(conn,
            "INSERT OR REPLACE INTO c_a_scheme_classes (id, c_a_scheme_id, class_id) VALUES (?, ?, ?)",
            texts.ca_scheme_class, p.c_a_scheme_classes,
            [](Statement& st, const CASchemeClass& e) { st.bind_all(e.id, e.c_a_scheme_id, e.class_id); });
        !r)
        return r;
    if (auto r = insert_all(conn,
            "INSERT OR REPLACE INTO exams (id, title, subject_id, subject_name, question_types, duration, "
            "attempt_limit, show_result, status, start_datetime, end_datetime, class_ids, mcq_duration, "
            "mcq_num_questions, essay_duration, essay_num_questions, is_tournament, num_questions, tournament_rules, "
            "exam_body, exam_year) \n             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            texts.exam, p.exams,
            [](Statement& st, const Exam& e) {
                std::optional<std::string> rules;
                if (e.tournament_rules) rules = json_text(*e.tournament_rules);
                // attempt_limit and show_result go in as JSON text and class_ids as "[...]". A
                // missing is_tournament is stored as false, so it reads back as false rather than
                // absent.
                st.bind_all(e.id, e.title, e.subject_id, e.subject_name, e.question_types, e.duration,
                            json_text(e.attempt_limit), json_text(e.show_result), e.status, e.start_datetime,
                            e.end_datetime, id_list_text(e.class_ids), e.mcq_duration, e.mcq_num_questions,
                            e.essay_duration, e.essay_num_questions, e.is_tournament.value_or(false),
                            e.num_questions, rules, e.exam_body, e.exam_year);
            });
        !r)
        return r;
    if (auto r = insert_all(conn,
            "INSERT OR REPLACE INTO mcq_questions (id, assessment_id, question, options, correct_answer, marks, "
            "explanation) VALUES (?, ?, ?, ?, ?, ?, ?)",
            texts.mcq_question, p.mcq_questions,
            [](Statement& st, const MCQQuestion& e) {
                // options is stored as JSON text; read_mcq_question_row parses it back and falls
                // back to an empty object.
                st.bind_all(e.id, e.assessment_id, e.question, json_text(e.options), e.correct_answer,
                            storable_real(e.marks), e.explanation);
            });
        !r)
        return r;
    if (auto r = insert_all(conn,
            "INSERT OR REPLACE INTO essay_questions (id, assessment_id, parent_id, topic, question, answer_guideline, "
            "marks, cognitive_level, is_compulsory) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            texts.essay_question, p.essay_questions,
            [](Statement& st, const EssayQuestion& e) {
                // is_compulsory is stored as its JSON text, for example true as "true". The reader
                // also accepts integer and real values in this column.
                st.bind_all(e.id, e.assessment_id, e.parent_id, e.topic, e.question, e.answer_guideline,
                            storable_real(e.marks), e.cognitive_level, json_text(e.is_compulsory));
            });
        !r)
        return r;
    if (auto r = insert_all(conn,
            "INSERT OR REPLACE INTO students (id, first_name, middle_name, last_name, roll_number, email, phone, "
            "gender, class_id, class_name, password, image) \n             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            texts.student, p.students,
            [](Statement& st, const LocalStudent& e) {
                st.bind_all(e.id, e.first_name, e.middle_name, e.last_name, e.roll_number, e.email, e.phone,
                            e.gender, e.class_id, e.class_name, e.password, e.image);
            });
        !r)
        return r;
    if (auto r = insert_all(conn,
            "INSERT OR REPLACE INTO staff (id, first_name, middle_name, last_name, email, phone, role, password, "
            "image) \n             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            texts.staff, p.staff,
            [](Statement& st, const LocalStaff& e) {
                st.bind_all(e.id, e.first_name, e.middle_name, e.last_name, e.email, e.phone, e.role, e.password,
                            e.image);
            });
        !r)
        return r;
    return {};
}

namespace {

// ---------------------------------------------------------------------------------------------
// Reading

// Evaluates a column reader; on failure the enclosing row reader fails with its text.
#define TAVRIN_COL(target, expr)                              \
    do {                                                      \
        auto tavrin_col_v = (expr);                           \
        if (!tavrin_col_v) return std::unexpected(std::move(tavrin_col_v.error())); \
        target = std::move(*tavrin_col_v);                    \
    } while (0)

// A JSON column of the exam: the parsed value, or the text itself as a JSON string.
json::Value json_or_string(std::string text) {
    // For example, a stored "3" parses to the number 3 and "[1]" to an array, while "abc" is not
    // JSON and becomes the string "abc". Either form of the column therefore yields a value.
    auto v = json::parse(text);
    if (v) return std::move(*v);
    return json::Value(std::move(text));
}

// Parses a stored class id list. Text that is not a JSON array, or an array with any element that
// is not an integer within int64 range, gives an empty list. For example, "[3,5]" gives {3, 5} and
// "[3,"x"]" gives {}.
std::vector<std::int64_t> integer_list(std::string_view text) {
    auto v = json::parse(text);
    if (!v || !v->is_array()) return {};
    std::vector<std::int64_t> out;
    out.reserve(v->as_array().size());
    for (const auto& e : v->as_array()) {
        if (e.kind() == json::Kind::int_) {
            out.push_back(e.as_int());
        } else if (e.kind() == json::Kind::uint &&
                   e.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out.push_back(static_cast<std::int64_t>(e.as_uint()));
        } else {
            return {};
        }
    }
    return out;
}

template <class T>
std::expected<T, std::string> read_id_name_row(const Statement& st) {
    // Expects id at column 0 and name at column 1, as the SELECT id, name queries provide. A
    // column that col:: rejects fails the row, and read_list then skips it.
    T r;
    TAVRIN_COL(r.id, col::integer(st, 0));
    TAVRIN_COL(r.name, col::text(st, 1));
    return r;
}

// Reads every row of `sql` with `reader`; an unreadable row is left out, while a statement that
// cannot be prepared or that fails part-way fails the whole read, so that a shortened list is
// never taken for the stored one.
template <class T, class Reader>
std::expected<void, std::string> read_list(Statement& st, const char* table, Reader reader, std::vector<T>& out) {
    while (true) {
        auto row = st.step();
        if (!row) return std::unexpected("DATABASE ERROR: Failed to read " + std::string(table) + " rows: " + row.error());
        // A step with no row ends the list successfully.
        if (!*row) return {};
        auto rec = reader(st);
        // A row the reader rejects is dropped without a message, so one bad row cannot hide the
        // rest of the table.
        if (rec) out.push_back(std::move(*rec));
    }
}

template <class T, class Reader>
std::expected<void, std::string> read_table(Connection& conn, const char* sql, const char* table, Reader reader,
                                            std::vector<T>& out) {
    auto st = Statement::prepare(conn, sql);
    // A prepare failure is returned as it is, without the table name.
    if (!st) return std::unexpected(st.error());
    return read_list(*st, table, reader, out);
}

// The column order matches the index each question reader uses, not the table's own order; essay
// topic and cognitive_level come last, at 7 and 8. get_school_data and questions_of_exam both
// build their SELECT from these lists.
constexpr const char* kMcqColumns = "id, assessment_id, question, options, correct_answer, marks, explanation";
constexpr const char* kEssayColumns =
    "id, assessment_id, parent_id, question, answer_guideline, marks, is_compulsory, topic, cognitive_level";

}  // namespace

// Reads columns 0 to 10 in the order of get_school_data's school SELECT.
std::expected<School, std::string> read_school_row(const Statement& st) {
    School r;
    TAVRIN_COL(r.id, col::integer(st, 0));
    TAVRIN_COL(r.name, col::text(st, 1));
    TAVRIN_COL(r.motto, col::opt_text(st, 2));
    TAVRIN_COL(r.username, col::text(st, 3));
    TAVRIN_COL(r.logo, col::opt_text(st, 4));
    TAVRIN_COL(r.session_id, col::opt_integer(st, 5));
    // term keeps its stored type: an integer becomes a JSON number and a text a JSON string. NULL
    // or any other type leaves the term absent.
    switch (st.type(6)) {
        case SQLITE_INTEGER: r.term = json::Value(st.int64(6)); break;
        case SQLITE_TEXT: {
            std::string t;
            TAVRIN_COL(t, col::text(st, 6));
            r.term = json::Value(std::move(t));
            break;
        }
        default: r.term = std::nullopt; break;
    }
    TAVRIN_COL(r.address, col::opt_text(st, 7));
    TAVRIN_COL(r.phone_first, col::opt_text(st, 8));
    TAVRIN_COL(r.phone_second, col::opt_text(st, 9));
    TAVRIN_COL(r.email, col::opt_text(st, 10));
    return r;
}

std::expected<Session, std::string> read_session_row(const Statement& st) { return read_id_name_row<Session>(st); }
std::expected<Class, std::string> read_class_row(const Statement& st) { return read_id_name_row<Class>(st); }
std::expected<Subject, std::string> read_subject_row(const Statement& st) { return read_id_name_row<Subject>(st); }

std::expected<ClassSubject, std::string> read_class_subject_row(const Statement& st) {
    ClassSubject r;
    TAVRIN_COL(r.id, col::integer(st, 0));
    TAVRIN_COL(r.class_id, col::integer(st, 1));
    TAVRIN_COL(r.subject_id, col::integer(st, 2));
    std::int32_t optional = 0;
    // Only exactly 1 counts as optional; 0, 2 or -1 all read as false.
    TAVRIN_COL(optional, col::int32(st, 3));
    r.optional = optional == 1;
    return r;
}

std::expected<CAScheme, std::string> read_ca_scheme_row(const Statement& st) {
    CAScheme r;
    TAVRIN_COL(r.id, col::integer(st, 0));
    TAVRIN_COL(r.code, col::opt_text(st, 1));
    TAVRIN_COL(r.description, col::opt_text(st, 2));
    TAVRIN_COL(r.marks_percentage, col::opt_real(st, 3));
    return r;
}

std::expected<CASchemeClass, std::string> read_ca_scheme_class_row(const Statement& st) {
    CASchemeClass r;
    TAVRIN_COL(r.id, col::integer(st, 0));
    TAVRIN_COL(r.c_a_scheme_id, col::integer(st, 1));
    TAVRIN_COL(r.class_id, col::integer(st, 2));
    return r;
}

// Reads the 21 columns of get_school_data's exams SELECT in order. One text buffer is reused for
// the three JSON-bearing columns 6, 7 and 11.
std::expected<Exam, std::string> read_exam_row(const Statement& st) {
    Exam r;
    TAVRIN_COL(r.id, col::integer(st, 0));
    TAVRIN_COL(r.title, col::text(st, 1));
    TAVRIN_COL(r.subject_id, col::integer(st, 2));
    TAVRIN_COL(r.subject_name, col::text(st, 3));
    TAVRIN_COL(r.question_types, col::text(st, 4));
    TAVRIN_COL(r.duration, col::integer(st, 5));
    std::string text;
    TAVRIN_COL(text, col::text(st, 6));
    r.attempt_limit = json_or_string(std::move(text));
    TAVRIN_COL(text, col::text(st, 7));
    r.show_result = json_or_string(std::move(text));
    TAVRIN_COL(r.status, col::text(st, 8));
    TAVRIN_COL(r.start_datetime, col::opt_text(st, 9));
    TAVRIN_COL(r.end_datetime, col::opt_text(st, 10));
    TAVRIN_COL(text, col::text(st, 11));
    // A class_ids text that integer_list cannot read leaves the exam with no classes rather than
    // failing the row.
    r.class_ids = integer_list(text);
    TAVRIN_COL(r.mcq_duration, col::opt_integer(st, 12));
    TAVRIN_COL(r.mcq_num_questions, col::opt_integer(st, 13));
    TAVRIN_COL(r.essay_duration, col::opt_integer(st, 14));
    TAVRIN_COL(r.essay_num_questions, col::opt_integer(st, 15));
    std::optional<std::int32_t> tournament;
    TAVRIN_COL(tournament, col::opt_int32(st, 16));
    // NULL leaves is_tournament absent; a stored value counts as a tournament only when it is
    // exactly 1.
    if (tournament) r.is_tournament = *tournament == 1;
    TAVRIN_COL(r.num_questions, col::opt_integer(st, 17));
    std::optional<std::string> rules;
    TAVRIN_COL(rules, col::opt_text(st, 18));
    if (rules) {
        // Rules text that does not parse as JSON is dropped, and tournament_rules stays absent.
        if (auto v = json::parse(*rules)) r.tournament_rules = std::move(*v);
    }
    TAVRIN_COL(r.exam_body, col::opt_text(st, 19));
    TAVRIN_COL(r.exam_year, col::opt_text(st, 20));
    return r;
}

std::expected<MCQQuestion, std::string> read_mcq_question_row(const Statement& st) {
    MCQQuestion r;
    TAVRIN_COL(r.id, col::integer(st, 0));
    TAVRIN_COL(r.assessment_id, col::integer(st, 1));
    TAVRIN_COL(r.question, col::text(st, 2));
    std::string options;
    TAVRIN_COL(options, col::text(st, 3));
    auto parsed = json::parse(options);
    // Unparseable options become an empty JSON object, so the question is still returned.
    r.options = parsed ? std::move(*parsed) : json::Value(json::Object{});
    TAVRIN_COL(r.correct_answer, col::text(st, 4));
    TAVRIN_COL(r.marks, col::real(st, 5));
    TAVRIN_COL(r.explanation, col::opt_text(st, 6));
    return r;
}

std::expected<EssayQuestion, std::string> read_essay_question_row(const Statement& st) {
    EssayQuestion r;
    TAVRIN_COL(r.id, col::integer(st, 0));
    TAVRIN_COL(r.assessment_id, col::integer(st, 1));
    TAVRIN_COL(r.parent_id, col::opt_integer(st, 2));
    TAVRIN_COL(r.question, col::text(st, 3));
    TAVRIN_COL(r.answer_guideline, col::opt_text(st, 4));
    TAVRIN_COL(r.marks, col::real(st, 5));
    // The stored value first becomes a text, which is then read as JSON.
    std::string text;
    // Integer and real values map to "false" when zero and "true" otherwise, and NULL or a blob
    // maps to "false". For example, 2 becomes "true" and parses to true.
    switch (st.type(6)) {
        case SQLITE_INTEGER: text = st.int64(6) == 0 ? "false" : "true"; break;
        case SQLITE_FLOAT: text = st.real(6) == 0.0 ? "false" : "true"; break;
        case SQLITE_TEXT: TAVRIN_COL(text, col::text(st, 6)); break;
        default: text = "false"; break;
    }
    auto parsed = json::parse(text);
    // Text that is not JSON falls back to a boolean, so "yes" gives false. Parsed text keeps its
    // JSON type, so "1" gives the number 1, not true.
    r.is_compulsory = parsed ? std::move(*parsed) : json::Value(text == "true");
    TAVRIN_COL(r.topic, col::opt_text(st, 7));
    TAVRIN_COL(r.cognitive_level, col::opt_text(st, 8));
    return r;
}

// Reads the 12 columns of the students SELECT in order. middle_name, email, phone and image may be
// absent.
std::expected<LocalStudent, std::string> read_student_row(const Statement& st) {
    LocalStudent r;
    TAVRIN_COL(r.id, col::integer(st, 0));
    TAVRIN_COL(r.first_name, col::text(st, 1));
    TAVRIN_COL(r.middle_name, col::opt_text(st, 2));
    TAVRIN_COL(r.last_name, col::text(st, 3));
    TAVRIN_COL(r.roll_number, col::text(st, 4));
    TAVRIN_COL(r.email, col::opt_text(st, 5));
    TAVRIN_COL(r.phone, col::opt_text(st, 6));
    TAVRIN_COL(r.gender, col::text(st, 7));
    TAVRIN_COL(r.class_id, col::integer(st, 8));
    TAVRIN_COL(r.class_name, col::text(st, 9));
    TAVRIN_COL(r.password, col::text(st, 10));
    TAVRIN_COL(r.image, col::opt_text(st, 11));
    return r;
}

// Unlike the student reader, this one reads staff email and phone with col::text, not as
// optionals.
std::expected<LocalStaff, std::string> read_staff_row(const Statement& st) {
    LocalStaff r;
    TAVRIN_COL(r.id, col::integer(st, 0));
    TAVRIN_COL(r.first_name, col::text(st, 1));
    TAVRIN_COL(r.middle_name, col::opt_text(st, 2));
    TAVRIN_COL(r.last_name, col::text(st, 3));
    TAVRIN_COL(r.email, col::text(st, 4));
    TAVRIN_COL(r.phone, col::text(st, 5));
    TAVRIN_COL(r.role, col::text(st, 6));
    TAVRIN_COL(r.password, col::text(st, 7));
    TAVRIN_COL(r.image, col::opt_text(st, 8));
    return r;
}

// Writes the whole payload in one transaction, so a failure in any table leaves every table as it
// was before.
std::expected<void, std::string> save_sync_payload(Connection& conn, const SyncPayload& payload) {
    auto tx = Transaction::begin(conn);
    if (!tx) return fail_with("DATABASE ERROR: Transaction start fail: {}", tx.error());
    if (auto r = write_sync_payload(conn, payload); !r) return r;  // the guard rolls back
    if (auto r = tx->commit(); !r) return fail_with("DATABASE ERROR: Commit fail: {}", r.error());
    // Printed only after the commit; the counts come from the payload, not from the tables.
    std::printf("DATABASE SUCCESS: SQLite Sync payload saved. Total Students: %zu, Exams: %zu\n",
                payload.students.size(), payload.exams.size());
    std::fflush(stdout);
    return {};
}

// Takes the payload by value and hands a reference to it to the connection overload inside
// with_connection's callback.
std::expected<void, std::string> save_sync_payload(const std::filesystem::path& dir, SyncPayload payload) {
    return with_connection(dir, kConnFail, [&](Connection& conn) { return save_sync_payload(conn, payload); });
}

// Returns an empty optional when no school row exists. Otherwise it reads the first school row and
// every row of the other tables into one payload, and fails as a whole if any statement fails.
std::expected<std::optional<SyncPayload>, std::string> get_school_data(Connection& conn) {
    {
        auto st = Statement::prepare(conn, "SELECT COUNT(*) FROM school");
        if (!st) return std::unexpected(st.error());
        // Whether a school is stored decides whether the page imports another one: a count
        // that cannot run is an error, never "no school".
        auto row = st->step();
        if (!row) return fail_with("DATABASE ERROR: Failed to count school rows: {}", row.error());
        if (!*row) return fail_with("DATABASE ERROR: Failed to count school rows: {}", "no row");
        if (st->int64(0) == 0) return std::optional<SyncPayload>{};
    }
    SyncPayload p;
    {
        auto st = Statement::prepare(conn,
            "SELECT id, name, motto, username, logo, session_id, term, address, phone_first, phone_second, email "
            "FROM school LIMIT 1");
        // LIMIT 1 has no ORDER BY, so when more than one school row exists, SQLite picks which one
        // is returned.
        if (!st) return fail_with("Load school error: {}", st.error());
        auto row = st->step();
        if (!row) return fail_with("Load school error: {}", row.error());
        // Reached only if the table has no row by this read, even though the count above was not
        // zero.
        if (!*row) return fail_with("Load school error: {}", "Query returned no rows");
        auto school = read_school_row(*st);
        if (!school) return fail_with("Load school error: {}", school.error());
        p.school = std::move(*school);
    }
    std::expected<void, std::string> r;
    // Each read assigns its result to r, and the || chain stops at the first failure, whose error
    // is then returned; the lists already read are discarded along with p. The SELECT texts built
    // from kMcqColumns and kEssayColumns are temporaries that live until their read_table call
    // returns.
    if (!(r = read_table(conn, "SELECT id, name FROM sessions", "sessions", read_session_row, p.sessions)) ||
        !(r = read_table(conn, "SELECT id, name FROM classes", "classes", read_class_row, p.classes)) ||
        !(r = read_table(conn, "SELECT id, name FROM subjects", "subjects", read_subject_row, p.subjects)) ||
        !(r = read_table(conn, "SELECT id, class_id, subject_id, optional FROM class_subjects", "class_subjects",
                         read_class_subject_row, p.class_subjects)) ||
        !(r = read_table(conn, "SELECT id, code, description, marks_percentage FROM c_a_schemes", "c_a_schemes",
                         read_ca_scheme_row, p.c_a_schemes)) ||
        !(r = read_table(conn, "SELECT id, c_a_scheme_id, class_id FROM c_a_scheme_classes", "c_a_scheme_classes",
                         read_ca_scheme_class_row, p.c_a_scheme_classes)) ||
        !(r = read_table(conn,
                         "SELECT id, title, subject_id, subject_name, question_types, duration, attempt_limit, "
                         "show_result, status, start_datetime, end_datetime, class_ids, mcq_duration, "
                         "mcq_num_questions, essay_duration, essay_num_questions, is_tournament, num_questions, "
                         "tournament_rules, exam_body, exam_year FROM exams",
                         "exams", read_exam_row, p.exams)) ||
        !(r = read_table(conn, (std::string("SELECT ") + kMcqColumns + " FROM mcq_questions").c_str(),
                         "mcq_questions", read_mcq_question_row, p.mcq_questions)) ||
        !(r = read_table(conn, (std::string("SELECT ") + kEssayColumns + " FROM essay_questions").c_str(),
                         "essay_questions", read_essay_question_row, p.essay_questions)) ||
        !(r = read_table(conn,
                         "SELECT id, first_name, middle_name, last_name, roll_number, email, phone, gender, class_id, "
                         "class_name, password, image FROM students",
                         "students", read_student_row, p.students)) ||
        !(r = read_table(conn,
                         "SELECT id, first_name, middle_name, last_name, email, phone, role, password, image "
                         "FROM staff",
                         "staff", read_staff_row, p.staff))) {
        return std::unexpected(r.error());
    }
    // Nothing read from the tables fills exported_at, so it is returned empty.
    p.exported_at.clear();
    std::fputs("DATABASE SUCCESS: SQLite Sync payload successfully loaded.\n", stdout);
    std::fflush(stdout);
    return std::optional<SyncPayload>(std::move(p));
}

std::expected<std::optional<SyncPayload>, std::string> get_school_data(const std::filesystem::path& dir) {
    return with_connection(dir, kConnFail, [](Connection& conn) { return get_school_data(conn); });
}

namespace {

// Reads one exam's rows by assessment_id, with read_list's rule of skipping rows the reader
// rejects. An exam with no questions gives an empty list, not an error. The lookup can use the
// assessment_id indexes that init_db creates.
template <class T, class Reader>
std::expected<std::vector<T>, std::string> questions_of_exam(Connection& conn, const char* columns,
                                                            const char* table, std::int64_t exam_id,
                                                            Reader reader) {
    auto st = Statement::prepare(conn, std::string("SELECT ") + columns + " FROM " + table +
                                            " WHERE assessment_id = ?");
    if (!st) return std::unexpected(st.error());
    st->bind(1, exam_id);
    std::vector<T> out;
    if (auto r = read_list(*st, table, reader, out); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace

std::expected<std::vector<MCQQuestion>, std::string> get_mcq_questions(Connection& conn, std::int64_t exam_id) {
    return questions_of_exam<MCQQuestion>(conn, kMcqColumns, "mcq_questions", exam_id, read_mcq_question_row);
}

std::expected<std::vector<EssayQuestion>, std::string> get_essay_questions(Connection& conn, std::int64_t exam_id) {
    return questions_of_exam<EssayQuestion>(conn, kEssayColumns, "essay_questions", exam_id,
                                            read_essay_question_row);
}

// The path overloads pass kConnFail to with_connection and delegate to the connection overloads
// above.
std::expected<std::vector<MCQQuestion>, std::string> get_mcq_questions(const std::filesystem::path& dir,
                                                                      std::int64_t exam_id) {
    return with_connection(dir, kConnFail, [&](Connection& conn) { return get_mcq_questions(conn, exam_id); });
}

std::expected<std::vector<EssayQuestion>, std::string> get_essay_questions(const std::filesystem::path& dir,
                                                                          std::int64_t exam_id) {
    return with_connection(dir, kConnFail, [&](Connection& conn) { return get_essay_questions(conn, exam_id); });
}

}  // namespace tavrin::db
