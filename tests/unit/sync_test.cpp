#include <gtest/gtest.h>

#include <openssl/sha.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "dev/dev.hpp"
#include "manifest/state.hpp"
#include "support/files.hpp"
#include "support/journal_capture.hpp"
#include "support/recording_host.hpp"
#include "support/timing.hpp"
#include "sync/player_defaults.hpp"
#include "sync/sync.hpp"

namespace {

namespace fs = std::filesystem;
using qs::manifest::Manifest;




TEST(LocalPath, Mapping) {
    const std::pair<const char*, const char*> cases[] = {
        {"ULTRA/mods_optional_on/extra.jar", "mods/extra.jar"},
        {"mods_optional_off/sub\\shader.jar", "mods/shader.jar"},
        {"mods_optional_off\\shader.jar", "mods_optional_off/shader.jar"},
        {"config\\a\\b.json", "config/a/b.json"},
        {"config/emotes/wave.json", "emotes/wave.json"},
        {"defaultconfigs/emotes/a/b.json", "emotes/a/b.json"},
        {"ULTRA/config/ULTRA/x.txt", "config/x.txt"},
        {"mods/a.jar", "mods/a.jar"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(qs::sync::local_path(in), out) << in;
}

TEST(SafeDestination, OnlyInsideTheGameFolder) {
    const fs::path g = "/g";
    EXPECT_EQ(qs::sync::safe_destination(g, "./mods/a.jar"), fs::path("/g/mods/a.jar"));
    EXPECT_EQ(qs::sync::safe_destination(g, "config\\x.json"), fs::path("/g/config/x.json"));
    for (const char* bad : {"../options.txt", "mods/../../x", "/etc/passwd", "", ".", "./", "a/..\\..\\b"}) {
        EXPECT_FALSE(qs::sync::safe_destination(g, bad)) << bad;
    }
    // Pieces Windows reads as a drive, a stream or a device, or whose trailing dot or space it
    // drops, are refused on every system: a pack must be valid everywhere.
    for (const char* bad : {"D:x", "mods/C:a.jar", "mods/a.jar:s", "mods/a.jar::$DATA", "con", "mods/CON.txt",
                            "aux.tar.gz", "config/nul", "mods/prn.jar", "mods/com1", "mods/LPT9.jar", "mods/com0",
                            "mods/com\u00b9.jar", "mods/con .jar", "conin$", "mods/a.jar.", "mods/a.jar ",
                            "config./x.json", "mods/a<b", "mods/a|b.jar", "mods/a?.jar", "mods/*.jar",
                            "mods/a\"b", "mods/tab\tname.jar"}) {
        EXPECT_FALSE(qs::sync::safe_destination(g, bad)) << bad;
    }
    EXPECT_FALSE(qs::sync::safe_destination(g, std::string("mods/a\0b.jar", 13)));
    for (const char* good : {"mods/console.jar", "mods/com10.jar", "mods/lpt.jar", "mods/nul-patch.jar",
                             "config/a.b.c", "mods/.hidden", "mods/caf\u00e9.jar", "mods/auxiliary/x.jar"}) {
        EXPECT_TRUE(qs::sync::safe_destination(g, good)) << good;
    }
    EXPECT_TRUE(qs::sync::is_player_setting("config/jade/plugins.json"));
    EXPECT_TRUE(qs::sync::is_player_setting("options.txt"));
    EXPECT_FALSE(qs::sync::is_player_setting("options.txt.bak"));
    EXPECT_FALSE(qs::sync::is_player_setting("config/jade"));
}

// A files server in memory: manifests and file contents by address.
struct Pack {
    std::map<std::string, std::string> content;  // url -> bytes
    std::set<std::string> failing;
    std::vector<std::string> fetched;            // urls of the last batch
    std::optional<std::string> manifest_error;
    Manifest manifest = Manifest::object();

    void add(const std::string& path, const std::string& bytes, Manifest extra = Manifest::object()) {
        const std::string url = "https://files.brambleton.example/pack/" + std::to_string(content.size());
        content[url] = bytes;
        Manifest e = {{"path", path}, {"url", url}, {"hash", qs::test::sha1_hex(bytes)}, {"size", bytes.size()}};
        for (auto& [k, v] : extra.items()) e[k] = v;
        manifest["files"].push_back(e);
    }

    qs::sync::Services services() {
        return {[this](const std::string&) -> std::expected<Manifest, std::string> {
                    if (manifest_error) return std::unexpected(*manifest_error);
                    return manifest;
                },
                [](const std::string&, const std::string&)
                    -> std::expected<Manifest, qs::manifest::TeamFetchError> {
                    return std::unexpected(qs::manifest::TeamFetchError{
                        qs::manifest::TeamFetchError::Kind::NonPublie, ""});
                },
                [this](std::vector<qs::download::Item> items, const qs::download::Progress&) {
                    fetched.clear();
                    qs::download::BatchResult r;
                    for (auto& it : items) {
                        fetched.push_back(it.key);
                        if (failing.count(it.key)) {
                            r.failed.emplace_back(it.key, "HTTP 500");
                            continue;
                        }
                        // As the real downloader: a partial file renamed over the destination.
                        const fs::path part = it.job.dest.string() + ".part";
                        qs::test::write_file(part, content.at(it.job.url));
                        fs::rename(part, it.job.dest);
                        r.done.push_back(it.job.dest);
                    }
                    return r;
                }};
    }
};

// Writes new bytes into a file and gives it back its modification time, to the system's full
// precision (std::filesystem on MinGW keeps whole seconds only).
void rewrite_keeping_time(const fs::path& p, const std::string& bytes) {
#ifdef _WIN32
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    FILETIME written{};
    HANDLE h = ::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::GetFileTime(h, nullptr, nullptr, &written);
    ::CloseHandle(h);
    qs::test::write_file(p, bytes);
    h = ::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::SetFileTime(h, nullptr, nullptr, &written);
    ::CloseHandle(h);
#else
    const auto t = fs::last_write_time(p);
    qs::test::write_file(p, bytes);
    fs::last_write_time(p, t);
#endif
}

struct SyncTest : ::testing::Test {
    fs::path dir = qs::test::temp_dir("sync");
    Pack pack;
    std::vector<std::pair<std::string, double>> progress;

    std::expected<qs::sync::Result, std::string> run(std::map<std::string, bool> mods = {},
                                                     const char* id = "summit",
                                                     std::optional<std::string> token = {}) {
        qs::sync::Request req{qs::manifest::find_instance(id), dir, false, std::move(mods), std::move(token)};
        return qs::sync::synchronise(
            req, [&](std::string_view t, double p) { progress.emplace_back(std::string(t), p); },
            pack.services());
    }
};

TEST_F(SyncTest, InstallsCleansAndThenSkipsUnchangedFiles) {
    pack.add("mods/a.jar", "A");
    pack.add("ULTRA/mods_optional_on/extra.jar", "EXTRA", {{"type", "OPTIONAL_ON"}, {"name", "Extra"}});
    pack.add("mods_optional_off/shader.jar", "SHADER", {{"type", "OPTIONAL_OFF"}, {"name", "Shaders"}});
    pack.add("resourcepacks/pack.zip", "RP");
    pack.add("mods/a.jar", "DUPLICATE");
    pack.add("../options.txt", "X");
    pack.manifest["files"].push_back({{"path", "config/plain.txt"}, {"url", "http://files.brambleton.example/p"}});
    pack.manifest["files"].push_back({{"path", 7}, {"url", "https://x.example/"}});
    pack.content["HTTPS://FILES.BRAMBLETON.EXAMPLE/caps"] = "caps";
    pack.manifest["files"].push_back(
        {{"path", "config/caps.txt"}, {"url", "HTTPS://FILES.BRAMBLETON.EXAMPLE/caps"}, {"hash", qs::test::sha1_hex("caps")}});
    pack.manifest["fabricVersion"] = "fabric-loader-0.19.2-1.21.1";

    qs::test::write_file(dir / "mods/player.jar", "mine");
    qs::test::write_file(dir / "mods/shader.jar", "SHADER");
    qs::test::write_file(dir / "mods/sub/deep.jar", "deep");
    qs::test::write_file(dir / "resourcepacks/mine.zip", "player's");
    qs::test::write_file(dir / "resourcepacks/old.zip", "old");
    qs::manifest::InstanceState old;
    old.managed = {"resourcepacks/old.zip", "resourcepacks/mine-not.zip"};
    ASSERT_TRUE(qs::manifest::write_state(dir, old));

    auto r = run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->loader_profile, "fabric-loader-0.19.2-1.21.1");
    EXPECT_TRUE(r->failed_keys.empty());
    EXPECT_EQ(std::set<std::string>(pack.fetched.begin(), pack.fetched.end()),
              (std::set<std::string>{"mods/a.jar", "mods/extra.jar", "resourcepacks/pack.zip", "config/caps.txt"}));
    EXPECT_EQ(qs::test::read_file(dir / "mods/a.jar"), "A");
    EXPECT_FALSE(fs::exists(dir / "mods/player.jar"));
    EXPECT_FALSE(fs::exists(dir / "mods/shader.jar"));
    EXPECT_FALSE(fs::exists(dir / "mods/sub/deep.jar"));
    EXPECT_TRUE(fs::exists(dir / "resourcepacks/mine.zip"));
    EXPECT_FALSE(fs::exists(dir / "resourcepacks/old.zip"));
    EXPECT_FALSE(fs::exists(dir.parent_path() / "options.txt") && qs::test::read_file(dir.parent_path() / "options.txt") == "X");
    EXPECT_EQ(progress.front(), (std::pair<std::string, double>{"Vérification des fichiers...", 0}));
    EXPECT_EQ(progress.back(), (std::pair<std::string, double>{"Prêt à jouer", 100}));

    const auto state = qs::manifest::read_state(dir);
    EXPECT_EQ(state.hashes.at("mods/a.jar").hash, qs::test::sha1_hex("A"));
    EXPECT_EQ(state.managed.size(), 4u);

    // Nothing changed: nothing fetched. Ticking the optional-off mod and unticking the other
    // installs one and removes the other.
    pack.fetched = {"sentinel"};
    ASSERT_TRUE(run());
    EXPECT_EQ(pack.fetched, std::vector<std::string>{"sentinel"});
    ASSERT_TRUE(run({{"Shaders", true}, {"Extra", false}}));
    EXPECT_EQ(pack.fetched, std::vector<std::string>{"mods/shader.jar"});
    EXPECT_FALSE(fs::exists(dir / "mods/extra.jar"));
}

TEST_F(SyncTest, NamesAreComparedAsTheFileSystemDoes) {
    // The pack renamed these files by their case only. Where the file system ignores case (NTFS,
    // and Wine) the file on disk is the pack's and stays; where it does not, it is a stranger.
    pack.add("mods/sodium.jar", "S");
    pack.add("resourcepacks/pack.zip", "RP");
    qs::test::write_file(dir / "mods/Sodium.jar", "S");
    qs::test::write_file(dir / "resourcepacks/Pack.zip", "RP");
    qs::manifest::InstanceState old;
    old.managed = {"resourcepacks/Pack.zip"};
    ASSERT_TRUE(qs::manifest::write_state(dir, old));

    pack.fetched = {"sentinel"};
    ASSERT_TRUE(run());
    EXPECT_EQ(qs::test::read_file(dir / "mods/sodium.jar"), "S");
    EXPECT_EQ(qs::test::read_file(dir / "resourcepacks/pack.zip"), "RP");
#ifdef _WIN32
    EXPECT_EQ(pack.fetched, std::vector<std::string>{"sentinel"});
#else
    EXPECT_FALSE(fs::exists(dir / "mods/Sodium.jar"));
    EXPECT_FALSE(fs::exists(dir / "resourcepacks/Pack.zip"));
#endif
    EXPECT_EQ(qs::manifest::read_state(dir).managed,
              (std::vector<std::string>{"mods/sodium.jar", "resourcepacks/pack.zip"}));
}

TEST_F(SyncTest, PathsWindowsReadsOtherwiseAreSkippedAndJournaled) {
    pack.add("mods/aux.jar", "device");
    pack.add("mods/a.jar:stream", "stream");
    pack.add("mods/ok.jar", "OK");
    const auto& journal = qs::test::JournalCapture::instance();
    ASSERT_TRUE(run());
    EXPECT_EQ(pack.fetched, std::vector<std::string>{"mods/ok.jar"});
    EXPECT_FALSE(journal.matching("Entrée du manifeste ignorée (chemin ou URL invalide) : mods/aux.jar").empty());
    EXPECT_FALSE(journal.matching("Entrée du manifeste ignorée (chemin ou URL invalide) : mods/a.jar:stream").empty());
}

TEST_F(SyncTest, PlayerSettingsAndTheRecordShortcut) {
    pack.add("options.txt", "pack v1");
    pack.add("config/x.json", "xxxx");
    ASSERT_TRUE(run());
    // The pack publishes a new options.txt: the player's untouched copy follows it.
    pack.manifest["files"][0]["hash"] = qs::test::sha1_hex("pack v2");
    pack.content[pack.manifest["files"][0]["url"]] = "pack v2";
    ASSERT_TRUE(run());
    EXPECT_EQ(qs::test::read_file(dir / "options.txt"), "pack v2");
    // The player edits it: kept.
    qs::test::write_file(dir / "options.txt", "player's own");
    pack.manifest["files"][0]["hash"] = qs::test::sha1_hex("pack v3");
    pack.content[pack.manifest["files"][0]["url"]] = "pack v3";
    pack.fetched.clear();
    ASSERT_TRUE(run());
    EXPECT_EQ(qs::test::read_file(dir / "options.txt"), "player's own");
    // Same size, same time, other bytes: the record is trusted and the file is not read.
    rewrite_keeping_time(dir / "config/x.json", "yyyy");
    pack.fetched = {"sentinel"};
    ASSERT_TRUE(run());
    EXPECT_EQ(qs::test::read_file(dir / "config/x.json"), "yyyy");
    // Deleted: downloaded again.
    fs::remove(dir / "config/x.json");
    ASSERT_TRUE(run());
    EXPECT_EQ(qs::test::read_file(dir / "config/x.json"), "xxxx");
}

// What the check of an installed pack takes for a changed file, one way of changing the game
// folder per case: each case installs the pack, changes one thing and names what the next run
// asks for again. The sizes and times come from folder listings, and must say what each file
// says of itself.
TEST_F(SyncTest, EveryKindOfChangeIsFetchedAgain) {
    const auto later = [](const fs::path& p) {
        fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(10));
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::set<std::string> fetched;
    };
    const Case cases[] = {
        {"rien", [](const fs::path&) {}, {}},
        {"taille (sans taille au manifeste)",
         [](const fs::path& d) { rewrite_keeping_time(d / "config/deep/b.json", "bbbbbbbb"); },
         {"config/deep/b.json"}},
        {"date, même taille",
         [&](const fs::path& d) {
             qs::test::write_file(d / "mods/a.jar", "X");
             later(d / "mods/a.jar");
         },
         {"mods/a.jar"}},
        {"fichier absent", [](const fs::path& d) { fs::remove(d / "mods/a.jar"); }, {"mods/a.jar"}},
        {"dossier à la place du fichier",
         [](const fs::path& d) {
             fs::remove(d / "mods/a.jar");
             fs::create_directories(d / "mods/a.jar/x");
         },
         {"mods/a.jar"}},
        {"fichier à la place de son dossier",
         [](const fs::path& d) {
             fs::remove_all(d / "config/deep");
             qs::test::write_file(d / "config/deep", "bbbb");
         },
         {"config/deep/b.json"}},
        {"dossier absent", [](const fs::path& d) { fs::remove_all(d / "config"); }, {"config/deep/b.json"}},
        // NTFS (and Wine) finds the file under its other case: the same file, still right.
#ifdef _WIN32
        {"casse seule", [](const fs::path& d) { fs::rename(d / "mods/a.jar", d / "mods/A.jar"); }, {}},
#else
        {"casse seule", [](const fs::path& d) { fs::rename(d / "mods/a.jar", d / "mods/A.jar"); }, {"mods/a.jar"}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir = qs::test::temp_dir("sync-change");
        pack = Pack{};
        pack.add("mods/a.jar", "A");
        pack.add("mods/c.jar", "C");
        pack.add("config/deep/b.json", "bbbb");
        pack.manifest["files"].back().erase("size");
        ASSERT_TRUE(run());
        ASSERT_EQ(pack.fetched.size(), 3u);
        c.change(dir);
        // Nothing is written this time, so a folder in the way stays for the check of the case.
        pack.failing = {"mods/a.jar", "mods/c.jar", "config/deep/b.json"};
        pack.fetched.clear();
        ASSERT_TRUE(run());
        EXPECT_EQ(std::set<std::string>(pack.fetched.begin(), pack.fetched.end()), c.fetched);
        fs::remove_all(dir);
    }
}

TEST_F(SyncTest, FailedKeysAndManifestFallbacks) {
    pack.add("config/c.json", "C");
    pack.add("mods/m.jar", "M");
    pack.failing = {"config/c.json", "mods/m.jar"};
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_EQ(std::set<std::string>(r->failed_keys.begin(), r->failed_keys.end()),
              (std::set<std::string>{"config/c.json", "mods/m.jar"}));

    pack.manifest_error = "Manifest indisponible (HTTP 503)";
    r = run({}, "cadence");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->loader_profile, "fabric-loader-0.18.4-1.21.1");
    r = run({}, "skyreach");
    EXPECT_EQ(r->loader_profile, std::nullopt);

    EXPECT_EQ(run({}, "dev-summit").error(), "Accès équipe requis pour cette instance dev : connecte-toi.");
    EXPECT_EQ(run({}, "dev-summit", "").error(), "Accès équipe requis pour cette instance dev : connecte-toi.");
    EXPECT_EQ(run({}, "dev-summit", "jeton").error(),
              "Pack non publié pour cette instance dev : demande à l'équipe de l'envoyer sur le serveur de fichiers.");
    r = run({}, "dev-skyreach", "jeton");  // not pack-required: goes on with local files
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->failed_keys.empty());
}

}  // namespace

