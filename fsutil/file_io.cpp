/*
 * Reads whole files and replaces files durably with raw POSIX calls, reporting each failure as the
 * system's error text. write_file_durably chains the steps: temp_file_name makes a unique name,
 * write_new_file creates, fills and flushes it, move_into_place renames it onto the target, and
 * sync_folder flushes the folder that holds the new name. Each step that fails once the temporary
 * file exists unlinks it, so nothing is left behind. is_abandoned_temp_name parses that same name
 * form back to find temporary files whose process has ended.
 */
#include "fsutil/file_io.h"

#include <cerrno>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/random.h"
#include "fsutil/fd.h"

namespace tavrin::fsutil {

namespace fs = std::filesystem;

namespace {

// The strerror text is the whole error callers see and compare, such as "File exists".
std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

std::expected<void, std::string> sync_folder(const fs::path& folder) {
    // O_DIRECTORY makes the open fail when the path is not a folder; fsync on a folder's
    // descriptor flushes its entries.
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno_text(errno));
    if (::fsync(fd.get()) != 0) return std::unexpected(errno_text(errno));
    return {};
}

std::expected<std::string, std::string> read_whole_file(const fs::path& p) {
    Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno_text(errno));
    std::string out;
    struct stat st {};
    // The size is only a reservation hint: the loop reads to end of file, so a file that grows, or
    // one whose fstat fails, is still read whole.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        // A zero-byte read is end of file.
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<std::string, std::string> temp_file_name(std::string_view stem) {
    auto rnd = crypto::random_hex(8);
    if (!rnd) return std::unexpected(rnd.error());
    std::string name(stem);
    name += ".tmp.";
    // The pid goes into the name so is_abandoned_temp_name can later ask whether its writer still
    // runs.
    name += std::to_string(::getpid());
    name += '.';
    name += *rnd;
    return name;
}

bool is_abandoned_temp_name(std::string_view name) {
    constexpr std::size_t kHex = 16;
    // Parsing runs backwards from the last dot, so a stem holding dots still splits right, as in
    // "1001.jpg.tmp.4242.0123456789abcdef".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.size() - dot - 1 != kHex) return false;
    for (char c : name.substr(dot + 1))
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
    const std::size_t marker = name.rfind(".tmp.", dot);
    // marker 0 means an empty stem, as in ".tmp.42.0123456789abcdef", which is refused.
    if (marker == std::string_view::npos || marker == 0) return false;
    // The pid digits lie between ".tmp." and the last dot: for "a.tmp.42.<hex>", marker is 1 and
    // dot is 8, giving substr(6, 2) = "42".
    const std::string_view digits = name.substr(marker + 5, dot - marker - 5);
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The digits must parse whole, so "42x" and an empty pid are refused, as is pid 0.
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return false;
    if (pid == ::getpid()) return false;
    // Signal 0 only checks that the process exists; just ESRCH counts as gone, so EPERM (it runs
    // under another user) keeps the name.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool write_all(int fd, std::span<const char> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO is set for the caller's error text.
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::expected<void, std::string> write_new_file(const fs::path& temp, std::span<const char> bytes) {
    // O_EXCL makes the open fail with EEXIST on any existing name, a symbolic link included.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(errno_text(errno));
    // The errno is passed in before close and unlink can overwrite it.
    auto fail = [&](int e) -> std::expected<void, std::string> {
        fd.close();
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(e));
    };
    if (!write_all(fd.get(), bytes)) return fail(errno);
    // The data is flushed before the rename, so the target name never points at unwritten bytes.
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (fd.close() != 0) {
        // Saved before unlink can change errno.
        const int e = errno;
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(e));
    }
    return {};
}

std::expected<void, std::string> move_into_place(const fs::path& temp, const fs::path& target) {
    // rename replaces the target in one step, and only within one file system.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return std::unexpected(errno_text(e));
    }
    // The rename is only lasting once the folder that now names the file is on disk.
    fs::path folder = target.parent_path();
    // A bare file name has an empty parent, which means the current folder.
    if (folder.empty()) folder = ".";
    return sync_folder(folder);
}

std::expected<void, WriteFailure> write_file_durably(const fs::path& target, std::string_view bytes,
                                                     const TempPlace& place) {
    // The folder defaults to the target's parent, or "." for a bare name.
    const fs::path folder = !place.folder.empty() ? place.folder
                            : target.has_parent_path() ? target.parent_path()
                                                       : fs::path(".");
    // With the default stem, "config.json" gets a temporary name such as
    // "config.json.tmp.<pid>.<16 hex>".
    const std::string stem = !place.stem.empty() ? place.stem : target.filename().string();
    auto name = temp_file_name(stem);
    if (!name) return std::unexpected(WriteFailure{WriteStep::temp_file, name.error()});
    const fs::path temp = folder / *name;
    if (auto w = write_new_file(temp, std::span<const char>(bytes.data(), bytes.size())); !w)
        return std::unexpected(WriteFailure{WriteStep::temp_file, w.error()});
    if (auto m = move_into_place(temp, target); !m)
        return std::unexpected(WriteFailure{WriteStep::move, m.error()});
    return {};
}

}  // namespace tavrin::fsutil
