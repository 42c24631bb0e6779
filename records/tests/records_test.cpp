/*
 * Checks the readers and writers of the school data records and of local exam attempts. Most cases
 * read a document with a `deserialize_*` function through a `json::Reader`, require `end()` to
 * succeed, and compare the `serialize_*` output or the error text, so one string per case shows
 * both defaults and failures. School records are lenient per field but strict on shape: an object,
 * or a positional array that may be short. Unknown keys are skipped, while duplicate keys, extra
 * elements and other kinds are errors. The sync payload reader and the attempt reader take whole
 * text; the attempt reader requires exact kinds, and its output reads back to an equal record.
 */
#include "records/attempt.h"
#include "records/school_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace json = tavrin::json;
namespace rec = tavrin::records;

namespace {

// Reads one record document with `read` and answers its written form, or the error text.
template <class Read, class Write>
std::string reread(std::string_view doc, Read read, Write write) {
    json::Reader r(doc);
    auto v = read(r);
    // Read errors pass through `r.fix` before their text is taken, while errors from `end()` are
    // used as they come. The expected texts show both ending in a line and column.
    if (!v) return r.fix(v.error()).text();
    // A valid record followed by anything but white space yields "trailing characters".
    if (auto e = r.end(); !e) return e.error().text();
    std::string out;
    // The writer appends to `out`, which starts empty, so the result is exactly one record's text.
    write(out, *v);
    return out;
}

struct Case {
    std::string input;
    std::string expected;  // written form or error text
};

// Each case is checked independently and reports its own input on failure, so one bad case does
// not hide the others.
void check(const std::vector<Case>& cases, const std::function<std::string(std::string_view)>& f) {
    for (const auto& c : cases) EXPECT_EQ(f(c.input), c.expected) << "input: " << c.input;
}

std::string session(std::string_view doc) { return reread(doc, rec::deserialize_session, rec::serialize_session); }

// Keys match case-sensitively, so "Id" and "ID" are ignored like any unknown key. Values convert
// leniently (" 7 " to 7, 12 to "12"), null gives the default, and names are not trimmed. A
// repeated key fails even when its first value was null; its column is the closing quote of the
// repeat, column 19 in {"name":null,"name":"A"}. Arrays are positional: missing elements take
// defaults, and a third element is an error.
TEST(RecordRules, SessionShowsEveryRule) {
    check(
        {
            {"{}", R"({"id":0,"name":""})"},
            {"[]", R"({"id":0,"name":""})"},
            {R"({"Id":1,"x":{"y":[1,2]}})", R"({"id":0,"name":""})"},
            {R"({"id":" 7 ","name":12,"extra":[[1],[2,[3]]]})", R"({"id":7,"name":"12"})"},
            {R"({"name":"  Term  ","id":null})", R"({"id":0,"name":"  Term  "})"},
            {R"({"ID":5})", R"({"id":0,"name":""})"},
            {R"({"name":null,"name":"A"})", "duplicate field `name` at line 1 column 19"},
            {R"({"name":"A", "name" : "B"})", "duplicate field `name` at line 1 column 20"},
            {R"([5,"2024/2025"])", R"({"id":5,"name":"2024/2025"})"},
            {R"([5])", R"({"id":5,"name":""})"},
            {R"([5,"a",3])", "trailing characters at line 1 column 8"},
            {R"([5,"a",])", "trailing comma at line 1 column 8"},
            {R"("2024")", "invalid type: string \"2024\", expected struct Session at line 1 column 6"},
            {"5", "invalid type: integer `5`, expected struct Session at line 1 column 1"},
            {"true", "invalid type: boolean `true`, expected struct Session at line 1 column 4"},
            {"null", "invalid type: null, expected struct Session at line 1 column 4"},
            {"{} \t\r\n ", R"({"id":0,"name":""})"},
            {"{} x", "trailing characters at line 1 column 4"},
            {"{}{}", "trailing characters at line 1 column 3"},
            // An unknown member's value must still be well formed.
            {R"({"x":[1,],"id":1})", "expected value at line 1 column 9"},
            {R"({"x":tru})", "expected ident at line 1 column 9"},
            {R"({"id":1,})", "trailing comma at line 1 column 9"},
            {R"({"id" 1})", "expected `:` at line 1 column 7"},
            {R"({"id":1 "name":""})", "expected `,` or `}` at line 1 column 9"},
        },
        session);
}

TEST(RecordRules, NestingLimitCountsFromTheDocumentButNotInSkippedValues) {
    // Session is level 1; a nested array in `name` starts at level 2, so 126 arrays reach 127.
    auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    // 126 arrays inside `name` reach level 127, which is still allowed, and the lenient string
    // reader turns the array into "".
    EXPECT_EQ(session("{\"name\":" + nested(126) + "}"), R"({"id":0,"name":""})");
    // The text {"name": takes 8 columns, so the 127th bracket, at level 128, sits at column 9+126
    // = 135.
    EXPECT_EQ(session("{\"name\":" + nested(127) + "}"), "recursion limit exceeded at line 1 column 135");
    // Values of unknown members are skipped without counting depth, so 5000 levels pass.
    EXPECT_EQ(session("{\"other\":" + nested(5000) + "}"), R"({"id":0,"name":""})");
}

TEST(RecordRules, ListsFailWholeOnTheirFirstBadElement) {
    // Reports either the element count or the error text, so success and failure share one string
    // form.
    auto list = [](std::string_view doc) {
        json::Reader r(doc);
        auto v = rec::deserialize_class_list(r);
        if (!v) return r.fix(v.error()).text();
        return std::to_string(v->size());
    };
    EXPECT_EQ(list("[]"), "0");
    // Ids may repeat, and object and array elements may be mixed within one list.
    EXPECT_EQ(list(R"([{"id":1},{"id":1},[2,"b"]])"), "3");
    // A single bad element fails the whole list, and the position points into that element: the 5
    // at column 11.
    EXPECT_EQ(list(R"([{"id":1},5,{"id":2}])"), "invalid type: integer `5`, expected struct Class at line 1 column 11");
    EXPECT_EQ(list(R"([{"id":1},null])"), "invalid type: null, expected struct Class at line 1 column 14");
    EXPECT_EQ(list(R"([{"name":"a","name":"b"}])"), "duplicate field `name` at line 1 column 19");
    // A class list must be a JSON array; null is not read as empty.
    EXPECT_EQ(list("null"), "invalid type: null, expected a sequence at line 1 column 4");
    EXPECT_EQ(list(R"({"id":1})"), "invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(list("[{},]"), "trailing comma at line 1 column 5");
}

// One record of each other kind: defaults written in declaration order, conversions, an
// unknown key, a repeated key, an over-long array and the wrong kind.
TEST(RecordRules, EveryElementRecord) {
    // ClassSubject has four fields, so a fifth array element is an error. `optional` follows the
    // lenient boolean rules: "Yes" is true, while 1.0, being a float, is false.
    check(
        {
            {"{}", R"({"id":0,"class_id":0,"subject_id":0,"optional":false})"},
            {"[9,3,4]", R"({"id":9,"class_id":3,"subject_id":4,"optional":false})"},
            {R"({"optional":"Yes"})", R"({"id":0,"class_id":0,"subject_id":0,"optional":true})"},
            {R"({"optional":1.0})", R"({"id":0,"class_id":0,"subject_id":0,"optional":false})"},
            {"[9,3,4,true,5]", "trailing characters at line 1 column 13"},
            {R"({"optional":1,"optional":1})", "duplicate field `optional` at line 1 column 24"},
            {"\"x\"", "invalid type: string \"x\", expected struct ClassSubject at line 1 column 3"},
        },
        [](std::string_view d) { return reread(d, rec::deserialize_class_subject, rec::serialize_class_subject); });
    // Optional strings keep their spaces (" CA1 "), but the text "NULL" or an empty string becomes
    // null. `marks_percentage` reads "40" as 40.0, while "inf" and true both end as null. The
    // record has four fields, so five elements fail.
    check(
        {
            {"{}", R"({"id":0,"code":null,"description":null,"marks_percentage":null})"},
            {R"({"code":" CA1 ","description":"NULL","marks_percentage":"40"})",
             R"({"id":0,"code":" CA1 ","description":null,"marks_percentage":40.0})"},
            {R"({"code":1,"marks_percentage":"inf"})", R"({"id":0,"code":"1","description":null,"marks_percentage":null})"},
            {R"({"code":"","marks_percentage":30.5})", R"({"id":0,"code":null,"description":null,"marks_percentage":30.5})"},
            {R"({"marks_percentage":true})", R"({"id":0,"code":null,"description":null,"marks_percentage":null})"},
            {"[1,2,3,4,5]", "trailing characters at line 1 column 10"},
            {"false", "invalid type: boolean `false`, expected struct CAScheme at line 1 column 5"},
        },
        [](std::string_view d) { return reread(d, rec::deserialize_ca_scheme, rec::serialize_ca_scheme); });
    // The uppercase key is ignored, `class_id` reads "2" as 2, and three fields mean a fourth
    // array element is an error.
    check(
        {
            {R"({"C_A_SCHEME_ID":4,"class_id":"2"})", R"({"id":0,"c_a_scheme_id":0,"class_id":2})"},
            {"[1,2,3,4]", "trailing characters at line 1 column 8"},
            {"1.5", "invalid type: floating point `1.5`, expected struct CASchemeClass at line 1 column 3"},
        },
        [](std::string_view d) { return reread(d, rec::deserialize_ca_scheme_class, rec::serialize_ca_scheme_class); });
    // `term` keeps any JSON value as given, written with sorted object keys. The text "null" stays
    // a string there, while `motto` turns "null" and blank text into null. `session_id` reads " 3
    // " as 3 and true as 1, and an empty array as null. The unknown `logo_url` is dropped, and
    // School has eleven fields.
    check(
        {
            {"{}",
             R"({"id":0,"name":"","motto":null,"username":"","logo":null,"session_id":null,"term":null,"address":null,"phone_first":null,"phone_second":null,"email":null})"},
            {"[]",
             R"({"id":0,"name":"","motto":null,"username":"","logo":null,"session_id":null,"term":null,"address":null,"phone_first":null,"phone_second":null,"email":null})"},
            {R"({"term":{"b":1,"a":[2.0,-3]},"session_id":" 3 ","motto":"  ","name":null,"logo_url":"x"})",
             R"({"id":0,"name":"","motto":null,"username":"","logo":null,"session_id":3,"term":{"a":[2.0,-3],"b":1},"address":null,"phone_first":null,"phone_second":null,"email":null})"},
            {R"({"term":"null","motto":"null","session_id":true})",
             R"({"id":0,"name":"","motto":null,"username":"","logo":null,"session_id":1,"term":"null","address":null,"phone_first":null,"phone_second":null,"email":null})"},
            {R"({"term":null,"session_id":[]})",
             R"({"id":0,"name":"","motto":null,"username":"","logo":null,"session_id":null,"term":null,"address":null,"phone_first":null,"phone_second":null,"email":null})"},
            {R"({"term":2,"email":"","address":" x "})",
             R"({"id":0,"name":"","motto":null,"username":"","logo":null,"session_id":null,"term":2,"address":" x ","phone_first":null,"phone_second":null,"email":null})"},
            {"[1,2,3,4,5,6,7,8,9,10,11,12]", "trailing characters at line 1 column 26"},
            {R"({"term":1,"term":1})", "duplicate field `term` at line 1 column 16"},
        },
        [](std::string_view d) { return reread(d, rec::deserialize_school, rec::serialize_school); });
    // `class_id` takes leading digits, so "5B" gives 5 and "B5" gives 0. `roll_number` and
    // `password` turn numbers into their text. Blank `email` and `phone` become null, and the
    // unknown image keys are dropped. The record has twelve fields.
    check(
        {
            {R"({"roll_number":17,"class_id":"5B","email":"","phone":" ","image_url":"u","image_hash":"h"})",
             R"({"id":0,"first_name":"","middle_name":null,"last_name":"","roll_number":"17","email":null,"phone":null,"gender":"","class_id":5,"class_name":"","password":"","image":null})"},
            {R"({"class_id":"B5","password":12345})",
             R"({"id":0,"first_name":"","middle_name":null,"last_name":"","roll_number":"","email":null,"phone":null,"gender":"","class_id":0,"class_name":"","password":"12345","image":null})"},
            {"[1,2,3,4,5,6,7,8,9,10,11,12,13]", "trailing characters at line 1 column 29"},
            {"null", "invalid type: null, expected struct LocalStudent at line 1 column 4"},
        },
        [](std::string_view d) { return reread(d, rec::deserialize_local_student, rec::serialize_local_student); });
    // Here `email` and `phone` are plain strings, so "" stays "" and null becomes "". The
    // positional form fills all nine fields in order, and a short array leaves the rest at their
    // defaults.
    check(
        {
            {R"({"email":"","phone":null,"role":"Admin","password":" pw "})",
             R"({"id":0,"first_name":"","middle_name":null,"last_name":"","email":"","phone":"","role":"Admin","password":" pw ","image":null})"},
            {R"([1,"Ada",null,"Obi","a@b","080","admin","$2b$10$x","s/1.jpg"])",
             R"({"id":1,"first_name":"Ada","middle_name":null,"last_name":"Obi","email":"a@b","phone":"080","role":"admin","password":"$2b$10$x","image":"s/1.jpg"})"},
            {R"([1,"Ada"])",
             R"({"id":1,"first_name":"Ada","middle_name":null,"last_name":"","email":"","phone":"","role":"","password":"","image":null})"},
            {"[1,2,3,4,5,6,7,8,9,10]", "trailing characters at line 1 column 20"},
            {R"({"role":"a","role":"b"})", "duplicate field `role` at line 1 column 18"},
        },
        [](std::string_view d) { return reread(d, rec::deserialize_local_staff, rec::serialize_local_staff); });
    // `attempt_limit` and `show_result` keep the raw value, so "3" stays a string, while 1 and
    // true stay as given. `is_tournament` reads "yes" as true, and a blank `mcq_duration` becomes
    // null. `class_ids` accepts a string holding an array and turns null into [].
    // `tournament_rules` is written with sorted keys, and Exam has 21 fields.
    check(
        {
            {"{}",
             R"({"id":0,"title":"","subject_id":0,"subject_name":"","question_types":"","duration":0,"attempt_limit":null,"show_result":null,"status":"","start_datetime":null,"end_datetime":null,"class_ids":[],"mcq_duration":null,"mcq_num_questions":null,"essay_duration":null,"essay_num_questions":null,"is_tournament":null,"num_questions":null,"tournament_rules":null,"exam_body":null,"exam_year":null})"},
            {R"({"id":" 12 ","title":7,"attempt_limit":"3","show_result":1,"mcq_duration":"","is_tournament":"yes","class_ids":"[1,2]","tournament_rules":{"z":1,"a":null},"ID":9})",
             R"({"id":12,"title":"7","subject_id":0,"subject_name":"","question_types":"","duration":0,"attempt_limit":"3","show_result":1,"status":"","start_datetime":null,"end_datetime":null,"class_ids":[1,2],"mcq_duration":null,"mcq_num_questions":null,"essay_duration":null,"essay_num_questions":null,"is_tournament":true,"num_questions":null,"tournament_rules":{"a":null,"z":1},"exam_body":null,"exam_year":null})"},
            {R"({"attempt_limit":"unlimited","show_result":true,"class_ids":null,"tournament_rules":null})",
             R"({"id":0,"title":"","subject_id":0,"subject_name":"","question_types":"","duration":0,"attempt_limit":"unlimited","show_result":true,"status":"","start_datetime":null,"end_datetime":null,"class_ids":[],"mcq_duration":null,"mcq_num_questions":null,"essay_duration":null,"essay_num_questions":null,"is_tournament":null,"num_questions":null,"tournament_rules":null,"exam_body":null,"exam_year":null})"},
            {R"([7,"Maths"])",
             R"({"id":7,"title":"Maths","subject_id":0,"subject_name":"","question_types":"","duration":0,"attempt_limit":null,"show_result":null,"status":"","start_datetime":null,"end_datetime":null,"class_ids":[],"mcq_duration":null,"mcq_num_questions":null,"essay_duration":null,"essay_num_questions":null,"is_tournament":null,"num_questions":null,"tournament_rules":null,"exam_body":null,"exam_year":null})"},
            {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22]", "trailing characters at line 1 column 56"},
            {R"({"title":null,"title":"x"})", "duplicate field `title` at line 1 column 21"},
            {R"({"x":{"nested":{"deep":[{}]}},"id":3})",
             R"({"id":3,"title":"","subject_id":0,"subject_name":"","question_types":"","duration":0,"attempt_limit":null,"show_result":null,"status":"","start_datetime":null,"end_datetime":null,"class_ids":[],"mcq_duration":null,"mcq_num_questions":null,"essay_duration":null,"essay_num_questions":null,"is_tournament":null,"num_questions":null,"tournament_rules":null,"exam_body":null,"exam_year":null})"},
        },
        [](std::string_view d) { return reread(d, rec::deserialize_exam, rec::serialize_exam); });
    // `options` keeps the raw value, including a string holding an array, and writes its keys
    // sorted. `marks` reads "2.5" as 2.5 and "nan" as null, but true as 0.0. `correct_answer`
    // turns 2 into "2", and a blank `explanation` becomes null. The uppercase MARKS is ignored.
    check(
        {
            {"{}", R"({"id":0,"assessment_id":0,"question":"","options":null,"correct_answer":"","marks":0.0,"explanation":null})"},
            {R"({"marks":"2.5","options":{"b":"B","a":"A"},"correct_answer":2,"explanation":"   ","MARKS":9})",
             R"({"id":0,"assessment_id":0,"question":"","options":{"a":"A","b":"B"},"correct_answer":"2","marks":2.5,"explanation":null})"},
            {R"({"marks":2,"options":["x","y"]})",
             R"({"id":0,"assessment_id":0,"question":"","options":["x","y"],"correct_answer":"","marks":2.0,"explanation":null})"},
            {R"({"marks":"nan","options":"[\"x\"]"})",
             R"({"id":0,"assessment_id":0,"question":"","options":"[\"x\"]","correct_answer":"","marks":null,"explanation":null})"},
            {R"({"marks":true})", R"({"id":0,"assessment_id":0,"question":"","options":null,"correct_answer":"","marks":0.0,"explanation":null})"},
            {R"([1,2,"<p>Q</p>"])",
             R"({"id":1,"assessment_id":2,"question":"<p>Q</p>","options":null,"correct_answer":"","marks":0.0,"explanation":null})"},
            {"[1,2,3,4,5,6,7,8]", "trailing characters at line 1 column 16"},
            {R"({"options":[],"options":[]})", "duplicate field `options` at line 1 column 23"},
        },
        [](std::string_view d) { return reread(d, rec::deserialize_mcq_question, rec::serialize_mcq_question); });
    // `parent_id` reads "7" as 7 and the text "null" as null. `is_compulsory` keeps the raw kind,
    // so "1" stays a string and 1 a number. `marks` reads "inf" as null, and EssayQuestion has
    // nine fields.
    check(
        {
            {"{}",
             R"({"id":0,"assessment_id":0,"parent_id":null,"topic":null,"question":"","answer_guideline":null,"marks":0.0,"cognitive_level":null,"is_compulsory":null})"},
            {R"({"parent_id":"null","is_compulsory":"1","marks":"inf"})",
             R"({"id":0,"assessment_id":0,"parent_id":null,"topic":null,"question":"","answer_guideline":null,"marks":null,"cognitive_level":null,"is_compulsory":"1"})"},
            {R"({"parent_id":"7","is_compulsory":1})",
             R"({"id":0,"assessment_id":0,"parent_id":7,"topic":null,"question":"","answer_guideline":null,"marks":0.0,"cognitive_level":null,"is_compulsory":1})"},
            {"[1,2,3,4,5,6,7,8,9,10]", "trailing characters at line 1 column 20"},
            {"3", "invalid type: integer `3`, expected struct EssayQuestion at line 1 column 1"},
        },
        [](std::string_view d) { return reread(d, rec::deserialize_essay_question, rec::serialize_essay_question); });
}

std::string payload(std::string_view doc) {
    // The payload reader takes the whole text and answers its error as a finished string.
    auto p = rec::deserialize_sync_payload(doc);
    return p ? rec::serialize_sync_payload(*p) : p.error();
}

// This is the School default, the same text the School case for {} expects.
const std::string kEmptySchool =
    R"({"id":0,"name":"","motto":null,"username":"","logo":null,"session_id":null,"term":null,"address":null,"phone_first":null,"phone_second":null,"email":null})";
// These are the eleven list members, written between `school` and `exported_at`. With those two
// they make the 13 elements the array form expects.
const std::string kEmptyLists =
    R"("sessions":[],"classes":[],"subjects":[],"class_subjects":[],"c_a_schemes":[],"c_a_scheme_classes":[],"exams":[],"mcq_questions":[],"essay_questions":[],"students":[],"staff":[])";

// Only `school` is required. Every list defaults to [], `exported_at` defaults to "", and unknown
// members like `deployment` are dropped. Unlike record fields, the lists and `exported_at` are
// strict about their kind. A missing `school` is reported where the object closes. The depth limit
// counts from the document: `school` is level 2, so 125 arrays in `term` reach 127 and pass, while
// 126 fail at column 18+126 = 144. Unknown members are skipped at any depth.
TEST(SyncPayloadReader, MembersAndFaults) {
    check(
        {
            {R"({"school":{}})", "{\"school\":" + kEmptySchool + "," + kEmptyLists + ",\"exported_at\":\"\"}"},
            {R"({"deployment":{"deployment_uuid":"d"},"school":{},"exported_at":"2025-01-01T00:00:00Z"})",
             "{\"school\":" + kEmptySchool + "," + kEmptyLists + ",\"exported_at\":\"2025-01-01T00:00:00Z\"}"},
            {"{\"school\":{}}\n\n", "{\"school\":" + kEmptySchool + "," + kEmptyLists + ",\"exported_at\":\"\"}"},
            {"[{}]", "{\"school\":" + kEmptySchool + "," + kEmptyLists + ",\"exported_at\":\"\"}"},
            {"{}", "missing field `school` at line 1 column 2"},
            {R"({"School":{}})", "missing field `school` at line 1 column 13"},
            {"{\n  \"sessions\": []\n}", "missing field `school` at line 3 column 1"},
            {"[]", "invalid length 0, expected struct SyncPayload with 13 elements at line 1 column 2"},
            {"[{},[],[],[],[],[],[],[],[],[],[],[],\"\",1]", "trailing characters at line 1 column 41"},
            {R"({"school":{},"sessions":null})", "invalid type: null, expected a sequence at line 1 column 28"},
            {R"({"school":{},"exams":{}})", "invalid type: map, expected a sequence at line 1 column 21"},
            {R"({"school":{},"students":"[]"})", "invalid type: string \"[]\", expected a sequence at line 1 column 28"},
            {R"({"school":{},"sessions":5})", "invalid type: integer `5`, expected a sequence at line 1 column 25"},
            {R"({"school":{},"exported_at":null})", "invalid type: null, expected a string at line 1 column 31"},
            {R"({"school":{},"exported_at":5})", "invalid type: integer `5`, expected a string at line 1 column 28"},
            {R"({"school":null})", "invalid type: null, expected struct School at line 1 column 14"},
            {R"({"school":{},"exams":[],"exams":[]})", "duplicate field `exams` at line 1 column 31"},
            {R"({"school":{},"exams":[{"id":1},"x",{"id":2}]})",
             "invalid type: string \"x\", expected struct Exam at line 1 column 34"},
            {R"({"school":{}} {})", "trailing characters at line 1 column 15"},
            {R"({"school":{}},)", "trailing characters at line 1 column 14"},
            {R"({"school":{},})", "trailing comma at line 1 column 14"},
            {"null", "invalid type: null, expected struct SyncPayload at line 1 column 4"},
            {"", "EOF while parsing a value at line 1 column 0"},
            {R"({"school":{},"classes":[{"id":1},{"name":"a","name":"b"}]})",
             "duplicate field `name` at line 1 column 51"},
            {R"({"school":{"term":)" + std::string(125, '[') + std::string(125, ']') + "}}",
             "{\"school\":" + kEmptySchool.substr(0, kEmptySchool.find("\"term\":") + 7) +
                 std::string(125, '[') + std::string(125, ']') +
                 kEmptySchool.substr(kEmptySchool.find(",\"address\"")) + "," + kEmptyLists + ",\"exported_at\":\"\"}"},
            {R"({"school":{"term":)" + std::string(126, '['), "recursion limit exceeded at line 1 column 144"},
            {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
            {R"({"school":{},"x":)" + std::string(3000, '[') + std::string(3000, ']') + "}",
             "{\"school\":" + kEmptySchool + "," + kEmptyLists + ",\"exported_at\":\"\"}"},
        },
        payload);
}

// An autosave in the shape the attempt reader accepts. It has an unknown `type` member, answers
// with escaped quotes and a newline, and no `is_exported`.
const std::string kAutosave =
    R"({"student_id":12,"exam_id":3,"started_at":"2025-03-01T09:00:00.000Z","completed_at":null,)"
    R"("answers":[{"question_id":5,"component":"mcq","selected_option":"B"},{"question_id":9,"text":"Osmosis is \"diffusion\"\nof water"}],)"
    R"("is_synced":false,"tab_switch_count":1,"inactive_time":42,"attempted_navigation":false,"attempted_close":true,)"
    R"("attempt_number":1,"attempt_uuid":"att-term-12-3-mcq-1-2025-03-01T09-00-00.000Z","component_type":"mcq","type":"mcq"})";

