/*
 * Checks that generated school data and an autosaved exam attempt come through deserialize,
 * serialize and deserialize again unchanged, and that serializing the result gives the same text a
 * second time. It also pins the order of the top-level members of each written object. keys_of
 * reads those keys with json::Reader and skips every value, joined makes them one comma-separated
 * string, and first_element_keys applies that to the first element of a list using the given
 * writer.
 */
#include "records/attempt.h"
#include "records/school_data.h"
#include "tests/support/school_data_gen.h"

#include <gtest/gtest.h>

namespace json = tavrin::json;
namespace rec = tavrin::records;
namespace gen = tavrin::testdata;

namespace {

// The keys of the object at the start of `text`, in written order.
std::vector<std::string> keys_of(std::string_view text) {
    // The text must open with an object; whitespace before the brace is allowed because ws() is
    // compared, not the first byte.
    json::Reader r(text);
    EXPECT_EQ(r.ws(), '{');
    r.eat();
    std::vector<std::string> keys;
    bool first = true;
    std::string scratch;
    for (;;) {
        std::string_view key;
        auto more = r.map_next_key(first, key, scratch);
        // Ends the loop both when the object has no more keys and when map_next_key gives back no
        // value, so a broken text yields only the keys read so far.
        if (!more || !*more) break;
        keys.emplace_back(key);
        EXPECT_TRUE(r.map_colon().has_value());
        // Skipping the whole value keeps nested objects' keys out, so only top-level members are
        // listed.
        EXPECT_TRUE(r.skip().has_value());
    }
    return keys;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    // The comma goes only between keys, so {"id","name"} becomes "id,name".
    for (const auto& k : v) s += (s.empty() ? "" : ",") + k;
    return s;
}

template <class T, class W>
std::string first_element_keys(const std::vector<T>& list, W write) {
    // An empty list gives a marker that cannot equal any expected key list, so the test fails
    // instead of passing silently.
    if (list.empty()) return "<empty>";
    std::string out;
    write(out, list.front());
    return joined(keys_of(out));
}

TEST(RoundTrip, GeneratedSchoolDataSet) {
    // Both compact and pretty input are parsed, each with its own seed; the counts checked below
    // must hold for either seed.
    for (bool pretty : {false, true}) {
        gen::SchoolDataSpec spec;
        spec.pretty = pretty;
        spec.seed = pretty ? 7 : 3;
        const std::string text = gen::school_data_json(spec);
        auto p = rec::deserialize_sync_payload(text);
        ASSERT_TRUE(p.has_value()) << p.error();
        EXPECT_EQ(p->students.size(), 200u);
        EXPECT_EQ(p->mcq_questions.size(), 240u);
        EXPECT_EQ(p->school.session_id, 3);
        EXPECT_EQ(p->exported_at, "2025-03-01T07:30:00.000Z");

        const std::string written = rec::serialize_sync_payload(*p);
        auto again = rec::deserialize_sync_payload(written);
        ASSERT_TRUE(again.has_value()) << again.error();
        // Equal records after the round trip, and identical text on the second serialization, show
        // that writing is a fixed point.
        EXPECT_EQ(*again, *p);
        EXPECT_EQ(rec::serialize_sync_payload(*again), written);

        // The payload's top-level members must come out in this exact order, not merely as the
        // same set.
        EXPECT_EQ(joined(keys_of(written)),
                  "school,sessions,classes,subjects,class_subjects,c_a_schemes,c_a_scheme_classes,exams,"
                  "mcq_questions,essay_questions,students,staff,exported_at");
        std::string school;
        rec::serialize_school(school, p->school);
        EXPECT_EQ(joined(keys_of(school)),
                  "id,name,motto,username,logo,session_id,term,address,phone_first,phone_second,email");
        EXPECT_EQ(first_element_keys(p->sessions, rec::serialize_session), "id,name");
        EXPECT_EQ(first_element_keys(p->class_subjects, rec::serialize_class_subject),
                  "id,class_id,subject_id,optional");
        EXPECT_EQ(first_element_keys(p->c_a_schemes, rec::serialize_ca_scheme),
                  "id,code,description,marks_percentage");
        EXPECT_EQ(first_element_keys(p->c_a_scheme_classes, rec::serialize_ca_scheme_class),
                  "id,c_a_scheme_id,class_id");
        EXPECT_EQ(first_element_keys(p->exams, rec::serialize_exam),
                  "id,title,subject_id,subject_name,question_types,duration,attempt_limit,show_result,status,"
                  "start_datetime,end_datetime,class_ids,mcq_duration,mcq_num_questions,essay_duration,"
                  "essay_num_questions,is_tournament,num_questions,tournament_rules,exam_body,exam_year");
        EXPECT_EQ(first_element_keys(p->mcq_questions, rec::serialize_mcq_question),
                  "id,assessment_id,question,options,correct_answer,marks,explanation");
        EXPECT_EQ(first_element_keys(p->essay_questions, rec::serialize_essay_question),
                  "id,assessment_id,parent_id,topic,question,answer_guideline,marks,cognitive_level,is_compulsory");
        EXPECT_EQ(first_element_keys(p->students, rec::serialize_local_student),
                  "id,first_name,middle_name,last_name,roll_number,email,phone,gender,class_id,class_name,password,"
                  "image");
        EXPECT_EQ(first_element_keys(p->staff, rec::serialize_local_staff),
                  "id,first_name,middle_name,last_name,email,phone,role,password,image");
    }
}

TEST(RoundTrip, ExamPlayerAutosave) {
    const std::string text = gen::autosave_attempt_json(1004, 103, 40);
    auto a = rec::deserialize_local_attempt(text);
    ASSERT_TRUE(a.has_value()) << a.error();
    const std::string written = rec::serialize_local_attempt(*a);
    auto again = rec::deserialize_local_attempt(written);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *a);
    EXPECT_EQ(rec::serialize_local_attempt(*again), written);
    EXPECT_EQ(joined(keys_of(written)),
              "student_id,exam_id,started_at,completed_at,answers,is_synced,is_exported,tab_switch_count,"
              "inactive_time,attempted_navigation,attempted_close,cheat_status,admin_notes,attempt_uuid,"
              "terminal_uuid,deployment_uuid,deployment_version,attempt_number,component_type");
    // The quotes around type keep component_type from matching, so only a bare "type" key would
    // fail here.
    EXPECT_EQ(written.find("behavior"), std::string::npos);
    EXPECT_EQ(written.find("\"type\""), std::string::npos);
}

}  // namespace
