#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "records/json.h"
#include "results/archive_format.h"
#include "results/pretty_json.h"
#include "results/tests/support.h"

namespace tavrin::results {
namespace {

namespace fs = std::filesystem;

records::LocalAttempt attempt(std::int64_t student, std::int64_t exam, std::string_view answers_json) {
    records::LocalAttempt a{};
    a.student_id = student;
    a.exam_id = exam;
    a.started_at = "2025-03-01T09:00:00.000Z";
    a.completed_at = "2025-03-01T09:40:00.000Z";
    auto parsed = json::parse(answers_json);
    a.answers = parsed ? *parsed : json::Value(std::string(answers_json));
    return a;
}

// The golden fixture: a non-ASCII school and candidate name, a mark of 5.0 and nested objects
// inside the answers, answers that were stored as plain text, an attempt without identifier,
// and a terminal without a current deployment.
ArchiveInputs golden_inputs() {
    ArchiveInputs in;
    in.terminal = {"a1b2c3d4-e5f6-4711-8000-00000000cafe", "Lab 3 / Hall-B", std::nullopt};
    in.school = {7, "École Sainte-Anne — Ọ̀yọ́", "ecole-ste-anne"};
    in.result_package_uuid = "res-0123456789abcdef";
    in.exported_at = "2025-03-01T10:30:00Z";

    auto first = attempt(12, 7,
                         R"([{"question_id":101,"selected_option":"B","marks":5.0,"meta":{"z":1,"a":[],"m":{}}},)"
                         R"({"question_id":102,"selected_option":null,"note":"tab\tand \"quote\""}])");
    first.attempt_uuid = "att-a1b2c3d4-12-7-mcq-1-2025-03-01T09-00-00.000Z";
    first.attempt_number = 1;
    first.component_type = "mcq";
    first.terminal_uuid = "a1b2c3d4-e5f6-4711-8000-00000000cafe";
    first.tab_switch_count = 2;
    first.inactive_time = 14;
    first.attempted_navigation = true;
    first.cheat_status = "cleared";
    in.attempts.push_back({first, "Adaeze Ọkọnkwọ", "R-001"});

