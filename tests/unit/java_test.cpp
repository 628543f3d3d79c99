/*
 * Tests how a Java runtime gets installed. ensure_runtime fetches an archive through injected
 * Services, checks it against a published or configured SHA-256, extracts it, moves a single top
 * folder up and writes a digest marker. is_ready judges an installed folder by its program and
 * that marker. extract_archive must refuse any entry that would land outside its destination.
 * Archives are written for real with libarchive. On POSIX the C library's time and mode calls are
 * replaced here, so a flag can make them fail as a file system without those features would.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#ifndef _WIN32
#include <dlfcn.h>
#include <sys/stat.h>
#endif

#include <atomic>
#include <cerrno>

#include <fstream>
#include <map>
#include <sstream>

#include "java/java.hpp"
#include "platform/target.hpp"
#include "support/files.hpp"
#include "support/recording_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qs::java;
using qs::platform::target::kJavaArchiveSuffix;

// The runtime's program inside an archive or a runtime folder: bin/java, bin/javaw.exe on Windows.
const std::string kProgram = std::string("bin/") + qs::platform::target::kJavaProgram;

}  // namespace

#ifndef _WIN32
namespace {

// A file system that cannot restore times or modes (vfat, exFAT) refuses them with EPERM.
// These definitions stand in for the C library's while the flag is set; libarchive calls them
// when it restores an entry's time and mode.
std::atomic<bool> g_refuse_times_and_modes{false};

// Finds the next definition of the symbol after this program's own, the C library's, so the
// replacements below can forward to it, cast to the caller's function pointer type.
template <typename Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Each replacement below fails with errno EPERM and -1 while the flag is set, and otherwise calls
// the real function with the same arguments.
extern "C" int futimens(int fd, const struct timespec times[2]) {
    if (g_refuse_times_and_modes) return errno = EPERM, -1;
    return real<int (*)(int, const struct timespec*)>("futimens")(fd, times);
}

extern "C" int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
    if (g_refuse_times_and_modes) return errno = EPERM, -1;
    return real<int (*)(int, const char*, const struct timespec*, int)>("utimensat")(dirfd, path,
                                                                                     times, flags);
}

extern "C" int fchmod(int fd, mode_t mode) {
    if (g_refuse_times_and_modes) return errno = EPERM, -1;
    return real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

extern "C" int chmod(const char* path, mode_t mode) {
    if (g_refuse_times_and_modes) return errno = EPERM, -1;
    return real<int (*)(const char*, mode_t)>("chmod")(path, mode);
}
#endif

namespace {

// One archive member: an empty symlink makes it a regular file holding content, otherwise it is a
// link to symlink and content is unused.
struct Entry {
    std::string path;
    std::string content;   // regular file
    std::string symlink;   // when set, a symbolic link to this target
};

// Writes a real archive (tar.gz or zip) with libarchive.
void make_archive(const fs::path& out, const std::vector<Entry>& entries, bool zip = false) {
    // Zip writes a zip archive, otherwise a gzip-compressed restricted pax tar, matching the two
    // kinds of archive the extractor must read.
    struct archive* a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_add_filter_gzip(a);
        archive_write_set_format_pax_restricted(a);
    }
#ifdef _WIN32
    // Windows paths are wide, so the file is opened through the wide-character call.
    archive_write_open_filename_w(a, out.c_str());
#else
    archive_write_open_filename(a, out.c_str());
#endif
    for (const auto& e : entries) {
        struct archive_entry* ent = archive_entry_new();
        archive_entry_set_pathname(ent, e.path.c_str());
        if (!e.symlink.empty()) {
            archive_entry_set_filetype(ent, AE_IFLNK);
            archive_entry_set_symlink(ent, e.symlink.c_str());
            // Links get mode 0777 and files 0755, so an extracted bin program is executable.
            archive_entry_set_perm(ent, 0777);
            archive_write_header(a, ent);
        } else {
            archive_entry_set_filetype(ent, AE_IFREG);
            archive_entry_set_perm(ent, 0755);
            // The size goes into the header before the data, since a tar header records how many
            // bytes follow.
            archive_entry_set_size(ent, static_cast<la_int64_t>(e.content.size()));
            archive_write_header(a, ent);
            archive_write_data(a, e.content.data(), e.content.size());
        }
        archive_entry_free(ent);
    }
    archive_write_close(a);
    archive_write_free(a);
}


// Each test gets its own temporary folder; source is the one archive every fake download serves,
// texts maps a URL to the digest text published there, and downloads and progress record what the
// install did.
struct JavaTest : ::testing::Test {
    fs::path dir = qs::test::temp_dir("java");
    fs::path data = dir / "data";
    fs::path source = dir / "served.tar.gz";
    std::map<std::string, std::string> texts;  // published digests
    std::vector<std::pair<std::string, double>> progress;
    int downloads = 0;
    qs::site::Network net;

    void SetUp() override {
        net.files_server = "https://files.brambleton.example";
        net.adoptium = "https://github.com";
        net.java25_sha256 = "";
    }

    // The fake download ignores the URL, copies source to dest, counts the call and reports one
    // progress step at full size; the text lookup returns nullopt for any URL not in texts,
    // meaning no digest is published there.
    Services services() {
        return Services{
            [this](const std::string&, const fs::path& dest,
                   const std::function<void(std::uint64_t, std::uint64_t)>& cb)
                -> std::expected<void, std::string> {
                ++downloads;
                fs::copy_file(source, dest, fs::copy_options::overwrite_existing);
                cb(fs::file_size(dest), fs::file_size(dest));
                return {};
            },
            [this](const std::string& url) -> std::optional<std::string> {
                auto it = texts.find(url);
                if (it == texts.end()) return std::nullopt;
                return it->second;
            },
            [this](std::string_view t, double p) { progress.emplace_back(std::string(t), p); }};
    }

    // The archive URL of the java21 spec, used as the stem of the digest URLs a test publishes.
    std::string java21_url() { return find_spec("java21", net)->archive_url; }
};

TEST_F(JavaTest, InstallsWithPublishedDigestThenIsReadyWithoutWork) {
    make_archive(source, {{kProgram, "#!/bin/sh\necho ok\n", ""}, {"lib/modules", "m", ""}});
    // The digest is published as "SHA256 (name) = HEX" with upper-case hex and a trailing newline,
    // so the install must read that layout and compare without regard to case.
    texts[java21_url() + ".sha256.txt"] =
        "SHA256 (java.tar.gz) = " + [&] {
            auto d = *sha256_file(source);
            for (auto& c : d) c = static_cast<char>(std::toupper(c));
            return d;
        }() + "\n";
    // The runtime lands in runtime/java-mojang, the downloaded archive is removed, and progress
    // runs from ("Java", 0) to the extraction step at 100.
    auto program = ensure_runtime("java21", data, net, services());
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ(*program, data / "runtime/java-mojang" / kProgram);
    EXPECT_EQ(qs::test::read_file(*program), "#!/bin/sh\necho ok\n");
    EXPECT_FALSE(fs::exists(data / (std::string("java-mojang") + kJavaArchiveSuffix)));
    EXPECT_EQ(progress.front(), (std::pair<std::string, double>{"Java", 0}));
    EXPECT_EQ(progress.back(), (std::pair<std::string, double>{"Extraction Java...", 100}));
    // A second call finds the runtime ready and downloads nothing, so the count stays at one.
    ASSERT_TRUE(ensure_runtime("java21", data, net, services()));
    EXPECT_EQ(downloads, 1);
}

TEST_F(JavaTest, InnerRootMovedUpAndMarkerDecidesReadiness) {
    // Every entry sits under one top folder, which the install removes by moving its contents up
    // into runtime/java-25, then records the configured digest in the marker file.
    make_archive(source, {{"jdk-25.0.4.1+1-jre/" + kProgram, "j", ""},
                          {"jdk-25.0.4.1+1-jre/release", "r", ""}});
    net.java25_sha256 = *sha256_file(source);
    ASSERT_TRUE(ensure_runtime("java25", data, net, services()));
    const auto rt = data / "runtime/java-25";
    EXPECT_TRUE(fs::exists(rt / "release"));
    EXPECT_FALSE(fs::exists(rt / "jdk-25.0.4.1+1-jre"));
    EXPECT_EQ(qs::test::read_file(rt / ".quillstone-java.sha256"), net.java25_sha256);

    const auto spec = *find_spec("java25", net);
    // A marker with a trailing newline still matches, a different digest does not, and no marker
    // means not ready, while the java21 spec has no digest and needs only the program.
    std::ofstream(rt / ".quillstone-java.sha256") << net.java25_sha256 << "\n";
    EXPECT_TRUE(is_ready(spec, rt));
    std::ofstream(rt / ".quillstone-java.sha256") << std::string(64, '0');
    EXPECT_FALSE(is_ready(spec, rt));
    fs::remove(rt / ".quillstone-java.sha256");
    EXPECT_FALSE(is_ready(spec, rt));
    EXPECT_TRUE(is_ready(*find_spec("java21", net), rt));  // no digest: the program is enough
    // A name with no spec is refused before any download.
    EXPECT_EQ(ensure_runtime("java8", data, net, services()).error(), "Java inconnu : java8");
}

TEST_F(JavaTest, MismatchLeavesNothingBehind) {
    make_archive(source, {{kProgram, "j", ""}});
    // A published digest that does not match removes the archive, the runtime folder and its
    // .partial staging folder.
    texts[java21_url() + ".sha256"] = std::string(64, 'a');
    auto r = ensure_runtime("java21", data, net, services());
    EXPECT_EQ(r.error(), "Installation de Java impossible : Archive Java corrompue, réessaie.");
    EXPECT_FALSE(fs::exists(data / (std::string("java-mojang") + kJavaArchiveSuffix)));
    EXPECT_FALSE(fs::exists(data / "runtime/java-mojang"));
    EXPECT_FALSE(fs::exists(data / "runtime/java-mojang.partial"));
}

TEST_F(JavaTest, MissingProgramAndNoDigestPublished) {
    // With no digest published the archive is still extracted, but lacking bin/java-style program
    // the install fails and leaves no runtime folder.
    make_archive(source, {{"bin/jav", "j", ""}});
    auto r = ensure_runtime("java21", data, net, services());
    EXPECT_EQ(r.error(), "Installation de Java impossible : Java est introuvable après l'installation.");
    EXPECT_FALSE(fs::exists(data / "runtime/java-mojang"));
}

TEST_F(JavaTest, EscapingArchivesAreRefusedWhereverTheFolderIs) {
    // ok is whether extraction must succeed; zip picks the archive format.
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool zip;
        bool ok;
    };
    // Refused shapes: parent steps, absolute paths, links pointing outside, and writes through a
    // link made earlier in the same archive; links inside the tree and a plain zip must still
    // extract.
    const Case cases[] = {
        {"zip_slip", {{"../evil", "x", ""}}, true, false},
        {"nested_dotdot", {{"bin/../../evil", "x", ""}}, false, false},
        {"absolute", {{"/tmp/qs-evil-absolute", "x", ""}}, false, false},
        {"symlink_out", {{"lib", "", "../../.."}, {kProgram, "j", ""}}, false, false},
        {"symlink_absolute", {{"etc", "", "/etc"}}, false, false},
        {"write_through_link",
         {{"sub/l", "", ".."}, {"sub/l/../../escaped", "x", ""}},
         false,
         false},
#ifndef _WIN32
        // These two need the link really made on disk, which Wine cannot do.
        {"write_through_inner_link",
         {{"d", "", "lib"}, {"lib/x", "x", ""}, {"d/y", "y", ""}},
         false,
         false},
        {"links_inside",
         {{"lib/a.so", "a", ""}, {"lib/b.so", "", "a.so"}, {kProgram, "j", ""}},
         false,
         true},
#endif
        {"zip_runtime", {{kProgram, "j", ""}, {"lib/modules", "m", ""}}, true, true},
#ifdef _WIN32
        // Windows reads a backslash as a separator and a drive letter as a root.
        {"backslash_dotdot", {{"..\\evil", "x", ""}}, true, false},
        {"backslash_nested", {{"bin\\..\\..\\evil", "x", ""}}, false, false},
        {"drive_absolute", {{"C:\\qs-evil-drive", "x", ""}}, true, false},
        {"drive_relative", {{"C:evil", "x", ""}}, true, false},
        {"backslash_symlink_out", {{"lib", "", "..\\..\\.."}, {kProgram, "j", ""}}, false, false},
#endif
    };
    // The runtime folder reached directly, and through a linked ancestor (a home folder that
    // is a link, a data folder moved to another disk): only the entries' own paths count.
#ifdef _WIN32
    const fs::path bases[] = {dir / "plain"};  // Wine makes no links
#else
    // The second base is reached through a folder link, so the destination's own ancestors include
    // a link, and good archives must still extract there.
    fs::create_directories(dir / "disk2" / "home");
    fs::create_directory_symlink(dir / "disk2" / "home", dir / "home");
    const fs::path bases[] = {dir / "plain", dir / "home" / "joueur" / ".local"};
#endif
    for (const fs::path& base : bases) {
        for (const auto& c : cases) {
            // Each case extracts into its own x-name folder under the base, so one case's
            // leftovers cannot affect another.
            const auto dest = base / (std::string("x-") + c.name);
            fs::create_directories(dest);
            const auto archive = dir / (std::string(c.name) + (c.zip ? ".zip" : ".tar.gz"));
            make_archive(archive, c.entries, c.zip);
            const auto r = extract_archive(archive, dest);
            EXPECT_EQ(r.has_value(), c.ok) << base << " " << c.name << " " << (r ? "" : r.error());
            // Whatever the result, nothing may appear beside the destination, and nothing written
            // through the link d may reach lib/y.
            EXPECT_FALSE(fs::exists(base / "evil")) << c.name;
            EXPECT_FALSE(fs::exists(base / "escaped")) << c.name;
            EXPECT_FALSE(fs::exists(dest / "lib" / "y")) << c.name;
        }
#ifndef _WIN32
        // A link whose target stays inside the runtime is kept as a link, not refused or copied.
        EXPECT_TRUE(fs::is_symlink(base / "x-links_inside/lib/b.so"));
#endif
        EXPECT_EQ(qs::test::read_file(base / "x-zip_runtime" / kProgram), "j");
    }
    // The absolute-path case must not have written at its absolute location either.
    EXPECT_FALSE(fs::exists("/tmp/qs-evil-absolute"));
#ifdef _WIN32
    EXPECT_FALSE(fs::exists("C:/qs-evil-drive"));
#endif
}

#ifndef _WIN32
// Wine makes no links: Linux only.
TEST_F(JavaTest, InstallsThroughALinkedDataFolder) {
    make_archive(source, {{kProgram, "j", ""}});
    fs::create_directories(dir / "other-disk");
    // The data folder is reached through a link to another folder; the returned program path keeps
    // the linked spelling while the file is on the real folder.
    fs::create_directory_symlink(dir / "other-disk", dir / "share");
    auto program = ensure_runtime("java21", dir / "share" / "launcher", net, services());
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ(*program, dir / "share/launcher/runtime/java-mojang" / kProgram);
    EXPECT_EQ(qs::test::read_file(dir / "other-disk/launcher/runtime/java-mojang" / kProgram), "j");
}
#endif

#ifndef _WIN32
TEST_F(JavaTest, FileSystemThatCannotKeepTimesOrModesStillInstalls) {
    make_archive(source, {{"jdk-25.0.4.1+1-jre/" + kProgram, "j", ""},
                          {"jdk-25.0.4.1+1-jre/lib/modules", "m", ""}});
    net.java25_sha256 = *sha256_file(source);
    // The archive arrives, then the file system refuses times and modes, as vfat and exFAT do.
    auto svc = services();
    // The flag is set only after the inner download returns, so copying the archive is unaffected
    // and only the extraction meets the refused calls.
    svc.download = [inner = svc.download](
                       const std::string& url, const fs::path& dest,
                       const std::function<void(std::uint64_t, std::uint64_t)>& cb) {
        auto r = inner(url, dest, cb);
        g_refuse_times_and_modes = true;
        return r;
    };
    auto program = ensure_runtime("java25", data, net, svc);
    // Cleared before any assertion can end the test, so later tests get the real calls back.
    g_refuse_times_and_modes = false;
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ(qs::test::read_file(data / "runtime/java-25/lib/modules"), "m");
}
#endif

}  // namespace
