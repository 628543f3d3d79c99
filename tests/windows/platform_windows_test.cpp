// The Windows forms of the platform layer, run under Wine: quoting of arguments against the C
// runtime's own parsing, the data folder, its access list, atomic replacement, locks, long and
// non-ASCII paths, pipes refused as files, the Discord pipe transport, UUIDs and code pages.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "platform/charset.hpp"
#include "platform/file.hpp"
#include "platform/install_location.hpp"
#include "platform/local_socket.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/program.hpp"
#include "platform/system.hpp"
#include "platform/uuid.hpp"
#include "platform/win_text.hpp"
#include "platform/windows_command_line.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = qs::platform;
using namespace std::chrono_literals;

fs::path utf8_path(std::string_view s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

// Removed through the long-path prefix, so that folders deeper than 260 characters go too.
void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(fs::path(L"\\\\?\\" + p.wstring()), ec);
}

struct TempFolder {
    fs::path path;
    explicit TempFolder(std::string_view name) {
        path = fs::temp_directory_path() /
               utf8_path(std::string(name) + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
                         std::to_string(::GetTickCount64()));
        remove_tree(path);
        fs::create_directories(path);
    }
    ~TempFolder() { remove_tree(path); }
};

// Wine keeps no access lists on the Linux file system: it answers with one made from the
// Unix mode, whatever was set.
bool under_wine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string hex(std::string_view s) {
    std::string out;
    char buf[3];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

TEST(WindowsCommandLine, EveryArgumentReachesTheProgramUnchanged) {
    const char* echo = std::getenv("QS_ARGV_ECHO");
    ASSERT_NE(echo, nullptr);
    const std::vector<std::string> args = {
        "--exit=0",
        "plain",
        "with space",
        "",
        "quote\"inside",
        "\"quoted\"",
        "trailing\\",
        "trailing space\\ ",
        "ends with backslash and space \\",
        "two\\\\",
        "a\\\"b",
        "a\\\\\"b",
        "\\\\server\\share\\",
        "tab\there",
        "C:\\Program Files\\Quillstone\\",
        "-Djava.library.path=C:\\Users\\Zoé Ølstad\\AppData\\Roaming\\natives",
        "{\"json\": [1, \"two\"]}",
        "%PATH%",
        "caret^and&pipe|",
    };
    TempFolder dir("qs-argv");
    platform::SpawnRequest req{echo, args, dir.path, platform::environment_without({}),
                               dir.path / "out.txt"};
    auto child = platform::spawn(req);
    ASSERT_TRUE(child) << child.error().text;
    auto code = child->wait();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    std::string expected;
    for (const auto& a : args) expected += "arg:" + hex(a) + "\n";
    EXPECT_EQ(read_all(dir.path / "out.txt"), expected);
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\\b", "a\\b"},
        {"a b\\", "\"a b\\\\\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::quote_windows_argument(c.in), c.out) << c.in;
}

TEST(WindowsProcess, ExitCodeAndOutputComeBack) {
    const char* echo = std::getenv("QS_ARGV_ECHO");
    ASSERT_NE(echo, nullptr);
    TempFolder dir("qs-exit");
    platform::SpawnRequest req{echo, {"--exit=7", "x"}, dir.path, {"A=1"}, dir.path / "o.txt"};
    auto child = platform::spawn(req);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait().value_or(-1), 7);
    EXPECT_EQ(read_all(dir.path / "o.txt"), "arg:" + hex("--exit=7") + "\narg:78\n");

    platform::SpawnRequest missing{dir.path / "absent.exe", {}, dir.path, {}, dir.path / "m.txt"};
    auto none = platform::spawn(missing);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().stage, platform::SpawnError::Stage::start);
}

// A crash reads as the system's status in hexadecimal; an ordinary code, even negative, as a number.
TEST(WindowsProcess, CrashStatusIsShownInHexadecimal) {
    const char* echo = std::getenv("QS_ARGV_ECHO");
    ASSERT_NE(echo, nullptr);
    TempFolder dir("qs-crash");
    platform::SpawnRequest req{echo, {"--exit=-1073741819"}, dir.path, {}, dir.path / "o.txt"};
    auto child = platform::spawn(req);
    ASSERT_TRUE(child);
    const auto code = child->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(platform::exit_code_text(*code), "0xC0000005");
    EXPECT_EQ(platform::exit_code_text(1), "1");
    EXPECT_EQ(platform::exit_code_text(-1), "-1");
    EXPECT_EQ(platform::exit_code_text(static_cast<int>(0xC000013Au)), "0xC000013A");
}