TEST(LocalAttemptReader, AutosaveRoundTrips) {
    // This reader takes text directly and answers its error as a string.
    auto a = rec::deserialize_local_attempt(kAutosave);
    ASSERT_TRUE(a.has_value()) << a.error();
    // A missing `is_exported` reads as false, and a null `completed_at` as an empty optional.
    EXPECT_FALSE(a->is_exported);
    EXPECT_FALSE(a->completed_at.has_value());
    const std::string written = rec::serialize_local_attempt(*a);
    // The writer emits every field in record order, adding the absent ones as null and moving
    // `attempt_number` near the end. It drops `type` and writes answer object keys sorted, so
    // "component" comes before "question_id".
    EXPECT_EQ(written,
              R"({"student_id":12,"exam_id":3,"started_at":"2025-03-01T09:00:00.000Z","completed_at":null,)"
              R"("answers":[{"component":"mcq","question_id":5,"selected_option":"B"},{"question_id":9,"text":"Osmosis is \"diffusion\"\nof water"}],)"
              R"("is_synced":false,"is_exported":false,"tab_switch_count":1,"inactive_time":42,"attempted_navigation":false,"attempted_close":true,)"
              R"("cheat_status":null,"admin_notes":null,"attempt_uuid":"att-term-12-3-mcq-1-2025-03-01T09-00-00.000Z","terminal_uuid":null,)"
              R"("deployment_uuid":null,"deployment_version":null,"attempt_number":1,"component_type":"mcq"})");
    // Reading the written form must give a record equal to the first, so the writer and the reader
    // agree on every field.
    auto again = rec::deserialize_local_attempt(written);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *a);
    EXPECT_EQ(rec::serialize_local_attempts({}), "[]");
    // The list writer joins records with a bare comma and no spaces, and writes an empty list as
    // [].
    EXPECT_EQ(rec::serialize_local_attempts({*a, *a}), "[" + written + "," + written + "]");
}

