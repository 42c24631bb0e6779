// A fresh application-data directory per test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tavrin::db::testing {

// Owns one uniquely named directory under the system temp path for the life of the object; tests
// build their database inside it.
class TempDir {
public:
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory; on failure the path
    // stays empty.
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-db-XXXXXX").string();
        char* p = mkdtemp(tmpl.data());
        path_ = p ? std::filesystem::path(p) : std::filesystem::path();
    }
    // The error_code overload keeps removal failures from throwing out of the destructor.
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted so only one object removes the directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tavrin::db::testing