// A working folder past MAX_PATH whose short form is still too long ends the start with a
// French error that says so, not with the system's "invalid folder".
TEST(WindowsProcess, WorkingFolderTooLongIsNamed) {
    const char* echo = std::getenv("QS_ARGV_ECHO");
    ASSERT_NE(echo, nullptr);
    TempFolder dir("qs-deep-cwd");
    fs::path deep = dir.path;
    for (int i = 0; i < 40; ++i) deep /= "un-dossier-de-jeu-" + std::to_string(i);
    ASSERT_FALSE(platform::create_private_dirs(deep));
    platform::SpawnRequest req{echo, {}, deep, {}, dir.path / "o.txt"};
    auto child = platform::spawn(req);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().stage, platform::SpawnError::Stage::start);
    EXPECT_NE(child.error().text.find("dossier de travail trop long pour Windows"), std::string::npos)
        << child.error().text;
}

TEST(WindowsProcess, EnvironmentIsCleanedWithoutRegardToCase) {
    ::SetEnvironmentVariableW(L"_java_options", L"-Xmx1m");
    ::SetEnvironmentVariableW(L"QS_KEPT", L"é");
    const auto env = platform::environment_without({"_JAVA_OPTIONS"});
    bool kept = false;
    for (const auto& e : env) {
        EXPECT_FALSE(e.starts_with("_java_options=")) << e;
        kept = kept || e == "QS_KEPT=é";
    }
    EXPECT_TRUE(kept);
    ::SetEnvironmentVariableW(L"_java_options", nullptr);
    ::SetEnvironmentVariableW(L"QS_KEPT", nullptr);
}

TEST(WindowsPaths, DataFolderIsTheRoamingFolderUnlessNamed) {
    ::SetEnvironmentVariableW(L"QUILLSTONE_DATA_DIR", nullptr);
    PWSTR roaming = nullptr;
    ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)));
    const fs::path expected = fs::path(roaming) / L"brambleton-launcher";
    ::CoTaskMemFree(roaming);
    EXPECT_EQ(platform::data_dir(), expected);

    ::SetEnvironmentVariableW(L"QUILLSTONE_DATA_DIR", L"D:\\Zoé Ølstad\\x");
    EXPECT_EQ(platform::data_dir().wstring(), L"D:\\Zoé Ølstad\\x");
    EXPECT_EQ(platform::data_dir().string(), "D:\\Zoé Ølstad\\x");
    ::SetEnvironmentVariableW(L"QUILLSTONE_DATA_DIR", L"");
    EXPECT_EQ(platform::data_dir(), fs::path("."));
    ::SetEnvironmentVariableW(L"QUILLSTONE_DATA_DIR", nullptr);
    EXPECT_EQ(platform::env("QUILLSTONE_DATA_DIR"), std::nullopt);
}

TEST(WindowsSystem, NamesAndVersion) {
    EXPECT_EQ(platform::os_name(), "windows");
    EXPECT_EQ(platform::arch_name(), "x86_64");
    const auto release = platform::kernel_release();
    EXPECT_NE(release.find('.'), std::string::npos) << release;
    EXPECT_GT(platform::total_memory_bytes(), 0u);
}

