/*
 * Builds in-memory zip archives of Windows Java runtimes around one given Windows program, and
 * maps local paths to the drive paths Wine shows to Windows programs. windows_java_archives reads
 * the program, checks its header and calls runtime_zip once per runtime. runtime_zip lists the
 * folders and files under an optional top folder, with folders ahead of the files inside them.
 * make_zip writes those entries through libarchive into a string, and runtime_zip stores the
 * archive's SHA-256 hex beside its URL.
 */
#include "windows_java.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "content.hpp"

namespace qs::devnet {

namespace fs = std::filesystem;

namespace {

// One zip member; mode holds the permission bits given to archive_entry_set_perm.
struct Entry {
    std::string path;  // a trailing '/' makes a folder
    std::string bytes;
    int mode;
};

// libarchive write callback: appends each block to the std::string passed as client data and
// reports all n bytes as written.
la_ssize_t append(struct archive*, void* out, const void* buf, size_t n) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
}

// A deflated zip with fixed times, so the same stand-in gives the same archive and digest.
std::string make_zip(const std::vector<Entry>& entries) {
    std::string out;
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression=deflate");
    // Leaves the last block unpadded, so the string ends where the zip data ends.
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open(a, &out, nullptr, &append, nullptr) != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(a));
    }
    for (const auto& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        // A trailing '/' is the only thing that makes an entry a directory rather than a regular
        // file.
        archive_entry_set_filetype(entry, e.path.ends_with('/') ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.bytes.size()));
        // A fixed time makes equal inputs give byte-identical archives and therefore equal
        // digests.
        archive_entry_set_mtime(entry, 1754000000, 0);
        // Empty entries (folders) skip the data write; the error text is copied before the archive
        // is freed.
        if (archive_write_header(a, entry) != ARCHIVE_OK ||
            (!e.bytes.empty() && archive_write_data(a, e.bytes.data(), e.bytes.size()) !=
                                     static_cast<la_ssize_t>(e.bytes.size()))) {
            const std::string why = archive_error_string(a);
            archive_entry_free(entry);
            archive_write_free(a);
            throw std::runtime_error("zip: " + why);
        }
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory into out, so it must happen before returning.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// The runtime as its archive lays it out: folders first, then the program and the release file.
RuntimeArchive runtime_zip(const std::string& url, const std::string& root,
                           const std::string& javaw, const std::string& release) {
    // An empty root puts entries at the top; root "jdk" gives "jdk/bin/javaw.exe".
    const std::string top = root.empty() ? "" : root + "/";
    std::vector<Entry> entries;
    if (!top.empty()) entries.push_back({top, "", 0755});
    entries.push_back({top + "bin/", "", 0755});
    entries.push_back({top + "bin/javaw.exe", javaw, 0755});
    entries.push_back({top + "release", release, 0644});
    // The digest field starts empty and is filled from the finished bytes.
    RuntimeArchive r{url, make_zip(entries), ""};
    r.sha256 = sha256_hex(r.bytes);
    return r;
}

}  // namespace

WindowsJava windows_java_archives(const fs::path& javaw, const qs::site::Network& net) {
    const std::string program = read_file(javaw);
    // Windows executables begin with the bytes "MZ".
    if (!program.starts_with("MZ"))
        throw std::runtime_error(javaw.string() + " n'est pas un programme Windows");
    WindowsJava w;
    w.java21 = runtime_zip(net.files_server + "/files/java-curseforge-win.zip", "", program,
                           "JAVA_VERSION=\"21\"\nOS_NAME=\"Windows\"\nOS_ARCH=\"x86_64\"\n");
    w.java25 =
        runtime_zip(net.adoptium +
                        "/adoptium/temurin25-binaries/releases/download/jdk-25.0.4.1%2B1/"
                        "OpenJDK25U-jre_x64_windows_hotspot_25.0.4.1_1.zip",
                    "jdk-25.0.4.1+1-jre", program,
                    "IMPLEMENTOR=\"Eclipse Adoptium\"\nIMPLEMENTOR_VERSION=\"Temurin-25.0.4.1+1\"\n"
                    "JAVA_RUNTIME_VERSION=\"25.0.4.1+1-LTS\"\nJAVA_VERSION=\"25.0.4.1\"\n"
                    "OS_NAME=\"Windows\"\nOS_ARCH=\"x86_64\"\n");
    return w;
}

std::string wine_path(const fs::path& absolute) {
    std::string p = "Z:" + absolute.string();
    for (char& c : p) {
        if (c == '/') c = '\\';
    }
    return p;
}

}  // namespace qs::devnet
