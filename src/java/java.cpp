#include "java/java.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <re2/re2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "download/download.hpp"
#include "journal/journal.hpp"
#include "platform/file.hpp"
#include "platform/archive_paths.hpp"
#include "platform/target.hpp"
#include "platform/text.hpp"

namespace qs::java {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = ".quillstone-java.sha256";

fs::path program_of(const fs::path& runtime_dir) {
    return runtime_dir / "bin" / platform::target::kJavaProgram;
}

std::string trim(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(first, last - first + 1);
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Lexically normalised relative path that stays inside its root ("" when it would leave it).
bool stays_inside(const fs::path& relative) {
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return false;
    int depth = 0;
    for (const auto& part : relative) {
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

// Renames with up to 10 attempts, waiting n x 300 ms after failed attempt n.
std::expected<void, std::string> rename_with_retries(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        fs::rename(from, to, ec);
        if (!ec) return {};
        if (attempt < 10) std::this_thread::sleep_for(std::chrono::milliseconds(300 * attempt));
    }
    return std::unexpected(ec.message());
}

}  // namespace

std::optional<RuntimeSpec> find_spec(std::string_view java_name, const site::Network& net) {
    if (java_name == "java21") {
        return RuntimeSpec{"java21", net.files_server + platform::target::kJava21Archive,
                           "java-mojang", std::nullopt, std::nullopt};
    }
    if (java_name == "java25") {
        return RuntimeSpec{
            "java25",
            net.adoptium +
                "/adoptium/temurin25-binaries/releases/download/jdk-25.0.4.1%2B1/" +
                platform::target::kJava25Archive,
            "java-25", net.java25_sha256, "jdk-25.0.4.1+1-jre"};
    }
    return std::nullopt;
}

bool is_ready(const RuntimeSpec& spec, const fs::path& runtime_dir) {
    std::error_code ec;
    if (!fs::exists(program_of(runtime_dir), ec)) return false;
    if (!spec.sha256) return true;
    std::ifstream in(runtime_dir / kMarker, std::ios::binary);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return trim(text) == *spec.sha256;
}

std::optional<std::string> published_digest(const std::string& archive_url, const Services& services) {
    static const RE2 word(R"(\b([a-fA-F0-9]{64})\b)");
    for (const char* suffix : {".sha256", ".sha256.txt"}) {
        auto body = services.get_text(archive_url + suffix);
        if (!body) continue;
        std::string digest;
        if (RE2::PartialMatch(*body, word, &digest)) {
            for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return digest;
        }
    }
    return std::nullopt;
}

std::expected<std::string, std::string> sha256_file(const fs::path& path) {
    if (auto d = download::file_digest(path, download::Digest::sha256)) return *d;
    return std::unexpected("lecture impossible : " + path.string());
}

std::expected<void, std::string> extract_archive(const fs::path& archive, const fs::path& dest) {
    struct archive* in = archive_read_new();
    archive_read_support_format_zip(in);
    archive_read_support_format_tar(in);
    archive_read_support_filter_gzip(in);
    // Entry names are checked below and rewritten to absolute paths under dest, so libarchive's
    // absolute-path refusal cannot be used; its refusal to write through links and ".." stays.
    // That refusal looks at every component of the path, so dest is given without links: the
    // folders above the runtime folder (a linked home, a data folder moved to another disk) are
    // the player's business, only the entries' own components are judged.
    std::error_code ec;
    const fs::path root = fs::canonical(dest, ec);
    if (ec) return std::unexpected(ec.message());
    struct archive* out = archive_write_disk_new();
    archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                            ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_write_disk_set_standard_lookup(out);
    auto finish = [&](std::expected<void, std::string> r) {
        archive_read_free(in);
        archive_write_free(out);
        return r;
    };
    auto reader_error = [&](struct archive* a) {
        const char* e = archive_error_string(a);
        return std::unexpected(std::string(e ? e : "archive illisible"));
    };
    if (platform::open_archive_file(in, archive.c_str(), 64 * 1024) != ARCHIVE_OK) {
        return finish(reader_error(in));
    }
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return finish(reader_error(in));
        const char* raw = archive_entry_pathname(entry);
        if (raw == nullptr) return finish(std::unexpected(std::string("entrée d'archive sans nom")));
        const fs::path rel = platform::path_from_utf8(raw);
        if (!stays_inside(rel)) {
            return finish(std::unexpected("entrée hors du dossier : " + std::string(raw)));
        }
        // A symbolic link may only point at something inside the folder, judged from its own place.
        if (const char* target = archive_entry_symlink(entry)) {
            const fs::path t = platform::path_from_utf8(target);
            if (t.is_absolute() || !stays_inside(rel.parent_path() / t)) {
                return finish(std::unexpected("lien hors du dossier : " + std::string(raw) + " -> " + target));
            }
        }
        // A hard link names another entry of the archive; it must stay inside too.
        if (const char* target = archive_entry_hardlink(entry)) {
            if (!stays_inside(platform::path_from_utf8(target))) {
                return finish(std::unexpected("lien hors du dossier : " + std::string(raw) + " -> " + target));
            }
            platform::set_entry_hardlink(entry, (root / platform::path_from_utf8(target)).c_str());
        }
        platform::set_entry_pathname(entry, (root / rel).c_str());
        // ARCHIVE_WARN only says a mode or a time could not be restored (vfat, exFAT): the
        // content is written all the same.
        if (archive_write_header(out, entry) < ARCHIVE_WARN) return finish(reader_error(out));
        if (archive_entry_size(entry) > 0 || archive_entry_filetype(entry) == AE_IFREG) {
            const void* buf;
            size_t size;
            la_int64_t offset;
            for (;;) {
                const int rr = archive_read_data_block(in, &buf, &size, &offset);
                if (rr == ARCHIVE_EOF) break;
                if (rr != ARCHIVE_OK) return finish(reader_error(in));
                if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK) {
                    return finish(reader_error(out));
                }
            }
        }
        if (archive_write_finish_entry(out) < ARCHIVE_WARN) return finish(reader_error(out));
    }
    // Closing applies the folders' deferred modes and times; only a real failure counts.
    if (archive_write_close(out) < ARCHIVE_WARN) return finish(reader_error(out));
    return finish({});
}