// The long-path prefix switches off the system's clean-up of a path: it is made full first.
TEST(WindowsFiles, LongPathsAreNormalisedBeforeTheirPrefix) {
    const std::wstring a(120, L'a'), b(120, L'b');
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\qs\\" + a + L"\\" + b + L"\\..\\..\\fin/x.txt", L"\\\\?\\C:\\qs\\fin\\x.txt"},
        {L"C:/qs/" + a + L"/./" + b + L"/y.txt", L"\\\\?\\C:\\qs\\" + a + L"\\" + b + L"\\y.txt"},
        {L"\\\\serveur\\partage\\" + a + L"\\..\\" + b, L"\\\\?\\UNC\\serveur\\partage\\" + b},
        {L"C:\\court", L"C:\\court"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::win::long_path(in), out);
    // A file reached through such a path is the one the path names.
    TempFolder dir("qs-dots");
    fs::path deep = dir.path;
    while (deep.wstring().size() < 260) deep /= "un-dossier-assez-long";
    ASSERT_FALSE(platform::create_private_dirs(deep));
    ASSERT_TRUE(platform::replace_file(fs::path(deep.wstring() + L"\\..\\x.txt"), "x"));
    EXPECT_EQ(platform::read_regular_file(deep.parent_path() / "x.txt", 16).value_or("?"), "x");
}

// Names as NTFS compares them: case ignored through the system's table (non-ASCII letters too),
// separators in either form.
TEST(WindowsFiles, NamesAreComparedWithoutRegardToCase) {
    const std::pair<const char*, const char*> same[] = {
        {"C:/g/mods/Sodium.jar", "C:\\g\\mods\\sodium.jar"},
        {"mods/\u00c9T\u00c9.jar", "mods/\u00e9t\u00e9.jar"},
        {"MODS/A.JAR", "mods/a.jar"},
    };
    for (auto [a, b] : same) EXPECT_EQ(platform::compare_file_names(utf8_path(a), utf8_path(b)), 0) << a;
    const std::pair<const char*, const char*> ordered[] = {
        {"mods/a.jar", "mods/b.jar"}, {"mods/A.jar", "mods/b.jar"}, {"mods/a.jar", "mods/a.jar2"}};
    for (auto [a, b] : ordered) {
        EXPECT_LT(platform::compare_file_names(utf8_path(a), utf8_path(b)), 0) << a;
        EXPECT_GT(platform::compare_file_names(utf8_path(b), utf8_path(a)), 0) << a;
    }
}

// A downloaded program is held from the check of its bytes on disk to the start of its process:
// nobody can write, replace or delete it meanwhile, and its folder is new and private.
TEST(WindowsPrograms, HeldProgramCannotBeChangedBeforeItStarts) {
    const char* echo = std::getenv("QS_ARGV_ECHO");
    ASSERT_NE(echo, nullptr);
    const std::string bytes = read_all(echo);
    ASSERT_FALSE(bytes.empty());
    TempFolder dir("qs-held-program");
    const fs::path parent = dir.path / utf8_path("Zoé") / "update";

    auto held = platform::HeldProgram::write(parent, "setup.exe", bytes);
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(held->path().parent_path().parent_path(), parent);
    EXPECT_EQ(read_all(held->path()), bytes);  // readers are let in
    const std::wstring file = held->path().wstring();
    HANDLE writer = ::CreateFileW(file.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    EXPECT_FALSE(::DeleteFileW(file.c_str()));
    const fs::path other = dir.path / "other.exe";
    std::ofstream(other) << "not the verified program";
    EXPECT_FALSE(::MoveFileExW(other.wstring().c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(read_all(held->path()), bytes);

    // A second program gets a folder of its own.
    auto second = platform::HeldProgram::write(parent, "setup.exe", bytes);
    ASSERT_TRUE(second);
    EXPECT_NE(second->path(), held->path());

    ASSERT_TRUE(held->start({"--exit=0"}));
    // Once it has ended its folder goes; the one still held stays.
    const auto folder = held->path().parent_path();
    for (int i = 0; i < 600 && fs::exists(folder); ++i) {
        platform::remove_held_programs(parent);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(second->path()));

    // Where a file stands in place of the parent folder, nothing is written.
    std::ofstream(dir.path / "plain") << "x";
    EXPECT_FALSE(platform::HeldProgram::write(dir.path / "plain", "setup.exe", bytes));
}

// Folders no other account may change: inside the profile or the local application data, after
// ".." is resolved.
TEST(WindowsPaths, InsideTheUserProfile) {
    PWSTR profile = nullptr;
    ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile)));
    const fs::path home(profile);
    ::CoTaskMemFree(profile);
    const auto local = platform::local_app_data();
    ASSERT_TRUE(local);
    EXPECT_TRUE(platform::inside_user_profile(*local / "Programs" / "Quillstone Launcher"));
    EXPECT_TRUE(platform::inside_user_profile(home / "Jeux" / "Quillstone"));
    EXPECT_TRUE(platform::inside_user_profile(fs::path(home.wstring() + L"\\JEUX")));
    EXPECT_FALSE(platform::inside_user_profile(home));
    EXPECT_FALSE(platform::inside_user_profile(home / ".." / "Public" / "Quillstone"));
    EXPECT_FALSE(platform::inside_user_profile(fs::path(home.wstring() + L"-autre\\Jeux")));
    EXPECT_FALSE(platform::inside_user_profile(L"C:\\Games\\Quillstone"));
}

