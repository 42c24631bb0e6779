/*
 * Tests for import_zip_payload, which reads data.json from a ZIP archive, checks the envelope's
 * signature, stores the decoded school payload and then writes accepted photos under storage. Each
 * test builds an archive with the PackageSpec helpers from the fixture, imports it into the
 * DataDirTest data directory, and then checks the error text, the database row counts and the
 * files under storage. The checks show that a failure stores nothing and writes no photo. They
 * also show how the password is matched, how photo names are filtered, and that inflated photo
 * bytes and AES key derivations count against a total cap that the caller can set.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "deployment/package.h"
#include "deployment/payload_import.h"
#include "deployment/photos.h"
#include "deployment/tests/fixture.h"

namespace tavrin::deployment {
namespace {

using namespace testing;
using testdata::Base64Form;
using testdata::SignatureKind;

// Runs each test on a fresh data directory from DataDirTest, whose dir(), count(), exec() and
// snapshot() are used to look at its state.
class PayloadImport : public DataDirTest {
protected:
    // Leaves out the cap argument, so these imports use the importer's default photo cap. The cap
    // tests call import_zip_payload directly with their own cap.
    std::expected<std::string, std::string> import(const std::vector<std::uint8_t>& bytes, const std::string& pw) {
        return import_zip_payload(dir(), bytes, pw);
    }
    // The school id is passed to small_payload_json. An archive for a different id is how the
    // tests build a cross-school import or a matching one.
    static PackageSpec archive(std::int64_t school = 1) {
        PackageSpec s;
        s.envelope.manifest_json.reset();  // a payload archive needs no manifest
        s.envelope.payload_json = testdata::small_payload_json(school);
        return s;
    }
    // Opens the file in binary mode so the bytes compare exactly. The text "<absent>" marks a file
    // that cannot be opened, which is also what files_below returns for a missing storage folder.
    std::string file(const std::string& rel) {
        std::ifstream in(dir() / "storage" / rel, std::ios::binary);
        if (!in) return "<absent>";
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(PayloadImport, PasswordsAndSuccess) {
    const auto plain = build_package(archive());
    // An unencrypted archive imports whatever password is typed. Importing it twice still leaves
    // two students, so the second run does not add duplicate rows.
    for (const std::string pw : {"", "anything"}) {
        auto r = import(plain, pw);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, "DATABASE SUCCESS: ZIP payload and photos imported successfully.");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM students"), 2);
    // A payload archive import adds no row to either the deployments table or the import history.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cbt_deployments") + count("SELECT COUNT(*) FROM cbt_import_history"), 0);

    // The password is taken as typed: no trimming, no other candidate.
    PackageSpec enc = archive();
    enc.crypt = ZipCrypt::traditional;
    enc.password = "secret";
    const auto bytes = build_package(enc);
    for (const std::string& pw : {std::string(""), std::string(" secret"), std::string("nope"),
                                 testdata::password_passing_check(bytes, "data.json")}) {
        SCOPED_TRACE("password '" + pw + "'");
        auto r = import(bytes, pw);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Incorrect password for ZIP archive");
    }
    EXPECT_TRUE(import(bytes, "secret"));
}

TEST_F(PayloadImport, WrongPasswordWritesNothing) {
    PackageSpec s = archive();
    s.crypt = ZipCrypt::aes256;
    s.password = "secret";
    // The photo is encrypted too, so a wrong password must not open any entry.
    s.extra.push_back({"students/1001.jpg", "photo", ZipMethod::stored, ZipCrypt::aes256, "secret"});
    const std::string before = snapshot();
    auto r = import(build_package(s), "wrong");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Incorrect password for ZIP archive");
    // The database snapshot is unchanged, and no storage folder was created.
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(files_below(dir() / "storage"), "<absent>");
}

TEST_F(PayloadImport, FailureTexts) {
    struct Case {
        const char* name;
        std::function<void(PackageSpec&)> change;
        std::string expected_prefix;
    };
    const std::vector<Case> cases = {
        {"data.json not UTF-8", [](PackageSpec& s) { s.data_json = "{\"a\":\"\xff\"}"; }, "Failed to read data.json: "},
        {"data.json not JSON", [](PackageSpec& s) { s.data_json = "{"; }, "Failed to parse data.json envelope: "},
        {"data.json a list", [](PackageSpec& s) { s.data_json = "[]"; }, "Missing payload_base64 in data.json envelope"},
        {"payload a number", [](PackageSpec& s) { s.envelope.payload_base64_json = "7"; },
         "Missing payload_base64 in data.json envelope"},
        {"unsigned", [](PackageSpec& s) { s.envelope.signature = SignatureKind::absent; },
         "Payload archive is not signed. Unsigned archives are refused."},
        {"empty signature", [](PackageSpec& s) { s.envelope.signature = SignatureKind::empty; },
         "Payload archive is not signed."},
        {"signature under another key", [](PackageSpec& s) { s.envelope.signature = SignatureKind::wrong; },
         "Payload archive signature does not match. The archive may have been altered and is refused."},
        {"Base64 with a line break", [](PackageSpec& s) { s.envelope.base64 = Base64Form::line_break; },
         "Failed to decode base64 payload: "},
        {"payload not UTF-8", [](PackageSpec& s) { s.envelope.payload_json = "\xc3\x28"; },
         "Invalid UTF-8 in decoded payload: "},
        {"payload not a school data set", [](PackageSpec& s) { s.envelope.payload_json = "{}"; },
         "DATABASE ERROR: Failed to parse sync payload JSON: "},
    };
    // Every case starts from a fresh archive and changes one part of it. The archive is
    // unencrypted, so the empty password is enough to get past decryption to the failure being
    // tested.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageSpec s = archive();
        c.change(s);
        auto r = import(build_package(s), "");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << r.error();
    }
    // With no entry named data.json, the lookup fails.
    auto none = import(testdata::build_zip({{"other.json", "{}"}}), "");
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().starts_with("Failed to locate data.json in ZIP: ")) << none.error();
    // Two entries named data.json fail with the same text as a missing one.
    auto dup = import(testdata::build_zip({{"data.json", "{}"}, {"data.json", "{}"}}), "");
    ASSERT_FALSE(dup);
    EXPECT_TRUE(dup.error().starts_with("Failed to locate data.json in ZIP: ")) << dup.error();
    // Bytes that are not a ZIP archive at all are refused.
    EXPECT_FALSE(import({'n', 'o', 't'}, ""));
    // None of the failures above stored a school row or created the storage folder.
    EXPECT_EQ(count("SELECT COUNT(*) FROM school"), 0);
    EXPECT_EQ(files_below(dir() / "storage"), "<absent>");
}

TEST_F(PayloadImport, InstalledSchoolAndRunningExamRefuse) {
    // Registers the terminal to school 2, so archive(1) is a cross-school import. archive(2)
    // matches it.
    exec("INSERT INTO school (id, name, motto, username) VALUES (2, 'Hillside College', '', 'school2')");
    auto other = import(build_package(archive(1)), "");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(),
              "School mismatch: This terminal is registered to 'Hillside College' (ID: 2), but the archive belongs to "
              "'Greenfield Academy' (ID: 1). Cross-school imports are prohibited.");
    // A row in exam_attempts counts as an examination in progress, and the import is refused.
    exec("INSERT INTO exam_attempts (student_id, exam_id, started_at) VALUES (1, 1, 'now')");
    auto during = import(build_package(archive(2)), "");
    ASSERT_FALSE(during);
    EXPECT_TRUE(during.error().starts_with("A payload archive cannot be imported while")) << during.error();
    exec("DELETE FROM exam_attempts");
    EXPECT_TRUE(import(build_package(archive(2)), ""));
    // Once the table is gone, the check for an active exam itself fails, and the import is refused
    // with that failure's text.
    exec("DROP TABLE exam_attempts");
    auto closed = import(build_package(archive(2)), "");
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().starts_with("Failed to check for an active examination: ")) << closed.error();
}

TEST_F(PayloadImport, ImageNamesAndPhotosOnlyAfterTheDataIsStored) {
    PackageSpec s = archive();
    s.crypt = ZipCrypt::aes256;
    s.password = "pw";
    // Names with a backslash or a differently cased folder are still accepted. Names with "..", a
    // leading slash or a non-image extension are not written.
    for (const char* name : {"students\\12.jpg", "Students/13.JPG", "staff/a..b.png", "/logo/x.png", "students/notes.txt",
                             "../students/1.jpg"})
        s.extra.push_back({name, std::string("img:") + name, ZipMethod::deflate, ZipCrypt::aes256, "pw"});
    const auto bytes = build_package(s);

    // The trigger makes the insert of students fail. The school row is rolled back with it, and no
    // photo is written, so photos come only after the data is stored.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON students BEGIN SELECT RAISE(ABORT, 'no students today'); END;");
    auto refused = import(bytes, "pw");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().find("no students today") != std::string::npos, true) << refused.error();
    EXPECT_EQ(count("SELECT COUNT(*) FROM school"), 0);
    EXPECT_EQ(file("students/12.jpg"), "<absent>");

    exec("DROP TRIGGER refuse");
    auto ok = import(bytes, "pw");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(file("students/12.jpg"), "img:students\\12.jpg");
    EXPECT_EQ(file("students/13.JPG"), "img:Students/13.JPG");
    // Only 12.jpg and 13.JPG are written. Each holds 19 bytes, for example "img:" (4 bytes) plus
    // "students\12.jpg" (15 bytes). The logo, staff and students folders exist even though none of
    // the other names was written.
    EXPECT_EQ(files_below(dir() / "storage"), "logo\nstaff\nstudents\nstudents/12.jpg 19\nstudents/13.JPG 19\n");
}

TEST_F(PayloadImport, AFileWhereAPhotoFolderBelongsStopsTheImport) {
    std::filesystem::create_directories(dir() / "storage");
    // A plain file named students stands where the photo folder must go. The import fails, and no
    // school row is kept.
    std::ofstream(dir() / "storage" / "students") << "not a folder";
    auto r = import(build_package(archive()), "");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM school"), 0);
}

// Photos that inflate past the total cap refuse the archive before its data is stored.
TEST_F(PayloadImport, PhotosBeyondTheTotalCapRefuseTheArchive) {
    PackageSpec s = archive();
    for (int i = 1; i <= 3; ++i)
        s.extra.push_back({"staff/big" + std::to_string(i) + ".png", std::string(100000, static_cast<char>('a' + i))});
    const auto bytes = build_package(s);
    ASSERT_LT(bytes.size(), 20000u);
    // A cap of 299999 is one byte below the 300000 inflated, so the archive is refused. The error
    // text names 512 MiB whatever cap is passed.
    auto r = import_zip_payload(dir(), bytes, "", 299999);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Payload archive photos are larger than the 512 MiB limit. Nothing was imported.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM school"), 0);
    // After the refusal, the three photo folders exist but are empty.
    EXPECT_EQ(files_below(dir() / "storage"), "logo\nstaff\nstudents\n");

    // At exactly 300000 the photos fit. big3 is filled with 'a' + 3, which is 'd'.
    auto fits = import_zip_payload(dir(), bytes, "", 300000);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(file("staff/big3.png"), std::string(100000, 'd'));
}

// The archive's twin of the package's photo bomb: entries that claim a few bytes and inflate
// past one photo's cap refuse the archive once the bytes inflated pass the total, kept or not.
TEST_F(PayloadImport, APhotoBombIsRefusedByTheBytesItInflates) {
    PackageSpec s = archive();
    for (int i = 1; i <= 5; ++i) {
        testdata::ZipEntrySpec bomb("staff/bomb" + std::to_string(i) + ".png", std::string(kMaxImageBytes + 1, '\0'));
        // The central record claims 1000 bytes, but the entry inflates past kMaxImageBytes. Only
        // the bytes actually inflated are counted against the cap.
        bomb.declared_size = 1000;
        s.extra.push_back(bomb);
    }
    const auto bytes = build_package(s);
    ASSERT_LT(bytes.size(), 100000u);
    // The total cap here is 64 MiB (64 shifted left by 20).
    auto r = import_zip_payload(dir(), bytes, "", std::uint64_t{64} << 20);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Payload archive photos are larger than the 512 MiB limit. Nothing was imported.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM school"), 0);
    EXPECT_EQ(files_below(dir() / "storage"), "logo\nstaff\nstudents\n");
}

// An archive whose entries overlap is refused before anything is inflated, with the text of
// packages, whatever the password; nothing is stored and no photo folder gets a file.
TEST_F(PayloadImport, OverlappingEntriesAreRefusedAsMalformed) {
    const std::string data_json = testdata::envelope_json(archive().envelope);
    for (const auto& layout : overlapping_layouts(data_json)) {
        SCOPED_TRACE(layout.name);
        const auto bytes = testdata::build_zip(layout.entries);
        // An overlap is refused the same way with or without a password, so the check runs before
        // any entry is opened.
        for (const std::string pw : {"", "wrong"}) {
            auto r = import(bytes, pw);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "The ZIP archive is malformed: some of its entries overlap one another. It is refused.");
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM school"), 0);
        EXPECT_EQ(files_below(dir() / "storage"), "<absent>");
    }
    // Layouts without overlap must still import, so the check does not refuse sound archives.
    for (const auto& layout : sound_layouts(data_json)) {
        SCOPED_TRACE(layout.name);
        auto r = import(testdata::build_zip(layout.entries), "pw");
        EXPECT_TRUE(r) << r.error();
    }
}

// Encrypted photos opened with the password each count for their key's derivation, whether the
// password fits or not: a small archive of many empty AES entries no longer reads for free.
TEST_F(PayloadImport, EncryptedPhotosCountForTheirKeys) {
    PackageSpec s = archive();
    for (int i = 0; i < 20; ++i)
        s.extra.push_back({"students/k" + std::to_string(i) + ".jpg", "", ZipMethod::stored, ZipCrypt::aes256,
                           i % 2 ? "pw" : "another"});
    const auto bytes = build_package(s);
    // Each of the 20 derivations counts kKeyedPhotoBytes, so one byte below 20 times that is over
    // the cap.
    auto over = import_zip_payload(dir(), bytes, "pw", 20 * kKeyedPhotoBytes - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "Payload archive photos are larger than the 512 MiB limit. Nothing was imported.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM school"), 0);
    // Without a password no key is derived: the entries do not open and count nothing.
    auto plain = import_zip_payload(dir(), bytes, "", kKeyedPhotoBytes - 1);
    EXPECT_TRUE(plain) << plain.error();
    // At exactly 20 derivations the photos fit. k1 (password "pw") is written empty, while k0,
    // keyed with "another", does not open and is absent.
    auto fits = import_zip_payload(dir(), bytes, "pw", 20 * kKeyedPhotoBytes);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(file("students/k1.jpg"), "");
    EXPECT_EQ(file("students/k0.jpg"), "<absent>");
}

// A photo whose central record claims more compressed bytes than the whole archive holds cannot
// be read: it is passed over like any damaged photo, not taken for photos past the total cap.
TEST_F(PayloadImport, APhotoClaimingMoreBytesThanTheArchiveIsSkipped) {
    PackageSpec s = archive();
    s.extra.push_back({"students/1001.jpg", "good", ZipMethod::stored});
    s.extra.push_back({"students/1002.jpg", "liar", ZipMethod::stored});
    auto bytes = build_package(s);
    std::size_t last = 0;
    // Finds the last central directory record by its PK\1\2 signature. The test takes it to be the
    // record for 1002.jpg.
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == 1 && bytes[i + 3] == 2) last = i;
    ASSERT_GT(last, 0u);
    // Offset 20 of a central directory record is the compressed size, written little-endian.
    for (int k = 0; k < 4; ++k) bytes[last + 20 + k] = k == 3 ? 0x7f : 0xff;  // 0x7fffffff
    auto r = import(bytes, "");
    // The whole import still succeeds. Only the photo whose record cannot be read is left out.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(file("students/1001.jpg"), "good");
    EXPECT_EQ(file("students/1002.jpg"), "<absent>");
}

// Copies of the end record in the comment: refused with libzip's word for it before the
// directory is read, whatever the password; nothing stored.
TEST_F(PayloadImport, MoreThanOneEndRecordIsRefusedAsInconsistent) {
    // Adds three copies of the end record to the archive comment. The archive is refused before
    // its directory is read, with the same text whether or not a password is given.
    const auto bytes = testdata::with_end_record_copies(build_package(archive()), 3);
    for (const std::string pw : {"", "pw"}) {
        auto r = import(bytes, pw);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Zip archive inconsistent");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM school"), 0);
}

}  // namespace
}  // namespace tavrin::deployment
