/*
 * Generates the text of a school's data export as JSON, filled from a seeded random generator so
 * that one spec gives the same text each time. Gen draws numbers from a Mersenne Twister, Out
 * appends tokens to a caller's string, and list lays out arrays whose elements a lambda writes.
 * Out adds newlines and two-space indents only when the output is pretty. The same field often
 * comes out in several JSON types: a number or its text, true or 1, null or an empty string. Each
 * value drawn depends on all the draws before it, so reordering or adding a draw changes
 * everything written after it.
 */
#include "tests/support/school_data_gen.h"

#include <array>
#include <random>

#include "records/json.h"

namespace tavrin::testdata {

namespace {

constexpr std::array kFirst = {"Adaeze", "Bola", "Chinedu", "Danjuma", "Efe", "Funmi", "Garba", "Halima",
                               "Ifeoma", "Jide", "Kemi", "Lanre", "Musa", "Ngozi", "Oluchi", "Zoë"};
constexpr std::array kLast = {"Okafor", "Adeyemi", "Bello", "Eze", "Ibrahim", "Nwosu", "Olawale", "Usman",
                              "Yusuf", "Abubakar", "Chukwu", "Danladi"};
// Names cycle through these fourteen by index modulo their count, so more than fourteen subjects
// repeat names.
constexpr std::array kSubjects = {"Mathematics", "English Language", "Basic Science", "Civic Education",
                                  "Computer Studies", "Agricultural Science", "French", "Biology",
                                  "Chemistry", "Physics", "Economics", "Geography", "Literature", "History"};

class Gen {
public:
    explicit Gen(std::uint32_t seed) : rng_(seed) {}
    // Reduces a 32-bit draw modulo n, giving 0 to n-1. n must be positive, because an n of 0
    // divides by zero.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
    // True for draws 0 to percent-1 out of 0..99, so chance(30) holds about three times in ten.
    // Each call takes one draw.
    bool chance(int percent) { return pick(100) < percent; }

private:
    std::mt19937 rng_;
};

// Keeps a reference to the caller's string, which must outlive it. Raw text goes in verbatim, so
// callers write every comma, brace and bracket themselves.
class Out {
public:
    Out(std::string& s, bool pretty) : s_(s), pretty_(pretty) {}
    void raw(std::string_view t) { s_.append(t); }
    // Starts a new line indented two spaces per level. In compact output it writes nothing, so the
    // same calls give one-line JSON.
    void nl(int indent) {
        if (!pretty_) return;
        s_.push_back('\n');
        s_.append(static_cast<std::size_t>(indent) * 2, ' ');
    }
    // Writes the quoted key and its colon, with a space after the colon only when pretty.
    void key(std::string_view k) {
        json::write_string(s_, k);
        s_ += pretty_ ? ": " : ":";
    }
    void str(std::string_view v) { json::write_string(s_, v); }
    void num(std::int64_t v) { json::write_int(s_, v); }

private:
    std::string& s_;
    bool pretty_;
};

// Builds an HTML question stem numbered n. Each call takes three draws: one for the stem, one for
// the figure (30%) and one for the hint list (20%).
std::string html_prompt(Gen& g, int n) {
    std::string s = "<p>Question " + std::to_string(n) + ": ";
    static constexpr std::array kStems = {
        "Which of the following best describes the process by which plants make their food?",
        "Solve for <em>x</em>: 3x + 7 = 22. Show that you have checked your answer.",
        "Read the passage below and choose the word closest in meaning to <strong>\"benevolent\"</strong>.",
        "A car travels 120&nbsp;km in 1.5 hours. What is its average speed in km/h?",
        "Identify the part of speech of the underlined word in the sentence: <u>Quickly</u>, she ran home.",
        "Which gas is released when dilute hydrochloric acid reacts with zinc granules?"};
    s += kStems[static_cast<std::size_t>(g.pick(static_cast<int>(kStems.size())))];
    s += "</p>";
    if (g.chance(30)) s += "<p><img src=\"figures/q" + std::to_string(n) + ".png\" alt=\"diagram\" width=\"320\"/></p>";
    if (g.chance(20)) s += "<ul><li>Consider every option</li><li>Mark one answer</li></ul>";
    return s;
}

// An identifier as the server sends it: usually a number, now and then text.
void id_value(Out& o, Gen& g, std::int64_t id) {
    // Takes one draw; about one id in ten comes out as a JSON string of its digits.
    if (g.chance(10)) o.str(std::to_string(id));
    else o.num(id);
}

// Writes a fixed school object, one field per line. Only term varies, as the text second or the
// number 2, and it takes one draw.
void write_school(Out& o, Gen& g, int indent) {
    o.raw("{");
    o.nl(indent + 1); o.key("id"); o.num(4021); o.raw(",");
    o.nl(indent + 1); o.key("name"); o.str("Greenfield Model College, Ìbàdàn"); o.raw(",");
    o.nl(indent + 1); o.key("motto"); o.str("Knowledge & Service"); o.raw(",");
    o.nl(indent + 1); o.key("username"); o.str("greenfield"); o.raw(",");
    o.nl(indent + 1); o.key("logo"); o.str("logo/greenfield.png"); o.raw(",");
    o.nl(indent + 1); o.key("logo_url"); o.str("https://cdn.example.test/logo/greenfield.png"); o.raw(",");
    o.nl(indent + 1); o.key("session_id"); o.str(" 3 "); o.raw(",");
    o.nl(indent + 1); o.key("term"); if (g.chance(50)) o.str("second"); else o.num(2); o.raw(",");
    o.nl(indent + 1); o.key("address"); o.str("12 Ring Road\nIbadan"); o.raw(",");
    o.nl(indent + 1); o.key("phone_first"); o.str("+234 803 000 0000"); o.raw(",");
    o.nl(indent + 1); o.key("phone_second"); o.str(""); o.raw(",");
    o.nl(indent + 1); o.key("email"); o.raw("null");
    o.nl(indent); o.raw("}");
}

// Writes count elements, each on its own line at indent+1, separated by commas. The closing
// bracket gets its own line only when there was an element, so an empty list stays []. With pretty
// output, count 2 and indent 1, it writes [, a newline and four spaces before each element, a
// comma after the first, and a newline and two spaces before ].
template <class F>
void list(Out& o, int count, int indent, F element) {
    o.raw("[");
    for (int i = 0; i < count; ++i) {
        if (i) o.raw(",");
        o.nl(indent + 1);
        element(i);
    }
    if (count) o.nl(indent);
    o.raw("]");
}

}  // namespace

// Sections come out in a fixed order and all share g. So the draws that fill students depend on
// how many classes, exams and questions came first.
std::string school_data_json(const SchoolDataSpec& spec) {
    Gen g(spec.seed);
    std::string s;
    Out o(s, spec.pretty);
    const int in = 1;
    o.raw("{");
    o.nl(in); o.key("school"); write_school(o, g, in); o.raw(",");
    o.nl(in); o.key("sessions");
    // Three sessions, ids 1 to 3, named by consecutive year pairs; none takes a draw.
    list(o, 3, in, [&](int i) {
        o.raw("{"); o.key("id"); o.num(i + 1); o.raw(","); o.key("name");
        o.str(std::to_string(2022 + i) + "/" + std::to_string(2023 + i)); o.raw("}");
    });
    o.raw(",");
    o.nl(in); o.key("classes");
    // The first three classes are JSS 1 to 3 and the rest are SSS numbered i%3+1. With more than
    // six classes the names repeat: i=6 gives SSS 1, like i=3.
    list(o, spec.classes, in, [&](int i) {
        o.raw("{"); o.key("id"); id_value(o, g, i + 1); o.raw(","); o.key("name");
        o.str((i < 3 ? "JSS " : "SSS ") + std::to_string(i % 3 + 1)); o.raw("}");
    });
    o.raw(",");
    o.nl(in); o.key("subjects");
    list(o, spec.subjects, in, [&](int i) {
        o.raw("{"); o.key("id"); o.num(i + 1); o.raw(","); o.key("name");
        o.str(kSubjects[static_cast<std::size_t>(i) % kSubjects.size()]); o.raw("}");
    });
    o.raw(",");
    o.nl(in); o.key("class_subjects");
    // Four rows per class: row i belongs to class i/4+1 and subject i%subjects+1, so spec.subjects
    // must be positive. With 14 subjects, row 5 is class 2, subject 6.
    list(o, spec.classes * 4, in, [&](int i) {
        o.raw("{"); o.key("id"); o.num(i + 1); o.raw(",");
        o.key("class_id"); o.num(i / 4 + 1); o.raw(",");
        o.key("subject_id"); o.num(i % spec.subjects + 1); o.raw(",");
        o.key("optional");
        // One draw chooses among four encodings of the flag: true, 0, the text yes, or false.
        switch (g.pick(4)) {
            case 0: o.raw("true"); break;
            case 1: o.num(0); break;
            case 2: o.str("yes"); break;
            default: o.raw("false");
        }
        o.raw("}");
    });
    o.raw(",");
    o.nl(in); o.key("c_a_schemes");
    list(o, 3, in, [&](int i) {
        o.raw("{"); o.key("id"); o.num(i + 1); o.raw(",");
        o.key("code"); o.str("CA" + std::to_string(i + 1)); o.raw(",");
        o.key("description"); if (i == 2) o.raw("null"); else o.str("Continuous assessment " + std::to_string(i + 1));
        o.raw(",");
        // The first scheme's percentage is text, the second a fraction and the third a whole
        // number.
        o.key("marks_percentage"); if (i == 0) o.str("20"); else o.raw(i == 1 ? "20.5" : "40");
        o.raw("}");
    });
    o.raw(",");
    o.nl(in); o.key("c_a_scheme_classes");
    // Each class gets scheme i%3+1, so the schemes cycle 1, 2, 3 across the classes.
    list(o, spec.classes, in, [&](int i) {
        o.raw("{"); o.key("id"); o.num(i + 1); o.raw(",");
        o.key("c_a_scheme_id"); o.num(i % 3 + 1); o.raw(",");
        o.key("class_id"); o.num(i + 1); o.raw("}");
    });
    o.raw(",");
    o.nl(in); o.key("exams");
    list(o, spec.exams, in, [&](int i) {
        // Exam i covers subject i%subjects. Its id 100+i is what the question lists below use as
        // assessment_id.
        const int subject = i % spec.subjects;
        o.raw("{"); o.key("id"); id_value(o, g, 100 + i); o.raw(",");
        o.key("title"); o.str(std::string(kSubjects[static_cast<std::size_t>(subject) % kSubjects.size()]) +
                              " — Second Term Examination"); o.raw(",");
        o.key("subject_id"); o.num(subject + 1); o.raw(",");
        o.key("subject_name"); o.str(kSubjects[static_cast<std::size_t>(subject) % kSubjects.size()]); o.raw(",");
        // The type is mixed whenever the exam has any essays.
        o.key("question_types"); o.str(spec.essay_per_exam ? "mixed" : "mcq"); o.raw(",");
        o.key("duration"); o.num(60); o.raw(",");
        o.key("attempt_limit"); if (g.chance(50)) o.str("unlimited"); else o.num(1 + g.pick(3)); o.raw(",");
        o.key("show_result"); o.raw(g.chance(50) ? "true" : "1"); o.raw(",");
        o.key("status"); o.str("published"); o.raw(",");
        o.key("start_datetime"); o.str("2025-03-01T08:00:00Z"); o.raw(",");
        o.key("end_datetime"); if (g.chance(50)) o.str(""); else o.str("2025-03-31T17:00:00Z"); o.raw(",");
        // One draw picks either a string holding array text or a real array that mixes a number
        // and a string.
        o.key("class_ids"); if (g.chance(30)) o.str("[1, 2, 3]"); else o.raw("[1,\"2\",3]"); o.raw(",");
        o.key("mcq_duration"); o.num(40); o.raw(",");
        o.key("mcq_num_questions"); o.num(spec.mcq_per_exam); o.raw(",");
        o.key("essay_duration"); o.str("20"); o.raw(",");
        o.key("essay_num_questions"); o.num(spec.essay_per_exam); o.raw(",");
        o.key("is_tournament"); o.raw("false"); o.raw(",");
        o.key("num_questions"); o.raw("null"); o.raw(",");
        o.key("tournament_rules"); if (g.chance(10)) o.raw("{\"rounds\":3,\"advance\":\"top-10\"}"); else o.raw("null");
        o.raw(",");
        o.key("exam_body"); o.str("WAEC"); o.raw(",");
        o.key("exam_year"); o.num(2025); o.raw(",");
        o.key("created_by"); o.raw("{\"id\":7,\"name\":\"Exam Officer\"}");
        o.raw("}");
    });
    o.raw(",");
    o.nl(in); o.key("mcq_questions");
    // Questions come mcq_per_exam to an exam, in exam order, so question i belongs to exam
    // i/mcq_per_exam. With 100 per exam, question 250 has id 10250 and assessment 102. When
    // mcq_per_exam is 0 the list is empty and the division never runs.
    list(o, spec.exams * spec.mcq_per_exam, in, [&](int i) {
        const int exam = i / spec.mcq_per_exam;
        o.raw("{"); o.key("id"); id_value(o, g, 10000 + i); o.raw(",");
        o.key("assessment_id"); o.num(100 + exam); o.raw(",");
        o.key("question"); o.str(html_prompt(g, i)); o.raw(",");
        o.key("options");
        if (g.chance(50)) {
            o.raw("{\"A\":\"Photosynthesis\",\"B\":\"Respiration\",\"C\":\"Transpiration\",\"D\":\"Osmosis\"}");
        } else {
            o.raw("[\"12 km/h\",\"80 km/h\",\"<sup>1</sup>&frasl;<sub>2</sub> km/h\",\"None of the above\"]");
        }
        o.raw(",");
        o.key("correct_answer"); o.str(std::string(1, static_cast<char>('A' + g.pick(4)))); o.raw(",");
        // Takes one draw, and a second only when the first does not pick the text 2. That gives
        // about 20% text 2, 40% 1 and 40% 1.5.
        o.key("marks"); if (g.chance(20)) o.str("2"); else o.raw(g.chance(50) ? "1" : "1.5"); o.raw(",");
        o.key("explanation"); if (g.chance(50)) o.raw("null"); else o.str("Green plants use light energy.");
        o.raw("}");
    });
    o.raw(",");
    o.nl(in); o.key("essay_questions");
    list(o, spec.exams * spec.essay_per_exam, in, [&](int i) {
        // The divisor falls back to 1 when essay_per_exam is 0; the list is then empty.
        const int exam = i / (spec.essay_per_exam ? spec.essay_per_exam : 1);
        o.raw("{"); o.key("id"); o.num(50000 + i); o.raw(",");
        o.key("assessment_id"); o.num(100 + exam); o.raw(",");
        // Every fourth essay (i%4==3) names the one before it as parent, so id 50003 has parent
        // 50002. The rest have null.
        o.key("parent_id"); if (i % 4 == 3) o.num(50000 + i - 1); else o.raw("null"); o.raw(",");
        o.key("topic"); o.str("Ecology"); o.raw(",");
        o.key("question"); o.str("<p>Explain, with <strong>two</strong> examples, how energy flows through a food chain.</p>");
        o.raw(",");
        o.key("answer_guideline"); o.str("<ol><li>Producers</li><li>Consumers</li><li>Decomposers</li></ol>");
        o.raw(",");
        o.key("marks"); o.num(10); o.raw(",");
        o.key("cognitive_level"); o.str("Application"); o.raw(",");
        // About half the flags are true and the rest the string "1".
        o.key("is_compulsory"); o.raw(g.chance(50) ? "true" : "\"1\"");
        o.raw("}");
    });
    o.raw(",");
    o.nl(in); o.key("students");
    list(o, spec.students, in, [&](int i) {
        // Two name draws come before the id draw. A given student index gets different names when
        // earlier sections change size.
        const auto& first = kFirst[static_cast<std::size_t>(g.pick(static_cast<int>(kFirst.size())))];
        const auto& last = kLast[static_cast<std::size_t>(g.pick(static_cast<int>(kLast.size())))];
        o.raw("{"); o.key("id"); id_value(o, g, 1000 + i); o.raw(",");
        o.key("first_name"); o.str(first); o.raw(",");
        o.key("middle_name"); if (g.chance(50)) o.raw("null"); else o.str(""); o.raw(",");
        o.key("last_name"); o.str(last); o.raw(",");
        o.key("roll_number"); if (g.chance(20)) o.num(20250000 + i); else o.str("GMC/2025/" + std::to_string(i)); o.raw(",");
        o.key("email"); o.str(std::string(first) + "." + last + "@students.example.test"); o.raw(",");
        o.key("phone"); o.raw("null"); o.raw(",");
        o.key("gender"); o.str(g.chance(50) ? "female" : "male"); o.raw(",");
        // class_id cycles through the classes, but the name's number comes from i%3. With six
        // classes, student 4 is in class 5, named SSS 2.
        o.key("class_id"); o.num(i % spec.classes + 1); o.raw(",");
        o.key("class_name"); o.str((i % spec.classes < 3 ? "JSS " : "SSS ") + std::to_string(i % 3 + 1)); o.raw(",");
        o.key("password"); o.str("$2b$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy"); o.raw(",");
        // Image paths use 1000+i, the same number as the student's id.
        o.key("image"); o.str("students/" + std::to_string(1000 + i) + ".jpg"); o.raw(",");
        o.key("image_url"); o.str("https://cdn.example.test/students/" + std::to_string(1000 + i) + ".jpg"); o.raw(",");
        o.key("image_hash"); o.str("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
        o.raw("}");
    });
    o.raw(",");
    o.nl(in); o.key("staff");
    // Staff take no draws, so every field follows from the index alone.
    list(o, spec.staff, in, [&](int i) {
        o.raw("{"); o.key("id"); o.num(500 + i); o.raw(",");
        o.key("first_name"); o.str(kFirst[static_cast<std::size_t>(i) % kFirst.size()]); o.raw(",");
        o.key("middle_name"); o.raw("null"); o.raw(",");
        o.key("last_name"); o.str(kLast[static_cast<std::size_t>(i) % kLast.size()]); o.raw(",");
        o.key("email"); o.str("staff" + std::to_string(i) + "@example.test"); o.raw(",");
        // Odd indices get a null phone and the plain password text; even ones get a phone number
        // and the other password string.
        o.key("phone"); o.raw(i % 2 ? "null" : "\"08030000000\""); o.raw(",");
        // Index 0 is Admin. Other multiples of 3 are invigilators and the rest teachers, so 3 is
        // an invigilator and 4 a teacher.
        o.key("role"); o.str(i == 0 ? "Admin" : (i % 3 ? "teacher" : "invigilator")); o.raw(",");
        o.key("password"); o.str(i % 2 ? "plain-pass " : "$2b$10$abcdefghijklmnopqrstuu5bJ3kCvdkuyT0BRRwi7bcTqb3Vr3h7u"); o.raw(",");
        o.key("image"); o.raw("null");
        o.raw("}");
    });
    o.raw(",");
    o.nl(in); o.key("exported_at"); o.str("2025-03-01T07:30:00.000Z"); o.raw(",");
    o.nl(in); o.key("deployment"); o.raw("{\"deployment_uuid\":\"dep-1\",\"deployment_version\":4}");
    // Closes the top-level object at column 0 and ends pretty output with a newline.
    o.nl(0); o.raw("}");
    if (spec.pretty) o.raw("\n");
    return s;
}

// Generates once to measure, then scales students, exams (plus one) and staff by the ratio of
// target to measured size and generates again. The result does not hit bytes exactly. A ratio at
// or below 1 leaves the spec unchanged, so a smaller target returns the same text as the probe.
// With a 1 MB probe and a 3 MB target, 2,000 students become 6,000.
std::string school_data_json_of_size(std::size_t bytes, SchoolDataSpec base) {
    std::string probe = school_data_json(base);
    double factor = static_cast<double>(bytes) / static_cast<double>(probe.size());
    if (factor > 1.0) {
        base.students = static_cast<int>(base.students * factor);
        base.exams = static_cast<int>(base.exams * factor) + 1;
        base.staff = static_cast<int>(base.staff * factor);
    }
    return school_data_json(base);
}

// Builds one autosaved attempt as compact JSON with a generator of its own, so the text depends
// only on the ids, the seed and the answer count.
std::string autosave_attempt_json(std::int64_t student_id, std::int64_t exam_id, int answers, std::uint32_t seed) {
    Gen g(seed);
    std::string s = "{\"student_id\":" + std::to_string(student_id) + ",\"exam_id\":" + std::to_string(exam_id) +
                    ",\"started_at\":\"2025-03-01T09:00:00.000Z\",\"completed_at\":null,\"answers\":[";
    for (int i = 0; i < answers; ++i) {
        if (i) s += ",";
        // Every fifth answer (i%5==4) is an essay with id 50000+i and a fixed text. The rest are
        // choices with id 10000+i, taking two draws each. Five answers give choices 10000 to 10003
        // and essay 50004.
        if (i % 5 == 4) {
            s += "{\"question_id\":" + std::to_string(50000 + i) + ",\"component\":\"essay\",\"text\":";
            json::write_string(s, "Energy flows from producers\nto consumers — \"one way\".");
            s += "}";
        } else {
            s += "{\"question_id\":" + std::to_string(10000 + i) + ",\"component\":\"mcq\",\"selected_option\":\"" +
                 std::string(1, static_cast<char>('A' + g.pick(4))) + "\",\"is_correct\":" +
                 (g.chance(50) ? "true" : "false") + "}";
        }
    }
    // The draws for tab switches and inactive time come after the answers, so their values shift
    // with the answer count. The attempt uuid is built from the student and exam ids.
    s += "],\"is_synced\":false,\"tab_switch_count\":" + std::to_string(g.pick(3)) +
         ",\"inactive_time\":" + std::to_string(g.pick(120)) +
         ",\"attempted_navigation\":false,\"attempted_close\":false,\"attempt_number\":1,"
         "\"attempt_uuid\":\"att-term-" + std::to_string(student_id) + "-" + std::to_string(exam_id) +
         "-mcq-1-2025-03-01T09-00-00.000Z\",\"component_type\":\"mcq\",\"type\":\"mcq\","
         "\"behavior\":{\"focus_lost\":[1,2],\"fullscreen\":true},\"session_id\":3,\"term\":\"second\"}";
    return s;
}

}  // namespace tavrin::testdata