    auto second = attempt(13, 7, "essay draft, not JSON");
    second.component_type = "essay";
    second.deployment_version = 4;
    second.admin_notes = "Reviewed — ok";
    in.attempts.push_back({second, std::nullopt, std::nullopt});
    return in;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path temp_file(std::string_view name) {
    std::random_device rd;
    fs::path dir = fs::temp_directory_path() / ("tavrin-format-" + std::to_string(rd()));
    fs::create_directories(dir);
    return dir / name;
}

TEST(ResultArchiveFormat, PayloadIsTheGoldenTextByteForByte) {
    auto texts = build_archive_texts(golden_inputs(), testing::kTestSigningKey);
    ASSERT_TRUE(texts) << texts.error();
    fs::path golden = fs::path(TAVRIN_RESULTS_TEST_DIR) / "golden_payload.json";
    if (std::getenv("TAVRIN_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << texts->payload;
    }
    EXPECT_EQ(texts->payload, read_file(golden))
        << "the payload text changed; every archive's checksum changes with it";
}

TEST(ResultArchiveFormat, AnswersParsedWhileWritingGiveTheSamePayload) {
    // The writer hands over stored answers texts, parsed record by record; the result must be
    // the payload of the parsed answers, text that is not JSON included.
    auto parsed = build_archive_texts(golden_inputs(), testing::kTestSigningKey);
    auto in = golden_inputs();
    for (auto& item : in.attempts) {
        const auto& a = item.attempt.answers;
        item.answers_text = a.is_string() ? a.as_string() : json::to_string(a);
        item.attempt.answers = json::Value(nullptr);
    }
    auto streamed = build_archive_texts(std::move(in), testing::kTestSigningKey);
    ASSERT_TRUE(parsed && streamed);
    EXPECT_EQ(streamed->payload, parsed->payload);
    EXPECT_EQ(streamed->data, parsed->data);
}

TEST(ResultArchiveFormat, ChecksumEnvelopeAndManifestAreBuiltFromThePayloadText) {
    auto texts = build_archive_texts(golden_inputs(), testing::kTestSigningKey);
    ASSERT_TRUE(texts) << texts.error();
    auto digest = crypto::sha256_hex(texts->payload);
    ASSERT_TRUE(digest);
    EXPECT_EQ(texts->checksum, *digest);
    EXPECT_EQ(texts->checksum.size(), 64u);

    auto envelope = json::parse(texts->data);
    ASSERT_TRUE(envelope) << envelope.error();
    const auto& b64 = envelope->find("payload_base64")->as_string();
    EXPECT_EQ(b64, crypto::encode_base64(texts->payload));
    auto sig = crypto::hmac_sha256_hex(testing::kTestSigningKey, b64);
    ASSERT_TRUE(sig);
    EXPECT_EQ(envelope->find("signature")->as_string(), *sig);
    // The envelope is hand-assembled; it must still be the one canonical pretty form.
    EXPECT_EQ(to_pretty(*envelope), texts->data);
    EXPECT_EQ(to_pretty(*envelope->find("manifest")), texts->manifest);
    auto payload = json::parse(texts->payload);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload->find("manifest"), *envelope->find("manifest"));
}

TEST(ResultArchiveFormat, SameInputsGiveTheSameArchiveBytesAndTheVerifierAcceptsThem) {
    auto a = build_archive_texts(golden_inputs(), testing::kTestSigningKey);
    auto b = build_archive_texts(golden_inputs(), testing::kTestSigningKey);
    ASSERT_TRUE(a && b);
    auto zip_a = zip_archive(*a);
    auto zip_b = zip_archive(*b);
    ASSERT_TRUE(zip_a) << zip_a.error();
    ASSERT_TRUE(zip_b) << zip_b.error();
    EXPECT_EQ(*zip_a, *zip_b);

    fs::path file = temp_file("TAVRIN_RESULT_Lab3Hall-B_20250301_01234567.zip");
    std::ofstream(file, std::ios::binary) << *zip_a;
    EXPECT_EQ(testing::verifier_report(file), "");
    // The tamper table: each damaged copy must be refused by the same checker.
    EXPECT_EQ(testing::verifier_report(file, /*tamper=*/true), "");
    fs::remove_all(file.parent_path());
}

TEST(ResultArchiveFormat, AnEmptyAttemptListStillMakesASoundArchive) {
    auto in = golden_inputs();
    in.attempts.clear();
    auto texts = build_archive_texts(std::move(in), testing::kTestSigningKey);
    ASSERT_TRUE(texts);
    EXPECT_NE(texts->payload.find("\"attempts\": [],"), std::string::npos);
    auto zip = zip_archive(*texts);
    ASSERT_TRUE(zip);
    auto empty = golden_inputs();
    empty.attempts.clear();
    EXPECT_EQ(write_archive(std::move(empty), testing::kTestSigningKey).value_or(""), *zip);
    fs::path file = temp_file("TAVRIN_RESULT_Lab3Hall-B_20250301_01234567.zip");
    std::ofstream(file, std::ios::binary) << *zip;
    EXPECT_EQ(testing::verifier_report(file), "");
    fs::remove_all(file.parent_path());
}

// Many attempts with varied content: the data entry spans many Deflate blocks and every
// internal buffer boundary of the writer.
ArchiveInputs large_inputs(int count) {
    auto in = golden_inputs();
    auto base = in.attempts;
    in.attempts.clear();
    std::mt19937 rng(7);
    for (int i = 0; i < count; ++i) {
        auto item = base[static_cast<std::size_t>(i % 2)];
        item.attempt.student_id = static_cast<std::int64_t>(rng() % 100000);
        item.attempt.tab_switch_count = static_cast<std::int64_t>(rng() % 7);
        std::string note;
        for (int k = 0; k < 40; ++k) note.push_back(static_cast<char>('a' + rng() % 26));
        item.attempt.admin_notes = note;
        in.attempts.push_back(std::move(item));
    }
    return in;
}

std::string sha256_of(const std::string& bytes) { return crypto::sha256_hex(bytes).value_or(""); }

// The archive bytes do not move with the writer's inner workings, so that a change to them is
// always a deliberate one. The small archives' digests were taken from the container as the ZIP
// library wrote it; a large data entry is deflated in parts (results/zip_stream.h), so the
// large archive's digest is this writer's own, and the independent checker reads it.
TEST(ResultArchiveFormat, ArchiveBytesArePinned) {
    struct Case {
        const char* name;
        std::function<ArchiveInputs()> inputs;
        const char* digest;
    };
    const Case cases[] = {
        {"golden", golden_inputs, "85320410f478feb84f36773cbd07ac07f98c740a49bc696d3c3b53d86ec59e0c"},
        {"large", [] { return large_inputs(3000); }, "f9d4b41317cf721271a7dcaeda76d4232ba47d80dfe3ee63bda6452bc6307d7c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto texts = build_archive_texts(c.inputs(), testing::kTestSigningKey);
        ASSERT_TRUE(texts) << texts.error();
        auto zip = zip_archive(*texts);
        ASSERT_TRUE(zip) << zip.error();
        EXPECT_EQ(sha256_of(*zip), c.digest);
        // The one-pass writer of the export makes the same bytes, answers stored as text or not.
        auto streamed = write_archive(c.inputs(), testing::kTestSigningKey);
        ASSERT_TRUE(streamed) << streamed.error();
        EXPECT_EQ(sha256_of(*streamed), c.digest);
        auto from_text = c.inputs();
        for (auto& item : from_text.attempts) {
            const auto& a = item.attempt.answers;
            item.answers_text = a.is_string() ? a.as_string() : json::to_string(a);
            item.attempt.answers = json::Value(nullptr);
        }
        streamed = write_archive(std::move(from_text), testing::kTestSigningKey);
        ASSERT_TRUE(streamed) << streamed.error();
        EXPECT_EQ(sha256_of(*streamed), c.digest);
        fs::path file = temp_file("TAVRIN_RESULT_Lab3Hall-B_20250301_01234567.zip");
        std::ofstream(file, std::ios::binary) << *streamed;
        EXPECT_EQ(testing::verifier_report(file), "");
        fs::remove_all(file.parent_path());
    }
    // Entries that Deflate makes larger stay deflated, as the library kept them.
    std::mt19937 rng(3);
    ArchiveTexts noise;
    for (int k = 0; k < 100000; ++k) noise.data.push_back(static_cast<char>(rng()));
    for (int k = 0; k < 3000; ++k) noise.manifest.push_back(static_cast<char>(rng()));
    for (int k = 0; k < 64; ++k) noise.checksum.push_back("0123456789abcdef"[rng() % 16]);
    auto zip = zip_archive(noise);
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_EQ(sha256_of(*zip), "80886b1a1f5a55aa17612270d80e27f904ba4a65c33a4bf83de188ab20fa15df");
}

}  // namespace
}  // namespace tavrin::results
