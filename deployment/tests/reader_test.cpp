/*
 * Tests the deployment package reader and the ZIP layer under it: which entry names count as safe,
 * how leniently a manifest is read and written back, which failure text each bad package gets, and
 * which password candidates open an encrypted data.json. The PackageReader fixture wraps
 * read_deployment_package with the test's data directory and can add a school row, which the
 * reader's candidates then use. Most packages start from valid_spec and change one field, so a
 * case fails for the reason it names. The last tests run zip, 7z and unzip to check the reader
 * against archives those tools write, and the tools against archives the fixtures write.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "deployment/manifest.h"
#include "deployment/package.h"
#include "deployment/zip_reader.h"
#include "deployment/tests/fixture.h"
#include "records/json.h"

namespace tavrin::deployment {
namespace {

using namespace testing;
using testdata::Base64Form;
using testdata::SignatureKind;

// Several unrelated data.json faults end in this one text: no entry with that exact name, a wrong
// or absent password, a corrupt CRC, or bytes that are not UTF-8. The password tests therefore
// compare it whole, not as a prefix.
constexpr const char* kDecrypt =
    "Failed to decrypt deployment package. Please provide the correct decryption password.";

// dir() and exec() come from DataDirTest. The school table is shared across a test's iterations,
// so tests that add rows clear it themselves.
class PackageReader : public DataDirTest {
protected:
    // A nullopt password means no typed password, so any candidate has to come from elsewhere,
    // such as the school row.
    std::expected<DeploymentPackage, std::string> read(const std::vector<std::uint8_t>& bytes,
                                                       std::optional<std::string> password = std::nullopt) {
        return read_deployment_package(dir(), bytes, password);
    }
    // The username is "school" followed by the id. For id 1 that gives "school1", and appending
    // the id again gives the "school11" password the matrix test builds its packages with.
    void add_school(std::int64_t id) {
        exec("INSERT INTO school (id, name, motto, username) VALUES (" + std::to_string(id) + ", 'Greenfield Academy', '', 'school" +
             std::to_string(id) + "')");
    }
};

// The baseline every failing case changes by one step. Read unchanged, it yields deployment
// "dep-v1" with two students, as the valid-package test checks.
PackageSpec valid_spec() {
    PackageSpec s;
    s.envelope.manifest_json = manifest(1, 1);
    s.envelope.payload_json = testdata::small_payload_json(1);
    return s;
}

// Empty names, doubled slashes, "./" inside a path and a trailing slash pass. Every rejected name
// has at least one of these: a ".." substring (even inside a file name), a leading slash or
// backslash, a drive letter, a lone "." or leading "./" or ".\", or an embedded NUL.
TEST(PackagePathRule, TableOfNames) {
    struct Case {
        std::string name;
        bool safe;
    };
    // The NUL case is built with an explicit length of 15, because a C string would stop at the
    // NUL and test a different name.
    const std::vector<Case> cases = {
        {"data.json", true},
        {"students/1045.jpg", true},
        {"students//1045.jpg", true},
        {"students/./1045.jpg", true},
        {"students/", true},
        {"", true},
        {"../evil.jpg", false},
        {"students/../../evil.jpg", false},
        {"students\\..\\evil.jpg", false},
        {"/etc/passwd", false},
        {"\\evil.jpg", false},
        {"//server/share/x.jpg", false},
        {"\\\\server\\share\\x.jpg", false},
        {"C:evil.jpg", false},
        {"c:/evil.jpg", false},
        {".", false},
        {"./data.json", false},
        {".\\data.json", false},
        {"students/a..b.jpg", false},
        {std::string("students/a\0.jpg", 15), false},
    };
    // The name is streamed into the failure, so a broken row can be identified without a separate
    // trace.
    for (const auto& c : cases) EXPECT_EQ(is_safe_package_path(c.name), c.safe) << "name: " << c.name;
}

// Shows the defaults and conversions: format_version falls back to 2, a null deployment_version
// becomes 0, numbers given as text are accepted, unknown keys are dropped, and resource_hashes
// comes back with its keys sorted. A three-element array is read positionally as format, version
// and identifier.
TEST(DeploymentManifestReader, LenientFieldsAndWriteBack) {
    struct Case {
        const char* name;
        const char* json;
        const char* written;  // nullptr: refused
    };
    // Refused inputs include a missing or null identifier, a wrongly typed field, arrays of two or
    // sixteen elements, and a top level that is neither an object nor an array.
    const std::vector<Case> cases = {
        {"only the identifier", R"({"deployment_uuid":"d"})",
         R"({"format":"","format_version":2,"deployment_uuid":"d","deployment_code":null,"deployment_version":0,"school_id":0,"school_name":null,"school_username":null,"academic_session_id":null,"academic_session_name":null,"term":null,"title":null,"created_at":null,"resources":null,"resource_hashes":null})"},
        {"numbers as text, null version, unknown key",
         R"({"deployment_uuid":"d","format_version":"3","deployment_version":null,"school_id":"7","academic_session_id":"12","future":{"x":1}})",
         R"({"format":"","format_version":3,"deployment_uuid":"d","deployment_code":null,"deployment_version":0,"school_id":7,"school_name":null,"school_username":null,"academic_session_id":12,"academic_session_name":null,"term":null,"title":null,"created_at":null,"resources":null,"resource_hashes":null})"},
        {"term number, resources any, hashes",
         R"({"deployment_uuid":"d","term":2,"resources":[1,"a"],"resource_hashes":{"b":"2","a":"1"},"academic_session_id":null})",
         R"({"format":"","format_version":2,"deployment_uuid":"d","deployment_code":null,"deployment_version":0,"school_id":0,"school_name":null,"school_username":null,"academic_session_id":null,"academic_session_name":null,"term":2,"title":null,"created_at":null,"resources":[1,"a"],"resource_hashes":{"a":"1","b":"2"}})"},
        {"array form of three", R"(["fmt",1,"d"])",
         R"({"format":"fmt","format_version":1,"deployment_uuid":"d","deployment_code":null,"deployment_version":0,"school_id":0,"school_name":null,"school_username":null,"academic_session_id":null,"academic_session_name":null,"term":null,"title":null,"created_at":null,"resources":null,"resource_hashes":null})"},
        {"no identifier", R"({"deployment_version":1})", nullptr},
        {"identifier null", R"({"deployment_uuid":null})", nullptr},
        {"format a number", R"({"deployment_uuid":"d","format":2})", nullptr},
        {"school name a number", R"({"deployment_uuid":"d","school_name":5})", nullptr},
        {"hash value a number", R"({"deployment_uuid":"d","resource_hashes":{"a":1}})", nullptr},
        {"array of two", R"(["fmt",1])", nullptr},
        {"array of sixteen", R"(["f",2,"d",null,1,1,null,null,null,null,null,null,null,null,null,null])", nullptr},
        {"null", "null", nullptr},
        {"text", R"("d")", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = json::parse(c.json);
        // Asserting the parse first means a refusal below comes from read_deployment_manifest and
        // not from malformed test JSON.
        ASSERT_TRUE(v);
        auto m = read_deployment_manifest(*v);
        if (!c.written) {
            EXPECT_FALSE(m);
            continue;
        }
        ASSERT_TRUE(m) << m.error();
        // The comparison is against the exact string, so the key order, the nulls and the defaults
        // of write_deployment_manifest are all pinned.
        EXPECT_EQ(write_deployment_manifest(*m), c.written);
    }
}

// Every failure text of the reader, each from a package that shows it, in the reader's order:
// where two faults meet, the earlier step's text wins.
TEST_F(PackageReader, FailureTextsComeInTheReadersOrder) {
    struct Case {
        const char* name;
        // The package is built lazily, inside the case's trace, so a builder failure is reported
        // against the right case.
        std::function<std::vector<std::uint8_t>()> build;
        std::optional<std::string> password;
        // Only a prefix is checked, because many texts end with a detail from the ZIP or JSON
        // library.
        std::string expected_prefix;
    };
    // Each builder copies valid_spec, applies its one change, then builds. The resulting package
    // differs from a valid one only by that change.
    auto spec_with = [](auto change) {
        return [change] {
            PackageSpec s = valid_spec();
            change(s);
            return build_package(s);
        };
    };
    // The cases follow the reader's steps in order: the ZIP opens, every name is safe, there is
    // one data.json, it opens, the envelope parses, the manifest is present and valid,
    // payload_base64 is present, the signature holds, then the Base64, UTF-8 and payload parse.
    const std::vector<Case> cases = {
        {"not a zip", [] { return std::vector<std::uint8_t>{'P', 'K', 1, 2, 3}; }, {}, "Invalid ZIP package format: "},
        {"unsafe name under a wrong password",
         spec_with([](PackageSpec& s) {
             // Encrypting under a password other than the one typed shows that the names are
             // checked before any decryption is tried.
             s.crypt = ZipCrypt::aes256;
             s.password = "right";
             s.extra.push_back({"students/../../evil.jpg", "x"});
         }),
         "wrong", "Security violation: Package contains unsafe file path 'students/../../evil.jpg'"},
        {"backslash name quoted as stored",
         spec_with([](PackageSpec& s) { s.extra.push_back({"..\\evil.jpg", "x"}); }), {},
         "Security violation: Package contains unsafe file path '..\\evil.jpg'"},
        {"unsafe name before a missing data.json",
         [] { return testdata::build_zip({{"readme.txt", "x"}, {"/abs.jpg", "x"}}); }, {},
         "Security violation: Package contains unsafe file path '/abs.jpg'"},
        {"two data.json entries",
         spec_with([](PackageSpec& s) { s.extra.push_back({"data.json", "{}"}); }), {},
         "Invalid ZIP package format: more than one data.json entry"},
        {"no data.json", [] { return testdata::build_zip({{"Data.json", "{}"}}); }, {}, kDecrypt},
        {"data.json not UTF-8 under the right password",
         spec_with([](PackageSpec& s) {
             // The content contains bytes the case name calls non-UTF-8. Even with the right
             // password, it is reported with the same text as a wrong one.
             s.data_json = "{\"manifest\":\"\xff\xfe\"}";
             s.crypt = ZipCrypt::aes256;
             s.password = "right";
         }),
         "right", kDecrypt},
        {"data.json with a corrupt CRC",
         [] {
             // The entry is stored and unencrypted, so no password is involved. The CRC fault
             // named by the case still ends in the decryption text.
             return testdata::build_zip({{"data.json", testdata::envelope_json(valid_spec().envelope), ZipMethod::stored,
                                          ZipCrypt::none, "", true}});
         },
         {}, kDecrypt},
        {"envelope not JSON", spec_with([](PackageSpec& s) { s.data_json = "{\"manifest\":"; }), {},
         "Malformed data.json envelope in package: "},
        {"envelope an array", spec_with([](PackageSpec& s) { s.data_json = "[1,2]"; }), {},
         "Deployment package is missing required 'manifest' header."},
        {"no manifest and no payload",
         spec_with([](PackageSpec& s) {
             // With both missing, the manifest check comes first, so its text wins over the
             // payload's.
             s.envelope.manifest_json.reset();
             s.envelope.omit_payload = true;
         }),
         {}, "Deployment package is missing required 'manifest' header."},
        {"manifest null", spec_with([](PackageSpec& s) { s.envelope.manifest_json = "null"; }), {},
         "Invalid manifest format: "},
        {"payload a number", spec_with([](PackageSpec& s) { s.envelope.payload_base64_json = "42"; }), {},
         "Missing 'payload_base64' in deployment package envelope."},
        {"payload null", spec_with([](PackageSpec& s) { s.envelope.payload_base64_json = "null"; }), {},
         "Missing 'payload_base64' in deployment package envelope."},
        {"signature absent", spec_with([](PackageSpec& s) { s.envelope.signature = SignatureKind::absent; }), {},
         "Deployment package is not signed. Unsigned packages are refused."},
        {"signature empty", spec_with([](PackageSpec& s) { s.envelope.signature = SignatureKind::empty; }), {},
         "Deployment package is not signed. Unsigned packages are refused."},
        {"signature under another key", spec_with([](PackageSpec& s) { s.envelope.signature = SignatureKind::wrong; }),
         {}, "Deployment package signature does not match. The package may have been altered and is refused."},
        {"bad Base64 under a bad signature",
         spec_with([](PackageSpec& s) {
             // The signature is checked before the Base64 is decoded, so the bad encoding is never
             // reached.
             s.envelope.base64 = Base64Form::no_padding;
             s.envelope.signature = SignatureKind::wrong;
         }),
         {}, "Deployment package signature does not match."},
        {"Base64 without padding", spec_with([](PackageSpec& s) { s.envelope.base64 = Base64Form::no_padding; }), {},
         "Failed to decode payload base64: "},
        {"Base64 with a line break", spec_with([](PackageSpec& s) { s.envelope.base64 = Base64Form::line_break; }), {},
         "Failed to decode payload base64: "},
        {"Base64 with a stray symbol", spec_with([](PackageSpec& s) { s.envelope.base64 = Base64Form::bad_symbol; }),
         {}, "Failed to decode payload base64: "},
        {"payload not UTF-8", spec_with([](PackageSpec& s) { s.envelope.payload_json = "{\"school\":\"\xc3\x28\"}"; }),
         {}, "Invalid UTF-8 in decoded payload: "},
        {"payload not a school data set", spec_with([](PackageSpec& s) { s.envelope.payload_json = "{\"students\":[]}"; }),
         {}, "Failed to parse SyncPayload from deployment: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // c.build() runs here, so every case reads a freshly built package.
        auto r = read(c.build(), c.password);
        // ASSERT stops the case here, because error() on a successful result would not be valid.
        ASSERT_FALSE(r) << "read a package that should fail";
        EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << r.error();
    }
}

TEST_F(PackageReader, ValidPackageAnswersManifestPayloadAndChecksum) {
    // The package must be accepted with the signature in either of the two forms the fixture
    // writes.
    for (auto sig : {SignatureKind::valid, SignatureKind::upper_case}) {
        PackageSpec s = valid_spec();
        s.envelope.signature = sig;
        // Stored entries cover the uncompressed path. The failure-order cases use the spec's
        // default method.
        s.method = ZipMethod::stored;
        auto bytes = build_package(s);
        auto r = read(bytes);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->manifest.deployment_uuid, "dep-v1");
        EXPECT_EQ(r->payload.students.size(), 2u);
        // The package checksum is expected as 64 lowercase hexadecimal digits.
        EXPECT_EQ(r->package_checksum.size(), 64u);
        EXPECT_EQ(r->package_checksum.find_first_not_of("0123456789abcdef"), std::string::npos);
        // No password is typed and none is needed, so no data password is reported.
        EXPECT_FALSE(r->data_password);
    }
}

// {none, traditional, AES-256} x {password absent, blank, padded, wrong} x {school row or not}.
// The package is encrypted with the password the installed school derives ("school1" + "1"),
// so a wrong or absent typed password is rescued only by the school row.
TEST_F(PackageReader, PasswordCandidatesMatrix) {
    // The username "school1" followed by the id 1, matching what add_school(1) inserts.
    const std::string derived = "school11";
    struct Typed {
        const char* name;
        std::optional<std::string> password;
        bool opens_alone;  // opens without the school row's candidate
    };
    // Only the padded entry opens without help, so the reader must trim surrounding whitespace;
    // the blank entry then trims to nothing.
    const std::vector<Typed> typed = {
        {"absent", std::nullopt, false},
        {"blank", std::string("   "), false},
        {"padded", "  " + derived + "\t", true},
        {"wrong", std::string("not-it"), false},
    };
    // With no encryption, data.json opens whatever is typed and whether or not a school exists.
    for (auto crypt : {ZipCrypt::none, ZipCrypt::traditional, ZipCrypt::aes256}) {
        PackageSpec s = valid_spec();
        s.crypt = crypt;
        s.password = derived;
        const auto bytes = build_package(s);
        for (bool school : {false, true}) {
            // The table is emptied on each pass so the school row exists only in the iterations
            // that ask for it.
            exec("DELETE FROM school");
            if (school) add_school(1);
            for (const auto& t : typed) {
                // The enum has no printer, so it is shown as its integer value.
                SCOPED_TRACE(std::string("crypt ") + std::to_string(static_cast<int>(crypt)) + ", typed " + t.name +
                             ", school row " + (school ? "yes" : "no"));
                // Example: traditional, typed "wrong", no school gives false || false || false, so
                // the read must fail with kDecrypt. The same case with the school row opens.
                const bool opens = crypt == ZipCrypt::none || t.opens_alone || school;
                auto r = read(bytes, t.password);
                if (opens) {
                    ASSERT_TRUE(r) << r.error();
                    if (crypt != ZipCrypt::none) {
                        // Whether the typed password or the school candidate opened the entry, the
                        // trimmed derived password is what is reported.
                        EXPECT_EQ(r->data_password, derived);
                    }
                } else {
                    ASSERT_FALSE(r);
                    EXPECT_EQ(r.error(), kDecrypt);
                }
            }
        }
    }
}

// Traditional encryption checks a password against a single byte of its header, so some wrong
// passwords pass that check and fail only at the CRC. The reader must then go on to the next
// candidate instead of giving up.
TEST_F(PackageReader, WrongPasswordPassingTheTraditionalCheckByteFallsThroughToTheNextCandidate) {
    PackageSpec s = valid_spec();
    s.crypt = ZipCrypt::traditional;
    s.password = "school11";
    const auto bytes = build_package(s);
    // A password built to pass data.json's check byte while still being wrong.
    const std::string sneaky = testdata::password_passing_check(bytes, "data.json");
    auto alone = read(bytes, sneaky);
    ASSERT_FALSE(alone);
    // With no other candidate, the late CRC failure still ends in the usual decryption text.
    EXPECT_EQ(alone.error(), kDecrypt);
    // The school row adds the derived candidate, tried after the sneaky one has failed.
    add_school(1);
    auto rescued = read(bytes, sneaky);
    ASSERT_TRUE(rescued) << rescued.error();
    EXPECT_EQ(rescued->data_password, "school11");
}

TEST_F(PackageReader, TypedPasswordIsIgnoredForAnUnencryptedDataJsonAndAes128Opens) {
    // The entry is not encrypted, so the typed password is never used to decrypt, yet it is still
    // reported.
    auto plain = read(build_package(valid_spec()), std::string("anything"));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->data_password, "anything");  // the first candidate, ignored by the entry
    PackageSpec s = valid_spec();
    // AES-128 as well as AES-256 must open with the right password.
    s.crypt = ZipCrypt::aes128;
    s.password = "pw";
    auto aes = read(build_package(s), std::string("pw"));
    EXPECT_TRUE(aes) << aes.error();
}

// A package whose central directory names overlapping data is refused as malformed before
// anything is read of it, whatever entry it is and whatever the password; ordinary layouts read.
TEST_F(PackageReader, OverlappingEntriesAreRefusedAsMalformed) {
    // libzip opens these archives, so the overlap has to be found by ZipReader::entries_overlap,
    // which rereads the central directory and compares the local spans of its entries.
    const std::string data_json = testdata::envelope_json(valid_spec().envelope);
    for (const auto& layout : overlapping_layouts(data_json)) {
        SCOPED_TRACE(layout.name);
        const auto bytes = testdata::build_zip(layout.entries);
        auto zip = ZipReader::open(bytes);
        ASSERT_TRUE(zip) << zip.error();
        EXPECT_TRUE(zip->entries_overlap());
        // The same refusal with no password and with a wrong one shows that the overlap is checked
        // before any decryption.
        for (const auto& password : {std::optional<std::string>(), std::optional<std::string>("wrong")}) {
            auto r = read(bytes, password);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "The ZIP archive is malformed: some of its entries overlap one another. It is refused.");
        }
    }
    // The reverse check: layouts whose entries only touch or sit apart must not be reported as
    // overlapping.
    for (const auto& layout : sound_layouts(data_json)) {
        SCOPED_TRACE(layout.name);
        const auto bytes = testdata::build_zip(layout.entries);
        auto zip = ZipReader::open(bytes);
        ASSERT_TRUE(zip) << zip.error();
        EXPECT_FALSE(zip->entries_overlap());
        auto r = read(bytes);
        EXPECT_TRUE(r) << r.error();
    }
}

// A package that names its central directory from more than one end record (copies of the end
// record in its comment) is refused before libzip reads the directory once for each; a stored
// archive among the photos, whose own end record lies near the end, is no such record.
TEST_F(PackageReader, MoreThanOneEndRecordIsRefusedAsInconsistent) {
    // Fifty stored, empty photo entries give the package many central records.
    auto photos = [] {
        std::vector<ZipEntrySpec> out;
        for (int i = 0; i < 50; ++i) out.push_back({"students/" + std::to_string(i) + ".jpg", "", ZipMethod::stored});
        return out;
    };
    PackageSpec s = valid_spec();
    s.extra = photos();
    const auto plain = build_package(s);
    // One copy plus the real end record already makes two end records that lead to a central
    // directory. end_records_with_directory then counts more than one, and open reports libzip's
    // inconsistent-archive text.
    for (int copies : {1, 2000}) {
        SCOPED_TRACE(copies);
        auto r = read(testdata::with_end_record_copies(plain, copies));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Invalid ZIP package format: Zip archive inconsistent");
    }
    // With no copies, the same package has a single end record and reads.
    auto sound = read(testdata::with_end_record_copies(plain, 0));
    EXPECT_TRUE(sound) << sound.error();

    // The inner archive is stored uncompressed, so its end record lies in the scanned tail of the
    // outer bytes. Its directory offset counts from the inner archive's own start, and the test
    // expects that record not to be counted.
    const auto inner = testdata::build_zip(photos());
    s.extra.push_back({"students/inner.zip", std::string(inner.begin(), inner.end()), ZipMethod::stored});
    auto nested = read(build_package(s));
    EXPECT_TRUE(nested) << nested.error();
}

// Archives written by ordinary tools never overlap: folders and empty files, traditional and
// AES encryption, data descriptors (written when the output cannot be sought), ZIP64 records.
TEST_F(PackageReader, ArchivesOfOrdinaryToolsAreNotTakenForOverlapping) {
    // The input tree holds data.json, a 70000-byte photo larger than one 64 KiB read, two empty
    // files, an empty folder and a three-byte file.
    const auto tmp = dir() / "tools";
    std::filesystem::create_directories(tmp / "in" / "students" / "empty");
    std::ofstream(tmp / "in" / "data.json") << testdata::envelope_json(valid_spec().envelope);
    std::ofstream(tmp / "in" / "students" / "1001.jpg") << std::string(70000, 'a');
    std::ofstream(tmp / "in" / "students" / "1002.jpg");
    std::ofstream(tmp / "in" / "students" / "1003.jpg");
    std::ofstream(tmp / "in" / "students" / "1004.jpg") << "ben";
    struct Case {
        const char* name;
        const char* command;  // run in tmp/in, writes ../out.zip
        std::optional<std::string> password;
        bool reads = true;
    };
    const Case cases[] = {
        {"zip", "zip -q -r ../out.zip .", {}},
        {"zip -P", "zip -q -r -P pw ../out.zip .", "pw"},
        {"zip to a pipe (data descriptors)", "zip -q -r - . | cat > ../out.zip", {}},
        {"zip -fz (ZIP64)", "zip -q -r -fz ../out.zip .", {}},
        {"zip -0 -P to a pipe", "zip -q -r -0 -P pw - . | cat > ../out.zip", "pw"},
        // This libzip finds a checksum error in 7z's AES entries that carry one (AE-1), so only
        // the layout is judged here.
        {"7z AES-256", "7z a -tzip -mem=AES256 -ppw ../out.zip . >/dev/null", "pw", false},
        {"7z", "7z a -tzip ../out.zip . >/dev/null", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(tmp / "out.zip");
        // Each command runs inside tmp/in and writes tmp/out.zip. The tools must be installed, or
        // the ASSERT below fails.
        const std::string cmd = "cd '" + (tmp / "in").string() + "' && " + c.command;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(tmp / "out.zip", std::ios::binary);
        const std::string raw(std::istreambuf_iterator<char>(in), {});
        const std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
        // ZipReader::open must accept every tool's output before the overlap check is meaningful.
        auto zip = ZipReader::open(bytes);
        ASSERT_TRUE(zip) << zip.error();
        // Seven entries: data.json, the students folder, its empty subfolder and the four photos.
        EXPECT_GE(zip->entry_count(), 7u);
        EXPECT_FALSE(zip->entries_overlap());
        auto r = read(bytes, c.password);
        // For cases marked not to read, only the overlap refusal is ruled out; any other failure
        // is allowed.
        if (c.reads) EXPECT_TRUE(r) << r.error();
        else EXPECT_NE(r ? "" : r.error(), kOverlappingEntries);
    }
}

// Independent tools must agree with the fixture generator about traditional and AES entries.
TEST_F(PackageReader, FixturesOpenWithIndependentTools) {
    const auto tmp = dir() / "cross";
    std::filesystem::create_directories(tmp);
    auto write = [](const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    const std::string content = "hello from the fixture generator";
    // A missing unzip is reported as a failure, not a skip, so the traditional-encryption check
    // cannot pass silently.
    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
        write(tmp / "trad.zip", testdata::build_zip({{"a.txt", content, ZipMethod::deflate, ZipCrypt::traditional, "pw1"}}));
        // unzip must decrypt the fixture's traditional entry with pw1, and the extracted text must
        // match exactly.
        const std::string cmd = "cd '" + tmp.string() + "' && unzip -o -q -P pw1 trad.zip -d trad && cat trad/a.txt > trad.out";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(tmp / "trad.out");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    } else {
        ADD_FAILURE() << "unzip is not installed (scripts/install-deps.sh installs it)";
    }
    // 7z checks the fixture's AES-256 entry, as unzip does for the traditional one.
    if (std::system("command -v 7z >/dev/null 2>&1") == 0) {
        write(tmp / "aes.zip", testdata::build_zip({{"b.txt", content, ZipMethod::deflate, ZipCrypt::aes256, "pw2"}}));
        const std::string cmd = "cd '" + tmp.string() + "' && 7z x -y -ppw2 -oaes aes.zip >/dev/null && cat aes/b.txt > aes.out";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(tmp / "aes.out");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
        // The other way round: an archive that zip -P wrote opens with our reader.
    } else {
        ADD_FAILURE() << "7z is not installed (scripts/install-deps.sh installs p7zip-full)";
    }
    // If zip is absent, this direction is skipped without a failure, unlike the two checks above.
    if (std::system("command -v zip >/dev/null 2>&1") == 0) {
        std::ofstream(tmp / "data.json") << testdata::envelope_json(valid_spec().envelope);
        const std::string cmd = "cd '" + tmp.string() + "' && zip -q -P outside pkg.zip data.json";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(tmp / "pkg.zip", std::ios::binary);
        const std::string raw(std::istreambuf_iterator<char>(in), {});
        const std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
        // No school row exists here, so "outside" must open the entry by itself, and "inside" has
        // no candidate to fall back on.
        auto r = read(bytes, std::string("outside"));
        EXPECT_TRUE(r) << r.error();
        EXPECT_FALSE(read(bytes, std::string("inside")));
    }
}

}  // namespace
}  // namespace tavrin::deployment
