// Writes a signed deployment package of about the given size to a file, for the end-to-end
// tests, the window's smoke test and the bridge benchmarks (which all need a real package of
// tens of megabytes and build it once per run).
//
//   make_deployment_package OUT [--mb N] [--password P] [--school-id ID] [--school-name NAME]
//                               [--version V] [--photo-records N] [--empty-entries N]
//                               [--end-record-copies N] [--nested-photos N]
// --photo-records names the first student's photo N times over (a malformed package whose
// entries overlap); --empty-entries adds N empty entries; --end-record-copies writes N copies
// of the end record as the archive's comment; --nested-photos adds N photos each nested 1,900
// folders deep. The signature uses TAVRIN_SIGNING_KEY when set (as the program does). Prints the size.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/package_gen.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_deployment_package OUT [--mb N] [--password P] [--school-id ID] "
                             "[--school-name NAME] [--version V] [--photo-records N] [--empty-entries N] "
                             "[--end-record-copies N] [--nested-photos N]\n");
        return 2;
    }
    tavrin::testdata::LargePackageSpec spec;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--mb") spec.megabytes = std::atof(value.c_str());
        else if (key == "--password") {
            spec.password = value;
            spec.crypt = tavrin::testdata::ZipCrypt::traditional;
        } else if (key == "--school-id") spec.school_id = std::atoll(value.c_str());
        else if (key == "--school-name") spec.school_name = value;
        else if (key == "--version") spec.version = std::atoll(value.c_str());
        else if (key == "--photo-records") spec.photo_records = std::atoi(value.c_str());
        else if (key == "--empty-entries") spec.empty_entries = std::atoi(value.c_str());
        else if (key == "--end-record-copies") spec.end_record_copies = std::atoi(value.c_str());
        else if (key == "--nested-photos") spec.nested_photos = std::atoi(value.c_str());
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    const auto bytes = tavrin::testdata::large_deployment_package(spec);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%zu\n", bytes.size());
    return 0;
}
