// libFuzzer target over the deployment package reader and the entry-path rule: any bytes as a
// package (read with a typed password and without one, every entry read under its cap) and
// as an entry name. No database is opened: the data directory does not exist.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "deployment/package.h"
#include "deployment/photos.h"
#include "deployment/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrin::deployment;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)is_safe_package_path(text);
    (void)image_storage_name(text);

    const std::span<const std::uint8_t> bytes(data, size);
    const std::filesystem::path nowhere = "/nonexistent/tavrin-fuzz";
    (void)read_deployment_package(nowhere, bytes, std::string("fuzz-password"));
    (void)read_deployment_package(nowhere, bytes, std::nullopt);

    if (auto zip = ZipReader::open(bytes)) {
        const std::string password = "fuzz-password";
        const std::uint64_t n = zip->entry_count();
        for (std::uint64_t i = 0; i < n && i < 64; ++i) {
            (void)zip->name(i);
            (void)zip->encrypted(i);
            (void)zip->read(i, &password, std::size_t{1} << 20);
        }
    }
    return 0;
}
