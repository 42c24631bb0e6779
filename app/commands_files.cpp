// The page's files on the terminal's own disk: its JSON files in the application-data
// directory, the photo / logo / installer cache under "storage", the installer launch, the
// file-manager reveal and the bcrypt check.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/commands.h"
#include "crypto/base64.h"
#include "crypto/bcrypt.h"
#include "crypto/digest.h"
#include "fsutil/file_io.h"
#include "fsutil/paths.h"
#include "platform/spawn.h"
#include "records/utf8.h"

namespace tavrin::app {

namespace {

namespace fs = std::filesystem;
using namespace fsutil;

// The photo / logo / installer cache, as an absolute path (the page shows paths below it).
fs::path storage_of(const fs::path& dir) {
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    return (ec ? dir : abs) / "storage";
}

bool exists_at(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_file_at(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Installers arrive as plain data files; the execute bit is added where the owner, group
// or others may read the file.
std::expected<void, std::string> make_executable(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return {};
    mode_t mode = st.st_mode & 07777;
    if (mode & S_IRUSR) mode |= S_IXUSR;
    if (mode & S_IRGRP) mode |= S_IXGRP;
    if (mode & S_IROTH) mode |= S_IXOTH;
    if (mode != (st.st_mode & 07777) && ::chmod(p.c_str(), mode) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

CommandResult read_local_file(const fs::path& dir, std::string filename) {
    auto target = join_plain_name(dir, filename);
    if (!target) return fail("Invalid file path");
    if (!exists_at(*target)) return fail("File not found");
    auto content = read_whole_file(*target);
    if (!content) return fail(content.error());
    if (!records::utf8::is_valid(*content)) return fail("File content is not valid UTF-8");
    return ok_string(*content);
}

// Written through a temporary file: a crash or a full disk in the middle leaves the previous
// configuration mirror whole instead of a cut-off JSON text.
CommandResult write_local_file(const fs::path& dir, std::string filename, std::string content) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    auto target = join_plain_name(dir, filename);
    if (!target) return fail("Invalid file path");
    if (fs::is_directory(*target, ec)) return fail(std::strerror(EISDIR));
    if (auto w = write_file_durably(*target, content); !w) return fail(w.error().message);
    return ok_null();
}

CommandResult local_file_exists(const fs::path& dir, std::string filename) {
    auto target = join_plain_name(dir, filename);
    if (!target) return fail("Invalid file path");
    return ok_bool(exists_at(*target));
}

CommandResult get_local_file_path(const fs::path& dir, std::string filename) {
    const fs::path storage = storage_of(dir);
    auto target = join_storage_name(storage, filename);
    if (!target || target->name.empty()) return fail("Invalid file path");
    if (is_file_at(target->path)) return ok_string(path_text(storage) + "/" + target->name);

    // A bare name is also looked for among the logos; the person folders never fall back.
    const std::string_view n = target->name;
    if (!n.starts_with("logo/") && !n.starts_with("students/") && !n.starts_with("staff/")) {
        const fs::path logo = storage / "logo";
        const fs::path candidate = logo / fs::path(target->name);
        if (is_file_at(candidate)) {
            if (!stays_below(storage, candidate)) return fail("Invalid file path");
            return ok_string(path_text(logo) + "/" + target->name);
        }
    }
    return fail("File not found");
}

CommandResult write_local_binary_file(const fs::path& dir, std::string filename,
                                      std::string base64Content) {
    const fs::path storage = storage_of(dir);
    std::error_code ec;
    fs::create_directories(storage, ec);
    if (ec) return fail(ec.message());
    auto target = join_storage_name(storage, filename);
    if (!target) return fail("Invalid file path: path traversal detected");
    const fs::path parent = target->path.parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return fail(ec.message());
    }
    auto bytes = crypto::decode_base64(base64Content);
    if (!bytes) return fail("Base64 decode error: " + bytes.error());
    if (bytes->empty()) return fail("Cannot write empty binary file");

    std::string stem = target->name;
    std::replace(stem.begin(), stem.end(), '/', '_');
    const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto w = write_file_durably(target->path, data, {storage, stem}); !w)
        return fail((w.error().step == WriteStep::temp_file ? "Temp write failed: "
                                                             : "Failed to move temp file into place: ") +
                    w.error().message);
    return ok_null();
}

CommandResult verify_file_sha256(const fs::path& dir, std::string filename,
                                 std::string expectedSha256) {
    const fs::path storage = storage_of(dir);
    auto target = join_storage_name(storage, filename);
    if (!target) return fail("Invalid path traversal detected");
    if (!exists_at(target->path)) return fail("File not found on disk.");
    auto content = read_whole_file(target->path);
    if (!content) return fail("Failed to read file: " + content.error());
    auto digest = crypto::sha256_hex(*content);
    if (!digest) return fail("Failed to read file: " + digest.error());
    return ok_bool(equal_ignoring_ascii_case(records::utf8::trim(expectedSha256), *digest));
}

CommandResult launch_installer(const fs::path& dir, std::string filename) {
    const fs::path storage = storage_of(dir);
    auto target = join_storage_name(storage, filename);
    if (!target) return fail("Invalid path traversal detected");
    if (!exists_at(target->path)) return fail("Installer file not found on disk.");
    if (auto x = make_executable(target->path); !x)
        return fail("Failed to spawn installer executable: " + x.error());
    if (auto s = platform::spawn_detached(target->path, {}); !s)
        return fail("Failed to spawn installer executable: " + s.error());
    return ok_string(path_text(storage) + "/" + target->name);
}

// The desktop's file manager opens the folder itself, or the folder that holds the file.
CommandResult reveal_file_in_explorer(const AppHandle&, std::string filePath) {
    if (filePath.find('\0') != std::string::npos || !exists_at(filePath))
        return fail("File does not exist: " + filePath);
    std::error_code ec;
    // An absolute folder can never be read by xdg-open as an option or an address.
    fs::path path = fs::absolute(fs::path(filePath), ec);
    if (ec) return fail("Failed to open Explorer: " + ec.message());
    const fs::path folder = fs::is_directory(path, ec) ? path : path.parent_path();
    auto opener = platform::find_program("xdg-open");
    if (!opener) return fail("Failed to open Explorer: " + opener.error());
    if (auto s = platform::spawn_detached(*opener, {folder.native()}); !s)
        return fail("Failed to open Explorer: " + s.error());
    return ok_null();
}

// Only bcrypt hashes are ever compared: a stored value in any other form never matches.
CommandResult verify_bcrypt(const AppHandle&, std::string password, std::string hash) {
    return ok_bool(crypto::bcrypt_matches(password, hash));
}

}  // namespace

void register_file_commands(Dispatcher& d) {
    d.add("read_local_file", {"filename"}, &read_local_file);
    d.add("write_local_file", {"filename", "content"}, &write_local_file);
    d.add("local_file_exists", {"filename"}, &local_file_exists);
    d.add("get_local_file_path", {"filename"}, &get_local_file_path);
    d.add("write_local_binary_file", {"filename", "base64Content"}, &write_local_binary_file);
    d.add("verify_file_sha256", {"filename", "expectedSha256"}, &verify_file_sha256);
    d.add("launch_installer", {"filename"}, &launch_installer);
    d.add("reveal_file_in_explorer", {"filePath"}, &reveal_file_in_explorer);
    d.add("verify_bcrypt", {"password", "hash"}, &verify_bcrypt);
}

}  // namespace tavrin::app
