/*
 * Exercises the file commands through a TestApp. They cover the page's JSON files in the data
 * directory, the storage cache under storage/, base64 binary writes, SHA-256 checks, starting an
 * installer, revealing a path in the file manager, and bcrypt checks. The FilesCommands fixture
 * turns a json::Object into argument text and offers ok(), which parses a successful answer, and
 * error(), which returns the error body. Helper functions give an OpenSSL base64 encoder and a
 * sorted recursive listing that exposes leftover files. Others poll for files written by processes
 * nobody waits for, count uncollected children through /proc, and set environment variables for
 * one scope.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/test_support.h"
#include "records/json.h"

namespace tavrin::app {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

// Serializes the object to the JSON argument text that the dispatcher expects.
std::string args(json::Object o) { return json::to_string(json::Value(std::move(o))); }

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the missing parent folders, then writes the bytes unchanged in binary mode.
void put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// An independent encoder, so the decoder is not checked against itself.
std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock writes four characters for every three input bytes, padded, followed by a
    // NUL, hence the extra byte. It returns the length without that NUL, which the resize keeps.
    // For example, 5 bytes need 4*((5+2)/3) = 8 characters in a 9-byte buffer.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Lists files and folders as paths relative to dir, sorted, so an equality check proves nothing
// else exists, including stray temporary files.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Polls for a file written by a process we do not wait for. The deadline is generous: on a
// loaded CI machine starting a shell can take seconds, and only a failing run waits it out.
std::optional<std::string> wait_for_file(const fs::path& p) {
    // Checks every 25 ms until the deadline, returning nullopt if the file never appears.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(p)) {
            // The writer may still be busy; give it a moment to finish its line.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return slurp(p);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return std::nullopt;
}

// Children of this process that have ended but were never collected.
int zombie_children() {
    int count = 0;
    // Every /proc entry that is not a process either has no readable stat line or no ')', and is
    // skipped.
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // The command name sits in parentheses and may itself contain ')', so the last ')' is
        // searched for. The +2 skips the ") " in front of the state letter, which the parent pid
        // follows.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        // A child counts only if it is in state 'Z' and its parent is this test process.
        if (state == 'Z' && ppid == static_cast<long>(getpid())) ++count;
    }
    return count;
}

// Sets a variable for the object's lifetime, then restores the previous value, or unsets the
// variable if it had none. Only the name pointer is kept, so the name must outlive the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class FilesCommands : public ::testing::Test {
protected:
    TestApp app;
    fs::path storage() const { return app.dir() / "storage"; }

    DispatchOutcome call(std::string_view cmd, json::Object a) const {
        return app.call(cmd, args(std::move(a)));
    }
    // The answered value, which must be a success.
    json::Value ok(std::string_view cmd, json::Object a) const {
        auto out = call(cmd, std::move(a));
        EXPECT_EQ(out.status, DispatchStatus::ok) << cmd << ": " << out.body;
        auto v = json::parse(out.body);
        EXPECT_TRUE(v.has_value()) << out.body;
        return v ? *v : json::Value();
    }
    // Returns the body whatever the status was, after expecting an error.
    std::string error(std::string_view cmd, json::Object a) const {
        auto out = call(cmd, std::move(a));
        EXPECT_EQ(out.status, DispatchStatus::error) << cmd << " answered " << out.body;
        return out.body;
    }
};

// ---------------------------------------------------------------------------------------
// Name refusals

TEST_F(FilesCommands, StorageCommandsRefuseTraversalEachWithItsOwnText) {
    // Four storage commands refuse the same names, but three different wordings are used among
    // them. Each row says whether all four refuse it or only get_local_file_path does.
    const std::string get = "Invalid file path";
    const std::string write = "Invalid file path: path traversal detected";
    const std::string other = "Invalid path traversal detected";
    // The length argument keeps the NUL inside the string, where construction from a plain C
    // string would stop at it.
    const std::string nul("a\0b.jpg", 7);
    struct Row {
        std::string name;
        bool refused_by_all;  // false: only get_local_file_path refuses (empty names)
    };
    // Empty, all-slash and all-backslash names are refused only by get_local_file_path. The other
    // three treat them as storage itself and fail later, as the failure tests below show.
    const Row rows[] = {
        {"a..b.jpg", true},          {"../x", true},       {"x/../y", true},
        {"..\\..\\evil.exe", true},  {"/../etc/passwd", true}, {"students/..", true},
        {nul, true},                 {"", false},          {"///", false},
        {"\\\\", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("name: " + r.name);
        EXPECT_EQ(error("get_local_file_path", {{"filename", r.name}}), get);
        if (!r.refused_by_all) continue;
        EXPECT_EQ(error("write_local_binary_file", {{"filename", r.name}, {"base64Content", "QUJD"}}),
                  write);
        EXPECT_EQ(error("verify_file_sha256", {{"filename", r.name}, {"expectedSha256", "00"}}), other);
        EXPECT_EQ(error("launch_installer", {{"filename", r.name}}), other);
    }
    // Only the storage folder was made (before the name is looked at); nothing inside it.
    EXPECT_EQ(entries(app.dir()), std::vector<std::string>{"storage"});
}

// Each of these commands resolves the data directory first, so even a valid name gets "unknown
// path" once the directory is gone.
TEST_F(FilesCommands, EveryCommandWithABaseFolderFailsWithoutTheDirectory) {
    app.lose_dir();
    const std::pair<const char*, json::Object> calls[] = {
        {"read_local_file", {{"filename", "cbt_config.json"}}},
        {"write_local_file", {{"filename", "cbt_config.json"}, {"content", "{}"}}},
        {"local_file_exists", {{"filename", "cbt_config.json"}}},
        {"get_local_file_path", {{"filename", "logo/a.png"}}},
        {"write_local_binary_file", {{"filename", "logo/a.png"}, {"base64Content", "QUJD"}}},
        {"verify_file_sha256", {{"filename", "logo/a.png"}, {"expectedSha256", ""}}},
        {"launch_installer", {{"filename", "updates/setup"}}},
    };
    for (const auto& [cmd, a] : calls) EXPECT_EQ(error(cmd, a), "unknown path") << cmd;
}

TEST_F(FilesCommands, PageFilesTakeOddNamesButNoPathOutOfTheDirectory) {
    // Two dots inside a name are harmless for the page's own files.
    EXPECT_TRUE(ok("write_local_file", {{"filename", "a..b.json"}, {"content", "x"}}).is_null());
    EXPECT_EQ(ok("read_local_file", {{"filename", "a..b.json"}}), json::Value("x"));
    EXPECT_EQ(ok("local_file_exists", {{"filename", "a..b.json"}}), json::Value(true));

    // The file sits beside the data directory and is reachable as ../<dir>-outside.json. After the
    // refusals it must still hold "secret", and then it is removed.
    put(app.dir().parent_path() / (app.dir().filename().string() + "-outside.json"), "secret");
    const std::string outside = "../" + app.dir().filename().string() + "-outside.json";
    const std::string names[] = {outside,       "/etc/hostname", "\\etc\\hostname",
                                 "sub/../../x", "..",            std::string("ok.json\0/x", 10)};
    for (const auto& name : names) {
        SCOPED_TRACE("name: " + name);
        EXPECT_EQ(error("read_local_file", {{"filename", name}}), "Invalid file path");
        EXPECT_EQ(error("local_file_exists", {{"filename", name}}), "Invalid file path");
        EXPECT_EQ(error("write_local_file", {{"filename", name}, {"content", "pwned"}}),
                  "Invalid file path");
    }
    EXPECT_EQ(slurp(app.dir().parent_path() / (app.dir().filename().string() + "-outside.json")),
              "secret");
    fs::remove(app.dir().parent_path() / (app.dir().filename().string() + "-outside.json"));
}

TEST_F(FilesCommands, SymbolicLinksPointingOutsideAreNotFollowed) {
    // Every link below leads into this folder, from storage/, from logo/ and from the page file's
    // own name. Each command must refuse to follow them.
    const fs::path outside = testing::make_temp_dir("tavrin-outside-");
    put(outside / "secret.jpg", "secret");
    put(outside / "cfg.json", "secret");
    fs::create_directories(storage());
    fs::create_symlink(outside, storage() / "students");
    fs::create_symlink(outside / "secret.jpg", storage() / "direct.jpg");
    // logo is a directory link, so the bare-name fallback into logo/ would also lead outside.
    fs::create_directory_symlink(outside, storage() / "logo");
    fs::create_symlink(outside / "cfg.json", app.dir() / "cbt_config.json");

    EXPECT_EQ(error("get_local_file_path", {{"filename", "students/secret.jpg"}}), "Invalid file path");
    EXPECT_EQ(error("get_local_file_path", {{"filename", "direct.jpg"}}), "Invalid file path");
    // The logo fallback is checked too: logo/ itself leads outside.
    EXPECT_EQ(error("get_local_file_path", {{"filename", "secret.jpg"}}), "Invalid file path");
    EXPECT_EQ(error("verify_file_sha256", {{"filename", "students/secret.jpg"}, {"expectedSha256", ""}}),
              "Invalid path traversal detected");
    EXPECT_EQ(error("launch_installer", {{"filename", "direct.jpg"}}), "Invalid path traversal detected");
    EXPECT_EQ(error("write_local_binary_file",
                    {{"filename", "students/new/1.jpg"}, {"base64Content", base64("pwned")}}),
              "Invalid file path: path traversal detected");
    EXPECT_EQ(error("read_local_file", {{"filename", "cbt_config.json"}}), "Invalid file path");
    EXPECT_EQ(error("write_local_file", {{"filename", "cbt_config.json"}, {"content", "pwned"}}),
              "Invalid file path");

    // The outside folder must be left exactly as it was: no new file, cfg.json unchanged, and
    // secret.jpg not given owner exec, which launch_installer sets on files it starts.
    EXPECT_EQ(entries(outside), (std::vector<std::string>{"cfg.json", "secret.jpg"}));
    EXPECT_EQ(slurp(outside / "cfg.json"), "secret");
    EXPECT_EQ(fs::status(outside / "secret.jpg").permissions() & fs::perms::owner_exec, fs::perms::none);
    fs::remove_all(outside);
}

// ---------------------------------------------------------------------------------------
// The page's JSON files

TEST_F(FilesCommands, PageFilesRoundTripAndReportWhatIsMissing) {
    // A missing page file is an error for read, but only a false answer for local_file_exists.
    EXPECT_EQ(error("read_local_file", {{"filename", "cbt_config.json"}}), "File not found");
    EXPECT_EQ(ok("local_file_exists", {{"filename", "cbt_config.json"}}), json::Value(false));

    // The directory itself is created by the first write.
    fs::remove_all(app.dir());
    // Non-ASCII text and an escaped newline check that the content is stored and returned byte for
    // byte.
    const std::string text = "{\"name\":\"Ça va — 日本\",\"nl\":\"a\\nb\"}\n";
    EXPECT_TRUE(ok("write_local_file", {{"filename", "cbt_config.json"}, {"content", text}}).is_null());
    EXPECT_EQ(ok("read_local_file", {{"filename", "cbt_config.json"}}), json::Value(text));
    EXPECT_EQ(ok("local_file_exists", {{"filename", "cbt_config.json"}}), json::Value(true));

    // A shorter second write replaces the whole content; no temporary file stays behind.
    ok("write_local_file", {{"filename", "cbt_config.json"}, {"content", "{}"}});
    // The second, shorter content fully replaces the first, leaving no tail of the longer text.
    EXPECT_EQ(slurp(app.dir() / "cbt_config.json"), "{}");
    // A single entry shows the write's temporary file was either renamed into place or removed.
    EXPECT_EQ(entries(app.dir()), std::vector<std::string>{"cbt_config.json"});
}

TEST_F(FilesCommands, PageFileFailuresAreTheSystemsDescription) {
    // Page writes do not create missing parent folders, unlike storage writes. The error body is
    // the system's own description.
    EXPECT_EQ(error("write_local_file", {{"filename", "missing/cbt_config.json"}, {"content", "{}"}}),
              "No such file or directory");
    EXPECT_FALSE(fs::exists(app.dir() / "missing"));

    fs::create_directory(app.dir() / "folder");
    // A folder counts as existing, but reading or writing it fails with the system's "Is a
    // directory".
    EXPECT_EQ(ok("local_file_exists", {{"filename", "folder"}}), json::Value(true));
    EXPECT_EQ(error("read_local_file", {{"filename", "folder"}}), "Is a directory");
    EXPECT_EQ(error("write_local_file", {{"filename", "folder"}, {"content", "{}"}}), "Is a directory");

    // A lone 0xE9 byte is not valid UTF-8, so read refuses the file rather than answering damaged
    // text.
    put(app.dir() / "latin1.json", "caf\xE9");
    EXPECT_EQ(error("read_local_file", {{"filename", "latin1.json"}}), "File content is not valid UTF-8");

    // A failed write leaves the previous file whole: here the temporary name is one that
    // the file system cannot hold.
    const std::string long_name = std::string(240, 'r') + ".json";
    // The file itself can be created, as put shows, so the "File name too long" error can only
    // come from the longer temporary name.
    put(app.dir() / long_name, "old");
    EXPECT_EQ(error("write_local_file", {{"filename", long_name}, {"content", "new"}}), "File name too long");
    EXPECT_EQ(slurp(app.dir() / long_name), "old");
    // No temporary file is left behind by the failed write.
    EXPECT_EQ(entries(app.dir()), (std::vector<std::string>{"folder", "latin1.json", long_name}));
}

// ---------------------------------------------------------------------------------------
// The storage cache

TEST_F(FilesCommands, GetLocalFilePathFindsCachedFilesAndBareLogoNames) {
    // Separators are normalised: backslashes and a leading slash name the same file. A bare name
    // not found at the top falls back to logo/, and a folder at the direct path does not block
    // that fallback. Names under students/ never fall back, and neither does a missing logo/ name.
    put(storage() / "students/12.jpg", "photo");
    put(storage() / "logo/a.png", "logo a");
    put(storage() / "logo/school.png", "logo");
    put(storage() / "logo/students/13.jpg", "misplaced");
    fs::create_directories(storage() / "folder.png");
    put(storage() / "logo/folder.png", "logo behind a folder");
    fs::create_directories(storage() / "only_folder");
    // The expected paths are absolute and built on the storage folder, since the command answers
    // the full path.
    const std::string base = storage().string();

    struct Row {
        const char* name;
        std::optional<std::string> path;  // nullopt: "File not found"
    };
    const Row rows[] = {
        {"students/12.jpg", base + "/students/12.jpg"},
        {"students\\12.jpg", base + "/students/12.jpg"},
        {"\\students\\12.jpg", base + "/students/12.jpg"},
        {"/logo/a.png", base + "/logo/a.png"},
        {"school.png", base + "/logo/school.png"},
        {"folder.png", base + "/logo/folder.png"},  // a folder is not a cached file
        {"students/13.jpg", std::nullopt},          // person folders never fall back to logo/
        {"staff/1.jpg", std::nullopt},
        {"logo/school2.png", std::nullopt},
        {"only_folder", std::nullopt},
        {"nothing.png", std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.path) EXPECT_EQ(ok("get_local_file_path", {{"filename", r.name}}), json::Value(*r.path));
        else EXPECT_EQ(error("get_local_file_path", {{"filename", r.name}}), "File not found");
    }
}

TEST_F(FilesCommands, PathTextsReplaceBytesThatAreNotUtf8) {
    // The 0xFF byte in the folder name is not UTF-8. The answer is JSON text, so the byte must
    // come back replaced rather than raw or dropped.
    const fs::path odd = testing::make_temp_dir("tavrin-\xFF-");
    put(odd / "storage/logo/a.png", "x");
    // A bare AppHandle, whose resolve_dir always returns the odd folder, is dispatched straight
    // through command_index without TestApp.
    AppHandle h;
    h.resolve_dir = [&] { return std::expected<fs::path, std::string>(odd); };
    auto out = command_index().dispatch(h, "get_local_file_path", args({{"filename", "a.png"}}));
    ASSERT_EQ(out.status, DispatchStatus::ok) << out.body;
    auto text = json::parse(out.body)->as_string();
    EXPECT_NE(text.find("tavrin-\xEF\xBF\xBD-"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("/storage/logo/a.png")) << text;
    fs::remove_all(odd);
}

TEST_F(FilesCommands, WriteBinaryCreatesFoldersAndReplacesTheOldContent) {
    // 100000 bytes leave a remainder of 1 when divided by 3, so the encoded text ends in two
    // padding characters.
    const std::string installer(100000, '\x7F');
    EXPECT_TRUE(ok("write_local_binary_file",
                   {{"filename", "updates/setup-1.2.0.bin"}, {"base64Content", base64(installer)}})
                    .is_null());
    EXPECT_EQ(slurp(storage() / "updates/setup-1.2.0.bin"), installer);

    // A backslash and a leading slash name the same file, and the second write replaces the first
    // content whole.
    ok("write_local_binary_file", {{"filename", "staff\\7.jpg"}, {"base64Content", base64("first photo")}});
    ok("write_local_binary_file", {{"filename", "/staff/7.jpg"}, {"base64Content", base64("second")}});
    EXPECT_EQ(slurp(storage() / "staff/7.jpg"), "second");

    // Every byte value survives the trip.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Lengths 1, 2 and 3 cover two padding characters, one and none. Lengths 4 and 256 each leave
    // a remainder of 1.
    for (std::size_t len : {1u, 2u, 3u, 4u, 256u}) {
        ok("write_local_binary_file", {{"filename", "logo/bytes.bin"}, {"base64Content", base64(all.substr(0, len))}});
        EXPECT_EQ(slurp(storage() / "logo/bytes.bin"), all.substr(0, len)) << len;
    }
    // The listing shows only the folders and files that were written, and no temporary files.
    EXPECT_EQ(entries(storage()), (std::vector<std::string>{"logo", "logo/bytes.bin", "staff", "staff/7.jpg",
                                                            "updates", "updates/setup-1.2.0.bin"}));
}

TEST_F(FilesCommands, WriteBinaryRefusesBase64ThatIsNotStrict) {
    struct Row {
        const char* content;
        const char* fault;
    };
    // The decoder is strict. Padding is required, whitespace and the URL-safe alphabet are
    // refused, '=' may only end the text, and the unused low bits of the last symbol must be zero.
    // Each fault names the offending byte value and its offset.
    const Row rows[] = {
        {"QUI", "Invalid input length."},             // padding is required
        {"QUJDRA", "Invalid input length."},
        {"QUJD\nRA==", "Invalid symbol 10, offset 4."},  // no line breaks
        {" QUJD", "Invalid symbol 32, offset 0."},
        {"QUJD RA==", "Invalid symbol 32, offset 4."},
        {"QU-D", "Invalid symbol 45, offset 2."},         // the URL-safe alphabet is not ours
        {"QUJ=RA==", "Invalid padding"},
        {"QQ=A", "Invalid padding"},
        {"Q===", "Invalid padding"},
        {"====", "Invalid padding"},
        {"QR==", "Invalid last symbol 82, offset 1."},    // unused bits must be zero
        {"QUJ=", "Invalid last symbol 74, offset 2."},
        {"QUI=\xC3\xA9", "Invalid symbol 195, offset 4."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.content);
        EXPECT_EQ(error("write_local_binary_file", {{"filename", "logo/x.png"}, {"base64Content", r.content}}),
                  std::string("Base64 decode error: ") + r.fault);
    }
    // A refused content writes nothing at the target name.
    EXPECT_FALSE(fs::exists(storage() / "logo/x.png"));
    // The folders are made before the content is looked at; a temporary file never is.
    EXPECT_EQ(entries(storage()), std::vector<std::string>{"logo"});

    // Empty base64 decodes to zero bytes, which is refused. The updates folder is still made,
    // because the folders come first.
    EXPECT_EQ(error("write_local_binary_file", {{"filename", "updates/setup.exe"}, {"base64Content", ""}}),
              "Cannot write empty binary file");
    EXPECT_TRUE(fs::is_directory(storage() / "updates"));
    EXPECT_EQ(entries(storage()), (std::vector<std::string>{"logo", "updates"}));
}

TEST_F(FilesCommands, FailedBinaryWritesKeepTheOldFileAndLeaveNoTemporaryFile) {
    // A name the cache can hold, but whose temporary name is longer than a file name may be.
    const std::string long_name = "logo/" + std::string(240, 'n') + ".png";
    // The old file can be created at this long name, so only the temporary name fails. The error
    // then carries the prefix "Temp write failed:" and the old logo stays.
    put(storage() / long_name, "old logo");
    auto e = error("write_local_binary_file", {{"filename", long_name}, {"base64Content", base64("new")}});
    EXPECT_EQ(e, "Temp write failed: File name too long");
    EXPECT_EQ(slurp(storage() / long_name), "old logo");

    // The move cannot replace a folder: the folder and what it holds stay as they were.
    put(storage() / "updates/setup.exe/keep.txt", "keep");
    // Renaming over a non-empty folder fails with the system's "Is a directory", reported under
    // the move's own prefix.
    EXPECT_EQ(error("write_local_binary_file", {{"filename", "updates/setup.exe"}, {"base64Content", base64("x")}}),
              "Failed to move temp file into place: Is a directory");
    EXPECT_EQ(slurp(storage() / "updates/setup.exe/keep.txt"), "keep");

    // An empty name is storage itself (named with a trailing "/", hence the system's wording).
    EXPECT_EQ(error("write_local_binary_file", {{"filename", ""}, {"base64Content", base64("x")}}),
              "Failed to move temp file into place: Not a directory");

    // After all the failures, the only entries are what the test created, with no temporary file
    // from any attempt.
    EXPECT_EQ(entries(storage()), (std::vector<std::string>{"logo", "logo/" + long_name.substr(5), "updates",
                                                            "updates/setup.exe", "updates/setup.exe/keep.txt"}));
}

TEST_F(FilesCommands, VerifySha256ComparesTrimmedDigestsIgnoringCase) {
    put(storage() / "updates/setup.exe", "abc");
    put(storage() / "updates/empty.exe", "");
    // The digest the first row expects to match the three-byte file. Matching trims ASCII
    // whitespace and the Unicode spaces shown, and ignores case. The length must be exact and an
    // inner space breaks the match, while an empty expected value never matches.
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = abc;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Row {
        const char* file;
        std::string expected;
        bool match;
    };
    const Row rows[] = {
        {"updates/setup.exe", abc, true},
        {"updates\\setup.exe", upper + "\r\n", true},
        {"updates/setup.exe", "\t " + abc + " \n", true},
        {"updates/setup.exe", "\xC2\xA0" + abc + "\xE3\x80\x80", true},  // U+00A0, U+3000
        {"updates/setup.exe", abc.substr(0, 63), false},
        {"updates/setup.exe", abc + "0", false},
        {"updates/setup.exe", "ba7816bf 8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a", false},
        {"updates/setup.exe", "", false},
        {"updates/empty.exe", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", true},
        {"updates/empty.exe", abc, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expected);
        EXPECT_EQ(ok("verify_file_sha256", {{"filename", r.file}, {"expectedSha256", r.expected}}),
                  json::Value(r.match));
    }
    // A missing file is an error, not false. A folder, or the empty name meaning storage itself,
    // fails as a read of a directory.
    EXPECT_EQ(error("verify_file_sha256", {{"filename", "updates/none.exe"}, {"expectedSha256", abc}}),
              "File not found on disk.");
    EXPECT_EQ(error("verify_file_sha256", {{"filename", "updates"}, {"expectedSha256", abc}}),
              "Failed to read file: Is a directory");
    EXPECT_EQ(error("verify_file_sha256", {{"filename", ""}, {"expectedSha256", abc}}),
              "Failed to read file: Is a directory");
}

// ---------------------------------------------------------------------------------------
// Starting other programs

TEST_F(FilesCommands, LaunchInstallerStartsTheFileWithoutWaitingForIt) {
    const fs::path scratch = testing::make_temp_dir("tavrin-installer-");
    // The script finds the scratch folder through this variable, which is restored when the test
    // ends. It waits at most 600 rounds of 0.05 s, about 30 seconds, for the go file.
    ScopedEnv env("TAVRIN_TEST_SCRATCH", scratch.string());
    // The script only finishes once the test has seen the call return: a launcher that
    // waited for it would leave no marker.
    const std::string script =
        "#!/bin/sh\n"
        "i=0\n"
        "while [ ! -e \"$TAVRIN_TEST_SCRATCH/go\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
        "[ -e \"$TAVRIN_TEST_SCRATCH/go\" ] && echo \"args=$#\" > \"$TAVRIN_TEST_SCRATCH/marker.tmp\" && "
        "mv \"$TAVRIN_TEST_SCRATCH/marker.tmp\" \"$TAVRIN_TEST_SCRATCH/marker\"\n";
    // The space, semicolon and $(x) in the name show the file is started without a shell reading
    // its name.
    ok("write_local_binary_file", {{"filename", "updates/setup 1.0;$(x).sh"}, {"base64Content", base64(script)}});

    // The backslash name is normalised, and the answer is the absolute path of the started file.
    auto path = ok("launch_installer", {{"filename", "updates\\setup 1.0;$(x).sh"}});
    EXPECT_EQ(path, json::Value(storage().string() + "/updates/setup 1.0;$(x).sh"));
    // The go file is created only after the call has returned. The marker is written through mv,
    // so wait_for_file never reads half a line. "args=0" shows the installer got no arguments.
    put(scratch / "go", "");
    EXPECT_EQ(wait_for_file(scratch / "marker"), std::optional<std::string>("args=0\n"));
    // Starting the file gives it owner exec permission.
    EXPECT_NE(fs::status(storage() / "updates/setup 1.0;$(x).sh").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    // The installer belongs to nobody here once it has started: nothing is left to collect.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // No zombie child means the started process is not left for this test process to collect.
    EXPECT_EQ(zombie_children(), 0);
    fs::remove_all(scratch);
}

TEST_F(FilesCommands, LaunchInstallerReportsWhatCannotBeStarted) {
    // A missing file has its own text. A folder, or the empty name meaning storage, fails to start
    // with the system's "Permission denied".
    EXPECT_EQ(error("launch_installer", {{"filename", "updates/setup.exe"}}), "Installer file not found on disk.");
    fs::create_directories(storage() / "updates");
    EXPECT_EQ(error("launch_installer", {{"filename", "updates"}}),
              "Failed to spawn installer executable: Permission denied");
    EXPECT_EQ(error("launch_installer", {{"filename", ""}}),
              "Failed to spawn installer executable: Permission denied");
    // Neither a magic number nor an extension that a binfmt_misc handler (Wine's, say) could
    // claim on the machine that runs the tests: the system itself refuses the format.
    put(storage() / "updates/setup.bin", "plain text, not a program");
    EXPECT_EQ(error("launch_installer", {{"filename", "updates/setup.bin"}}),
              "Failed to spawn installer executable: Exec format error");
}

// Puts an executable named xdg-open first on PATH. It records its argument count and arguments,
// each followed by '|', writing through a temporary file and mv.
class RevealInFileManager : public FilesCommands {
protected:
    fs::path bin = testing::make_temp_dir("tavrin-bin-");
    fs::path record = bin / "opened";
    std::optional<ScopedEnv> path_env;

    void SetUp() override {
        // A stand-in for xdg-open that writes down how it was called.
        put(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + record.string() +
                                  ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" + record.string() + "\"\n");
        // owner_all replaces the permissions with read, write and execute for the owner only.
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const char* old = std::getenv("PATH");
        // The folder is prepended to the old PATH, or to "/usr/bin:/bin" when PATH is unset.
        path_env.emplace("PATH", bin.string() + ":" + (old ? old : "/usr/bin:/bin"));
    }
    void TearDown() override {
        // PATH is restored before the folder holding the script is deleted.
        path_env.reset();
        fs::remove_all(bin);
    }
};

TEST_F(RevealInFileManager, OpensTheFolderOrTheFoldersOwnPath) {
    const fs::path folder = app.dir() / "exports with space;$(touch pwned)";
    put(folder / "results 1.zip", "zip");
    struct Row {
        fs::path given;
        fs::path opened;
    };
    // A file opens the folder it is in, and a folder opens itself. "1|" shows the path arrived as
    // a single argument despite its space, semicolon and $(...).
    const Row rows[] = {
        {folder / "results 1.zip", folder},
        {folder, folder},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.given);
        fs::remove(record);
        EXPECT_TRUE(ok("reveal_file_in_explorer", {{"filePath", r.given.string()}}).is_null());
        EXPECT_EQ(wait_for_file(record), "1|" + r.opened.string() + "|");
    }
    // No "pwned" file in the working folder shows the path was never run through a shell.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(RevealInFileManager, ReportsMissingFilesAndAMissingOpener) {
    const std::string missing = (app.dir() / "nope.zip").string();
    // The error text includes the missing path as given.
    EXPECT_EQ(error("reveal_file_in_explorer", {{"filePath", missing}}), "File does not exist: " + missing);

    // emplace first destroys the ScopedEnv, which restores the original PATH, then saves that
    // value again. TearDown's reset therefore still brings back the original PATH.
    path_env.emplace("PATH", (app.dir() / "empty-bin").string());
    put(app.dir() / "a.zip", "zip");
    EXPECT_EQ(error("reveal_file_in_explorer", {{"filePath", (app.dir() / "a.zip").string()}}),
              "Failed to open Explorer: No such file or directory");
    // With no opener found, nothing was started, so no record was written.
    EXPECT_FALSE(fs::exists(record));
}

// ---------------------------------------------------------------------------------------
// bcrypt

TEST_F(FilesCommands, VerifyBcryptChecksOnlyRealBcryptHashes) {
    // Made outside this program: `htpasswd -nbB` (Apache's own bcrypt, "$2y$") and
    // `mkpasswd -m bcrypt` ("$2b$"). "$2a$" is the htpasswd hash under the older identifier,
    // which names the same computation for these passwords.
    const std::string y = "$2y$04$tTN715KFVqoHAQKr/vi6lO.3uOpiob1T9TQp/PB6GFgskRXpiNYGe";
    // The same hash with only its identifier changed, expected to match like the original.
    const std::string a = "$2a$" + y.substr(4);
    const std::string b = "$2b$05$k2IF09NyiBNLOPvyuepBfev1Tfimb.WY5NeQqrhj64IZjvNPAATmi";
    const std::string utf8 = "$2y$04$jFPUr8J3KB5u1FJQ.JeqfOwGqeiHwdhPB.CMX.jR5/h217evJCudG";
    std::string one_off = y;
    // Changing the final character changes the hash, so it must no longer match.
    one_off.back() = 'F';
    struct Row {
        std::string password;
        std::string hash;
        bool match;
    };
    // Rows check a wrong letter, a wrong case, and a password with an embedded NUL and tail, which
    // must not match as if cut at the NUL. Empty passwords and hashes, a stored value equal to the
    // password, the hash used as a password, a truncated hash and a non-bcrypt prefix all give
    // false.
    const Row rows[] = {
        {"correct horse", y, true},
        {"correct horse", a, true},
        {"correct horse", b, true},
        {"pässwörd €", utf8, true},
        {"correct horsf", y, false},
        {"Correct horse", b, false},
        {"correct horse", one_off, false},
        {std::string("correct horse\0tail", 18), y, false},
        {"", y, false},
        {"", "", false},
        {"x", "", false},
        {"plain", "plain", false},  // a stored value that is not bcrypt never matches
        {y, y, false},
        {"correct horse", "$2y$04$short", false},
        {"correct horse", "$1$abc$def", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.password + " / " + r.hash);
        EXPECT_EQ(ok("verify_bcrypt", {{"password", r.password}, {"hash", r.hash}}), json::Value(r.match));
    }
}

}  // namespace
}  // namespace tavrin::app
