#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "report/report.hpp"
#include "support/files.hpp"
#include "support/recording_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every entry of a zip, by name.
std::map<std::string, std::string> unzip(const std::string& bytes) {
    std::map<std::string, std::string> out;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
        archive_read_free(a);
        return out;
    }
    archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
        std::string text;
        char buf[8192];
        la_ssize_t n;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0) text.append(buf, std::size_t(n));
        out[archive_entry_pathname(e)] = text;
    }
    archive_read_free(a);
    return out;
}

void age(const fs::path& p, std::chrono::hours by) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - by);
}

TEST(Report, ScrubHidesCredentialsTokensUuidsAndTheHomeFolder) {
    const fs::path home = fs::path("/home") / "alex";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {R"({"pseudo":"Alex","password":"motdepasse"})", R"({"pseudo":"Alex","password":"***"})"},
        {"--username Alex --accessToken abc.def --uuid 0123", "--username Alex --accessToken *** --uuid ***"},
        {"Session ID is token:eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJBbGV4In0.c2ln:9d2b",
         "Session ID is token:***"},
        {"jeton eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJBbGV4In0.c2lnbmF0dXJl ici", "jeton *** ici"},
        {"UUID of player Alex is 3f2b8a4e-1c2d-4e5f-8a9b-0c1d2e3f4a5b", "UUID of player Alex is ***"},
        {"profil 3f2b8a4e1c2d4e5f8a9b0c1d2e3f4a5b.", "profil ***."},
        {"proxy https://alex:hunter2@proxy.example:3128/x", "proxy https://***@proxy.example:3128/x"},
        {"Authorization: Bearer abc123", "Authorization: Bearer ***"},
        {(home / ".minecraft" / "mods").string() + " chargé", (fs::path("~") / ".minecraft" / "mods").string() + " chargé"},
        // Digests are not identifiers: a SHA-1 stays, as do ordinary words.
        {"sha1 0123456789abcdef0123456789abcdef01234567 ok", "sha1 0123456789abcdef0123456789abcdef01234567 ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(qs::report::scrub(c.in, home), c.out) << c.in;
}

class ReportFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        root = qs::test::temp_dir("report");
        data = root / "data";
        home = root / "home";
        fs::create_directories(home);
    }
    void TearDown() override { fs::remove_all(root); }

    qs::report::Options options() const {
        return {.data_dir = data, .home = home, .now = std::chrono::system_clock::now()};
    }

    fs::path root, data, home;
};

