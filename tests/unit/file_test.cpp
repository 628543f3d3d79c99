#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "platform/file.hpp"
#include "support/files.hpp"
#include "support/recording_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifndef _WIN32
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Sets the umask for one test and puts the previous one back.
struct ScopedUmask {
    explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
    ~ScopedUmask() { ::umask(old); }
    mode_t old;
};
#endif

TEST(ReplaceFile, NewContentWholeAndPrivateOldHandleUntouched) {
#ifndef _WIN32
    ScopedUmask open(0);
#endif
    const auto dir = qs::test::temp_dir("replace");
    const auto file = dir / "options.txt";
    ASSERT_TRUE(qs::platform::replace_file(file, "v1"));
    EXPECT_EQ(qs::test::read_file(file), "v1");
#ifndef _WIN32
    EXPECT_EQ(mode_of(file), 0600u);
#endif

    // A reader that opened the old file keeps reading the whole old content: the file is
    // replaced, never truncated and rewritten under it. (Windows replaces no file that is open:
    // WindowsFiles.ReplaceWaitsForAReaderThatHoldsTheFile.)
#ifndef _WIN32
    std::ifstream reader(file, std::ios::binary);
#endif
    ASSERT_TRUE(qs::platform::replace_file(file, "version deux", dir / "options.txt.tmp"));
#ifndef _WIN32
    std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, "v1");
#endif
    EXPECT_EQ(qs::test::read_file(file), "version deux");
    EXPECT_FALSE(fs::exists(dir / "options.txt.tmp"));
    EXPECT_FALSE(fs::exists(dir / "options.txt.quillstone-tmp"));
}

TEST(ReplaceFile, FailureKeepsTheOldFileAndLeavesNoInterim) {
    const auto dir = qs::test::temp_dir("replace-fail");
    const auto file = dir / "state.json";
    qs::test::write_file(file, "ancien");
    // The rename cannot put a file over a folder.
    fs::create_directory(dir / "folder");
    auto r = qs::platform::replace_file(dir / "folder", "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("écriture de " + (dir / "folder").string() + " impossible : "),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "folder.quillstone-tmp"));
    // The interim file cannot be created.
    EXPECT_FALSE(qs::platform::replace_file(file, "nouveau", dir / "missing" / "tmp"));
    EXPECT_EQ(qs::test::read_file(file), "ancien");
}

#ifndef _WIN32
// POSIX modes (platform_windows_test.cpp checks the Windows access list).
TEST(PrivateFolders, CreatedPrivateExistingKeptAndTightened) {
    ScopedUmask open(0);
    const auto dir = qs::test::temp_dir("private");
    fs::create_directory(dir / "a");
    fs::permissions(dir / "a", fs::perms(0755));
    EXPECT_FALSE(qs::platform::create_private_dirs(dir / "a" / "b" / "c"));
    EXPECT_EQ(mode_of(dir / "a"), 0755u);  // existing folders keep their mode
    EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(dir / "a" / "b" / "c"), 0700u);
    EXPECT_FALSE(qs::platform::create_private_dirs(dir / "a" / "b"));  // all there already

    qs::test::write_file(dir / "file", "x");
    EXPECT_EQ(qs::platform::create_private_dirs(dir / "file" / "sub"),
              std::make_error_code(std::errc::not_a_directory));

    qs::test::write_file(dir / "a" / "player.txt", "x");
    fs::permissions(dir / "a" / "player.txt", fs::perms(0644));
    EXPECT_TRUE(qs::platform::make_private(dir / "a"));
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "a" / "player.txt"), 0644u);  // only the folder's own mode
}
#endif

TEST(FileLock, SecondHolderWaitsAndIsToldSo) {
    const auto dir = qs::test::temp_dir("lock");
    const auto lock_file = dir / ".launcher.lock";
    int waits = 0;
    auto first = qs::platform::FileLock::acquire(lock_file, [&] { ++waits; });
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(waits, 0);

    // flock belongs to the open file, so a second opening conflicts even in this process, as a
    // second launcher would.
    std::atomic<bool> waiting{false}, acquired{false};
    std::thread second([&] {
        auto lock = qs::platform::FileLock::acquire(lock_file, [&] { waiting = true; });
        acquired = lock.has_value();
    });
    for (int i = 0; i < 6000 && !waiting; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(waiting);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(acquired);
    first->release();
    second.join();
    EXPECT_TRUE(acquired);
}

}  // namespace

