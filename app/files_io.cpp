/*
 * Reads files whole and writes them so that a finished file appears complete or not at all. The
 * write helpers fit one order: temp_file_name gives a fresh name, write_new_file fills that file
 * and syncs it, and move_into_place renames it over the target and syncs its folder. A failing
 * write or rename removes the temporary file. Errors come back as the system's text for errno.
 */
#include "app/files_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::app::files {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Owns one descriptor and closes it on destruction unless close() ran first; copying is deleted so
// that it is never closed twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Close reports the last deferred write error on some file systems, so it is checked.
    int close() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

std::expected<void, std::string> sync_folder(const fs::path& folder) {
    // O_DIRECTORY makes the open fail when the path is not a folder.
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    if (::fsync(fd.get()) != 0) return std::unexpected(errno_text(errno));
    return {};
}

}  // namespace

std::expected<std::string, std::string> read_whole_file(const fs::path& p) {
    Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    std::string out;
    struct stat st {};
    // Only regular files report a useful size. For other files no space is reserved, and the loop
    // below still reads until end of file.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<std::string, std::string> temp_file_name(std::string_view stem) {
    // 8 random bytes become 16 hex characters, giving names of the form stem.tmp.<pid>.<16 hex>.
    // The process id keeps processes apart, and the random part keeps calls within one process
    // apart.
    unsigned char rnd[8];
    if (RAND_bytes(rnd, sizeof rnd) != 1)
        return std::unexpected(std::string("the system's random generator failed"));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(stem);
    name += ".tmp.";
    name += std::to_string(::getpid());
    name += '.';
    for (unsigned char c : rnd) {
        name += kHex[c >> 4];
        name += kHex[c & 0xF];
    }
    return name;
}

std::expected<void, std::string> write_new_file(const fs::path& temp, std::span<const char> bytes) {
    // O_EXCL fails if the name already exists, and O_NOFOLLOW refuses a symbolic link as the last
    // path part. Together they ensure the data goes into a file this call created.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    auto fail = [&](int e) -> std::expected<void, std::string> {
        fd.close();
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(e));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop continues from done until every
        // byte is out.
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is synced before the close, so it is on disk before any rename can make it visible
    // under the target name.
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (fd.close() != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(e));
    }
    return {};
}

std::expected<void, std::string> move_into_place(const fs::path& temp, const fs::path& target) {
    // On one file system, rename replaces the target in one step, so readers see either the old
    // file or the new one.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(e));
    }
    // The rename is only lasting once the folder that now names the file is on disk.
    fs::path folder = target.parent_path();
    // A bare file name lives in the current folder, which is then the one synced.
    if (folder.empty()) folder = ".";
    return sync_folder(folder);
}

}  // namespace tavrin::app::files
