#include "platform/spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

extern char** environ;

namespace tavrin::platform {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Only async-signal-safe calls from here on: the parent may run other threads (GTK,
// WebKit) whose locks were copied in whatever state they were in.
[[noreturn]] void report_and_exit(int fd, int err) {
    (void)!write(fd, &err, sizeof err);
    _exit(127);
}

}  // namespace

std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
    // Everything the child needs is built before fork.
    const std::string prog = program.string();
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(prog);
    for (const auto& a : args) storage.push_back(a);
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    // The exec error travels back over a close-on-exec pipe: end of file means exec worked.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));

    const pid_t middle = fork();
    if (middle < 0) {
        const int e = errno;
        close(fds[0]);
        close(fds[1]);
        return std::unexpected(errno_text(e));
    }
    if (middle == 0) {
        // A middle child that exits at once hands the program over to init, so it neither
        // becomes our zombie nor needs to be waited for.
        close(fds[0]);
        // _Fork runs no fork handlers: a library lock that another thread of the parent held at
        // the first fork stays taken in this copy, and a handler waiting for it would hang the
        // caller in waitpid below.
        const pid_t pid = _Fork();
        if (pid < 0) report_and_exit(fds[1], errno);
        if (pid > 0) _exit(0);

        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
#ifdef CLOSE_RANGE_CLOEXEC
        // Our sockets and database files are not the program's business.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
        execve(prog.c_str(), argv.data(), environ);
        report_and_exit(fds[1], errno);
    }

    close(fds[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int child_errno = 0;
    std::size_t got = 0;
    while (got < sizeof child_errno) {
        const ssize_t n = read(fds[0], reinterpret_cast<char*>(&child_errno) + got,
                               sizeof child_errno - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fds[0]);
    if (got == sizeof child_errno) return std::unexpected(errno_text(child_errno));
    return {};
}

std::expected<std::filesystem::path, std::string> find_program(std::string_view name) {
    if (name.empty()) return std::unexpected(errno_text(ENOENT));
    if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
    const char* env = std::getenv("PATH");
    const std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view dir = path.substr(start, end - start);
        // An empty entry would mean the current folder; a file manager is never looked up there.
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            struct stat st {};
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::unexpected(errno_text(ENOENT));
}

}  // namespace tavrin::platform