namespace {

bool same_info(const std::optional<qs::platform::FileInfo>& a,
               const std::optional<qs::platform::FileInfo>& b) {
    if (!a || !b) return !a && !b;
    return a->regular == b->regular && (!a->regular || (a->size == b->size && a->mtime_ms == b->mtime_ms));
}

}  // namespace

// A folder read by listing says of each path what asking the path itself says: the file checks
// of a launch rely on that.
TEST(FolderListing, SaysWhatEachFileSays) {
    const auto dir = qs::test::temp_dir("listing");
    qs::test::write_file(dir / "mods/a.jar", "abc");
    qs::test::write_file(dir / "mods" / fs::path(u8"Ünïcode é.jar"), "");
    qs::test::write_file(dir / "mods/sub/deep.jar", "deep");
    qs::test::write_file(dir / "plain", "x");
    fs::create_directories(dir / "empty");
#ifndef _WIN32
    fs::create_symlink(dir / "mods/a.jar", dir / "mods/link.jar");
    fs::create_symlink(dir / "nowhere", dir / "mods/dangling.jar");
    fs::create_directory_symlink(dir / "mods/sub", dir / "mods/sublink");
#endif

    const auto listing = qs::platform::list_folder(dir / "mods");
    ASSERT_TRUE(listing);
    std::map<fs::path, qs::platform::FolderEntry> by_name;
    for (const auto& e : *listing) by_name[e.name] = e;
    EXPECT_FALSE(by_name.count(".") || by_name.count(".."));
    ASSERT_TRUE(by_name.count("a.jar"));
    EXPECT_TRUE(by_name["a.jar"].info.regular);
    EXPECT_EQ(by_name["a.jar"].info.size, 3u);
    EXPECT_TRUE(by_name["sub"].folder);
    EXPECT_TRUE(by_name.count(fs::path(u8"Ünïcode é.jar")));
#ifndef _WIN32
    EXPECT_TRUE(by_name["link.jar"].link);
    EXPECT_EQ(listing->size(), 6u);
#else
    EXPECT_EQ(listing->size(), 3u);
#endif
    const auto empty = qs::platform::list_folder(dir / "empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(qs::platform::list_folder(dir / "missing"));
    EXPECT_FALSE(qs::platform::list_folder(dir / "plain"));

    qs::platform::ListedFiles listed;
    const fs::path paths[] = {
        dir / "mods/a.jar",         dir / "mods" / fs::path(u8"Ünïcode é.jar"),
        dir / "mods/sub",           dir / "mods/sub/deep.jar",
        dir / "mods/absent.jar",    dir / "missing/a.jar",
        dir / "plain/a.jar",        dir / "plain",
#ifndef _WIN32
        dir / "mods/link.jar",      dir / "mods/dangling.jar",
        dir / "mods/sublink/deep.jar",
#endif
    };
    for (const auto& p : paths) {
        EXPECT_TRUE(same_info(listed.info(p), qs::platform::file_info(p))) << p.string();
    }
    // Each folder is listed once: a file written afterwards is not seen until a new listing.
    qs::test::write_file(dir / "mods/late.jar", "late");
    EXPECT_FALSE(listed.info(dir / "mods/late.jar"));
    EXPECT_TRUE(qs::platform::ListedFiles().info(dir / "mods/late.jar"));
    fs::remove_all(dir);
}

// A downloaded file is flushed through the handle it was written with, which stays usable.
TEST(FolderListing, DownloadsAreFlushedBeforeTheirRename) {
    const auto dir = qs::test::temp_dir("flush");
    std::FILE* f = qs::platform::create_private_file(dir / "a.part");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite("bytes", 1, 5, f), 5u);
    EXPECT_TRUE(qs::platform::flush_download(f));
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(qs::test::read_file(dir / "a.part"), "bytes");
    EXPECT_FALSE(qs::platform::flush_download(nullptr));
    EXPECT_TRUE(qs::platform::flush_downloads(dir));
    fs::remove_all(dir);
}