TEST_F(ReportFolder, HoldsTheLogsOfTheWeekAndNoSecret) {
    const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJBbGV4In0.c2lnbmF0dXJlX2xvbmc";
    const std::string uuid = "3f2b8a4e-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
    const std::string home_path = (home / "jeux").string();
    using qs::test::write_file;
    write_file(data / "logs" / "launcher.log",
               "[2026-12-14T10:00:00Z] [INFO] Lancement : summit (RAM demandée None Go)\n"
               "[2026-12-14T10:00:01Z] [INFO] Connexion {\"password\":\"motdepasse\"}\n"
               "[2026-12-14T10:00:02Z] [INFO] Dossier " + home_path + "\n"
               "[2026-12-14T10:20:00Z] [WARN] Fin du lancement avec erreur : Minecraft s'est arrêté\n");
    write_file(data / "logs" / "launcher.old.log", "[2026-12-01T09:00:00Z] [INFO] ancien\n");
    write_file(data / ".summit" / "logs" / "latest.log",
               "[Render thread/INFO]: Setting user: Alex\nSession ID is token:" + token + ":" + uuid +
                   "\nUUID of player Alex is " + uuid + "\n");
    write_file(data / ".summit" / "crash-reports" / "crash-2026-12-14_10.19.59-client.txt",
               "---- Minecraft Crash Report ----\n--accessToken " + token + "\n");
    write_file(data / ".summit" / "crash-reports" / "crash-2026-11-01_10.00.00-client.txt", "vieux");
    age(data / ".summit" / "crash-reports" / "crash-2026-11-01_10.00.00-client.txt", 24h * 30);
    // A game not played for two weeks brings nothing.
    write_file(data / ".cadence" / "logs" / "latest.log", "ancien jeu");
    age(data / ".cadence" / "logs" / "latest.log", 24h * 14);
    write_file(data / "runtime" / "java-mojang" / "release", "JAVA_VERSION=\"21.0.5\"\n");

    const auto report = qs::report::build(options());
    ASSERT_TRUE(report.has_value()) << report.error();
    const auto files = unzip(report->zip);
    std::vector<std::string> names;
    for (const auto& [name, text] : files) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "jeux/summit/crash-reports/crash-2026-12-14_10.19.59-client.txt",
                         "jeux/summit/latest.log", "launcher.log", "launcher.old.log",
                         "systeme.txt"}));
    for (const auto& [name, text] : files) {
        for (const std::string& secret : {token, uuid, std::string("motdepasse"), home.string()}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << name << " holds " << secret;
        }
    }
    EXPECT_NE(files.at("jeux/summit/latest.log").find("Setting user: Alex"), std::string::npos);
    const auto& system = files.at("systeme.txt");
    for (const char* line :
         {"Launcher : ", "Système : ", "Processeurs : ", "Mémoire : ",
          "Espace libre du dossier de données : ", "  - java-mojang : 21.0.5\n",
          "  - summit (.summit) : pack non installé ; dernier lancement : erreur "
          "(2026-12-14T10:20:00Z) : Minecraft s'est arrêté\n"}) {
        EXPECT_NE(system.find(line), std::string::npos) << line << "\n" << system;
    }
}

TEST_F(ReportFolder, StaysUnderItsCapNewestFirstAndSaysWhatWasLeftOut) {
    using qs::test::write_file;
    write_file(data / "logs" / "launcher.log", std::string(150 * 1024, 'n') + "\nfin du journal\n");
    write_file(data / "logs" / "launcher.old.log", std::string(60 * 1024, 'o'));
    age(data / "logs" / "launcher.old.log", 48h);
    auto o = options();
    o.max_content = 64 * 1024 + 100 * 1024;  // the description's share, then 100 KiB of logs
    const auto report = qs::report::build(o);
    ASSERT_TRUE(report.has_value()) << report.error();
    const auto files = unzip(report->zip);
    ASSERT_TRUE(files.contains("launcher.log"));
    EXPECT_FALSE(files.contains("launcher.old.log"));
    // The newest lines are the ones kept.
    const auto& journal = files.at("launcher.log");
    EXPECT_TRUE(journal.starts_with("[début coupé"));
    EXPECT_TRUE(journal.ends_with("fin du journal\n"));
    EXPECT_LE(journal.size(), 100u * 1024 + 100);
    const auto& system = files.at("systeme.txt");
    EXPECT_NE(system.find("Laissé de côté :\n  - launcher.log : début coupé"), std::string::npos)
        << system;
    EXPECT_NE(system.find("  - launcher.old.log : place épuisée (61440 octets)"), std::string::npos)
        << system;
}

TEST_F(ReportFolder, IsWrittenWhereAskedOrSaysWhyNot) {
    const auto file = root / "rapport.zip";
    const auto made = qs::report::create(options(), file);
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(*made, file);
    EXPECT_TRUE(unzip(qs::test::read_file(file)).contains("systeme.txt"));
    EXPECT_FALSE(fs::exists(root / "rapport.zip.part"));
    // A folder given: the report's own name inside it.
    const auto in_folder = qs::report::create(options(), root);
    ASSERT_TRUE(in_folder.has_value());
    EXPECT_TRUE(in_folder->filename().string().starts_with("rapport-quillstone-"));
    EXPECT_EQ(in_folder->extension(), ".zip");
    // A folder that does not exist.
    const auto missing = qs::report::create(options(), root / "absent" / "rapport.zip");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("rapport impossible à écrire dans ")) << missing.error();
}

}  // namespace
