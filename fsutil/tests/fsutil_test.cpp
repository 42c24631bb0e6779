/*
 * Checks the name rules, link-safe joins, durable writes and their failures, abandoned temporary
 * names and Fd ownership against real folders. TempDir makes a unique folder with mkdtemp and
 * removes it on destruction; the tests that follow create files, links and a read-only folder
 * inside it. slurp and names_in read results back by byte and by sorted listing, so checks compare
 * exact contents and leftover names.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/file_io.h"
#include "fsutil/paths.h"

namespace fs = std::filesystem;
using namespace tavrin::fsutil;

namespace {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tavrin-fsutil-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        // Owner permissions are added back on the top folder before removal; the error_code forms
        // keep the destructor from throwing.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Sorted because directory iteration order is unspecified.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Paths, NameChecksOfBothKinds) {
    struct Row {
        std::string raw;
        bool plain;                          // is_plain_relative_name
        std::optional<std::string> storage;  // storage_name
    };
    // "a..b" and "..\\x" show where the two checks part: the plain check splits only on "/", while
    // the cache rewrites "\" and refuses ".." anywhere. The empty name passes both.
    const Row rows[] = {
        {"photo.jpg", true, "photo.jpg"},
        {"students/12.jpg", true, "students/12.jpg"},
        {"students\\12.jpg", true, "students/12.jpg"},
        {"/etc/passwd", false, "etc/passwd"},
        {"\\\\server\\share", false, "server/share"},
        {"../x", false, std::nullopt},
        {"a/../../x", false, std::nullopt},
        {"a/..", false, std::nullopt},
        {"..", false, std::nullopt},
        {"a..b", true, std::nullopt},  // the cache refuses ".." anywhere
        {"..\\x", true, std::nullopt},
        {std::string("a\0b", 3), false, std::nullopt},
        {"", true, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.raw);
        EXPECT_EQ(is_plain_relative_name(r.raw), r.plain);
        EXPECT_EQ(storage_name(r.raw), r.storage);
    }
}

TEST(Paths, JoinedPathsStayBelowTheBaseThroughSymbolicLinks) {
    TempDir base, outside;
    fs::create_directories(base.path() / "in");
    // "out" leads outside the base while "alias" loops back inside it; only resolving the links
    // tells them apart.
    fs::create_directory_symlink(outside.path(), base.path() / "out");
    fs::create_directory_symlink(base.path() / "in", base.path() / "alias");

    EXPECT_EQ(join_plain_name(base.path(), "in/a.json"), base.path() / "in/a.json");
    EXPECT_EQ(join_plain_name(base.path(), "new/b.json"), base.path() / "new/b.json");  // need not exist
    EXPECT_EQ(join_plain_name(base.path(), "alias/c.json"), base.path() / "alias/c.json");
    EXPECT_FALSE(join_plain_name(base.path(), "out/a.json"));
    EXPECT_FALSE(join_plain_name(base.path(), "../x"));
    // join_below alone, with no name check, still catches the link.
    EXPECT_FALSE(join_below(base.path(), "out"));

    // The leading backslash becomes "/" and is dropped; the inner one becomes "/".
    auto t = join_storage_name(base.path(), "\\in\\p.png");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "in/p.png");
    EXPECT_EQ(t->path, base.path() / "in/p.png");
    EXPECT_FALSE(join_storage_name(base.path(), "out/p.png"));
    // Refused by storage_name's ".." rule before any join.
    EXPECT_FALSE(join_storage_name(base.path(), "in/../p.png"));
}

TEST(Paths, PathTextReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(path_text(fs::path("/tmp/caf\xC3\xA9")), "/tmp/caf\xC3\xA9");
    // A lone \xE9 has no continuation byte, so it is invalid UTF-8 and becomes U+FFFD.
    EXPECT_EQ(path_text(fs::path("/tmp/caf\xE9")), "/tmp/caf\xEF\xBF\xBD");
}

TEST(FileIo, DurableWriteReplacesTheTargetAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path target = dir.path() / "config.json";
    // The first contents are longer, so reading exactly "second" shows the file was replaced and
    // not overwritten in place leaving a tail.
    ASSERT_TRUE(write_file_durably(target, std::string_view("first, and longer")));
    ASSERT_TRUE(write_file_durably(target, std::string_view("second")));
    EXPECT_EQ(slurp(target), "second");
    EXPECT_EQ(read_whole_file(target).value(), "second");
    // Only the target is left: no temporary name remains.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});

    // The temporary file may be placed elsewhere on the same file system under another stem.
    fs::create_directory(dir.path() / "sub");
    // With TempPlace the temporary file goes into dir under stem "sub_p.png"; the listing after
    // shows it was renamed away.
    ASSERT_TRUE(write_file_durably(dir.path() / "sub/p.png", std::string_view("png"), {dir.path(), "sub_p.png"}));
    EXPECT_EQ(slurp(dir.path() / "sub/p.png"), "png");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"config.json", "sub"}));
}

// A process that has ended, for names that claim it.
pid_t ended_process() {
    // The child exits at once and waitpid reaps it, so its pid names no running process.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(FileIo, OnlyTemporaryNamesOfEndedProcessesAreAbandoned) {
    const std::string ended = std::to_string(ended_process());
    const std::string mine = std::to_string(::getpid());
    const std::string hex = "0123456789abcdef";
    struct Case {
        std::string name;
        bool abandoned;
    };
    const Case cases[] = {
        {"1001.jpg.tmp." + ended + "." + hex, true},
        {temp_file_name("1001.jpg").value(), false},  // this process's own
        {"1001.jpg.tmp." + mine + "." + hex, false},
        {"1001.jpg.tmp.1." + hex, false},  // a process that runs
        {"1001.jpg.tmp." + ended + ".0123456789ABCDEF", false},
        {"1001.jpg.tmp." + ended + ".0123456789abcde", false},
        {"1001.jpg.tmp." + ended + "x." + hex, false},
        {"1001.jpg.tmp.." + hex, false},
        {".tmp." + ended + "." + hex, false},
        {"notes.tmp.jpg", false},
        {"1001.jpg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_abandoned_temp_name(c.name), c.abandoned) << c.name;
}

TEST(FileIo, AFailedDurableWriteKeepsTheTargetAndRemovesItsTemporaryFile) {
    TempDir dir;
    // The rename cannot replace a folder: the folder and what it holds stay.
    fs::create_directories(dir.path() / "target/keep");
    // The temporary file is written first; the rename onto a non-empty folder then fails with
    // EISDIR, so the step is move.
    auto moved = write_file_durably(dir.path() / "target", std::string_view("x"));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().step, WriteStep::move);
    EXPECT_EQ(moved.error().message, "Is a directory");
    EXPECT_TRUE(fs::is_directory(dir.path() / "target/keep"));

    // A temporary name longer than the file system allows fails before the target is touched.
    const fs::path long_target = dir.path() / (std::string(240, 'n') + ".json");
    { std::ofstream(long_target) << "old"; }
    auto temp = write_file_durably(long_target, std::string_view("new"));
    ASSERT_FALSE(temp);
    EXPECT_EQ(temp.error().step, WriteStep::temp_file);
    EXPECT_EQ(temp.error().message, "File name too long");
    EXPECT_EQ(slurp(long_target), "old");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{long_target.filename().string(), "target"}));

    // A folder that cannot be written to: nothing is created, the target stays.
    if (::geteuid() != 0) {
        fs::create_directory(dir.path() / "ro");
        { std::ofstream(dir.path() / "ro/f") << "old"; }
        fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        // Creating the temporary file in the read-only folder fails with EACCES, before anything
        // exists.
        auto denied = write_file_durably(dir.path() / "ro/f", std::string_view("new"));
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error().message, "Permission denied");
        EXPECT_EQ(slurp(dir.path() / "ro/f"), "old");
        // Permissions come back before the listing and the cleanup.
        fs::permissions(dir.path() / "ro", fs::perms::owner_all);
        EXPECT_EQ(names_in(dir.path() / "ro"), std::vector<std::string>{"f"});
    }
}

TEST(FileIo, NewFilesAreNeverOpenedThroughALinkOrOverAnExistingFile) {
    TempDir dir;
    { std::ofstream(dir.path() / "victim") << "keep"; }
    fs::create_symlink(dir.path() / "victim", dir.path() / "link");
    const char bytes[] = "x";
    // O_EXCL refuses the link itself, so the file it points to stays as it was.
    EXPECT_EQ(write_new_file(dir.path() / "link", bytes).error(), "File exists");
    EXPECT_EQ(write_new_file(dir.path() / "victim", bytes).error(), "File exists");
    EXPECT_EQ(slurp(dir.path() / "victim"), "keep");
    EXPECT_EQ(read_whole_file(dir.path() / "missing").error(), "No such file or directory");

    auto a = temp_file_name("s"), b = temp_file_name("s");
    ASSERT_TRUE(a && b);
    // Two names from one process differ only by the random tail.
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(a->starts_with("s.tmp." + std::to_string(::getpid()) + "."));
}

TEST(Fd, ClosesOnceAndHandsOverOwnership) {
    TempDir dir;
    const fs::path p = dir.path() / "f";
    int raw = -1;
    {
        Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_TRUE(fd);
        raw = fd.get();
        Fd other = std::move(fd);
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(other.get(), raw);
        // A moved-from Fd holds -1, so close has nothing to do.
        EXPECT_EQ(fd.close(), 0);  // nothing to close
    }
    // F_GETFD on a closed descriptor returns -1, showing the moved-to owner closed it on leaving
    // the scope.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed by the owner
    Fd kept(::open(p.c_str(), O_RDONLY));
    const int released = kept.release();
    EXPECT_FALSE(kept);
    // release leaves the descriptor open; the test closes it itself.
    EXPECT_NE(::fcntl(released, F_GETFD), -1);
    ::close(released);
}