namespace {

#ifndef _WIN32
// A chain of folders whose full path is longer than the system accepts (PATH_MAX): opening its
// deepest folder by path fails with ENAMETOOLONG for any user, root included.
void make_unlistable_folder(const fs::path& parent) {
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string name(200, 'n');
    for (int i = 0; i < 24 && fd >= 0; ++i) {
        ::mkdirat(fd, name.c_str(), 0755);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    if (fd >= 0) ::close(fd);
}

TEST_F(SyncTest, CleaningSkipsWhatCannotBeListedAndGoesOn) {
    pack.add("mods/new.jar", "NEW");
    // Stale files before and after the unlistable folder in any listing order.
    for (int i = 0; i < 10; ++i)
        qs::test::write_file(dir / "mods" / ("old-" + std::to_string(i) + ".jar"), "old");
    qs::test::write_file(dir / "mods/sub/old.jar", "old");
    make_unlistable_folder(dir / "mods");
    qs::test::write_file(dir / "cobblemon/stale.json", "old");

    auto& journal = qs::test::JournalCapture::instance();
    auto r = run();
    ASSERT_TRUE(r) << r.error();
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(fs::exists(dir / "mods" / ("old-" + std::to_string(i) + ".jar"))) << i;
    EXPECT_FALSE(fs::exists(dir / "mods/sub/old.jar"));
    EXPECT_FALSE(fs::exists(dir / "cobblemon/stale.json"));
    EXPECT_EQ(qs::test::read_file(dir / "mods/new.jar"), "NEW");
    const auto lines =
        journal.matching("[Sync] Nettoyage de mods : 1 élément(s) illisible(s) ignoré(s), dont ");
    EXPECT_EQ(lines.size(), 1u);
    std::system(("rm -rf '" + dir.string() + "'").c_str());  // deeper than remove_all can reach
}
#endif

#ifndef _WIN32
// Windows replaces no file that is open: WindowsFiles.ReplaceWaitsForAReaderThatHoldsTheFile.
TEST_F(SyncTest, StateIsReplacedWholeAfterTheFilesItRecords) {
    pack.add("mods/a.jar", "A");
    qs::manifest::InstanceState old;
    old.managed = {"mods/a.jar"};
    ASSERT_TRUE(qs::manifest::write_state(dir, old));
    // A reader holding the old state file sees it whole while the new one takes its place.
    std::ifstream reader(dir / ".launcher-state.json", std::ios::binary);
    ASSERT_TRUE(run());
    const std::string seen((std::istreambuf_iterator<char>(reader)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, qs::manifest::serialize_state(old));
    EXPECT_EQ(qs::manifest::read_state(dir).hashes.at("mods/a.jar").hash, qs::test::sha1_hex("A"));
    EXPECT_FALSE(fs::exists(dir / ".launcher-state.json.quillstone-tmp"));
}
#endif

#ifndef _WIN32
// Runs `read` on a thread of its own within a generous bound. A reader stuck opening the pipe
// is released by opening the pipe's writing end, so a fault fails its case instead of hanging
// the whole run.
std::optional<std::string> bounded(std::function<std::string()> read, const fs::path& state) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    std::thread([read = std::move(read), done] { done->set_value(read()); }).detach();
    if (result.wait_for(qs::test::slowed(std::chrono::seconds(30))) == std::future_status::ready) {
        return result.get();
    }
    const int fd = ::open(state.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    if (result.wait_for(std::chrono::seconds(5)) == std::future_status::ready) result.get();
    return std::nullopt;
}

// A state file that is a pipe or a device neither holds up nor swamps any of its readers: the
// install check, the team's pack status and the play pipeline's synchronisation all treat it as
// no state, and the synchronisation then puts a real state file in its place.
TEST_F(SyncTest, StateFileThatIsNotARegularFileIsNoState) {
    const auto state = dir / qs::manifest::kStateFileName;
    const std::pair<const char*, std::function<void()>> kinds[] = {
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0); }},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", state); }},
    };
    const std::tuple<const char*, std::function<std::string()>, std::string> readers[] = {
        {"manifest::is_installed",
         [&] { return qs::manifest::is_installed(dir) ? "installed" : "not installed"; },
         "not installed"},
        {"manifest::read_state",
         [&] { return std::to_string(qs::manifest::read_state(dir).managed.size()); }, "0"},
        {"dev::is_installed",
         [&] { return qs::dev::is_installed(dir) ? "installed" : "not installed"; },
         "not installed"},
        {"dev::last_sync_ms",
         [&] { return qs::dev::last_sync_ms(dir) ? "synchronised" : "never"; }, "never"},
        {"sync::synchronise",
         [&] {
             const auto r = run();
             if (!r) return r.error();
             std::error_code ec;
             const bool regular = fs::is_regular_file(fs::symlink_status(state, ec));
             return std::string(regular ? "regular state, " : "no regular state, ") +
                    std::to_string(qs::manifest::read_state(dir).hashes.size()) + " record(s)";
         },
         "regular state, 1 record(s)"},
    };
    pack.add("mods/a.jar", "A");
    for (const auto& [kind, make] : kinds) {
        for (const auto& [reader, read, want] : readers) {
            std::error_code ec;
            fs::remove_all(dir, ec);
            fs::create_directories(dir);
            make();
            EXPECT_EQ(bounded(read, state), want) << reader << " on a " << kind;
        }
    }
}