// The autosave object with the value of `key` replaced (or added), or the member removed when
// `value` is empty.
std::string autosave_with(const std::string& key, const std::string& value) {
    std::string doc = kAutosave;
    // Finds the first member text "key": in the document; appends a new member before the final
    // brace when there is none.
    auto k = doc.find("\"" + key + "\":");
    if (k == std::string::npos) return doc.substr(0, doc.size() - 1) + ",\"" + key + "\":" + value + "}";
    // The value starts after the key, its two quotes and the colon, so at key.size()+3 from the
    // opening quote.
    auto v = k + key.size() + 3;
    json::Reader r(std::string_view(doc).substr(v));
    EXPECT_TRUE(r.skip().has_value());
    // The reader runs over the rest of the document and skips exactly one value, so its index
    // marks the value's end relative to `v`.
    auto e = v + r.index();
    // Erases from the key through the character after the value, which is the separating comma for
    // every member but the last.
    if (value.empty()) return doc.erase(k, e + 1 - k);  // with its comma
    return doc.replace(v, e - v, value);
}

std::string attempt(const std::string& doc) {
    auto a = rec::deserialize_local_attempt(doc);
    if (!a) return a.error();
    return "ok";
}

// Unlike the school records, attempts need exact kinds. Integer fields refuse floats even when
// integral (1e2 shows as 100.0) and refuse numeric text. 9223372036854775808 is reported as an
// out-of-range integer, but -9223372036854775809 as a float. Booleans refuse 1, "true" and null.
// Only the message before " at line " is compared.
TEST(LocalAttemptReader, StrictKinds) {
    auto err_at = [](const std::string& doc, const std::string& message) {
        auto a = rec::deserialize_local_attempt(doc);
        ASSERT_FALSE(a.has_value()) << doc;
        EXPECT_EQ(a.error().substr(0, a.error().find(" at line ")), message) << doc;
    };
    err_at(autosave_with("tab_switch_count", "3.0"), "invalid type: floating point `3.0`, expected i64");
    err_at(autosave_with("tab_switch_count", "1e2"), "invalid type: floating point `100.0`, expected i64");
    err_at(autosave_with("tab_switch_count", "\"3\""), "invalid type: string \"3\", expected i64");
    err_at(autosave_with("student_id", "9223372036854775808"),
           "invalid value: integer `9223372036854775808`, expected i64");
    err_at(autosave_with("student_id", "-9223372036854775809"),
           "invalid type: floating point `-9.223372036854776e18`, expected i64");
    err_at(autosave_with("is_synced", "1"), "invalid type: integer `1`, expected a boolean");
    err_at(autosave_with("is_synced", "\"true\""), "invalid type: string \"true\", expected a boolean");
    err_at(autosave_with("is_synced", "null"), "invalid type: null, expected a boolean");
    err_at(autosave_with("started_at", "5"), "invalid type: integer `5`, expected a string");
    err_at(autosave_with("attempt_number", "1.5"), "invalid type: floating point `1.5`, expected i64");
    err_at(autosave_with("attempt_number", "\"1\""), "invalid type: string \"1\", expected i64");
    err_at(autosave_with("component_type", "[]"), "invalid type: sequence, expected a string");
    err_at(autosave_with("answers", ""), "missing field `answers`");
    err_at(autosave_with("exam_id", ""), "missing field `exam_id`");
    {
        // With both `exam_id` and `inactive_time` gone, the error still names `exam_id`, which
        // comes first in the record's field order.
        auto doc = autosave_with("exam_id", "");
        doc = doc.substr(0, doc.find("\"inactive_time\"")) + doc.substr(doc.find("\"attempted_navigation\""));
        err_at(doc, "missing field `exam_id`");
    }
    err_at(autosave_with("attempt_uuid", "\"a\",\"attempt_uuid\":\"b\""), "duplicate field `attempt_uuid`");
    // The array form needs 19 elements, one per field, so an empty array fails on length.
    err_at("[]", "invalid length 0, expected struct LocalAttempt with 19 elements");

    // `answers` must be present, but null is accepted. `attempt_number` may be left out, and the
    // smallest i64 reads without error.
    EXPECT_EQ(attempt(autosave_with("answers", "null")), "ok");
    EXPECT_EQ(attempt(autosave_with("attempt_number", "")), "ok");
    EXPECT_EQ(attempt(autosave_with("student_id", "-9223372036854775808")), "ok");
    // An unknown member is skipped, but its value must still be well-formed; the bad `tru` is
    // found at column 476.
    EXPECT_EQ(attempt(autosave_with("behavior", "{\"x\":[1,{\"y\":tru]}")),
              "expected ident at line 1 column 476");
}

