// Realistic school data sets for tests and benchmarks: the JSON text a school server sends,
// with the variety such text has (identifiers sometimes as text, flags as words, options as
// arrays or keyed objects, HTML prompts, keys the terminal does not keep).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrin::testdata {

struct SchoolDataSpec {
    int classes = 6;
    int subjects = 12;
    int students = 200;
    int staff = 15;
    int exams = 8;
    int mcq_per_exam = 30;
    int essay_per_exam = 4;
    std::uint32_t seed = 1;
    bool pretty = false;  // line breaks and indentation, as a hand-saved file would have
};

// The school data set as JSON text (a SyncPayload document).
std::string school_data_json(const SchoolDataSpec& spec);

// A set of about `bytes` bytes: the counts of `base` scaled up until the text is that large.
std::string school_data_json_of_size(std::size_t bytes, SchoolDataSpec base = {});

// The exam player's autosave of an attempt with `answers` answers, as JSON text.
std::string autosave_attempt_json(std::int64_t student_id, std::int64_t exam_id, int answers,
                                  std::uint32_t seed = 1);

}  // namespace tavrin::testdata
