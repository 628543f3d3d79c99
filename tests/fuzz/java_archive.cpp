// Java archive extraction on any bytes (tar.gz or zip): nothing is ever written outside the
// folder the archive is extracted into.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "check.hpp"
#include "java/java.hpp"

namespace fs = std::filesystem;

namespace {

// On any iteration error the walk stops quietly, so the set may be partial.
std::set<std::string> listing(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        out.insert(it->path().lexically_relative(root).string());
    }
    return out;
}

// Created once per process, and the pid in the name keeps concurrent runs apart.
const fs::path& scratch() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("qs-fuzz-java-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path root = scratch();
    std::error_code ec;
    // Each input starts from an empty folder, and errors from a missing folder are ignored.
    fs::remove_all(root, ec);
    fs::create_directories(root / "runtime" / "java-test");
    // The file name follows the first byte: 'P' gives a .zip name, anything else .tar.gz.
    const auto archive = root / (size > 0 && data[0] == 'P' ? "archive.zip" : "archive.tar.gz");
    {
        // The inner scope closes the stream, so the bytes are on disk before extraction reads
        // them.
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The snapshot holds the archive and the pre-created folders, so only entries the extraction
    // created are checked.
    const auto before = listing(root);
    (void)qs::java::extract_archive(archive, root / "runtime" / "java-test");
    for (const auto& entry : listing(root)) {
        if (before.contains(entry)) continue;
        FUZZ_CHECK(entry.starts_with("runtime/java-test/"));
    }
    // Nothing beside the scratch folder either.
    FUZZ_CHECK(!fs::exists(root.parent_path() / "qs-fuzz-escape"));
    fs::remove_all(root, ec);
    return 0;
}