// Libraries named without a path come from the system folder only, not from the program's.
TEST(WindowsSystem, LibrariesAreSearchedInTheSystemFolderOnly) {
    const char* planted = QS_PLANTED_DLL;
    // The test library sits beside this program: found there by name, as any planted file would be.
    HMODULE before = ::LoadLibraryExW(L"qs_planted.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(before, nullptr);
    ::FreeLibrary(before);
    platform::restrict_library_search();
    EXPECT_EQ(::LoadLibraryW(L"qs_planted.dll"), nullptr);
    EXPECT_NE(::LoadLibraryW(L"version.dll"), nullptr);
    EXPECT_NE(::LoadLibraryW(utf8_path(planted).wstring().c_str()), nullptr);  // by full path
}

// The folder's access list: protected, and one entry, full control for the current user.
TEST(WindowsFiles, PrivateFoldersGrantTheCurrentUserAlone) {
    TempFolder dir("qs-acl");
    const fs::path inner = dir.path / utf8_path("Zoé Ølstad") / "logs";
    ASSERT_FALSE(platform::create_private_dirs(inner));
    ASSERT_TRUE(fs::is_directory(inner));
    EXPECT_TRUE(platform::make_private(dir.path));
    EXPECT_TRUE(platform::make_private(dir.path));  // already private: nothing to change
    if (under_wine()) GTEST_SKIP() << "Wine ne conserve pas les listes d'accès";
    // A list opened by someone else is put back at the next start.
    PSECURITY_DESCRIPTOR open_sd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                                       &open_sd, nullptr));
    const fs::path top = dir.path / utf8_path("Zoé Ølstad");
    ASSERT_TRUE(::SetFileSecurityW(top.wstring().c_str(), DACL_SECURITY_INFORMATION, open_sd));
    ::LocalFree(open_sd);
    EXPECT_TRUE(platform::make_private(top));
    for (const auto& folder : {top, inner}) {
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(::GetNamedSecurityInfoW(folder.wstring().c_str(), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                          nullptr, &sd),
                  ERROR_SUCCESS);
        ASSERT_NE(dacl, nullptr);
        EXPECT_EQ(dacl->AceCount, 1) << folder.string();
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ::GetSecurityDescriptorControl(sd, &control, &revision);
        if (folder != inner) {
            EXPECT_TRUE(control & SE_DACL_PROTECTED);
        }
        ::LocalFree(sd);
    }
}

TEST(WindowsFiles, ReplaceIsWholeUnderLongAndNonAsciiPaths) {
    TempFolder dir("qs-long");
    fs::path deep = dir.path / utf8_path("Zoé Ølstad");
    while (deep.wstring().size() < 300) deep /= "un-dossier-de-jeu-assez-long";
    ASSERT_FALSE(platform::create_private_dirs(deep));
    const fs::path file = deep / ".launcher-state.json";
    ASSERT_TRUE(platform::replace_file(file, "premier"));
    ASSERT_TRUE(platform::replace_file(file, "second, plus long"));
    EXPECT_EQ(platform::read_regular_file(file, 1024).value_or("?"), "second, plus long");
    EXPECT_EQ(platform::read_regular_file(file, 4).error(), platform::ReadFailure::too_large);
    const auto info = platform::file_info(file);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->regular);
    EXPECT_EQ(info->size, 17u);
    EXPECT_GT(info->mtime_ms, 1.6e12);
    EXPECT_FALSE(platform::file_info(fs::path(file.wstring() + L".quillstone-tmp")));
}

