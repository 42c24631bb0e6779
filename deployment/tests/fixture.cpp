/*
 * Builds test ZIP packages and archive layouts on top of testdata::build_zip, writes manifest JSON
 * text, and provides the DataDirTest fixture. build_package puts data.json first and the spec's
 * extra entries after it. The layout lists wrap entries with repeated() and inside() and copy raw
 * local entries with local_entry(). DataDirTest::SetUp makes a fresh temporary folder and
 * initialises its database before any helper runs. Every SQL helper opens its own connection, so
 * nothing is held open between calls and a test sees only what the code under test committed.
 */
#include "deployment/tests/fixture.h"

#include <algorithm>
#include <cstdlib>

#include "db/connection.h"
#include "db/init.h"

namespace tavrin::deployment::testing {

// data.json always comes first, under the spec's method, encryption and password. Its text is
// spec.data_json when that is set and the envelope otherwise. The extra entries follow in their
// own order and keep their own settings.
std::vector<std::uint8_t> build_package(const PackageSpec& spec) {
    std::vector<ZipEntrySpec> entries;
    entries.emplace_back("data.json", spec.data_json ? *spec.data_json : testdata::envelope_json(spec.envelope),
                         spec.method, spec.crypt, spec.password);
    for (const auto& e : spec.extra) entries.push_back(e);
    return testdata::build_zip(entries);
}

namespace {

// The local header and data of `e` as a writer lays them out, to be put inside another entry.
std::string local_entry(const ZipEntrySpec& e) {
    // Builds a one-entry archive and keeps the bytes before its central directory. The
    // end-of-central-directory record is taken to be the last 22 bytes, which holds only while the
    // archive carries no comment. Bytes 16 to 19 of that record give the central directory's
    // offset, little-endian, and everything before that offset is this entry's local header and
    // data.
    const auto zip = testdata::build_zip({e});
    const std::size_t eocd = zip.size() - 22;
    // The top byte is widened to size_t before its shift of 24, so a byte of 0x80 or more is not
    // shifted into the sign bit of an int.
    const std::size_t central = zip[eocd + 16] | (zip[eocd + 17] << 8) | (zip[eocd + 18] << 16) |
                                (static_cast<std::size_t>(zip[eocd + 19]) << 24);
    return std::string(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(central));
}

// Sets the entry's repeat count; the layouts below use it for one local entry named several times,
// as in repeated(photo, 300).
ZipEntrySpec repeated(ZipEntrySpec e, int times) {
    e.repeat = times;
    return e;
}

// Records an index into the same entry list and a byte offset. In {data, x, inside(y, 1)}, index 1
// is x, the entry whose data carries y.
ZipEntrySpec inside(ZipEntrySpec e, std::size_t index, std::size_t offset = 0) {
    e.inside = ZipEntrySpec::Inside{index, offset};
    return e;
}

}  // namespace

// The carrier entries are stored, not deflated, so the copied local entry lies in the archive byte
// for byte where inside() points. In the data.json case, index 0 is the photo that carries it.
std::vector<Layout> overlapping_layouts(const std::string& data_json) {
    const ZipEntrySpec data("data.json", data_json);
    const ZipEntrySpec photo("students/1001.jpg", std::string(3000, 'p'));
    const ZipEntrySpec stored_photo("students/1001.jpg", "photo-of-ada", ZipMethod::stored);
    // This photo carries the data descriptor flag; the layout using it names the next entry's
    // header as lying within that descriptor.
    ZipEntrySpec with_descriptor("students/1001.jpg", "photo-of-ada", ZipMethod::stored);
    with_descriptor.descriptor_flag = true;
    return {
        {"a photo named twice", {data, repeated(photo, 2)}},
        {"a photo named three hundred times", {data, repeated(photo, 300)}},
        {"data.json named twice", {repeated(data, 2), photo}},
        {"a photo inside another photo's data",
         {data, ZipEntrySpec("students/1002.jpg", local_entry(stored_photo), ZipMethod::stored), inside(stored_photo, 1)}},
        {"data.json inside a photo's data",
         {ZipEntrySpec("students/1002.jpg", local_entry(data), ZipMethod::stored), inside(data, 0)}},
        {"a photo's header in the middle of another photo's data",
         {data, ZipEntrySpec("staff/1.png", std::string(500, 's'), ZipMethod::stored), inside(photo, 1, 100)}},
        {"a header inside the data descriptor before it",
         {data, with_descriptor, ZipEntrySpec("students/1002.jpg", "photo-of-ben", ZipMethod::stored)}},
    };
}

// These are layouts the overlap check must accept. The folders and empty files give several
// entries with no data. The 4000 empty Deflate blocks give compressed data that inflates to
// nothing. The flagged photo is the last entry.
std::vector<Layout> sound_layouts(const std::string& data_json) {
    const ZipEntrySpec data("data.json", data_json);
    ZipEntrySpec last_with_descriptor("students/1002.jpg", "photo-of-ben", ZipMethod::stored);
    last_with_descriptor.descriptor_flag = true;
    ZipEntrySpec blocks("students/1003.jpg", "");
    blocks.empty_blocks = 4000;
    return {
        {"folders and empty files side by side",
         {ZipEntrySpec("students/", "", ZipMethod::stored), ZipEntrySpec("students/1001.jpg", "", ZipMethod::stored),
          ZipEntrySpec("students/1002.jpg", "", ZipMethod::stored), ZipEntrySpec("staff/", "", ZipMethod::stored),
          ZipEntrySpec("staff/1.jpg", "", ZipMethod::deflate), data, ZipEntrySpec("logo/", "", ZipMethod::stored)}},
        {"encrypted photos",
         {data, ZipEntrySpec("students/1001.jpg", "photo-of-ada", ZipMethod::stored, ZipCrypt::traditional, "pw"),
          ZipEntrySpec("students/1002.jpg", "", ZipMethod::stored, ZipCrypt::aes128, "pw"),
          ZipEntrySpec("staff/1.jpg", std::string(5000, 'k'), ZipMethod::deflate, ZipCrypt::aes256, "pw"),
          ZipEntrySpec("logo/school.png", "", ZipMethod::stored, ZipCrypt::traditional, "pw")}},
        {"the last entry followed by a data descriptor", {data, last_with_descriptor}},
        {"a photo of empty Deflate blocks", {data, blocks, ZipEntrySpec("students/1001.jpg", "photo-of-ada")}},
    };
}

// `extra` is pasted raw after a comma, before the closing brace, so it must hold JSON members
// without braces. For example, manifest(1, 2) names deployment "dep-v2" of school 1, username
// "school1", format version 2.
std::string manifest(std::int64_t school_id, std::int64_t version, const std::string& extra, const std::string& uuid) {
    const std::string id = uuid.empty() ? "dep-v" + std::to_string(version) : uuid;
    std::string m = "{\"format\":\"tavrin-deployment\",\"format_version\":2,\"deployment_uuid\":\"" + id +
                    "\",\"deployment_version\":" + std::to_string(version) + ",\"school_id\":" + std::to_string(school_id) +
                    ",\"school_name\":\"Greenfield Academy\",\"school_username\":\"school" + std::to_string(school_id) +
                    "\",\"academic_session_id\":1,\"academic_session_name\":\"2026/2027\",\"term\":\"First\"";
    if (!extra.empty()) m += "," + extra;
    return m + "}";
}

// Each photo's content names its number and the version. For example, school_package(1, 1) writes
// students/1001.jpg as "JPEG-1-v1" and students/1002.jpg as "JPEG-2-v1", so a test can tell which
// installation wrote a file.
std::vector<std::uint8_t> school_package(std::int64_t school_id, std::int64_t version, ZipCrypt crypt,
                                         const std::string& password, int students) {
    PackageSpec spec;
    spec.envelope.manifest_json = manifest(school_id, version);
    spec.envelope.payload_json = testdata::small_payload_json(school_id, students);
    spec.crypt = crypt;
    spec.password = password;
    for (int i = 1; i <= students; ++i)
        spec.extra.push_back({"students/" + std::to_string(1000 + i) + ".jpg", "JPEG-" + std::to_string(i) + "-v" +
                              std::to_string(version), ZipMethod::stored, crypt, password});
    return build_package(spec);
}

void DataDirTest::SetUp() {
    // mkdtemp replaces the trailing XXXXXX in the buffer in place and makes the folder;
    // std::string::data() gives a writable buffer since C++17.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-dep-XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    // An ASSERT in SetUp stops the test before its body when the folder or the database could not
    // be made.
    ASSERT_NE(p, nullptr);
    dir_ = p;
    auto r = db::init_db(dir_);
    ASSERT_TRUE(r) << r.error();
}

void DataDirTest::TearDown() {
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void DataDirTest::exec(const std::string& sql) {
    // Each call opens a new connection; tests pass several semicolon-separated statements in one
    // string.
    auto conn = db::open_db(dir_);
    ASSERT_TRUE(conn) << conn.error();
    auto r = conn->exec(sql.c_str());
    ASSERT_TRUE(r) << r.error() << " in " << sql;
}

std::string DataDirTest::value(const std::string& sql) {
    auto conn = db::open_db(dir_);
    // Failures come back as marker text rather than as test failures, so a caller comparing the
    // value sees the marker in its message.
    if (!conn) return "<no db>";
    auto st = db::Statement::prepare(*conn, sql);
    if (!st) return "<error: " + st.error() + ">";
    auto row = st->step();
    if (!row) return "<error: " + row.error() + ">";
    if (!*row) return "<none>";
    if (st->is_null(0)) return "NULL";
    return st->text_or_empty(0);
}

std::int64_t DataDirTest::count(const std::string& sql) { return std::stoll(value(sql)); }

std::string DataDirTest::snapshot() {
    std::string out;
    auto conn = db::open_db(dir_);
    if (!conn) return "<no db>";
    for (const char* table : {"school", "sessions", "classes", "subjects", "class_subjects", "c_a_schemes",
                              "c_a_scheme_classes", "exams", "mcq_questions", "essay_questions", "students", "staff",
                              "cbt_deployments", "cbt_import_history", "exam_attempts"}) {
        // ORDER BY 1 sorts each table by its first column, so two snapshots of the same rows
        // compare equal whatever order the rows were written in.
        auto st = db::Statement::prepare(*conn, std::string("SELECT * FROM ") + table + " ORDER BY 1");
        // A table that cannot be read replaces all output with "<error>", which differs from any
        // real snapshot.
        if (!st) return "<error>";
        out += table;
        out += ":\n";
        while (true) {
            auto row = st->step();
            if (!row || !*row) break;
            for (int c = 0; c < st->column_count(); ++c) {
                // Every value is followed by '|', and NULL is written as the word NULL.
                out += st->is_null(c) ? std::string("NULL") : st->text_or_empty(c);
                out += '|';
            }
            out += '\n';
        }
    }
    return out;
}

std::string DataDirTest::files_below(const std::filesystem::path& p) {
    std::vector<std::string> lines;
    std::error_code ec;
    // A missing folder gives "<absent>", unlike an empty folder, which gives an empty string.
    if (!std::filesystem::exists(p, ec)) return "<absent>";
    for (auto it = std::filesystem::recursive_directory_iterator(p, ec); it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        std::string line = std::filesystem::relative(it->path(), p).string();
        // Folders are listed by path alone and files with their byte size. A folder left behind,
        // or a file rewritten at another size, therefore shows in a comparison.
        if (it->is_regular_file()) line += " " + std::to_string(it->file_size());
        lines.push_back(line + "\n");
    }
    // The lines are sorted because the directory iteration order is unspecified.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
}

}  // namespace tavrin::deployment::testing
