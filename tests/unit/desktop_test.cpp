/*
 * Linux desktop-integration tests. launched_as builds a throwaway desktop entry around the Exec
 * value under test and launches it through GLib. It then reads back the $0 that a shell script
 * recorded, so desktop_exec_argument is judged by GLib's own Exec parsing. Tree lays out a fake
 * unpacked install (an entry, two icons named after kId and one foreign icon) under a temp folder
 * unique to each process and each instance, and deletes it when destroyed. The install and
 * uninstall tests write into a separate share folder that stands in for the user's data folder.
 */
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/desktop.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using qs::platform::desktop_exec_argument;
using qs::platform::install_desktop_entry;
using qs::platform::uninstall_desktop_entry;

constexpr const char* kId = "example.quillstone.launcher";

// Launches a desktop entry through GLib, as the desktop's menu does, and returns the program path
// the launched process saw as its own name.
std::string launched_as(const std::string& exec_value, const fs::path& seen_file) {
    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=t\nExec=" + exec_value + "\n";
    GKeyFile* key_file = g_key_file_new();
    // A parse failure is only recorded here; the function goes on and returns a marked string, so
    // the caller's comparison reports the outcome.
    EXPECT_TRUE(
        g_key_file_load_from_data(key_file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
    GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(key_file);
    g_key_file_unref(key_file);
    // Failures come back as marked strings rather than asserting here, so the caller's EXPECT_EQ
    // shows them next to the expected path.
    if (info == nullptr) return "<entrée refusée>";
    GError* error = nullptr;
    const bool ok = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    if (!ok) {
        std::string message = error != nullptr ? error->message : "?";
        if (error != nullptr) g_error_free(error);
        return "<lancement impossible : " + message + ">";
    }
    // The launched process runs on its own. The loop waits up to 200 × 10 ms = 2 s for the
    // script's output file, then 20 ms more so that its write finishes before the read.
    for (int i = 0; i < 200 && !fs::exists(seen_file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return qs::test::read_file(seen_file);
}

// A program path with any character a folder may hold reaches the desktop's launcher unchanged.
TEST(DesktopEntry, ExecArgumentSurvivesTheDesktopsOwnParser) {
    const auto root = fs::temp_directory_path() / ("qs-desktop-exec-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // The names hold spaces, quotes, backslashes, $ and backtick expansions and shell operators,
    // each of which an Exec parser or a shell could reinterpret.
    const std::string folders[] = {
        "plain",           "Mes Jeux", "l'été",      "say \"hi\"",
        "$HOME et ${X}",   "back\\slash \\n", "a;b&c|d", "`id` $(id)",
        "~tilde #hash (1)",
    };
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        const fs::path program = root / folder / "bin" / "quillstone-launcher";
        const fs::path seen = root / (folder + ".seen");
        // The script writes $0 with no newline, so the file holds exactly the path the process was
        // started as; QS_SEEN, set in this process before each launch, tells it where to write.
        qs::test::write_file(program, "#!/bin/sh\nprintf '%s' \"$0\" > \"$QS_SEEN\"\n");
        ::chmod(program.c_str(), 0755);
        g_setenv("QS_SEEN", seen.c_str(), TRUE);
        const auto exec = desktop_exec_argument(program.string());
        ASSERT_TRUE(exec);
        EXPECT_EQ(launched_as(*exec, seen), program.string());
    }
    g_unsetenv("QS_SEEN");
    fs::remove_all(root);
    // A percent sign is doubled so that it does not start a field code. (GLib checks that the
    // program exists before expanding them, so it cannot start such a path at all.)
    EXPECT_EQ(desktop_exec_argument("/j/100%u/x"), "/j/100%%u/x");
    // A percent sign followed by a space is still doubled, and the space makes the whole argument
    // quoted.
    EXPECT_EQ(desktop_exec_argument("/j/100% u/x"), "\"/j/100%% u/x\"");
    // A line break cannot be carried by the key at all.
    EXPECT_FALSE(desktop_exec_argument("/home/a\nb/bin/quillstone-launcher"));
}

struct Tree {
    // Counts instances, so two Trees in one test get distinct roots, as in the refusal test.
    static inline int made = 0;
    fs::path root = fs::temp_directory_path() / ("qs-desktop-tree-" + std::to_string(::getpid()) +
                                                 "-" + std::to_string(++made));
    fs::path tree = root / "Mes Jeux" / "quillstone-launcher-3.0.0";
    fs::path home = root / "share";
    Tree() {
        fs::remove_all(root);
        qs::test::write_file(tree / "share/applications" / (std::string(kId) + ".desktop"),
                             "[Desktop Entry]\nType=Application\nName=Launcher\n"
                             "Exec=quillstone-launcher\nIcon=example.quillstone.launcher\n");
        qs::test::write_file(tree / "share/icons/hicolor/48x48/apps" / (std::string(kId) + ".png"),
                             "png48");
        qs::test::write_file(
            tree / "share/icons/hicolor/scalable/apps" / (std::string(kId) + ".svg"), "<svg/>");
        // A file in the tree that is not named after kId, which install must not copy.
        qs::test::write_file(tree / "share/icons/hicolor/48x48/apps/someone-else.png", "theirs");
    }
    ~Tree() { fs::remove_all(root); }
};

TEST(DesktopEntry, InstallWritesOurFilesAndUninstallRemovesOnlyThem) {
    Tree t;
    const fs::path program = t.tree / "bin/quillstone-launcher";
    // The player's own icon of another program, which removing ours must leave.
    qs::test::write_file(t.home / "icons/hicolor/48x48/apps/other.png", "mine");

    const auto written = install_desktop_entry(t.tree, program, kId, t.home);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->size(),
              3u);  // the entry and two icons; the other program's icon is not ours
    const auto entry =
        qs::test::read_file(t.home / "applications" / (std::string(kId) + ".desktop"));
    // The program path contains a space ("Mes Jeux"), so the Exec value is expected in quotes.
    EXPECT_NE(entry.find("\nExec=\"" + program.string() + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=example.quillstone.launcher\n"), std::string::npos);
    EXPECT_EQ(
        qs::test::read_file(t.home / "icons/hicolor/48x48/apps" / (std::string(kId) + ".png")),
        "png48");
    EXPECT_FALSE(fs::exists(t.home / "icons/hicolor/48x48/apps/someone-else.png"));

    // Installing again replaces the same files.
    ASSERT_TRUE(install_desktop_entry(t.tree, program, kId, t.home));

    // Uninstall removes exactly the three files that install wrote and keeps other icons and the
    // shared applications folder; a second call succeeds with nothing removed.
    const auto removed = uninstall_desktop_entry(kId, t.home);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->size(), 3u);
    EXPECT_FALSE(fs::exists(t.home / "applications" / (std::string(kId) + ".desktop")));
    EXPECT_EQ(qs::test::read_file(t.home / "icons/hicolor/48x48/apps/other.png"), "mine");
    EXPECT_TRUE(fs::is_directory(t.home / "applications"));  // shared folders stay
    const auto again = uninstall_desktop_entry(kId, t.home);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
}

TEST(DesktopEntry, ATreeWithoutItsEntryOrIconsIsRefusedInFrench) {
    Tree t;
    // Without its desktop entry, the tree is refused with a French message. A separate Tree with
    // no icons folder fails with its own message.
    fs::remove(t.tree / "share/applications" / (std::string(kId) + ".desktop"));
    const auto missing =
        install_desktop_entry(t.tree, t.tree / "bin/quillstone-launcher", kId, t.home);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("entrée de bureau introuvable"), std::string::npos);

    Tree bare;
    fs::remove_all(bare.tree / "share/icons");
    const auto no_icons =
        install_desktop_entry(bare.tree, bare.tree / "bin/quillstone-launcher", kId, bare.home);
    ASSERT_FALSE(no_icons);
    EXPECT_NE(no_icons.error().find("aucune icône"), std::string::npos);
}

}  // namespace