// A file open in another program (a virus scanner, the search indexer, a reader through the C
// runtime) cannot be replaced while it is open, whatever it shares: the replacement waits for
// it to be closed, and fails with the old content in place and nothing left beside it when it
// never is.
TEST(WindowsFiles, ReplaceWaitsForAReaderThatHoldsTheFile) {
    TempFolder dir("qs-held");
    const fs::path file = dir.path / "options.txt";
    ASSERT_TRUE(platform::replace_file(file, "v1"));

    auto reader = std::make_unique<std::ifstream>(file, std::ios::binary);
    ASSERT_TRUE(reader->is_open());
    std::thread closer([&] {
        std::this_thread::sleep_for(300ms);
        reader.reset();
    });
    const auto waited = platform::replace_file(file, "v2");
    closer.join();
    EXPECT_TRUE(waited) << (waited ? "" : waited.error());
    EXPECT_EQ(read_all(file), "v2");

    std::ifstream never(file, std::ios::binary);
    const auto refused = platform::replace_file(file, "v3");
    never.close();
    EXPECT_FALSE(refused);
    EXPECT_EQ(read_all(file), "v2");
    EXPECT_FALSE(fs::exists(fs::path(file.wstring() + L".quillstone-tmp")));
}

TEST(WindowsFiles, PipesAndFoldersAreNotReadAsFiles) {
    const std::wstring name = L"\\\\.\\pipe\\qs-state-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 4096,
                                       4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::read_regular_file(fs::path(name), 1 << 20).error(),
              platform::ReadFailure::unreadable);
    ::CloseHandle(server);
    TempFolder dir("qs-notfile");
    EXPECT_EQ(platform::read_regular_file(dir.path, 1 << 20).error(),
              platform::ReadFailure::unreadable);
    EXPECT_EQ(platform::read_regular_file(dir.path / "absent", 1 << 20).error(),
              platform::ReadFailure::unreadable);
}

TEST(WindowsFiles, SecondLockWaitsForTheFirst) {
    TempFolder dir("qs-lock");
    auto first = platform::FileLock::acquire(dir.path / "instance.lock", {});
    ASSERT_TRUE(first);
    std::atomic<bool> waited{false}, got{false};
    std::thread other([&] {
        auto second = platform::FileLock::acquire(dir.path / "instance.lock", [&] { waited = true; });
        got = second.has_value();
    });
    for (int i = 0; i < 500 && !waited; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(waited);
    EXPECT_FALSE(got);
    first->release();
    other.join();
    EXPECT_TRUE(got);
}

TEST(WindowsFiles, AppendedLinesFollowEachOther) {
    TempFolder dir("qs-append");
    const auto path = dir.path / "launcher.log";
    {
        auto a = platform::AppendFile::open(path);
        auto b = platform::AppendFile::open(path);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(a->write("un\n"));
        EXPECT_TRUE(b->write("deux\n"));
        EXPECT_TRUE(a->write("trois\n"));
    }
    EXPECT_EQ(read_all(path), "un\ndeux\ntrois\n");
}

// A Discord-like pipe server of the current user: frames go both ways; a silent one costs the
// time limit and no more.
TEST(WindowsLocalStream, TalksOverANamedPipeWithTimeLimits) {
    const std::wstring name = L"\\\\?\\pipe\\qs-ipc-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096,
                                       4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::thread peer([&] {
        ::ConnectNamedPipe(server, nullptr);
        char buf[5];
        DWORD n = 0;
        if (::ReadFile(server, buf, 5, &n, nullptr) && n == 5) {
            ::WriteFile(server, "pong!", 5, &n, nullptr);
        }
        std::this_thread::sleep_for(1500ms);  // then silent
    });
    auto stream = platform::LocalStream::connect(fs::path(name));
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->write_all("ping!", 20s));
    char out[5];
    ASSERT_TRUE(stream->read_exact(out, 5, 20s));
    EXPECT_EQ(std::string(out, 5), "pong!");
    EXPECT_FALSE(stream->read_exact(out, 1, 200ms));
    peer.join();
    ::CloseHandle(server);
    EXPECT_EQ(platform::LocalStream::connect(fs::path(name)), nullptr);

    const auto endpoints = platform::discord_ipc_endpoints();
    ASSERT_EQ(endpoints.size(), 10u);
    EXPECT_EQ(endpoints.front().wstring(), L"\\\\?\\pipe\\discord-ipc-0");
    EXPECT_EQ(endpoints.back().wstring(), L"\\\\?\\pipe\\discord-ipc-9");
}