namespace {

std::expected<void, std::string> install(const RuntimeSpec& spec, const fs::path& runtime_dir,
                                         const fs::path& archive, const fs::path& staging,
                                         const Services& services) {
    auto dl = services.download(spec.archive_url, archive, [&](std::uint64_t got, std::uint64_t total) {
        if (total > 0) services.report("Téléchargement Java", double(got) / double(total) * 100.0);
    });
    if (!dl) return dl;

    std::optional<std::string> expected = spec.sha256;
    if (!expected) expected = published_digest(spec.archive_url, services);
    if (!expected) {
        const std::string line =
            "[Java] Aucune empreinte SHA-256 publiée pour " + spec.archive_url + ", vérification ignorée";
        std::fprintf(stderr, "%s\n", line.c_str());
        journal::log(journal::kWarn, line);
    } else {
        auto actual = sha256_file(archive);
        if (!actual) return std::unexpected(actual.error());
        if (*actual != *expected) return std::unexpected(std::string("Archive Java corrompue, réessaie."));
    }

    services.report("Extraction Java...", 100);
    // Extraction goes to a staging folder that becomes the runtime folder only once complete,
    // so a runtime cut off halfway is never taken for a ready one.
    remove_quietly(staging);
    std::error_code ec = platform::create_private_dirs(staging);
    if (ec) return std::unexpected(ec.message());
    if (auto x = extract_archive(archive, staging); !x) return x;

    if (spec.inner_root) {
        const fs::path inner = staging / *spec.inner_root;
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(inner, ec), end; !ec && it != end; it.increment(ec)) {
            entries.push_back(it->path());
        }
        if (ec) return std::unexpected(ec.message());
        for (const auto& e : entries) {
            if (auto r = rename_with_retries(e, staging / e.filename()); !r) return r;
        }
        fs::remove(inner, ec);
        if (ec) return std::unexpected(ec.message());
    }
    if (!fs::exists(program_of(staging), ec)) {
        return std::unexpected(std::string("Java est introuvable après l'installation."));
    }
    // The runtime counts as ready as soon as it has its name: its files must be on the disk
    // by then, or a power cut could leave empty files that pass for a runtime.
    (void)platform::sync_file_system(staging);
    remove_quietly(runtime_dir);
    if (auto r = rename_with_retries(staging, runtime_dir); !r) return r;
    if (spec.sha256) {
        if (auto r = platform::replace_file(runtime_dir / kMarker, *spec.sha256); !r) return r;
    }
    fs::remove(archive, ec);
    return {};
}

}  // namespace

std::expected<fs::path, std::string> ensure_runtime(std::string_view java_name, const fs::path& data_dir,
                                                    const site::Network& net, const Services& services) {
    const auto spec = find_spec(java_name, net);
    if (!spec) return std::unexpected("Java inconnu : " + std::string(java_name));
    const fs::path runtimes = data_dir / "runtime";
    const fs::path runtime_dir = runtimes / spec->folder;
    if (!is_ready(*spec, runtime_dir)) {
        if (const auto ec = platform::create_private_dirs(runtimes))
            return std::unexpected(ec.message());
        // Another launcher process may be installing the same runtime: wait for it, then find
        // the work done instead of writing the same archive and files at the same time.
        auto lock = platform::FileLock::acquire(runtimes / ("." + spec->folder + ".lock"),
                                                [&] { services.report(kWaitingText, 0); });
        if (!lock) return std::unexpected(lock.error());
        if (is_ready(*spec, runtime_dir)) {
            const auto program = program_of(runtime_dir);
            journal::log(journal::kInfo, "Java prêt : " + program.string());
            return program;
        }
        services.report("Java", 0);
        const fs::path archive = data_dir / (spec->folder + platform::target::kJavaArchiveSuffix);
        const fs::path staging = runtimes / (spec->folder + ".partial");
        if (auto r = install(*spec, runtime_dir, archive, staging, services); !r) {
            remove_quietly(archive);
            remove_quietly(staging);
            remove_quietly(runtime_dir);
            return std::unexpected("Installation de Java impossible : " + r.error());
        }
    }
    const auto program = program_of(runtime_dir);
    journal::log(journal::kInfo, "Java prêt : " + program.string());
    return program;
}

}  // namespace qs::java