// The same for the other files of the game folder that a launch reads: a pack file whose size
// the manifest does not give (its digest is computed), the player's options.txt (a setting the
// player may have changed, always digested) and the files the key bindings are merged from. The
// launch goes on and the pack's own file takes the place of a pipe or a device.
TEST_F(SyncTest, GameFolderFilesThatAreNotRegularNeverHoldTheLaunch) {
    pack.add("mods/a.jar", "A");
    pack.manifest["files"][0].erase("size");
    pack.add("options.txt", "key_key.jump:key.keyboard.space\n");
    pack.add("config/defaultoptions/keybindings.txt", "key_key.jump:key.keyboard.j\n");
    const std::pair<const char*, std::function<void(const fs::path&)>> kinds[] = {
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const char* key : {"mods/a.jar", "options.txt", "config/defaultoptions/keybindings.txt",
                            ".quillstone-touches-par-defaut.txt"}) {
        for (const auto& [kind, make] : kinds) {
            std::error_code ec;
            fs::remove_all(dir, ec);
            fs::create_directories((dir / key).parent_path());
            make(dir / key);
            const auto outcome = bounded(
                [&] {
                    const auto r = run();
                    if (!r) return r.error();
                    qs::sync::adjust_player_defaults(dir);
                    return qs::test::read_file(dir / "mods/a.jar");
                },
                dir / key);
            EXPECT_EQ(outcome, "A") << key << " as a " << kind;
        }
    }
}
#endif

}  // namespace