// Discord quitting: writing to and reading from a pipe whose server has gone fail at once. The
// transfers run on a thread of their own so that one that never ends fails the test instead of
// holding the whole run.
TEST(WindowsLocalStream, ServerGoneEndsEveryTransfer) {
    const std::wstring name =
        L"\\\\?\\pipe\\qs-gone-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096,
                                       4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::shared_ptr<platform::LocalStream> stream = platform::LocalStream::connect(fs::path(name));
    ASSERT_NE(stream, nullptr);
    ::CloseHandle(server);
    auto done = std::make_shared<std::promise<std::pair<bool, bool>>>();
    auto result = done->get_future();
    std::thread([stream, done] {
        char c;
        const bool wrote = stream->write_all("x", 2s);
        const bool read = stream->read_exact(&c, 1, 2s);
        done->set_value({wrote, read});
    }).detach();
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready) << "a transfer never ended";
    EXPECT_EQ(result.get(), std::make_pair(false, false));
}

// The program serving a Discord pipe may identify the launcher's user, never act as it.
TEST(WindowsLocalStream, ServerMayOnlyIdentifyTheClient) {
    if (under_wine()) GTEST_SKIP() << "Wine ignores the impersonation level a pipe client asks for";
    const std::wstring name =
        L"\\\\?\\pipe\\qs-level-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096,
                                       4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    auto stream = platform::LocalStream::connect(fs::path(name));
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->write_all("x", 2s));
    char c;
    DWORD n = 0;
    ASSERT_TRUE(::ReadFile(server, &c, 1, &n, nullptr));  // impersonation needs data read first
    SECURITY_IMPERSONATION_LEVEL level = SecurityDelegation;
    if (::ImpersonateNamedPipeClient(server)) {
        HANDLE token = nullptr;
        DWORD size = 0;
        if (::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
            ::GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof level, &size);
            ::CloseHandle(token);
        }
        ::RevertToSelf();
    }
    ::CloseHandle(server);
    EXPECT_EQ(level, SecurityIdentification);
}

TEST(WindowsUuid, NameBasedMatchesTheStandardAndRandomIsVersion4) {
    EXPECT_EQ(platform::dns_name_uuid("Alex"), "35cf672a-8c37-3810-bf00-a83cf1fea00c");
    EXPECT_EQ(platform::dns_name_uuid("Zoé"), "0d8bcfeb-ba46-3579-a87a-2c34088eebb3");
    const auto a = platform::random_uuid(), b = platform::random_uuid();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
}

TEST(WindowsCharset, CodePagesDecodeToUtf8) {
    struct Case {
        std::string name, in, out;
    } cases[] = {
        {"iso-8859-2", "\xb3\xf3\xbf", "łóż"},
        {"windows-1251", "\xcf\xf0\xe8\xe2\xe5\xf2", "Привет"},
        {"shift_jis", "\x93\xfa\x96\x7b", "日本"},
        {"koi8-r", "\xf0\xd2\xc9", "При"},
    };
    for (const auto& c : cases) {
        std::string out;
        const auto r = platform::decode_charset(c.in, c.name, out, 1000, "\xEF\xBF\xBD");
        ASSERT_TRUE(r) << c.name;
        EXPECT_TRUE(*r);
        EXPECT_EQ(out, c.out) << c.name;
    }
    std::string out;
    EXPECT_FALSE(platform::decode_charset("x", "x-klingon", out, 10, "?"));
    // The limit stops a large body early.
    std::string big(100000, '\xe9');
    EXPECT_EQ(platform::decode_charset(big, "iso-8859-2", out, 100, "?"), false);
}

}  // namespace