TEST(LocalAttemptReader, GoldenPositions) {
    // The column is the last character of the offending value: 1.5 ends at column 17.
    EXPECT_EQ(attempt(R"({"student_id":1.5})"), "invalid type: floating point `1.5`, expected i64 at line 1 column 17");
    EXPECT_EQ(attempt("{\"student_id\":1,\n \"exam_id\":2}"), "missing field `started_at` at line 2 column 13");
    EXPECT_EQ(attempt(R"([1,2])"), "invalid length 2, expected struct LocalAttempt with 19 elements at line 1 column 5");
    // is_exported may be left off only when nothing required follows it.
    EXPECT_EQ(attempt(R"([1,2,"s",null,[],false])"),
              "invalid length 7, expected struct LocalAttempt with 19 elements at line 1 column 23");
    // The fourth element is `completed_at`, an optional string, so an array there fails.
    EXPECT_EQ(attempt(R"([1,2,"s",[],false])"), "invalid type: sequence, expected a string at line 1 column 9");
    // Eleven elements reach `attempted_close`, the last field the array form requires; the eight
    // after it may be left off.
    EXPECT_EQ(attempt(R"([1,2,"s",null,[],false,false,0,0,false,false])"), "ok");
    // Twenty elements exceed the nineteen fields, and the error points at the extra one.
    EXPECT_EQ(attempt(R"([1,2,"s",null,[],false,false,0,0,false,false,null,null,null,null,null,null,null,null,1])"),
              "trailing characters at line 1 column 86");
    EXPECT_EQ(attempt("\"x\""), "invalid type: string \"x\", expected struct LocalAttempt at line 1 column 3");
    EXPECT_EQ(attempt(R"({"student_id":1,"student_id":2})"), "duplicate field `student_id` at line 1 column 28");
}

// `answers` is kept as a raw JSON value. A repeated key inside it ends with its last value, keys
// are written sorted, and numbers keep their kind: 2e0 as 2.0, -0 as -0.0, the largest u64
// exactly, and -5 as an integer.
TEST(LocalAttemptReader, AnswersKeepKindsAndKeyOrder) {
    auto a = rec::deserialize_local_attempt(
        autosave_with("answers", R"({"b":1,"a":[2e0,-0,18446744073709551615,-5,1.5],"b":{"z":null,"y":"t"}})"));
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(json::to_string(a->answers), R"({"a":[2.0,-0.0,18446744073709551615,-5,1.5],"b":{"y":"t","z":null}})");
    // A missing `completed_at` and an explicit null must read to equal records.
    auto absent = rec::deserialize_local_attempt(autosave_with("completed_at", ""));
    auto null = rec::deserialize_local_attempt(autosave_with("completed_at", "null"));
    ASSERT_TRUE(absent && null);
    EXPECT_EQ(*absent, *null);
}

}  // namespace
